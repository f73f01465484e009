// velbo: the public core of the script library. defineRuzodi, the frame function the
// engine calls, timing, colour, canvas and layout helpers.

declare const globalThis: Record<string, any>;

import { fixNode, finite } from "velbo/_scene2d";

export {
  rgb, hsl, mix, withAlpha, parseColor, linearGradient, radialGradient, shadow, blendModes,
  Canvas, canvas, Records, Shapes, row, column, grid, anchor, measureText, wrapText, fontText,
  node, rect, circle, text, image, path,
} from "velbo/_scene2d";
export { Path, Draw, Layer, layer } from "velbo/_painter2d";
import * as gpu from "velbo/_gpu";
export { gpu };
export { paperTexture, grainGradient } from "velbo/_paper";
export { Vec3, geo, mat4, shape3d, linearColor, World3D, world3d, Scene3D } from "velbo/_world3d";
export { notes, pattern, babble, part, hit } from "velbo/_audio/stage";
export { sfx } from "velbo/_audio/sfx";
export { foley, typing } from "velbo/_audio/foley";
import { prepareSound } from "velbo/_audio/stage";

export type Node = Record<string, unknown> & { kind: string; x: number; y: number; w: number; h: number };
export type Content = Node | Node[] | null | undefined;

export interface LocalCue {
  name: string;
  atSecs: number;
}

export interface SceneContext {
  /** Seconds since the scene started. */
  t: number;
  /** Seconds since the film started. */
  time: number;
  /** 0 at the scene's start, 1 at its end. */
  progress: number;
  /** The scene's length in seconds. */
  duration: number;
  width: number;
  height: number;
  fps: number;
  /** Index of the film frame nearest to `time`. */
  frame: number;
  scene: Scene;
  /** True while the engine renders output (not while it checks or previews). */
  rendering: boolean;
  /** The film's beat clock, when it has one. */
  clock?: BeatClock;
  /** Scene-local seconds of a named cue of this scene (undefined when absent). */
  cue(name: string): number | undefined;
  /** Seconds since a cue (negative before it; -Infinity when the cue is absent). */
  since(name: string): number;
}

export interface SceneSpec {
  id: string;
  name?: string;
  start?: number;
  duration: number;
  cues?: LocalCue[];
  background?: string;
  render?: (ctx: SceneContext) => Content;
}

export interface Scene extends SceneSpec {
  name: string;
  start: number;
}

export interface FilmSpec {
  title: string;
  width?: number;
  height?: number;
  fps?: number;
  duration?: number;
  scenes?: SceneSpec[];
  background?: string;
  clock?: BeatClock | BeatClockOptions;
  /** Draws the whole stage when a scene has no render function of its own. */
  frame?: (t: number, ctx: SceneContext) => Content;
  fonts?: { family: string; src: string }[];
  /** Set from `clock`: the timeline's tempo. */
  tempo?: { bpm: number; offset: number; perBar: number };
}

export interface Film extends FilmSpec {
  width: number;
  height: number;
  fps: number;
  duration: number;
  scenes: Scene[];
}

let current: Film | undefined;

export function defineRuzodi(spec: FilmSpec): Film {
  const width = spec.width ?? globalThis.__velboStageW ?? 1920;
  const height = spec.height ?? globalThis.__velboStageH ?? 1080;
  const fps = spec.fps ?? globalThis.__velboStageFPS ?? 30;
  let cursor = 0;
  const scenes: Scene[] = (spec.scenes ?? []).map((s, i) => {
    const start = s.start ?? cursor;
    cursor = start + s.duration;
    return { ...s, name: s.name ?? s.id ?? `Scene ${i + 1}`, start };
  });
  const duration = spec.duration ?? (cursor > 0 ? cursor : 10);
  if (scenes.length === 0) scenes.push({ id: "main", name: spec.title, start: 0, duration });
  const film: Film = { ...spec, width, height, fps, duration, scenes };
  if (spec.clock) {
    const clock = isClock(spec.clock) ? spec.clock : beatClock(spec.clock);
    film.clock = clock;
    film.tempo = { bpm: clock.bpm, offset: clock.offset, perBar: clock.beatsPerBar };
  }
  prepareSound(film);
  current = film;
  return film;
}

