// velbo/_audio/voices: the instruments of scores and the one-shot effects of the
// effects track, each made of a few nodes of the offline audio runtime.

import { hz } from "velbo/_audio/math";
import { Context, Node, envelope, noise, noiseSource, onset, tone, gain, filter, sample } from "velbo/_audio/util";

/** One note as an instrument plays it: seconds on the part's timeline, Hz, 0...1. */
export interface Note {
  time: number;
  length: number;
  freq: number;
  velocity: number;
  /** The vowel a voice sings ("a", "e", "i", "o", "u"). */
  vowel?: string;
}

export type Player = (note: Note) => void;

export interface Voice {
  /** Seconds a note may keep sounding after its end. */
  tail: number;
  /** Sets the instrument up in one render; the player it gives schedules notes. */
  prepare(ctx: Context, out: Node): Player | Promise<Player>;
}

// ---- Drums: a one-shot sample made once per render, played by buffer sources ----------

function drum(seconds: number, build: (ctx: Context, out: Node) => void): Voice {
  return {
    tail: seconds,
    prepare: (ctx, out) =>
      sample(seconds, build).then((buffer) => {
        const buses = new Map<number, Node>();
        return (n: Note) => {
          const level = Math.round(n.velocity * 100) / 100;
          let bus = buses.get(level);
          if (!bus) buses.set(level, (bus = gain(ctx, level, out)));
          const source = ctx.createBufferSource();
          source.buffer = buffer;
          source.connect(bus);
          source.start(n.time);
        };
      }),
  };
}

const kick = drum(0.5, (ctx, out) => {
  const body = ctx.createGain();
  body.connect(out);
  body.gain.setValueAtTime(1, 0);
  body.gain.exponentialRampToValueAtTime(0.001, 0.48);
  const osc = tone(ctx, "sine", 150, body, 0, 0.5);
  osc.frequency.exponentialRampToValueAtTime(45, 0.12);
  const click = gain(ctx, 0.35, out);
  click.gain.setTargetAtTime(0, 0.002, 0.004);
  noiseSource(ctx, noise(ctx, 0.05, 11), filter(ctx, "highpass", 3000, 0.7, click), 0, 0.05);
});

const snare = drum(0.35, (ctx, out) => {
  const rattle = gain(ctx, 0.7, out);
  rattle.gain.setTargetAtTime(0, 0.004, 0.055);
  noiseSource(ctx, noise(ctx, 0.35, 12), filter(ctx, "highpass", 1200, 0.7, rattle), 0, 0.35);
  const body = gain(ctx, 0.6, out);
  body.gain.setTargetAtTime(0, 0.003, 0.04);
  tone(ctx, "triangle", 185, body, 0, 0.3);
});

const clap = drum(0.4, (ctx, out) => {
  const env = gain(ctx, 0, out);
  for (const at of [0, 0.011, 0.023]) {
    env.gain.setValueAtTime(0.9, at);
    env.gain.setTargetAtTime(0, at + 0.001, 0.004);
  }
  env.gain.setValueAtTime(0.8, 0.034);
  env.gain.setTargetAtTime(0, 0.035, 0.07);
  noiseSource(ctx, noise(ctx, 0.4, 13), filter(ctx, "bandpass", 1400, 0.9, env), 0, 0.4);
});

const hat = (seconds: number, decay: number) =>
  drum(seconds, (ctx, out) => {
    const env = gain(ctx, 0.5, out);
    env.gain.setTargetAtTime(0, 0.001, decay);
    noiseSource(ctx, noise(ctx, seconds, 14), filter(ctx, "highpass", 7500, 0.8, env), 0, seconds);
  });

const tom = drum(0.55, (ctx, out) => {
  const env = gain(ctx, 0.9, out);
  env.gain.setTargetAtTime(0, 0.005, 0.1);
  const osc = tone(ctx, "sine", 150, env, 0, 0.55);
  osc.frequency.exponentialRampToValueAtTime(75, 0.3);
});

const rim = drum(0.08, (ctx, out) => {
  const env = gain(ctx, 0.5, out);
  env.gain.setTargetAtTime(0, 0.001, 0.008);
  tone(ctx, "triangle", 1700, env, 0, 0.08);
  tone(ctx, "square", 520, filter(ctx, "bandpass", 520, 2, env), 0, 0.08);
});

// ---- Pitched instruments: a few oscillators, a filter and an envelope per note ---------

interface Patch {
  waves: [type: string, ratio: number, detuneCents: number, level: number][];
  env: { attack: number; decay: number; sustain: number; release: number };
  /** Lowpass cutoff as a multiple of the note's frequency (bounded), or none. */
  cutoff?: number;
  /** The cutoff's multiple at the note's start, falling to `cutoff` with this time constant. */
  sweep?: [start: number, timeConstant: number];
  level: number;
}

