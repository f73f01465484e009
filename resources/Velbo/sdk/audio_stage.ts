// velbo/_audio/stage: scores. A film's `sound` places parts (notes on instruments, drum
// patterns, babble, or a graph of the project's own) on the voice, music and effects lanes
// and one-shot hits on the effects track. The engine asks for the score and has each part
// rendered here, in an offline audio context of its own, through __velboSoundHooks.

import { hz, midi, num, clamp, dbToGain } from "velbo/_audio/math";
import { Context, Node, RATE, ROOM_SECONDS, room, gain } from "velbo/_audio/util";
import { instruments, hits, Player } from "velbo/_audio/voices";
import { pump, duckDepths } from "velbo/_audio/ducking";
import type { SoundTime } from "velbo/_audio/sfx";

declare const globalThis: Record<string, any>;

export type NoteName = string | number;
export type Lane = "voice" | "music" | "effects";

/** Where and how a part plays; levels in dB, times in seconds. */
export interface PartOptions {
  /** Start: seconds from the film start, or a cue ("scene" or "scene.cue"). Default: the first beat. */
  at?: SoundTime;
  /** Start on this beat of the score's clock instead (0 is the first beat). */
  beat?: number;
  /** Seconds the part lasts (default: its notes and their ring). */
  length?: number;
  /** Level in dB (default 0). */
  gain?: number;
  /** -1 left ... 1 right. */
  pan?: number;
  fadeIn?: number;
  fadeOut?: number;
  /** dB the part dips while a voice speaks (music: 9 by default; 0 keeps it level). */
  duck?: number;
  /** 0...1: how much of the part goes into a room. */
  reverb?: number;
  /** 0...1: a dotted-eighth echo on the beat. */
  echo?: number;
  /** 0...1: a dip on every beat that swells back, as if pushed by the kick. */
  pump?: number;
  /** Leave the part out without deleting it. */
  mute?: boolean;
}

/** What a part's render function gets besides its context and output. */
export interface PartInfo {
  /** Seconds being rendered. */
  length: number;
  /** Seconds per beat of the score's clock. */
  beatSec: number;
  /** Beats per bar. */
  beatsPerBar: number;
  /** The part's start on the film's timeline, seconds. */
  at: number;
  /** Seconds of beat n on the part's own timeline (beat 0 is where the part starts). */
  beat(n: number): number;
  /** Frequency of a note name ("A4" is 440 Hz) or MIDI number. */
  hz(note: NoteName): number;
}

export interface SoundPart extends PartOptions {
  readonly kind: "part";
  /** Names the part in messages. */
  readonly label: string;
  /** Beats of music the part plays once started (notes and patterns). */
  readonly beats?: number;
  /** Or bars of the score's clock. */
  readonly bars?: number;
  /** Seconds its last sound rings on after that. */
  readonly tail?: number;
  readonly render: (ctx: Context, out: Node, info: PartInfo) => void | Promise<void>;
}

export interface HitOptions {
  /** Seconds (riser and sweep rise or fall over it). */
  length?: number;
  /** dB (default 0). */
  gain?: number;
  /** 1 as designed, 2 an octave up. */
  pitch?: number;
  pan?: number;
}

/** The synthesised one-shot sounds. */
export type HitSound = "riser" | "impact" | "sweep" | "sparkle" | "boom" | "zap";

export interface SoundHit extends HitOptions {
  readonly kind: "hit";
  readonly sound: HitSound;
  readonly at: SoundTime;
}

interface Clock {
  bpm: number;
  offset: number;
  beatsPerBar: number;
  beatSec: number;
}

const fail = (message: string): never => {
  throw new Error(message);
};

/**
 * Notes one film's score may play, all parts together: a 10-minute film of dense drums and
 * chords plays some 20,000. The graphs of this many sung notes, the costliest instrument,
 * fit in the script memory of one sound render.
 */
export const MAX_NOTES = 25000;
/** Hits on one film's effects track: one every 0.12 s of a 10-minute film. */
export const MAX_HITS = 5000;

/** Notes the score's parts have played in this render, against MAX_NOTES. */
let notesPlayed = 0;

