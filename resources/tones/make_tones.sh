#!/usr/bin/env bash
# Writes the twelve key tones OUTDIR/N_mus.mp3: the DTMF pair of each keypad key
# (tags 1-9 the digits, 10 "*", 11 "0", 12 "#"), 120 ms, mono, 16 kHz, with a soft
# attack and decay, at a moderate level. Needs sox and lame (or the programs that SOX and
# LAME name).
#   make_tones.sh OUTDIR
set -euo pipefail

out=${1:?usage: make_tones.sh OUTDIR}
sox=${SOX:-sox}
lame=${LAME:-lame}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# tag -> low (row) and high (column) frequency in Hz
declare -A LOW=([1]=697 [2]=697 [3]=697 [4]=770 [5]=770 [6]=770
                [7]=852 [8]=852 [9]=852 [10]=941 [11]=941 [12]=941)
declare -A HIGH=([1]=1209 [2]=1336 [3]=1477 [4]=1209 [5]=1336 [6]=1477
                 [7]=1209 [8]=1336 [9]=1477 [10]=1209 [11]=1336 [12]=1477)

for tag in $(seq 1 12); do
  wav="$tmp/$tag.wav"
  # Two sines mixed, peak at -9 dBFS; 8 ms half-sine attack, 30 ms decay.
  "$sox" -q -n -r 16000 -c 1 -b 16 "$wav" \
    synth 0.12 sine "${LOW[$tag]}" synth 0.12 sine mix "${HIGH[$tag]}" \
    gain -n -9 fade h 0.008 0.12 0.03
  # CBR at 48 kbit/s: the first frame is large enough for the encoder-delay tag (at 32
  # it is not), so a gapless decoder (libmpg123) starts on the first sample and stops on
  # the last.
  "$lame" --quiet -m m -b 48 --resample 16 "$wav" "$tmp/$tag.mp3"
  mv "$tmp/$tag.mp3" "$out/${tag}_mus.mp3"
done
