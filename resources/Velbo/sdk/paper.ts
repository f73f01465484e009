// velbo/_paper: the built-in material effects as shader layers. The engine hands over
// the shader texts and the noise texture through a provider: to `install` when a
// project kit's draw module loads, else as the global __velboPaperShaders.

declare const globalThis: Record<string, any>;

import { finite } from "velbo/_scene2d";
import { Field, GPUImage, LayerLike, Target, TargetFormat, frameTarget, gpuImage, program, rgba } from "velbo/_gpu";

interface Provided {
  noise: Float32Array;
  sizing: string;
  paper: string;
  grain: string;
}

type Provider = () => Provided | undefined;

let provider: Provider | undefined;
let provided: Provided | undefined;

// The texts and noise, asked for once per context.
function shaders(): Provided {
  if (provided) return provided;
  const ask: Provider | undefined = provider ?? globalThis.__velboPaperShaders;
  const got = typeof ask === "function" ? ask() : undefined;
  if (!got) throw new Error("The paper shaders are not available");
  provided = got;
  return got;
}

// The noise goes up with every effect drawn: an upload queued in a frame that is
// never painted would otherwise leave the target empty for later frames.
function noiseTarget(): Target {
  const t = frameTarget(128, 128, { pixelWidth: 128, pixelHeight: 128, format: "unorm", key: "velbo.paperNoise" });
  return t.upload(shaders().noise);
}

type Color = string | [number, number, number, number];

/** Placement of the pattern (or picture) inside the effect's box. */
export interface SizingOptions {
  /** "none", "contain" or "cover". */
  fit?: "none" | "contain" | "cover";
  zoom?: number;
  /** Degrees. */
  rotation?: number;
  offsetX?: number;
  offsetY?: number;
  originX?: number;
  originY?: number;
}

export interface EffectOptions extends SizingOptions {
  /** Pixels per logical unit; the frame's render scale by default. */
  scale?: number;
  /** Keeps the effect's target across frames under this key (otherwise one target per call). */
  key?: string | number;
  format?: TargetFormat;
}

export interface PaperOptions extends EffectOptions {
  /** A layer printed on the paper; it bends with the folds and crumples. */
  picture?: LayerLike;
  /** Keep only the picture's area (the paper shows through it). */
  clip?: boolean;
  /** Light direction in degrees (0 from the top, 90 from the right). */
  angle?: number;
  seed?: number;
  crumples?: number;
  crumpleCount?: number;
  wrinkles?: number;
  wrinkleSize?: number;
  folds?: number;
  foldOffsetX?: number;
  foldOffsetY?: number;
  foldSizeX?: number;
  foldSizeY?: number;
  roughness?: number;
  roughnessSize?: number;
  roughnessRows?: number;
  fiber?: number;
  fiberSize?: number;
  drops?: number;
  distortion?: number;
  blending?: number;
  colorBack?: Color;
  colorPaper?: Color;
  colorShadow?: Color;
}

export type GrainShape = "wave" | "dots" | "truchet" | "corners" | "ripple" | "blob" | "sphere";

export interface GrainOptions extends EffectOptions {
  /** Seconds; the shapes move with it. */
  time?: number;
  shape?: GrainShape;
  /** One to seven colours, from the shape's outside in. */
  colors?: Color[];
  colorBack?: Color;
  intensity?: number;
  noise?: number;
  softness?: number;
  /** The graphic's size in logical units (0: the effect's size). */
  worldWidth?: number;
  worldHeight?: number;
}

const fits = { none: 0, contain: 1, cover: 2 };
const shapes: GrainShape[] = ["wave", "dots", "truchet", "corners", "ripple", "blob", "sphere"];

const float = (names: string[]): Field[] => names.map((name) => ({ name, type: "float" }));
const float4 = (names: string[]): Field[] => names.map((name) => ({ name, type: "float4" }));

const sizingNames = ["fit", "zoom", "rotation", "offsetX", "offsetY", "originX", "originY"];
const paperFields: Field[] = [
  ...float(["isImage", "clip", ...sizingNames, "angle", "seed", "crumples", "crumpleCount", "wrinkles", "wrinkleSize",
    "folds", "foldOffsetX", "foldOffsetY", "foldSizeX", "foldSizeY", "roughness", "roughnessSize", "roughnessRows",
    "fiber", "fiberSize", "drops", "distortion", "blending"]),
  ...float4(["colorBack", "colorPaper", "colorShadow"]),
];
const grainFields: Field[] = [
  ...float([...sizingNames, "worldWidth", "worldHeight", "time", "shape", "intensity", "noise", "softness", "colorsCount"]),
  ...float4(["color0", "color1", "color2", "color3", "color4", "color5", "color6", "colorBack"]),
];

function sizing(o: SizingOptions, fit: number): Record<string, number> {
  return {
    fit: o.fit !== undefined ? fits[o.fit] ?? fit : fit, zoom: finite(o.zoom, 1), rotation: finite(o.rotation),
    offsetX: finite(o.offsetX), offsetY: finite(o.offsetY), originX: finite(o.originX, 0.5), originY: finite(o.originY, 0.5),
  };
}