/** Takes `count` notes of the score's budget for `what`, or fails naming both numbers. */
function spendNotes(count: number, what: string): void {
  if (notesPlayed + count > MAX_NOTES) fail(`${what}: ${notesPlayed + count} notes in the score, more than the ${MAX_NOTES} a score plays`);
  notesPlayed += count;
}

function clockOf(value: unknown): Clock {
  const o: any = typeof value === "number" ? { bpm: value } : value ?? {};
  const bpm = num(o.bpm, 120) > 0 ? num(o.bpm, 120) : 120;
  return { bpm, offset: num(o.offset, 0), beatsPerBar: Math.max(1, Math.round(num(o.beatsPerBar, 4))), beatSec: 60 / bpm };
}

const instrument = (name: string) =>
  instruments[name] ?? fail(`Unknown instrument "${name}" (one of ${Object.keys(instruments).join(", ")})`);

const makePart = (label: string, options: PartOptions, extra: { beats?: number; bars?: number; tail?: number; render: SoundPart["render"] }): SoundPart =>
  Object.freeze({ ...options, kind: "part" as const, label, ...extra });

// ---- Notes ----------------------------------------------------------------------------

interface Written {
  beat: number;
  pitches: NoteName[];
  beats: number;
  velocity?: number;
}

export type NoteEntry =
  | { beat: number; note: NoteName | NoteName[]; beats?: number; velocity?: number }
  | [beat: number, note: NoteName | NoteName[], beats?: number, velocity?: number];

/** "C4 E4 G4+B4 - . A4": one step per word; "." rests, "-" holds the note before, "+" joins a chord, "|" is ignored. */
function readSteps(text: string, step: number): Written[] {
  const out: Written[] = [];
  let at = 0;
  for (const word of text.split(/\s+/)) {
    if (word === "" || word === "|") continue;
    if (word === "-") {
      if (out.length > 0) out[out.length - 1].beats += step;
    } else if (word !== ".") {
      const pitches = word.split("+");
      pitches.forEach(midi);
      out.push({ beat: at, pitches, beats: step });
      if (out.length > MAX_NOTES) fail(`more than the ${MAX_NOTES} notes a score plays`);
    }
    at += step;
  }
  return Object.assign(out, { span: at });
}

/**
 * A part of notes on an instrument. Notes are a list of `{ beat, note, beats, velocity }`
 * (or `[beat, note, beats, velocity]`), or a text of steps "C4 E4 . G4 - C5+E5" with one
 * word per `step` beats (default 1). Beats count from the part's start.
 */
export function notes(
  name: string,
  list: string | readonly NoteEntry[],
  options: PartOptions & { step?: number; repeat?: number; transpose?: number; velocity?: number; vowel?: string } = {},
): SoundPart {
  const voice = instrument(name);
  const step = num(options.step, 1) > 0 ? num(options.step, 1) : 1;
  let written: Written[];
  let span: number;
  if (typeof list === "string") {
    try {
      written = readSteps(list, step);
    } catch (e) {
      return fail(`notes "${name}": ${(e as Error).message}`);
    }
    span = (written as any).span;
  } else {
    if (list.length > MAX_NOTES) fail(`notes "${name}": ${list.length} notes, more than the ${MAX_NOTES} a score plays`);
    written = list.map((e: any) => {
      const w = Array.isArray(e) ? { beat: e[0], note: e[1], beats: e[2], velocity: e[3] } : e;
      const pitches = Array.isArray(w.note) ? w.note : [w.note];
      pitches.forEach(midi);
      return { beat: num(w.beat, 0), pitches, beats: num(w.beats, 1), velocity: w.velocity };
    });
    span = written.reduce((end, w) => Math.max(end, w.beat + w.beats), 0);
  }
  const repeat = Math.max(1, Math.floor(num(options.repeat, 1)));
  const transpose = num(options.transpose, 0);
  const velocity = clamp(num(options.velocity, 0.8), 0, 1);
  const label = `notes "${name}"`;
  return makePart(label, options, {
    beats: span * repeat,
    tail: voice.tail,
    render: (ctx, out, info) => {
      // Repeats that start within the part; counted before anything is made.
      const end = info.length / info.beatSec;
      const repeats = span > 0 ? Math.min(repeat, Math.ceil(end / span)) : written.length > 0 ? repeat : 0;
      let count = 0;
      for (const w of written) {
        const times = span > 0 ? clamp(Math.ceil((end - w.beat) / span), 0, repeats) : w.beat < end ? repeats : 0;
        count += times * w.pitches.length;
      }
      spendNotes(count, label);
      return Promise.resolve(voice.prepare(ctx, out)).then((play: Player) => {
        for (let r = 0; r < repeats; r++)
          for (const w of written) {
            const time = info.beat(r * span + w.beat);
            if (time >= info.length) continue;
            for (const p of w.pitches)
              play({ time, length: w.beats * info.beatSec, freq: info.hz(midi(p) + transpose), velocity: clamp(num(w.velocity, velocity), 0, 1), vowel: options.vowel });
          }
      });
    },
  });
}

