// velbo/_world3d: 3D worlds for the "scene3d" canvas command. A World3D collects a
// camera, lights, an environment, materials, meshes and canvas textures, and writes the
// world record the engine renders (matrices column-major, +y up, colours linear).

declare const globalThis: Record<string, any>;

import { finite, parseColor } from "velbo/_scene2d";
import { Path } from "velbo/_painter2d";

export type Vec3Like = Vec3 | readonly number[] | { x: number; y: number; z: number };
export type Matrix4 = number[];
export type Color3D = string | readonly number[];

export class Vec3 {
  x: number;
  y: number;
  z: number;
  constructor(x = 0, y = 0, z = 0) {
    this.x = x;
    this.y = y;
    this.z = z;
  }
  set(x: number, y: number, z: number): this {
    this.x = x;
    this.y = y;
    this.z = z;
    return this;
  }
  clone(): Vec3 {
    return new Vec3(this.x, this.y, this.z);
  }
  add(v: Vec3Like): Vec3 {
    const [x, y, z] = xyz(v);
    return new Vec3(this.x + x, this.y + y, this.z + z);
  }
  sub(v: Vec3Like): Vec3 {
    const [x, y, z] = xyz(v);
    return new Vec3(this.x - x, this.y - y, this.z - z);
  }
  scale(s: number): Vec3 {
    return new Vec3(this.x * s, this.y * s, this.z * s);
  }
  dot(v: Vec3Like): number {
    const [x, y, z] = xyz(v);
    return this.x * x + this.y * y + this.z * z;
  }
  cross(v: Vec3Like): Vec3 {
    const [x, y, z] = xyz(v);
    return new Vec3(this.y * z - this.z * y, this.z * x - this.x * z, this.x * y - this.y * x);
  }
  length(): number {
    return Math.hypot(this.x, this.y, this.z);
  }
  normalize(): Vec3 {
    const l = this.length();
    return l > 0 ? this.scale(1 / l) : this.clone();
  }
  lerp(v: Vec3Like, t: number): Vec3 {
    const [x, y, z] = xyz(v);
    return new Vec3(this.x + (x - this.x) * t, this.y + (y - this.y) * t, this.z + (z - this.z) * t);
  }
  toArray(): [number, number, number] {
    return [this.x, this.y, this.z];
  }
}

export function xyz(v: Vec3Like | undefined, fallback: [number, number, number] = [0, 0, 0]): [number, number, number] {
  if (v === undefined || v === null) return fallback;
  if (Array.isArray(v)) return [finite(v[0]), finite(v[1]), finite(v[2])];
  const o = v as { x: number; y: number; z: number };
  return [finite(o.x), finite(o.y), finite(o.z)];
}

/** Vector helpers (the project kits' vectors inherit from these). */
export const geo = {
  vec3: (x = 0, y = 0, z = 0) => new Vec3(x, y, z),
};

// ---- Matrices: 16 numbers, column-major ----

function multiply(a: Matrix4, b: Matrix4): Matrix4 {
  const out = new Array<number>(16);
  for (let c = 0; c < 4; c++)
    for (let r = 0; r < 4; r++) {
      let s = 0;
      for (let k = 0; k < 4; k++) s += a[k * 4 + r] * b[c * 4 + k];
      out[c * 4 + r] = s;
    }
  return out;
}