// The effect's own target; its draws use "replace", which clears it first.
function output(width: number, height: number, o: EffectOptions, kind: string): Target {
  return frameTarget(width, height, { scale: o.scale, format: o.format, key: o.key === undefined ? undefined : `${kind}:${o.key}` });
}

/** Paper: grain, fibre, folds, wrinkles, crumples and drops lit from one side, alone or under a picture. */
export function paperTexture(width: number, height: number, o: PaperOptions = {}, prototype: object | null = null): GPUImage {
  const s = shaders();
  const noise = noiseTarget();
  let picture: Target = noise;
  if (o.picture) {
    picture = frameTarget(o.picture.width, o.picture.height, { scale: o.scale, key: o.key === undefined ? undefined : `paperPicture:${o.key}` });
    picture.layer(o.picture);
  }
  const n = (v: number | undefined, d: number) => finite(v, d);
  const uniforms = {
    isImage: o.picture ? 1 : 0, clip: o.clip ? 1 : 0, ...sizing(o, 2),
    angle: n(o.angle, 45), seed: n(o.seed, 0), crumples: n(o.crumples, 0.3), crumpleCount: n(o.crumpleCount, 7),
    wrinkles: n(o.wrinkles, 0.3), wrinkleSize: n(o.wrinkleSize, 0.5), folds: n(o.folds, 0.5),
    foldOffsetX: n(o.foldOffsetX, 0.5), foldOffsetY: n(o.foldOffsetY, 0.5), foldSizeX: n(o.foldSizeX, 0.6), foldSizeY: n(o.foldSizeY, 0.6),
    roughness: n(o.roughness, 0.1), roughnessSize: n(o.roughnessSize, 0.5), roughnessRows: n(o.roughnessRows, 0),
    fiber: n(o.fiber, 0.3), fiberSize: n(o.fiberSize, 0.5), drops: n(o.drops, 0), distortion: n(o.distortion, 0.3),
    blending: n(o.blending, 0.5),
    colorBack: rgba(o.colorBack, [0, 0, 0, 0]), colorPaper: rgba(o.colorPaper, [0.96, 0.94, 0.9, 1]), colorShadow: rgba(o.colorShadow, [0.3, 0.25, 0.2, 0.6]),
  };
  const p = program({ fields: paperFields, source: s.sizing + "\n" + s.paper, inputCount: 2 });
  const t = output(width, height, o, "paper").draw(p, { uniforms, inputs: [picture, noise], blend: "replace" });
  return gpuImage(t, finite(width), finite(height), prototype);
}

/** Grain gradient: up to seven colours in one of seven moving shapes, broken up by grainy noise. */
export function grainGradient(width: number, height: number, o: GrainOptions = {}, prototype: object | null = null): GPUImage {
  const s = shaders();
  const noise = noiseTarget();
  const colors = (o.colors && o.colors.length ? o.colors : ["#7300ff", "#eba8ff", "#00bfff", "#2b00ff"]).slice(0, 7);
  const uniforms: Record<string, number | number[]> = {
    ...sizing(o, 0), worldWidth: finite(o.worldWidth), worldHeight: finite(o.worldHeight), time: finite(o.time),
    shape: Math.max(0, shapes.indexOf(o.shape ?? "wave")) + 1, intensity: finite(o.intensity, 0.5), noise: finite(o.noise, 0.15),
    softness: finite(o.softness, 0.5), colorsCount: colors.length, colorBack: rgba(o.colorBack, [0, 0, 0, 0]),
  };
  for (let i = 0; i < 7; i++) uniforms[`color${i}`] = rgba(colors[i], [0, 0, 0, 0]);
  const p = program({ fields: grainFields, source: s.sizing + "\n" + s.grain, inputCount: 1 });
  const t = output(width, height, o, "grain").draw(p, { uniforms, inputs: [noise], blend: "replace" });
  return gpuImage(t, finite(width), finite(height), prototype);
}

function addTo(target: any, name: string, value: unknown): void {
  const d = Object.getOwnPropertyDescriptor(target, name);
  if (d && !d.writable) return;
  target[name] = value;
}

/**
 * Called by the engine with a kit's draw module and the shader provider: the kit gets
 * `paperTexture(w, h, options)` and `grainGradient(w, h, options)`, whose results are
 * instances of the kit's Layer when it has one.
 */
export function install(target: any, give: Provider): void {
  if (typeof give === "function") {
    provider = give;
    provided = undefined;
  }
  if (!target || (typeof target !== "object" && typeof target !== "function")) return;
  const kitLayer = () => (typeof target.Layer === "function" && target.Layer.prototype) || null;
  addTo(target, "paperTexture", (w: number, h: number, o: PaperOptions = {}) => paperTexture(w, h, o, kitLayer()));
  addTo(target, "grainGradient", (w: number, h: number, o: GrainOptions = {}) => grainGradient(w, h, o, kitLayer()));
}
