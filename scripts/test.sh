#!/usr/bin/env bash
# The test command: installs what the build needs, builds everything (the run command builds
# only the programs it runs), and runs every test.
#   scripts/test.sh            default preset (RelWithDebInfo)
#   scripts/test.sh asan       another preset (asan, tsan, debug)
# NETPHONE_SKIP_FUZZ=1 leaves out the bounded fuzz runs. On CI (CI set, as .ci/run has it)
# it also keeps the code as clean as it is: the sources must be as clang-format writes
# them, a warning in our own code fails the build, and the programs are built with clang
# too, whose thread-safety analysis checks the lock annotations.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/netphone-build.sh

preset="${1:-default}"
jobs="$(nproc)"

if [ -n "${CI:-}" ]; then
  bash scripts/install-deps.sh >&2
  bash scripts/check-format.sh
  export NETPHONE_WERROR=ON
fi

NETPHONE_JOBS=$jobs netphone_build "$preset"
if [ -n "${CI:-}" ] && [ "$preset" = default ]; then
  NETPHONE_JOBS=$jobs netphone_build clang
fi

scripts/test-env.sh ctest --test-dir "build/$preset" --no-tests=error --output-on-failure \
  -j "$jobs" --timeout 600

if [ "$preset" = default ] && [ -z "${NETPHONE_SKIP_FUZZ:-}" ]; then
  if command -v clang++ >/dev/null 2>&1; then
    NETPHONE_JOBS=$jobs netphone_build fuzz
    ctest --test-dir build/fuzz --no-tests=error --output-on-failure -j "$jobs"
  else
    echo "fuzz: clang++ not found, fuzz targets skipped"
  fi
fi
