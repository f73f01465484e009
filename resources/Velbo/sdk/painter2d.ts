// velbo/_painter2d: an immediate-mode painter over canvas commands (paths, layers,
// line batches). The library's own Path is what `velbo` exports; kit patches reach
// for Layer.pixels, Path.commands/polylines, LineBatch and Draw.lines here.

declare const globalThis: Record<string, any>;

import { finite, paintOf, fixCommands } from "velbo/_scene2d";

const fmt = (v: number) => String(Math.round(finite(v) * 1000) / 1000);

// A path built with drawing calls; its spec is SVG path data.
export class Path {
  private parts: string[] = [];
  private verbs: number[] = [];
  moveTo(x: number, y: number): this {
    this.parts.push(`M${fmt(x)} ${fmt(y)}`);
    this.verbs.push(1, finite(x), finite(y));
    return this;
  }
  lineTo(x: number, y: number): this {
    this.parts.push(`L${fmt(x)} ${fmt(y)}`);
    this.verbs.push(2, finite(x), finite(y));
    return this;
  }
  quadTo(cx: number, cy: number, x: number, y: number): this {
    this.parts.push(`Q${fmt(cx)} ${fmt(cy)} ${fmt(x)} ${fmt(y)}`);
    this.verbs.push(3, finite(cx), finite(cy), finite(x), finite(y));
    return this;
  }
  cubicTo(c1x: number, c1y: number, c2x: number, c2y: number, x: number, y: number): this {
    this.parts.push(`C${fmt(c1x)} ${fmt(c1y)} ${fmt(c2x)} ${fmt(c2y)} ${fmt(x)} ${fmt(y)}`);
    this.verbs.push(4, finite(c1x), finite(c1y), finite(c2x), finite(c2y), finite(x), finite(y));
    return this;
  }
  close(): this {
    this.parts.push("Z");
    this.verbs.push(5);
    return this;
  }
  // An arc of the circle (cx, cy, r) from angle a0 to a1 (radians), as cubic pieces.
  arc(cx: number, cy: number, r: number, a0: number, a1: number): this {
    const steps = Math.max(1, Math.ceil(Math.abs(a1 - a0) / (Math.PI / 2)));
    const da = (a1 - a0) / steps;
    const k = (4 / 3) * Math.tan(da / 4);
    let a = a0;
    const px = (t: number) => cx + r * Math.cos(t);
    const py = (t: number) => cy + r * Math.sin(t);
    if (this.verbs.length === 0) this.moveTo(px(a), py(a));
    else this.lineTo(px(a), py(a));
    for (let i = 0; i < steps; i++) {
      const b = a + da;
      this.cubicTo(px(a) - k * r * Math.sin(a), py(a) + k * r * Math.cos(a), px(b) + k * r * Math.sin(b), py(b) - k * r * Math.cos(b), px(b), py(b));
      a = b;
    }
    return this;
  }
  rect(x: number, y: number, w: number, h: number): this {
    return this.moveTo(x, y).lineTo(x + w, y).lineTo(x + w, y + h).lineTo(x, y + h).close();
  }
  circle(cx: number, cy: number, r: number): this {
    this.moveTo(cx + r, cy);
    this.arc(cx, cy, r, 0, Math.PI * 2);
    return this.close();
  }
  polyline(points: [number, number][], closed = false): this {
    points.forEach((p, i) => (i ? this.lineTo(p[0], p[1]) : this.moveTo(p[0], p[1])));
    return closed ? this.close() : this;
  }
  get d(): string {
    return this.parts.join("");
  }
  toSpec(): { d: string } {
    return { d: this.d };
  }
  // The flat command list: 1 move, 2 line, 3 quad, 4 cubic, 5 close, each with its points.
  commands(): number[] {
    return verbsOf(this).slice();
  }
  // The path flattened into polylines, one per subpath.
  polylines(tolerance = 0.5): [number, number][][] {
    return flatten(verbsOf(this), tolerance);
  }
  // A path read from a flat command list.
  static fromCommands(list: ArrayLike<number>): Path {
    const p = new Path();
    for (let i = 0; i < list.length; ) {
      const v = list[i++];
      if (v === 1) p.moveTo(list[i++], list[i++]);
      else if (v === 2) p.lineTo(list[i++], list[i++]);
      else if (v === 3) p.quadTo(list[i++], list[i++], list[i++], list[i++]);
      else if (v === 4) p.cubicTo(list[i++], list[i++], list[i++], list[i++], list[i++], list[i++]);
      else if (v === 5) p.close();
      else break;
    }
    return p;
  }
}

// Kit paths borrow commands and polylines from here; theirs are read back from their
// SVG data through the engine, since they keep no verb list of this shape.
function verbsOf(p: any): number[] {
  if (Array.isArray(p.verbs)) return p.verbs;
  const spec = typeof p.toSpec === "function" ? p.toSpec() : typeof p.d === "string" ? { d: p.d } : undefined;
  const host = globalThis.__velboPathCommands;
  const list = spec && typeof host === "function" ? host(JSON.stringify(spec)) : undefined;
  return list ? Array.from(list as ArrayLike<number>) : [];
}

