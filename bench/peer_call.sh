#!/usr/bin/env bash
# netphone-cli's call beside a plain PCMU softphone's, in the same run on the same machine,
# both through the PulseAudio null sink: for each run, a netphone-cli call
# (bench/cli_call.sh) and at the same time a call of Debian's baresip (PCMU, its speex
# preprocessor, ALSA's pulse device) from one baresip process to another on loopback;
# prints the CPU per call-second of netphone-cli and of the calling baresip over the middle
# third of the calls, and their ratio.
# baresip is a measuring peer only: when it is missing, this script installs Debian's
# baresip-core (as root); nothing of the project needs it.
# Run it inside scripts/test-env.sh.
#
# Usage: scripts/test-env.sh bench/peer_call.sh [RUNS (3)] [SECONDS (30)]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
seconds=${2:-30}
if ! command -v baresip >/dev/null; then
  [ "$(id -u)" = 0 ] || { echo "peer_call.sh: baresip is missing (apt-get install baresip-core)" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends baresip-core >/dev/null
fi
work=$(mktemp -d /tmp/peer-call-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; [ -n "${PEER_CALL_KEEP:-}" ] || rm -rf "$work"' EXIT

# Two user agents on loopback only: "a" calls, "b" answers by itself.
peer_config() {
  mkdir -p "$work/$1"
  cat >"$work/$1/config" <<EOF
sip_listen 127.0.0.1:$2
net_interface 127.0.0.1
audio_player alsa,pulse
audio_source alsa,pulse
audio_alert alsa,pulse
module_path /usr/lib/baresip/modules
module g711.so
module alsa.so
module speex_pp.so
module_app account.so
module_app menu.so
EOF
  echo "<sip:$1@127.0.0.1:$2>;regint=0;audio_codecs=PCMU$3" >"$work/$1/accounts"
  : >"$work/$1/contacts"
}
peer_config a 5180 ""
peer_config b 5190 ";answermode=auto"
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
third=$(( seconds / 3 ))

ratios=()
for run in $(seq 1 "$runs"); do
  baresip -f "$work/b" -t $((seconds + 8)) >"$work/b.log" 2>&1 &
  callee=$!
  sleep 1
  bench/cli_call.sh "$seconds" >"$work/cli.out" 2>&1 &
  cli=$!
  baresip -f "$work/a" -t $((seconds + 2)) -e "/dial sip:b@127.0.0.1:5190" >"$work/a.log" 2>&1 &
  caller=$!
  sleep $((third + 2))
  t0=$(ticks "$caller")
  sleep "$third"
  t1=$(ticks "$caller")
  wait "$cli"
  wait "$caller" || true
  kill "$callee" 2>/dev/null || true
  wait "$callee" 2>/dev/null || true
  grep -q "Call established" "$work/a.log" || { echo "the baresip call was not established" >&2; cat "$work/a.log" >&2; exit 1; }
  ours=$(sed -n 's/^CPU \([0-9.]*\) s per call-second over the middle.*/\1/p' "$work/cli.out")
  [ -n "$ours" ] || { cat "$work/cli.out" >&2; exit 1; }
  peer=$(awk -v t=$((t1 - t0)) -v hz="$hz" -v s="$third" 'BEGIN {printf "%.4f", t / hz / s}')
  ratio=$(awk -v a="$ours" -v b="$peer" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
  ratios+=("$ratio")
  echo "run $run: netphone-cli $ours, baresip (PCMU) $peer CPU-s per call-second -> ${ratio}x"
  grep -E "^  (np-|\(all\))" "$work/cli.out" | sed 's/^/    /'
done
echo "ratios: ${ratios[*]} (load average $(cut -d' ' -f1-3 /proc/loadavg))"
