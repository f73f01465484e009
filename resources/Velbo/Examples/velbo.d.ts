// Type declarations of the velbo script library: the modules "velbo" and "velbo/kit"
// and the JSX elements of the frame description. A frame is a pure function of time:
// everything a scene draws at t must follow from t alone.

/** JSX factory installed by velbo (projects never call it directly). */
declare function __jsx(type: any, props: Record<string, unknown> | null, ...children: unknown[]): any;
/** JSX fragment marker installed by velbo. */
declare const __Fragment: unique symbol;

/**
 * Writes to standard error, one entry per call, whatever the command (`velbo frame`
 * keeps its JSON on standard output). Strings print as they are, other values in an
 * inspected form on one line; a first string with more arguments may hold %s, %d, %i,
 * %f, %j, %o, %O and %c. Frames may be asked for in any order and more than once, so a
 * log in a render function prints once per frame evaluation.
 */
interface Console {
  log(...data: unknown[]): void;
  info(...data: unknown[]): void;
  warn(...data: unknown[]): void;
  error(...data: unknown[]): void;
  debug(...data: unknown[]): void;
  /** Prints one value in its inspected form (strings quoted). */
  dir(item?: unknown, options?: unknown): void;
  /** Prints "Assertion failed" and the data when the condition is falsy. */
  assert(condition?: boolean, ...data: unknown[]): void;
}
declare var console: Console;

// ---- The offline audio runtime (for `part` renders): the browser's offline audio API ----

type AutomationRate = "a-rate" | "k-rate";
type OscillatorType = "sine" | "square" | "sawtooth" | "triangle";
type BiquadFilterType = "lowpass" | "highpass" | "bandpass" | "lowshelf" | "highshelf" | "peaking" | "notch" | "allpass";
/** A node's automatable value; events are kept until the context renders. */
interface AudioParam {
  value: number;
  readonly defaultValue: number;
  readonly minValue: number;
  readonly maxValue: number;
  readonly automationRate: AutomationRate;
  setValueAtTime(value: number, startTime: number): AudioParam;
  linearRampToValueAtTime(value: number, endTime: number): AudioParam;
  exponentialRampToValueAtTime(value: number, endTime: number): AudioParam;
  setTargetAtTime(target: number, startTime: number, timeConstant: number): AudioParam;
  setValueCurveAtTime(values: ArrayLike<number>, startTime: number, duration: number): AudioParam;
  cancelScheduledValues(cancelTime: number): AudioParam;
}
interface AudioNode {
  readonly context: BaseAudioContext;
  readonly numberOfInputs: number;
  readonly numberOfOutputs: number;
  channelCount: number;
  connect<T extends AudioNode>(destination: T, output?: number, input?: number): T;
  connect(destination: AudioParam, output?: number): void;
  disconnect(destination?: AudioNode | AudioParam): void;
}
interface AudioScheduledSourceNode extends AudioNode {
  start(when?: number): void;
  stop(when?: number): void;
}
interface AudioDestinationNode extends AudioNode {
  readonly maxChannelCount: number;
}
interface OscillatorNode extends AudioScheduledSourceNode {
  type: OscillatorType;
  readonly frequency: AudioParam;
  readonly detune: AudioParam;
}
interface GainNode extends AudioNode {
  readonly gain: AudioParam;
}
interface BiquadFilterNode extends AudioNode {
  type: BiquadFilterType;
  readonly frequency: AudioParam;
  readonly detune: AudioParam;
  readonly Q: AudioParam;
  readonly gain: AudioParam;
}
interface DynamicsCompressorNode extends AudioNode {
  readonly threshold: AudioParam;
  readonly knee: AudioParam;
  readonly ratio: AudioParam;
  readonly attack: AudioParam;
  readonly release: AudioParam;
  readonly reduction: number;
}
interface StereoPannerNode extends AudioNode {
  readonly pan: AudioParam;
}
interface DelayNode extends AudioNode {
  readonly delayTime: AudioParam;
}
interface ConvolverNode extends AudioNode {
  buffer: AudioBuffer | null;
  normalize: boolean;
}
interface AudioBufferSourceNode extends AudioScheduledSourceNode {
  buffer: AudioBuffer | null;
  loop: boolean;
  readonly playbackRate: AudioParam;
  readonly detune: AudioParam;
  /** `duration`: seconds of the timeline from `when`. */
  start(when?: number, offset?: number, duration?: number): void;
}
/** Planar 32-bit samples; getChannelData gives a live view until the context renders. */
interface AudioBuffer {
  readonly numberOfChannels: number;
  readonly length: number;
  readonly sampleRate: number;
  readonly duration: number;
  getChannelData(channel: number): Float32Array;
  copyFromChannel(destination: Float32Array, channelNumber: number, bufferOffset?: number): void;
  copyToChannel(source: Float32Array, channelNumber: number, bufferOffset?: number): void;
}
declare var AudioBuffer: {
  prototype: AudioBuffer;
  new (options: { length: number; sampleRate: number; numberOfChannels?: number }): AudioBuffer;
};
interface BaseAudioContext {
  readonly destination: AudioDestinationNode;
  readonly sampleRate: number;
  readonly currentTime: number;
  createGain(): GainNode;
  createOscillator(): OscillatorNode;
  createBiquadFilter(): BiquadFilterNode;
  createDynamicsCompressor(): DynamicsCompressorNode;
  createConvolver(): ConvolverNode;
  createDelay(maxDelayTime?: number): DelayNode;
  createStereoPanner(): StereoPannerNode;
  createBufferSource(): AudioBufferSourceNode;
  createBuffer(numberOfChannels: number, length: number, sampleRate: number): AudioBuffer;
}
/** Renders a graph of nodes into a buffer, natively and faster than real time. */
interface OfflineAudioContext extends BaseAudioContext {
  readonly length: number;
  startRendering(): Promise<AudioBuffer>;
}
declare var OfflineAudioContext: {
  prototype: OfflineAudioContext;
  new (numberOfChannels: number, length: number, sampleRate: number): OfflineAudioContext;
  new (options: { length: number; sampleRate: number; numberOfChannels?: number }): OfflineAudioContext;
};
declare var AudioBufferSourceNode: {
  prototype: AudioBufferSourceNode;
  new (context: BaseAudioContext, options?: { buffer?: AudioBuffer | null; loop?: boolean; playbackRate?: number; detune?: number }): AudioBufferSourceNode;
};

declare namespace JSX {
  /** Every JSX expression is a node of the frame description. */
  type Element = import("velbo").Node;
  /** Components may return a node, a list of nodes or nothing. */
  type ElementType = string | ((props: any) => import("velbo").Content);
  interface ElementChildrenAttribute {
    children: {};
  }
  interface IntrinsicAttributes {
    key?: string | number;
  }
  interface IntrinsicElements {
    /** A group of children with a transform of its own (kind "node"). */
    group: import("velbo").NodeProps;
    /** A group of children (kind "node"). */
    node: import("velbo").NodeProps;
    /** A group used for layout (kind "layout"). */
    layout: import("velbo").NodeProps;
    /** A rectangle; `r` or `radii` round its corners. */
    rect: import("velbo").NodeProps & { r?: number };
    /** An ellipse inscribed in the box; `r` sets a circle's radius. */
    circle: import("velbo").NodeProps & { r?: number };
    /** A regular polygon of `sides` corners inscribed in the box. */
    polygon: import("velbo").NodeProps & { r?: number; sides?: number };
    /** Lines across the box every `spacing` units. */
    grid: import("velbo").NodeProps & { spacing?: number };
    /** SVG path data in the node's coordinates. */
    path: import("velbo").NodeProps & { d: string };
    /** A polyline through `points`, closed with `closed`. */
    line: import("velbo").NodeProps & { points: [number, number][]; closed?: boolean };
    /** One cubic curve: start, control 1, control 2, end (eight numbers). */
    cubicBezier: import("velbo").NodeProps & { bezier: number[] };
    /** Text; the children or `text` give the characters. */
    text: import("velbo").TextProps;
    /** Text (kind "txt"). */
    txt: import("velbo").TextProps;
    /** An image placed in the box. */
    image: import("velbo").ImageProps;
    /** An image (kind "img"). */
    img: import("velbo").ImageProps;
    /** A video frame at `time` seconds, in a box of w × h (0: the video's own size). */
    video: import("velbo").VideoProps;
    /** Canvas commands with the origin at the node's centre; `draw` records them. */
    canvas: import("velbo").CanvasProps;
    /** Canvas commands with the origin at the box's top-left corner. */
    canvas2d: import("velbo").CanvasProps;
  }
}

