#!/usr/bin/env bash
# The Studio's playback: a 4K frame presented in a 720p frame host, and the resident
# memory of a 10-minute sound streamed through a voice.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
QT_QPA_PLATFORM=offscreen "$build/bench/velbo-bench-studio-playback" --benchmark_min_time=1
