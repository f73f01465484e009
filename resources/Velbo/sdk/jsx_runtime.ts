// The JSX factory: elements become frame-description nodes, components are called
// with their props, fragments flatten into their parent's children.

export const __Fragment = Symbol.for("velbo.fragment");

// Element names that differ from the node kinds they stand for.
const kindAliases: Record<string, string> = { group: "node", text: "txt", image: "img" };

function flatten(children: unknown[], out: unknown[] = []): unknown[] {
  for (const child of children) {
    if (child === null || child === undefined || child === false || child === true) continue;
    if (Array.isArray(child)) flatten(child, out);
    else out.push(child);
  }
  return out;
}

export function __jsx(type: unknown, props: Record<string, unknown> | null, ...children: unknown[]): unknown {
  const kids = flatten(children);
  if (type === __Fragment) return kids;
  if (typeof type === "function") return type({ ...(props ?? {}), children: kids });
  const kind = kindAliases[String(type)] ?? String(type);
  const node: Record<string, unknown> = { kind, x: 0, y: 0, w: 0, h: 0, ...(props ?? {}) };
  if (typeof node.r === "number" && (kind === "circle" || kind === "polygon")) {
    node.w = node.h = 2 * (node.r as number);
    delete node.r;
  }
  const texts = kids.filter((k) => typeof k === "string" || typeof k === "number");
  const nodes = kids.filter((k) => typeof k === "object");
  if (kind === "txt" && texts.length > 0 && node.text === undefined) node.text = texts.join("");
  if (nodes.length > 0) node.children = [...((node.children as unknown[]) ?? []), ...nodes];
  return node;
}