export const mat4 = {
  identity: (): Matrix4 => [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1],
  translate: (x: number, y: number, z: number): Matrix4 => [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1],
  scale: (x: number, y = x, z = x): Matrix4 => [x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1],
  rotateX: (a: number): Matrix4 => {
    const c = Math.cos(a), s = Math.sin(a);
    return [1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1];
  },
  rotateY: (a: number): Matrix4 => {
    const c = Math.cos(a), s = Math.sin(a);
    return [c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1];
  },
  rotateZ: (a: number): Matrix4 => {
    const c = Math.cos(a), s = Math.sin(a);
    return [c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
  },
  /** a × b × …: the rightmost applies first. */
  multiply: (...ms: Matrix4[]): Matrix4 => ms.reduce((acc, m) => multiply(acc, m), mat4.identity()),
  /** Translation × rotation (radians about x, then y, then z) × scale. */
  compose: (o: Transform3D = {}): Matrix4 => {
    if (o.matrix) return o.matrix.slice(0, 16).map((v) => finite(v));
    const [px, py, pz] = xyz(o.position);
    const [rx, ry, rz] = xyz(o.rotation);
    const s = o.scale === undefined ? [1, 1, 1] : typeof o.scale === "number" ? [o.scale, o.scale, o.scale] : xyz(o.scale);
    return mat4.multiply(mat4.translate(px, py, pz), mat4.rotateZ(rz), mat4.rotateY(ry), mat4.rotateX(rx), mat4.scale(s[0], s[1], s[2]));
  },
  /** A camera (or any object) at eye whose −z looks at target, +y towards up. */
  lookAt: (eye: Vec3Like, target: Vec3Like, up: Vec3Like = [0, 1, 0]): Matrix4 => {
    const e = new Vec3(...xyz(eye));
    let z = e.sub(target).normalize();
    if (z.length() === 0) z = new Vec3(0, 0, 1);
    let x = new Vec3(...xyz(up)).cross(z).normalize();
    if (x.length() === 0) x = new Vec3(0, 0, 1).cross(z).normalize();
    const y = z.cross(x);
    return [x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, e.x, e.y, e.z, 1];
  },
};

export interface Transform3D {
  position?: Vec3Like;
  /** Radians about x, y and z, applied in that order. */
  rotation?: Vec3Like;
  scale?: number | Vec3Like;
  /** Replaces the three above. */
  matrix?: Matrix4;
}

// ---- Shapes ----

export interface Shape3D {
  kind: string;
  params: [number, number, number, number];
  offset?: [number, number, number];
  points?: number[];
}

function shapeOf(kind: string, a = 0, b = 0, c = 0, d = 0, points?: number[]): Shape3D {
  const s: Shape3D = { kind, params: [finite(a), finite(b), finite(c), finite(d)] };
  if (points) s.points = points.map((v) => finite(v));
  return s;
}

export interface ExtrudeOptions {
  depth?: number;
  bevelThickness?: number;
  bevelSize?: number;
  /** 0 (no bevel) to 256. */
  bevelSegments?: number;
}

function signedArea(points: [number, number][]): number {
  let a = 0;
  for (let i = 0, j = points.length - 1; i < points.length; j = i++) a += (points[j][0] - points[i][0]) * (points[j][1] + points[i][1]);
  return a / 2;
}

// The characters one 3D text may have. Each glyph makes a few hundred vertices, so a
// longer text could not fit a world's vertex limit anyway; checked before its outlines
// are made, which would take far longer than the check.
const maxText3DCharacters = 10000;
/** Instances of one world, all `instances` calls together: their transforms are script memory until the frame is drawn. */
const maxInstances3D = 250000;

export const shape3d = {
  box: (w = 1, h = w, d = w): Shape3D => shapeOf("box", w, h, d),
  sphere: (radius = 0.5, widthSegments = 32, heightSegments = 16): Shape3D => shapeOf("sphere", radius, widthSegments, heightSegments),
  plane: (w = 1, h = w): Shape3D => shapeOf("plane", w, h),
  circle: (radius = 0.5, segments = 48): Shape3D => shapeOf("circle", radius, segments),
  cylinder: (radiusTop = 0.5, radiusBottom = radiusTop, height = 1, segments = 32): Shape3D =>
    shapeOf("cylinder", radiusTop, radiusBottom, height, segments),
  torus: (radius = 0.5, tube = 0.2, radialSegments = 16, tubularSegments = 48): Shape3D =>
    shapeOf("torus", radius, tube, radialSegments, tubularSegments),
  /** A tube of `radius` along a smooth curve through the points. */
  tube: (points: Vec3Like[], radius = 0.1, o: { closed?: boolean; segments?: number; radialSegments?: number } = {}): Shape3D =>
    shapeOf("tube", o.closed ? 1 : 0, o.segments ?? 64, radius, o.radialSegments ?? 8, points.flatMap((p) => xyz(p))),
  /** A flat outline (x right, y up) pushed out `depth` along +z, with an optional bevel. */
  extrude: (outline: [number, number][], o: ExtrudeOptions = {}): Shape3D =>
    shapeOf("extrude", o.depth ?? 0.2, o.bevelThickness ?? 0, o.bevelSize ?? 0, o.bevelSegments ?? 0, outline.flat()),
  /**
   * The outer contours of a line of text as extruded shapes, `height` units per em
   * size of the font, centred on the origin. Counters (the holes of o, a, e) are filled.
   */
  text: (value: string, o: ExtrudeOptions & { font?: string; height?: number; tolerance?: number } = {}): Shape3D[] => {
    let characters = 0;
    for (const _ of String(value)) if (++characters > maxText3DCharacters) throw new Error(`3D text has more than ${maxText3DCharacters} characters`);
    const font = o.font ?? "700 100px Inter";
    const px = Number((/(\d+(?:\.\d+)?)px/.exec(font) ?? [])[1] ?? 100);
    const unit = (o.height ?? 1) / px;
    const host = globalThis.__velboGlyphPath;
    const list = typeof host === "function" ? host(String(value), font, 0, "center", "middle") : undefined;
    if (!list) return [];
    const contours = Path.fromCommands(list).polylines(o.tolerance ?? 0.5);
    const rings = contours
      .map((c) => c.map(([x, y]) => [x * unit, -y * unit] as [number, number]))
      .filter((c) => c.length >= 3 && Math.abs(signedArea(c)) > 1e-9);
    if (rings.length === 0) return [];
    const outer = Math.sign(signedArea(rings.reduce((a, b) => (Math.abs(signedArea(b)) > Math.abs(signedArea(a)) ? b : a))));
    return rings.filter((c) => Math.sign(signedArea(c)) === outer).map((c) => shape3d.extrude(c, { depth: 0.2 * (o.height ?? 1), ...o }));
  },
};

// ---- Colours ----

const toLinear = (v: number) => (v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4));

