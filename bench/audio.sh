#!/usr/bin/env bash
# Audio engine speed, on one thread:
# - the mixer: seconds of audio mixed per second of CPU time and of wall time, for a
#   10-minute plan (eight clips, two of them compressed and streamed, one resampled from
#   44.1 kHz, one looped; fades, ducking and six impulses);
# - the offline graph: real-time factor of a 64-voice synth graph (automated oscillators,
#   filters, panners, a compressor and a 2-second convolution reverb) rendering 60 s at
#   48 kHz, on one thread and with the convolver's helper thread;
# - score synthesis: CPU and wall milliseconds per second of sound for the Pulse
#   template's whole score (drums, pad, melody and the effects track, each part through
#   the script's offline audio runtime into a temporary file).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
"$build/bench/velbo-bench-audio-mix" --benchmark_counters_tabular=true
"$build/bench/velbo-bench-audio-graph" --benchmark_counters_tabular=true "${@:2}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Score synthesis of a fresh Pulse project.
"$build/velbo" init "$work/pulse" --template pulse > /dev/null
VELBO_BENCH_PROJECT="$work/pulse" "$build/bench/velbo-bench-synthesis" --benchmark_counters_tabular=true

# `velbo listen` of a 10-minute project of four lanes (master, voice, music, effects:
# one 48 kHz mono file each), with its chart: CPU seconds (user + system) beside wall
# time. What bounds it: five streaming passes over the range (the programme through the
# mixer, loudness meter and onset scan with the spectrum; then each lane's file through
# its own mixer and onset scan), each a 1024-point FFT every 5 ms of sound.
mkdir -p "$work/p"
i=0
for lane in master voice music effects; do
  i=$((i + 1))
  ffmpeg -v error -f lavfi -i "sine=f=$((220 * i)):r=48000:d=600" -af "volume='0.3*(0.6+0.4*sin(2*PI*$i*t))':eval=frame" \
    -ac 1 -c:a pcm_s16le "$work/p/$lane.wav"
done
cat > "$work/p/project.ts" <<'FILM'
export default { title: 'Listen bench', width: 320, height: 180, duration: 600, fps: 30,
  scenes: [{ id: 'a', name: 'A', start: 0, duration: 600 }],
  audio: [{ src: 'master.wav', role: 'master' }, { src: 'voice.wav', role: 'voice' },
          { src: 'music.wav', role: 'music' }, { src: 'effects.wav', role: 'effects' }] };
(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: 320, height: 180,
  layers: [{ sceneId: 'a', root: { kind: 'node', x: 0, y: 0, w: 0, h: 0 } }] });
FILM
/usr/bin/time -f "velbo listen, 10 min x 4 lanes with chart: %e s wall, %U s user + %S s system" \
  "$build/velbo" listen "$work/p" -o "$work/chart.png" > /dev/null
