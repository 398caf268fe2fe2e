#!/usr/bin/env python3
"""One measured start of a desktop program, from outside it.

  probe.py <orvex|minimal> <program> [arguments...]

Spawns the program, reads a small box of the X screen through Xlib every few milliseconds
until the program's first screen is drawn there, waits a second, sums the memory of the
program's process tree from /proc, ends the program and prints one line:
  <ms from spawn to shown> <RSS KiB> <PSS KiB> <polls>
or "failed <reason>".
"""
import ctypes
import os
import signal
import subprocess
import sys
import time

# Box in screen coordinates (the window opens at 0,0 on a bare X server) and the colour range
# that means "shown": the sign-in form's "Continue" button in the primary gradient (#c3b5ff to
# #ab94fa), or the minimal program's flat page colour #3a5f8c.
BOX = (760, 494, 300, 30)
EXPECT = {
    "orvex": ((0xA4, 0x90, 0xF0), (0xCA, 0xBE, 0xFF), 6000),
    "minimal": ((0x30, 0x55, 0x80), (0x44, 0x69, 0x96), 8000),
}


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


xlib = ctypes.CDLL("libX11.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XGetImage.restype = ctypes.POINTER(XImage)
xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
xlib.XFree.argtypes = [ctypes.c_void_p]
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


def matching_pixels(display, root, low, high):
    x, y, w, h = BOX
    image = xlib.XGetImage(display, root, x, y, w, h, ALL_PLANES, Z_PIXMAP)
    if not image:
        return 0
    img = image.contents
    try:
        if img.bits_per_pixel != 32:
            raise SystemExit(f"failed unexpected screen format of {img.bits_per_pixel} bits")
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
    finally:
        xlib.XFree(img.data)
        xlib.XFree(image)
    count = 0
    for row in range(h):
        line = raw[row * img.bytes_per_line: row * img.bytes_per_line + w * 4]
        # 32-bit little-endian pixels: blue, green, red, unused.
        b, g, r = line[0::4], line[1::4], line[2::4]
        for i in range(w):
            if low[0] <= r[i] <= high[0] and low[1] <= g[i] <= high[1] and low[2] <= b[i] <= high[2]:
                count += 1
    return count


def tree(pid):
    pids = [pid]
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as handle:
                for child in handle.read().split():
                    pids.extend(tree(int(child)))
    except OSError:
        pass
    return pids


def memory_kib(pid):
    rss = pss = 0
    for member in tree(pid):
        try:
            with open(f"/proc/{member}/smaps_rollup") as handle:
                for line in handle:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def main():
    kind, command = sys.argv[1], sys.argv[2:]
    low, high, need = EXPECT[kind]
    display = xlib.XOpenDisplay(None)
    if not display:
        print("failed no X display")
        return
    root = xlib.XDefaultRootWindow(display)
    if matching_pixels(display, root, low, high) >= need:
        print("failed the screen already shows the expected colours")
        return
    start = time.monotonic()
    program = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    polls = 0
    try:
        while True:
            polls += 1
            if matching_pixels(display, root, low, high) >= need:
                shown = time.monotonic()
                break
            if program.poll() is not None:
                print(f"failed the program ended with {program.returncode}")
                return
            if time.monotonic() - start > 40:
                print("failed nothing shown within 40 s")
                return
            time.sleep(0.005)
        time.sleep(1.0)  # let the web view settle before its memory is read
        rss, pss = memory_kib(program.pid)
        print(f"{(shown - start) * 1000:.1f} {rss} {pss} {polls}")
    finally:
        try:
            os.killpg(program.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(program.pid, signal.SIGKILL)
            program.wait()


if __name__ == "__main__":
    main()
