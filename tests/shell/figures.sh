#!/usr/bin/env bash
# Figures of the real netphone binary under Xvfb (xcb platform), printed, not tested:
#   - start to a painted login window, and its memory (RSS, PSS) at the login screen,
#     median of 5 starts;
#   - memory idle after a login, during a call and after it;
#   - wake-ups a second (by thread) and CPU on the Dial page: while the key-tone stream
#     still plays just after a key, once it has paused, and idle (the caret no longer
#     blinking);
#   - the sound server's streams of the client during the call (role, name, icon);
#   - memory over many calls placed and hung up on the Dial page (150, or
#     NETPHONE_FIGURES_CALLS): after calls 2, 50, 100 and the last, each about 5 s.
# Runs netphone-service, a PulseAudio daemon with a null sink (key tones and the call play
# there; the call records its monitor) and the client in a scratch home with a session
# keyring.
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
  export NETPHONE_FIGURES_INNER=1 NETPHONE_FIGURES_SCRATCH="$scratch" NETPHONE_TEST_SCRATCH="$scratch"
  dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
  exit $?
fi

scratch=$NETPHONE_FIGURES_SCRATCH
printf 'netphone-figures' | gnome-keyring-daemon --unlock --components=secrets --daemonize \
  >/dev/null 2>&1 || true
export QT_QPA_PLATFORM=xcb

client=""
trap 'netphone_stop_all; pulseaudio --kill >/dev/null 2>&1 || true' EXIT
netphone_start_sound_server
netphone_start_service "$service_bin" "$scratch" --account demo_user:demo123:100.00
url=$service_url

rss() { awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
pss() { awk '/^Pss:/ {printf "%.1f", $2 / 1024}' "/proc/$1/smaps_rollup"; }
memory() { echo "RSS $(rss "$1") MB, PSS $(pss "$1") MB"; }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# A warm start first (the page cache holds the libraries), then five measured ones: the
# time to the first paint, and the memory a second later at the login screen.
starts=()
rsss=()
psss=()
for run in 0 1 2 3 4 5; do
  log="$scratch/start$run.log"
  t0=$(date +%s%3N)
  NETPHONE_STARTUP_TRACE=1 "$client_bin" --service "$url" >"$log" 2>&1 &
  client=$!
  for _ in $(seq 1 200); do
    grep -q "first paint at" "$log" && break
    sleep 0.02
  done
  t1=$(sed -n 's/.*first paint at \([0-9]*\).*/\1/p' "$log" | head -n1)
  sleep 1
  rsss+=("$(rss "$client")")
  psss+=("$(pss "$client")")
  kill "$client"
  wait "$client" 2>/dev/null || true
  client=""
  [ -n "$t1" ] || { echo "no first paint" >&2; cat "$log" >&2; exit 1; }
  if [ "$run" -gt 0 ]; then
    starts+=($((t1 - t0)))
  else
    rsss=()
    psss=()
  fi
done
echo "start to first paint of the login window (ms): $(printf '%s\n' "${starts[@]}" |
  sort -n | tr '\n' ' ')-> median $(printf '%s\n' "${starts[@]}" | median)"
echo "RSS at the login screen (MB): $(printf '%s\n' "${rsss[@]}" | sort -n | tr '\n' ' ')->" \
  "median $(printf '%s\n' "${rsss[@]}" | median); PSS median $(printf '%s\n' "${psss[@]}" | median) MB"

# Context switches and nanoseconds on the CPU of each thread: "tid name switches ns".
threads() {
  local t
  for t in /proc/"$1"/task/*; do
    awk -v tid="${t##*/}" -v ns="$(awk '{print $1}' "$t/schedstat" 2>/dev/null || echo 0)" \
      '/^Name:/ {n = $2} /ctxt_switches/ {c += $2} END {print tid, n, c, ns}' \
      "$t/status" 2>/dev/null || true
  done
}
# Wake-ups a second and CPU of process PID over SECONDS, in all and by thread name.
activity() {
  local pid=$1 seconds=$2
  threads "$pid" >"$scratch/a0"
  sleep "$seconds"
  threads "$pid" >"$scratch/a1"
  awk -v s="$seconds" 'NR == FNR {c[$1] = $3; ns[$1] = $4; next}
      ($1 in c) {w = ($3 - c[$1]) / s; all += w; cpu += ($4 - ns[$1]) / s
                 if (w >= 0.05) by[$2] += w}
      END {printf "%.1f wake-ups/s, CPU %.3f %%;", all, cpu * 1e-7
           for (n in by) printf " %s %.1f", n, by[n]; printf "\n"}' "$scratch/a0" "$scratch/a1"
}

"$client_bin" --service "$url" >"$scratch/client.log" 2>&1 &
client=$!
wid=""
for _ in $(seq 1 100); do
  wid=$(xdotool search --onlyvisible --name '^netphone$' 2>/dev/null | head -n1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
xdotool windowfocus --sync "$wid"
sleep 1
echo "at the login screen: $(memory "$client")"
xdotool type --delay 20 demo_user
xdotool key Tab
xdotool type --delay 20 demo123
xdotool key Return
sleep 8
echo "idle after login: $(memory "$client")"
# A key on the Dial page opens (or resumes) the key-tone stream; it plays on for a few
# seconds after the last key, then pauses.
xdotool type 5
sleep 0.3
echo "Dial page, the key-tone stream playing (within 3 s of a key): $(activity "$client" 2)"
sleep 2
echo "Dial page, the key-tone stream paused, the caret still blinking: $(activity "$client" 4)"
sleep 5
echo "Dial page idle (13 s after the last key): $(activity "$client" 10)"
xdotool key BackSpace
sleep 4
xdotool type --delay 40 13912345678
xdotool key Return
sleep 6
echo "during a call: $(memory "$client")"
echo "the client's streams on the sound server during the call:"
# Each of the client's streams: its role, name, application name and icon.
client_streams() {
  LC_ALL=C pactl list "$1" | awk -v pid="$client" -v kind="$2" '
    function flush() { if (p == pid) print "  " kind ":" line; p = ""; line = "" }
    /^(Sink Input|Source Output) #/ {flush()}
    /application.process.id = / {p = $3; gsub(/"/, "", p)}
    /^\t\t(media.role|media.name|application.name|application.icon_name) = / {
      sub(/^\t\t/, ""); sub(/ = /, "="); line = line " " $0 }
    END {flush()}'
}
client_streams sink-inputs playback
client_streams source-outputs capture
xdotool key Return
sleep 4
echo "after the call: $(memory "$client")"

# Many calls in a row: placed with the keyboard, hung up about a second after they are
# established, the record written before the next. The memory after call 2 is the
# baseline: a client that keeps nothing per call stays within about a megabyte of it.
calls=${NETPHONE_FIGURES_CALLS:-150}
for n in $(seq 1 "$calls"); do
  xdotool key Escape
  xdotool type --delay 10 13912345678
  xdotool key Return
  sleep 2
  xdotool key Return
  sleep 2.5
  case $n in
    2 | 50 | 100 | "$calls") echo "after call $n of $calls: $(memory "$client")" ;;
  esac
done
echo "calls with media at the service: $(grep -c 'received, .* sent$' "$scratch/service.log" || true)"
