#!/usr/bin/env bash
# Starts the development service on 127.0.0.1:3000 (unless one answers already) and the program.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift $(( $# > 0 ? 1 : 0 ))
service_pid=
if ! curl -s -o /dev/null http://127.0.0.1:3000/ 2>/dev/null; then
  npm --prefix devservice start --silent -- --host 127.0.0.1 --port 3000 --demo &
  service_pid=$!
  trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null' EXIT
  for _ in $(seq 100); do
    curl -s -o /dev/null http://127.0.0.1:3000/ 2>/dev/null && break
    sleep 0.1
  done
fi
# The web view's sandbox cannot run as root; as root the program runs with it turned off.
if [ "$(id -u)" = 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
# The development media server announces only 127.0.0.1, and the engine leaves loopback out of
# calls (and hides local addresses behind mDNS names, which that server drops): this run lets
# both through, so a call connects on a machine with no other address too. Only for this run.
flags=${QTWEBENGINE_CHROMIUM_FLAGS:-}
flags="$flags --allow-loopback-in-peer-connection"
if [[ " $flags" =~ \ --disable-features=([^ ]*) ]]; then
  flags=${flags/--disable-features=${BASH_REMATCH[1]}/--disable-features=${BASH_REMATCH[1]},WebRtcHideLocalIpsWithMdns}
else
  flags="$flags --disable-features=WebRtcHideLocalIpsWithMdns"
fi
export QTWEBENGINE_CHROMIUM_FLAGS=${flags# }
# With no service of its own to stop afterwards, the program takes this process's place.
if [ -z "$service_pid" ]; then
  exec "$build/orvex-hub" "$@"
fi
"$build/orvex-hub" "$@"