function flatten(verbs: number[], tolerance: number): [number, number][][] {
  const out: [number, number][][] = [];
  let cur: [number, number][] = [];
  let x = 0, y = 0, sx = 0, sy = 0;
  const seg = (len: number) => Math.max(2, Math.min(64, Math.ceil(len / Math.max(0.05, tolerance * 8))));
  for (let i = 0; i < verbs.length; ) {
    const v = verbs[i++];
    if (v === 1) {
      if (cur.length) out.push(cur);
      x = sx = verbs[i++];
      y = sy = verbs[i++];
      cur = [[x, y]];
    } else if (v === 2) {
      x = verbs[i++];
      y = verbs[i++];
      cur.push([x, y]);
    } else if (v === 3 || v === 4) {
      const n = v === 3 ? 4 : 6;
      const p = verbs.slice(i, i + n);
      i += n;
      const pts = v === 3 ? [x, y, ...p] : [x, y, ...p];
      const len = Math.hypot(pts[pts.length - 2] - x, pts[pts.length - 1] - y) + 1;
      const steps = seg(len);
      for (let s = 1; s <= steps; s++) {
        const t = s / steps, u = 1 - t;
        if (v === 3) {
          cur.push([u * u * pts[0] + 2 * u * t * pts[2] + t * t * pts[4], u * u * pts[1] + 2 * u * t * pts[3] + t * t * pts[5]]);
        } else {
          cur.push([
            u * u * u * pts[0] + 3 * u * u * t * pts[2] + 3 * u * t * t * pts[4] + t * t * t * pts[6],
            u * u * u * pts[1] + 3 * u * u * t * pts[3] + 3 * u * t * t * pts[5] + t * t * t * pts[7],
          ]);
        }
      }
      x = pts[pts.length - 2];
      y = pts[pts.length - 1];
    } else if (v === 5) {
      if (cur.length) cur.push([sx, sy]);
      x = sx;
      y = sy;
    } else break;
  }
  if (cur.length) out.push(cur);
  return out;
}

// Line segments collected for one particle draw.
export class LineBatch {
  segs: { x0: number; y0: number; x1: number; y1: number; w: number; c: string }[] = [];
  seg(x0: number, y0: number, x1: number, y1: number, w = 1, c = "#fff"): this {
    this.segs.push({ x0, y0, x1, y1, w, c });
    return this;
  }
  get length(): number {
    return this.segs.length;
  }
}

export const lineBatch = () => new LineBatch();

// A recorder of canvas commands with a save/restore stack of nested command lists.
export class Draw {
  _cmds: any[] = [];
  _stack: any[][] = [this._cmds];
  _cur(): any[] {
    return this._stack[this._stack.length - 1];
  }
  fill(path: Path | Record<string, unknown> | string, paint: unknown, o: Record<string, any> = {}): this {
    const spec = path instanceof Path ? path.toSpec() : typeof path === "string" ? { d: path } : path;
    this._cur().push({ op: "fill", path: spec, paint: paintOf(paint), ...o });
    return this;
  }
  stroke(path: Path | Record<string, unknown> | string, paint: unknown, width = 1, o: Record<string, any> = {}): this {
    const spec = path instanceof Path ? path.toSpec() : typeof path === "string" ? { d: path } : path;
    this._cur().push({ op: "stroke", path: spec, paint: paintOf(paint), lineWidth: finite(width, 1), ...o });
    return this;
  }
  text(value: string, x: number, y: number, o: Record<string, any> = {}): this {
    this._cur().push({ op: "text", text: String(value), x: finite(x), y: finite(y), ...o, ...(o.paint !== undefined ? { paint: paintOf(o.paint) } : {}) });
    return this;
  }
  // An image, a video (a source with __nurvoVideo) or a layer placed at p.
  image(src: any, p: Record<string, any> = {}): this {
    const rect = { dx: finite(p.x), dy: finite(p.y), dw: finite(p.w), dh: finite(p.h) };
    const common: any = {};
    if (p.alpha !== undefined) common.alpha = finite(p.alpha, 1);
    if (typeof p.blend === "string") common.blend = p.blend;
    if (src instanceof Layer) {
      this._cur().push({ op: "group", group: { x: rect.dx, y: rect.dy, sx: (rect.dw || src.width) / (src.width || 1), sy: (rect.dh || src.height) / (src.height || 1) }, children: src.cmds, ...common });
    } else if (src && src.__nurvoVideo) {
      this._cur().push({ op: "video", imgSrc: String(src.src), videoTime: finite(p.time ?? src.time), ...rect, ...common });
    } else {
      this._cur().push({ op: "image", imgSrc: String(src?.src ?? src), ...rect, ...common });
    }
    return this;
  }
  lines(batch: LineBatch, o: Record<string, any> = {}): this {
    this._cur().push({ op: "lines", lines: batch.segs.slice(), ...o });
    return this;
  }
  save(g: Record<string, any> = {}): this {
    const children: any[] = [];
    this._cur().push({ op: "group", group: g, children });
    this._stack.push(children);
    return this;
  }
  restore(): this {
    if (this._stack.length > 1) this._stack.pop();
    return this;
  }
}

