#!/usr/bin/env bash
# Frames per second of the movie writer (BGRA in, H.264 MPEG-4 out) and of the video
# reader (MPEG-4 in, upright BGRA out), both at 1920×1080 on synthetic frames.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
"$build/bench/velbo-bench-media" --benchmark_counters_tabular=true
