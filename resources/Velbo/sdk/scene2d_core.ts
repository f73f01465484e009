// velbo/_scene2d: the frame-description side of the library. This piece holds the
// numbers, colours, paints and the last pass that makes every frame decodable.

declare const globalThis: Record<string, any>;

// A finite number, or `fallback` (NaN and infinities would serialise as null).
export function finite(v: unknown, fallback = 0): number {
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) ? n : fallback;
}

// ---- Colours -------------------------------------------------------------

const named: Record<string, [number, number, number, number]> = {
  white: [255, 255, 255, 1], black: [0, 0, 0, 1], transparent: [0, 0, 0, 0], red: [255, 0, 0, 1],
  green: [0, 128, 0, 1], blue: [0, 0, 255, 1], gray: [128, 128, 128, 1], grey: [128, 128, 128, 1],
  yellow: [255, 255, 0, 1], cyan: [0, 255, 255, 1], magenta: [255, 0, 255, 1], orange: [255, 165, 0, 1],
  purple: [128, 0, 128, 1], pink: [255, 192, 203, 1],
};

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

function hslToRgb(h: number, s: number, l: number): [number, number, number] {
  const a = s * Math.min(l, 1 - l);
  const H = (h / 360 - Math.floor(h / 360)) * 12;
  const f = (n: number) => {
    const k = (n + H) % 12;
    return l - a * Math.max(-1, Math.min(Math.min(k - 3, 9 - k), 1));
  };
  return [f(0) * 255, f(8) * 255, f(4) * 255];
}

// Reads every colour text the engine accepts into [r, g, b, a] (0-255, alpha 0-1);
// undefined for anything else.
export function parseColor(text: string): [number, number, number, number] | undefined {
  const c = String(text).trim().toLowerCase();
  if (named[c]) return [...named[c]] as [number, number, number, number];
  if (c.startsWith("#")) {
    let h = c.slice(1);
    if (h.length === 3 || h.length === 4) h = h.split("").map((x) => x + x).join("");
    if (h.length === 6) h += "ff";
    if (h.length !== 8 || !/^[0-9a-f]+$/.test(h)) return undefined;
    const v = [0, 2, 4, 6].map((i) => parseInt(h.slice(i, i + 2), 16));
    return [v[0], v[1], v[2], v[3] / 255];
  }
  const open = c.indexOf("(");
  if (open < 0 || !c.endsWith(")")) return undefined;
  const parts = c.slice(open + 1, -1).split(/[\s,/]+/).filter((p) => p.length > 0);
  if (parts.length < 3 || parts.length > 4) return undefined;
  if (c.startsWith("rgb")) {
    const v = parts.map((p, i) => {
      const n = p.endsWith("%") ? parseFloat(p) / 100 : i < 3 ? parseFloat(p) / 255 : parseFloat(p);
      return clamp01(n);
    });
    if (v.some((n) => !Number.isFinite(n))) return undefined;
    return [v[0] * 255, v[1] * 255, v[2] * 255, v.length > 3 ? v[3] : 1];
  }
  if (c.startsWith("hsl")) {
    const v = parts.map((p) => (p.endsWith("deg") ? parseFloat(p) : p.endsWith("%") ? parseFloat(p) / 100 : parseFloat(p)));
    if (v.some((n) => !Number.isFinite(n))) return undefined;
    const [r, g, b] = hslToRgb(v[0], clamp01(v[1]), clamp01(v[2]));
    return [r, g, b, v.length > 3 ? clamp01(v[3]) : 1];
  }
  return undefined;
}

const round3 = (v: number) => Math.round(v * 1000) / 1000;

export function rgb(r: number, g: number, b: number, a = 1): string {
  const c = (v: number) => Math.round(Math.min(255, Math.max(0, finite(v))));
  return `rgba(${c(r)}, ${c(g)}, ${c(b)}, ${round3(clamp01(finite(a, 1)))})`;
}

export function hsl(h: number, s: number, l: number, a = 1): string {
  const [r, g, b] = hslToRgb(finite(h), clamp01(finite(s) > 1 ? finite(s) / 100 : finite(s)), clamp01(finite(l) > 1 ? finite(l) / 100 : finite(l)));
  return rgb(r, g, b, a);
}

// The colour with its alpha multiplied by `a`.
export function withAlpha(color: string, a: number): string {
  const c = parseColor(color);
  if (!c) return color;
  return rgb(c[0], c[1], c[2], c[3] * clamp01(finite(a, 1)));
}

