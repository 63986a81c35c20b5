#!/usr/bin/env bash
# The playout modes side by side: netphone-cli calls against a local netphone-service that
# echoes the media, once in each mode (--playout standard, --playout low-delay) for each
# network, and the table of the figures at the end:
#   clean        mouth to ear from a click train in --audio-in to the same clicks in
#                --audio-out (through the service's echo), and when it was within 150 ms
#   jitter       60 +- 30 ms on the service's media leg (--delay-ms 30 --jitter-ms 60): the
#                clicks' delay, the share of slots whose frame never came in time (late
#                loss), the playout delay's mean and 95th percentile (--stats)
#   5 % loss     speech: envelope correlation of what was heard with what was said, at 5 %
#                loss over the loss-free one
#   outage       no media either way for 2 s, 12 s into the call (--media-pause-at/for):
#                how long after the packets' return the clicks were heard at their delay
#                of before
#   sound server with --sound-server: the clean case once more on the default devices (the
#                PulseAudio null sink and its monitor; the clicks are played into the sink)
# Run it inside scripts/test-env.sh (the keyring, the null sink). Say how loaded the
# machine was: the figures are printed with the load average.
#
# Usage: scripts/test-env.sh bench/playout_table.sh [SECONDS (30)] [--sound-server]
set -euo pipefail
build=${NETPHONE_BUILD:-build/default}
seconds=30
sound_server=0
for a in "$@"; do
  case "$a" in
    --sound-server) sound_server=1 ;;
    *) seconds=$a ;;
  esac