declare module "velbo" {
  // ---- The frame description ----

  /** One node of a frame: kind, centre x/y and box w/h, plus the keys of its kind. */
  export type Node = { kind: string; x: number; y: number; w: number; h: number; [key: string]: unknown };
  /** What a scene returns: a node, a list of nodes, or nothing. */
  export type Content = Node | Node[] | null | undefined;
  /** Composite operation of a node, a command or a group. */
  export type BlendMode =
    | "normal" | "source-over" | "multiply" | "screen" | "lighter" | "add" | "plus-lighter" | "max" | "lighten"
    | "hard-light" | "difference" | "source-in" | "destination-out" | "replace" | "copy" | "luminosity" | "overlay"
    | "darken" | "destination-in" | "source-atop" | "destination-over" | "destination-atop" | "source-out" | "xor";
  /** A colour text: a name (white, black, red, …), #rgb, #rgba, #rrggbb, #rrggbbaa, rgb()/rgba(), hsl()/hsla(). */
  export type Color = string;
  /** A gradient stop: position (0 at the gradient's start, 1 at its end) and colour. */
  export interface GradientStop {
    o: number;
    c: Color;
  }
  /**
   * A solid colour or a linear or radial gradient. A gradient spans the bounding box
   * of the shape it paints.
   */
  export interface Paint {
    /** "radial" (or giving `rx`) makes a radial gradient; anything else a linear one. */
    kind?: "linear" | "radial";
    /** A solid colour; when given, every other key is ignored. */
    color?: Color;
    stops?: GradientStop[];
    /**
     * Linear: the direction in degrees, turning clockwise from +x because y grows
     * downward: 0 runs left to right, 90 top to bottom, 180 right to left, 270 bottom to
     * top. CSS counts from the top instead: CSS `linear-gradient(Ndeg)` is angle N − 90
     * here (CSS 180deg, "to bottom", is 90). Without an angle the gradient runs from
     * (x0, y0) towards (x1, y1), else left to right.
     */
    angle?: number;
    x0?: number; y0?: number; x1?: number; y1?: number;
    /** Radial: the centre in the node's coordinates (its box is centred on 0, 0). */
    cx?: number; cy?: number;
    /** Radial: the radius where the last stop sits. */
    rx?: number;
    /** Radial: the radius where the first stop sits. */
    r0?: number;
    /** Radial: the radius when `rx` is not given. */
    r1?: number;
  }
  /** A drop shadow of the node's shape. */
  export interface Shadow {
    color: Color;
    /** Softness radius in the node's units, as in CSS box-shadow (twice the Gaussian's standard deviation). */
    blur?: number;
    /** Offset right, in the node's units. */
    ox?: number;
    /** Offset down, in the node's units. */
    oy?: number;
  }
  /**
   * A Gaussian blur of the node and its children. `radius` is in the node's units and
   * scales with the node; the blur's standard deviation is half of it, so radius 8
   * looks like CSS `filter: blur(4px)` and spreads about 12 units. (`amount` is not a
   * blur key.)
   */
  export interface BlurEffect {
    kind: "blur";
    radius: number;
  }
  /** Film grain over the node and its children; `amount` 0 to 1. */
  export interface GrainEffect {
    kind: "grain";
    amount: number;
  }
  /** Darkened corners over the node and its children; `amount` 0 to 1. */
  export interface VignetteEffect {
    kind: "vignette";
    amount: number;
  }
  /** Frosted glass inside the node's shape: what lies behind, blurred by `radius`, tinted by `color`, lit by `amount`. */
  export interface GlassEffect {
    kind: "glass";
    radius?: number;
    color?: Color;
    amount?: number;
  }
  /** A filter of a node and its children. */
  export type Effect = BlurEffect | GrainEffect | VignetteEffect | GlassEffect;
  /** A path: SVG data, a box (x, y, w, h, radii…), a circle (cx, cy, r) or an ellipse (cx, cy, rx, ry). */
  export type PathSpec = string | Path | { d?: string; box?: number[]; roundRect?: number[]; circle?: number[]; ellipse?: number[] };

  /** Props common to every JSX element. */
  export interface NodeProps {
    x?: number;
    y?: number;
    w?: number;
    h?: number;
    /** Sets w and h together. */
    size?: number;
    scaleX?: number;
    scaleY?: number;
    /** Degrees. */
    rotation?: number;
    opacity?: number;
    rotateX?: number;
    rotateY?: number;
    perspective?: number;
    saturate?: number;
    /** A colour, or a gradient paint. */
    fill?: Color | Paint;
    linearGrad?: Paint;
    radialGrad?: Paint;
    stroke?: Color;
    lineWidth?: number;
    lineDash?: number[];
    dashOffset?: number;
    lineCap?: "butt" | "round" | "square";
    lineJoin?: "miter" | "round" | "bevel";
    strokeFirst?: boolean;
    startArrow?: boolean;
    endArrow?: boolean;
    /** Visible part of the outline, as fractions of its length. */
    start?: number;
    end?: number;
    startOffset?: number;
    endOffset?: number;
    radii?: number[];
    blend?: BlendMode;
    compOp?: BlendMode;
    shadow?: Shadow;
    shadows?: Shadow[];
    effects?: Effect[];
    /** The node's shape clips its children. */
    clip?: boolean;
    children?: unknown;
  }
  /**
   * Props of a text element. Without a fill, text is drawn in "#ffffffd9".
   *
   * Fonts: the families that come with velbo are Inter (the default, also for
   * "Helvetica Neue", "sans-serif", "system-ui"), Liberation Sans ("Helvetica",
   * "Arial"), Liberation Serif ("serif", "Times New Roman"), Liberation Mono ("Courier
   * New"), DejaVu Sans Mono ("monospace", "Menlo", "JetBrains Mono"), DejaVu Sans,
   * DejaVu Serif, Noto Sans CJK SC (Chinese and Japanese; also "PingFang SC"), Noto
   * Serif CJK SC and Noto Color Emoji. An unknown family is drawn in Inter, and every
   * character a font lacks comes from Inter, then Noto Sans CJK SC, then Noto Color
   * Emoji, so Chinese text needs no font of its own. Bring other fonts as files with the
   * film's `fonts`.
   */
  export interface TextProps extends NodeProps {
    text?: string;
    /** Pixels (default 28). */
    fontSize?: number;
    /** 100 to 900. Default 700: text is bold unless you say otherwise; give 400 for regular text. */
    fontWeight?: number;
    /** A family name (default "Helvetica Neue", drawn in Inter); see the fonts above. */
    fontFamily?: string;
    /** Distance between lines (default 1.45 × fontSize). */
    lineHeight?: number;
    /** Extra space between characters, in pixels. */
    letterSpacing?: number;
    /** Where the lines sit in the box (default "left"). */
    textAlign?: "left" | "center" | "right" | "start" | "end";
    /** "none", "false", "nowrap" or "pre" keep lines as given; anything else wraps to w. */
    textWrap?: string;
    /** Styled runs of a one-line text, side by side. */
    runs?: { text: string; fill?: Color }[];
  }
  /** Props of an image element. With `w` or `h` 0 the image keeps its own pixel size along that axis,
   * extending from the node's position (its top-left corner there when both are 0). */
  export interface ImageProps extends NodeProps {
    /** A project file, a data URI or SVG text. */
    src: string;
    fit?: "contain" | "cover" | "fill";
  }
  /** Props of a video element. */
  export interface VideoProps extends NodeProps {
    /** A video file of the project. */
    src: string;
    /** Seconds into the video. */
    time: number;
    /** Seconds in the file at which the stream starts. */
    from?: number;
  }
  /** Props of a canvas element. */
  export interface CanvasProps extends NodeProps {
    draw?: (c: Canvas) => void;
    drawCmds?: Record<string, unknown>[];
  }

  // ---- Films and scenes ----
  //
  // FilmSpec and SceneSpec list every key velbo reads, so a misspelt key is a type
  // error ("Did you mean …?") instead of a blank film. Keep data of your own under
  // `extra`, or declare keys of your own by merging into the interfaces:
  //   declare module "velbo" { interface FilmSpec { palette?: string[] } }

