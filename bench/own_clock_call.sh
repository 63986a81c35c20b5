#!/usr/bin/env bash
# Calls against a far end with a clock of its own: netphone-service sends on its own
# timer, a packet each PACE ms, with the tone (--media tone) and with a paced echo of the
# caller's speech (--media paced). For each pace, one netphone-cli call of SECONDS on the
# file audio device records what it plays; printed per call: the silent seconds of what
# was heard (whole seconds below -60 dBFS, leaving out 2 s at each end: the set-up and the hang-up), the longest quiet stretch
# (100 ms steps) of what was heard and of what was said, and the --stats line.
#
# Usage: scripts/test-env.sh bench/own_clock_call.sh [SECONDS (100)] [PACES (19.8 20 20.2)]
set -euo pipefail
build=${NETPHONE_BUILD:-build/default}
seconds=${1:-100}
shift $(( $# > 0 ? 1 : 0 ))
paces=("$@")
[ ${#paces[@]} -gt 0 ] || paces=(19.8 20 20.2)
work=$(mktemp -d /tmp/own-clock-XXXXXX)
service=""
trap '[ -z "$service" ] || { kill "$service" 2>/dev/null; wait "$service" 2>/dev/null; }; rm -rf "$work"' EXIT

# Speech without long pauses, repeated past the call's length.
espeak-ng -s 150 -w "$work/raw.wav" "The quick brown fox jumps over the lazy dog. Please call
  me back at five thirty tomorrow. Seven, eight, nine, ten. Please hold the line."
sox "$work/raw.wav" -r 48000 "$work/one.wav" gain -n -20
one=$(soxi -D "$work/one.wav")
sox "$work/one.wav" "$work/speech.wav" repeat "$(awk -v s="$seconds" -v o="$one" \
  'BEGIN { print int((s + 5) / o) + 1 }')"

quiet() {  # WAV FILE, seconds left out at each end: silent seconds, longest quiet stretch (ms)
  python3 - "$1" "$2" <<'EOF'
import math, struct, sys, wave
w = wave.open(sys.argv[1]); rate = w.getframerate()
data = w.readframes(w.getnframes()); n = len(data) // 2
samples = struct.unpack("<%dh" % n, data)
skip = int(float(sys.argv[2]) * rate)
n -= skip
def rms(a, b):
    seg = samples[a:b]
    return math.sqrt(sum(x * x for x in seg) / len(seg)) if seg else 0
limit = 32768 * 10 ** (-60 / 20)
silent = sum(1 for a in range(skip, n - rate + 1, rate) if rms(a, a + rate) < limit)
step = rate // 10; run = longest = 0
for a in range(skip, n - step + 1, step):
    run = run + 1 if rms(a, a + step) < limit else 0
    longest = max(longest, run)
print(silent, longest * 100)
EOF
}

for mode in tone paced; do
  for pace in "${paces[@]}"; do
    "$build/testservice/netphone-service" --http 127.0.0.1:0 --voip 127.0.0.1:0 \
        --db "$work/accounts.sqlite" --account bench_user:bench123:100.00 --answer-ms 200 \
        --ring-ms 100 --media "$mode" --pace-ms "$pace" >"$work/service.json" \
        2>"$work/service.log" &
    service=$!
    for _ in $(seq 100); do [ -s "$work/service.json" ] && break; sleep 0.1; done
    http=$(sed -n 's/.*"http" *: *"\([^"]*\)".*/\1/p' "$work/service.json")
    [ -n "$http" ] || { echo "own_clock_call.sh: the service did not start" >&2; exit 1; }
    in=()
    [ "$mode" = paced ] && in=(--audio-in "$work/speech.wav")
    NETPHONE_PASSWORD=bench123 "$build/src/cli/netphone-cli" --service "http://$http" \
        --user bench_user --stats "${in[@]}" --audio-out "$work/heard.wav" \
        call 13912345678 --seconds "$seconds" >"$work/cli.out" 2>"$work/cli.err" || true
    kill "$service"; wait "$service" 2>/dev/null || true; service=""
    read -r silent longest < <(quiet "$work/heard.wav" 2)
    said=""
    if [ "$mode" = paced ]; then
      read -r _ saidLongest < <(quiet "$work/speech.wav" 0)
      said=", said ${saidLongest} ms"
    fi
    echo "== $mode at one packet each $pace ms, ${seconds} s call"
    echo "silent seconds heard $silent; longest quiet stretch heard ${longest} ms$said"
    tail -1 "$work/cli.out"
  done
done
