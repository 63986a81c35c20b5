#!/usr/bin/env bash
# The run command: installs what the build needs, builds the programs it runs, and starts
# the local service stand-in (netphone-service) with a fresh demo account, demo_user /
# demo123 at 10.00.
#
#   scripts/run.sh [CLIENT ARGS]   the service and the desktop client against it; the
#                                  service stops when the client ends. Without a display,
#                                  a headless demo call with netphone-cli instead (and
#                                  CLIENT ARGS are refused: they are the desktop client's).
#   scripts/run.sh service         only the service, left running in the background; it
#                                  writes its address to build/netphone-service.url
#   scripts/run.sh stop            stops the service that "service" started
#   scripts/run.sh cli ARGS        the service and one netphone-cli run as demo_user; the
#                                  CLI's stdout is its own (this script's lines go to
#                                  stderr), and Ctrl-C reaches the CLI first: it hangs up
#                                  and prints its lines, then the service stops.
#
# A service that is already running is used, never restarted: the background one of
# "service", or the one of another run.sh (which stops it when it ends). Its files are
# never deleted while it runs.
#
# Ports: NETPHONE_HTTP and NETPHONE_VOIP (PORT or HOST:PORT; default 8080 and 2013 on
# 127.0.0.1); a default port that is taken gives way to a free one. The clients are given
# the address the service really listens on.
#
# For the scripts' own tests: NETPHONE_RUN_BUILD=DIR runs the programs of a build folder
# that is already built (no package check, no build), and NETPHONE_RUN_STATE=DIR keeps the
# services' files there instead of build/netphone-service.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/netphone-build.sh

say() { echo "$@" >&2; }

mode=client
case "${1:-}" in
  service | stop | cli)
    mode=$1
    shift
    ;;
esac

has_display() { [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; }

# Arguments without a display would be the headless demo's, which takes none: refuse them
# before the build rather than drop them.
if [ "$mode" = client ] && [ $# -gt 0 ] && ! has_display; then
  say "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), and the arguments" \
    "'$*' are for the desktop client."
  say "For netphone-cli, use: scripts/run.sh cli ARGS; without arguments, scripts/run.sh" \
    "shows a headless demo call."
  exit 2
fi

states=${NETPHONE_RUN_STATE:-build/netphone-service}
# The background service keeps its files apart from a foreground run's, so both can run.
background=$states/background
pidfile=$states/background.pid
urlfile=build/netphone-service.url
[ -z "${NETPHONE_RUN_STATE:-}" ] || urlfile=$states/netphone-service.url
foreground=$states/run
mkdir -p "$states"

# Whether PID is a live netphone-service.
is_service() {
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null &&
    tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -q 'netphone-service'
}

# Stops the service PID and waits up to 10 s for it; fails when it is still running.
stop_service() {
  local pid=$1
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  say "run.sh: netphone-service (pid $pid) does not stop; its files in $2 are kept"
  return 1
}

stop_background() {
  if [ -f "$pidfile" ]; then
    local pid
    pid=$(cat "$pidfile")
    if is_service "$pid"; then
      stop_service "$pid" "$background" || exit 1
      echo "netphone-service (pid $pid) stopped"
    fi
    rm -f "$pidfile" "$urlfile"
  fi
}

if [ "$mode" = stop ]; then
  stop_background
  exit 0
fi

# The service address a state folder's ready line gives.
address_of() {
  sed -n 's/.*"http":"\([^"]*\)".*/\1/p' "$1/ready" 2>/dev/null | head -n 1
}

# The service another run has going: sets service_pid and http_url, and says which.
running_pid=""
running_url=""
find_running() {
  local pid
  pid=$(cat "$pidfile" 2>/dev/null || true)
  if is_service "$pid" && [ -n "$(address_of "$background")" ]; then
    running_pid=$pid
    running_url="http://$(address_of "$background")"
    running_from="the background netphone-service (scripts/run.sh service)"
    return 0
  fi
  pid=$(cat "$foreground/service.pid" 2>/dev/null || true)
  if is_service "$pid" && [ -n "$(address_of "$foreground")" ]; then
    local owner
    owner=$(cat "$foreground/owner.pid" 2>/dev/null || true)
    if [ -n "$owner" ] && kill -0 "$owner" 2>/dev/null; then
      running_pid=$pid
      running_url="http://$(address_of "$foreground")"
      running_from="the netphone-service of the scripts/run.sh already running (pid $owner; it stops the service when it ends)"
      return 0
    fi
    # Its run ended without stopping it (killed): stop it before its files go.
    stop_service "$pid" "$foreground" || exit 1
  fi
  return 1
}

if [ -n "${NETPHONE_RUN_BUILD:-}" ]; then
  bin=$NETPHONE_RUN_BUILD
else
  targets=(netphone-cli netphone-service)
  netphone_cache_says default NETPHONE_BUILD_GUI OFF || targets+=(netphone)
  netphone_build default "${targets[@]}"
  bin=build/default
fi

# The listen option for the service from the variable's value (HOST:PORT or PORT);
# nothing when it is empty: the service then takes its default port, or a free one when
# that is taken.
listen_option() {
  local option=$1 value=$2
  case "$value" in
    "") ;;
    *:*) echo "$option $value" ;;
    *) echo "$option 127.0.0.1:$value" ;;
  esac
}