function pitched(p: Patch): Voice {
  return {
    tail: 5 * p.env.release,
    prepare: (ctx, out) => (n: Note) => {
      const amp = ctx.createGain();
      amp.connect(out);
      const end = envelope(amp.gain, n.time, n.length, p.level * n.velocity, p.env);
      let into: Node = amp;
      if (p.cutoff) {
        const top = ctx.sampleRate * 0.45;
        const lp = filter(ctx, "lowpass", Math.min(top, n.freq * p.cutoff), 0.9, amp);
        if (p.sweep) {
          lp.frequency.setValueAtTime(Math.min(top, n.freq * p.sweep[0]), n.time);
          lp.frequency.setTargetAtTime(Math.min(top, n.freq * p.cutoff), n.time, p.sweep[1]);
        }
        into = lp;
      }
      for (const [type, ratio, cents, level] of p.waves) tone(ctx, type, n.freq * ratio, level === 1 ? into : gain(ctx, level, into), n.time, end - n.time, cents);
    },
  };
}

const pluck = pitched({
  waves: [["sawtooth", 1, 0, 1], ["square", 1, 7, 0.4]],
  env: { attack: 0.003, decay: 0.16, sustain: 0, release: 0.08 },
  cutoff: 1.6,
  sweep: [10, 0.07],
  level: 0.45,
});
const bass = pitched({
  waves: [["sawtooth", 1, 0, 1], ["sine", 0.5, 0, 0.8]],
  env: { attack: 0.005, decay: 0.2, sustain: 0.7, release: 0.06 },
  cutoff: 3,
  sweep: [8, 0.09],
  level: 0.55,
});
const lead = pitched({
  waves: [["sawtooth", 1, -8, 1], ["sawtooth", 1, 8, 1]],
  env: { attack: 0.01, decay: 0.12, sustain: 0.75, release: 0.1 },
  cutoff: 5,
  level: 0.28,
});
const pad = pitched({
  waves: [["sawtooth", 1, -11, 1], ["sawtooth", 1, 0, 1], ["sawtooth", 1, 11, 1]],
  env: { attack: 0.35, decay: 0.4, sustain: 0.8, release: 0.5 },
  cutoff: 3.5,
  level: 0.16,
});
const bell = pitched({
  waves: [["sine", 1, 0, 1], ["sine", 2.76, 0, 0.45], ["sine", 5.4, 0, 0.22], ["sine", 8.93, 0, 0.1]],
  env: { attack: 0.002, decay: 0.5, sustain: 0, release: 0.4 },
  level: 0.35,
});
const keys = pitched({
  waves: [["triangle", 1, 0, 1], ["sine", 2, 0, 0.3]],
  env: { attack: 0.004, decay: 0.45, sustain: 0.25, release: 0.18 },
  level: 0.5,
});

// ---- The voice: a buzzing source through the resonances of a vowel ---------------------

/** Formant frequencies, gains and widths of sung vowels. */
const VOWELS: Record<string, [number, number, number][]> = {
  a: [[800, 1, 80], [1150, 0.5, 90], [2900, 0.2, 120]],
  e: [[400, 1, 70], [1700, 0.4, 80], [2600, 0.2, 100]],
  i: [[290, 1, 60], [2150, 0.3, 90], [2950, 0.25, 100]],
  o: [[450, 1, 70], [800, 0.45, 80], [2830, 0.12, 100]],
  u: [[325, 1, 50], [700, 0.3, 60], [2530, 0.08, 170]],
};

const vox: Voice = {
  tail: 0.5,
  prepare: (ctx, out) => (n: Note) => {
    const amp = ctx.createGain();
    amp.connect(out);
    const end = envelope(amp.gain, n.time, n.length, 0.9 * n.velocity, { attack: 0.04, decay: 0.15, sustain: 0.85, release: 0.07 });
    const formants = VOWELS[n.vowel ?? "a"] ?? VOWELS.a;
    const source = ctx.createGain();
    for (const [f, level, width] of formants) source.connect(filter(ctx, "bandpass", f, f / width, gain(ctx, level * 3, amp)));
    const osc = tone(ctx, "sawtooth", n.freq, source, n.time, end - n.time);
    // A gentle vibrato that sets in after the attack.
    const depth = ctx.createGain();
    depth.gain.setValueAtTime(0, n.time);
    depth.gain.linearRampToValueAtTime(n.freq * 0.012, n.time + Math.min(0.3, n.length));
    depth.connect(osc.frequency);
    tone(ctx, "sine", 5.5, depth, n.time, end - n.time);
  },
};

/** The instruments of scores, by name. */
export const instruments: Record<string, Voice> = {
  kick, snare, clap, hat: hat(0.09, 0.014), openHat: hat(0.45, 0.1), tom, rim,
  bass, pluck, lead, pad, bell, keys, vox,
};

// ---- One-shot effects of the effects track --------------------------------------------

