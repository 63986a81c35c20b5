#!/usr/bin/env bash
# Draws the client's screens offscreen, with the application's style sheet and images,
# into PNG files to look at: build/<preset>/screenshots/1x and 2x (QT_SCALE_FACTOR=2, for
# HiDPI and clipped text).
#   scripts/screenshots.sh            default preset
#   scripts/screenshots.sh debug      another preset
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:-default}"
out="$PWD/build/$preset/screenshots"

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j 8 --target screens_screenshots

# --- registration, password recovery, caller-ID display, call log, More, About -------
for scale in 1 2; do
  dir="$out/${scale}x"
  mkdir -p "$dir"
  QT_SCALE_FACTOR=$scale scripts/test-env.sh \
    "build/$preset/tests/screens/screens_screenshots" "$dir"
done
