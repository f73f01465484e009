#!/usr/bin/env bash
# Audio engine speed, on one thread:
# - the mixer: seconds of audio mixed per second of CPU time and of wall time, for a
#   10-minute plan (eight clips, two of them compressed and streamed, one resampled from
#   44.1 kHz, one looped; fades, ducking and six impulses);
# - the offline graph: real-time factor of a 64-voice synth graph (automated oscillators,
#   filters, panners, a compressor and a 2-second convolution reverb) rendering 60 s at
#   48 kHz, on one thread and with the convolver's helper thread;
# - score synthesis: CPU and wall milliseconds per second of sound for the Pulse
#   template's whole score (drums, pad, melody and the effects track, each part through
#   the script's offline audio runtime into a temporary file).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
"$build/bench/velbo-bench-audio-mix" --benchmark_counters_tabular=true
"$build/bench/velbo-bench-audio-graph" --benchmark_counters_tabular=true "${@:2}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/velbo" init "$work/pulse" --template pulse > /dev/null
VELBO_BENCH_PROJECT="$work/pulse" "$build/bench/velbo-bench-synthesis" --benchmark_counters_tabular=true
