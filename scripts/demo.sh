#!/usr/bin/env bash
# The README's main job on the Pulse template: make a new project, check it, render one
# frame and export the whole film as H.264 with its AAC sound track. The results stay in
# build/demo/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
velbo="$build/velbo"
out="$(cd "$build" && pwd)/demo"
rm -rf "$out"
mkdir -p "$out"
project="$out/pulse"

echo "== velbo init $project --template pulse"
"$velbo" init "$project" --template pulse
echo
echo "== velbo check"
"$velbo" check "$project"
echo
echo "== velbo render (the frame at 1 s)"
"$velbo" render "$project" -o "$out/pulse.png" --at 1
echo
echo "== velbo export (the whole film, H.264 with AAC sound)"
"$velbo" export "$project" -o "$out/pulse.mp4"
echo
if command -v ffprobe >/dev/null; then
    echo "== ffprobe: the film's streams"
    ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,sample_rate,channels:format=duration \
        -of compact=p=0:nk=0 "$out/pulse.mp4"
    echo
fi
echo "The project: $project/project.tsx"
echo "The frame:   $out/pulse.png"
echo "The film:    $out/pulse.mp4"