/** Another name for defineRuzodi. */
export const makeProject = defineRuzodi;

function stage(film: Film, scene: Scene, content: Content): Node {
  const background = scene.background ?? film.background;
  const back: Node[] = background ? [{ kind: "rect", x: 0, y: 0, w: film.width, h: film.height, fill: background }] : [];
  if (content && !Array.isArray(content) && back.length === 0) return fixNode(content);
  const kids = content ? (Array.isArray(content) ? content : [content]) : [];
  return fixNode({ kind: "node", x: 0, y: 0, w: film.width, h: film.height, children: [...back, ...kids] });
}

function sceneContext(film: Film, scene: Scene, t: number, rendering: boolean): SceneContext {
  const local = t - scene.start;
  const cueTime = (name: string) => scene.cues?.find((c) => c.name === name)?.atSecs;
  return {
    t: local, time: t, progress: scene.duration > 0 ? local / scene.duration : 0, duration: scene.duration,
    width: film.width, height: film.height, fps: film.fps, frame: Math.round(t * film.fps), scene, rendering,
    clock: film.clock as BeatClock | undefined,
    cue: cueTime,
    since: (name: string) => {
      const at = cueTime(name);
      return at === undefined ? -Infinity : local - at;
    },
  };
}

function evalFrame(t: number): unknown {
  const film = current;
  if (!film) throw new Error("No film: the entry's default export must come from defineRuzodi");
  const rendering = globalThis.__velboRendering === true;
  const layers: { sceneId: string; root: Node }[] = [];
  const last = film.scenes[film.scenes.length - 1];
  for (const scene of film.scenes) {
    const end = scene.start + scene.duration;
    if (!(t >= scene.start && (t < end || (scene === last && t <= end)))) continue;
    const ctx = sceneContext(film, scene, t, rendering);
    const content = scene.render ? scene.render(ctx) : film.frame ? film.frame(t, ctx) : null;
    layers.push({ sceneId: scene.id, root: stage(film, scene, content) });
  }
  if (layers.length === 0) {
    const scene = film.scenes[0];
    layers.push({ sceneId: "", root: stage(film, { ...scene, background: undefined }, null) });
  }
  return { tSecs: t, width: film.width, height: film.height, layers };
}

globalThis.__velboEvalFrame = evalFrame;

// ---- Timing -------------------------------------------------------------------

export const clamp = (v: number, lo = 0, hi = 1) => Math.min(hi, Math.max(lo, v));
export const lerp = (a: number, b: number, t: number) => a + (b - a) * t;
/** Where v lies between a and b (0 at a, 1 at b); 0 when a equals b. */
export const invLerp = (a: number, b: number, v: number) => (a === b ? 0 : (v - a) / (b - a));

export type EasingFn = (t: number) => number;

function bezierEasing(x1: number, y1: number, x2: number, y2: number): EasingFn {
  const cx = 3 * x1, bx = 3 * (x2 - x1) - cx, ax = 1 - cx - bx;
  const cy = 3 * y1, by = 3 * (y2 - y1) - cy, ay = 1 - cy - by;
  const sx = (u: number) => ((ax * u + bx) * u + cx) * u;
  const sy = (u: number) => ((ay * u + by) * u + cy) * u;
  return (t: number) => {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    let lo = 0, hi = 1, u = t;
    for (let i = 0; i < 40; i++) {
      const x = sx(u);
      if (Math.abs(x - t) < 1e-7) break;
      if (x < t) lo = u;
      else hi = u;
      u = (lo + hi) / 2;
    }
    return sy(u);
  };
}

const outOf = (f: EasingFn): EasingFn => (t) => 1 - f(1 - t);
const inOutOf = (f: EasingFn): EasingFn => (t) => (t < 0.5 ? f(2 * t) / 2 : 1 - f(2 - 2 * t) / 2);
const pow = (n: number): EasingFn => (t) => Math.pow(t, n);
const back: EasingFn = (t) => 2.70158 * t * t * t - 1.70158 * t * t;
const bounceOut: EasingFn = (t) => {
  const n = 7.5625, d = 2.75;
  if (t < 1 / d) return n * t * t;
  if (t < 2 / d) return n * (t -= 1.5 / d) * t + 0.75;
  if (t < 2.5 / d) return n * (t -= 2.25 / d) * t + 0.9375;
  return n * (t -= 2.625 / d) * t + 0.984375;
};
const elasticOut: EasingFn = (t) => (t <= 0 ? 0 : t >= 1 ? 1 : Math.pow(2, -10 * t) * Math.sin((t * 10 - 0.75) * ((2 * Math.PI) / 3)) + 1);
const expoIn: EasingFn = (t) => (t <= 0 ? 0 : Math.pow(2, 10 * t - 10));
const sineIn: EasingFn = (t) => 1 - Math.cos((t * Math.PI) / 2);
const circIn: EasingFn = (t) => 1 - Math.sqrt(1 - t * t);