// ---- Patterns -------------------------------------------------------------------------

const STEP_LEVELS: Record<string, number> = { x: 0.8, X: 1, o: 0.45 };

/**
 * A drum-machine pattern: one character per `step` beats (default 1/4, so 16 make a bar
 * of four beats): "x" hits, "X" accents, "o" is a soft ghost note, "." or "-" rests;
 * spaces and "|" are ignored. It repeats for `bars` bars (or `beats` beats), once by default.
 * Pitched instruments play `note` (default "C2").
 */
export function pattern(
  name: string,
  steps: string,
  options: PartOptions & { step?: number; bars?: number; beats?: number; note?: NoteName; velocity?: number } = {},
): SoundPart {
  const voice = instrument(name);
  const step = num(options.step, 0.25) > 0 ? num(options.step, 0.25) : 0.25;
  const cells: number[] = [];
  for (const c of steps) {
    if (c === " " || c === "|" || c === "\n" || c === "\t") continue;
    if (c === "." || c === "-" || c === "_") cells.push(0);
    else cells.push(STEP_LEVELS[c] ?? fail(`Unknown step "${c}" in the ${name} pattern (use x, X, o and .)`));
  }
  if (cells.length === 0) fail(`The ${name} pattern has no steps`);
  const note = options.note ?? "C2";
  midi(note);
  const scale = clamp(num(options.velocity, 1), 0, 1);
  const span = cells.length * step;
  const bars = options.bars;
  const label = `pattern "${name}"`;
  const sounding = cells.filter((level) => level > 0).length;
  return makePart(label, options, {
    beats: options.beats ?? (bars === undefined ? span : undefined),
    bars,
    tail: voice.tail,
    render: (ctx, out, info) => {
      const beats = options.beats ?? (bars === undefined ? span : bars * info.beatsPerBar);
      // Steps within the pattern's beats and the part's length; counted before anything is made.
      const steps = sounding === 0 ? 0 : Math.max(0, Math.min(Math.ceil(beats / step), Math.ceil(info.length / (step * info.beatSec))));
      let count = Math.floor(steps / cells.length) * sounding;
      for (let k = 0; k < steps % cells.length; k++) if (cells[k] > 0) count++;
      spendNotes(count, label);
      return Promise.resolve(voice.prepare(ctx, out)).then((play: Player) => {
        const freq = info.hz(note);
        for (let k = 0; k < steps; k++) {
          const level = cells[k % cells.length];
          const time = info.beat(k * step);
          if (time >= info.length) break;
          if (level > 0) play({ time, length: step * info.beatSec, freq, velocity: level * scale });
        }
      });
    },
  });
}

// ---- Babble: a voice speaking in syllables ----------------------------------------------

const VOWEL_OF: Record<string, string> = { a: "a", e: "e", i: "i", y: "i", o: "o", u: "u" };

/**
 * A voice babbling `text` in syllables, like a character in a cartoon: each vowel group
 * of the text is a sung syllable; commas and full stops pause; a question rises at its end.
 */
