#!/usr/bin/env bash
# Exporting 10 seconds (300 frames) at 1920×1080 (or WIDTH), 30 fps:
# - the 500-shape scene (bench/fixtures/shapes) in its variants: whole, discs, text, bare;
# - the gallery fixture (500 paths with gradients and strokes);
# - the same gallery with a sound track: 8 clips (looped, ducked, trimmed, faded, mono
#   and stereo, 44.1 and 48 kHz, WAV and FLAC), 20 effects and mastering. Mixing and
#   AAC run beside the pictures, so it should differ from the gallery by no more than
#   the noise.
# For each: wall frames per second, CPU-seconds per frame (user + system ÷ frames, the
# figure that holds on a loaded machine), page faults per frame (start-up included) and,
# where perf can sample, the share of each stage of the process's CPU time. Then the
# render-only and encode-only rates.
#
#   bench/export.sh [build] [variant ...]   variants: whole discs text bare gallery sound
#   RUNS (default 1) turns of each variant, the median reported; DURATION seconds (10);
#   WIDTH pixels of the output (the stage's 1920 unless given; 1280 for 720p).
#   Give another build (an earlier commit's) to compare two versions on the same scenes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
shift || true
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(whole discs text bare gallery sound)
runs="${RUNS:-1}"
seconds="${DURATION:-10}"
sizing=()
[ -z "${WIDTH:-}" ] || sizing=(--width "$WIDTH")
frames=$(( seconds * 30 ))
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

sampling=no
if command -v perf > /dev/null && perf record -q -o "$work/probe.data" -F 99 -- true > /dev/null 2>&1; then
    sampling=yes
fi

# Self shares of a perf profile, grouped by the library the time was spent in (the CPU
# canvas, inside velbo, by its functions).
canvas_object="$build/engine/render2d/CMakeFiles/velbo-render2d.dir/RasterCanvas.cpp.o"
short_name() { sed 's/(anonymous namespace)/anon/g; s/(.*//'; }
if [ -f "$canvas_object" ]; then
    nm -C --defined-only "$canvas_object" | awk '$2 ~ /^[tTwW]$/' | cut -d' ' -f3- | short_name | sort -u > "$work/canvas.names"
else
    : > "$work/canvas.names"
fi
shares() {
    perf report -i "$1" --no-children --sort dso,sym --stdio -g none 2> /dev/null | short_name | awk '
        FILENAME != "-" { canvas[$0] = 1; next }
        /^#/ || NF < 2 { next }
        { share = $1; sub(/%/, "", share); dso = $2; name = $0; sub(/.*\[.\] /, "", name)
          if (dso == "velbo" && name in canvas) group = "cpu raster"
          else if (dso ~ /lvp|JIT|LLVM/) group = "gpu raster"
          else if (dso ~ /x264/) group = "h264"
          else if (dso ~ /swscale/) group = "yuv"
          else if (dso ~ /javascriptcore/) group = "script"
          else if (dso ~ /kernel/) group = "kernel"
          else if (dso == "velbo") group = "engine"
          else group = "other"
          total[group] += share }
        END { line = ""
              n = split("gpu raster,cpu raster,h264,yuv,script,engine,kernel,other", order, ",")
              for (i = 1; i <= n; i++) if (order[i] in total) line = line sprintf("%s %.0f%%  ", order[i], total[order[i]])
              print line }' "$work/canvas.names" -
}

# The gallery with sound declared in its film.
sound_project() {
    local dir="$1"
    mkdir -p "$dir"
    tone() { ffmpeg -nostdin -v error -f lavfi -i "$1" "${@:2}"; }
    tone "aevalsrc=0.2*sin(2*PI*110*t)+0.1*sin(2*PI*165*t):s=44100:d=6" -ac 2 "$dir/music.wav"
    tone "aevalsrc=0.4*sin(2*PI*180*t)*gt(sin(2*PI*0.6*t)\,0):s=48000:d=8" -ac 1 "$dir/voice.wav"
    tone "anoisesrc=a=0.05:c=pink:r=48000:d=10" -ac 2 "$dir/room.flac"
    tone "sine=f=440:r=48000:d=3" -ac 2 "$dir/bell.wav"
    tone "sine=f=660:r=44100:d=2" -ac 1 "$dir/ping.flac"
    tone "anoisesrc=a=0.2:c=brown:r=48000:d=4" -ac 2 "$dir/wind.wav"
    tone "sine=f=330:r=48000:d=5" -ac 2 "$dir/hum.wav"
    tone "sine=f=880:r=48000:d=1" -ac 1 "$dir/beep.wav"
    local sfx="" kinds=(click pop whoosh chime thud key tick shutter doubleclick pop)
    for i in $(seq 0 19); do sfx+="{ kind: '${kinds[i % 10]}', atSecs: $i * 0.49, pan: $(( i % 3 - 1 )) }, "; done
    local keys="audio: [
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
    sed "s|title: 'Paths',|title: 'Paths', ${keys//$'\n'/ }|" "$root/tests/fixtures/gallery/project.ts" > "$dir/project.ts"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for variant in "${variants[@]}"; do
    case "$variant" in
    gallery) project="$root/tests/fixtures/gallery" ;;
    sound) project="$work/sound"; [ -d "$project" ] || sound_project "$project" ;;
    *)
        project="$work/shapes-$variant"
        mkdir -p "$project"
        sed "s/^const variant: string = 'whole';/const variant: string = '$variant';/" \
            "$root/bench/fixtures/shapes/project.ts" > "$project/project.ts" ;;
    esac
    out="$work/$variant.mp4"
    : > "$work/$variant.times"
    for _ in $(seq 1 "$runs"); do
        rm -f "$out" "$work/$variant.data"
        run=("$build/velbo" export "$project" -o "$out" --duration "$seconds" "${sizing[@]}")
        if [ "$sampling" = yes ]; then
            run=(perf record -q -F 250 -o "$work/$variant.data" -- "${run[@]}")
        fi
        /usr/bin/time -f "%e %U %S %R" -o "$work/$variant.time" "${run[@]}" > /dev/null 2> "$work/$variant.log" || {
            cat "$work/$variant.log" >&2
            exit 1
        }
        cat "$work/$variant.time" >> "$work/$variant.times"
    done
    wall=$(cut -d' ' -f1 "$work/$variant.times" | median)
    user=$(cut -d' ' -f2 "$work/$variant.times" | median)
    sys=$(cut -d' ' -f3 "$work/$variant.times" | median)
    faults=$(cut -d' ' -f4 "$work/$variant.times" | median)
    awk -v v="$variant" -v w="$wall" -v u="$user" -v s="$sys" -v f="$faults" -v n="$frames" 'BEGIN {
        printf "%-8s %6.1f fps wall  %6.3f CPU-s/frame  (user %.1f s, sys %.1f s, CPU busy %.1f of 8 cores, %.0f faults/frame)\n",
               v, n / w, (u + s) / n, u, s, (u + s) / w, f / n }'
    if [ "$variant" = sound ]; then
        echo "         streams: $(ffprobe -v error -of csv=p=0 -show_entries stream=codec_name "$out" | tr '\n' ' ')"
    fi
    if [ "$sampling" = yes ]; then echo "         shares: $(shares "$work/$variant.data")"; fi
    rm -f "$out" "$work/$variant.data"
done

echo
"$build/bench/velbo-bench-render" --benchmark_filter=Render500 2> /dev/null | grep Render500 || true
"$build/bench/velbo-bench-media" --benchmark_filter=Encode 2> /dev/null | grep -i encode || true
