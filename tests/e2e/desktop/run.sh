#!/usr/bin/env bash
# Desktop end-to-end tests of orvex-hub, observed from outside the program: the window as the
# X server reports it (xprop, xdotool), screenshots, what the development service sees, and
# exit codes. Starts its own Xvfb, a private D-Bus session with an unlocked gnome-keyring and
# the development service, and stops them after.
#
#   tests/e2e/desktop/run.sh <build dir>
#
# Screenshots and logs go to <build dir>/e2e-desktop/. Ends with "N passed, N failed".
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 <build dir>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
exe="$build/orvex-hub"

# The packaged interface talks to the service on 127.0.0.1:3000. A private network namespace
# gives this run its own loopback, so that port cannot collide with anything else running.
if [ -z "${ORVEX_E2E_PRIVATE_NET:-}" ] && [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
  ORVEX_E2E_PRIVATE_NET=1 exec unshare --net "$0" "$@"
fi
if [ -n "${ORVEX_E2E_PRIVATE_NET:-}" ]; then
  ip link set lo up
fi

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok - $1"; }
fail() { failed=$((failed + 1)); echo "not ok - $1${2:+: $2}"; }
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

if [ ! -x "$exe" ]; then
  fail "the program exists" "$exe is missing; build the target orvex-hub first"
  finish
fi

# The service address the interface was built for, from the build's settings.
base_url=$(sed -n 's/^ORVEX_API_BASE_URL:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)
base_url=${base_url:-http://127.0.0.1:3000}
base_url=${base_url%/}
if [[ ! "$base_url" =~ ^http://127\.0\.0\.1:([0-9]+)$ ]]; then
  fail "the build talks to a local service" "it was built for $base_url; these tests need http://127.0.0.1:<port>"
  finish
fi
service_port=${BASH_REMATCH[1]}

work="$build/e2e-desktop"
shots="$work/screenshots"
rm -rf "$work"
mkdir -p "$shots" "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home"
export XDG_CACHE_HOME="$HOME/.cache" XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_RUNTIME_DIR="$work/run"
export NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY
# The web view's sandbox cannot run as root; the program then starts only with it turned off.
if [ "$(id -u)" = 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

pids=()
cleanup() {
  local pid
  for pid in "${app_pid:-}" "${pids[@]}"; do
    [ -n "$pid" ] || continue
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null
  done
  sleep 0.3
  for pid in "${app_pid:-}" "${pids[@]}"; do
    [ -n "$pid" ] || continue
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null
  done
}
trap cleanup EXIT

# Polls a command for up to $1 seconds.
wait_until() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -lt $deadline ]; do
    "$@" && return 0
    sleep 0.2
  done
  "$@"
}

# ---- the display, the session bus and the keyring ------------------------------------------
display_number=$((90 + RANDOM % 400))
while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
  display_number=$((display_number + 1))
done
setsid Xvfb ":$display_number" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display_number"
if ! wait_until 10 xdpyinfo >/dev/null 2>&1; then
  fail "Xvfb starts" "see $work/xvfb.log"
  finish
fi

# A window manager, so frame, size limits, maximizing and moving are the window system's answers.
setsid openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
if ! wait_until 10 wm_up; then
  fail "the window manager starts" "see $work/openbox.log"
  finish
fi

bus_info=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || {
  fail "a private D-Bus session starts"
  finish
}
export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus_info" | sed -n 1p)
pids+=("$(echo "$bus_info" | sed -n 2p)")
# A keyring with a password of its own, unlocked for the run; it lives in this run's $HOME.
printf 'desktop-e2e-keyring' | setsid gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$work/keyring.log" 2>&1 &
pids+=($!)
keyring_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
if ! wait_until 10 keyring_up; then
  fail "gnome-keyring serves the Secret Service" "see $work/keyring.log"
  finish
fi

# ---- the development service -------------------------------------------------------------
# The flow account's conversation with the watcher gets a history longer than the message
# list keeps at its newest post.
node -e '
  const fixture = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  fixture.posts = [...(fixture.posts ?? []), ...Array.from({ length: 560 }, (_, i) => ({
    author: i % 2 ? "desk-flow" : "desk-watcher", dm: ["desk-flow", "desk-watcher"], body: `History ${i + 1}`,
  }))];
  process.stdout.write(JSON.stringify(fixture));
' "$here/fixture.json" >"$work/fixture.json"
# The media server's counts of what it forwarded are on for the call checks.
ORVEX_MEDIA_STATS=1 setsid npm --prefix "$root/devservice" start --silent -- --host 127.0.0.1 --port "$service_port" \
  --fixture "$work/fixture.json" >"$work/service.log" 2>&1 &
pids+=($!)
if ! wait_until 30 grep -q "Orvex development service listening on http://127.0.0.1:$service_port" "$work/service.log"; then
  fail "the development service starts" "$(tail -3 "$work/service.log")"
  finish
fi

api() {  # api <method> <path> [json body] [token]
  local args=(-s -X "$1" -H 'content-type: application/json' "$base_url$2")
  [ -n "${3:-}" ] && args+=(--data "$3")
  # The token goes through a file descriptor, never onto a command line.
  if [ -n "${4:-}" ]; then
    curl "${args[@]}" -H @<(printf 'Authorization: Bearer %s\n' "$4")
  else
    curl "${args[@]}"
  fi
}
pilot=desk-pilot
pilot_password=desk-pilot-e2e-password
# The watcher is a friend of the pilot; the service tells it whether the pilot is online,
# which happens only while a signed-in interface holds its live connection.
api POST /auth/username '{"username":"desk-watcher"}' >/dev/null
watcher_token=$(api POST /auth/setup '{"username":"desk-watcher","password":"desk-watcher-e2e-pw","remember":false,"confirmation":"desk-watcher-e2e-pw"}' \
  | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])' 2>/dev/null)
if [ -z "$watcher_token" ]; then
  fail "the watcher account signs in" "$(tail -3 "$work/service.log")"
  finish
fi
pilot_online() {
  api GET /state "" "$watcher_token" | python3 -c '
import json, sys
state = json.load(sys.stdin)
online = [r["peer"]["online"] for r in state.get("relationships", []) if r["peer"]["username"] == sys.argv[1]]
sys.exit(0 if online == [True] else 1)' "$pilot"
}
pilot_offline() { ! pilot_online; }
# The token the program saved, read straight from the keyring; it is never printed.
keyring_token() { secret-tool lookup target "OrvexHub2/session/$base_url" 2>/dev/null; }
saved_token_is_pilots() {
  local token
  token=$(keyring_token) && [ -n "$token" ] || return 1
  api GET /auth/session "" "$token" | python3 -c '
import json, sys
sys.exit(0 if json.load(sys.stdin)["user"]["username"] == sys.argv[1] else 1)' "$pilot"
}

# ---- helpers for one run of the program ----------------------------------------------------
app_pid=
app_exit=
window=
start_app() {  # start_app <executable> <log name> [arguments...]
  local program=$1 log=$2; shift 2
  app_exit=
  window=
  setsid "$program" "$@" >"$work/$log.out" 2>"$work/$log.err" &
  app_pid=$!
}
find_window() {
  window=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Orvex Hub 2\.0$' 2>/dev/null | head -1)
  [ -n "$window" ]
}
app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_app_exit() {  # wait_app_exit <seconds>: sets app_exit, or kills the program after the time
  if wait_until "$1" app_ended; then
    wait "$app_pid"
    app_exit=$?
  else
    kill -TERM -- "-$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_exit=timeout
  fi
  app_pid=
}
# import waits for ever on a window that has gone, as after a crash of the program; the time
# limit lets the suite go on and report the failures instead of hanging.
shot() {  # shot <name>: the program's window, kept as PNG with a PPM copy for reading pixels
  timeout 15 import -window "${window:-root}" "$shots/$1.png" 2>/dev/null &&
    convert "$shots/$1.png" -depth 8 "$work/$1.ppm" 2>/dev/null
}
window_size() { xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p'; }
window_position() { xdotool getwindowgeometry "$window" | sed -n 's/^ *Position: \([0-9,]*\).*/\1/p'; }
window_state() { xprop -id "$window" _NET_WM_STATE 2>/dev/null; }
is_maximized() { window_state | grep -q _NET_WM_STATE_MAXIMIZED_VERT && window_state | grep -q _NET_WM_STATE_MAXIMIZED_HORZ; }
is_not_maximized() { ! is_maximized; }
is_iconic() { xprop -id "$window" WM_STATE 2>/dev/null | grep -q 'window state: Iconic'; }
size_is() { [ "$(window_size)" = "$1" ]; }
# The sign-in form's "Continue" button is the one large area in the primary gradient
# (#c3b5ff to #ab94fa); nothing else on the entry screen has that colour.
signin_shown() {
  shot signin-wait || return 1
  local count
  count=$(python3 "$here/screen.py" count "$work/signin-wait.ppm" 600 0 1200 800 a490f0 cabeff) || return 1
  [ "${count:-0}" -gt 6000 ]
}
# The page's own window buttons, right-aligned in a row of 39-pixel buttons, 36 pixels high,
# both in the entry screens' strip and in the workspace's top bar.
# After a change of the window's size the page lays itself out anew a little later; a press
# before that lands where the buttons were. They are drawn at the right edge once the icons'
# grey (#bcc0d2) shows in the band's last 120 pixels.
controls_drawn() {
  local width count
  width=$(window_size | cut -dx -f1)
  shot controls-wait || return 1
  count=$(python3 "$here/screen.py" count "$work/controls-wait.ppm" $((width - 120)) 0 "$width" 36 a0a4b6 c8ccde) || return 1
  [ "${count:-0}" -gt 20 ]
}
click_control() {  # click_control minimize|maximize|close
  local width offset
  wait_until 10 controls_drawn >/dev/null
  width=$(window_size | cut -dx -f1)
  case $1 in close) offset=24 ;; maximize) offset=63 ;; minimize) offset=102 ;; esac
  xdotool mousemove --window "$window" $((width - offset)) 24 click 1
}
click_close() { click_control close; }
type_text() {
  xdotool windowfocus --sync "$window" 2>/dev/null
  xdotool type --delay 25 "$1"
}

# ---- no display --------------------------------------------------------------------------
env -u DISPLAY -u WAYLAND_DISPLAY "$exe" >"$work/no-display.out" 2>"$work/no-display.err"
code=$?
if [ "$code" -eq 101 ] && grep -q '^Could not start Orvex Hub: ' "$work/no-display.err"; then
  pass "without a display the program ends with code 101 and the start failure"
else
  fail "without a display the program ends with code 101 and the start failure" \
    "exit code $code, error stream: $(head -c 300 "$work/no-display.err")"
fi

# ---- first start: the window and the sign-in screen ---------------------------------------
start_app "$exe" first
if ! wait_until 30 find_window; then
  fail "the window \"Orvex Hub 2.0\" appears" "$(head -c 300 "$work/first.err")"
  finish
fi
pass "the window \"Orvex Hub 2.0\" appears"

props=$(xprop -id "$window")
if grep -qEx 'WM_NAME\((STRING|UTF8_STRING)\) = "Orvex Hub 2.0"' <<<"$props" &&
   grep -qx '_NET_WM_NAME(UTF8_STRING) = "Orvex Hub 2.0"' <<<"$props"; then
  pass "the window system lists the title \"Orvex Hub 2.0\""
else
  fail "the window system lists the title \"Orvex Hub 2.0\"" "$(grep -E 'WM_NAME' <<<"$props" | tr '\n' ' ')"
fi

geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p')
if [ "$geometry" = "1200x800" ]; then
  pass "the window opens at 1200 x 800"
else
  fail "the window opens at 1200 x 800" "geometry $geometry"
fi

hints=$(xprop -id "$window" WM_NORMAL_HINTS)
if grep -q 'program specified minimum size: 920 by 620' <<<"$hints" && ! grep -q 'maximum size' <<<"$hints"; then
  pass "the minimum size is 920 x 620 and there is no maximum"
else
  fail "the minimum size is 920 x 620 and there is no maximum" "$(tr '\n' ' ' <<<"$hints")"
fi

# Motif hints: flags, functions, decorations, ...; the flag 0x2 says decorations are given, and
# they are 0 (none at all).
motif=$(xprop -id "$window" _MOTIF_WM_HINTS)
if [[ "$motif" =~ =\ (0x[0-9a-f]+),\ 0x[0-9a-f]+,\ 0x0(,|$) ]] && (( BASH_REMATCH[1] & 2 )); then
  pass "the window asks for no frame"
else
  fail "the window asks for no frame" "$motif"
fi

extents=$(xprop -id "$window" _NET_FRAME_EXTENTS)
if [[ "$extents" =~ "= 0, 0, 0, 0" ]]; then
  pass "the window manager draws no frame around it"
else
  fail "the window manager draws no frame around it" "$extents"
fi

icon=$(xprop -id "$window" _NET_WM_ICON | head -2)
if grep -q 'Icon (32 x 32)' <<<"$icon"; then
  pass "the window carries the 32 x 32 application icon"
else
  fail "the window carries the 32 x 32 application icon" "$(head -c 120 <<<"$icon")"
fi

if wait_until 30 signin_shown; then
  shot signin
  pass "the packaged sign-in screen shows"
else
  fail "the packaged sign-in screen shows" "see $shots/signin-wait.png"
fi

# Type the username into the focused field, then create the password; the box "Stay signed
# in on this device" is ticked when it shows, so the token goes to the keyring.
type_text "$pilot"
xdotool key Return
sleep 1.5
shot password-step
type_text "$pilot_password"
xdotool key Tab
type_text "$pilot_password"
xdotool key Return
if wait_until 20 saved_token_is_pilots && wait_until 20 pilot_online; then
  shot signed-in
  pass "the typed username reaches the service and its session is saved in the keyring"
else
  shot signin-failed
  fail "the typed username reaches the service and its session is saved in the keyring" "see $shots/signin-failed.png"
fi

# The window operations the page asks for, as the window manager carries them out.
xdotool windowsize "$window" 600 400
if wait_until 5 size_is 920x620; then
  pass "the window cannot be made smaller than 920 x 620"
else
  fail "the window cannot be made smaller than 920 x 620" "size $(window_size) after asking for 600x400"
fi
xdotool windowsize "$window" 1200 800
wait_until 5 size_is 1200x800 >/dev/null

click_control maximize
if wait_until 5 is_maximized; then
  shot maximized
  click_control maximize
  if wait_until 5 is_not_maximized && wait_until 5 size_is 1200x800; then
    pass "the page's maximize button maximizes and restores the window"
  else
    fail "the page's maximize button maximizes and restores the window" "still $(window_state)"
  fi
else
  fail "the page's maximize button maximizes and restores the window" "not maximized: $(window_state)"
fi

# The brand in the workspace's top bar is a drag region: pressing it and moving moves the
# window, and a double press maximizes it.
before=$(window_position)
xdotool mousemove --window "$window" 60 30 mousedown 1
sleep 0.5
for _ in $(seq 20); do
  xdotool mousemove_relative 5 3
  sleep 0.03
done
sleep 0.3
xdotool mouseup 1
moved() { [ "$(window_position)" != "$before" ]; }
if wait_until 5 moved; then
  pass "dragging the top bar moves the window"
else
  fail "dragging the top bar moves the window" "still at $before"
fi
xdotool mousemove --window "$window" 60 30 click --repeat 2 --delay 80 1
if wait_until 5 is_maximized; then
  pass "a double press on the top bar maximizes the window"
  xdotool mousemove --window "$window" 60 30 click --repeat 2 --delay 80 1
  wait_until 5 is_not_maximized >/dev/null
else
  fail "a double press on the top bar maximizes the window" "$(window_state)"
fi

# The window system draws no frame, so the shell's own band along the edges resizes the window:
# the right edge makes it wider, the lower right corner wider and taller.
drag_from() {  # drag_from <x> <y> <dx> <dy>: press at a point of the window, move, release
  xdotool mousemove --window "$window" "$1" "$2" mousedown 1
  sleep 0.3
  for _ in $(seq 10); do
    xdotool mousemove_relative -- $(($3 / 10)) $(($4 / 10))
    sleep 0.03
  done
  sleep 0.3
  xdotool mouseup 1
}
if is_maximized; then
  click_control maximize
  wait_until 5 is_not_maximized >/dev/null
fi
xdotool windowmove "$window" 0 0
xdotool windowsize "$window" 1200 800
wait_until 5 size_is 1200x800 >/dev/null
drag_from 1198 400 100 0
if wait_until 5 size_is 1300x800; then
  pass "dragging the window's right edge makes it wider"
else
  shot edge-failed
  fail "dragging the window's right edge makes it wider" "size $(window_size), $(window_state)"
fi
drag_from 1298 798 -200 60
if wait_until 5 size_is 1100x860; then
  pass "dragging the window's lower right corner resizes it both ways"
else
  fail "dragging the window's lower right corner resizes it both ways" "size $(window_size), $(window_state)"
fi
xdotool windowsize "$window" 1200 800
wait_until 5 size_is 1200x800 >/dev/null

click_control minimize
if wait_until 5 is_iconic; then
  pass "the page's minimize button minimizes the window"
else
  fail "the page's minimize button minimizes the window" "$(xprop -id "$window" WM_STATE | tr '\n' ' ')"
fi
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowmap --sync "$window"
sleep 0.5

click_close
wait_app_exit 15
if [ "$app_exit" = 0 ] && wait_until 10 pilot_offline; then
  pass "the window's close button ends the program with code 0"
else
  fail "the window's close button ends the program with code 0" "exit $app_exit"
fi

# ---- restarts from an installed copy: the saved session and the update switch --------------
# The marker file beside the executable lets the start-up update run; a recording proxy tells
# whether it asked for the update manifest. Only https goes to the proxy.
installed="$work/installed"
mkdir -p "$installed"
cp "$exe" "$installed/orvex-hub"
touch "$installed/orvex-hub-installed.ini"
proxy_port=$((20000 + RANDOM % 20000))
setsid python3 "$here/proxy_recorder.py" "$proxy_port" "$work/proxy.log" >/dev/null 2>&1 &
pids+=($!)
wait_until 5 test -f "$work/proxy.log" >/dev/null
export https_proxy="http://127.0.0.1:$proxy_port" HTTPS_PROXY="http://127.0.0.1:$proxy_port"
export no_proxy="127.0.0.1,localhost" NO_PROXY="127.0.0.1,localhost"

start_app "$installed/orvex-hub" skip --skip-startup-update
if wait_until 30 find_window && wait_until 30 pilot_online && saved_token_is_pilots; then
  shot restored
  pass "\"Stay signed in on this device\" survives a restart through the keyring"
else
  shot restore-failed
  fail "\"Stay signed in on this device\" survives a restart through the keyring" "see $shots/restore-failed.png"
fi
sleep 1
if [ ! -s "$work/proxy.log" ]; then
  pass "--skip-startup-update starts without asking for an update"
else
  fail "--skip-startup-update starts without asking for an update" "the proxy saw: $(head -1 "$work/proxy.log")"
fi
if [ -n "$window" ]; then click_close; fi
wait_app_exit 15

start_app "$installed/orvex-hub" update
if wait_until 20 grep -q '^CONNECT ' "$work/proxy.log"; then
  pass "without the switch and with the marker the update manifest is asked for"
else
  fail "without the switch and with the marker the update manifest is asked for" "the proxy saw nothing"
fi
if wait_until 30 find_window && wait_until 40 pilot_online && saved_token_is_pilots; then
  shot after-update-check
  pass "a failed update check goes on to the saved session"
else
  shot update-failed
  fail "a failed update check goes on to the saved session" "see $shots/update-failed.png"
fi
if [ -n "$window" ]; then click_close; fi
wait_app_exit 15

# ---- inside the page, through its DevTools socket ------------------------------------------
# Only these starts have the engine's remote debugging, and they use its fake capture devices.
# The port is fixed inside this run's own network namespace, else a free one is picked.
if [ -n "${ORVEX_E2E_PRIVATE_NET:-}" ]; then
  devtools_port=9222
else
  devtools_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
fi
page_checks() {  # page_checks <log name> <script> [arguments...]: the page checks, counted here
  local log=$1 script=$2 line; shift 2
  (cd "$root/tests/e2e" && ORVEX_BUILD_DIR="$build" timeout 240 node --import tsx "$script" "$@" \
    2>"$work/$log.err") | while IFS= read -r line; do
    case $line in
      "ok - "*) echo "$line" ;;
      "not ok - "*) echo "$line" ;;
    esac
  done >"$work/$log.lines"
  while IFS= read -r line; do
    case $line in
      "ok - "*) pass "${line#ok - }" ;;
      "not ok - "*) name=${line#not ok - }; fail "$name" ;;
    esac
  done <"$work/$log.lines"
  [ -s "$work/$log.lines" ] || fail "the page checks ($log) report" "$(tail -c 400 "$work/$log.err")"
}
inside() {  # inside <log name> <mode>
  page_checks "$1" "$here/inside.ts" "$2" "$devtools_port" "$base_url" desk-watcher-e2e-pw
}
# A desktop opener that only records what it was asked to open, for the page checks to read.
mkdir -p "$work/opener"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"$HOME/opener.log"\n' >"$work/opener/xdg-open"
chmod +x "$work/opener/xdg-open"
debug_env=("QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:$devtools_port"
           "QTWEBENGINE_CHROMIUM_FLAGS=--use-fake-device-for-media-stream"
           "PATH=$work/opener:$PATH")