  /** A named point in a scene, seconds from its start. */
  export interface LocalCue {
    name: string;
    atSecs: number;
  }
  /** What a scene's render function receives. */
  export interface SceneContext {
    /** Seconds since the scene started. */
    t: number;
    /** Seconds since the film started. */
    time: number;
    /** 0 at the scene's start, 1 at its end. */
    progress: number;
    /** The scene's length in seconds. */
    duration: number;
    width: number;
    height: number;
    fps: number;
    /** Index of the film frame nearest to `time`. */
    frame: number;
    scene: Scene;
    /** True while the engine renders output (not while it checks or previews). */
    rendering: boolean;
    /** The film's beat clock, when it has one. */
    clock?: BeatClock;
    /** Scene-local seconds of a named cue of this scene. */
    cue(name: string): number | undefined;
    /** Seconds since a cue of this scene (negative before it; -Infinity when absent). */
    since(name: string): number;
  }
  /** A scene as written in defineRuzodi. */
  export interface SceneSpec {
    /** Names the scene's layer in frames (`sceneId`) and in painting errors. */
    id: string;
    /** The timeline's label (default: the id). */
    name?: string;
    /** Seconds from the film start, 0 or more (default: right after the previous scene). */
    start?: number;
    /** Seconds, greater than 0. */
    duration: number;
    /** Named moments of the scene for ctx.cue and ctx.since; the timeline shows them. */
    cues?: LocalCue[];
    /** A colour filling the stage behind the scene. */
    background?: Color;
    /** Draws the scene; without it the film's `frame` draws. */
    render?: (ctx: SceneContext) => Content;
    /** Data of your own, carried untouched (read it back as ctx.scene.extra). */
    extra?: Record<string, unknown>;
  }
  /** A scene with its name and start filled in. */
  export interface Scene extends SceneSpec {
    name: string;
    start: number;
  }
  /** A span of the film shown on the timeline, in seconds from the film start. */
  export interface ChapterMark {
    name: string;
    time: number;
    end?: number;
  }
  /** The timeline's beat grid: beats per minute, first beat in seconds, beats per bar. */
  export interface Tempo {
    bpm: number;
    offset: number;
    perBar: number;
  }
  /** One narration line, in seconds from the film start. */
  export interface SpokenLine {
    text: string;
    start: number;
    end: number;
  }
  /** The four lanes of the mix. */
  export type AudioLane = "master" | "voice" | "music" | "effects";
  /** An audio file placed on the film's timeline. */
  export interface AudioTrack {
    /** A file of the project (or of the reference folder, for reference tracks). */
    src: string;
    id?: string;
    label?: string;
    /** The lane it plays in (default: guessed from the file name, id and label). */
    role?: AudioLane;
    /** Seconds from the film start. */
    start?: number;
    gainDb?: number;
    fadeIn?: number;
    fadeOut?: number;
    /** Seconds played. */
    length?: number;
    /** Seconds into the file where playing starts. */
    from?: number;
    trim?: number[];
    scoreLoop?: boolean;
    scoreDuck?: number;
  }
  /** Seconds from the film start, or a cue: "scene" (its start), "scene.cue", or a film-wide sound cue's name. */
  export type SoundTime = number | string;
  /** A short sound effect the mixer makes at a time (see `sfx` and `foley`). */
  export interface SoundEffect {
    /** click, doubleclick, key, tick, pop, whoosh, chime, thud or shutter. */
    kind: string;
    atSecs: SoundTime;
    gain?: number;
    pitch?: number;
    pan?: number;
  }
  /** Loudness targets of the programme mix. */
  export interface MasterSettings {
    /** Target integrated loudness in LUFS. */
    loudness?: number;
    /** Peak ceiling in dB. */
    peak?: number;
  }
  /** Synthesised sound: parts on the voice, music and effects lanes, and the mix's loudness targets. */
  export interface SoundSpec {
    /** The score's tempo (default: the film's `clock`, else 120 bpm). */
    clock?: BeatClock | BeatClockOptions | number;
    /** Voice parts (babble, or notes on "vox"); ducks nothing. */
    voice?: SoundPart[];
    /** Music parts; each dips 9 dB under a voice unless its `duck` says otherwise. */
    music?: SoundPart[];
    /** Effect parts and one-shot hits. */
    effects?: (SoundPart | SoundHit)[];
    /** Loudness targets of the programme mix. */
    master?: MasterSettings;
  }

  // ---- Sound ----

  /** The instruments of `notes` and `pattern`: drums first, then pitched ones. */
  export type Instrument =
    | "kick" | "snare" | "clap" | "hat" | "openHat" | "tom" | "rim"
    | "bass" | "pluck" | "lead" | "pad" | "bell" | "keys" | "vox";
  /** A note name ("A4" is 440 Hz, "C#3", "Eb5") or a MIDI number (69 is A4). */
  export type NoteName = string | number;
  /** Where and how a part plays; levels in dB, times in seconds. */
  export interface PartOptions {
    /** Start: seconds or a cue (default: the first beat of the clock). */
    at?: SoundTime;
    /** Start on this beat of the score's clock instead (0 is the first beat). */
    beat?: number;
    /** Seconds the part lasts (default: its notes and their ring, cut at the film's end). */
    length?: number;
    /** Level in dB (default 0). */
    gain?: number;
    /** -1 left ... 1 right. */
    pan?: number;
    fadeIn?: number;
    fadeOut?: number;
    /** dB the part dips while a voice speaks (music 9, effects 4 by default; 0 keeps it level). */
    duck?: number;
    /** 0...1: how much of the part goes into a room. */
    reverb?: number;
    /** 0...1: a dotted-eighth echo on the beat. */
    echo?: number;
    /** 0...1: a dip on every beat that swells back, as if pushed by the kick. */
    pump?: number;
    /** Leave the part out without deleting it. */
    mute?: boolean;
  }
  /** What a part's render function gets besides its context and output. */
  export interface PartInfo {
    /** Seconds being rendered. */
    length: number;
    /** Seconds per beat of the score's clock. */
    beatSec: number;
    beatsPerBar: number;
    /** The part's start on the film's timeline, seconds. */
    at: number;
    /** Seconds of beat n on the part's own timeline (beat 0 is where the part starts). */
    beat(n: number): number;
    /** Frequency of a note name or MIDI number. */
    hz(note: NoteName): number;
  }
  /** A part of a score, made by `notes`, `pattern`, `babble` or `part`. */
  export interface SoundPart extends PartOptions {
    readonly kind: "part";
    readonly label: string;
  }
  /** One note of a `notes` list: beats from the part's start, a note or a chord. */
  export type NoteEntry =
    | { beat: number; note: NoteName | NoteName[]; beats?: number; velocity?: number }
    | [beat: number, note: NoteName | NoteName[], beats?: number, velocity?: number];
  /**
   * Notes on an instrument: a list of entries, or a text of steps, one word per `step`
   * beats (default 1): "C4 E4 . G4 - C5+E5" ("." rests, "-" holds the note before, "+"
   * makes a chord, "|" is ignored).
   */
  export function notes(
    instrument: Instrument,
    list: string | readonly NoteEntry[],
    options?: PartOptions & { step?: number; repeat?: number; transpose?: number; velocity?: number; vowel?: "a" | "e" | "i" | "o" | "u" },
  ): SoundPart;
  /**
   * A drum-machine pattern: one character per `step` beats (default 1/4, so 16 make a bar
   * of four beats): "x" hits, "X" accents, "o" is a ghost note, "." or "-" rests; spaces and
   * "|" are ignored. It repeats for `bars` bars (or `beats` beats), once by default.
   */
  export function pattern(
    instrument: Instrument,
    steps: string,
    options?: PartOptions & { step?: number; bars?: number; beats?: number; note?: NoteName; velocity?: number },
  ): SoundPart;
  /** A voice babbling `text` in syllables, like a cartoon character; a question rises at its end. */
  export function babble(text: string, options?: PartOptions & { pitch?: NoteName; rate?: number }): SoundPart;
  /**
   * A part of your own offline audio graph: `render` connects what it makes to `out` (a
   * node of `ctx`, already panned, echoed and reverberated as the options ask) and
   * schedules it on the part's timeline; the part lasts `length` seconds.
   */
  export function part(
    options: PartOptions & { length: number; label?: string; render: (ctx: OfflineAudioContext, out: AudioNode, info: PartInfo) => void | Promise<void> },
  ): SoundPart;
  /** The one-shot sounds of `hit`. */
  export type HitSound = "riser" | "impact" | "sweep" | "sparkle" | "boom" | "zap";
  export interface HitOptions {
    /** Seconds (a riser and a sweep rise or fall over it). */
    length?: number;
    /** dB (default 0). */
    gain?: number;
    /** 1 as designed, 2 an octave up. */
    pitch?: number;
    pan?: number;
  }
  export interface SoundHit extends HitOptions {
    readonly kind: "hit";
    readonly sound: HitSound;
    readonly at: SoundTime;
  }
  /** A one-shot synthesised hit at `at`, for `sound.effects`. */
  export function hit(sound: HitSound, at: SoundTime, options?: HitOptions): SoundHit;
  /** Settings of one sound effect; `gain` is linear (1 as designed), `pitch` a speed. */
  export interface EffectOptions {
    gain?: number;
    pitch?: number;
    pan?: number;
  }
  type EffectMaker = (at: SoundTime, options?: EffectOptions) => SoundEffect;
  /** The mixer's sound effects for the film's `sfx` list: `sfx.whoosh("drop")`. */
  export const sfx: {
    click: EffectMaker; doubleClick: EffectMaker; key: EffectMaker; tick: EffectMaker; pop: EffectMaker;
    whoosh: EffectMaker; chime: EffectMaker; thud: EffectMaker; shutter: EffectMaker;
  };
  /** Everyday sounds made from the effects: `foley.step(1.2)`. */
  export const foley: {
    step: EffectMaker; tap: EffectMaker; type: EffectMaker; paper: EffectMaker;
    drop: EffectMaker; camera: EffectMaker; bubble: EffectMaker; ding: EffectMaker;
  };
  /** One keystroke per character of `text` (or `text` keystrokes), `cps` per second (default 12) from `at`. */
  export function typing(at: number, text: string | number, options?: EffectOptions & { cps?: number }): SoundEffect[];
  /** What defineRuzodi takes: every key velbo reads from the film. */
  export interface FilmSpec {
    /** Shown by inspect, check and the Studio. */
    title: string;
    /** Stage width in pixels (default: project.meta's size, else 1920). */
    width?: number;
    /** Stage height in pixels (default: project.meta's size, else 1080). */
    height?: number;
    /** Frames per second (default: project.meta's, else 30). */
    fps?: number;
    /** Seconds (default: the end of the last scene, else 10). */
    duration?: number;
    /** The scenes; without any, one scene spans the film and `frame` draws it. */
    scenes?: SceneSpec[];
    /** A colour filling the stage behind every scene. */
    background?: Color;
    /** The film's tempo; sets its beat clock and the timeline's tempo. */
    clock?: BeatClock | BeatClockOptions;
    /** Draws the stage when a scene has no render function of its own. */
    frame?: (t: number, ctx: SceneContext) => Content;
    /** Font files of the project under family names; use the family in fontFamily. */
    fonts?: { family: string; src: string }[];
    /** Chapters shown on the timeline (a TIMELINE export sets them too). */
    chapters?: ChapterMark[];
    /** The timeline's beat grid (`clock` or a CLOCK export sets it too). */
    tempo?: Tempo;
    /** Film-wide cues, seconds from the film start. */
    soundCues?: LocalCue[];
    /** Narration lines shown on the timeline. */
    spoken?: SpokenLine[];
    /** Audio files of the programme mix. */
    audio?: AudioTrack[];
    /** Sound effects at given times. */
    sfx?: SoundEffect[];
    /** Synthesised sound (music, voice, effects) and the mix's loudness targets. */
    sound?: SoundSpec;
    /** The lanes of `sound` that are synthesised (default: every lane that has parts). */
    synthesis?: AudioLane[];
    /** Audio files of the reference mix, to compare the programme with. */
    referenceAudio?: AudioTrack[];
    /** Narration recordings for the reference mix. */
    narrationAudio?: AudioTrack[];
    /** True: `sound` describes the reference, not the programme. */
    soundReference?: boolean;
    /** Data of your own, carried untouched onto the film. */
    extra?: Record<string, unknown>;
  }
  /** The film defineRuzodi returns: the entry's default export. */
  export interface Film extends FilmSpec {
    width: number;
    height: number;
    fps: number;
    duration: number;
    scenes: Scene[];
  }
  /**
   * Declares the film: export its result as the entry's default export.
   *
   * `velbo check` opens the project and asks for every frame's description. It finds
   * script errors, a film it cannot read (it needs a positive width, height, fps and
   * duration, and scenes with an id, a start of 0 or more and a positive duration) and
   * frames whose time, size or layers are wrong. It paints nothing: colours, gradients,
   * paths, node kinds, effects, images and video files are checked only when a frame is
   * painted (`velbo render`, `velbo export`, the Studio). A missing font is never an
   * error: its text falls back to another family.
   */
  export function defineRuzodi(spec: FilmSpec): Film;
  /** Another name for defineRuzodi. */
  export const makeProject: typeof defineRuzodi;