export interface Hit {
  time: number;
  length: number;
  gain: number;
  pitch: number;
}

export interface HitRecipe {
  /** Seconds the sound lasts when no length is given. */
  length: number;
  /** Seconds of tail after its length. */
  tail: number;
  play(ctx: Context, out: Node, h: Hit): void;
}

export const hits: Record<string, HitRecipe> = {
  // Filtered noise and a gliding saw rising over its length, cut at the end.
  riser: {
    length: 2,
    tail: 0.05,
    play(ctx, out, h) {
      const amp = gain(ctx, 0, out);
      amp.gain.setValueAtTime(0.001, h.time);
      amp.gain.exponentialRampToValueAtTime(0.55 * h.gain, h.time + h.length);
      amp.gain.linearRampToValueAtTime(0, h.time + h.length + 0.03);
      const band = filter(ctx, "bandpass", 300 * h.pitch, 3, amp);
      band.frequency.setValueAtTime(300 * h.pitch, h.time);
      band.frequency.exponentialRampToValueAtTime(7000 * h.pitch, h.time + h.length);
      noiseSource(ctx, noise(ctx, 1, 21), band, h.time, h.length + 0.05);
      const osc = tone(ctx, "sawtooth", 110 * h.pitch, filter(ctx, "lowpass", 2500, 0.7, gain(ctx, 0.35, amp)), h.time, h.length + 0.05);
      osc.frequency.exponentialRampToValueAtTime(880 * h.pitch, h.time + h.length);
    },
  },
  // A low thump with a burst of noise.
  impact: {
    length: 1.2,
    tail: 0.3,
    play(ctx, out, h) {
      const body = gain(ctx, 0, out);
      onset(body.gain, h.time, h.gain);
      body.gain.setTargetAtTime(0, h.time + 0.01, 0.3 * h.length);
      const osc = tone(ctx, "sine", 95 * h.pitch, body, h.time, h.length + 0.3);
      osc.frequency.exponentialRampToValueAtTime(38 * h.pitch, h.time + 0.5);
      const burst = gain(ctx, 0, out);
      onset(burst.gain, h.time, 0.6 * h.gain);
      burst.gain.setTargetAtTime(0, h.time + 0.005, 0.07);
      noiseSource(ctx, noise(ctx, 0.6, 22), filter(ctx, "lowpass", 2200 * h.pitch, 0.7, burst), h.time, 0.6);
    },
  },
  // Noise falling through a closing highpass.
  sweep: {
    length: 1.5,
    tail: 0.05,
    play(ctx, out, h) {
      const amp = gain(ctx, 0, out);
      amp.gain.setValueAtTime(0.5 * h.gain, h.time);
      amp.gain.linearRampToValueAtTime(0, h.time + h.length);
      const high = filter(ctx, "highpass", 8000 * h.pitch, 1.5, amp);
      high.frequency.setValueAtTime(8000 * h.pitch, h.time);
      high.frequency.exponentialRampToValueAtTime(150 * h.pitch, h.time + h.length);
      noiseSource(ctx, noise(ctx, 1, 23), high, h.time, h.length);
    },
  },
  // Four quick bell notes going up.
  sparkle: {
    length: 0.24,
    tail: 2,
    play(ctx, out, h) {
      const play = bell.prepare(ctx, gain(ctx, h.gain, out)) as Player;
      ["C6", "E6", "G6", "C7"].forEach((note, i) =>
        play({ time: h.time + (i * h.length) / 4, length: 0.05, freq: hz(note) * h.pitch, velocity: 0.8 - i * 0.1 }));
    },
  },
  // A long sub drop.
  boom: {
    length: 1.5,
    tail: 0.5,
    play(ctx, out, h) {
      const amp = gain(ctx, 0, out);
      onset(amp.gain, h.time, h.gain);
      amp.gain.setTargetAtTime(0, h.time + 0.02, 0.35 * h.length);
      const osc = tone(ctx, "sine", 70 * h.pitch, amp, h.time, h.length + 0.5);
      osc.frequency.exponentialRampToValueAtTime(28 * h.pitch, h.time + h.length);
      const rumble = gain(ctx, 0.3, amp);
      noiseSource(ctx, noise(ctx, 1, 24), filter(ctx, "lowpass", 180, 0.7, rumble), h.time, h.length);
    },
  },
  // A falling square blip.
  zap: {
    length: 0.25,
    tail: 0.02,
    play(ctx, out, h) {
      const amp = gain(ctx, 0, out);
      amp.gain.setValueAtTime(0.35 * h.gain, h.time);
      amp.gain.setTargetAtTime(0, h.time + 0.01, h.length / 3);
      const osc = tone(ctx, "square", 1800 * h.pitch, filter(ctx, "lowpass", 5000, 0.8, amp), h.time, h.length + 0.02);
      osc.frequency.exponentialRampToValueAtTime(120 * h.pitch, h.time + h.length);
    },
  },
};
