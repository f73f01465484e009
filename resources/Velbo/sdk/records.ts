// Canvas records: long drawing programs as one Float64Array handed to the engine
// while rendering. Frames described without rendering (check, frame) get the same
// drawing as plain commands, so every frame stays describable in any order.

type RecordShape =
  | { d: string }
  | { rect: [number, number, number, number] }
  | { ellipse: [number, number, number, number] }
  | { roundRect: [number, number, number, number, number] }
  | { contours: { points: [number, number][]; closed?: boolean }[] };

interface RecordItem {
  kind: 0 | 1 | 2;
  color: string;
  alpha: number;
  blend: string;
  rule?: number;
  width?: number;
  cap?: string;
  join?: string;
  miter?: number;
  shape?: RecordShape;
  text?: string;
  font?: string;
  x?: number;
  y?: number;
  align?: string;
  baseline?: string;
  letterSpacing?: number;
  maxWidth?: number;
}

function shapeSpec(s: RecordShape): Record<string, unknown> {
  if ("d" in s) return { d: s.d };
  if ("rect" in s) return { box: s.rect };
  if ("ellipse" in s) return { ellipse: s.ellipse };
  if ("roundRect" in s) return { box: s.roundRect };
  let d = "";
  for (const c of s.contours) {
    c.points.forEach((p, i) => (d += `${i ? "L" : "M"}${p[0]} ${p[1]}`));
    if (c.closed) d += "Z";
  }
  return { d };
}

export class Records {
  private items: RecordItem[] = [];

  fill(shape: RecordShape, color: string, o: { alpha?: number; blend?: string; evenOdd?: boolean } = {}): this {
    this.items.push({ kind: 1, color, alpha: finite(o.alpha, 1), blend: o.blend ?? "", rule: o.evenOdd ? 1 : 0, shape });
    return this;
  }
  stroke(shape: RecordShape, color: string, o: { width?: number; cap?: string; join?: string; miter?: number; alpha?: number; blend?: string } = {}): this {
    this.items.push({ kind: 2, color, alpha: finite(o.alpha, 1), blend: o.blend ?? "", width: finite(o.width, 1), cap: o.cap ?? "", join: o.join ?? "", miter: finite(o.miter, 10), shape });
    return this;
  }
  text(value: string, x: number, y: number, color: string, o: { font?: string; align?: string; baseline?: string; letterSpacing?: number; maxWidth?: number; alpha?: number; blend?: string } = {}): this {
    this.items.push({ kind: 0, color, alpha: finite(o.alpha, 1), blend: o.blend ?? "", text: String(value), font: o.font ?? "", x: finite(x), y: finite(y), align: o.align ?? "", baseline: o.baseline ?? "", letterSpacing: finite(o.letterSpacing), maxWidth: finite(o.maxWidth) });
    return this;
  }
  get length(): number {
    return this.items.length;
  }

  // The numeric list and its string pool.
  encode(): { values: number[]; strings: string[] } {
    const strings: string[] = [];
    const index = new Map<string, number>();
    const str = (s: string) => {
      let i = index.get(s);
      if (i === undefined) {
        i = strings.length;
        strings.push(s);
        index.set(s, i);
      }
      return i;
    };
    const v: number[] = [];
    for (const it of this.items) {
      v.push(it.kind, str(it.color), it.alpha, str(it.blend));
      if (it.kind === 0) {
        v.push(str(it.text!), str(it.font!), it.x!, it.y!, str(it.align!), str(it.baseline!), it.letterSpacing!, it.maxWidth!);
        continue;
      }
      if (it.kind === 1) v.push(it.rule!);
      else v.push(it.width!, str(it.cap!), str(it.join!), it.miter!);
      const s = it.shape!;
      if ("d" in s) v.push(0, str(s.d));
      else if ("rect" in s) v.push(1, ...s.rect.map((x) => finite(x)));
      else if ("ellipse" in s) v.push(2, ...s.ellipse.map((x) => finite(x)));
      else if ("roundRect" in s) v.push(3, ...s.roundRect.map((x) => finite(x)));
      else {
        v.push(4, 0);
        const endAt = v.length - 1;
        for (const c of s.contours) {
          if (c.points.length === 0) continue;
          v.push(c.closed ? -c.points.length : c.points.length);
          for (const p of c.points) v.push(finite(p[0]), finite(p[1]));
        }
        v[endAt] = v.length;
      }
    }
    return { values: v, strings };
  }

  // One "records" command while rendering; the equivalent plain commands otherwise.
  commands(): any[] {
    if (this.items.length === 0) return [];
    const host = globalThis.__velboRecords;
    if (typeof host === "function") {
      const { values, strings } = this.encode();
      const batch = host(new Float64Array(values));
      if (typeof batch === "number" && batch >= 0) return [{ op: "records", batch, strings }];
    }
    return this.items.map((it) => {
      const cmd: any = { op: it.kind === 0 ? "text" : it.kind === 1 ? "fill" : "stroke", paint: { color: it.color } };
      if (it.alpha !== 1) cmd.alpha = it.alpha;
      if (it.blend) cmd.blend = it.blend;
      if (it.kind === 0) {
        Object.assign(cmd, { text: it.text, x: it.x, y: it.y, font: it.font || "24px Inter", letterSpacing: it.letterSpacing });
        if (it.align) cmd.align = it.align;
        if (it.baseline) cmd.baseline = it.baseline;
        if (it.maxWidth! > 0) cmd.maxWidth = it.maxWidth;
        return cmd;
      }
      cmd.path = shapeSpec(it.shape!);
      if (it.kind === 1) {
        if (it.rule) cmd.rule = "evenodd";
      } else {
        Object.assign(cmd, { lineWidth: it.width, miter: it.miter });
        if (it.cap) cmd.lineCap = it.cap;
        if (it.join) cmd.lineJoin = it.join;
      }
      return cmd;
    });
  }
}
