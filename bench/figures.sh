#!/usr/bin/env bash
# All the leanness figures in one run, one section after another:
#   - the run command: time from `scripts/run.sh cli` to the CLI's end when nothing needs
#     rebuilding (the second run), median of 3;
#   - the desktop client under Xvfb (tests/shell/figures.sh): start time, memory at the
#     login screen (median of 5 starts), idle after login, in a call and after it; wake-ups
#     and CPU on the Dial page; its streams on the sound server;
#   - key-tone latency, on a playing and on a paused tone stream, and main-loop stalls
#     (shell_figures, through the sound server);
#   - a 30 s netphone-cli call through the sound server's null sink (bench/cli_call.sh):
#     CPU per call-second and wake-ups, in all and by thread.
# With --first-run, first the time of a first `scripts/run.sh cli balance` in a fresh clone
# of this checkout with a cold compiler cache (the packages are assumed installed).
# Usage: bench/figures.sh [--first-run] [BUILD_DIR (build/default)]
set -euo pipefail
cd "$(dirname "$0")/.."
first_run=""
if [ "${1:-}" = --first-run ]; then
  first_run=1
  shift
fi
build=${1:-build/default}
export NETPHONE_HTTP=127.0.0.1:0 NETPHONE_VOIP=127.0.0.1:0
ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }

if [ -n "$first_run" ]; then
  echo "== first run (fresh clone, cold compiler cache)"
  clone=$(mktemp -d /tmp/netphone-first-run.XXXXXX)
  git clone -q . "$clone"
  t0=$(date +%s%N)
  (cd "$clone" && CCACHE_DISABLE=1 DISPLAY="" WAYLAND_DISPLAY="" scripts/run.sh cli balance \
    >/dev/null 2>"$clone/first-run.log") || { cat "$clone/first-run.log" >&2; exit 1; }
  echo "first scripts/run.sh cli balance: $(($(ms "$t0") / 1000)) s"
  rm -rf "$clone"
fi

echo "== second run (nothing to rebuild)"
scripts/run.sh cli balance >/dev/null 2>&1
times=()
for _ in 1 2 3; do
  t0=$(date +%s%N)
  scripts/run.sh cli balance >/dev/null 2>&1
  times+=("$(ms "$t0")")
done
echo "scripts/run.sh cli balance, start to end (ms): ${times[*]} -> median" \
  "$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)"

echo "== the desktop client under Xvfb"
tests/shell/figures.sh "$build" 2>/dev/null

echo "== key tones and main-loop stalls"
scripts/test-env.sh "$build/tests/shell/shell_figures" 2>/dev/null

echo "== a 30 s netphone-cli call through the null sink"
NETPHONE_BUILD=$build scripts/test-env.sh bench/cli_call.sh 30 2>/dev/null