# Two starts: the second shows what the first left in web storage.
for mode in first again; do
  start_app env "inside-$mode" "${debug_env[@]}" "$exe" --skip-startup-update
  if wait_until 30 find_window; then
    # Read before the page checks, which write their own log under the same name.
    if [ "$mode" = first ]; then
      if [ "$(grep -c 'QTWEBENGINE_REMOTE_DEBUGGING is set' "$work/inside-$mode.err")" = 1 ]; then
        pass "a start with the DevTools port on warns about it once"
      else
        fail "a start with the DevTools port on warns about it once" "$(head -c 300 "$work/inside-$mode.err")"
      fi
    fi
    inside "inside-$mode" "$mode"
    click_close
  else
    again=${mode#first}
    fail "the program starts${again:+ again} with its DevTools socket" "$(head -c 300 "$work/inside-$mode.err")"
  fi
  wait_app_exit 15
done

# ---- logs, a dying page and the context menu --------------------------------------------------
# Every render process of the program: the page's and any spare one the engine keeps ready.
renderers_of() {  # renderers_of <pid>
  python3 - "$1" <<'PY'
import os, sys
root, parent, renderer = int(sys.argv[1]), {}, []
for name in os.listdir("/proc"):
    if not name.isdigit():
        continue
    try:
        parent[int(name)] = int(open(f"/proc/{name}/stat").read().rsplit(")", 1)[1].split()[1])
        # Forks of the zygote rewrite their title, so the switch is found anywhere in it.
        if b"--type=renderer" in open(f"/proc/{name}/cmdline", "rb").read():
            renderer.append(int(name))
    except (OSError, ValueError, IndexError):
        pass
def under(pid):
    while pid > 1:
        if pid == root:
            return True
        pid = parent.get(pid, 0)
    return False
print(" ".join(str(pid) for pid in renderer if under(pid)))
PY
}
# The 64 MiB heaps of glibc's malloc pools in a process: each pool but the main one has one or
# more, aligned to their size (a read-write part, then a reserved rest).
malloc_heaps() {  # malloc_heaps <pid>
  python3 - "$1" <<'PY'
import sys
maps = [line.split() for line in open(f"/proc/{sys.argv[1]}/maps")]
heaps = 0
for i, fields in enumerate(maps):
    start, end = (int(x, 16) for x in fields[0].split("-"))
    if len(fields) != 5 or start % (64 << 20) or not fields[1].startswith("rw"):
        continue
    if i + 1 < len(maps) and len(maps[i + 1]) == 5 and maps[i + 1][1].startswith("---"):
        rest_start, rest_end = (int(x, 16) for x in maps[i + 1][0].split("-"))
        if rest_start == end:
            end = rest_end
    heaps += end - start == 64 << 20
print(heaps)
PY
}
killed_renderers=
kill_renderers() {  # kill_renderers: ends the program's render processes as a crash would
  killed_renderers=$(renderers_of "$app_pid")
  [ -n "$killed_renderers" ] && kill -KILL $killed_renderers 2>/dev/null
}
# A render process that was not there when the last ones were killed.
new_renderer() {
  local pid
  for pid in $(renderers_of "$app_pid"); do
    grep -qw "$pid" <<<"$killed_renderers" || return 0
  done
  return 1
}
# The bridge's messages may not reach the output even when the rules from outside switch the
# web channel's logging on, through the environment and a qtlogging.ini alike.
mkdir -p "$XDG_CONFIG_HOME/QtProject"
printf '[Rules]\nqt.webengine.webchanneltransport.debug=true\nqt.webchannel.debug=true\n' \
  >"$XDG_CONFIG_HOME/QtProject/qtlogging.ini"
log_token=$(python3 -c 'import secrets; print(secrets.token_urlsafe(32)[:43])')
start_app env logs "${debug_env[@]}" \
  "QT_LOGGING_RULES=qt.webengine.webchanneltransport.debug=true;qt.webchannel.*=true" \
  "$exe" --skip-startup-update
if wait_until 30 find_window; then
  page_checks logs-before "$here/renderer.ts" before "$devtools_port" "$log_token"
  # Left to itself glibc gives nearly every thread of the renderer a pool of its own (19 heaps
  # at the sign-in screen), and a call's media threads leave them full; the shell keeps the
  # main pool alone.
  heaps= bounded=yes
  for pid in $(renderers_of "$app_pid"); do
    count=$(malloc_heaps "$pid")
    heaps+="$count "
    [ "$count" -eq 0 ] || bounded=
  done
  if [ -n "$heaps" ] && [ -n "$bounded" ]; then
    pass "the render process has no malloc heap besides its main one"
  else
    fail "the render process has no malloc heap besides its main one" "heaps per renderer: ${heaps:-no renderer}"
  fi
  # The page's context menu holds nothing outside text fields: no window of the program but
  # its own shows after a right click on the sign-in screen's background.
  xdotool mousemove --window "$window" 40 400 click 3
  sleep 1
  menus=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '' 2>/dev/null | grep -cvx "$window")
  if [ "$menus" -eq 0 ]; then
    pass "a right click outside a text field shows no menu"
  else
    shot context-menu
    fail "a right click outside a text field shows no menu" "$menus more windows; see $shots/context-menu.png"
    xdotool key Escape
  fi
  kill_renderers
  if [ -n "$killed_renderers" ] && wait_until 20 new_renderer; then
    page_checks logs-after "$here/renderer.ts" after "$devtools_port" "$pilot" "$pilot_password"
  else
    fail "a killed render process is started again" "killed: ${killed_renderers:-none}"
  fi
  click_close
