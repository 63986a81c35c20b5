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
  # HTTP on 127.0.0.1:8080 and VoIP signalling on 127.0.0.1:2013 (the build's defaults).
  ready=$(mktemp)
  "$bin/testservice/netphone-service" >"$ready" &
  service_pid=$!
  # The client starts once the service has printed its ready line.
  for _ in $(seq 1 100); do
    [ -s "$ready" ] && break
    kill -0 "$service_pid" 2>/dev/null || { echo "netphone-service did not start" >&2; exit 1; }
    sleep 0.1
  done
  echo "netphone-service listening: $(cat "$ready") (demo account demo_user / demo123)"
  rm -f "$ready"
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
