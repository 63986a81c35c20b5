#!/usr/bin/env bash
# Runs every libFuzzer target for longer than the test command does.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default 300 s each, every target)
# Targets run side by side, as many at once as there are cores (at most 8). The corpus
# grows in build/fuzz/fuzz-corpus/<target>; a crash leaves its input in
# build/fuzz/fuzz-artifacts/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-300}"
shift || true
jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found" >&2
  exit 1
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

build=build/fuzz
"$build/tests/fuzz/make_fuzz_seeds" "$build/fuzz-seeds"
mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(cd "$build/tests/fuzz" && ls fuzz_* | sort)
fi

run_one() {
  local t="$1"
  mkdir -p "$build/fuzz-corpus/$t"
  if "$build/tests/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t-" \
      "$build/fuzz-corpus/$t" "$build/fuzz-seeds/$t" >"$build/fuzz-logs/$t.log" 2>&1; then
    echo "ok     $t $(grep -m1 -o 'number_of_executed_units: [0-9]*' "$build/fuzz-logs/$t.log")"
  else
    echo "FAILED $t (see $build/fuzz-logs/$t.log)"
    return 1
  fi
}
export -f run_one
export build seconds

status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}' || status=1
exit "$status"