# Says so when the service took a free port in place of its taken default.
say_if_moved() {
  local given=$1 address=$2 default_port=$3
  [ -z "$given" ] && [ "${address##*:}" != "$default_port" ] &&
    say "port $default_port is taken; using a free port instead"
  return 0
}

# A fresh accounts database on every start, so that the demo account starts at 10.00. The
# folder is emptied only when no service runs from it (checked by the callers). The
# service has a session of its own, so that the terminal's Ctrl-C reaches the client
# alone and the service outlives it until this script stops it.
service_pid=""
http_url=""
start_service() {
  local state=$1
  rm -rf "$state"
  mkdir -p "$state"
  local ready=$state/ready
  local listen
  listen="$(listen_option --http "${NETPHONE_HTTP:-}") $(listen_option --voip "${NETPHONE_VOIP:-}")"
  # shellcheck disable=SC2086 # the options are words of their own
  setsid "$bin/testservice/netphone-service" $listen --ready-file "$ready" \
    --db "$state/accounts.sqlite" --account demo_user:demo123:10.00 --menu 4000 \
    >/dev/null 2>"$state/service.log" </dev/null {lock}>&- &
  service_pid=$!
  echo "$service_pid" >"$state/service.pid"
  for _ in $(seq 1 200); do
    [ -s "$ready" ] && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
      say "netphone-service did not start:"
      cat "$state/service.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  local line
  line=$(head -n 1 "$ready")
  http_url="http://$(address_of "$state")"
  local voip_at
  voip_at=$(sed -n 's/.*"voip":"\([^"]*\)".*/\1/p' <<<"$line")
  say_if_moved "${NETPHONE_HTTP:-}" "$(address_of "$state")" 8080
  say_if_moved "${NETPHONE_VOIP:-}" "$voip_at" 2013
  say "netphone-service: HTTP $http_url, VoIP $voip_at; log in $state/service.log"
  say "demo account: demo_user / demo123 (balance 10.00)"
}

# One run at a time looks for a running service and starts one.
exec {lock}>"$states/lock"
flock "$lock"

if [ "$mode" = service ]; then
  if find_running && [ "$running_pid" = "$(cat "$pidfile" 2>/dev/null)" ]; then
    echo "netphone-service already runs in the background (pid $running_pid) at" \
      "$running_url; stop it with: scripts/run.sh stop"
    exit 0
  fi
  stop_background
  start_service "$background" 2>&1
  echo "$service_pid" >"$pidfile"
  echo "$http_url" >"$urlfile"
  echo "running in the background (pid $service_pid); address in $urlfile;" \
    "stop it with: scripts/run.sh stop"
  exit 0
fi

own_service=""
cleanup() {
  if [ -n "$own_service" ]; then
    stop_service "$own_service" "$foreground" || true
    rm -f "$foreground/owner.pid" "$foreground/service.pid"
  fi
}
trap cleanup EXIT

if find_running; then
  http_url=$running_url
  say "using $running_from at $http_url; the demo account keeps its balance"
else
  start_service "$foreground"
  own_service=$service_pid
  echo $$ >"$foreground/owner.pid"
fi
exec {lock}>&-

cli=("$bin/src/cli/netphone-cli" --service "$http_url" --user demo_user)
if [ "$mode" = cli ]; then
  status=0
  NETPHONE_PASSWORD=demo123 "${cli[@]}" "$@" || status=$?
  exit "$status"
fi

if has_display && [ -x "$bin/src/shell/netphone" ]; then
  status=0
  "$bin/src/shell/netphone" --service "$http_url" "$@" || status=$?
  exit "$status"
fi

if ! has_display; then
  say "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): showing a call with" \
    "netphone-cli instead."
else
  say "The desktop client is not built: showing a call with netphone-cli instead."
fi
# The demo's sound files: one folder per run, so that two demos never share a file.
demo=$states/demo/$$
for old in "$states"/demo/*; do
  [ -d "$old" ] && ! kill -0 "${old##*/}" 2>/dev/null && rm -rf "$old"
done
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
