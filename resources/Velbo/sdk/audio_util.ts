// velbo/_audio/util: small building blocks over the offline audio runtime: envelopes,
// noise, room impulses and one-shot samples.

import { rng } from "velbo/_audio/math";

declare const globalThis: Record<string, any>;

export type Context = any;
export type Node = any;
export type Param = any;

export const RATE = 48000;

export interface Envelope {
  /** Seconds from silence to the peak. */
  attack: number;
  /** Time constant of the fall from the peak to the sustain level, seconds. */
  decay: number;
  /** Level held while the note lasts, relative to the peak. */
  sustain: number;
  /** Time constant of the fall to silence once the note ends, seconds. */
  release: number;
}

/**
 * Shapes `param` for a note from `at` lasting `length` seconds reaching `peak`. Returns
 * when the note has faded out (about five release time constants after its end).
 */
export function envelope(param: Param, at: number, length: number, peak: number, e: Envelope): number {
  const attack = Math.max(0.001, e.attack);
  param.setValueAtTime(0, at);
  param.linearRampToValueAtTime(peak, at + attack);
  const end = at + Math.max(length, attack);
  if (end > at + attack) param.setTargetAtTime(peak * e.sustain, at + attack, Math.max(0.001, e.decay));
  param.setTargetAtTime(0, end, Math.max(0.001, e.release));
  return end + 5 * Math.max(0.001, e.release);
}

/**
 * Takes `param` from silence at `at` to `peak` within a few milliseconds. A hit may start
 * anywhere within a render quantum, where its oscillators are already running: starting
 * at full level there would be a click.
 */
export function onset(param: Param, at: number, peak: number, rise = 0.004): void {
  param.setValueAtTime(0, at);
  param.linearRampToValueAtTime(peak, at + rise);
}

/** A buffer of white noise, the same for the same seed. */
export function noise(ctx: Context, seconds: number, seed = 1, channels = 1): any {
  const length = Math.max(1, Math.round(seconds * ctx.sampleRate));
  const buffer = ctx.createBuffer(channels, length, ctx.sampleRate);
  for (let c = 0; c < channels; c++) {
    const next = rng(seed + 7919 * c);
    const data = buffer.getChannelData(c);
    for (let i = 0; i < length; i++) data[i] = next() * 2 - 1;
  }
  return buffer;
}

/** Seconds a room rings by default. */
export const ROOM_SECONDS = 1.8;

/** A stereo room: decaying noise whose level falls 60 dB over `seconds`. */
export function room(ctx: Context, seconds = ROOM_SECONDS, seed = 3): any {
  const length = Math.max(1, Math.round(seconds * ctx.sampleRate));
  const buffer = ctx.createBuffer(2, length, ctx.sampleRate);
  const k = Math.log(1000) / length;
  for (let c = 0; c < 2; c++) {
    const next = rng(seed + 104729 * c);
    const data = buffer.getChannelData(c);
    // A few milliseconds of build-up keep the first reflection soft.
    const rise = Math.round(0.004 * ctx.sampleRate);
    for (let i = 0; i < length; i++) data[i] = (next() * 2 - 1) * Math.exp(-k * i) * Math.min(1, i / rise);
  }
  return buffer;
}

/** A noise source playing from `at` for `length` seconds into `to`. */
export function noiseSource(ctx: Context, buffer: any, to: Node, at: number, length: number): Node {
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  source.loop = true;
  source.connect(to);
  source.start(at);
  source.stop(at + length);
  return source;
}

/** An oscillator of `type` at `frequency` playing from `at` for `length` seconds into `to`. */
export function tone(ctx: Context, type: string, frequency: number, to: Node, at: number, length: number, detune = 0): Node {
  const osc = ctx.createOscillator();
  osc.type = type;
  osc.frequency.value = frequency;
  // Setting `value` is an event at time 0: a ramp the caller adds would run from the
  // film's start. Anchored here, it runs from the sound's own start wherever it is placed.
  osc.frequency.setValueAtTime(frequency, at);
  if (detune) osc.detune.value = detune;
  osc.connect(to);
  osc.start(at);
  osc.stop(at + length);
  return osc;
}

/** A gain node into `to`. */
export function gain(ctx: Context, value: number, to: Node): Node {
  const g = ctx.createGain();
  g.gain.value = value;
  g.connect(to);
  return g;
}

/** A filter node into `to`. */
export function filter(ctx: Context, type: string, frequency: number, q: number, to: Node): Node {
  const f = ctx.createBiquadFilter();
  f.type = type;
  f.frequency.value = frequency;
  f.Q.value = q;
  f.connect(to);
  return f;
}

/** Renders `build(ctx, out)` into a mono buffer of `seconds`: a one-shot sample to play many times. */
export function sample(seconds: number, build: (ctx: Context, out: Node) => void): Promise<any> {
  const ctx = new globalThis.OfflineAudioContext(1, Math.max(1, Math.round(seconds * RATE)), RATE);
  build(ctx, ctx.destination);
  return ctx.startRendering();
}
