// The public entry of the script library: defineRuzodi and the frame function the
// engine calls.

declare const globalThis: Record<string, any>;

export type Node = Record<string, unknown> & { kind: string; x: number; y: number; w: number; h: number };
export type Content = Node | Node[] | null | undefined;

export interface SceneContext {
  /** Seconds since the scene started. */
  t: number;
  /** Seconds since the film started. */
  time: number;
  /** 0 at the scene's start, 1 at its end. */
  progress: number;
  width: number;
  height: number;
  scene: Scene;
  /** True while the engine renders output (not while it checks or previews). */
  rendering: boolean;
}

export interface LocalCue {
  name: string;
  atSecs: number;
}

export interface SceneSpec {
  id: string;
  name?: string;
  start?: number;
  duration: number;
  cues?: LocalCue[];
  render?: (ctx: SceneContext) => Content;
}

export interface Scene extends SceneSpec {
  name: string;
  start: number;
}

export interface FilmSpec {
  title: string;
  width?: number;
  height?: number;
  fps?: number;
  duration?: number;
  scenes?: SceneSpec[];
  /** Draws the whole stage when a scene has no render function of its own. */
  frame?: (t: number, ctx: SceneContext) => Content;
  fonts?: { family: string; src: string }[];
  [key: string]: unknown;
}

export interface Film extends FilmSpec {
  width: number;
  height: number;
  fps: number;
  duration: number;
  scenes: Scene[];
}

let current: Film | undefined;

export function defineRuzodi(spec: FilmSpec): Film {
  const width = spec.width ?? globalThis.__velboStageW ?? 1920;
  const height = spec.height ?? globalThis.__velboStageH ?? 1080;
  const fps = spec.fps ?? globalThis.__velboStageFPS ?? 30;
  let cursor = 0;
  const scenes: Scene[] = (spec.scenes ?? []).map((s, i) => {
    const start = s.start ?? cursor;
    cursor = start + s.duration;
    return { ...s, name: s.name ?? s.id ?? `Scene ${i + 1}`, start };
  });
  const duration = spec.duration ?? (cursor > 0 ? cursor : 10);
  if (scenes.length === 0) scenes.push({ id: "main", name: spec.title, start: 0, duration });
  const film: Film = { ...spec, width, height, fps, duration, scenes };
  current = film;
  return film;
}

function stage(film: Film, content: Content): Node {
  if (content && !Array.isArray(content)) return content;
  return { kind: "node", x: 0, y: 0, w: film.width, h: film.height, children: content ?? [] };
}

function evalFrame(t: number): unknown {
  const film = current;
  if (!film) throw new Error("No film: the entry's default export must come from defineRuzodi");
  const rendering = globalThis.__velboRendering === true;
  const layers: { sceneId: string; root: Node }[] = [];
  const last = film.scenes[film.scenes.length - 1];
  for (const scene of film.scenes) {
    const end = scene.start + scene.duration;
    if (!(t >= scene.start && (t < end || (scene === last && t <= end)))) continue;
    const local = t - scene.start;
    const ctx: SceneContext = {
      t: local, time: t, progress: scene.duration > 0 ? local / scene.duration : 0,
      width: film.width, height: film.height, scene, rendering,
    };
    const content = scene.render ? scene.render(ctx) : film.frame ? film.frame(t, ctx) : null;
    layers.push({ sceneId: scene.id, root: stage(film, content) });
  }
  if (layers.length === 0) layers.push({ sceneId: "", root: stage(film, null) });
  return { tSecs: t, width: film.width, height: film.height, layers };
}

globalThis.__velboEvalFrame = evalFrame;

// Narration lines join the film as its spoken list.
globalThis.__velboAttachFilm = (film: Record<string, any>, options: Record<string, any>, _nested: boolean) => {
  const narration = options?.narration;
  if (narration && Array.isArray(narration.lines) && film.spoken === undefined) {
    film.spoken = narration.lines.map((l: any) => ({ text: String(l.text), start: l.start, end: l.end }));
  }
  return film;
};