/** Easing curves: each maps 0...1 to 0...1 (some overshoot on the way). */
export const Easing = {
  linear: ((t: number) => t) as EasingFn,
  inQuad: pow(2), outQuad: outOf(pow(2)), inOutQuad: inOutOf(pow(2)),
  inCubic: pow(3), outCubic: outOf(pow(3)), inOutCubic: inOutOf(pow(3)),
  inQuart: pow(4), outQuart: outOf(pow(4)), inOutQuart: inOutOf(pow(4)),
  inSine: sineIn, outSine: outOf(sineIn), inOutSine: inOutOf(sineIn),
  inExpo: expoIn, outExpo: outOf(expoIn), inOutExpo: inOutOf(expoIn),
  inCirc: circIn, outCirc: outOf(circIn), inOutCirc: inOutOf(circIn),
  inBack: back, outBack: outOf(back), inOutBack: inOutOf(back),
  outBounce: bounceOut, inBounce: outOf(bounceOut),
  outElastic: elasticOut, inElastic: outOf(elasticOut),
  /** A CSS-style cubic Bézier timing curve. */
  bezier: bezierEasing,
  /** n equal steps. */
  steps: (n: number): EasingFn => (t) => clamp(Math.floor(t * n) / n, 0, 1),
  /** The mirror image of an ease-in. */
  out: outOf,
  /** Ease in for the first half, out for the second. */
  inOut: inOutOf,
};

export const easeInOut = Easing.inOutQuad;

export interface InterpolateOptions {
  easing?: EasingFn;
  /** Hold the first and last output outside the input range (default true). */
  clamp?: boolean;
}

/** Maps `value` through the piecewise-linear curve inputRange -> outputRange. */
export function interpolate(value: number, inputRange: readonly number[], outputRange: readonly number[], options: InterpolateOptions = {}): number {
  const n = Math.min(inputRange.length, outputRange.length);
  if (n === 0) return 0;
  if (n === 1) return outputRange[0];
  const clamped = options.clamp !== false;
  let i = 0;
  while (i < n - 2 && value > inputRange[i + 1]) i++;
  const a = inputRange[i], b = inputRange[i + 1];
  let k = invLerp(a, b, value);
  if (clamped) k = clamp(k);
  if (options.easing && k >= 0 && k <= 1) k = options.easing(k);
  return lerp(outputRange[i], outputRange[i + 1], k);
}

/** Progress 0...1 of a span that starts at `start` and lasts `duration`, eased. */
export function tween(t: number, start: number, duration: number, easing: EasingFn = Easing.linear): number {
  const k = duration > 0 ? clamp((t - start) / duration) : t >= start ? 1 : 0;
  return easing(k);
}

export interface SpringOptions {
  /** Seconds since the spring was released. */
  t: number;
  from?: number;
  to?: number;
  stiffness?: number;
  damping?: number;
  mass?: number;
  velocity?: number;
}

/** A damped spring's position at time t (closed form: the same t always gives the same value). */
export function spring(o: SpringOptions): number {
  const from = o.from ?? 0, to = o.to ?? 1;
  const k = o.stiffness ?? 170, c = o.damping ?? 26, m = o.mass ?? 1, v0 = o.velocity ?? 0;
  const t = Math.max(0, finite(o.t));
  const w0 = Math.sqrt(k / m);
  const zeta = c / (2 * Math.sqrt(k * m));
  const x0 = from - to;
  let x: number;
  if (zeta < 1) {
    const wd = w0 * Math.sqrt(1 - zeta * zeta);
    x = Math.exp(-zeta * w0 * t) * (x0 * Math.cos(wd * t) + ((v0 + zeta * w0 * x0) / wd) * Math.sin(wd * t));
  } else if (zeta === 1) {
    x = Math.exp(-w0 * t) * (x0 + (v0 + w0 * x0) * t);
  } else {
    const s = w0 * Math.sqrt(zeta * zeta - 1);
    const r1 = -zeta * w0 + s, r2 = -zeta * w0 - s;
    const b = (v0 - r1 * x0) / (r2 - r1);
    x = (x0 - b) * Math.exp(r1 * t) + b * Math.exp(r2 * t);
  }
  return to + x;
}

