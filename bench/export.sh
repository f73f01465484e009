#!/usr/bin/env bash
# Exporting 300 frames at 1920×1080, 30 fps: the 500-shape scene (bench/fixtures/shapes)
# in its variants, and the gallery fixture (500 paths with gradients and strokes).
# For each: wall frames per second, CPU-seconds per frame (user + system ÷ frames, the
# figure that holds on a loaded machine) and, where perf can sample, the share of
# each stage of the process's CPU time. Then the render-only and encode-only rates.
#
#   bench/export.sh [build] [variant ...]     variants: whole discs text bare gallery
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
shift || true
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(whole discs text bare gallery)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
frames=300

sampling=no
if command -v perf > /dev/null && perf record -q -o "$work/probe.data" -F 99 -- true > /dev/null 2>&1; then
    sampling=yes
fi

# Self shares of a perf profile, grouped by the library the time was spent in.
shares() {
    perf report -i "$1" --no-children --sort dso --stdio -g none 2> /dev/null | awk '
        /^#/ || NF < 2 { next }
        { share = $1; sub(/%/, "", share); dso = $2
          if (dso ~ /lvp|JIT|LLVM/) group = "gpu raster"
          else if (dso ~ /x264/) group = "h264"
          else if (dso ~ /swscale/) group = "yuv"
          else if (dso ~ /javascriptcore/) group = "script"
          else if (dso ~ /kernel/) group = "kernel"
          else if (dso == "velbo") group = "engine"
          else group = "other"
          total[group] += share }
        END { line = ""
              n = split("gpu raster,h264,yuv,script,engine,kernel,other", order, ",")
              for (i = 1; i <= n; i++) if (order[i] in total) line = line sprintf("%s %.0f%%  ", order[i], total[order[i]])
              print line }'
}

for variant in "${variants[@]}"; do
    if [ "$variant" = gallery ]; then
        project="$root/tests/fixtures/gallery"
    else
        project="$work/shapes-$variant"
        mkdir -p "$project"
        sed "s/^const variant: string = 'whole';/const variant: string = '$variant';/" \
            "$root/bench/fixtures/shapes/project.ts" > "$project/project.ts"
    fi
    out="$work/$variant.mp4"
    run=("$build/velbo" export "$project" -o "$out" --duration 10)
    if [ "$sampling" = yes ]; then
        run=(perf record -q -F 250 -o "$work/$variant.data" -- "${run[@]}")
    fi
    /usr/bin/time -f "%e %U %S" -o "$work/$variant.time" "${run[@]}" > /dev/null 2> "$work/$variant.log" || {
        cat "$work/$variant.log" >&2
        exit 1
    }
    read -r wall user sys < "$work/$variant.time"
    awk -v v="$variant" -v w="$wall" -v u="$user" -v s="$sys" -v n="$frames" 'BEGIN {
        printf "%-8s %6.1f fps wall  %6.3f CPU-s/frame  (user %.1f s, sys %.1f s, CPU busy %.1f of 8 cores)\n",
               v, n / w, (u + s) / n, u, s, (u + s) / w }'
    if [ "$sampling" = yes ]; then echo "         shares: $(shares "$work/$variant.data")"; fi
    rm -f "$out" "$work/$variant.data"
done

echo
"$build/bench/velbo-bench-render" --benchmark_filter=Render500 2> /dev/null | grep Render500 || true
"$build/bench/velbo-bench-media" --benchmark_filter=Encode 2> /dev/null | grep -i encode || true
