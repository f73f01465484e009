// velbo/_audio/math: pitch, level and random numbers for the sound library.

const LETTERS: Record<string, number> = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };

/** MIDI number of a note: "C4" is 60, "A4" 69; sharps (#, ♯) and flats (b, ♭); numbers pass. */
export function midi(note: string | number): number {
  if (typeof note === "number") {
    if (!Number.isFinite(note)) throw new Error(`Unknown note ${note}`);
    return note;
  }
  const m = /^\s*([A-Ga-g])([#♯b♭]*)(-?\d+)\s*$/.exec(String(note));
  if (!m) throw new Error(`Unknown note "${note}" (write it like C4, F#3 or Bb2)`);
  let n = LETTERS[m[1].toUpperCase()];
  for (const a of m[2]) n += a === "#" || a === "♯" ? 1 : -1;
  return n + 12 * (Number(m[3]) + 1);
}

/** Frequency in Hz of a note name or MIDI number (A4 = 440 Hz). */
export const hz = (note: string | number): number => 440 * Math.pow(2, (midi(note) - 69) / 12);

/** Linear gain of a level in decibels. */
export const dbToGain = (db: number): number => Math.pow(10, db / 20);

export const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

/** A number, or the fallback when it is missing or not finite. */
export const num = (v: unknown, fallback: number): number => {
  const n = typeof v === "number" ? v : v === undefined || v === null ? NaN : Number(v);
  return Number.isFinite(n) ? n : fallback;
};

/** A deterministic generator of numbers in [0, 1): the same seed gives the same sounds. */
export function rng(seed: number): () => number {
  let s = (Math.floor(seed) ^ 0x9e3779b9) >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
