// Shape batches: thousands of discs and lines handed to the engine as one buffer
// while rendering, as a particle command otherwise.

// The engine's limit on shapes per frame, checked here too so that a runaway loop
// ends before its list takes the memory.
const maxShapes = 1000000;

export class Shapes {
  readonly discList: { x: number; y: number; r: number; c: string; s?: number }[] = [];
  readonly lineList: { x0: number; y0: number; x1: number; y1: number; w: number; c: string }[] = [];

  private count(): void {
    if (this.discList.length + this.lineList.length >= maxShapes) throw new Error(`Frame has more than ${maxShapes} shapes in batches`);
  }
  disc(x: number, y: number, r: number, c: string, s?: number): this {
    this.count();
    this.discList.push(s === undefined ? { x, y, r, c } : { x, y, r, c, s });
    return this;
  }
  line(x0: number, y0: number, x1: number, y1: number, w: number, c: string): this {
    this.count();
    this.lineList.push({ x0, y0, x1, y1, w, c });
    return this;
  }

  // 48-byte instances: geometry, premultiplied colour, params (kind code third).
  encode(): Float32Array {
    const out = new Float32Array((this.discList.length + this.lineList.length) * 12);
    let i = 0;
    const colour = (c: string) => {
      const v = parseColor(c) ?? [255, 255, 255, 1];
      const a = v[3];
      return [(v[0] / 255) * a, (v[1] / 255) * a, (v[2] / 255) * a, a];
    };
    for (const d of this.discList) {
      if (!(d.r > 0)) continue;
      out.set([d.x, d.y, d.r, d.r, ...colour(d.c), 0, 0, -1, d.s ?? 0], i);
      i += 12;
    }
    for (const l of this.lineList) {
      if (!(l.w > 0)) continue;
      out.set([l.x0, l.y0, l.x1, l.y1, ...colour(l.c), l.w / 2, 0, -2, 0], i);
      i += 12;
    }
    return out.subarray(0, i);
  }

  commands(): any[] {
    if (this.discList.length + this.lineList.length === 0) return [];
    const host = globalThis.__velboShapes;
    if (typeof host === "function") {
      const data = this.encode();
      if (data.length > 0) {
        const batch = host(data);
        if (typeof batch === "number" && batch >= 0) return [{ op: "batch", batch }];
      }
    }
    return [{ op: "discs", discs: this.discList, lines: this.lineList }];
  }
}