export function babble(text: string, options: PartOptions & { pitch?: NoteName; rate?: number } = {}): SoundPart {
  const rate = clamp(num(options.rate, 7), 1, 30);
  const base = midi(options.pitch ?? "A3");
  const syllables: { time: number; length: number; vowel: string; step: number }[] = [];
  let t = 0;
  let wave = 0;
  for (const sentence of String(text).match(/[^.!?]+[.!?]*/g) ?? []) {
    const question = sentence.trim().endsWith("?");
    const words = sentence.split(/(\s+|[,;:])/);
    const start = syllables.length;
    for (const word of words) {
      if (/^[,;:]$/.test(word)) t += 2 / rate;
      else if (/^\s+$/.test(word) || word === "") t += word ? 0.35 / rate : 0;
      for (const group of word.toLowerCase().match(/[aeiouy]+/g) ?? []) {
        const length = (0.75 + 0.5 * ((wave = (wave * 7 + 3) % 11) / 10)) / rate;
        syllables.push({ time: t, length: length * 0.9, vowel: VOWEL_OF[group[0]] ?? "a", step: [0, 2, -1, 3, 1, -2][wave % 6] });
        t += length;
      }
    }
    // The last syllable of a sentence falls, or rises for a question.
    if (syllables.length > start) syllables[syllables.length - 1].step = question ? 5 : -3;
    t += 3 / rate;
  }
  const voice = instruments.vox;
  return makePart("babble", options, {
    tail: voice.tail + t,
    render: (ctx, out, info) => {
      spendNotes(syllables.filter((s) => s.time < info.length).length, "babble");
      return Promise.resolve(voice.prepare(ctx, out)).then((play: Player) => {
        for (const s of syllables) if (s.time < info.length) play({ time: s.time, length: s.length, freq: info.hz(base + s.step), velocity: 0.85, vowel: s.vowel });
      });
    },
  });
}

// ---- Parts of the project's own ----------------------------------------------------------

/**
 * A part made by the project's own offline audio graph: `render` connects what it makes
 * to `out` (a node of the context `ctx`) and schedules it; the part lasts `length` seconds.
 */
export function part(options: PartOptions & { length: number; label?: string; render: (ctx: any, out: any, info: PartInfo) => void | Promise<void> }): SoundPart {
  if (typeof options.render !== "function") fail("part: expected a render function");
  if (!(num(options.length, 0) > 0)) fail("part: expected a length in seconds above 0");
  return makePart(options.label ?? "part", options, { render: options.render });
}

// ---- Hits -------------------------------------------------------------------------------

/** A one-shot effect ("riser", "impact", "sweep", "sparkle", "boom", "zap") at `at`, for sound.effects. */
export function hit(sound: HitSound, at: SoundTime, options: HitOptions = {}): SoundHit {
  if (!hits[sound]) fail(`Unknown hit "${sound}" (one of ${Object.keys(hits).join(", ")})`);
  return Object.freeze({ ...options, kind: "hit" as const, sound, at });
}

// ---- Cues ------------------------------------------------------------------------------

/** Film seconds of every cue: "scene" (its start), "scene.cue", and the film's own sound cues by name. */
export function cueTimes(film: any): Map<string, number> {
  const cues = new Map<string, number>();
  for (const c of Array.isArray(film.soundCues) ? film.soundCues : []) cues.set(String(c.name), num(c.atSecs, 0));
  for (const s of Array.isArray(film.scenes) ? film.scenes : []) {
    cues.set(String(s.id), num(s.start, 0));
    for (const c of Array.isArray(s.cues) ? s.cues : []) cues.set(`${s.id}.${c.name}`, num(s.start, 0) + num(c.atSecs, 0));
  }
  return cues;
}

function timeOf(value: SoundTime, cues: Map<string, number>, what: string): number {
  if (typeof value !== "string") return value;
  const t = cues.get(value);
  if (t === undefined) fail(`Unknown cue "${value}" in ${what} (cues: ${[...cues.keys()].join(", ") || "none"})`);
  return t as number;
}

const LANES: Lane[] = ["voice", "music", "effects"];

/**
 * The film's sound as the engine reads it: cue names turned into seconds, the film's
 * clock as the score's when it has none, and the synthesised lanes listed when the film
 * does not list them.
 */