  // ---- Timing ----

  /** v limited to lo...hi (default 0...1). */
  export function clamp(v: number, lo?: number, hi?: number): number;
  /** a + (b - a) * t. */
  export function lerp(a: number, b: number, t: number): number;
  /** Where v lies between a and b (0 at a, 1 at b). */
  export function invLerp(a: number, b: number, v: number): number;
  /** A curve from 0...1 to 0...1. */
  export type EasingFn = (t: number) => number;
  /** Easing curves. */
  export const Easing: {
    linear: EasingFn;
    inQuad: EasingFn; outQuad: EasingFn; inOutQuad: EasingFn;
    inCubic: EasingFn; outCubic: EasingFn; inOutCubic: EasingFn;
    inQuart: EasingFn; outQuart: EasingFn; inOutQuart: EasingFn;
    inSine: EasingFn; outSine: EasingFn; inOutSine: EasingFn;
    inExpo: EasingFn; outExpo: EasingFn; inOutExpo: EasingFn;
    inCirc: EasingFn; outCirc: EasingFn; inOutCirc: EasingFn;
    inBack: EasingFn; outBack: EasingFn; inOutBack: EasingFn;
    inBounce: EasingFn; outBounce: EasingFn;
    inElastic: EasingFn; outElastic: EasingFn;
    /** A CSS-style cubic Bézier timing curve. */
    bezier(x1: number, y1: number, x2: number, y2: number): EasingFn;
    /** n equal steps. */
    steps(n: number): EasingFn;
    /** The mirror image of a curve. */
    out(f: EasingFn): EasingFn;
    /** A curve for the first half, its mirror for the second. */
    inOut(f: EasingFn): EasingFn;
  };
  /** Quadratic ease in and out. */
  export const easeInOut: EasingFn;
  /** How interpolate treats the ends of its range. */
  export interface InterpolateOptions {
    easing?: EasingFn;
    /** Hold the first and last output outside the input range (default true). */
    clamp?: boolean;
  }
  /** Maps value through the piecewise-linear curve inputRange -> outputRange. */
  export function interpolate(value: number, inputRange: readonly number[], outputRange: readonly number[], options?: InterpolateOptions): number;
  /** Progress 0...1 of a span from `start` lasting `duration` seconds, eased. */
  export function tween(t: number, start: number, duration: number, easing?: EasingFn): number;
  /** A spring's release time and physics. */
  export interface SpringOptions {
    /** Seconds since release. */
    t: number;
    from?: number;
    to?: number;
    stiffness?: number;
    damping?: number;
    mass?: number;
    velocity?: number;
  }
  /** A damped spring's value at t (closed form, so any t in any order). */
  export function spring(o: SpringOptions): number;
  /** The step of a sequence running at a time. */
  export interface SequenceStep {
    index: number;
    /** Seconds since the step started. */
    t: number;
    progress: number;
  }
  /** The step of back-to-back spans of the given lengths running at t. */
  export function sequence(t: number, durations: readonly number[]): SequenceStep;
  /** Local time of item `index` when items start `each` seconds apart. */
  export function stagger(t: number, index: number, each: number): number;
  /** t wrapped into [0, period). */
  export function loop(t: number, period: number): number;
  /** 0 -> 1 -> 0 over each period. */
  export function pingPong(t: number, period: number): number;
  /** A sine between 0 and 1, 0 at t = 0. */
  export function wave(t: number, period?: number): number;
  /** A number in [0, 1) that depends only on the seed. */
  export function random(seed: number | string): number;

  // ---- Beat clock, cues and timeline ----

