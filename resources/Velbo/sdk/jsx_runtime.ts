// The JSX factory: elements become frame-description nodes, components are called
// with their props, fragments flatten into their parent's children.

import { element } from "velbo/_scene2d";
// Loaded with the JSX factory, before any project module, so that a project's own
// kit finds the painter's globals when it is patched even if it never imports velbo.
import "velbo/_painter2d";
// Likewise the score runtime, so that the engine can synthesise any film's sound.
import "velbo/_audio/stage";

export const __Fragment = Symbol.for("velbo.fragment");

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
  return element(String(type), props, kids);
}