export interface SequenceStep {
  /** Index of the current step (the last one once all have passed). */
  index: number;
  /** Seconds since the step started. */
  t: number;
  /** 0...1 through the step. */
  progress: number;
}

/** Which of back-to-back steps of the given lengths is running at t. */
export function sequence(t: number, durations: readonly number[]): SequenceStep {
  let start = 0;
  for (let i = 0; i < durations.length; i++) {
    const d = durations[i];
    if (t < start + d || i === durations.length - 1) {
      const local = t - start;
      return { index: i, t: local, progress: d > 0 ? clamp(local / d) : 1 };
    }
    start += d;
  }
  return { index: 0, t, progress: 0 };
}

/** Local time of item `index` when items start `each` seconds apart. */
export const stagger = (t: number, index: number, each: number) => t - index * each;
/** Time wrapped into [0, period). */
export const loop = (t: number, period: number) => (period > 0 ? ((t % period) + period) % period : 0);
/** 0 -> 1 -> 0 over each period. */
export const pingPong = (t: number, period: number) => {
  const k = loop(t, period) / (period || 1);
  return k < 0.5 ? k * 2 : 2 - k * 2;
};
/** A sine between 0 and 1 with the given period, 0 at t = 0. */
export const wave = (t: number, period = 1) => 0.5 - 0.5 * Math.cos((2 * Math.PI * t) / (period || 1));

/** A number in [0, 1) that depends only on the seed (deterministic, unlike Math.random). */
export function random(seed: number | string): number {
  let h = 2166136261;
  const s = String(seed);
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  h += h << 13;
  h ^= h >>> 7;
  h += h << 3;
  h ^= h >>> 17;
  h += h << 5;
  return (h >>> 0) / 4294967296;
}

// ---- Beat clock, cues, timeline --------------------------------------------------

export interface BeatClockOptions {
  bpm: number;
  /** Seconds of the first beat. */
  offset?: number;
  beatsPerBar?: number;
}

export interface BeatClock {
  bpm: number;
  offset: number;
  beatsPerBar: number;
  /** Seconds per beat. */
  beatSec: number;
  /** Seconds per bar. */
  barSec: number;
  /** Beats since the first one (fractional; negative before it). */
  beat(t: number): number;
  /** Bars since the first beat (fractional). */
  bar(t: number): number;
  /** 0...1 through the current beat. */
  phase(t: number): number;
  /** Seconds of beat number n. */
  timeOf(beatIndex: number): number;
  /** 1 on each beat, decaying exponentially to 0 (decay in seconds). */
  pulse(t: number, decay?: number): number;
  /** Seconds since the last beat (the time before the first beat counts from it). */
  sinceBeat(t: number): number;
}

function isClock(c: unknown): c is BeatClock {
  return !!c && typeof (c as BeatClock).beat === "function";
}

/** A beat clock; export it as CLOCK to give the film its tempo. */
export function beatClock(o: BeatClockOptions | number): BeatClock {
  const opts = typeof o === "number" ? { bpm: o } : o;
  const bpm = finite(opts.bpm, 120) > 0 ? finite(opts.bpm, 120) : 120;
  const offset = finite(opts.offset);
  const beatsPerBar = Math.max(1, Math.round(finite(opts.beatsPerBar, 4)));
  const beatSec = 60 / bpm;
  const beat = (t: number) => (t - offset) / beatSec;
  return {
    bpm, offset, beatsPerBar, beatSec, barSec: beatSec * beatsPerBar,
    beat,
    bar: (t) => beat(t) / beatsPerBar,
    phase: (t) => beat(t) - Math.floor(beat(t)),
    timeOf: (n) => offset + n * beatSec,
    pulse: (t, decay = beatSec / 3) => {
      const since = (beat(t) - Math.floor(beat(t))) * beatSec;
      return Math.exp(-since / Math.max(1e-6, decay));
    },
    sinceBeat: (t) => (beat(t) - Math.floor(beat(t))) * beatSec,
  };
}