export function prepareSound(film: any): void {
  const cues = cueTimes(film);
  const sound = film.sound;
  if (sound && typeof sound === "object" && !Array.isArray(sound)) {
    const ready: any = { ...sound };
    if (ready.clock === undefined && film.clock) ready.clock = film.clock;
    for (const lane of LANES)
      if (Array.isArray(sound[lane]))
        ready[lane] = sound[lane].map((p: any, i: number) =>
          p && typeof p === "object" && typeof p.at === "string" ? { ...p, at: timeOf(p.at, cues, `sound.${lane}[${i}]`) } : p);
    film.sound = ready;
    if (film.synthesis === undefined) film.synthesis = LANES.filter((lane) => Array.isArray(ready[lane]) && ready[lane].length > 0);
  }
  if (Array.isArray(film.sfx))
    film.sfx = film.sfx.map((e: any, i: number) => (e && typeof e.atSecs === "string" ? { ...e, atSecs: timeOf(e.atSecs, cues, `sfx[${i}]`) } : e));
}

// ---- The score and its renders -------------------------------------------------------------

interface Drawn {
  part: SoundPart;
  lane: Lane;
  index: number;
  at: number;
}

let clock: Clock = clockOf(undefined);
let drawn: Drawn[] = [];
let hitList: { hit: SoundHit; at: number }[] = [];
let outcome: unknown;

const seconds = (value: unknown, what: string): number => {
  const t = typeof value === "number" ? value : NaN;
  if (!Number.isFinite(t)) fail(`${what}: expected seconds or a cue found by defineRuzodi, not ${JSON.stringify(value)}`);
  return t;
};

/** The first beat at or after 0 s. */
const firstBeat = (c: Clock) => (c.offset >= 0 ? c.offset : c.offset + Math.ceil(-c.offset / c.beatSec) * c.beatSec);

function startOf(p: SoundPart, what: string): number {
  if (p.beat !== undefined) return clock.offset + num(p.beat, 0) * clock.beatSec;
  if (p.at === undefined) return firstBeat(clock);
  return seconds(p.at, what);
}

function soundSpec(sound: any): string {
  const s = sound ?? {};
  clock = clockOf(s.clock);
  drawn = [];
  hitList = [];
  notesPlayed = 0;
  const score: any = { events: 0 };
  for (const lane of LANES) {
    const list = s[lane] ?? [];
    if (!Array.isArray(list)) fail(`sound.${lane} must be a list of parts`);
    score[lane] = [];
    list.forEach((p: any, i: number) => {
      const what = `sound.${lane}[${i}]`;
      if (p && p.kind === "hit" && lane === "effects") {
        hitList.push({ hit: p, at: seconds(p.at, what) });
        return;
      }
      if (!p || p.kind !== "part") fail(`${what} is not a part (make one with notes, pattern, babble or part${lane === "effects" ? ", or a hit" : ""})`);
      const clip: any = { at: startOf(p, what), gain: num(p.gain, 0), fadeIn: num(p.fadeIn, 0), fadeOut: num(p.fadeOut, 0) };
      const duck = p.duck ?? duckDepths[lane];
      if (duck !== undefined && num(duck, 0) > 0) clip.duck = num(duck, 0);
      if (!p.mute) {
        clip.draw = drawn.length;
        drawn.push({ part: p, lane, index: i, at: clip.at });
      }
      score[lane].push(clip);
    });
  }
  if (hitList.length > MAX_HITS) fail(`sound.effects: ${hitList.length} hits, more than the ${MAX_HITS} a film plays`);
  score.events = hitList.length;
  return JSON.stringify(score);
}

