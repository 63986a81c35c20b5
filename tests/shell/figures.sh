#!/usr/bin/env bash
# Figures of the real netphone binary under Xvfb (xcb platform), printed, not tested:
#   - start to a painted login window, median of 5 starts;
#   - resident memory idle after a login, and during a call.
# Runs netphone-service and the client in a scratch home with a session keyring.
# Usage: tests/shell/figures.sh [BUILD_DIR]   (default build/default)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/netphone-env.sh"
build=${1:-$root/build/default}
service_bin=$build/testservice/netphone-service
client_bin=$build/src/shell/netphone

if [ -z "${NETPHONE_FIGURES_INNER:-}" ]; then
  scratch=$(mktemp -d /tmp/netphone-figures.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
  netphone_scratch_home "$scratch"
  export NETPHONE_FIGURES_INNER=1 NETPHONE_FIGURES_SCRATCH="$scratch"
  dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
  exit $?
fi

scratch=$NETPHONE_FIGURES_SCRATCH
printf 'netphone-figures' | gnome-keyring-daemon --unlock --components=secrets --daemonize \
  >/dev/null 2>&1 || true
export QT_QPA_PLATFORM=xcb

client=""
trap netphone_stop_all EXIT
netphone_start_service "$service_bin" "$scratch" --account demo_user:demo123:10.00
url=$service_url

# A warm start first (the page cache holds the libraries), then five measured ones.
starts=()
for run in 0 1 2 3 4 5; do
  log="$scratch/start$run.log"
  t0=$(date +%s%3N)
  NETPHONE_STARTUP_TRACE=1 "$client_bin" --service "$url" --audio-out "$scratch/heard.wav" \
    >"$log" 2>&1 &
  client=$!
  for _ in $(seq 1 200); do
    grep -q "first paint at" "$log" && break
    sleep 0.02
  done
  t1=$(sed -n 's/.*first paint at \([0-9]*\).*/\1/p' "$log" | head -n1)
  kill "$client"
  wait "$client" 2>/dev/null || true
  client=""
  [ -n "$t1" ] || { echo "no first paint" >&2; cat "$log" >&2; exit 1; }
  [ "$run" -gt 0 ] && starts+=($((t1 - t0)))
done
sorted=$(printf '%s\n' "${starts[@]}" | sort -n | tr '\n' ' ')
median=$(printf '%s\n' "${starts[@]}" | sort -n | sed -n 3p)
echo "start to first paint of the login window (ms): $sorted-> median $median"

rss() { awk '/VmRSS/ {printf "%.1f MB", $2 / 1024}' "/proc/$1/status"; }
"$client_bin" --service "$url" --audio-out "$scratch/heard.wav" >"$scratch/client.log" 2>&1 &
client=$!
wid=""
for _ in $(seq 1 100); do
  wid=$(xdotool search --onlyvisible --name '^netphone$' 2>/dev/null | head -n1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
xdotool windowfocus --sync "$wid"
sleep 1
echo "RSS at the login screen: $(rss "$client")"
xdotool type --delay 20 demo_user
xdotool key Tab
xdotool type --delay 20 demo123
xdotool key Return
sleep 8
echo "RSS idle after login: $(rss "$client")"
xdotool type --delay 40 13912345678
xdotool key Return
sleep 6
echo "RSS during a call: $(rss "$client")"
xdotool key Return
sleep 4
echo "RSS after the call: $(rss "$client")"
