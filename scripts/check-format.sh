#!/usr/bin/env bash
# Fails when a C++ source or header of our own is not as clang-format (the root
# .clang-format) would write it, naming the files and lines; the test command runs it on CI.
#   scripts/check-format.sh            every file below src, tests, testservice and bench
#   scripts/check-format.sh FILE...    just these
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
    'testservice/*.cpp' 'testservice/*.h' 'bench/*.cpp' 'bench/*.h')
else
  files=("$@")
fi
if clang-format --dry-run -Werror "${files[@]}"; then
  echo "format: ${#files[@]} files as clang-format writes them"
else
  echo "format: files above differ from what clang-format writes (run clang-format -i on them)" >&2
  exit 1
fi
