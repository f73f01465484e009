// velbo/kit: helpers for building films; grows with the library.
export { defineRuzodi } from "velbo";

export const clamp = (v: number, lo = 0, hi = 1) => Math.min(hi, Math.max(lo, v));
export const lerp = (a: number, b: number, t: number) => a + (b - a) * t;