else
  fail "the program starts with the logging rules on" "$(head -c 300 "$work/logs.err")"
fi
wait_app_exit 15
rm -f "$XDG_CONFIG_HOME/QtProject/qtlogging.ini"
if ! grep -qF -- "$log_token" "$work/logs.out" "$work/logs.err"; then
  pass "with the web channel's logging switched on from outside the token is nowhere in the output"
else
  fail "with the web channel's logging switched on from outside the token is nowhere in the output" \
    "$(grep -cF -- "$log_token" "$work/logs.err") lines of the error stream hold it"
fi

# Three deaths within a minute are met by loading the page again; the fourth ends the program.
start_app "$exe" dying --skip-startup-update
if wait_until 30 find_window && wait_until 30 signin_shown; then
  deaths=0
  for _ in 1 2 3; do
    kill_renderers && wait_until 20 new_renderer && deaths=$((deaths + 1))
  done
  if [ "$deaths" = 3 ] && wait_until 30 signin_shown && ! app_ended; then
    pass "a page whose render process dies three times within a minute comes back each time"
  else
    fail "a page whose render process dies three times within a minute comes back each time" "$deaths came back"
  fi
  kill_renderers
  wait_app_exit 20
  if [ "$app_exit" = 101 ] && grep -q '^Could not start Orvex Hub: .*the interface kept stopping' "$work/dying.err"; then
    pass "the fourth death within a minute ends the program with code 101 and says the interface kept stopping"
  else
    fail "the fourth death within a minute ends the program with code 101 and says the interface kept stopping" \
      "exit $app_exit, $(tail -c 300 "$work/dying.err")"
  fi
