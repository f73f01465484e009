// velbo/_audio/ducking: making room for other sounds. Ducking under speech is done by
// the mixer (a clip's `duck` depth); pumping on the beat is done here, in the part's own
// graph, as a gain that dips on every beat and swells back before the next.

import { clamp } from "velbo/_audio/math";

/** Beat times of a part's timeline, as the part's clock gives them. */
export interface BeatTimes {
  /** Seconds between beats. */
  beatSec: number;
  /** Seconds of the part's first beat on its own timeline (0 when it starts on a beat). */
  first: number;
}

/**
 * Dips `param` (a gain of 1) on every beat from `from` to `to` seconds: down by `depth`
 * (0...1) at the beat, back to 1 with `release` seconds of time constant.
 */
export function pump(param: any, beats: BeatTimes, from: number, to: number, depth: number, release = 0): void {
  const d = clamp(depth, 0, 1);
  if (!(d > 0) || !(beats.beatSec > 0)) return;
  const back = release > 0 ? release : beats.beatSec / 5;
  let t = beats.first;
  if (t < from) t += Math.ceil((from - t) / beats.beatSec) * beats.beatSec;
  // Bounded by the part's own length.
  for (; t < to; t += beats.beatSec) {
    param.setValueAtTime(1 - d, t);
    param.setTargetAtTime(1, t + 0.004, back);
  }
}

/** Default ducking depths under speech, in dB, by lane. */
export const duckDepths: Record<string, number> = { music: 9, effects: 4 };
