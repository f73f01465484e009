#!/usr/bin/env bash
# The story rail. First one seek that moves the current row (CPU and wall per seek, the
# layout and repaint included) with 40, 200 and 2,000 nodes, and the opening of a group
# of 3,000 text lines in the chapter event list. Then the Studio opening a project whose
# story.json holds one chapter of that many nodes (20 by default, then 2,000), measuring
# 30 frames of playback with the rail shown: wall seconds and peak memory of the run.
#   bench/story-rail.sh [build folder] [node counts...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
shift || true
counts=("${@:-20 2000}")
QT_QPA_PLATFORM=offscreen "$build/bench/velbo-bench-story-rail" --benchmark_min_time=0.5
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for nodes in ${counts[*]}; do
  project="$work/story-$nodes"
  "$build/velbo" init "$project" --template dot >/dev/null
  python3 - "$project/story.json" "$nodes" <<'EOF'
import json, sys
path, count = sys.argv[1], int(sys.argv[2])
lenses = ["cognition", "emotion", "cause", "rhythm"]
nodes = [{"id": f"n{k}", "at": round(2.9 * k / count, 6), "title": f"第 {k} 拍：她终于开口",
          "before": "她以为他不会再来。", "why": "镜头停在门口的雨伞上，伞尖还在滴水。",
          "after": "她明白他一直都在附近。", "lenses": [lenses[0], lenses[1 + k % 3]]} for k in range(count)]
links = [{"from": f"n{k}", "to": f"n{k + 1}", "relation": "cause", "note": "伞是证据"} for k in range(0, count - 1, 10)]
json.dump({"version": 2, "summary": "两个人在雨夜重逢。", "nodes": nodes, "links": links},
          open(path, "w"), ensure_ascii=False)
EOF
  size=$(stat -c %s "$project/story.json")
  /usr/bin/time -f "$nodes nodes (story.json $size bytes): %e s wall, %U s user, %M KB peak" \
    env QT_QPA_PLATFORM=offscreen "$build/velbo" studio "$project" --measure 30 >/dev/null
done