// Linear blend of two colours in sRGB; t is clamped to 0...1.
export function mix(from: string, to: string, t: number): string {
  const a = parseColor(from);
  const b = parseColor(to);
  if (!a || !b) return t < 0.5 ? from : to;
  const k = clamp01(finite(t));
  return rgb(a[0] + (b[0] - a[0]) * k, a[1] + (b[1] - a[1]) * k, a[2] + (b[2] - a[2]) * k, a[3] + (b[3] - a[3]) * k);
}

// ---- Paints and shadows ----------------------------------------------------

export type Stop = { o: number; c: string } | [number, string] | string;

function stopList(stops: Stop[]): { o: number; c: string }[] {
  const n = stops.length;
  return stops.map((s, i) => {
    if (typeof s === "string") return { o: n > 1 ? i / (n - 1) : 0, c: s };
    if (Array.isArray(s)) return { o: finite(s[0]), c: String(s[1]) };
    return { o: finite(s.o), c: String(s.c) };
  });
}

export function solid(color: string) {
  return { color };
}

// A linear gradient across the painted shape, `angle` in degrees (0 runs left to right).
export function linearGradient(angle: number, stops: Stop[]) {
  return { kind: "linear" as const, angle: finite(angle), stops: stopList(stops) };
}

// A radial gradient; without a centre it sits at the shape's local origin.
export function radialGradient(opts: { cx?: number; cy?: number; r?: number; r0?: number }, stops: Stop[]) {
  const p: Record<string, unknown> = { kind: "radial", stops: stopList(stops) };
  if (opts.cx !== undefined) p.cx = finite(opts.cx);
  if (opts.cy !== undefined) p.cy = finite(opts.cy);
  if (opts.r !== undefined) p.rx = finite(opts.r, 1);
  if (opts.r0 !== undefined) p.r0 = finite(opts.r0);
  return p;
}

export function shadow(color: string, blur = 0, ox = 0, oy = 0) {
  return { color, blur: finite(blur), ox: finite(ox), oy: finite(oy) };
}

// A paint from a colour text or a paint object.
export function paintOf(p: unknown): Record<string, unknown> | undefined {
  if (p === undefined || p === null) return undefined;
  if (typeof p === "string") return { color: p };
  return p as Record<string, unknown>;
}

const blendModeNames = [
  "normal", "source-over", "multiply", "screen", "lighter", "add", "plus-lighter", "max", "lighten",
  "hard-light", "difference", "source-in", "destination-out", "replace", "copy", "luminosity", "overlay",
  "darken", "destination-in", "source-atop", "destination-over", "destination-atop", "source-out", "xor",
] as const;
export type BlendMode = (typeof blendModeNames)[number];
export const blendModes: BlendMode[] = [...blendModeNames];

// ---- Making frames decodable ------------------------------------------------

const nodeNumbers = [
  "perspective", "letterSpacing", "scaleX", "scaleY", "rotation", "opacity", "rotateX", "rotateY", "saturate",
  "lineWidth", "dashOffset", "start", "end", "startOffset", "endOffset", "spacing", "fontSize", "fontWeight",
  "lineHeight",
];
const nodeTexts = ["fill", "stroke", "compOp", "lineCap", "lineJoin", "d", "text", "fontFamily", "textAlign", "textWrap", "src", "fit"];
const cmdNumbers = [
  "x", "y", "dx", "dy", "dw", "dh", "sw", "sh", "sx", "sy", "alpha", "blur", "strokeWidth", "lineWidth", "miter",
  "dashOffset", "letterSpacing", "maxWidth", "videoTime", "videoStart",
];

function numberList(v: unknown): number[] | undefined {
  if (!Array.isArray(v)) return undefined;
  return v.map((x) => finite(x));
}

function fixPaint(p: any): any {
  if (p === undefined || p === null) return undefined;
  if (typeof p === "string") return { color: p };
  if (typeof p !== "object") return undefined;
  const out: any = { ...p };
  for (const k of ["x0", "y0", "x1", "y1", "r0", "r1", "angle", "cx", "cy", "rx"]) {
    if (out[k] !== undefined && !Number.isFinite(out[k])) delete out[k];
  }
  if (Array.isArray(out.stops)) out.stops = stopList(out.stops);
  return out;
}

function fixShadow(s: any): any {
  if (!s || typeof s !== "object" || typeof s.color !== "string") return undefined;
  return { color: s.color, blur: finite(s.blur), ox: finite(s.ox), oy: finite(s.oy) };
}

function fixPathSpec(p: any): any {
  if (p === undefined || p === null) return undefined;
  if (typeof p === "string") return { d: p };
  if (typeof p.toSpec === "function") return p.toSpec();
  const out: any = {};
  if (typeof p.d === "string") out.d = p.d;
  for (const k of ["box", "roundRect", "circle", "ellipse"]) if (Array.isArray(p[k])) out[k] = numberList(p[k]);
  return out;
}

