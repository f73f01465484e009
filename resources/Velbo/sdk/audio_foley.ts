// velbo/_audio/foley: everyday sounds made from the engine's effects, and typing.

import { effect, SoundEffect, EffectOptions } from "velbo/_audio/sfx";
import { rng, num } from "velbo/_audio/math";

/** Everyday sounds: `foley.step(1.2)` is a footstep 1.2 seconds in. */
export const foley = {
  step: effect("thud", { gain: 0.55, pitch: 1.7 }),
  tap: effect("tick", { gain: 0.8, pitch: 0.75 }),
  type: effect("key", { gain: 0.7 }),
  paper: effect("whoosh", { gain: 0.35, pitch: 2.4 }),
  drop: effect("thud", { pitch: 0.8 }),
  camera: effect("shutter"),
  bubble: effect("pop", { pitch: 1.4, gain: 0.8 }),
  ding: effect("chime", { pitch: 1.5, gain: 0.6 }),
};

export interface TypingOptions extends EffectOptions {
  /** Characters per second (default 12). */
  cps?: number;
}

/**
 * One keystroke per character of `text` (or `text` keystrokes when it is a number),
 * `cps` per second from `at` seconds; spaces and line breaks are silent. Each key sounds
 * a little different, the same on every run.
 */
export function typing(at: number, text: string | number, options: TypingOptions = {}): SoundEffect[] {
  const cps = Math.max(0.1, num(options.cps, 12));
  const chars = typeof text === "number" ? Array.from({ length: Math.max(0, Math.min(100000, Math.floor(text))) }, () => "x") : Array.from(String(text));
  const jitter = rng(chars.length + 17);
  const out: SoundEffect[] = [];
  chars.forEach((c, i) => {
    const pitch = num(options.pitch, 1) * (0.92 + 0.16 * jitter());
    const gain = num(options.gain, 0.7) * (0.8 + 0.2 * jitter());
    if (c.trim() === "") return;
    const e: SoundEffect = { kind: "key", atSecs: at + i / cps, gain, pitch };
    if (options.pan !== undefined) e.pan = options.pan;
    out.push(e);
  });
  return out;
}
