#!/usr/bin/env bash
# Breaking 8,000 and 50,000 words into lines in wide and narrow boxes: CPU seconds per
# paragraph and per word, which should stay level across lengths and boxes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
"$build/bench/velbo-bench-text" "${@:2}"
