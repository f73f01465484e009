// ---- Scene composition -------------------------------------------------------------

/** Scenes back to back from a list of [id, seconds, render] entries. */
export function scenes(list: [string, number, ((ctx: any) => Content)?][]): { id: string; duration: number; render?: (ctx: any) => Content }[] {
  return list.map(([id, duration, render]) => (render ? { id, duration, render } : { id, duration }));
}

/** A cross-fade weight pair for two layers: [outgoing opacity, incoming opacity]. */
export function crossfade(t: number, at: number, duration = 0.5): [number, number] {
  const k = tween(t, at, duration, Easing.inOutSine);
  return [1 - k, k];
}

/** A progress bar node, width from 0 to `width` as `progress` goes 0 -> 1. */
export function ProgressBar(p: { progress: number; width: number; height?: number; x?: number; y?: number; fill?: string; track?: string }): Node {
  const h = p.height ?? 6;
  const k = clamp(p.progress);
  return group({ x: p.x ?? 0, y: p.y ?? 0, w: p.width, h }, [
    { kind: "rect", x: 0, y: 0, w: p.width, h, fill: p.track ?? "rgba(255, 255, 255, 0.15)", radii: [h / 2] },
    { kind: "rect", x: (-p.width + p.width * k) / 2, y: 0, w: p.width * k, h, fill: p.fill ?? "#fff", radii: [h / 2] },
  ]);
}

/** Children of a grid, with `columns` cells per row. */
export function Grid(p: { columns: number; cellW: number; cellH: number; gap?: number; x?: number; y?: number; children?: unknown }): Node {
  return grid(childList(p.children) as any[], p);
}

/** A position of the stage by name ("topLeft", "bottom" ...), `margin` in from the edge. */
export function Anchor(p: { at: string; width: number; height: number; margin?: number; children?: unknown }): Node {
  const { x, y } = anchor(p.at, p.width, p.height, p.margin ?? 0);
  return group({ x, y }, childList(p.children));
}

/** Shows its children only inside a shape (a node such as <circle r={80} />); the shape itself is not drawn. */
export function Mask(p: { shape: Node; children?: unknown }): Node {
  const { fill: _f, stroke: _s, linearGrad: _l, radialGrad: _r, children: own, ...shape } = p.shape as any;
  return { ...shape, clip: true, children: [...(own ?? []), ...childList(p.children).flat().filter((c) => c && typeof c === "object")] } as Node;
}
