#!/usr/bin/env bash
# A netphone-cli call against a local netphone-service, for the figures of a whole client
# process: CPU per call-second (over the whole process, and over the middle third of the
# call, which leaves out the start-up of PortAudio and the login), wake-ups per second (in
# all from --stats, and by thread from /proc over the middle third of the call), and the
# call's media counters.
# Run it inside scripts/test-env.sh, so that PortAudio plays into and records from the
# PulseAudio null sink; --audio-in/--audio-out are passed on when given.
#
# Usage: scripts/test-env.sh bench/cli_call.sh [SECONDS (30)] [LOSS PCT (0)] [CLI OPTIONS...]
set -euo pipefail
build=${NETPHONE_BUILD:-build/default}
seconds=${1:-30}
loss=${2:-0}
shift $(( $# > 2 ? 2 : $# ))
work=$(mktemp -d /tmp/cli-call-XXXXXX)
trap 'kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; rm -rf "$work"' EXIT

"$build/testservice/netphone-service" --http 127.0.0.1:0 --voip 127.0.0.1:0 \
    --db "$work/accounts.sqlite" --account bench_user:bench123:100.00 --answer-ms 200 \
    --ring-ms 100 --loss "$loss" --seed 7 >"$work/service.json" 2>"$work/service.log" &
service=$!
for _ in $(seq 100); do [ -s "$work/service.json" ] && break; sleep 0.1; done
http=$(sed -n 's/.*"http" *: *"\([^"]*\)".*/\1/p' "$work/service.json")
[ -n "$http" ] || { echo "cli_call.sh: the service did not start" >&2; cat "$work/service.log" >&2; exit 1; }

# Voluntary plus involuntary context switches of each thread of a process, its
# nanoseconds on the CPU, and its voluntary switches alone (the thread's own waits; the
# rest are preemptions, which a busy machine adds): "tid name switches ns voluntary".
switches() {
  for t in /proc/"$1"/task/*; do
    ns=$(awk '{print $1}' "$t/schedstat" 2>/dev/null || echo 0)
    awk -v tid="${t##*/}" -v ns="$ns" '/^Name:/ {n=$2} /ctxt_switches/ {c+=$2}
        /^voluntary_ctxt_switches/ {v=$2} END {print tid, n, c, ns, v}' "$t/status" \
        2>/dev/null || true
  done
}

start=$(date +%s.%N)
NETPHONE_PASSWORD=bench123 "$build/src/cli/netphone-cli" --service "http://$http" \
    --user bench_user --stats "$@" call 13912345678 --seconds "$seconds" >"$work/cli.out" &
cli=$!
third=$(echo "$seconds / 3" | bc -l)
sleep "$third"; sleep 1
cpu0=$(awk '{print $14 + $15}' /proc/"$cli"/stat)
switches "$cli" >"$work/t0"
sleep "$third"
switches "$cli" >"$work/t1"
cpu1=$(awk '{print $14 + $15}' /proc/"$cli"/stat)
wait "$cli"
end=$(date +%s.%N)
cat "$work/cli.out"
echo "wake-ups and CPU by thread over ${third%.*} s in the middle of the call:"
awk -v s="$third" 'NR == FNR {before[$1] = $3; ns[$1] = $4; vol[$1] = $5; next}
    {rate[$2] += ($3 - before[$1]) / s; all += ($3 - before[$1]) / s
     own[$2] += ($5 - vol[$1]) / s; ownAll += ($5 - vol[$1]) / s
     cpu[$2] += ($4 - ns[$1]) * 1e-9 / s; cpuAll += ($4 - ns[$1]) * 1e-9 / s}
    END {f = "  %-16s %6.0f /s (%4.0f own waits)  CPU %.4f s per call-second\n"
         for (n in rate) printf f, n, rate[n], own[n], cpu[n]
         printf f, "(all)", all, ownAll, cpuAll}' \
    "$work/t0" "$work/t1"
stats=$(tail -1 "$work/cli.out")
cpu=$(sed -n 's/.*"cpu_seconds":\([0-9.e-]*\).*/\1/p' <<<"$stats")
awk -v cpu="$cpu" -v s="$seconds" -v all="$(echo "$end - $start" | bc)" 'BEGIN {
    printf "CPU %.4f s per call-second (%.2f s over a %d s call; process ran %.1f s)\n",
           cpu / s, cpu, s, all }'
awk -v t="$(( cpu1 - cpu0 ))" -v hz="$(getconf CLK_TCK)" -v s="$third" 'BEGIN {
    printf "CPU %.4f s per call-second over the middle of the call (start-up left out)\n",
           t / hz / s }'
