#!/usr/bin/env bash
# The README's main job: make a new project from a template, check it, render one
# frame and export it as a movie. The results stay in build/demo/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
velbo="$build/velbo"
out="$build/demo"
rm -rf "$out"
mkdir -p "$out"
project="$out/dot"

echo "== velbo init $project"
"$velbo" init "$project"
echo
echo "== velbo check"
"$velbo" check "$project"
echo
echo "== velbo render (the frame at 1 s)"
"$velbo" render "$project" -o "$out/dot.png" --at 1
echo
echo "== velbo export (the whole film as H.264)"
"$velbo" export "$project" -o "$out/dot.mp4"