export function fixCommand(c: any): any {
  if (!c || typeof c !== "object" || typeof c.op !== "string") return undefined;
  const out: any = { ...c };
  for (const k of cmdNumbers) {
    if (out[k] === undefined || out[k] === null) continue;
    if (!Number.isFinite(out[k])) delete out[k];
  }
  for (const k of ["batch", "gpuTargetId"]) if (out[k] !== undefined) out[k] = Math.round(finite(out[k]));
  if (out.path !== undefined) out.path = fixPathSpec(out.path);
  for (const k of ["paint", "strokePaint"]) if (out[k] !== undefined) out[k] = fixPaint(out[k]);
  if (out.shadow !== undefined) out.shadow = fixShadow(out.shadow);
  if (Array.isArray(out.dash)) out.dash = numberList(out.dash);
  if (Array.isArray(out.children)) out.children = fixCommands(out.children);
  if (out.group) {
    const g: any = { ...out.group };
    for (const k of ["x", "y", "ox", "oy", "sx", "sy", "rotate", "alpha", "blur"]) {
      if (g[k] !== undefined && !Number.isFinite(g[k])) delete g[k];
    }
    if (g.matrix !== undefined) g.matrix = numberList(g.matrix);
    if (g.clip !== undefined) g.clip = fixPathSpec(g.clip);
    out.group = g;
  }
  if (Array.isArray(out.discs)) {
    out.discs = out.discs.map((d: any) => ({ x: finite(d.x), y: finite(d.y), r: finite(d.r), c: String(d.c ?? "#fff"), ...(d.s !== undefined ? { s: finite(d.s) } : {}) }));
  }
  if (Array.isArray(out.lines)) {
    out.lines = out.lines.map((l: any) => ({ x0: finite(l.x0), y0: finite(l.y0), x1: finite(l.x1), y1: finite(l.y1), w: finite(l.w), c: String(l.c ?? "#fff") }));
  }
  if (Array.isArray(out.ribbonPts)) out.ribbonPts = out.ribbonPts.map((p: any) => numberList(p) ?? [0, 0]);
  if (Array.isArray(out.ribbonWidths)) out.ribbonWidths = numberList(out.ribbonWidths);
  return out;
}

export function fixCommands(list: unknown[]): any[] {
  const out: any[] = [];
  for (const c of list) {
    const f = fixCommand(c);
    if (f) out.push(f);
  }
  return out;
}

// Every node with its five required keys as finite numbers, integers integral and
// no NaN anywhere a decoder would read it.
export function fixNode(n: any): any {
  if (!n || typeof n !== "object") return { kind: "node", x: 0, y: 0, w: 0, h: 0 };
  const out: any = { ...n };
  out.kind = typeof n.kind === "string" ? n.kind : "node";
  out.x = finite(n.x);
  out.y = finite(n.y);
  out.w = finite(n.w);
  out.h = finite(n.h);
  for (const k of nodeNumbers) {
    if (out[k] === undefined || out[k] === null) continue;
    if (!Number.isFinite(out[k])) delete out[k];
  }
  for (const k of nodeTexts) if (out[k] !== undefined && out[k] !== null && typeof out[k] !== "string") out[k] = String(out[k]);
  if (out.sides !== undefined) out.sides = Math.round(finite(out.sides, 6));
  for (const k of ["radii", "lineDash", "bezier"]) if (out[k] !== undefined) out[k] = numberList(out[k]);
  if (Array.isArray(out.points)) out.points = out.points.map((p: any) => (Array.isArray(p) ? [finite(p[0]), finite(p[1])] : [finite(p?.x), finite(p?.y)]));
  for (const k of ["linearGrad", "radialGrad"]) if (out[k] !== undefined) out[k] = fixPaint(out[k]);
  if (Array.isArray(out.shadows)) out.shadows = out.shadows.map(fixShadow).filter((s: any) => s);
  if (Array.isArray(out.effects)) {
    out.effects = out.effects.filter((e: any) => e && typeof e.kind === "string").map((e: any) => {
      const f: any = { kind: e.kind };
      if (e.amount !== undefined) f.amount = finite(e.amount);
      if (e.radius !== undefined) f.radius = finite(e.radius);
      if (typeof e.color === "string") f.color = e.color;
      return f;
    });
  }
  if (Array.isArray(out.runs)) out.runs = out.runs.map((r: any) => (typeof r === "string" ? { text: r } : { ...r, text: String(r.text ?? "") }));
  if (Array.isArray(out.children)) out.children = out.children.filter((c: any) => c && typeof c === "object").map(fixNode);
  if (Array.isArray(out.drawCmds)) out.drawCmds = fixCommands(out.drawCmds);
  return out;
}
