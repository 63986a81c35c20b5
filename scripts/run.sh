#!/usr/bin/env bash
# The run command: installs what the build needs, builds, starts the local service
# stand-in and the client against it. Extra arguments go to the client.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

bin=build/default
service_pid=""
cleanup() { [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -x "$bin/testservice/netphone-service" ]; then
  "$bin/testservice/netphone-service" &
  service_pid=$!
  echo "netphone-service started (demo account demo_user / demo123)"
fi

if [ -x "$bin/src/shell/netphone" ]; then
  "$bin/src/shell/netphone" "$@"
elif [ -x "$bin/src/cli/netphone-cli" ]; then
  NETPHONE_PASSWORD="${NETPHONE_PASSWORD:-demo123}" \
    "$bin/src/cli/netphone-cli" --user "${NETPHONE_USER:-demo_user}" "${@:-balance}"
else
  echo "No client is built yet; the libraries and tests are in $bin."
  [ -n "$service_pid" ] && wait "$service_pid"
fi
