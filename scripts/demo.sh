#!/usr/bin/env bash
# The README's main job: make a new project from a template and check it. Rendering
# is not built yet, so for now the demo inspects the project and prints one frame
# description instead of exporting a movie.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
velbo="$build/velbo"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
project="$work/pulse"

echo "== velbo init $project --template pulse"
"$velbo" init "$project" --template pulse
echo
echo "== velbo check"
"$velbo" check "$project"
echo
echo "== velbo inspect"
"$velbo" inspect "$project"
echo
echo "== velbo frame --at 9 (the frame description at 9 s, first 400 bytes)"
frame="$("$velbo" frame "$project" --at 9)"
echo "${frame:0:400} …"