/** A colour as linear RGB: CSS texts are sRGB and decoded; number triples are taken as linear. */
export function linearColor(c: Color3D | undefined, fallback: [number, number, number] = [1, 1, 1]): [number, number, number] {
  if (c === undefined || c === null) return fallback;
  if (Array.isArray(c)) return [finite(c[0]), finite(c[1]), finite(c[2])];
  const rgba = parseColor(String(c));
  if (!rgba) return fallback;
  return [toLinear(rgba[0] / 255), toLinear(rgba[1] / 255), toLinear(rgba[2] / 255)];
}

// ---- Materials and textures ----

export interface Texture3D {
  readonly id: number;
  readonly key: string;
}

export interface MaterialOptions {
  /** "physical" is lit (the default); "basic" is flat colour; "shadow" only shows shadows. */
  kind?: "physical" | "basic" | "shadow";
  color?: Color3D;
  roughness?: number;
  metalness?: number;
  clearcoat?: number;
  clearcoatRoughness?: number;
  sheen?: number;
  sheenColor?: Color3D;
  sheenRoughness?: number;
  anisotropy?: number;
  emissive?: Color3D;
  emissiveIntensity?: number;
  opacity?: number;
  transparent?: boolean;
  side?: "front" | "back" | "double";
  blending?: "normal" | "additive";
  depthWrite?: boolean;
  depthTest?: boolean;
  alphaTest?: number;
  map?: Texture3D;
  normalMap?: Texture3D;
  roughnessMap?: Texture3D;
  metalnessMap?: Texture3D;
  emissiveMap?: Texture3D;
}

export interface Material3D extends MaterialOptions {
  readonly id: number;
}

