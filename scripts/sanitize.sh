#!/usr/bin/env bash
# The sanitizer runs: the whole suite under ASan+UBSan (preset asan), the media, engine,
# call, end-to-end, fault, screen and shell tests under TSan (preset tsan), then a summary.
#   scripts/sanitize.sh            both
#   scripts/sanitize.sh asan|tsan  one of them
# Logs: build/<preset>/sanitize.log. The exit status is 0 only when every run passed.
# NETPHONE_JOBS caps the build and test parallelism (default: the cores, at most 8).
set -uo pipefail
cd "$(dirname "$0")/.."

jobs="${NETPHONE_JOBS:-$(nproc)}"
[ -z "${NETPHONE_JOBS:-}" ] && [ "$jobs" -gt 8 ] && jobs=8
runs=("${@:-asan tsan}")
read -r -a runs <<<"${runs[*]}"

declare -A labels=([asan]="" [tsan]="media|CoreMac|call|e2e|faults|screens|shell")
declare -A result seconds

run_one() {
  local preset="$1" log="build/$1/sanitize.log" start status
  start=$(date +%s)
  mkdir -p "build/$preset"
  {
    cmake --preset "$preset" &&
      cmake --build --preset "$preset" -j "$jobs" &&
      if [ -n "${labels[$preset]}" ]; then
        scripts/test-env.sh ctest --test-dir "build/$preset" --no-tests=error \
          --output-on-failure -j "$jobs" --timeout 900 -L "${labels[$preset]}"
      else
        scripts/test-env.sh ctest --test-dir "build/$preset" --no-tests=error \
          --output-on-failure -j "$jobs" --timeout 900
      fi
  } >"$log" 2>&1
  status=$?
  seconds[$preset]=$(($(date +%s) - start))
  if [ $status -eq 0 ]; then result[$preset]=passed; else result[$preset]="FAILED ($log)"; fi
  return $status
}

overall=0
for preset in "${runs[@]}"; do
  case "$preset" in
    asan | tsan) ;;
    *) echo "usage: scripts/sanitize.sh [asan|tsan]..." >&2; exit 2 ;;
  esac
  echo "sanitize: $preset ..."
  run_one "$preset" || overall=1
done

echo
echo "sanitizer summary"
for preset in "${runs[@]}"; do
  log="build/$preset/sanitize.log"
  tests=$(grep -Eo '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  findings=$(grep -cE 'ERROR: (Address|Leak|Thread|Undefined)Sanitizer|WARNING: ThreadSanitizer|runtime error:' "$log")
  printf '  %-5s %-8s %5ss  %s  sanitizer reports: %s\n' "$preset" "${result[$preset]%% *}" \
    "${seconds[$preset]}" "${tests:-no test summary}" "$findings"
  [ "${result[$preset]}" = passed ] || echo "        see $log"
done
exit $overall
