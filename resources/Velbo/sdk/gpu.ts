// velbo/_gpu: the custom shader engine from the script side. Render targets, programs
// written in the Metal Shading Language, clears, canvas layers, uploads and shader
// draws go to the engine through three host functions; a `gpuTarget` canvas command
// then places a target's picture in the frame. Also the shader layer that project
// kits get as their `shader` function.

declare const globalThis: Record<string, any>;

import { canvas, finite, parseColor } from "velbo/_scene2d";
import { Layer } from "velbo/_painter2d";

export type Blend = "replace" | "normal" | "add" | "screen" | "multiply" | "max";
/** "display" and "unorm": 8 bits a channel; "float": 32-bit floats; anything else: 16-bit floats. */
export type TargetFormat = "display" | "unorm" | "float" | "half";
export interface Field {
  name: string;
  /** float, int, uint, vec2/float2, vec3/float3, vec4/float4, mat3/float3x3, mat4/float4x4, or an array such as "float[8]". */
  type: string;
}
export type UniformValue = number | boolean | ArrayLike<number>;
export type Uniforms = Record<string, UniformValue>;
/** Something with a logical size and canvas commands, such as a Layer. */
export interface LayerLike {
  width: number;
  height: number;
  cmds: any[];
}
export type GPUCommand = {
  op: "gpuTarget";
  gpuTargetId: number;
  dx: number;
  dy: number;
  dw: number;
  dh: number;
};

// Targets, programs and buffers share one id space. Projects that call the host
// functions by hand pick small ids; everything made here counts up from 2^30.
let nextId = 0x40000000;
export function allocateId(): number {
  return nextId++;
}

/** True when the engine's shader host functions are there (they are in every opened project). */
export function available(): boolean {
  return typeof globalThis.__velboGPUEncode === "function";
}

function encode(kind: string, id: number, value: unknown): void {
  const host = globalThis.__velboGPUEncode;
  if (typeof host === "function") host(kind, id, JSON.stringify(value));
}

export function release(id: number): void {
  const host = globalThis.__velboGPURelease;
  if (typeof host === "function") host(id);
}

function uploadBytes(id: number, data: ArrayBufferView): void {
  const host = globalThis.__velboGPUBytes;
  if (typeof host === "function") host(id, data);
}

/** Pixels per logical unit of the frame being drawn. */
export function renderScale(): number {
  const s = finite(globalThis.__velboRenderScale, 1);
  return s > 0 ? s : 1;
}

/** A colour text or [r, g, b, a] (0…1) as straight RGBA in 0…1. */
export function rgba(color: string | ArrayLike<number> | undefined, fallback: [number, number, number, number] = [0, 0, 0, 0]): [number, number, number, number] {
  if (color === undefined || color === null) return fallback;
  if (typeof color === "string") {
    const c = parseColor(color);
    return c ? [c[0] / 255, c[1] / 255, c[2] / 255, c[3]] : fallback;
  }
  return [finite(color[0]), finite(color[1]), finite(color[2]), finite(color[3], 1)];
}

function values(v: UniformValue): number[] {
  if (typeof v === "number" || typeof v === "boolean") return [finite(Number(v))];
  return Array.from(v as ArrayLike<number>, (x) => finite(x));
}

/** Uniform declarations guessed from the values: 1 float, 2 float2, 3 float3, 4 float4, 9 float3x3, 16 float4x4, else a float array. */
export function fieldsOf(uniforms: Uniforms): Field[] {
  const names: Record<number, string> = { 1: "float", 2: "float2", 3: "float3", 4: "float4", 9: "float3x3", 16: "float4x4" };
  return Object.keys(uniforms).map((name) => {
    const n = values(uniforms[name]).length;
    return { name, type: names[n] ?? `float[${Math.max(1, n)}]` };
  });
}

export interface ProgramSpec {
  fields: Field[];
  /** A `shade(PassIn q, constant Uniforms& un, texture2d<float> t0, …)` function and what it needs, or meshVertex and meshFragment for a mesh program. */
  source: string;
  inputCount?: number;
  mesh?: boolean;
}

export class Program {
  readonly fields: Field[];
  readonly source: string;
  readonly inputCount: number;
  readonly mesh: boolean;
  constructor(spec: ProgramSpec, readonly id = allocateId()) {
    this.fields = spec.fields.map((f) => ({ name: String(f.name), type: String(f.type) }));
    this.source = String(spec.source);
    this.inputCount = Math.max(0, Math.round(finite(spec.inputCount)));
    this.mesh = spec.mesh === true;
    encode("program", this.id, { fields: this.fields, source: this.source, inputCount: this.inputCount, mesh: this.mesh });
  }
  release(): void {
    release(this.id);
    for (const [key, p] of programs) if (p === this) programs.delete(key);
  }
}

const programs = new Map<string, Program>();

