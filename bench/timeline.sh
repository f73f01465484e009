#!/usr/bin/env bash
# The timeline while playing: CPU and wall time per repaint with the cached layers reused
# (playhead) and drawn again (redrawn).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
QT_QPA_PLATFORM=offscreen "$build/bench/velbo-bench-timeline" --benchmark_min_time=1
