#!/usr/bin/env bash
# Mixing throughput of a 10-minute plan (eight clips, two of them compressed and
# streamed, one resampled from 44.1 kHz, one looped; fades, ducking and six impulses):
# seconds of audio mixed per second of CPU time and of wall time, on one thread.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
"$build/bench/velbo-bench-audio-mix" --benchmark_counters_tabular=true