/** The program of this spec; equal specs share one program (and one compiled pipeline). */
export function program(spec: ProgramSpec): Program {
  const key = JSON.stringify([spec.fields, spec.source, spec.inputCount ?? 0, spec.mesh === true]);
  let p = programs.get(key);
  if (!p) {
    p = new Program(spec);
    programs.set(key, p);
  }
  return p;
}

export interface MeshSpec {
  vertices?: number;
  vertexCount: number;
  indices?: number;
  indexCount?: number;
  instances?: number;
  instanceCount?: number;
  depthWrite?: boolean;
}

export interface DrawOptions {
  uniforms?: Uniforms;
  /** Targets sampled as the program's textures, in order. */
  inputs?: (Target | number)[];
  /** A second target of the same pixel size for a shade that returns ShadeOut. */
  second?: Target | number;
  /** How the result meets what the target holds (premultiplied colour); "normal" by default. */
  blend?: Blend;
  mesh?: MeshSpec;
}

export interface TargetOptions {
  pixelWidth?: number;
  pixelHeight?: number;
  /** Pixels per logical unit when no pixel size is given; the frame's render scale by default. */
  scale?: number;
  format?: TargetFormat;
  id?: number;
}

// Logical and pixel size of a target: whole units, pixels within the engine's 1…16384.
// A size that is no number, not positive or too large is refused, never clamped.
const maximumTargetSide = 16384;
function targetSize(width: number, height: number, opts: TargetOptions): [number, number, number, number] {
  const scale = opts.scale !== undefined && finite(opts.scale) > 0 ? finite(opts.scale) : renderScale();
  const side = (v: number) => {
    if (!(typeof v === "number" && v > 0 && Math.round(v) <= maximumTargetSide)) throw new Error("Invalid Metal target size");
    return Math.max(1, Math.round(v));
  };
  const px = (v: number | undefined, logical: number) => side(v === undefined ? Math.ceil(logical * scale) : v);
  return [side(width), side(height), px(opts.pixelWidth, width), px(opts.pixelHeight, height)];
}

const idOf = (t: Target | number) => (typeof t === "number" ? Math.round(t) : t.id);

/** A render target of the shader engine: a texture of its own, kept across frames until released. */
export class Target {
  readonly id: number;
  readonly width: number;
  readonly height: number;
  readonly pixelWidth: number;
  readonly pixelHeight: number;
  readonly format: TargetFormat;
  constructor(width: number, height: number, opts: TargetOptions = {}) {
    this.id = opts.id ?? allocateId();
    [this.width, this.height, this.pixelWidth, this.pixelHeight] = targetSize(width, height, opts);
    this.format = opts.format ?? "display";
    encode("target", this.id, { width: this.width, height: this.height, pixelWidth: this.pixelWidth, pixelHeight: this.pixelHeight, format: this.format });
  }
  /** Fills the target with one colour (a colour text or straight [r, g, b, a]). */
  clear(color: string | ArrayLike<number> = [0, 0, 0, 0]): this {
    encode("clear", this.id, rgba(color));
    return this;
  }
  /** Paints canvas commands (or a layer's) into the target; they are written in `width` × `height` units. */
  layer(source: LayerLike | any[], opts: { width?: number; height?: number; decode?: boolean } = {}): this {
    const cmds = Array.isArray(source) ? source : source.cmds;
    const w = opts.width ?? (Array.isArray(source) ? this.width : source.width);
    const h = opts.height ?? (Array.isArray(source) ? this.height : source.height);
    encode("layer", this.id, { width: finite(w), height: finite(h), decode: opts.decode === true, cmds: Array.isArray(cmds) ? cmds : [] });
    return this;
  }
  /** Replaces the texture with floats: one a pixel (grey) or four (RGBA), row by row from the top. */
  upload(data: Float32Array): this {
    uploadBytes(this.id, data);
    return this;
  }
  /** Runs a program over the whole target. */
  draw(p: Program, opts: DrawOptions = {}): this {
    const uniforms: Record<string, number[]> = {};
    for (const [name, v] of Object.entries(opts.uniforms ?? {})) uniforms[name] = values(v);
    const d: Record<string, unknown> = { program: p.id, uniforms, inputs: (opts.inputs ?? []).map(idOf), blend: opts.blend ?? "normal" };
    if (opts.second !== undefined) d.second = idOf(opts.second);
    if (opts.mesh) {
      const m = opts.mesh;
      d.mesh = {
        vertices: Math.round(finite(m.vertices)), vertexCount: Math.round(finite(m.vertexCount)),
        indices: Math.round(finite(m.indices)), indexCount: Math.round(finite(m.indexCount)),
        instances: Math.round(finite(m.instances)), instanceCount: Math.round(finite(m.instanceCount, 1)),
        depthWrite: m.depthWrite !== false,
      };
    }
    encode("draw", this.id, d);
    return this;
  }
  /** The canvas command that places this target; the whole target by default. */
  command(dx = 0, dy = 0, dw = this.width, dh = this.height): GPUCommand {
    return { op: "gpuTarget", gpuTargetId: this.id, dx: finite(dx), dy: finite(dy), dw: finite(dw), dh: finite(dh) };
  }
  /** Drops the target at the end of the frame; it can still be drawn and placed until then. */
  release(): void {
    release(this.id);
  }
}

