// ---- Ruby annotations ----------------------------------------------------------------

export interface RubyPart {
  /** The base text. */
  base: string;
  /** The annotation set above it (none for plain text). */
  ruby?: string;
}

/** Parses "漢字(かんじ)" or "{base|ruby}" marks into parts. */
export function parseRuby(source: string): RubyPart[] {
  const parts: RubyPart[] = [];
  const re = /\{([^|}]+)\|([^}]+)\}|([\u3400-\u9fff\uf900-\ufaff々]+)[(（]([^)）]+)[)）]/g;
  let last = 0;
  let m: RegExpExecArray | null;
  while ((m = re.exec(source))) {
    if (m.index > last) parts.push({ base: source.slice(last, m.index) });
    parts.push(m[1] !== undefined ? { base: m[1], ruby: m[2] } : { base: m[3], ruby: m[4] });
    last = re.lastIndex;
  }
  if (last < source.length) parts.push({ base: source.slice(last) });
  return parts;
}

export interface RubyProps {
  /** Text with ruby marks, or parts. */
  text: string | RubyPart[];
  x?: number;
  y?: number;
  fontSize?: number;
  fontFamily?: string;
  fontWeight?: number;
  fill?: string;
  /** Colour of the annotations (default: the fill, a little transparent). */
  rubyFill?: string;
  /** Annotation size as a fraction of the font size (default 0.5). */
  rubyScale?: number;
  /** Gap between base and annotation, in units of the font size (default 0.1). */
  rubyGap?: number;
  letterSpacing?: number;
  /** 0...1: how much of the line is revealed, left to right (default 1). */
  reveal?: number;
}

/** One line of text with ruby annotations centred above their base text. */
export function Ruby(p: RubyProps): Node {
  const size = p.fontSize ?? 64;
  const family = p.fontFamily ?? "Noto Sans CJK SC";
  const weight = p.fontWeight ?? 700;
  const scale = p.rubyScale ?? 0.5;
  const spacing = p.letterSpacing ?? 0;
  const parts = typeof p.text === "string" ? parseRuby(p.text) : p.text;
  const font = fontText(size, family, weight);
  const rubyFont = fontText(size * scale, family, weight);
  const widths = parts.map((part) => Math.max(measureText(part.base, font, spacing), part.ruby ? measureText(part.ruby, rubyFont) : 0));
  const total = widths.reduce((a, b) => a + b, 0);
  const fill = p.fill ?? "#fff";
  const rubyFill = p.rubyFill ?? withAlpha(fill, 0.8);
  const reveal = clamp(p.reveal ?? 1);
  const rubyY = -(size / 2 + (p.rubyGap ?? 0.1) * size + (size * scale) / 2);
  let cursor = -total / 2;
  const children: Node[] = [];
  parts.forEach((part, i) => {
    const w = widths[i];
    const cx = cursor + w / 2;
    const shown = clamp((reveal * total - (cursor + total / 2)) / Math.max(1, w));
    cursor += w;
    if (shown <= 0) return;
    const common = { fontFamily: family, fontWeight: weight, textAlign: "center", letterSpacing: spacing, textWrap: "none", opacity: shown };
    children.push({ kind: "txt", x: cx, y: 0, w, h: size * 1.3, text: part.base, fontSize: size, fill, ...common } as Node);
    if (part.ruby) {
      children.push({ kind: "txt", x: cx, y: rubyY, w, h: size * scale * 1.3, text: part.ruby, fontSize: size * scale, fill: rubyFill, ...common } as Node);
    }
  });
  return group({ x: p.x ?? 0, y: p.y ?? 0, w: total, h: size * (1.3 + scale * 1.3 + (p.rubyGap ?? 0.1)) }, children);
}

/** The same props as Ruby, the text given as children: <RubyText>漢字(かんじ)</RubyText>. */
export function RubyText(p: Omit<RubyProps, "text"> & { children?: unknown }): Node {
  const text = childList(p.children).filter((c) => typeof c === "string" || typeof c === "number").join("");
  return Ruby({ ...p, text });
}
