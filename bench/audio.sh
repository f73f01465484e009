#!/usr/bin/env bash
# Audio engine speed. The offline graph: real-time factor of a 64-voice synth graph
# (automated oscillators, filters, panners, a compressor and a 2-second convolution
# reverb) rendering 60 s at 48 kHz, on one thread and with the convolver's helper thread.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
"$build/bench/velbo-bench-audio-graph" --benchmark_counters_tabular=true "${@:2}"
