// The imperative canvas: one method per canvas command, recorded as a list that a
// canvas node carries as its drawCmds.

type Paintish = string | Record<string, any>;
type PathLike = string | Record<string, unknown> | { toSpec(): Record<string, unknown> };

function spec(p: PathLike): Record<string, unknown> {
  if (typeof p === "string") return { d: p };
  if (typeof (p as any).toSpec === "function") return (p as any).toSpec();
  return p as Record<string, unknown>;
}

function common(cmd: any, o: any) {
  if (!o) return cmd;
  if (o.alpha !== undefined) cmd.alpha = finite(o.alpha, 1);
  if (typeof o.blend === "string") cmd.blend = o.blend;
  if (o.shadow) cmd.shadow = o.shadow;
  if (o.blur !== undefined) cmd.blur = finite(o.blur);
  return cmd;
}

export class Canvas {
  readonly cmds: any[] = [];
  private stack: any[][] = [];
  constructor(readonly width = 0, readonly height = 0) {}

  private get list(): any[] {
    return this.stack.length ? this.stack[this.stack.length - 1] : this.cmds;
  }
  // Appends a command as is (for commands this class has no method for).
  push(cmd: Record<string, unknown>): this {
    this.list.push(cmd);
    return this;
  }
  clear(): this {
    return this.push({ op: "clear" });
  }
  fill(path: PathLike, paint: Paintish, o?: { rule?: "nonzero" | "evenodd"; alpha?: number; blend?: string; shadow?: any; blur?: number }): this {
    const cmd: any = { op: "fill", path: spec(path), paint: paintOf(paint) };
    if (o?.rule) cmd.rule = o.rule;
    return this.push(common(cmd, o));
  }
  stroke(path: PathLike, paint: Paintish, o: { width?: number; cap?: string; join?: string; miter?: number; dash?: number[]; dashOffset?: number; alpha?: number; blend?: string; shadow?: any; blur?: number } = {}): this {
    const cmd: any = { op: "stroke", path: spec(path), paint: paintOf(paint), lineWidth: finite(o.width, 1) };
    if (o.cap) cmd.lineCap = o.cap;
    if (o.join) cmd.lineJoin = o.join;
    if (o.miter !== undefined) cmd.miter = finite(o.miter, 10);
    if (o.dash) cmd.dash = o.dash;
    if (o.dashOffset !== undefined) cmd.dashOffset = finite(o.dashOffset);
    return this.push(common(cmd, o));
  }
  rect(x: number, y: number, w: number, h: number, paint: Paintish, radius = 0): this {
    return this.fill({ box: radius > 0 ? [x, y, w, h, radius] : [x, y, w, h] }, paint);
  }
  circle(cx: number, cy: number, r: number, paint: Paintish): this {
    return this.fill({ circle: [cx, cy, r] }, paint);
  }
  ellipse(cx: number, cy: number, rx: number, ry: number, paint: Paintish): this {
    return this.fill({ ellipse: [cx, cy, rx, ry] }, paint);
  }
  line(x0: number, y0: number, x1: number, y1: number, paint: Paintish, width = 1, cap = "round"): this {
    return this.stroke(`M${finite(x0)} ${finite(y0)}L${finite(x1)} ${finite(y1)}`, paint, { width, cap });
  }
  text(value: string, x: number, y: number, o: { font?: string; paint?: Paintish; align?: string; baseline?: string; letterSpacing?: number; maxWidth?: number; outline?: Paintish; outlineWidth?: number; alpha?: number; blend?: string; shadow?: any } = {}): this {
    const cmd: any = { op: "text", text: String(value), x: finite(x), y: finite(y) };
    if (o.font) cmd.font = o.font;
    if (o.paint !== undefined) cmd.paint = paintOf(o.paint);
    if (o.align) cmd.align = o.align;
    if (o.baseline) cmd.baseline = o.baseline;
    if (o.letterSpacing !== undefined) cmd.letterSpacing = finite(o.letterSpacing);
    if (o.maxWidth !== undefined) cmd.maxWidth = finite(o.maxWidth);
    if (o.outline !== undefined) {
      cmd.strokePaint = paintOf(o.outline);
      cmd.strokeWidth = finite(o.outlineWidth, 1);
    }
    return this.push(common(cmd, o));
  }
  image(src: string, dx: number, dy: number, dw = 0, dh = 0, o: { crop?: [number, number, number, number]; alpha?: number; blend?: string } = {}): this {
    const cmd: any = { op: "image", imgSrc: String(src), dx: finite(dx), dy: finite(dy), dw: finite(dw), dh: finite(dh) };
    if (o.crop) [cmd.sx, cmd.sy, cmd.sw, cmd.sh] = o.crop.map((v) => finite(v));
    return this.push(common(cmd, o));
  }
  video(src: string, time: number, dx: number, dy: number, dw?: number, dh?: number, o: { from?: number; alpha?: number; blend?: string } = {}): this {
    const cmd: any = { op: "video", imgSrc: String(src), videoTime: finite(time), dx: finite(dx), dy: finite(dy) };
    if (dw !== undefined) cmd.dw = finite(dw);
    if (dh !== undefined) cmd.dh = finite(dh);
    if (o.from !== undefined) cmd.videoStart = finite(o.from);
    return this.push(common(cmd, o));
  }
  // Draws `body` with a transform, opacity, blend, blur or clip of its own.
  group(g: { x?: number; y?: number; ox?: number; oy?: number; sx?: number; sy?: number; scale?: number; rotate?: number; alpha?: number; blur?: number; blend?: string; matrix?: number[]; reset?: boolean; clip?: PathLike }, body: (c: this) => void): this {
    const group: any = {};
    for (const k of ["x", "y", "ox", "oy", "sx", "sy", "rotate", "alpha", "blur"]) if ((g as any)[k] !== undefined) group[k] = finite((g as any)[k]);
    if (g.scale !== undefined) group.sx = group.sy = finite(g.scale, 1);
    if (g.blend) group.blend = g.blend;
    if (g.matrix) group.matrix = g.matrix;
    if (g.reset) group.reset = true;
    if (g.clip !== undefined) group.clip = spec(g.clip);
    const children: any[] = [];
    this.stack.push(children);
    try {
      body(this);
    } finally {
      this.stack.pop();
    }
    return this.push({ op: "group", group, children });
  }
  translate(x: number, y: number, body: (c: this) => void): this {
    return this.group({ x, y }, body);
  }
  // Draws `body` once into a layer kept by the engine under `key`, placed at dx, dy.
  cachedLayer(key: string, sw: number, sh: number, body: (c: Canvas) => void, dest: { dx?: number; dy?: number; dw?: number; dh?: number } = {}): this {
    const cmd: any = { op: "cachedLayer", layerKey: String(key), sw: finite(sw), sh: finite(sh), dx: finite(dest.dx), dy: finite(dest.dy) };
    if (dest.dw !== undefined) cmd.dw = finite(dest.dw);
    if (dest.dh !== undefined) cmd.dh = finite(dest.dh);
    const available = typeof globalThis.__velboLayerAvailable === "function" && globalThis.__velboLayerAvailable(String(key)) === true;
    if (!available) {
      const inner = new Canvas(sw, sh);
      body(inner);
      cmd.children = inner.cmds;
    }
    return this.push(cmd);
  }
  discs(list: { x: number; y: number; r: number; c: string; s?: number }[]): this {
    return this.push({ op: "discs", discs: list });
  }
  lines(list: { x0: number; y0: number; x1: number; y1: number; w: number; c: string }[]): this {
    return this.push({ op: "lines", lines: list });
  }
  ribbon(points: [number, number][], widths: number[], paint: Paintish, cap?: string): this {
    const cmd: any = { op: "ribbon", ribbonPts: points, ribbonWidths: widths, paint: paintOf(paint) };
    if (cap) cmd.ribbonCap = cap;
    return this.push(cmd);
  }
  // Many fills, strokes and texts as one numeric record list (see Records).
  records(body: (r: Records) => void): this {
    const r = new Records();
    body(r);
    for (const cmd of r.commands()) this.push(cmd);
    return this;
  }
  // Many discs and lines as one shape batch when rendering, particles otherwise.
  shapes(body: (s: Shapes) => void): this {
    const s = new Shapes();
    body(s);
    for (const cmd of s.commands()) this.push(cmd);
    return this;
  }
  gpuTarget(id: number, dx: number, dy: number, dw: number, dh: number): this {
    return this.push({ op: "gpuTarget", gpuTargetId: Math.round(finite(id)), dx: finite(dx), dy: finite(dy), dw: finite(dw), dh: finite(dh) });
  }
  scene3d(world: Record<string, unknown> | { toJSON(): Record<string, unknown> }, dx: number, dy: number, dw: number, dh: number): this {
    const record = typeof (world as any).toJSON === "function" ? (world as any).toJSON() : world;
    return this.push({ op: "scene3d", scene3d: record, dx: finite(dx), dy: finite(dy), dw: finite(dw), dh: finite(dh) });
  }
}

// Runs a drawing function on a fresh canvas and returns its commands.
export function recordCanvas(draw: (c: Canvas) => void, size?: { w: number; h: number }): any[] {
  const c = new Canvas(size?.w ?? 0, size?.h ?? 0);
  draw(c);
  return c.cmds;
}

// A canvas node (origin at its centre, or at its top-left corner with `topLeft`).
export function canvas(w: number, h: number, draw: (c: Canvas) => void, props: Record<string, any> = {}): any {
  const kind = props.topLeft ? "canvas2d" : "canvas";
  const { topLeft: _t, ...rest } = props;
  return { kind, x: 0, y: 0, ...rest, w: finite(w), h: finite(h), drawCmds: recordCanvas(draw, { w, h }) };
}
