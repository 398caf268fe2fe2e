#!/usr/bin/env python3
"""Runs the shell's window test under its own Xvfb and window manager.

Starts Xvfb, openbox and a small http server (the "remote" origin of the checks), runs the
test program, collects its "ok"/"not ok" lines and those of the remote page, checks the
window's properties from outside with xprop, and stops everything it started.
"""
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TIMEOUT = 120

# What the packaged page tries to show in its window or a frame of it: none of it may load, and
# if it did it would report what it could reach.
REMOTE_PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>remote</title></head><body>
<script>
(async () => {
  const out = { present: typeof window.__ORVEX_SHELL__ !== "undefined", qt: typeof window.qt !== "undefined" };
  const media = [["userMedia", () => navigator.mediaDevices.getUserMedia({ audio: true, video: true })],
                 ["displayMedia", () => navigator.mediaDevices.getDisplayMedia({ video: true })]];
  for (const [name, ask] of media) {
    try { const stream = await ask(); out[name] = "granted"; stream.getTracks().forEach((t) => t.stop()); }
    catch (error) { out[name] = error.name; }
  }
  await fetch("/result", { method: "POST", body: JSON.stringify(out) });
})();
</script></body></html>"""


class Remote(http.server.BaseHTTPRequestHandler):
    result = None
    pages_asked = 0

    def log_message(self, *args):
        pass

    def _send(self, body, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/remote.html":
            Remote.pages_asked += 1
            self._send(REMOTE_PAGE, "text/html")
        elif self.path == "/other.js":
            self._send(b"window.__otherScript = true;", "text/javascript")
        else:
            self._send(b"pong", "text/plain")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        Remote.result = json.loads(self.rfile.read(length) or b"{}")
        self._send(b"{}", "application/json")


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    return xvfb, ":" + number.decode().strip()


def wait_for_wm(env):
    end = time.time() + 20
    while time.time() < end:
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                             capture_output=True, text=True).stdout
        if "window id" in out:
            return True
        time.sleep(0.1)
    return False


def window_checks(env):
    """The window as the window system sees it."""
    results = []
    ids = subprocess.run(["xdotool", "search", "--name", "^Shell Window Test$"], env=env,
                         capture_output=True, text=True).stdout.split()
    results.append(("the window is listed under its title", bool(ids), ids))
    if not ids:
        return results
    props = subprocess.run(["xprop", "-id", ids[0]], env=env, capture_output=True, text=True).stdout
    results.append(("the window asks for its minimum size", "minimum size: 400 by 300" in props,
                    [l for l in props.splitlines() if "minimum" in l]))
    motif = [l for l in props.splitlines() if l.startswith("_MOTIF_WM_HINTS")]
    # Flags bit 2 (decorations) set with a decorations value of 0: no frame.
    decorated = True
    if motif:
        values = [int(v.strip(), 0) for v in motif[0].split("=")[1].split(",")]
        decorated = not (values[0] & 2 and values[2] == 0)
    results.append(("the window has no frame", not decorated, motif))
    return results


def geometry(env, window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env,
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values.get("X", -1)), int(values.get("Y", -1))


def maximized(env, window):
    out = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], env=env,
                         capture_output=True, text=True).stdout
    return "_NET_WM_STATE_MAXIMIZED_HORZ" in out


def pointer_checks(env):
    """Presses on the page's drag region (#bar, the top 32 pixels) with the real pointer."""
    results = []
    ids = subprocess.run(["xdotool", "search", "--name", "^Shell Window Test$"], env=env,
                         capture_output=True, text=True).stdout.split()
    if not ids:
        return [("the window is there for the pointer checks", False, "")]
    window = ids[0]
    xdo = lambda *args: subprocess.run(["xdotool", *map(str, args)], env=env)
    # Start from a restored window that has stopped changing.
    end = time.time() + 10
    while time.time() < end and maximized(env, window):
        time.sleep(0.1)
    x, y = geometry(env, window)
    while time.time() < end:
        time.sleep(0.3)
        if geometry(env, window) == (x, y):
            break
        x, y = geometry(env, window)
    xdo("mousemove", x + 300, y + 10)
    time.sleep(0.3)
    xdo("mousedown", 1)
    for step in range(1, 9):
        time.sleep(0.08)
        xdo("mousemove", x + 300 + 10 * step, y + 10 + 6 * step)
    time.sleep(0.3)
    xdo("mouseup", 1)
    time.sleep(0.8)
    moved = geometry(env, window)
    results.append(("pressing and moving on a drag region moves the window",
                    moved[0] - x >= 30 and moved[1] - y >= 18, f"{(x, y)} -> {moved}"))
    x, y = moved
    xdo("mousemove", x + 300, y + 10)
    time.sleep(0.6)
    xdo("click", "--repeat", 2, "--delay", 90, 1)
    end = time.time() + 5
    while time.time() < end and not maximized(env, window):
        time.sleep(0.1)
    results.append(("a double press of the pointer on a drag region maximizes the window", maximized(env, window), ""))
    time.sleep(0.8)
    xdo("mousemove", 300, 10)
    time.sleep(0.6)
    xdo("click", "--repeat", 2, "--delay", 90, 1)
    end = time.time() + 5
    while time.time() < end and maximized(env, window):
        time.sleep(0.1)
    results.append(("a second double press restores it", not maximized(env, window), ""))
    return results


