#!/usr/bin/env bash
# Runs a command in a private network namespace with only loopback up, so that no packet of
# a test (calls above all) can leave 127.0.0.1, and fixed ports cannot collide with anything
# else on the machine: `unshare --net` as root, `unshare -rn` (a user namespace) otherwise.
set -euo pipefail
if [ -z "${ORVEX_E2E_PRIVATE_NET:-}" ]; then
  export ORVEX_E2E_PRIVATE_NET=1
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net "$0" "$@"
  fi
  exec unshare -rn "$0" "$@"
fi
ip link set lo up
exec "$@"
