#!/usr/bin/env bash
# Runs a command inside its own D-Bus session with its own unlocked keyring, in a throw-away
# home, so the person's own keyring is never touched. Stops the keyring daemon afterwards.
set -euo pipefail
if [ "${ORVEX_IN_KEYRING_SESSION:-}" != 1 ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" \
         XDG_CONFIG_HOME="$scratch/home/.config" XDG_RUNTIME_DIR="$scratch/run" \
         XDG_CACHE_HOME="$scratch/home/.cache"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  status=0
  ORVEX_IN_KEYRING_SESSION=1 dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi
daemon=$(printf '%s' orvex-test | gnome-keyring-daemon --daemonize --unlock --components=secrets)
pid=$(printf '%s\n' "$daemon" | sed -n 's/^GNOME_KEYRING_PID=//p')
status=0
"$@" || status=$?
[ -n "$pid" ] && kill "$pid" 2>/dev/null || true
exit "$status"