let layerCount = 0;

// An offscreen layer: a command list of a logical size, drawn once and placed many times.
export class Layer {
  cmds: any[] = [];
  readonly id: string;
  constructor(readonly width: number, readonly height: number, id?: string) {
    this.id = id ?? `layer${++layerCount}`;
  }
  draw<T>(body: (d: Draw) => T): T {
    const d = new Draw();
    const result = body(d);
    this.cmds = d._cmds;
    return result;
  }
  // RGBA bytes of the layer rasterised by the engine; empty when it cannot.
  pixels(): Uint8ClampedArray {
    const host = globalThis.__velboRasterLayerPixels;
    if (typeof host !== "function") return new Uint8ClampedArray(0);
    return host(this.width, this.height, JSON.stringify(fixCommands(this.cmds)));
  }
}

export const layer = (w: number, h: number, opts: { id?: string } = {}) => new Layer(w, h, opts.id);

// Globals that project kits are wired to when they load.
// A kit layer without an id of its own gets one for the life of the context.
const layerKeys = new WeakMap<object, string>();
function layerKey(src: any): string {
  if (src.id !== undefined && src.id !== null) return String(src.id);
  if (src.key !== undefined && src.key !== null) return String(src.key);
  let key = layerKeys.get(src);
  if (key === undefined) {
    key = `kitLayer${++layerCount}`;
    layerKeys.set(src, key);
  }
  return key;
}

globalThis.__velboEncodeLayerDrawCmd = (src: any, x: number, y: number, w: number, h: number, alpha: number, blend: unknown, _flip: boolean) => {
  const key = layerKey(src);
  const cmd: any = { op: "cachedLayer", layerKey: key, sw: finite(src.width), sh: finite(src.height), dx: finite(x), dy: finite(y), dw: finite(w), dh: finite(h) };
  if (alpha !== 1) cmd.alpha = finite(alpha, 1);
  if (typeof blend === "string" && blend !== "") cmd.blend = blend;
  const available = typeof globalThis.__velboLayerAvailable === "function" && globalThis.__velboLayerAvailable(key) === true;
  if (!available) cmd.children = Array.isArray(src.cmds) ? src.cmds : [];
  return cmd;
};

globalThis.__velboOutlinePath = (PathType: any, value: string, font: string, spacing = 0, align = "left", baseline = "alphabetic") => {
  const out = new PathType();
  const host = globalThis.__velboGlyphPath;
  const list = typeof host === "function" ? host(String(value), String(font), finite(spacing), String(align), String(baseline)) : undefined;
  if (!list) return out;
  const cmds = Path.fromCommands(list).commands();
  for (let i = 0; i < cmds.length; ) {
    const v = cmds[i++];
    if (v === 1) out.moveTo(cmds[i++], cmds[i++]);
    else if (v === 2) out.lineTo(cmds[i++], cmds[i++]);
    else if (v === 3) {
      if (typeof out.quadTo === "function") out.quadTo(cmds[i++], cmds[i++], cmds[i++], cmds[i++]);
      else out.quadraticCurveTo(cmds[i++], cmds[i++], cmds[i++], cmds[i++]);
    } else if (v === 4) {
      if (typeof out.cubicTo === "function") out.cubicTo(cmds[i++], cmds[i++], cmds[i++], cmds[i++], cmds[i++], cmds[i++]);
      else out.bezierCurveTo(cmds[i++], cmds[i++], cmds[i++], cmds[i++], cmds[i++], cmds[i++]);
    } else if (v === 5) (out.close ?? out.closePath).call(out);
  }
  return out;
};

globalThis.__velboInstallBoxPath = (api: any) => {
  const P = api?.Path?.prototype;
  if (!P) return;
  if (!P.box) {
    P.box = function (x: number, y: number, w: number, h: number, r = 0) {
      const rr = Math.max(0, Math.min(r, Math.abs(w) / 2, Math.abs(h) / 2));
      if (rr <= 0) return this.rect ? this.rect(x, y, w, h) : this;
      this.moveTo(x + rr, y);
      this.lineTo(x + w - rr, y);
      (this.quadTo ?? this.quadraticCurveTo).call(this, x + w, y, x + w, y + rr);
      this.lineTo(x + w, y + h - rr);
      (this.quadTo ?? this.quadraticCurveTo).call(this, x + w, y + h, x + w - rr, y + h);
      this.lineTo(x + rr, y + h);
      (this.quadTo ?? this.quadraticCurveTo).call(this, x, y + h, x, y + h - rr);
      this.lineTo(x, y + rr);
      (this.quadTo ?? this.quadraticCurveTo).call(this, x, y, x + rr, y);
      return (this.close ?? this.closePath).call(this);
    };
  }
  if (typeof api.boxPath !== "function") api.boxPath = (x: number, y: number, w: number, h: number, r = 0) => new api.Path().box(x, y, w, h, r);
};
