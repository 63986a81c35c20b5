#!/usr/bin/env bash
# The run command: installs what the build needs, builds, and starts the local service
# stand-in (netphone-service) with a fresh demo account, demo_user / demo123 at 10.00.
#
#   scripts/run.sh [CLIENT ARGS]   the service and the desktop client against it; the
#                                  service stops when the client ends. Without a display,
#                                  a headless demo call with netphone-cli instead.
#   scripts/run.sh service         only the service, left running in the background; it
#                                  writes its address to build/netphone-service.url
#   scripts/run.sh stop            stops the service that "service" started
#   scripts/run.sh cli ARGS        the service and one netphone-cli run as demo_user
#
# Ports: NETPHONE_HTTP and NETPHONE_VOIP (PORT or HOST:PORT; default 8080 and 2013 on
# 127.0.0.1); a default port that is taken gives way to a free one. The clients are given
# the address the service really listens on.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=client
case "${1:-}" in
  service | stop | cli)
    mode=$1
    shift
    ;;
esac

# The background service keeps its files apart from a foreground run's, so both can run.
background=build/netphone-service/background
pidfile=build/netphone-service/background.pid
urlfile=build/netphone-service.url

stop_background() {
  if [ -f "$pidfile" ]; then
    local pid
    pid=$(cat "$pidfile")
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid"
      for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      echo "netphone-service (pid $pid) stopped"
    fi
    rm -f "$pidfile" "$urlfile"
  fi
}

if [ "$mode" = stop ]; then
  stop_background
  exit 0
fi

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "${NETPHONE_JOBS:-$(nproc)}"
bin=build/default

# HOST:PORT for the service: the variable's value, else the default when that port is
# free, else a free port (0).
listen_address() {
  local value=$1 default_port=$2
  if [ -n "$value" ]; then
    case "$value" in
      *:*) echo "$value" ;;
      *) echo "127.0.0.1:$value" ;;
    esac
  elif (exec 3<>"/dev/tcp/127.0.0.1/$default_port") 2>/dev/null; then
    echo "port $default_port is taken; using a free port instead" >&2
    echo "127.0.0.1:0"
  else
    echo "127.0.0.1:$default_port"
  fi
}

# A fresh accounts database on every start, so that the demo account starts at 10.00.
service_pid=""
http_url=""
state=""
start_service() {
  local detach=$1
  state=$2
  rm -rf "$state"
  mkdir -p "$state"
  local ready=$state/ready
  local http voip
  http=$(listen_address "${NETPHONE_HTTP:-}" 8080)
  voip=$(listen_address "${NETPHONE_VOIP:-}" 2013)
  local cmd=("$bin/testservice/netphone-service" --http "$http" --voip "$voip"
    --db "$state/accounts.sqlite" --account demo_user:demo123:10.00)
  if [ "$detach" = yes ]; then
    setsid "${cmd[@]}" >"$ready" 2>"$state/service.log" </dev/null &
  else
    "${cmd[@]}" >"$ready" 2>"$state/service.log" &
  fi
  service_pid=$!
  for _ in $(seq 1 200); do
    [ -s "$ready" ] && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
      echo "netphone-service did not start:" >&2
      cat "$state/service.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  local line
  line=$(head -n 1 "$ready")
  http_url="http://$(sed -n 's/.*"http":"\([^"]*\)".*/\1/p' <<<"$line")"
  local voip_at
  voip_at=$(sed -n 's/.*"voip":"\([^"]*\)".*/\1/p' <<<"$line")
  echo "netphone-service: HTTP $http_url, VoIP $voip_at; log in $state/service.log"
  echo "demo account: demo_user / demo123 (balance 10.00)"
}

if [ "$mode" = service ]; then
  stop_background
  start_service yes "$background"
  echo "$service_pid" >"$pidfile"
  echo "$http_url" >"$urlfile"
  echo "running in the background (pid $service_pid); address in $urlfile;" \
    "stop it with: scripts/run.sh stop"
  exit 0
fi

cleanup() { [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true; }
trap cleanup EXIT
start_service no build/netphone-service/run

cli=("$bin/src/cli/netphone-cli" --service "$http_url" --user demo_user)
if [ "$mode" = cli ]; then
  NETPHONE_PASSWORD=demo123 "${cli[@]}" "$@"
  exit $?
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$bin/src/shell/netphone" ]; then
  "$bin/src/shell/netphone" --service "$http_url" "$@"
  exit $?
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): showing a call with netphone-cli instead."
else
  echo "The desktop client is not built yet: showing a call with netphone-cli instead."
fi
demo=$state/demo
mkdir -p "$demo"
espeak-ng -s 150 -w "$demo/speech.wav" \
  "Hello, this is a call from the netphone demo. You should hear these words echoed back."
export NETPHONE_PASSWORD=demo123
set -x
"${cli[@]}" balance
"${cli[@]}" --audio-in "$demo/speech.wav" --audio-out "$demo/heard.wav" call 13912345678 --seconds 5
"${cli[@]}" balance
{ set +x; } 2>/dev/null
echo "What the call heard (the service echoes it): $demo/heard.wav"