export const target = (width: number, height: number, opts: TargetOptions = {}) => new Target(width, height, opts);

/** A data buffer (mesh vertices, indices or instances) of the shader engine. */
export function buffer(data: ArrayBufferView, id = allocateId()): { id: number; release(): void } {
  uploadBytes(id, data);
  return { id, release: () => release(id) };
}

// Targets kept under a key across frames; redefined only when their size changes.
const kept = new Map<string, Target>();

/**
 * A target for this frame. With a key, the same target (same id) is handed out frame
 * after frame while its size stays; without one, a new target released at the frame's end.
 */
export function frameTarget(width: number, height: number, opts: TargetOptions & { key?: string | number } = {}): Target {
  if (opts.key === undefined) {
    const t = new Target(width, height, opts);
    t.release();
    return t;
  }
  const key = String(opts.key);
  const old = kept.get(key);
  const size = targetSize(width, height, opts);
  if (old && old.format === (opts.format ?? "display") && [old.width, old.height, old.pixelWidth, old.pixelHeight].every((v, i) => v === size[i])) return old;
  const t = new Target(width, height, { ...opts, id: old?.id });
  kept.set(key, t);
  return t;
}

/**
 * What a shader layer gives back: a picture held by a GPU target, placed with a
 * `gpuTarget` command. It has a layer's `width`, `height` and `cmds` (one command
 * covering the layer), so it can be drawn wherever a layer can.
 */
export interface GPUImage extends Layer {
  readonly gpuTargetId: number;
  /** The command that places the picture at (dx, dy) with size dw × dh (its own size by default). */
  command(dx?: number, dy?: number, dw?: number, dh?: number): GPUCommand;
  /** A canvas node showing the picture (centred on x, y like every node). */
  node(props?: Record<string, any>): any;
}

let imageSerial = 0;

/**
 * A GPU image of target `t` shown at width × height. It is a Layer (of the library, or
 * of a kit when given that kit's Layer prototype), so drawing code takes it as one of
 * its layers; each image gets an id of its own so that no layer cache hands back an
 * earlier frame's picture.
 */
export function gpuImage(t: Target, width = t.width, height = t.height, prototype: object | null = null): GPUImage {
  const image = Object.create(prototype ?? Layer.prototype);
  const command = (dx = 0, dy = 0, dw = width, dh = height): GPUCommand => t.command(dx, dy, dw, dh);
  const node = (props: Record<string, unknown> = {}) => canvas(width, height, (c: { push(cmd: GPUCommand): unknown }) => c.push(command(-width / 2, -height / 2)), props);
  const own: Record<string, unknown> = {
    width, height, gpuTargetId: t.id, id: `gpuImage${t.id}.${++imageSerial}`, cmds: [command()], command, node,
  };
  for (const [k, v] of Object.entries(own)) Object.defineProperty(image, k, { value: v, writable: true, enumerable: true, configurable: true });
  return image as GPUImage;
}

export interface LayerShaderOptions {
  /** Uniform values; declared from their lengths unless `fields` is given. */
  uniforms?: Uniforms;
  fields?: Field[];
  /** Pixels per logical unit of the layer and the result; the layer's sampling scale or the render scale by default. */
  scale?: number;
  /** Keeps the two targets across frames under this key instead of making new ones each frame. */
  key?: string | number;
  format?: TargetFormat;
  blend?: Blend;
}

/**
 * Runs a shader over a layer: the layer is painted into a target, `source` (a
 * `shade(PassIn q, constant Uniforms& un, texture2d<float> image)` function) draws
 * into a second target with the layer as its texture, and the result is a GPUImage
 * of the layer's size. A kit's `shader` function is this one.
 */
export function layerShader(layer: LayerLike, source: string, options: LayerShaderOptions = {}): GPUImage {
  const w = finite(layer?.width);
  const h = finite(layer?.height);
  if (!(w > 0 && h > 0)) throw new Error("A shader layer needs a layer with a width and height");
  const sample = finite((layer as any).__velboSampleScale);
  const scale = options.scale !== undefined ? finite(options.scale, 1) : sample > 0 ? sample : renderScale();
  const uniforms = options.uniforms ?? {};
  const p = program({ fields: options.fields ?? fieldsOf(uniforms), source, inputCount: 1 });
  const key = options.key === undefined ? undefined : `shader:${options.key}`;
  const input = frameTarget(w, h, { scale, key: key && `${key}:in` });
  input.layer(layer);
  const output = frameTarget(w, h, { scale, format: options.format, key: key && `${key}:out` });
  output.draw(p, { uniforms, inputs: [input], blend: options.blend ?? "replace" });
  const proto = Object.getPrototypeOf(layer);
  return gpuImage(output, w, h, proto && proto !== Object.prototype ? proto : null);
}
