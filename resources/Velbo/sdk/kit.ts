// velbo/kit: composition, layout, typography and ready-made motion on top of velbo.

import { defineRuzodi, clamp, lerp, easeInOut, Easing, interpolate, spring, tween, stagger, beatClock, withAlpha, measureText, fontText, wrapText, row, column, grid, anchor } from "velbo";
import type { Node, Content, EasingFn } from "velbo";

export { defineRuzodi, clamp, lerp, easeInOut, row, column, grid, anchor };

type Props = Record<string, any> & { children?: unknown };

// JSX hands a component its children as a list; a direct call may give one child.
const childList = (children: unknown): unknown[] =>
  Array.isArray(children) ? children : children === undefined || children === null ? [] : [children];

const group = (props: Record<string, unknown>, children: unknown[]): Node =>
  ({ kind: "node", x: 0, y: 0, w: 0, h: 0, ...props, children: children.flat().filter((c) => c && typeof c === "object") }) as Node;

// ---- Composition ----------------------------------------------------------------

/** Shows its children only while from <= t < to. */
export function Show(p: { t: number; from?: number; to?: number; children?: unknown }): Content {
  const from = p.from ?? -Infinity, to = p.to ?? Infinity;
  return p.t >= from && p.t < to ? group({}, childList(p.children)) : [];
}

/** Places children with a transform, opacity and blend of their own. */
export function Layer(p: Props): Node {
  const { children, ...rest } = p;
  return group(rest, childList(children));
}

/** Children in a row, left to right, centred. */
export function Row(p: { x?: number; y?: number; gap?: number; align?: "start" | "center" | "end"; children?: unknown }): Node {
  return row(childList(p.children) as any[], p);
}

/** Children in a column, top to bottom, centred. */
export function Column(p: { x?: number; y?: number; gap?: number; align?: "start" | "center" | "end"; children?: unknown }): Node {
  return column(childList(p.children) as any[], p);
}

/** A filled stage-sized backdrop, solid or a gradient paint. */
export function Backdrop(p: { width: number; height: number; fill: unknown }): Node {
  return { kind: "rect", x: 0, y: 0, w: p.width, h: p.height, ...(typeof p.fill === "string" ? { fill: p.fill } : (p.fill as any)?.kind === "radial" ? { radialGrad: p.fill } : { linearGrad: p.fill }) } as Node;
}

// ---- Motion -----------------------------------------------------------------------

export interface MotionOptions {
  /** Seconds at which the motion starts. */
  at?: number;
  /** Seconds it lasts. */
  duration?: number;
  easing?: EasingFn;
}

const progressOf = (t: number, o: MotionOptions) => tween(t, o.at ?? 0, o.duration ?? 0.6, o.easing ?? Easing.outCubic);

/** Opacity 0 -> 1. */
export const fadeIn = (t: number, o: MotionOptions = {}) => ({ opacity: progressOf(t, o) });
/** Opacity 1 -> 0. */
export const fadeOut = (t: number, o: MotionOptions = {}) => ({ opacity: 1 - progressOf(t, o) });
/** Slides in from an offset while fading in. */
export function slideIn(t: number, o: MotionOptions & { dx?: number; dy?: number } = {}) {
  const k = progressOf(t, o);
  return { dx: lerp(o.dx ?? 0, 0, k), dy: lerp(o.dy ?? 40, 0, k), opacity: k };
}
/** Scale from 0 with a spring overshoot. */
export function pop(t: number, o: { at?: number; stiffness?: number; damping?: number } = {}) {
  const local = t - (o.at ?? 0);
  const s = local < 0 ? 0 : spring({ t: local, stiffness: o.stiffness ?? 220, damping: o.damping ?? 14 });
  return { scaleX: s, scaleY: s, opacity: clamp(local * 8) };
}

/** A node with a motion applied: dx/dy move it, the rest are node keys. */
export function animate(n: Node, motion: Record<string, number>): Node {
  const { dx = 0, dy = 0, ...keys } = motion;
  const out: any = { ...n, x: n.x + dx, y: n.y + dy };
  for (const [k, v] of Object.entries(keys)) out[k] = k === "opacity" && n.opacity !== undefined ? (n.opacity as number) * v : v;
  return out as Node;
}

/** Items appear one after another, `each` seconds apart. */
export function Stagger(p: { t: number; each?: number; at?: number; duration?: number; dy?: number; children?: unknown }): Node[] {
  const kids = childList(p.children).filter((c) => c && typeof c === "object") as Node[];
  return kids.map((k, i) => animate(k, slideIn(stagger(p.t, i, p.each ?? 0.12), { at: p.at ?? 0, duration: p.duration ?? 0.5, dy: p.dy ?? 24 })));
}

/** Typewriter: the first characters of `text` shown at t, `cps` characters per second. */
export function typewriter(text: string, t: number, cps = 24): string {
  const chars = [...text];
  return chars.slice(0, clamp(Math.floor(t * cps), 0, chars.length)).join("");
}

/** A count-up from `from` to `to` over the motion. */
export const countUp = (t: number, from: number, to: number, o: MotionOptions = {}) => interpolate(progressOf(t, o), [0, 1], [from, to]);

/** 1 on every beat of a tempo, decaying; handy for scale and glow. */
export const beatPulse = (t: number, bpm: number, decay = 0.15) => beatClock({ bpm }).pulse(t, decay);

// ---- Typography helpers ---------------------------------------------------------------

/** A paragraph wrapped to a width, as a txt node with the lines joined. */
export function Paragraph(p: { text?: string; width: number; fontSize?: number; fontFamily?: string; fontWeight?: number; fill?: string; x?: number; y?: number; align?: "left" | "center" | "right"; lineHeight?: number; opacity?: number; shadow?: { color: string; blur?: number; ox?: number; oy?: number }; children?: unknown }): Node {
  const size = p.fontSize ?? 32;
  const family = p.fontFamily ?? "Inter";
  const weight = p.fontWeight ?? 400;
  const value = p.text ?? childList(p.children).filter((c) => typeof c === "string" || typeof c === "number").join("");
  const lines = wrapText(value, p.width, fontText(size, family, weight));
  const lh = p.lineHeight ?? size * 1.35;
  return {
    kind: "txt", x: p.x ?? 0, y: p.y ?? 0, w: p.width, h: lines.length * lh, text: lines.join("\n"), fontSize: size, fontFamily: family,
    fontWeight: weight, lineHeight: lh, textAlign: p.align ?? "left", textWrap: "none", fill: p.fill ?? "#fff",
    ...(p.opacity !== undefined ? { opacity: p.opacity } : {}), ...(p.shadow ? { shadows: [p.shadow] } : {}),
  } as Node;
}

export const shade = withAlpha;
export { measureText };
