// Nodes of the frame description, built from element names and props: the one
// place where the friendly props of JSX and the builders become node keys.

const kindAliases: Record<string, string> = { group: "node", text: "txt", image: "img" };

function applyFill(node: any, fill: unknown) {
  if (fill === undefined || fill === null) return;
  if (typeof fill === "string") {
    node.fill = fill;
    return;
  }
  const p: any = fill;
  if (typeof p.color === "string") node.fill = p.color;
  else if (p.kind === "radial" || p.rx !== undefined) node.radialGrad = p;
  else node.linearGrad = p;
}

// An element of the given name (or kind) with props and flattened children.
export function element(type: string, props: Record<string, any> | null, kids: unknown[]): any {
  const p: Record<string, any> = { ...(props ?? {}) };
  if (type === "video") return videoNode(p);
  const kind = kindAliases[type] ?? type;
  const node: any = { kind, x: 0, y: 0, w: 0, h: 0 };
  const { fill, shadow: oneShadow, blend, draw, r, size, key: _key, ...rest } = p;
  Object.assign(node, rest);
  applyFill(node, fill);
  if (oneShadow) node.shadows = [...(node.shadows ?? []), oneShadow];
  if (typeof blend === "string") node.compOp = blend;
  if (typeof r === "number" && (kind === "circle" || kind === "polygon")) node.w = node.h = 2 * r;
  else if (typeof r === "number" && node.radii === undefined) node.radii = [r];
  if (typeof size === "number") {
    node.w = node.w || size;
    node.h = node.h || size;
  }
  if (typeof draw === "function" && (kind === "canvas" || kind === "canvas2d")) {
    node.drawCmds = [...(node.drawCmds ?? []), ...recordCanvas(draw, kind === "canvas2d" ? { w: node.w, h: node.h } : undefined)];
  }
  const texts = kids.filter((k) => typeof k === "string" || typeof k === "number");
  const nodes = kids.filter((k) => typeof k === "object" && k !== null);
  if (kind === "txt" && texts.length > 0 && node.text === undefined) node.text = texts.join("");
  if (kind === "txt" && node.text !== undefined) node.text = String(node.text);
  if (nodes.length > 0) node.children = [...(node.children ?? []), ...nodes];
  return node;
}

// A canvas node showing one video frame at `time` seconds of the file (`from` is where
// the stream starts in the file).
function videoNode(p: Record<string, any>): any {
  const w = finite(p.w);
  const h = finite(p.h);
  const cmd: any = { op: "video", imgSrc: String(p.src ?? ""), videoTime: finite(p.time), dx: -w / 2, dy: -h / 2 };
  if (w > 0) cmd.dw = w;
  if (h > 0) cmd.dh = h;
  if (p.from !== undefined) cmd.videoStart = finite(p.from);
  const node: any = { kind: "canvas", x: finite(p.x), y: finite(p.y), w, h, drawCmds: [cmd] };
  for (const k of ["opacity", "rotation", "scaleX", "scaleY", "radii", "clip"]) if (p[k] !== undefined) node[k] = p[k];
  if (typeof p.blend === "string") node.compOp = p.blend;
  return node;
}

// Builders for code that prefers functions to JSX.
export const node = (props: Record<string, any> = {}, ...children: any[]) => element("node", props, children.flat());
export const rect = (props: Record<string, any> = {}) => element("rect", props, []);
export const circle = (props: Record<string, any> = {}) => element("circle", props, []);
export const text = (value: string, props: Record<string, any> = {}) => element("txt", { ...props, text: value }, []);
export const image = (src: string, props: Record<string, any> = {}) => element("img", { ...props, src }, []);
export const path = (d: string, props: Record<string, any> = {}) => element("path", { ...props, d }, []);