def main():
    program = sys.argv[1]
    for tool in ("Xvfb", "openbox", "xprop", "xdotool"):
        if not shutil.which(tool):
            print(f"not ok - {tool} is not installed")
            return 1
    home = tempfile.mkdtemp(prefix="shell-window-test-")
    headless = dict(os.environ, HOME=home)
    headless.pop("DISPLAY", None)
    headless.pop("WAYLAND_DISPLAY", None)
    headless.pop("QTWEBENGINE_DISABLE_SANDBOX", None)
    lines_before = []
    if os.geteuid() == 0:
        # As root the start fails before anything else unless the sandbox is turned off.
        started = subprocess.run([program], env=headless, capture_output=True, text=True, timeout=60)
        ok = (started.returncode == 101 and "sandbox cannot run as root" in started.stderr and
              "QTWEBENGINE_DISABLE_SANDBOX=1" in started.stderr)
        lines_before.append(f"{'ok' if ok else 'not ok'} - as root with the sandbox on the start "
                            f"fails and says how to go on" +
                            ("" if ok else f": {started.returncode} {started.stderr[-300:]}"))
        headless["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    # Without a display the shell cannot start and says so; nothing else happens.
    started = subprocess.run([program], env=headless, capture_output=True, text=True, timeout=60)
    no_display_ok = (started.returncode == 101 and
                     "start failed: failed to open the display" in started.stderr)
    lines_before.append(f"{'ok' if no_display_ok else 'not ok'} - without a display the start "
                        f"fails with an error value" + ("" if no_display_ok else
                                                        f": {started.returncode} {started.stderr[-300:]}"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Remote)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=f"{home}/data",
               XDG_CACHE_HOME=f"{home}/cache", XDG_CONFIG_HOME=f"{home}/config",
               XDG_RUNTIME_DIR=home, ORVEX_TEST_REMOTE_ORIGIN=origin, NO_AT_BRIDGE="1",
               # Chromium inside Qt WebEngine frees some of its own objects with another size than
               # it allocated them with; that is the engine's, in a library this build does not
               # instrument, and would end every sanitized run of the window.
               ASAN_OPTIONS="detect_leaks=0:new_delete_type_mismatch=0",
               QTWEBENGINE_CHROMIUM_FLAGS="--use-fake-device-for-media-stream",
               # No session bus: without an address the D-Bus library would fork a launcher
               # inside the threaded program, which the sanitizers' allocator does not survive.
               DBUS_SESSION_BUS_ADDRESS=f"unix:path={home}/no-bus")
    # The engine's sandbox cannot run as root; the program then needs it turned off.
    if os.geteuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    env.pop("WAYLAND_DISPLAY", None)
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    app = None
    lines = lines_before
    failures = 0
    try:
        if not wait_for_wm(env):
            print("not ok - the window manager started")
            return 1
        app = subprocess.Popen([program], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
        first = threading.Event()
        done = threading.Event()
        pages = [0]

        def read():
            for line in app.stdout:
                line = line.rstrip("\n")
                if line == "page done":
                    pages[0] += 1
                    (first if pages[0] == 1 else done).set()
                else:
                    lines.append(line)

        threading.Thread(target=read, daemon=True).start()
        if first.wait(TIMEOUT):
            for name, ok, detail in pointer_checks(env):
                lines.append(f"{'ok' if ok else 'not ok'} - {name}" + ("" if ok else f": {detail}"))
            app.stdin.write("continue\n")
            app.stdin.flush()
        finished = done.wait(TIMEOUT)
        # A frame that loaded anyway would ask for its page a moment after the report.
        time.sleep(1.5)
        for line in lines:
            print(line)
            if line.startswith("not ok"):
                failures += 1
        if not finished:
            print(f"not ok - the pages finished within {TIMEOUT} s (pages {pages[0]})")
            failures += 1
        ok = Remote.pages_asked == 0 and Remote.result is None
        failures += 0 if ok else 1
        print(f"{'ok' if ok else 'not ok'} - no window or frame asks another origin for its page" +
              ("" if ok else f": asked {Remote.pages_asked} times, it reported {Remote.result}"))
        for name, ok, detail in window_checks(env):
            failures += 0 if ok else 1
            print(f"{'ok' if ok else 'not ok'} - {name}" + ("" if ok else f": {detail}"))
    finally:
        for process in (app, wm, xvfb):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        if app and app.stderr:
            errors = app.stderr.read()
            if failures and errors:
                print(errors[-4000:])
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)
    print(f"{'FAILED' if failures else 'PASSED'}: {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