  /** A tempo: beats per minute, first beat, beats per bar. */
  export interface BeatClockOptions {
    bpm: number;
    /** Seconds of the first beat. */
    offset?: number;
    beatsPerBar?: number;
  }
  /** Beats and bars of a tempo. Export one as CLOCK to set the film's tempo. */
  export interface BeatClock {
    bpm: number;
    offset: number;
    beatsPerBar: number;
    beatSec: number;
    barSec: number;
    /** Beats since the first (fractional). */
    beat(t: number): number;
    /** Bars since the first beat (fractional). */
    bar(t: number): number;
    /** 0...1 through the current beat. */
    phase(t: number): number;
    /** Seconds of beat n. */
    timeOf(beatIndex: number): number;
    /** 1 on each beat, decaying to 0 (decay in seconds). */
    pulse(t: number, decay?: number): number;
    /** Seconds since the last beat. */
    sinceBeat(t: number): number;
  }
  /** A beat clock of a tempo in beats per minute. */
  export function beatClock(o: BeatClockOptions | number): BeatClock;
  /** A named cue of a scene. */
  export function cue(name: string, atSecs: number): LocalCue;
  /** A named span of the film, in seconds. */
  export interface Chapter {
    name: string;
    start: number;
    end: number;
  }
  /** Chapters of the film. Export one as TIMELINE to show them on the timeline. */
  export interface Timeline {
    duration: number;
    chapters: Chapter[];
    at(t: number): Chapter | undefined;
    progress(name: string, t: number): number;
  }
  /** A timeline of chapters; its duration must match the film's for the chapters to show. */
  export function timeline(o: { duration: number; chapters: Chapter[] }): Timeline;

  // ---- Colours and paints ----

  /** A colour from 0-255 channels and alpha 0...1. */
  export function rgb(r: number, g: number, b: number, a?: number): Color;
  /** A colour from hue (degrees), saturation and lightness (0...1 or percent). */
  export function hsl(h: number, s: number, l: number, a?: number): Color;
  /** Blend of two colours, t 0...1. */
  export function mix(from: Color, to: Color, t: number): Color;
  /** The colour with its alpha multiplied by a. */
  export function withAlpha(color: Color, a: number): Color;
  /** [r, g, b (0-255), a (0...1)] of a colour text, or undefined. */
  export function parseColor(text: string): [number, number, number, number] | undefined;
  /** Stops as colours spread evenly, [position, colour] pairs or {o, c}. */
  export type Stop = GradientStop | [number, Color] | Color;
  /**
   * A linear gradient across the shape. Degrees turn clockwise from +x: 0 runs left to
   * right, 90 top to bottom (CSS would say 180deg: subtract 90 from a CSS angle).
   */
  export function linearGradient(angle: number, stops: Stop[]): Paint;
  /** A radial gradient of radius r around (cx, cy). */
  export function radialGradient(o: { cx?: number; cy?: number; r?: number; r0?: number }, stops: Stop[]): Paint;
  /** A drop shadow. */
  export function shadow(color: Color, blur?: number, ox?: number, oy?: number): Shadow;
  /** Every blend mode name. */
  export const blendModes: BlendMode[];

  // ---- Node builders (the same nodes as JSX) ----

  /** A group node with children (as <group>). */
  export function node(props?: NodeProps, ...children: Content[]): Node;
  /** A rectangle node (as <rect>). */
  export function rect(props?: NodeProps & { r?: number }): Node;
  /** An ellipse node; r sets a circle (as <circle>). */
  export function circle(props?: NodeProps & { r?: number }): Node;
  /** A text node (as <text>). */
  export function text(value: string, props?: TextProps): Node;
  /** An image node (as <image>). */
  export function image(src: string, props?: Omit<ImageProps, "src">): Node;
  /** An SVG path node (as <path>). */
  export function path(d: string, props?: NodeProps): Node;

  // ---- The imperative canvas ----

  type CommandOptions = { alpha?: number; blend?: BlendMode; shadow?: Shadow; blur?: number };
  /** Records canvas commands; a canvas node draws them. */
  export class Canvas {
    readonly cmds: Record<string, unknown>[];
    readonly width: number;
    readonly height: number;
    constructor(width?: number, height?: number);
    /** Appends a raw command. */
    push(cmd: Record<string, unknown>): this;
    /** Drops everything drawn before it. */
    clear(): this;
    fill(path: PathSpec, paint: Color | Paint, o?: CommandOptions & { rule?: "nonzero" | "evenodd" }): this;
    stroke(path: PathSpec, paint: Color | Paint, o?: CommandOptions & { width?: number; cap?: string; join?: string; miter?: number; dash?: number[]; dashOffset?: number }): this;
    rect(x: number, y: number, w: number, h: number, paint: Color | Paint, radius?: number): this;
    circle(cx: number, cy: number, r: number, paint: Color | Paint): this;
    ellipse(cx: number, cy: number, rx: number, ry: number, paint: Color | Paint): this;
    line(x0: number, y0: number, x1: number, y1: number, paint: Color | Paint, width?: number, cap?: string): this;
    /** One line of text anchored at x, y; font is CSS-like ("700 48px Inter"). */
    text(value: string, x: number, y: number, o?: CommandOptions & { font?: string; paint?: Color | Paint; align?: string; baseline?: string; letterSpacing?: number; maxWidth?: number; outline?: Color | Paint; outlineWidth?: number }): this;
    /** An image in the rectangle (0 width or height: the image's own); crop in image pixels. */
    image(src: string, dx: number, dy: number, dw?: number, dh?: number, o?: CommandOptions & { crop?: [number, number, number, number] }): this;
    /** The frame of a video at `time` seconds. */
    video(src: string, time: number, dx: number, dy: number, dw?: number, dh?: number, o?: CommandOptions & { from?: number }): this;
    /** Draws body with a transform (rotate in radians), opacity, blend, blur or clip. */
    group(g: { x?: number; y?: number; ox?: number; oy?: number; sx?: number; sy?: number; scale?: number; rotate?: number; alpha?: number; blur?: number; blend?: BlendMode; matrix?: number[]; reset?: boolean; clip?: PathSpec }, body: (c: this) => void): this;
    translate(x: number, y: number, body: (c: this) => void): this;
    /** Draws body once into a layer the engine keeps under key, placed at dest. */
    cachedLayer(key: string, sw: number, sh: number, body: (c: Canvas) => void, dest?: { dx?: number; dy?: number; dw?: number; dh?: number }): this;
    discs(list: { x: number; y: number; r: number; c: Color; s?: number }[]): this;
    lines(list: { x0: number; y0: number; x1: number; y1: number; w: number; c: Color }[]): this;
    /** A band of varying width along points. */
    ribbon(points: [number, number][], widths: number[], paint: Color | Paint, cap?: string): this;
    /** Many fills, strokes and texts as one numeric record list. */
    records(body: (r: Records) => void): this;
    /** Many discs and lines as one shape batch. */
    shapes(body: (s: Shapes) => void): this;
    /** The texture of a custom shader target. */
    gpuTarget(id: number, dx: number, dy: number, dw: number, dh: number): this;
    /** A 3D world (a World3D or its record) rendered into the rectangle. */
    scene3d(world: World3D | Record<string, unknown>, dx: number, dy: number, dw: number, dh: number): this;
  }
  /** A canvas node of w × h drawn by draw (origin at its centre, or top-left with topLeft). */
  export function canvas(w: number, h: number, draw: (c: Canvas) => void, props?: NodeProps & { topLeft?: boolean }): Node;
  /** A record shape: SVG data, rectangle, ellipse, rounded rectangle or polylines. */
  export type RecordShape =
    | { d: string }
    | { rect: [number, number, number, number] }
    | { ellipse: [number, number, number, number] }
    | { roundRect: [number, number, number, number, number] }
    | { contours: { points: [number, number][]; closed?: boolean }[] };
  /** Numeric canvas records: compact fills, strokes and texts. */
  export class Records {
    /** Fills a shape. */
    fill(shape: RecordShape, color: Color, o?: { alpha?: number; blend?: BlendMode; evenOdd?: boolean }): this;
    /** Strokes a shape's outline. */
    stroke(shape: RecordShape, color: Color, o?: { width?: number; cap?: string; join?: string; miter?: number; alpha?: number; blend?: BlendMode }): this;
    /** One line of text anchored at x, y. */
    text(value: string, x: number, y: number, color: Color, o?: { font?: string; align?: string; baseline?: string; letterSpacing?: number; maxWidth?: number; alpha?: number; blend?: BlendMode }): this;
    /** Number of records. */
    readonly length: number;
    /** The numeric list and its string pool. */
    encode(): { values: number[]; strings: string[] };
  }
  /** Discs and lines drawn as one batch. */
  export class Shapes {
    /** A filled disc; s is handed to the particle shader. */
    disc(x: number, y: number, r: number, c: Color, s?: number): this;
    /** A line segment of width w. */
    line(x0: number, y0: number, x1: number, y1: number, w: number, c: Color): this;
  }
  /** A path built with drawing calls. */
  export class Path {
    /** Starts a subpath. */
    moveTo(x: number, y: number): this;
    /** A straight line. */
    lineTo(x: number, y: number): this;
    /** A quadratic curve through a control point. */
    quadTo(cx: number, cy: number, x: number, y: number): this;
    /** A cubic curve through two control points. */
    cubicTo(c1x: number, c1y: number, c2x: number, c2y: number, x: number, y: number): this;
    /** Closes the subpath. */
    close(): this;
    /** An arc of a circle from a0 to a1 (radians). */
    arc(cx: number, cy: number, r: number, a0: number, a1: number): this;
    /** A rectangle subpath. */
    rect(x: number, y: number, w: number, h: number): this;
    /** A circle subpath. */
    circle(cx: number, cy: number, r: number): this;
    /** A polyline subpath. */
    polyline(points: [number, number][], closed?: boolean): this;
    /** SVG path data. */
    readonly d: string;
    /** The path as a path spec of the frame description. */
    toSpec(): { d: string };
    /** Flat command list: 1 move, 2 line, 3 quad, 4 cubic, 5 close, each with its points. */
    commands(): number[];
    /** Flattened into polylines, one per subpath. */
    polylines(tolerance?: number): [number, number][][];
    /** A path read from a flat command list. */
    static fromCommands(list: ArrayLike<number>): Path;
  }
  /** A recorder of commands for layers. */
  export class Draw {
    /** Fills a path. */
    fill(path: Path | PathSpec, paint: Color | Paint, o?: Record<string, unknown>): this;
    /** Strokes a path. */
    stroke(path: Path | PathSpec, paint: Color | Paint, width?: number, o?: Record<string, unknown>): this;
    /** One line of text. */
    text(value: string, x: number, y: number, o?: Record<string, unknown>): this;
    /** An image or a layer placed in a rectangle. */
    image(src: string | Layer, p?: { x?: number; y?: number; w?: number; h?: number; alpha?: number; blend?: BlendMode }): this;
    /** Opens a group (transform, alpha, blend) until restore. */
    save(g?: Record<string, unknown>): this;
    /** Closes the last group. */
    restore(): this;
  }
  /** An offscreen command list of a logical size. */
  export class Layer {
    readonly width: number;
    readonly height: number;
    readonly id: string;
    /** The recorded commands. */
    cmds: Record<string, unknown>[];
    constructor(width: number, height: number, id?: string);
    /** Records the layer's commands. */
    draw<T>(body: (d: Draw) => T): T;
    /** RGBA bytes rasterised by the engine (empty when it cannot). */
    pixels(): Uint8ClampedArray;
  }
  /** A new layer of w × h. */
  export function layer(w: number, h: number, opts?: { id?: string }): Layer;