done
work=$(mktemp -d /tmp/playout-table-XXXXXX)
service=
cleanup() {
  if [ -n "$service" ]; then kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
clicks=$build/bench/bench_playout_clicks
compare=$build/bench/bench_channel_loopback
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_STATE_HOME=$work/home/.local/state XDG_DOCUMENTS_DIR=$work/home/Documents
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"

"$clicks" make "$work/clicks.wav" "$((seconds + 2))"
espeak-ng -s 150 -g 30 -w "$work/speech-raw.wav" \
  "The quick brown fox jumps over the lazy dog. Please call me back at five thirty tomorrow. \
A telephone call carries the voice of the far end to the loudspeaker. Seven, eight, nine, ten." 
sox "$work/speech-raw.wav" -r 48000 "$work/speech-one.wav" gain -n -20 pad 0.5 0.5
sox "$work/speech-one.wav" "$work/speech-one.wav" "$work/speech.wav"

start_service() {  # extra options of the media leg
  rm -f "$work/service.json"
  "$build/testservice/netphone-service" --http 127.0.0.1:0 --voip 127.0.0.1:0 \
      --db "$work/accounts-$RANDOM.sqlite" --account bench_user:bench123:1000.00 --answer-ms 200 \
      --ring-ms 100 --seed 7 "$@" >"$work/service.json" 2>"$work/service.log" &
  service=$!
  for _ in $(seq 100); do [ -s "$work/service.json" ] && break; sleep 0.1; done
  http=$(sed -n 's/.*"http" *: *"\([^"]*\)".*/\1/p' "$work/service.json")
  [ -n "$http" ] || { echo "playout_table.sh: the service did not start" >&2; cat "$work/service.log" >&2; exit 1; }
}
stop_service() {
  kill "$service" 2>/dev/null || true
  wait "$service" 2>/dev/null || true
  service=
}

# call MODE IN OUT SECONDS [CLI OPTIONS...]: one call; its --stats line in $work/stats, the
# file device's offset (ms) in $work/offset.
call() {
  local mode=$1 in=$2 out=$3 secs=$4
  shift 4
  local files=()
  [ -n "$in" ] && files=(--audio-in "$in" --audio-out "$out")
  NETPHONE_CLI_VERBOSE=1 NETPHONE_PASSWORD=bench123 "$build/src/cli/netphone-cli" \
      --service "http://$http" --user bench_user --stats --playout "$mode" "${files[@]}" "$@" \
      call 13912345678 --seconds "$secs" >"$work/cli.out" 2>"$work/cli.err" || {
    echo "playout_table.sh: the $mode call failed" >&2; tail -5 "$work/cli.err" >&2; exit 1; }
  tail -1 "$work/cli.out" >"$work/stats"
  sed -n 's/.*the microphone file began \([-0-9.]*\) ms.*/\1/p' "$work/cli.err" | tail -1 >"$work/offset"
}
stat() {  # KEY: a number from the stats line
  sed -n "s/.*\"$1\":\([-0-9.e]*\).*/\1/p" "$work/stats"
}
field() {  # KEY: a figure from the clicks tool's line
  sed -n "s/.* $1 \([-0-9.]*\).*/\1/p" "$work/clicks.out"
}
envelope() {
  "$compare" --compare "$1" "$2" | sed -n 's/.*envelope correlation \([0-9.]*\).*/\1/p'
}

declare -A fig
for mode in standard low-delay; do
  echo "== $mode: clean" >&2
  start_service
  call "$mode" "$work/clicks.wav" "$work/heard.wav" "$seconds"
  "$clicks" measure "$work/clicks.wav" "$work/heard.wav" "$(cat "$work/offset")" >"$work/clicks.out"
  cat "$work/clicks.out" "$work/stats" >&2
  fig[$mode,clean]=$(field mean_ms)
  fig[$mode,clean_p95]=$(field p95_ms)
  fig[$mode,within]=$(field within150_from_s)
  fig[$mode,clean_playout]="$(stat playout_delay_mean_ms) / $(stat playout_delay_p95_ms)"
  stop_service

  echo "== $mode: 60 +- 30 ms jitter" >&2
  start_service --delay-ms 30 --jitter-ms 60
  call "$mode" "$work/clicks.wav" "$work/heard.wav" "$seconds"
  "$clicks" measure "$work/clicks.wav" "$work/heard.wav" "$(cat "$work/offset")" >"$work/clicks.out"
  cat "$work/clicks.out" "$work/stats" >&2
  fig[$mode,jitter]=$(field mean_ms)
  fig[$mode,late]=$(awk -v m="$(stat frames_missing)" -v r="$(stat playout_reads)" \
      'BEGIN {printf "%.2f", (r > 0 ? 100 * m / r : 0)}')
  fig[$mode,jitter_playout]="$(stat playout_delay_mean_ms) / $(stat playout_delay_p95_ms)"
  stop_service

  echo "== $mode: speech, loss-free and 5 % loss" >&2
  speech_secs=$(soxi -D "$work/speech.wav" | awk '{printf "%d", $1 + 1}')
  start_service
  call "$mode" "$work/speech.wav" "$work/heard0.wav" "$speech_secs"
  stop_service
  start_service --loss 5
  call "$mode" "$work/speech.wav" "$work/heard5.wav" "$speech_secs"
  stop_service
  e0=$(envelope "$work/speech.wav" "$work/heard0.wav")
  e5=$(envelope "$work/speech.wav" "$work/heard5.wav")
  echo "envelope correlation: loss-free $e0, 5 % loss $e5" >&2
  fig[$mode,loss]=$(awk -v a="$e5" -v b="$e0" 'BEGIN {printf "%.3f", (b > 0 ? a / b : 0)}')
  fig[$mode,loss_abs]="$e0 / $e5"

  echo "== $mode: a 2 s outage 12 s into the call" >&2
  start_service --media-pause-at 12 --media-pause-for 2
  call "$mode" "$work/clicks.wav" "$work/heard.wav" "$seconds"
  "$clicks" measure "$work/clicks.wav" "$work/heard.wav" "$(cat "$work/offset")" 14 >"$work/clicks.out"
  cat "$work/clicks.out" >&2
  fig[$mode,outage]=$(field recovered_after_return_s)
  fig[$mode,outage_before]=$(field before_ms)
  stop_service

  if [ "$sound_server" = 1 ]; then
    echo "== $mode: clean, through the sound server" >&2
    start_service
    sink=$(pactl get-default-sink)
    parecord --device="$sink.monitor" --rate=48000 --channels=1 --file-format=wav "$work/monitor.wav" &
    rec=$!
    ( sleep 4; paplay --device="$sink" "$work/clicks.wav" ) &
    player=$!
    call "$mode" "" "" "$((seconds - 2))"
    wait "$player" || true
    kill "$rec" 2>/dev/null || true
    wait "$rec" 2>/dev/null || true
    "$clicks" monitor "$work/monitor.wav" >"$work/clicks.out"
    cat "$work/clicks.out" >&2
    fig[$mode,server]=$(field mean_ms)
    stop_service
  fi
done

load=$(cut -d' ' -f1-3 /proc/loadavg)
echo
echo "Playout modes on loopback, $seconds s calls through netphone-service's echo; load average $load on $(nproc) CPUs"
echo
echo "| network on loopback | standard | low delay |"
echo "|---|---|---|"
echo "| clean: mouth to ear (clicks, mean after 5 s; p95) | ${fig[standard,clean]} ms; ${fig[standard,clean_p95]} ms | ${fig[low-delay,clean]} ms; ${fig[low-delay,clean_p95]} ms |"
echo "| clean: every click within 150 ms from (s after established; -1: never) | ${fig[standard,within]} | ${fig[low-delay,within]} |"
echo "| clean: playout delay mean / p95 | ${fig[standard,clean_playout]} ms | ${fig[low-delay,clean_playout]} ms |"
if [ "$sound_server" = 1 ]; then
echo "| clean, through the sound server: mouth to ear | ${fig[standard,server]} ms | ${fig[low-delay,server]} ms |"
fi
echo "| 60 ± 30 ms jitter: mouth to ear | ${fig[standard,jitter]} ms | ${fig[low-delay,jitter]} ms |"
echo "| 60 ± 30 ms jitter: late loss | ${fig[standard,late]} % | ${fig[low-delay,late]} % |"
echo "| 60 ± 30 ms jitter: playout delay mean / p95 | ${fig[standard,jitter_playout]} ms | ${fig[low-delay,jitter_playout]} ms |"
echo "| 5 % random loss: envelope of loss-free (loss-free / 5 %) | ${fig[standard,loss]} (${fig[standard,loss_abs]}) | ${fig[low-delay,loss]} (${fig[low-delay,loss_abs]}) |"
echo "| 2 s outage: heard at the delay of before (${fig[standard,outage_before]} / ${fig[low-delay,outage_before]} ms) after the return | ${fig[standard,outage]} s | ${fig[low-delay,outage]} s |"