function materialRecord(m: Material3D): Record<string, unknown> {
  const num = (v: number | undefined, d: number) => finite(v ?? d, d);
  return {
    id: m.id,
    kind: m.kind ?? "physical",
    side: m.side ?? "front",
    blending: m.blending ?? "normal",
    colorRGB: linearColor(m.color),
    emissiveRGB: linearColor(m.emissive, [0, 0, 0]),
    sheenRGB: linearColor(m.sheenColor, [0, 0, 0]),
    roughness: num(m.roughness, 0.5),
    metalness: num(m.metalness, 0),
    clearcoat: num(m.clearcoat, 0),
    clearcoatRoughness: num(m.clearcoatRoughness, 0),
    opacity: num(m.opacity, 1),
    emissiveIntensity: num(m.emissiveIntensity, 1),
    sheen: num(m.sheen, 0),
    sheenRoughness: num(m.sheenRoughness, 1),
    anisotropy: num(m.anisotropy, 0),
    alphaTest: num(m.alphaTest, 0),
    depthWrite: m.depthWrite ?? true,
    depthTest: m.depthTest ?? true,
    transparent: m.transparent ?? false,
    shadowCatcher: m.kind === "shadow",
    mapId: m.map?.id ?? 0,
    normalMapId: m.normalMap?.id ?? 0,
    roughnessMapId: m.roughnessMap?.id ?? 0,
    metalnessMapId: m.metalnessMap?.id ?? 0,
    emissiveMapId: m.emissiveMap?.id ?? 0,
  };
}

// ---- Lights ----

export interface LightOptions {
  color?: Color3D;
  intensity?: number;
}
export interface DirectionalLightOptions extends LightOptions {
  /** Where the light comes from (a direction from the origin). */
  direction?: Vec3Like;
  castShadow?: boolean;
  /** Half the width of the square the shadow covers, around the origin. */
  shadowExtent?: number;
  shadowNear?: number;
  shadowFar?: number;
  shadowBias?: number;
  /** Softness of the shadow's edge, in shadow-map texels. */
  shadowRadius?: number;
}
export interface PointLightOptions extends LightOptions {
  position?: Vec3Like;
  /** 0: no limit. */
  distance?: number;
  decay?: number;
}
export interface HemisphereLightOptions extends LightOptions {
  /** The colour from below. */
  ground?: Color3D;
  direction?: Vec3Like;
}

// ---- The world ----

export type EnvironmentPreset = "room" | "studio" | "obsidian" | "sunset";
const presets: EnvironmentPreset[] = ["room", "studio", "obsidian", "sunset"];

export interface WorldOptions {
  camera?: CameraOptions;
  /** Image-based light from a preset room; false (the default) for none. */
  environment?: false | { preset?: EnvironmentPreset; blur?: number; intensity?: number };
  exposure?: number;
  /** "neutral" (the default) or "filmic". */
  toneMapping?: "neutral" | "filmic";
  bloom?: { strength?: number; radius?: number; threshold?: number };
  grade?: { aberration?: number; vignette?: number; grain?: number; fade?: number; fadeColor?: Color3D; tint?: Color3D };
  /** Leaves the background see-through instead of black. */
  transparent?: boolean;
  /** Seconds, for animated skies and dust. */
  time?: number;
}

export interface CameraOptions {
  position?: Vec3Like;
  target?: Vec3Like;
  up?: Vec3Like;
  /** Vertical field of view in degrees. */
  fov?: number;
  near?: number;
  far?: number;
  /** Replaces position, target and up: the camera-to-world matrix. */
  matrix?: Matrix4;
}

export interface MeshOptions extends Transform3D {
  castShadow?: boolean;
  receiveShadow?: boolean;
  /** Draw order among transparent meshes (lower first). */
  renderOrder?: number;
}

export interface InstanceOptions extends MeshOptions {
  /** Names the instance data; data under a key is uploaded once and reused. */
  key?: string;
  colors?: Color3D[];
}

export interface SkyOptions {
  top?: Color3D;
  middle?: Color3D;
  bottom?: Color3D;
  glowDirection?: Vec3Like;
  glowColor?: Color3D;
  glow?: number;
  stars?: number;
}

export class World3D {
  private readonly options: WorldOptions;
  private cameraOptions: CameraOptions;
  private readonly lightList: Record<string, unknown>[] = [];
  private readonly drawList: Record<string, unknown>[] = [];
  private readonly textureList: Record<string, unknown>[] = [];
  private nextId = 1;
  private instanceCount = 0;

  constructor(options: WorldOptions = {}) {
    this.options = options;
    this.cameraOptions = options.camera ?? {};
  }