  // ---- 3D worlds ----

  /** A point or direction: a Vec3, [x, y, z] or { x, y, z }. */
  export type Vec3Like = Vec3 | readonly number[] | { x: number; y: number; z: number };
  /** A 4 × 4 matrix as 16 numbers, column-major (numbers 13 to 15 are the translation). */
  export type Matrix4 = number[];
  /** A CSS colour (sRGB, decoded to linear light) or a linear [r, g, b] (may exceed 1). */
  export type Color3D = Color | readonly number[];

  export class Vec3 {
    x: number;
    y: number;
    z: number;
    constructor(x?: number, y?: number, z?: number);
    set(x: number, y: number, z: number): this;
    clone(): Vec3;
    add(v: Vec3Like): Vec3;
    sub(v: Vec3Like): Vec3;
    scale(s: number): Vec3;
    dot(v: Vec3Like): number;
    cross(v: Vec3Like): Vec3;
    length(): number;
    normalize(): Vec3;
    lerp(v: Vec3Like, t: number): Vec3;
    toArray(): [number, number, number];
  }
  /** Vector helpers. */
  export const geo: { vec3(x?: number, y?: number, z?: number): Vec3 };

  /** Position, rotation (radians about x, then y, then z) and scale, or a whole matrix. */
  export interface Transform3D {
    position?: Vec3Like;
    rotation?: Vec3Like;
    scale?: number | Vec3Like;
    matrix?: Matrix4;
  }
  export const mat4: {
    identity(): Matrix4;
    translate(x: number, y: number, z: number): Matrix4;
    scale(x: number, y?: number, z?: number): Matrix4;
    rotateX(radians: number): Matrix4;
    rotateY(radians: number): Matrix4;
    rotateZ(radians: number): Matrix4;
    /** a × b × …: the rightmost applies first. */
    multiply(...matrices: Matrix4[]): Matrix4;
    compose(t?: Transform3D): Matrix4;
    /** Something at eye whose −z looks at target, +y towards up (cameras look along −z). */
    lookAt(eye: Vec3Like, target: Vec3Like, up?: Vec3Like): Matrix4;
  };

  /** A procedural mesh; equal shapes share one mesh on the GPU. */
  export interface Shape3D {
    kind: string;
    params: [number, number, number, number];
    offset?: [number, number, number];
    points?: number[];
  }
  export interface ExtrudeOptions {
    depth?: number;
    bevelThickness?: number;
    bevelSize?: number;
    /** 0 (no bevel) to 256. */
    bevelSegments?: number;
  }
  /** Mesh shapes, centred on the origin, +y up. */
  export const shape3d: {
    box(width?: number, height?: number, depth?: number): Shape3D;
    sphere(radius?: number, widthSegments?: number, heightSegments?: number): Shape3D;
    /** In the xy plane, facing +z. */
    plane(width?: number, height?: number): Shape3D;
    circle(radius?: number, segments?: number): Shape3D;
    cylinder(radiusTop?: number, radiusBottom?: number, height?: number, segments?: number): Shape3D;
    torus(radius?: number, tube?: number, radialSegments?: number, tubularSegments?: number): Shape3D;
    /** A tube of radius along a smooth curve through the points. */
    tube(points: Vec3Like[], radius?: number, o?: { closed?: boolean; segments?: number; radialSegments?: number }): Shape3D;
    /** A flat outline (x right, y up, one ring without holes) pushed out along +z. */
    extrude(outline: [number, number][], o?: ExtrudeOptions): Shape3D;
    /** The outer contours of a line of text, `height` units per em, centred; counters are filled. */
    text(value: string, o?: ExtrudeOptions & { font?: string; height?: number; tolerance?: number }): Shape3D[];
  };
  /** A colour as linear RGB. */
  export function linearColor(c: Color3D | undefined, fallback?: [number, number, number]): [number, number, number];

  /** A texture of a world: a canvas drawn once under its key, or an image. */
  export interface Texture3D {
    readonly id: number;
    readonly key: string;
  }
  export interface MaterialOptions {
    /** "physical" is lit (the default); "basic" is flat colour; "shadow" shows only the shadows it receives. */
    kind?: "physical" | "basic" | "shadow";
    color?: Color3D;
    /** 0 mirror-like to 1 matte; 0.5 by default. */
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
  export interface DirectionalLightOptions {
    color?: Color3D;
    intensity?: number;
    /** Where the light comes from, as a direction from the origin. */
    direction?: Vec3Like;
    /** The first directional light that casts shadows casts the frame's shadow. */
    castShadow?: boolean;
    /** Half the side of the square around the origin that the shadow covers. */
    shadowExtent?: number;
    shadowNear?: number;
    shadowFar?: number;
    shadowBias?: number;
    /** Softness of the shadow's edge, in shadow-map texels. */
    shadowRadius?: number;
  }
  export interface PointLightOptions {
    color?: Color3D;
    intensity?: number;
    position?: Vec3Like;
    /** 0: no limit. */
    distance?: number;
    decay?: number;
  }
  export interface HemisphereLightOptions {
    /** The colour from above. */
    color?: Color3D;
    /** The colour from below. */
    ground?: Color3D;
    intensity?: number;
    direction?: Vec3Like;
  }
  export type EnvironmentPreset = "room" | "studio" | "obsidian" | "sunset";
  export interface CameraOptions {
    position?: Vec3Like;
    target?: Vec3Like;
    up?: Vec3Like;
    /** Vertical field of view in degrees (50). */
    fov?: number;
    near?: number;
    far?: number;
    /** Camera-to-world matrix; replaces position, target and up. */
    matrix?: Matrix4;
  }
  export interface WorldOptions {
    camera?: CameraOptions;
    /** Image-based light and reflections from a preset room; blur softens them (0 to about 0.6). */
    environment?: false | { preset?: EnvironmentPreset; blur?: number; intensity?: number };
    exposure?: number;
    toneMapping?: "neutral" | "filmic";
    bloom?: { strength?: number; radius?: number; threshold?: number };
    grade?: { aberration?: number; vignette?: number; grain?: number; fade?: number; fadeColor?: Color3D; tint?: Color3D };
    /** A see-through background instead of black. */
    transparent?: boolean;
    /** Seconds, for skies and dust. */
    time?: number;
  }
  export interface MeshOptions extends Transform3D {
    castShadow?: boolean;
    receiveShadow?: boolean;
    renderOrder?: number;
  }
  export interface InstanceOptions extends MeshOptions {
    /** Names the instance data: data under a key is uploaded once and reused in later frames. */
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
  /** A 3D world: camera, lights, environment, materials, meshes and textures. */
  export class World3D {
    constructor(options?: WorldOptions);
    camera(o: CameraOptions): this;
    directionalLight(o?: DirectionalLightOptions): this;
    pointLight(o?: PointLightOptions): this;
    hemisphereLight(o?: HemisphereLightOptions): this;
    material(o?: MaterialOptions): Material3D;
    /** A canvas (drawn once and kept under key: use a new key when its drawing changes) or a project image. */
    texture(source: { cmds: Record<string, unknown>[]; width: number; height: number } | { image: string }, key?: string): Texture3D;
    mesh(shape: Shape3D | Shape3D[], material: Material3D, o?: MeshOptions): this;
    /** Copies of one mesh, one per transform, in one draw. */
    instances(shape: Shape3D, material: Material3D, transforms: (Transform3D | Matrix4)[], o?: InstanceOptions): this;
    sky(o?: SkyOptions): this;
    /** The world record of the scene3d canvas command. */
    toJSON(): Record<string, unknown>;
    /** A canvas node of w × h showing the world. */
    node(props: NodeProps & { w: number; h: number }): Node;
  }
  export function world3d(options?: WorldOptions): World3D;
  /** JSX: <Scene3D world={world} w={640} h={360} />. */
  export function Scene3D(props: NodeProps & { world: World3D; w: number; h: number }): Node;