/** A fresh stereo context of `length` seconds at the engine's rate, with its bus. */
function stage(length: number, p: PartOptions, at: number): { ctx: Context; bus: Node } {
  const ctx = new globalThis.OfflineAudioContext(2, Math.max(1, Math.round(length * RATE)), RATE);
  const bus = ctx.createGain();
  const pan = ctx.createStereoPanner();
  pan.pan.value = clamp(num(p.pan, 0), -1, 1);
  bus.connect(pan).connect(ctx.destination);
  const reverb = clamp(num(p.reverb, 0), 0, 1);
  if (reverb > 0) {
    const convolver = ctx.createConvolver();
    convolver.buffer = room(ctx);
    pan.connect(convolver).connect(gain(ctx, 0.7 * reverb, ctx.destination));
  }
  const echo = clamp(num(p.echo, 0), 0, 1);
  if (echo > 0) {
    const delay = ctx.createDelay(2);
    delay.delayTime.value = Math.min(2, 0.75 * clock.beatSec);
    delay.connect(gain(ctx, 0.35, delay));
    pan.connect(delay).connect(gain(ctx, 0.6 * echo, ctx.destination));
  }
  const first = (((clock.offset - at) % clock.beatSec) + clock.beatSec) % clock.beatSec;
  pump(bus.gain, { beatSec: clock.beatSec, first }, 0, length, clamp(num(p.pump, 0), 0, 1));
  return { ctx, bus };
}

function renderPart(d: Drawn, duration: number): Promise<unknown> {
  const p = d.part;
  const beats = p.beats ?? (p.bars !== undefined ? p.bars * clock.beatsPerBar : undefined);
  const natural = beats !== undefined ? beats * clock.beatSec + num(p.tail, 0) : num(p.tail, 0);
  const length = Math.min(num(p.length, natural), duration - d.at);
  if (!(length > 0)) fail("the part has no length");
  const { ctx, bus } = stage(length, p, d.at);
  const info: PartInfo = {
    length, beatSec: clock.beatSec, beatsPerBar: clock.beatsPerBar, at: d.at,
    beat: (n: number) => n * clock.beatSec,
    hz,
  };
  return Promise.resolve(p.render(ctx, bus, info)).then(() => ctx.startRendering());
}

function renderHits(duration: number): Promise<unknown> {
  const placed = hitList.map(({ hit: h, at }) => {
    const recipe = hits[h.sound];
    return { h, at, recipe, length: num(h.length, recipe.length) };
  });
  // The last hit rings on in the track's room, as every other does.
  const end = placed.reduce((e, x) => Math.max(e, x.at + x.length + x.recipe.tail + ROOM_SECONDS), 0);
  const length = Math.min(duration, end);
  if (!(length > 0)) fail("no hit sounds before the film ends");
  const { ctx, bus } = stage(length, { reverb: 0.25 }, 0);
  for (const { h, at, recipe, length: l } of placed) {
    if (at >= length) continue;
    let out = bus;
    if (h.pan !== undefined) {
      out = ctx.createStereoPanner();
      out.pan.value = clamp(num(h.pan, 0), -1, 1);
      out.connect(bus);
    }
    recipe.play(ctx, out, { time: at, length: l, gain: dbToGain(num(h.gain, 0)), pitch: num(h.pitch, 1) > 0 ? num(h.pitch, 1) : 1 });
  }
  return ctx.startRendering();
}

function soundRender(index: number, duration: number): void {
  globalThis.__velboWebAudio.begin();
  outcome = undefined;
  const d = drawn[index];
  const name = index < 0 ? "effects track" : d ? `${d.lane} part ${d.index + 1} (${d.part.label})` : `part ${index}`;
  let job: Promise<unknown>;
  try {
    if (index < 0) job = renderHits(duration);
    else if (!d) job = fail("no such part: ask for the score first");
    else job = renderPart(d, duration);
  } catch (e) {
    job = Promise.reject(e);
  }
  job.then(
    (buffer: any) => {
      if (!(buffer instanceof globalThis.AudioBuffer)) fail("the render gave no AudioBuffer");
      const ref = buffer._ref(buffer._home?.context);
      outcome = { graph: ref[0], buffer: ref[1] };
    },
  ).catch((e: unknown) => {
    outcome = { error: `Sound ${name}: ${String(e)}` };
  });
}

function soundResult(): unknown {
  globalThis.__velboWebAudio.end();
  return outcome;
}

/** What the engine calls to synthesise a film's sound. */
export const soundHooks = { soundSpec, soundRender, soundResult };
globalThis.__velboSoundHooks = soundHooks;