  camera(o: CameraOptions): this {
    this.cameraOptions = { ...this.cameraOptions, ...o };
    return this;
  }

  directionalLight(o: DirectionalLightOptions = {}): this {
    const l: Record<string, unknown> = {
      kind: "directional",
      pos: xyz(o.direction, [3, 5, 4]),
      colorRGB: linearColor(o.color),
      intensity: finite(o.intensity ?? 1, 1),
    };
    if (o.castShadow !== undefined) l.castShadow = o.castShadow;
    for (const k of ["shadowExtent", "shadowNear", "shadowFar", "shadowBias", "shadowRadius"] as const)
      if (o[k] !== undefined) l[k] = finite(o[k]);
    this.lightList.push(l);
    return this;
  }

  pointLight(o: PointLightOptions = {}): this {
    const l: Record<string, unknown> = {
      kind: "point",
      pos: xyz(o.position, [0, 2, 0]),
      colorRGB: linearColor(o.color),
      intensity: finite(o.intensity ?? 1, 1),
    };
    if (o.distance !== undefined) l.distance = finite(o.distance);
    if (o.decay !== undefined) l.decay = finite(o.decay);
    this.lightList.push(l);
    return this;
  }

  hemisphereLight(o: HemisphereLightOptions = {}): this {
    this.lightList.push({
      kind: "hemisphere",
      pos: xyz(o.direction, [0, 1, 0]),
      colorRGB: linearColor(o.color),
      groundRGB: linearColor(o.ground, [0, 0, 0]),
      intensity: finite(o.intensity ?? 1, 1),
    });
    return this;
  }

  /** A material for meshes of this world. */
  material(o: MaterialOptions = {}): Material3D {
    return { ...o, id: this.nextId++ };
  }

  /**
   * A canvas as a texture: drawn once at width × height pixels and kept under `key`
   * (choose a new key when the drawing changes), or an image file of the project.
   */
  texture(source: { cmds: Record<string, unknown>[]; width: number; height: number } | { image: string }, key?: string): Texture3D {
    const id = this.nextId++;
    // A Canvas has an image() method: only a string names an image file.
    const image = (source as { image?: unknown }).image;
    if (typeof image === "string") {
      const k = key ?? "image:" + image;
      this.textureList.push({ id, kind: "image", key: k, imgSrc: image });
      return { id, key: k };
    }
    const canvas = source as { cmds: Record<string, unknown>[]; width: number; height: number };
    const w = Math.round(finite(canvas.width)), h = Math.round(finite(canvas.height));
    const k = key ?? "canvas:" + w + "x" + h + ":" + JSON.stringify(canvas.cmds);
    this.textureList.push({ id, kind: "canvas", key: k, w, h, cmds: canvas.cmds });
    return { id, key: k };
  }

  /** One mesh of `shape` (or several, as text gives) with `material`. */
  mesh(shape: Shape3D | Shape3D[], material: Material3D, o: MeshOptions = {}): this {
    for (const s of Array.isArray(shape) ? shape : [shape]) {
      const d = this.draw("mesh", o);
      d.geo = s;
      d.mat = materialRecord(material);
    }
    return this;
  }

  /** Copies of one mesh, one per transform, drawn at once. */
  instances(shape: Shape3D, material: Material3D, transforms: (Transform3D | Matrix4)[], o: InstanceOptions = {}): this {
    // Counted before any is made: past the bound the frame fails at once, not out of memory later.
    this.instanceCount += transforms.length;
    if (this.instanceCount > maxInstances3D)
      throw new Error(`3D world has ${this.instanceCount} instances, more than the ${maxInstances3D} allowed`);
    const matrices = transforms.flatMap((t) => (Array.isArray(t) ? t.slice(0, 16) : mat4.compose(t)));
    const d = this.draw("mesh", o);
    d.geo = shape;
    d.mat = materialRecord(material);
    const set: Record<string, unknown> = {
      key: o.key ?? "instances:" + transforms.length + ":" + hash(matrices),
      count: transforms.length,
      matrices,
    };
    if (o.colors) set.colors = o.colors.flatMap((c) => [...linearColor(c), 1]);
    if (o.colors && !o.key) set.key = String(set.key) + ":" + hash(set.colors as number[]);
    d.instances = set;
    return this;
  }

