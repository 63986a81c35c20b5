#!/usr/bin/env bash
# scripts/run.sh as a user runs it, on a build folder that is already built (no package
# check, no build) with its services' files in a scratch folder:
#   - arguments without a display are refused as the desktop client's, before anything;
#   - `cli`: stdout is the CLI's alone; Ctrl-C (SIGINT to the whole process group, as a
#     terminal sends it) reaches the CLI, which hangs up and prints its lines with the
#     cost, and the service stops after it;
#   - a second run while one runs uses the running service and deletes none of its files;
#   - the background service is used by a run and kept by a second `service`.
# Usage: run_sh_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
run=$root/scripts/run.sh
scratch=$(mktemp -d /tmp/netphone-run-test.XXXXXX)
pids=()
finish() {
  local pid
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  NETPHONE_RUN_STATE=$scratch/states "$run" stop >/dev/null 2>&1 || true
  for pid in $(cat "$scratch"/states/*/service.pid 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap finish EXIT
export NETPHONE_RUN_BUILD=$build NETPHONE_RUN_STATE=$scratch/states
export NETPHONE_HTTP=127.0.0.1:0 NETPHONE_VOIP=127.0.0.1:0
unset DISPLAY WAYLAND_DISPLAY
states=$scratch/states

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false after SECONDS.
wait_for() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
alive() { kill -0 "$1" 2>/dev/null; }
dead() { ! kill -0 "$1" 2>/dev/null; }
has() { grep -q -- "$2" "$1" 2>/dev/null; }

espeak-ng -w "$scratch/speech.wav" "Hello, this is a test call of the run command."
call=(cli --audio-in "$scratch/speech.wav" --audio-out "$scratch/heard.wav" call 13912345678
  --seconds 60)

# A run in a session of its own with SIGINT at its default action, as under a terminal.
start_run() {
  local out=$1
  shift
  setsid env --default-signal=INT "$run" "$@" >"$out.out" 2>"$out.err" </dev/null &
  pids+=($!)
  started=$!
}

echo "== arguments without a display"
status=0
"$run" --audio-in x.wav >"$scratch/args.out" 2>"$scratch/args.err" || status=$?
[ "$status" = 2 ] || fail "arguments without a display: exit $status, expected 2"
has "$scratch/args.err" "'--audio-in x.wav' are for the desktop client" ||
  fail "arguments without a display: no line about the desktop client: $(cat "$scratch/args.err")"
has "$scratch/args.err" "scripts/run.sh cli ARGS" || fail "arguments without a display: no hint"
[ ! -e "$states" ] || fail "arguments without a display: something was started"

echo "== cli: stdout is the CLI's"
status=0
"$run" cli balance >"$scratch/balance.out" 2>"$scratch/balance.err" || status=$?
[ "$status" = 0 ] || fail "cli balance: exit $status: $(cat "$scratch/balance.err")"
[ "$(cat "$scratch/balance.out")" = "10.00" ] ||
  fail "cli balance: stdout is not the balance alone: $(cat "$scratch/balance.out")"
has "$scratch/balance.err" "netphone-service: HTTP" || fail "cli balance: no service line on stderr"

echo "== cli: Ctrl-C during a call, and a second run meanwhile"
start_run "$scratch/first" "${call[@]}"
first=$started
wait_for 30 has "$scratch/first.out" '^established' ||
  fail "first call never established: $(cat "$scratch/first.err")"
service=$(cat "$states/run/service.pid")
files_before=$(cd "$states/run" && ls -i accounts.sqlite* ready service.log | sort)

status=0
"$run" cli balance >"$scratch/second.out" 2>"$scratch/second.err" || status=$?
[ "$status" = 0 ] || fail "second run: exit $status: $(cat "$scratch/second.err")"
has "$scratch/second.err" "using the netphone-service of the scripts/run.sh already running" ||
  fail "second run: does not say it uses the running service: $(cat "$scratch/second.err")"
files_after=$(cd "$states/run" && ls -i accounts.sqlite* ready service.log | sort)
[ "$files_before" = "$files_after" ] ||
  fail "second run: the running service's files changed: $files_before / $files_after"
alive "$service" || fail "second run: the first run's service stopped"
has "$scratch/first.out" '^cleared' && fail "second run: the first call ended"

kill -INT -- "-$first"
wait_for 60 dead "$first" || fail "the run did not end after SIGINT"
status=0
wait "$first" || status=$?
[ "$status" = 130 ] || fail "Ctrl-C: exit $status, expected 130"
has "$scratch/first.out" '^cleared' || fail "Ctrl-C: the CLI did not hang up: $(cat "$scratch/first.out")"
has "$scratch/first.out" '(this call ' ||
  fail "Ctrl-C: no cost line (the service went first?): $(cat "$scratch/first.out")"
wait_for 15 dead "$service" || fail "Ctrl-C: the service still runs after the run ended"
[ ! -e "$states/run/service.pid" ] || fail "Ctrl-C: the service's pid file is left"

echo "== the background service"
NETPHONE_RUN_STATE=$states "$run" service >"$scratch/bg1.out" 2>&1 || fail "service: $(cat "$scratch/bg1.out")"
background=$(cat "$states/background.pid")
"$run" service >"$scratch/bg2.out" 2>&1 || fail "second service: $(cat "$scratch/bg2.out")"
[ "$(cat "$states/background.pid")" = "$background" ] && alive "$background" ||
  fail "second service: the first one was replaced"
has "$scratch/bg2.out" "already runs in the background" || fail "second service: $(cat "$scratch/bg2.out")"
status=0
"$run" cli balance >"$scratch/bg3.out" 2>"$scratch/bg3.err" || status=$?
[ "$status" = 0 ] && has "$scratch/bg3.err" "using the background netphone-service" ||
  fail "cli with the background service: $status $(cat "$scratch/bg3.err")"
alive "$background" || fail "cli with the background service: it stopped it"
[ ! -e "$states/run/service.pid" ] || fail "cli with the background service: started its own"
"$run" stop >/dev/null
wait_for 15 dead "$background" || fail "stop: the background service still runs"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all passed"
