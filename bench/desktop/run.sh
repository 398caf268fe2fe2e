#!/usr/bin/env bash
# Desktop start-up figures of orvex-hub beside a minimal Qt WebEngine program, measured from
# outside both programs, twenty starts each, taking turns:
#   (a) start to shown: from the spawn of the process until the X screen shows the sign-in
#       form's "Continue" button (orvex-hub) or the empty page's flat colour (the minimal
#       program) in a small box; probe.py reads that box through Xlib every few milliseconds,
#       and the interval it reaches is printed with the figures.
#   (b) memory once shown: the resident set (RSS) and the proportional set (PSS, shared pages
#       divided among their users) of the program and every process it started (the web
#       view's zygote and renderer processes), summed from /proc/<pid>/smaps_rollup one second
#       after the first screen shows.
#
#   bench/desktop/run.sh <build dir>        RUNS=<n> changes the number of starts
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 <build dir>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
runs=${RUNS:-20}
exe="$build/orvex-hub"
if [ ! -x "$exe" ]; then
  echo "desktop bench: $exe is missing; build the target orvex-hub first" >&2
  exit 1
fi

work="$build/bench-desktop"
rm -rf "$work"
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY

# The engine's sandbox cannot run as root; both programs then run without it.
if [ "$(id -u)" = 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

minimal="$work/minimal-webengine"
# shellcheck disable=SC2046
if ! c++ -std=c++17 -O2 -fPIC -o "$minimal" "$here/minimal_webengine.cpp" \
    $(pkg-config --cflags --libs Qt6WebEngineWidgets Qt6WebEngineCore Qt6Widgets Qt6Gui Qt6Core); then
  echo "desktop bench: the minimal program does not build" >&2
  exit 1
fi

pids=()
cleanup() {
  local pid
  for pid in "${app_pid:-}" "${pids[@]}"; do
    [ -n "$pid" ] && { kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null; }
  done
}
trap cleanup EXIT

display_number=$((500 + RANDOM % 400))
while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
  display_number=$((display_number + 1))
done
setsid Xvfb ":$display_number" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display_number"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
bus_info=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || exit 1
export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus_info" | sed -n 1p)
pids+=("$(echo "$bus_info" | sed -n 2p)")
# orvex-hub asks the keyring for a saved session before it shows the sign-in form.
printf 'desktop-bench' | setsid gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$work/keyring.log" 2>&1 &
pids+=($!)
sleep 1

# The two programs take turns, so a change in the machine's load weighs on both alike.
: >"$work/orvex.samples"
: >"$work/minimal.samples"
for _ in $(seq "$runs"); do
  for kind in orvex minimal; do
    program=$exe
    [ $kind = minimal ] && program=$minimal
    python3 "$here/probe.py" "$kind" "$program" >>"$work/$kind.samples"
    sleep 0.5
  done
done

python3 - "$work" "$runs" <<'PY'
import statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
names = {"orvex": "orvex-hub", "minimal": "minimal Qt WebEngine"}
medians = {}
def row(label, values, unit, scale=1.0):
    v = [x / scale for x in values]
    spread = f"min {min(v):.1f}  max {max(v):.1f}  stdev {statistics.pstdev(v):.1f}"
    return f"  {label:<22} median {statistics.median(v):8.1f} {unit:<4} {spread}"
for kind in ("orvex", "minimal"):
    lines = [l.split() for l in open(f"{work}/{kind}.samples") if l.strip()]
    good = [l for l in lines if l[0] != "failed"]
    print(f"{names[kind]}: {len(good)} of {runs} starts measured")
    for l in lines:
        if l[0] == "failed":
            print("  failed start:", " ".join(l[1:]))
    if not good:
        continue
    ms = [float(l[0]) for l in good]
    polls = [int(l[3]) for l in good]
    print(row("(a) start to shown", ms, "ms"))
    print(row("(b) RSS once shown", [float(l[1]) for l in good], "MiB", 1024))
    print(row("    PSS once shown", [float(l[2]) for l in good], "MiB", 1024))
    print(f"  screen polls per start: median {statistics.median(polls)}, "
          f"about {statistics.median(ms) / max(1, statistics.median(polls)):.1f} ms apart")
    medians[kind] = (statistics.median(ms), statistics.median(float(l[2]) for l in good) / 1024)
if len(medians) == 2:
    (orvex_ms, orvex_pss), (minimal_ms, minimal_pss) = medians["orvex"], medians["minimal"]
    print(f"start to shown: {orvex_ms / minimal_ms:.2f} x the minimal program's (target at most 1.15 x)")
    extra = orvex_pss - minimal_pss
    print(f"PSS once shown: {extra:+.1f} MiB ({extra * 1.048576:+.1f} MB) beside the minimal program's "
          f"(target at most +30 MB)")
PY