else
  fail "the program starts for the render process checks" "$(head -c 300 "$work/dying.err")"
  wait_app_exit 1
fi

# ---- a call with a person in a browser -------------------------------------------------------
# Calls run only inside this run's private network namespace, whose one address is loopback.
# The program starts as `make run` starts it, with the service already up: whatever that run
# needs for a call on such a machine, scripts/run.sh must give it.
if [ -z "${ORVEX_E2E_PRIVATE_NET:-}" ]; then
  echo "skipped: the call with a browser, which needs a private network namespace (run as root)"
elif [ "$service_port" != 3000 ]; then
  echo "skipped: the call with a browser, as make run starts it, which needs a build for port 3000"
else
media_stats="http://$(sed -n 's|.*; media server on ws://\([^ ]*\).*|\1|p' "$work/service.log")/rtc/stats"
call_env=("QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:$devtools_port"
          "QTWEBENGINE_CHROMIUM_FLAGS=--use-fake-device-for-media-stream")
start_app env call "${call_env[@]}" "$root/scripts/run.sh" "$build" --skip-startup-update
if wait_until 30 find_window; then
  page_checks call-checks "$here/call.ts" "$devtools_port" "$base_url" "$media_stats" "$shots"
  click_close
else
  fail "the program starts for the call" "$(head -c 300 "$work/call.err")"