  // ---- GPU shaders ----

  /** A picture held by a GPU target: a Layer whose one command places the target. */
  export interface GPUImage extends Layer {
    readonly gpuTargetId: number;
    /** The gpuTarget command placing the picture at dx, dy with size dw × dh (its own size by default). */
    command(dx?: number, dy?: number, dw?: number, dh?: number): gpu.GPUCommand;
    /** A canvas node showing the picture, centred on x, y like every node. */
    node(props?: NodeProps): Node;
  }

  /**
   * The custom shader engine: render targets, programs in the Metal Shading Language
   * (a `shade(PassIn q, constant Uniforms& un, texture2d<float> t0, …)` function returning
   * premultiplied `float4`), clears, canvas layers, uploads and draws. Target definitions
   * take effect at once; the rest runs on the GPU when the frame is painted.
   */
  export namespace gpu {
    type Blend = "replace" | "normal" | "add" | "screen" | "multiply" | "max";
    /** "display" and "unorm": 8 bits a channel; "float": 32-bit floats; anything else: 16-bit floats. */
    type TargetFormat = "display" | "unorm" | "float" | "half";
    interface Field {
      name: string;
      /** float, int, uint, vec2/float2, vec3/float3, vec4/float4, mat3/float3x3, mat4/float4x4, or an array such as "float[8]". */
      type: string;
    }
    type UniformValue = number | boolean | ArrayLike<number>;
    type Uniforms = Record<string, UniformValue>;
    /** Something with a logical size and canvas commands, such as a Layer. */
    interface LayerLike {
      width: number;
      height: number;
      cmds: any[];
    }
    type GPUCommand = {
      op: "gpuTarget";
      gpuTargetId: number;
      dx: number;
      dy: number;
      dw: number;
      dh: number;
    };
    interface ProgramSpec {
      fields: Field[];
      /** A shade function and what it needs, or meshVertex and meshFragment for a mesh program. */
      source: string;
      inputCount?: number;
      mesh?: boolean;
    }
    interface MeshSpec {
      vertices?: number;
      vertexCount: number;
      indices?: number;
      indexCount?: number;
      instances?: number;
      instanceCount?: number;
      depthWrite?: boolean;
    }
    interface DrawOptions {
      uniforms?: Uniforms;
      /** Targets sampled as the program's textures, in order. */
      inputs?: (Target | number)[];
      /** A second target of the same pixel size, for a shade that returns ShadeOut. */
      second?: Target | number;
      /** "normal" (premultiplied source-over) by default. */
      blend?: Blend;
      mesh?: MeshSpec;
    }
    interface TargetOptions {
      pixelWidth?: number;
      pixelHeight?: number;
      /** Pixels per logical unit when no pixel size is given; the frame's render scale by default. */
      scale?: number;
      format?: TargetFormat;
      /** An id of your own; new ids count up from 2^30, clear of small hand-picked ones. */
      id?: number;
    }
    interface LayerShaderOptions {
      /** Uniform values; declared from their lengths unless fields is given. */
      uniforms?: Uniforms;
      fields?: Field[];
      /** Pixels per logical unit; the layer's sampling scale or the render scale by default. */
      scale?: number;
      /** Keeps the targets across frames under this key instead of making new ones each frame. */
      key?: string | number;
      format?: TargetFormat;
      blend?: Blend;
    }
    /** A program of the engine; equal specs given to program() share one. */
    class Program {
      readonly id: number;
      readonly fields: Field[];
      readonly source: string;
      readonly inputCount: number;
      readonly mesh: boolean;
      constructor(spec: ProgramSpec, id?: number);
      release(): void;
    }
    /** A render target: a texture of its own, kept across frames until released. */
    class Target {
      readonly id: number;
      readonly width: number;
      readonly height: number;
      readonly pixelWidth: number;
      readonly pixelHeight: number;
      readonly format: TargetFormat;
      constructor(width: number, height: number, opts?: TargetOptions);
      /** Fills the target with one colour. */
      clear(color?: Color | ArrayLike<number>): this;
      /** Paints canvas commands (or a layer's) into the target, written in width × height units. */
      layer(source: LayerLike | Record<string, unknown>[], opts?: { width?: number; height?: number; decode?: boolean }): this;
      /** Replaces the texture with floats: one a pixel (grey) or four (RGBA), row by row from the top. */
      upload(data: Float32Array): this;
      /** Runs a program over the whole target. */
      draw(program: Program, opts?: DrawOptions): this;
      /** The canvas command that places this target (the whole target by default). */
      command(dx?: number, dy?: number, dw?: number, dh?: number): GPUCommand;
      /** Drops the target at the end of the frame. */
      release(): void;
    }
    /** A new id in the library's range. */
    function allocateId(): number;
    /** True when the engine's shader functions are there. */
    function available(): boolean;
    /** Drops a target, program or buffer id at the end of the frame. */
    function release(id: number): void;
    /** Pixels per logical unit of the frame being drawn. */
    function renderScale(): number;
    /** A colour text or [r, g, b, a] as straight RGBA in 0…1. */
    function rgba(color: Color | ArrayLike<number> | undefined, fallback?: [number, number, number, number]): [number, number, number, number];
    /** Uniform declarations guessed from the values' lengths. */
    function fieldsOf(uniforms: Uniforms): Field[];
    /** The program of this spec, shared by equal specs. */
    function program(spec: ProgramSpec): Program;
    function target(width: number, height: number, opts?: TargetOptions): Target;
    /** A data buffer (mesh vertices, indices or instances). */
    function buffer(data: ArrayBufferView, id?: number): { id: number; release(): void };
    /** A target for this frame: kept under key across frames, else new and released at the frame's end. */
    function frameTarget(width: number, height: number, opts?: TargetOptions & { key?: string | number }): Target;
    /** A GPUImage showing a target at width × height. */
    function gpuImage(target: Target, width?: number, height?: number, prototype?: object | null): GPUImage;
    /** Runs `source` (a shade function taking the layer as its one texture) over a layer. */
    function layerShader(layer: LayerLike, source: string, options?: LayerShaderOptions): GPUImage;
  }

