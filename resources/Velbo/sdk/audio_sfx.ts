// velbo/_audio/sfx: short interface sounds for the film's `sfx` list. The engine makes
// them itself from fixed recipes when it mixes, so they cost nothing to render.

/** Seconds from the film start, or a cue: "scene" (its start) or "scene.cue". */
export type SoundTime = number | string;

export interface SoundEffect {
  kind: string;
  atSecs: SoundTime;
  /** Linear gain (1: as designed). */
  gain?: number;
  /** Playback speed (1: as designed; 2 is an octave up). */
  pitch?: number;
  /** -1 left ... 1 right. */
  pan?: number;
}

export interface EffectOptions {
  gain?: number;
  pitch?: number;
  pan?: number;
}

/** An effect of the engine's `kind` at `at`, with the preset's settings under the caller's. */
export const effect = (kind: string, preset: EffectOptions = {}) => (at: SoundTime, options: EffectOptions = {}): SoundEffect => {
  const e: SoundEffect = { kind, atSecs: at };
  for (const key of ["gain", "pitch", "pan"] as const) {
    const value = options[key] ?? preset[key];
    if (value !== undefined) e[key] = value;
  }
  return e;
};

/** The engine's sound effects: `sfx.whoosh(2)` is a whoosh two seconds in. */
export const sfx = {
  click: effect("click"),
  doubleClick: effect("doubleclick"),
  key: effect("key"),
  tick: effect("tick"),
  pop: effect("pop"),
  whoosh: effect("whoosh"),
  chime: effect("chime"),
  thud: effect("thud"),
  shutter: effect("shutter"),
};