fi
wait_app_exit 15
fi

# ---- the sandbox, for a user who is not root -----------------------------------------------
# The engine's renderers are forks of its sandboxed zygote: they run under a seccomp filter
# (Seccomp: 2) in a process namespace of their own. A normal start never turns that off.
sandbox_on() {  # sandbox_on <user>
  local pid args filtered=0
  for pid in $(pgrep -u "$1" -f -- 'QtWebEngineProcess --type=(zygote|renderer)'); do
    args=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || continue
    grep -q -- '--no-sandbox' <<<"$args" && return 1
    grep -q -- '--no-zygote-sandbox' <<<"$args" && continue
    [ "$(readlink "/proc/$pid/ns/pid")" != "$(readlink /proc/self/ns/pid)" ] || return 1
    grep -q '^Seccomp:[[:space:]]*2' "/proc/$pid/status" && filtered=$((filtered + 1))
  done
  [ "$filtered" -gt 0 ]
}
sandbox_start() {  # sandbox_start <log name> [NAME=value]: the program as a user who is not root
  local log=$1; shift
  if [ "$(id -u)" = 0 ]; then
    # No session bus for that user: nothing may start one behind the test's back.
    start_app runuser "$log" -u "$sandbox_user" -- env -i "PATH=$PATH" "DISPLAY=$DISPLAY" \
      "HOME=$sandbox_dir/home" NO_AT_BRIDGE=1 "DBUS_SESSION_BUS_ADDRESS=unix:path=$sandbox_dir/no-bus" \
      "$@" "$sandbox_dir/orvex-hub" --skip-startup-update
  else
    start_app env "$log" -u QTWEBENGINE_DISABLE_SANDBOX "$@" "$exe" --skip-startup-update
  fi
}
if [ "$(id -u)" = 0 ]; then
  sandbox_user=nobody
  sandbox_dir=$(mktemp -d /tmp/orvex-e2e-sandbox-XXXXXX)
  mkdir -p "$sandbox_dir/home"
  cp "$exe" "$sandbox_dir/orvex-hub"
  chmod 755 "$sandbox_dir"
  chown -R "$sandbox_user" "$sandbox_dir"
else
  sandbox_user=$(id -un)
fi
# runuser stays the parent of the program, so the window is found by its title alone.
sandboxed_window() { window=$(xdotool search --all --onlyvisible --name '^Orvex Hub 2\.0$' 2>/dev/null | head -1); [ -n "$window" ]; }
# Only "1" turns the sandbox off; the engine alone would take any value for "off".
for variable in "" QTWEBENGINE_DISABLE_SANDBOX=0; do
  sandbox_name="as a user who is not root the program starts with the engine's sandbox on${variable:+, also with $variable}"
  log=sandbox${variable:+-${variable##*=}}
  sandbox_start "$log" ${variable:+"$variable"}
  if wait_until 30 sandboxed_window && wait_until 20 sandbox_on "$sandbox_user"; then
    pass "$sandbox_name"
  else
    fail "$sandbox_name" "window ${window:-none}; $(head -c 300 "$work/$log.err")"
  fi
  if [ -n "$window" ]; then click_close; fi
  wait_app_exit 15
done
[ -n "${sandbox_dir:-}" ] && rm -rf "$sandbox_dir"

finish
