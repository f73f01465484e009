#!/usr/bin/env bash
# Exporting 10 seconds of the gallery fixture (500 paths) at 1920×1080, beside the
# render-only rate (GPU render and readback) and the encode-only rate (H.264 of ready
# frames): the export should approach the slower of the two, not their sum.
#
# Then the same film with a sound track: 8 clips (looped, ducked, trimmed, faded, mono
# and stereo, 44.1 and 48 kHz, WAV and FLAC), 20 effects and mastering, against the
# film without it, in turns. Mixing and AAC run beside the pictures, so the two rates
# should differ by no more than the noise. CPU seconds (user + system) per frame are
# the figure to compare on a shared machine; wall time beside them.
#
# Usage: bench/export.sh [build folder]; RUNS (default 3) turns of each, DURATION
# (default 10) seconds of film.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
runs="${RUNS:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
seconds="${DURATION:-10}"
frames=$(( seconds * 30 ))

# The gallery with sound declared in its film.
mkdir -p "$work/plain" "$work/sound"
cp "$root/tests/fixtures/gallery/project.ts" "$work/plain/project.ts"
tone() { ffmpeg -nostdin -v error -f lavfi -i "$1" "${@:2}"; }
tone "aevalsrc=0.2*sin(2*PI*110*t)+0.1*sin(2*PI*165*t):s=44100:d=6" -ac 2 "$work/sound/music.wav"
tone "aevalsrc=0.4*sin(2*PI*180*t)*gt(sin(2*PI*0.6*t)\,0):s=48000:d=8" -ac 1 "$work/sound/voice.wav"
tone "anoisesrc=a=0.05:c=pink:r=48000:d=10" -ac 2 "$work/sound/room.flac"
tone "sine=f=440:r=48000:d=3" -ac 2 "$work/sound/bell.wav"
tone "sine=f=660:r=44100:d=2" -ac 1 "$work/sound/ping.flac"
tone "anoisesrc=a=0.2:c=brown:r=48000:d=4" -ac 2 "$work/sound/wind.wav"
tone "sine=f=330:r=48000:d=5" -ac 2 "$work/sound/hum.wav"
tone "sine=f=880:r=48000:d=1" -ac 1 "$work/sound/beep.wav"
sfx=""
kinds=(click pop whoosh chime thud key tick shutter doubleclick pop)
for i in $(seq 0 19); do sfx+="{ kind: '${kinds[i % 10]}', atSecs: $i * 0.49, pan: $(( i % 3 - 1 )) }, "; done
keys="audio: [
  { src: 'music.wav', role: 'music', scoreLoop: true, scoreDuck: 9, fadeIn: 1, fadeOut: 2 },
  { src: 'voice.wav', role: 'voice', start: 1 },
  { src: 'room.flac', role: 'effects', gainDb: -6 },
  { src: 'bell.wav', start: 2, trim: [0.5, 2.5], fadeOut: 0.5 },
  { src: 'ping.flac', start: 4.5, gainDb: -3 },
  { src: 'wind.wav', start: 5, fadeIn: 1, length: 3 },
  { src: 'hum.wav', start: 0.25, from: 1, gainDb: -12 },
  { src: 'beep.wav', start: 9.5 } ],
  sfx: [ $sfx ], sound: { master: { loudness: -16, peak: -1 } },"
# Newlines out: the keys go into the film's one line.
sed "s|title: 'Paths',|title: 'Paths', ${keys//$'\n'/ }|" "$root/tests/fixtures/gallery/project.ts" > "$work/sound/project.ts"

# One export; appends "wall cpu" seconds to $work/<name>.times.
export_once() {
    local name="$1"
    rm -f "$work/$name.mp4"
    /usr/bin/time -f '%e %U %S' -o "$work/time" "$build/velbo" export "$work/$name" -o "$work/$name.mp4" --duration "$seconds" > /dev/null 2> "$work/err" ||
        { cat "$work/err" >&2; exit 1; }
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time" >> "$work/$name.times"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for _ in $(seq 1 "$runs"); do export_once plain; export_once sound; done

streams=$(ffprobe -v error -of csv=p=0 -show_entries stream=codec_name "$work/sound.mp4" | tr '\n' ' ')
for name in plain sound; do
    wall=$(cut -d' ' -f1 "$work/$name.times" | median)
    cpu=$(cut -d' ' -f2 "$work/$name.times" | median)
    awk -v n="$name" -v w="$wall" -v c="$cpu" -v f="$frames" -v runs="$(tr '\n' ' ' < "$work/$name.times")" 'BEGIN {
        printf "export %-5s, %d frames at 1920x1080: median %.1f s wall (%.1f fps), %.1f cpu-s (%.3f cpu-s a frame); runs (wall cpu): %s\n",
            n, f, w, f / w, c, c / f, runs }'
done
echo "streams of the sound export: $streams"
"$build/bench/velbo-bench-render" --benchmark_filter=Render500 2>/dev/null | grep Render500
"$build/bench/velbo-bench-media" --benchmark_filter=Encode 2>/dev/null | grep -i encode || true
