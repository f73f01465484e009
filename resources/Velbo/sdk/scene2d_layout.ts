// Layout: text measuring and wrapping, and rows, columns and grids that place
// sized nodes by their centres.

// The CSS-like font text the engine parses ("700.0 28.0px Inter" style, plain numbers allowed).
export function fontText(size: number, family = "Inter", weight = 400): string {
  return `${finite(weight, 400)} ${finite(size, 24)}px ${family}`;
}

function fontSizeOf(font: string): number {
  const m = /([0-9.]+)px/.exec(font);
  return m ? parseFloat(m[1]) : 24;
}

// The advance width of one line; an estimate when the engine's text layout is absent.
export function measureText(value: string, font = "24px Inter", spacing = 0): number {
  const host = globalThis.__velboMeasureText;
  if (typeof host === "function") {
    const w = host(String(value), font, finite(spacing));
    if (typeof w === "number" && Number.isFinite(w)) return w;
  }
  const size = fontSizeOf(font);
  let units = 0;
  for (const ch of String(value)) {
    const code = ch.codePointAt(0) ?? 0;
    units += code > 0x2e80 ? 1 : ch === " " ? 0.28 : /[ilj.,:;'!|]/.test(ch) ? 0.3 : /[mwMW]/.test(ch) ? 0.85 : 0.56;
  }
  return units * size + Math.max(0, [...String(value)].length - 1) * finite(spacing);
}

// Greedy word wrap to `maxWidth`; text without spaces (CJK) breaks between characters.
export function wrapText(value: string, maxWidth: number, font = "24px Inter", spacing = 0): string[] {
  const out: string[] = [];
  for (const paragraph of String(value).split("\n")) {
    const words = /\s/.test(paragraph) ? paragraph.split(/(\s+)/) : [...paragraph];
    let line = "";
    for (const word of words) {
      const next = line + word;
      if (line.trim() !== "" && measureText(next.trimEnd(), font, spacing) > maxWidth) {
        out.push(line.trimEnd());
        line = word.trimStart();
      } else {
        line = next;
      }
    }
    out.push(line.trimEnd());
  }
  return out;
}

type Sized = { w: number; h: number; x?: number; y?: number; [k: string]: unknown };
type Align = "start" | "center" | "end";

function place(items: Sized[], axis: "x" | "y", gap: number, align: Align) {
  const along = axis === "x" ? "w" : "h";
  const across = axis === "x" ? "h" : "w";
  const other = axis === "x" ? "y" : "x";
  const total = items.reduce((s, n) => s + finite(n[along]), 0) + gap * Math.max(0, items.length - 1);
  const thick = items.reduce((m, n) => Math.max(m, finite(n[across])), 0);
  let cursor = -total / 2;
  const placed = items.map((n) => {
    const size = finite(n[along]);
    const offset = align === "start" ? -(thick - finite(n[across])) / 2 : align === "end" ? (thick - finite(n[across])) / 2 : 0;
    const out = { ...n, [axis]: cursor + size / 2, [other]: offset };
    cursor += size + gap;
    return out;
  });
  return { placed, total, thick };
}

// Children side by side, left to right, centred on the row's origin.
export function row(items: Sized[], o: { x?: number; y?: number; gap?: number; align?: Align } = {}): any {
  const { placed, total, thick } = place(items, "x", finite(o.gap), o.align ?? "center");
  return { kind: "node", x: finite(o.x), y: finite(o.y), w: total, h: thick, children: placed };
}

// Children one below the other, centred on the column's origin.
export function column(items: Sized[], o: { x?: number; y?: number; gap?: number; align?: Align } = {}): any {
  const { placed, total, thick } = place(items, "y", finite(o.gap), o.align ?? "center");
  return { kind: "node", x: finite(o.x), y: finite(o.y), w: thick, h: total, children: placed };
}

// Children in cells of a grid, row by row.
export function grid(items: Sized[], o: { columns: number; cellW: number; cellH: number; gap?: number; x?: number; y?: number }): any {
  const cols = Math.max(1, Math.round(finite(o.columns, 1)));
  const rows = Math.ceil(items.length / cols);
  const gap = finite(o.gap);
  const w = cols * o.cellW + (cols - 1) * gap;
  const h = rows * o.cellH + Math.max(0, rows - 1) * gap;
  const children = items.map((n, i) => ({
    ...n,
    x: -w / 2 + (i % cols) * (o.cellW + gap) + o.cellW / 2,
    y: -h / 2 + Math.floor(i / cols) * (o.cellH + gap) + o.cellH / 2,
  }));
  return { kind: "node", x: finite(o.x), y: finite(o.y), w, h, children };
}

// A point of the stage box by name: "center", "top", "bottomRight" ...; origin at the centre.
export function anchor(name: string, width: number, height: number, margin = 0): { x: number; y: number } {
  const n = name.toLowerCase();
  const x = n.includes("left") ? -width / 2 + margin : n.includes("right") ? width / 2 - margin : 0;
  const y = n.includes("top") ? -height / 2 + margin : n.includes("bottom") ? height / 2 - margin : 0;
  return { x, y };
}