  type EffectColor = Color | [number, number, number, number];
  /** Where an effect's pattern (or picture) sits in its box. */
  export interface EffectOptions {
    fit?: "none" | "contain" | "cover";
    zoom?: number;
    /** Degrees. */
    rotation?: number;
    offsetX?: number;
    offsetY?: number;
    originX?: number;
    originY?: number;
    /** Pixels per logical unit; the frame's render scale by default. */
    scale?: number;
    /** Keeps the effect's target across frames under this key. */
    key?: string | number;
    format?: gpu.TargetFormat;
  }
  export interface PaperOptions extends EffectOptions {
    /** A layer printed on the paper; it bends with the folds and crumples. */
    picture?: Layer;
    /** Show only the picture's area. */
    clip?: boolean;
    /** Light direction in degrees (0: from the top, 90: from the right). */
    angle?: number;
    seed?: number;
    crumples?: number;
    /** 2 to 15 crumple cells. */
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
    /** How far the picture bends with the paper. */
    distortion?: number;
    /** How much the paper colours the picture. */
    blending?: number;
    colorBack?: EffectColor;
    colorPaper?: EffectColor;
    colorShadow?: EffectColor;
  }
  export type GrainShape = "wave" | "dots" | "truchet" | "corners" | "ripple" | "blob" | "sphere";
  export interface GrainOptions extends EffectOptions {
    /** Seconds; the shapes move with it. */
    time?: number;
    shape?: GrainShape;
    /** One to seven colours, from the shape's outside in. */
    colors?: EffectColor[];
    colorBack?: EffectColor;
    intensity?: number;
    noise?: number;
    softness?: number;
    /** The graphic's size in logical units (0: the effect's size). */
    worldWidth?: number;
    worldHeight?: number;
  }
  /** A paper texture of w × h: grain, fibre, folds, wrinkles, crumples and drops, alone or under a picture. */
  export function paperTexture(w: number, h: number, options?: PaperOptions): GPUImage;
  /** A grain gradient of w × h: up to seven colours in a moving shape, broken up by grainy noise. */
  export function grainGradient(w: number, h: number, options?: GrainOptions): GPUImage;

  // ---- Layout and text ----

  /** A CSS-like font text ("400 24px Inter"); weight 400 unless given, unlike text nodes' 700. */
  export function fontText(size: number, family?: string, weight?: number): string;
  /** Width of one line of text (an estimate where the engine cannot measure); the font defaults to "24px Inter", weight 400. */
  export function measureText(value: string, font?: string, spacing?: number): number;
  /** Lines of text wrapped to maxWidth. */
  export function wrapText(value: string, maxWidth: number, font?: string, spacing?: number): string[];
  type Sized = { w: number; h: number; [key: string]: unknown };
  type Align = "start" | "center" | "end";
  /** Nodes side by side, centred on (x, y). */
  export function row(items: Sized[], o?: { x?: number; y?: number; gap?: number; align?: Align }): Node;
  /** Nodes one below the other, centred on (x, y). */
  export function column(items: Sized[], o?: { x?: number; y?: number; gap?: number; align?: Align }): Node;
  /** Nodes in grid cells, row by row. */
  export function grid(items: Sized[], o: { columns: number; cellW: number; cellH: number; gap?: number; x?: number; y?: number }): Node;
  /** A named point of a box centred on the origin ("topLeft", "bottom", "center" …). */
  export function anchor(name: string, width: number, height: number, margin?: number): { x: number; y: number };

  // ---- Assets and the engine ----

  /** Text of a project file. */
  export function readText(path: string): string;
  /** Whether a project file or folder exists. */
  export function fileExists(path: string): boolean;
  /** Pixel size of an image; [0, 0] when unknown. */
  export function imageSize(src: string): [number, number];
  /** Size, duration and frame rate of a video file; zeros when unknown. */
  export function videoInfo(src: string): { width: number; height: number; duration: number; fps: number };
  /** Registers a project font file under a family name. */
  export function registerFont(family: string, src: string): void;
  /** True while the engine renders output. */
  export function isRendering(): boolean;
  /** Output pixels per stage unit while rendering. */
  export function renderScale(): number;
}

declare module "velbo/kit" {
  import type { Node, Content, EasingFn } from "velbo";
  export { defineRuzodi, clamp, lerp, easeInOut, row, column, grid, anchor, measureText } from "velbo";

  /** Shows its children while from <= t < to. */
  export function Show(p: { t: number; from?: number; to?: number; children?: unknown }): Content;
  /** Children with a transform, opacity and blend of their own. */
  export function Layer(p: import("velbo").NodeProps): Node;
  /** Children in a row, centred. */
  export function Row(p: { x?: number; y?: number; gap?: number; align?: "start" | "center" | "end"; children?: unknown }): Node;
  /** Children in a column, centred. */
  export function Column(p: { x?: number; y?: number; gap?: number; align?: "start" | "center" | "end"; children?: unknown }): Node;
  /** Children in grid cells. */
  export function Grid(p: { columns: number; cellW: number; cellH: number; gap?: number; x?: number; y?: number; children?: unknown }): Node;
  /** Children at a named point of the stage. */
  export function Anchor(p: { at: string; width: number; height: number; margin?: number; children?: unknown }): Node;
  /** A stage-sized backdrop. */
  export function Backdrop(p: { width: number; height: number; fill: string | import("velbo").Paint }): Node;
  /** Shows children only inside a shape node (the shape itself is not drawn). */
  export function Mask(p: { shape: Node; children?: unknown }): Node;
  /** A progress bar. */
  export function ProgressBar(p: { progress: number; width: number; height?: number; x?: number; y?: number; fill?: string; track?: string }): Node;

  /** Scenes back to back from [id, seconds, render] entries. */
  export function scenes(list: [string, number, ((ctx: import("velbo").SceneContext) => Content)?][]): import("velbo").SceneSpec[];
  /** [outgoing, incoming] opacities of a cross-fade at `at`. */
  export function crossfade(t: number, at: number, duration?: number): [number, number];

  /** When a motion starts, how long it lasts, its curve. */
  export interface MotionOptions {
    at?: number;
    duration?: number;
    easing?: EasingFn;
  }
  /** A set of node keys (and dx/dy offsets) for one moment of a motion. */
  export type Motion = Record<string, number>;
  /** Opacity 0 -> 1 over the motion. */
  export function fadeIn(t: number, o?: MotionOptions): Motion;
  /** Opacity 1 -> 0 over the motion. */
  export function fadeOut(t: number, o?: MotionOptions): Motion;
  /** Slides in from (dx, dy) (default 0, 40) while fading in. */
  export function slideIn(t: number, o?: MotionOptions & { dx?: number; dy?: number }): Motion;
  /** Scales up from 0 with a spring. */
  export function pop(t: number, o?: { at?: number; stiffness?: number; damping?: number }): Motion;
  /** The node with a motion applied. */
  export function animate(n: Node, motion: Motion): Node;
  /** Children sliding in one after another. */
  export function Stagger(p: { t: number; each?: number; at?: number; duration?: number; dy?: number; children?: unknown }): Node[];
  /** The characters of text shown at t. */
  export function typewriter(text: string, t: number, cps?: number): string;
  /** A number counting from `from` to `to`. */
  export function countUp(t: number, from: number, to: number, o?: MotionOptions): number;
  /** 1 on each beat of bpm, decaying. */
  export function beatPulse(t: number, bpm: number, decay?: number): number;
  /** Alpha-scaled colour. */
  export function shade(color: string, a: number): string;

  /** A paragraph wrapped to width. */
  export function Paragraph(p: { text?: string; width: number; fontSize?: number; fontFamily?: string; fontWeight?: number; fill?: string; x?: number; y?: number; align?: "left" | "center" | "right"; lineHeight?: number; opacity?: number; shadow?: import("velbo").Shadow; children?: unknown }): Node;

  /** A piece of text with an optional ruby annotation. */
  export interface RubyPart {
    base: string;
    ruby?: string;
  }
  /** Parses "漢字(かんじ)" and "{base|ruby}" marks. */
  export function parseRuby(source: string): RubyPart[];
  /** Props of Ruby. */
  export interface RubyProps {
    text: string | RubyPart[];
    x?: number;
    y?: number;
    fontSize?: number;
    fontFamily?: string;
    fontWeight?: number;
    fill?: string;
    rubyFill?: string;
    /** Annotation size as a fraction of the font size (default 0.5). */
    rubyScale?: number;
    /** Gap between base and annotation in font sizes (default 0.1). */
    rubyGap?: number;
    letterSpacing?: number;
    /** 0...1 of the line revealed, left to right. */
    reveal?: number;
  }
  /** One line of text with ruby annotations centred above their base text. */
  export function Ruby(p: RubyProps): Node;
  /** Ruby with the text as children. */
  export function RubyText(p: Omit<RubyProps, "text"> & { children?: unknown }): Node;
}

declare module "zq:ruzodi" {
  export * from "velbo";
}
declare module "zq:ruzodi/kit" {
  export * from "velbo/kit";
}