/** A named cue point inside a scene (seconds from the scene's start). */
export const cue = (name: string, atSecs: number): LocalCue => ({ name, atSecs });

export interface Chapter {
  name: string;
  start: number;
  end: number;
}

export interface Timeline {
  duration: number;
  chapters: Chapter[];
  /** The chapter running at t, if any. */
  at(t: number): Chapter | undefined;
  /** 0...1 through the named chapter at t (clamped). */
  progress(name: string, t: number): number;
}

/** Chapters of the film; export it as TIMELINE to give the film its chapters. */
export function timeline(o: { duration: number; chapters: Chapter[] }): Timeline {
  const chapters = o.chapters.map((c) => ({ ...c }));
  return {
    duration: o.duration,
    chapters,
    at: (t) => chapters.find((c) => t >= c.start && t < c.end),
    progress: (name, t) => {
      const c = chapters.find((x) => x.name === name);
      return c ? clamp((t - c.start) / Math.max(1e-9, c.end - c.start)) : 0;
    },
  };
}

// ---- Assets and the engine -------------------------------------------------------

/** The text of a file inside the project folder (throws when it cannot be read). */
export const readText = (path: string): string => globalThis.__velboReadAssetText(path);
/** Whether a file or folder exists inside the project folder. */
export const fileExists = (path: string): boolean => globalThis.__zqFileExists?.(path) === true;
/** Pixel size of an image source; [0, 0] when unknown. */
export function imageSize(src: string): [number, number] {
  const r = globalThis.__velboImageSize?.(src);
  return Array.isArray(r) && r.length === 2 ? [finite(r[0]), finite(r[1])] : [0, 0];
}
/** Width, height, duration and frame rate of a video file; zeros when unknown. */
export function videoInfo(src: string): { width: number; height: number; duration: number; fps: number } {
  const r = globalThis.__velboVideoProbe?.(src);
  const v = Array.isArray(r) ? r.map((x: unknown) => finite(x)) : [0, 0, 0, 0];
  return { width: v[0] ?? 0, height: v[1] ?? 0, duration: v[2] ?? 0, fps: v[3] ?? 0 };
}
/** Makes a font file of the project available under a family name. */
export const registerFont = (family: string, src: string) => void globalThis.__velboRegisterFont?.(family, src);
/** True while the engine renders output. */
export const isRendering = () => globalThis.__velboRendering === true;
/** Output pixels per stage unit while rendering (1 otherwise). */
export const renderScale = () => (typeof globalThis.__velboRenderScale === "number" ? globalThis.__velboRenderScale : 1);

// ---- Globals the engine and project kits read ---------------------------------------

const soundKeys = ["audio", "sfx", "sound", "synthesis", "soundCues", "referenceAudio", "narrationAudio", "soundReference"];

// The clock's numbers only: a kit's own beat functions keep working beside them.
globalThis.__velboBeatClock = (options: BeatClockOptions | number) => {
  const c = beatClock(options);
  return { bpm: c.bpm, offset: c.offset, beatsPerBar: c.beatsPerBar, beatSec: c.beatSec, barSec: c.barSec };
};

// Sound declared beside a project's maker joins the film it made.
globalThis.__velboAttachSound = (project: Record<string, any>, cfg: Record<string, any>, _nested: boolean) => {
  if (!project || typeof project !== "object" || !cfg) return project;
  for (const k of soundKeys) if (cfg[k] !== undefined && project[k] === undefined) project[k] = cfg[k];
  return project;
};

// Narration lines join the film as its spoken list; sound keys join as they are.
globalThis.__velboAttachFilm = (film: Record<string, any>, options: Record<string, any>, nested: boolean) => {
  const narration = options?.narration;
  if (narration && Array.isArray(narration.lines) && film.spoken === undefined) {
    film.spoken = narration.lines.map((l: any) => ({ text: String(l.text), start: l.start, end: l.end }));
  }
  return globalThis.__velboAttachSound(film, options, nested);
};
