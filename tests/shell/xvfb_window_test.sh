#!/usr/bin/env bash
# Starts the real netphone binary under Xvfb on the xcb platform, as users run it, and
# checks that its window appears with the 300-point-wide content; then that a second start,
# plain or with a tel: link, brings the hidden window back and ends at once.
# Usage: xvfb_window_test.sh NETPHONE_BINARY
set -euo pipefail

bin=$1
. "$(dirname "$0")/../../scripts/lib/netphone-env.sh"
if [ -z "${NETPHONE_XVFB_INNER:-}" ]; then
  scratch=$(mktemp -d /tmp/netphone-xvfb.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
  netphone_scratch_home "$scratch"
  export NETPHONE_XVFB_INNER=1
  exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$@"
fi

export QT_QPA_PLATFORM=xcb
# Nothing listens on the discard port: the bulletin request fails at once.
"$bin" --service http://127.0.0.1:9 >"$XDG_RUNTIME_DIR/netphone.log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap cleanup EXIT

wid=""
for _ in $(seq 1 200); do
  wid=$(xdotool search --onlyvisible --name '^netphone$' 2>/dev/null | head -n1 || true)
  [ -n "$wid" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "netphone ended before its window appeared:" >&2
    cat "$XDG_RUNTIME_DIR/netphone.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$wid" ]; then
  echo "no netphone window within 20 s" >&2
  cat "$XDG_RUNTIME_DIR/netphone.log" >&2
  exit 1
fi
width=$(xwininfo -id "$wid" | awk '/Width:/ {print $2}')
height=$(xwininfo -id "$wid" | awk '/Height:/ {print $2}')
echo "window $wid: ${width}x${height}"
if [ "$width" != 300 ] || [ "$height" -lt 500 ]; then
  echo "the window is ${width}x${height}, not 300 wide with 500 of content" >&2
  exit 1
fi

# Hidden (as when closed), a second start brings it back and ends by itself: a plain one,
# and one with a clicked tel: link.
second_start_shows_window() {
  xdotool windowunmap --sync "$wid"
  timeout 10 "$bin" --service http://127.0.0.1:9 "$@"
  for _ in $(seq 1 100); do
    xdotool search --onlyvisible --name '^netphone$' >/dev/null 2>&1 && break
    sleep 0.1
  done
  if ! xdotool search --onlyvisible --name '^netphone$' >/dev/null 2>&1; then
    echo "a second start ($*) did not bring the window back" >&2
    exit 1
  fi
  kill -0 "$pid"
}
second_start_shows_window
second_start_shows_window 'tel:+86-139-1234-5678'
count=$(pgrep -c -f "^$bin" || true)
echo "netphone processes: $count"
echo "ok"