  /** A gradient sky around everything. */
  sky(o: SkyOptions = {}): this {
    const d = this.draw("sky", {});
    d.sky = {
      topRGB: linearColor(o.top, [0.05, 0.1, 0.3]),
      midRGB: linearColor(o.middle, [0.3, 0.4, 0.6]),
      botRGB: linearColor(o.bottom, [0.6, 0.6, 0.65]),
      glowDir: xyz(o.glowDirection, [0, 0, -1]),
      glowRGB: linearColor(o.glowColor, [0, 0, 0]),
      glow: finite(o.glow ?? 0),
      stars: finite(o.stars ?? 0),
    };
    return this;
  }

  private draw(kind: string, o: MeshOptions): Record<string, unknown> {
    const d: Record<string, unknown> = { id: this.nextId++, kind, renderOrder: finite(o.renderOrder ?? 0), world: mat4.compose(o) };
    if (o.castShadow !== undefined) d.castShadow = o.castShadow;
    if (o.receiveShadow !== undefined) d.receiveShadow = o.receiveShadow;
    this.drawList.push(d);
    return d;
  }

  /** The world record of the "scene3d" command. */
  toJSON(): Record<string, unknown> {
    const o = this.options;
    const c = this.cameraOptions;
    const env = o.environment;
    const grade = o.grade ?? {};
    const bloom = o.bloom ?? {};
    return {
      camWorld: c.matrix ? c.matrix.slice(0, 16) : mat4.lookAt(c.position ?? [0, 0, 5], c.target ?? [0, 0, 0], c.up ?? [0, 1, 0]),
      camFov: finite(c.fov ?? 50, 50),
      camNear: finite(c.near ?? 0.1, 0.1),
      camFar: finite(c.far ?? 200, 200),
      hasEnv: !!env,
      envPreset: env ? Math.max(0, presets.indexOf(env.preset ?? "room")) : 0,
      envBlur: env ? finite(env.blur ?? 0) : 0,
      envIntensity: env ? finite(env.intensity ?? 1, 1) : 1,
      exposure: finite(o.exposure ?? 1, 1),
      neutralTone: (o.toneMapping ?? "neutral") === "neutral",
      time: finite(o.time ?? 0),
      transparent: o.transparent ?? false,
      grade: {
        aberration: finite(grade.aberration ?? 0),
        vignette: finite(grade.vignette ?? 0),
        grain: finite(grade.grain ?? 0),
        fade: finite(grade.fade ?? 0),
        fadeColor: linearColor(grade.fadeColor, [0, 0, 0]),
        tint: linearColor(grade.tint, [1, 1, 1]),
      },
      bloom: { strength: finite(bloom.strength ?? 0), radius: finite(bloom.radius ?? 0), threshold: finite(bloom.threshold ?? 0) },
      lights: this.lightList,
      textures: this.textureList,
      draws: this.drawList,
    };
  }

  /** A canvas node of w × h showing the world (centred on x, y like every node). */
  node(props: Record<string, unknown> & { w: number; h: number }): any {
    const w = finite(props.w), h = finite(props.h);
    return { x: 0, y: 0, ...props, kind: "canvas", w, h, drawCmds: [{ op: "scene3d", scene3d: this.toJSON(), dx: -w / 2, dy: -h / 2, dw: w, dh: h }] };
  }
}

// A short text hash of numbers, for default keys of instance data.
function hash(values: number[]): string {
  let h = 2166136261;
  for (const v of values) {
    const s = String(v);
    for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619);
    h = Math.imul(h ^ 44, 16777619);
  }
  return (h >>> 0).toString(36);
}

export function world3d(options: WorldOptions = {}): World3D {
  return new World3D(options);
}

/** JSX: <Scene3D world={w} w={640} h={360} /> shows a world as a canvas node. */
export function Scene3D(props: Record<string, any> & { world: World3D; w: number; h: number }): any {
  const { world, children: _c, ...rest } = props;
  return world.node(rest as Record<string, unknown> & { w: number; h: number });
}
