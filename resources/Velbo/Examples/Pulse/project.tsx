// Motion and sound cut to a beat clock and cues: the CLOCK export gives the film its
// tempo, TIMELINE its chapters, and scene cues mark the moments the motion and the
// music hit. The sound is synthesised from the score in SOUND when the film is exported.
import { defineRuzodi, beatClock, timeline, cue, interpolate, spring, hsl, radialGradient, Easing, wave, canvas } from "velbo";
import { pattern, notes, hit, sfx, SoundSpec } from "velbo";
import { pop, ProgressBar } from "velbo/kit";

const W = 1280;
const H = 720;

/** 120 beats per minute, four to the bar: one beat every half second. */
export const CLOCK = beatClock({ bpm: 120, offset: 0, beatsPerBar: 4 });

/** Two chapters of four bars each. */
export const TIMELINE = timeline({
  duration: 16,
  chapters: [
    { name: "Build", start: 0, end: 8 },
    { name: "Drop", start: 8, end: 16 },
  ],
});

/**
 * The score, on the film's clock: a kick on every beat from the first, hats from the
 * lights, a pad under the build, a riser into the drop, then claps, a plucked melody and
 * an impact on the drop. Cues name the moments ("scene" or "scene.cue").
 */
export const SOUND: SoundSpec = {
  music: [
    pattern("kick", "x...x...x...x...", { bars: 8, gain: -2, fadeOut: 2 }),
    pattern("hat", "..x...x...x...x.", { at: "build.lights", bars: 6, gain: -14, pan: 0.2, fadeOut: 2 }),
    notes("pad", "C3+G3+E4 - - - A2+E3+C4 - - -", { at: "build", length: 8, step: 2, gain: -10, fadeIn: 1, reverb: 0.4 }),
    pattern("clap", "....x.......x...", { at: "drop", bars: 3, gain: -9, reverb: 0.2 }),
    notes("pluck", "E5 G5 A5 . G5 E5 D5 . C5 D5 E5 G5 E5 . . .", { at: "drop", step: 0.5, repeat: 3, gain: -8, echo: 0.4, pump: 0.3 }),
  ],
  effects: [hit("riser", "build.rise", { length: 2, gain: -6 }), hit("impact", "drop", { gain: -3 })],
  master: { loudness: -16, peak: -1 },
};

// One ring per beat, growing and fading over the following beat.
const rings = (t: number) =>
  canvas(W, H, (c) => {
    const beat = Math.floor(CLOCK.beat(t));
    for (let k = 0; k < 4; k++) {
      const b = beat - k;
      if (b < 0) continue;
      const age = (t - CLOCK.timeOf(b)) / (CLOCK.beatSec * 4);
      c.stroke({ circle: [0, 0, 120 + age * 420] }, hsl(20 + b * 24, 0.9, 0.6, 1 - age), { width: 6 * (1 - age) + 1 });
    }
  });

export default defineRuzodi({
  title: "Pulse",
  width: W,
  height: H,
  fps: 30,
  clock: CLOCK,
  background: "#0b0b12",
  sound: SOUND,
  sfx: [sfx.whoosh("drop.outro", { gain: 0.6 })],
  scenes: [
    {
      id: "build",
      name: "Build",
      duration: 8,
      cues: [cue("lights", 4), cue("rise", 6)],
      render: (ctx) => {
        const { t } = ctx;
        const beat = CLOCK.pulse(ctx.time, 0.18);
        const lit = interpolate(ctx.since("lights"), [0, 0.5], [0.25, 1]);
        const rise = interpolate(ctx.since("rise"), [0, 2], [0, 1], { easing: Easing.inCubic });
        return (
          <group>
            <circle r={160 + 40 * beat} fill={radialGradient({ r: 200 }, [hsl(30, 1, 0.6), hsl(340, 0.8, 0.4, 0)])} opacity={lit} />
            <circle r={70 + 20 * beat} fill="#fff4e0" opacity={lit} />
            <text y={250} w={900} h={60} fontSize={36} textAlign="center" fill="#f0f6fc" opacity={0.4 + 0.6 * rise}>
              {`bar ${Math.floor(CLOCK.bar(t)) + 1} · beat ${(Math.floor(CLOCK.beat(t)) % 4) + 1}`}
            </text>
            <ProgressBar y={320} width={W - 160} progress={t / 8} fill={hsl(30, 1, 0.6)} />
          </group>
        );
      },
    },
    {
      id: "drop",
      name: "Drop",
      duration: 8,
      cues: [cue("hit", 0), cue("outro", 6)],
      render: (ctx) => {
        const s = spring({ t: ctx.since("hit"), from: 0.2, to: 1, stiffness: 180, damping: 12 });
        const out = interpolate(ctx.since("outro"), [0, 2], [1, 0]);
        return (
          <group opacity={out}>
            {rings(ctx.time)}
            <polygon r={120} sides={6} rotation={ctx.t * 30} scaleX={s} scaleY={s} fill={hsl(200 + 40 * wave(ctx.t, 4), 0.8, 0.55)} />
            <group {...pop(ctx.t, { at: 0.25 })}>
              <text y={260} w={900} h={70} fontSize={56} fontWeight={800} textAlign="center" fill="#ffffff">
                DROP
              </text>
            </group>
          </group>
        );
      },
    },
  ],
});
