// The browser's offline audio API over the engine's native graphs. Every context, node
// and buffer here is a handle on a native object reached through one host function,
// __velboAudioNative(op, args); samples cross only when a buffer is read or written.
// Evaluated once per project, before any module loads.
(function () {
  "use strict";

  const native = globalThis.__velboAudioNative;
  const call = (op, args) => native(op, args);
  const internal = Symbol("velbo.webaudio");

  if (typeof globalThis.DOMException !== "function") {
    class DOMException extends Error {
      constructor(message = "", name = "Error") {
        super(message);
        Object.defineProperty(this, "name", { value: String(name), configurable: true, writable: true });
      }
    }
    Object.defineProperty(globalThis, "DOMException", { value: DOMException, writable: true, configurable: true });
  }
  const fail = (name, message) => new globalThis.DOMException(message, name);

  // The wire codes of the host function.
  const NODE = { gain: 0, oscillator: 1, biquad: 2, panner: 3, compressor: 4, convolver: 5, bufferSource: 6, delay: 7 };
  const PARAM = { gain: 0, frequency: 1, detune: 2, Q: 3, pan: 4, threshold: 5, knee: 6, ratio: 7, attack: 8, release: 9, playbackRate: 10, delayTime: 11 };
  const OSCILLATOR_TYPES = ["sine", "square", "sawtooth", "triangle"];
  const FILTER_TYPES = ["lowpass", "highpass", "bandpass", "lowshelf", "highshelf", "peaking", "notch", "allpass"];
  const LARGEST = 3.4028234663852886e38;

  // Argument conversions as the browser's bindings do them.
  const ulong = (value) => {
    const n = Number(value);
    if (!Number.isFinite(n)) return 0;
    return ((Math.trunc(n) % 4294967296) + 4294967296) % 4294967296;
  };
  const finite = (value, what) => {
    const n = Number(value);
    if (!Number.isFinite(n)) throw new TypeError(what + ": " + String(value) + " is not a finite number");
    return n;
  };
  const time = (value, what) => {
    const n = finite(value, what);
    if (n < 0) throw new RangeError(what + ": time " + n + " is negative");
    return n;
  };
  const readOnly = (target, values) => {
    for (const [key, value] of Object.entries(values)) Object.defineProperty(target, key, { value, enumerable: true });
  };
  const checkContext = (context, what) => {
    if (!(context instanceof BaseAudioContext)) throw new TypeError(what + ": expected an OfflineAudioContext");
    return context;
  };

  // Contexts made while the script library renders a score clip; the engine drops their
  // graphs when the clip is done, so their buffers cannot be used afterwards.
  let transient = null;
  const lifetimes = {
    begin() {
      lifetimes.end();
      transient = [];
    },
    end() {
      if (transient) for (const context of transient) context._alive = false;
      transient = null;
    },
  };
  Object.defineProperty(globalThis, "__velboWebAudio", { value: lifetimes });

  // Automation is kept here and sent when the context renders, so cancelScheduledValues
  // can still take events back.
  class AudioParam {
    constructor(key, node, code, defaultValue, minValue, maxValue) {
      if (key !== internal) throw new TypeError("Illegal constructor");
      this._node = node;
      this._code = code;
      this._value = defaultValue;
      this._events = [];
      readOnly(this, { defaultValue, minValue, maxValue, automationRate: "a-rate" });
      node._context._params.push(this);
    }
    get value() {
      return this._value;
    }
    set value(v) {
      const value = finite(v, "AudioParam.value");
      this._value = value;
      this._events.push({ op: 0, time: 0, value });
    }
    setValueAtTime(value, startTime) {
      this._events.push({ op: 1, time: time(startTime, "setValueAtTime"), value: finite(value, "setValueAtTime") });
      return this;
    }
    linearRampToValueAtTime(value, endTime) {
      this._events.push({ op: 2, time: time(endTime, "linearRampToValueAtTime"), value: finite(value, "linearRampToValueAtTime") });
      return this;
    }
    exponentialRampToValueAtTime(value, endTime) {
      const v = finite(value, "exponentialRampToValueAtTime");
      if (v === 0) throw new RangeError("exponentialRampToValueAtTime: the value must not be 0");
      this._events.push({ op: 3, time: time(endTime, "exponentialRampToValueAtTime"), value: v });
      return this;
    }
    setTargetAtTime(target, startTime, timeConstant) {
      const constant = finite(timeConstant, "setTargetAtTime");
      if (constant < 0) throw new RangeError("setTargetAtTime: the time constant must not be negative");
      this._events.push({ op: 4, time: time(startTime, "setTargetAtTime"), value: finite(target, "setTargetAtTime"), constant });
      return this;
    }
    setValueCurveAtTime(values, startTime, duration) {
      const curve = Array.from(values, (v) => finite(v, "setValueCurveAtTime"));
      if (curve.length < 2) throw fail("InvalidStateError", "setValueCurveAtTime: a curve needs at least 2 values");
      const length = finite(duration, "setValueCurveAtTime");
      if (!(length > 0)) throw new RangeError("setValueCurveAtTime: the duration must be above 0");
      this._events.push({ curve, time: time(startTime, "setValueCurveAtTime"), duration: length });
      return this;
    }
    cancelScheduledValues(cancelTime) {
      const from = time(cancelTime, "cancelScheduledValues");
      this._events = this._events.filter((e) => e.time < from);
      return this;
    }
    // A curve is straight lines between its points, spread evenly over its duration.
    _send() {
      const node = this._node;
      const automate = (op, at, value, constant = 0) =>
        call("automate", [node._context._id, node._id, this._code, op, at, value, constant]);
      for (const e of this._events) {
        if (!e.curve) {
          automate(e.op, e.time, e.value, e.constant);
          continue;
        }
        const n = e.curve.length;
        automate(1, e.time, e.curve[0]);
        for (let k = 1; k < n; k++) automate(2, e.time + (k * e.duration) / (n - 1), e.curve[k]);
      }
      this._events = [];
    }
  }

  class AudioNode {
    constructor(key, context, kind, maxDelayTime) {
      if (key !== internal) throw new TypeError("Illegal constructor");
      this._context = context;
      this._id = kind === undefined ? 0 : call("createNode", kind === NODE.delay ? [context._id, kind, maxDelayTime] : [context._id, kind]);
      this._outputs = [];
      this.channelCount = 2;
      this.channelCountMode = "max";
      this.channelInterpretation = "speakers";
    }
    get context() {
      return this._context;
    }
    get numberOfInputs() {
      return 1;
    }
    get numberOfOutputs() {
      return 1;
    }
    // Connecting the same pair twice makes one connection, as in browsers.
    connect(destination, output = 0, input = 0) {
      if (ulong(output) >= this.numberOfOutputs) throw fail("IndexSizeError", "connect: output " + output + " does not exist");
      if (destination instanceof AudioParam) {
        if (destination._node._context !== this._context) throw fail("InvalidAccessError", "connect: the parameter belongs to another context");
        if (!this._outputs.includes(destination)) {
          call("connectParam", [this._context._id, this._id, destination._node._id, destination._code]);
          this._outputs.push(destination);
        }
        return undefined;
      }
      if (!(destination instanceof AudioNode)) throw new TypeError("connect: expected an AudioNode or an AudioParam");
      if (destination._context !== this._context) throw fail("InvalidAccessError", "connect: the node belongs to another context");
      if (ulong(input) >= destination.numberOfInputs) throw fail("IndexSizeError", "connect: input " + input + " does not exist");
      if (!this._outputs.includes(destination)) {
        call("connect", [this._context._id, this._id, destination._id]);
        this._outputs.push(destination);
      }
      return destination;
    }
    disconnect(destination) {
      if (destination === undefined || typeof destination === "number") {
        call("disconnect", [this._context._id, this._id]);
        this._outputs = [];
        return;
      }
      const rest = this._outputs.filter((o) => o !== destination);
      if (rest.length === this._outputs.length) throw fail("InvalidAccessError", "disconnect: not connected to that destination");
      call("disconnect", [this._context._id, this._id]);
      this._outputs = [];
      for (const o of rest) this.connect(o);
    }
  }

  const param = (node, name, code, defaultValue, minValue = -LARGEST, maxValue = LARGEST) =>
    readOnly(node, { [name]: new AudioParam(internal, node, code, defaultValue, minValue, maxValue) });
  const applyOptions = (node, options, names) => {
    if (options === undefined || options === null) return;
    for (const name of names) if (options[name] !== undefined) node[name].value = options[name];
  };

  class AudioDestinationNode extends AudioNode {
    constructor(key, context, channels) {
      super(key, context);
      readOnly(this, { maxChannelCount: channels });
      this.channelCount = channels;
    }
    get numberOfOutputs() {
      return 0;
    }
  }

  class AudioScheduledSourceNode extends AudioNode {
    constructor(key, context, kind) {
      super(key, context, kind);
      this._started = false;
      this.onended = null;
    }
    get numberOfInputs() {
      return 0;
    }
    start(when = 0) {
      this._start(when, 0);
    }
    _start(when, offset) {
      if (this._started) throw fail("InvalidStateError", "start: the source has already been started");
      call("start", [this._context._id, this._id, time(when, "start"), offset]);
      this._started = true;
    }
    stop(when = 0) {
      if (!this._started) throw fail("InvalidStateError", "stop: the source has not been started");
      call("stop", [this._context._id, this._id, time(when, "stop")]);
    }
  }

  class OscillatorNode extends AudioScheduledSourceNode {
    constructor(context, options) {
      super(internal, checkContext(context, "OscillatorNode"), NODE.oscillator);
      const nyquist = context.sampleRate / 2;
      param(this, "frequency", PARAM.frequency, 440, -nyquist, nyquist);
      param(this, "detune", PARAM.detune, 0, -153600, 153600);
      this._type = "sine";
      if (options && options.type !== undefined) this.type = options.type;
      if (options && options.periodicWave !== undefined) this.setPeriodicWave(options.periodicWave);
      applyOptions(this, options, ["frequency", "detune"]);
    }
    get type() {
      return this._type;
    }
    set type(value) {
      if (value === "custom") throw fail("InvalidStateError", "OscillatorNode.type: set a custom wave with setPeriodicWave");
      const code = OSCILLATOR_TYPES.indexOf(value);
      if (code < 0) return; // an unknown enumeration value is ignored
      call("setOscType", [this._context._id, this._id, code]);
      this._type = value;
    }
    setPeriodicWave() {
      throw fail("NotSupportedError", "setPeriodicWave: custom waves are not supported; use sine, square, sawtooth or triangle");
    }
  }

  class GainNode extends AudioNode {
    constructor(context, options) {
      super(internal, checkContext(context, "GainNode"), NODE.gain);
      param(this, "gain", PARAM.gain, 1);
      applyOptions(this, options, ["gain"]);
    }
  }

  class BiquadFilterNode extends AudioNode {
    constructor(context, options) {
      super(internal, checkContext(context, "BiquadFilterNode"), NODE.biquad);
      const nyquist = context.sampleRate / 2;
      param(this, "frequency", PARAM.frequency, 350, 0, nyquist);
      param(this, "detune", PARAM.detune, 0, -153600, 153600);
      param(this, "Q", PARAM.Q, 1);
      param(this, "gain", PARAM.gain, 0, -LARGEST, 1541);
      this._type = "lowpass";
      if (options && options.type !== undefined) this.type = options.type;
      applyOptions(this, options, ["frequency", "detune", "Q", "gain"]);
    }
    get type() {
      return this._type;
    }
    set type(value) {
      const code = FILTER_TYPES.indexOf(value);
      if (code < 0) return;
      call("setBiquadType", [this._context._id, this._id, code]);
      this._type = value;
    }
  }

  class DynamicsCompressorNode extends AudioNode {
    constructor(context, options) {
      super(internal, checkContext(context, "DynamicsCompressorNode"), NODE.compressor);
      param(this, "threshold", PARAM.threshold, -24, -100, 0);
      param(this, "knee", PARAM.knee, 30, 0, 40);
      param(this, "ratio", PARAM.ratio, 12, 1, 20);
      param(this, "attack", PARAM.attack, 0.003, 0, 1);
      param(this, "release", PARAM.release, 0.25, 0, 1);
      applyOptions(this, options, ["threshold", "knee", "ratio", "attack", "release"]);
    }
    get reduction() {
      return 0;
    }
  }

  class StereoPannerNode extends AudioNode {
    constructor(context, options) {
      super(internal, checkContext(context, "StereoPannerNode"), NODE.panner);
      param(this, "pan", PARAM.pan, 0, -1, 1);
      applyOptions(this, options, ["pan"]);
    }
  }

  class DelayNode extends AudioNode {
    constructor(context, options) {
      const max = options && options.maxDelayTime !== undefined ? Number(options.maxDelayTime) : 1;
      super(internal, checkContext(context, "DelayNode"), NODE.delay, max);
      param(this, "delayTime", PARAM.delayTime, 0, 0, max);
      applyOptions(this, options, ["delayTime"]);
    }
  }

  // What a node holding a buffer sends: the pair naming the buffer's native copy,
  // brought up to date with the samples the script may have written.
  const assign = (node, buffer) => {
    node._buffer = buffer;
    node._bufferRef = buffer ? buffer._ref(node._context) : [0, -1];
    call("setBuffer", [node._context._id, node._id, node._bufferRef[0], node._bufferRef[1]]);
    if (buffer) node._context._holders.add(node);
    else node._context._holders.delete(node);
  };
  const refresh = (node) => {
    const ref = node._buffer._ref(node._context);
    if (ref[0] !== node._bufferRef[0] || ref[1] !== node._bufferRef[1]) assign(node, node._buffer);
  };

  class ConvolverNode extends AudioNode {
    constructor(context, options) {
      super(internal, checkContext(context, "ConvolverNode"), NODE.convolver);
      this._buffer = null;
      this._normalize = true;
      if (options && options.disableNormalization) this.normalize = false;
      if (options && options.buffer) this.buffer = options.buffer;
    }
    get buffer() {
      return this._buffer;
    }
    set buffer(value) {
      if (value !== null && !(value instanceof AudioBuffer)) throw new TypeError("ConvolverNode.buffer: expected an AudioBuffer or null");
      if (value && ![1, 2, 4].includes(value.numberOfChannels))
        throw fail("NotSupportedError", "ConvolverNode.buffer: an impulse response has 1, 2 or 4 channels, not " + value.numberOfChannels);
      if (value && value.sampleRate !== this._context.sampleRate)
        throw fail("NotSupportedError", "ConvolverNode.buffer: the impulse response's sample rate differs from the context's");
      assign(this, value);
    }
    get normalize() {
      return this._normalize;
    }
    set normalize(value) {
      const flag = !!value;
      call("setNormalize", [this._context._id, this._id, flag ? 1 : 0]);
      this._normalize = flag;
    }
  }

  class AudioBufferSourceNode extends AudioScheduledSourceNode {
    constructor(context, options) {
      super(internal, checkContext(context, "AudioBufferSourceNode"), NODE.bufferSource);
      param(this, "playbackRate", PARAM.playbackRate, 1);
      param(this, "detune", PARAM.detune, 0);
      this._buffer = null;
      this._loop = false;
      if (options && options.buffer) this.buffer = options.buffer;
      if (options && options.loop !== undefined) this.loop = options.loop;
      applyOptions(this, options, ["playbackRate", "detune"]);
    }
    get buffer() {
      return this._buffer;
    }
    set buffer(value) {
      if (value !== null && !(value instanceof AudioBuffer)) throw new TypeError("AudioBufferSourceNode.buffer: expected an AudioBuffer or null");
      if (value && this._buffer) throw fail("InvalidStateError", "AudioBufferSourceNode.buffer: the buffer can be set only once");
      assign(this, value);
    }
    get loop() {
      return this._loop;
    }
    set loop(value) {
      const flag = !!value;
      call("setLoop", [this._context._id, this._id, flag ? 1 : 0]);
      this._loop = flag;
    }
    // `duration` counts seconds of the timeline from `when`.
    start(when = 0, offset = 0, duration) {
      this._start(when, time(offset, "start"));
      if (duration !== undefined) call("stop", [this._context._id, this._id, Number(when) + time(duration, "start")]);
    }
  }

  const bufferLimits = (numberOfChannels, length, sampleRate) => {
    if (numberOfChannels < 1 || numberOfChannels > 32)
      throw fail("NotSupportedError", "AudioBuffer: numberOfChannels (" + numberOfChannels + ") must be in 1...32");
    if (!(sampleRate >= 3000 && sampleRate <= 768000))
      throw fail("NotSupportedError", "AudioBuffer: sampleRate (" + sampleRate + ") must be in 3000...768000");
    if (length < 1) throw fail("NotSupportedError", "AudioBuffer: length (" + length + ") must be >= 1");
  };

  // Samples live natively; the script sees a channel only once it asks for it, and
  // what it may have written is copied back before the engine uses the buffer again.
  class AudioBuffer {
    constructor(options) {
      if (options === null || typeof options !== "object") throw new TypeError("AudioBuffer: expected an options object");
      if (options.length === undefined || options.sampleRate === undefined) throw new TypeError("AudioBuffer: length and sampleRate are required");
      const channels = options.numberOfChannels === undefined ? 1 : ulong(options.numberOfChannels);
      const length = ulong(options.length);
      const rate = Number(options.sampleRate);
      bufferLimits(channels, length, rate);
      this._init(channels, length, rate, null, false);
    }
    _init(channels, length, rate, home, rendered) {
      this._channels = channels;
      this._length = length;
      this._rate = rate;
      this._data = new Array(channels).fill(null);
      this._exposed = new Array(channels).fill(false);
      this._home = home; // { context, id } of the native copy
      this._rendered = rendered; // its samples exist only natively
    }
    get numberOfChannels() {
      return this._channels;
    }
    get length() {
      return this._length;
    }
    get sampleRate() {
      return this._rate;
    }
    get duration() {
      return this._length / this._rate;
    }
    getChannelData(channel) {
      const c = ulong(channel);
      if (c >= this._channels) throw fail("IndexSizeError", "getChannelData: channel " + channel + " does not exist");
      if (!this._data[c]) {
        const home = this._home;
        if (this._rendered) {
          if (!home.context._alive) throw fail("InvalidStateError", "getChannelData: the context that rendered this buffer is gone");
          this._data[c] = call("bufferChannelData", [home.context._id, home.id, c]);
        } else {
          this._data[c] = new Float32Array(this._length);
        }
      }
      this._exposed[c] = true;
      return this._data[c];
    }
    copyFromChannel(destination, channelNumber, bufferOffset = 0) {
      if (!(destination instanceof Float32Array)) throw new TypeError("copyFromChannel: expected a Float32Array");
      const offset = ulong(bufferOffset);
      const data = this.getChannelData(channelNumber);
      if (offset < this._length) destination.set(data.subarray(offset, offset + destination.length));
    }
    copyToChannel(source, channelNumber, bufferOffset = 0) {
      if (!(source instanceof Float32Array)) throw new TypeError("copyToChannel: expected a Float32Array");
      const offset = ulong(bufferOffset);
      const data = this.getChannelData(channelNumber);
      if (offset < this._length) data.set(source.subarray(0, this._length - offset), offset);
    }
    // The [context id, buffer id] of a native copy usable from `context`.
    _ref(context) {
      const home = this._home;
      if (home && home.context._alive) {
        for (let c = 0; c < this._channels; c++)
          if (this._exposed[c]) call("syncBuffer", [home.context._id, home.id, c, this._data[c]]);
        return [home.context._id, home.id];
      }
      if (this._rendered && !this._data.every(Boolean))
        throw fail("InvalidStateError", "AudioBuffer: the context that rendered this buffer is gone");
      const id = call("createBuffer", [context._id, this._channels, this._length, this._rate]);
      this._home = { context, id };
      this._rendered = false;
      for (let c = 0; c < this._channels; c++) if (this._data[c]) call("syncBuffer", [context._id, id, c, this._data[c]]);
      return [context._id, id];
    }
  }

  class BaseAudioContext {
    constructor(key) {
      if (key !== internal) throw new TypeError("Illegal constructor");
    }
    createGain() {
      return new GainNode(this);
    }
    createOscillator() {
      return new OscillatorNode(this);
    }
    createBiquadFilter() {
      return new BiquadFilterNode(this);
    }
    createDynamicsCompressor() {
      return new DynamicsCompressorNode(this);
    }
    createConvolver() {
      return new ConvolverNode(this);
    }
    createDelay(maxDelayTime = 1) {
      return new DelayNode(this, { maxDelayTime });
    }
    createStereoPanner() {
      return new StereoPannerNode(this);
    }
    createBufferSource() {
      return new AudioBufferSourceNode(this);
    }
    createBuffer(numberOfChannels, length, sampleRate) {
      const channels = ulong(numberOfChannels);
      const frames = ulong(length);
      const id = call("createBuffer", [this._id, channels, frames, Number(sampleRate)]);
      const buffer = Object.create(AudioBuffer.prototype);
      buffer._init(channels, frames, Number(sampleRate), { context: this, id }, false);
      return buffer;
    }
    createPeriodicWave() {
      throw fail("NotSupportedError", "createPeriodicWave: custom waves are not supported");
    }
    decodeAudioData() {
      return Promise.reject(fail("NotSupportedError", "decodeAudioData: put audio files in the film's audio list instead"));
    }
  }

  class OfflineAudioContext extends BaseAudioContext {
    constructor(numberOfChannels, length, sampleRate) {
      super(internal);
      let channels = numberOfChannels;
      if (arguments.length === 1 && numberOfChannels !== null && typeof numberOfChannels === "object") {
        const o = numberOfChannels;
        if (o.length === undefined || o.sampleRate === undefined) throw new TypeError("OfflineAudioContext: length and sampleRate are required");
        channels = o.numberOfChannels === undefined ? 1 : o.numberOfChannels;
        length = o.length;
        sampleRate = o.sampleRate;
      } else if (arguments.length < 3) {
        throw new TypeError("OfflineAudioContext: expected numberOfChannels, length and sampleRate");
      }
      const made = call("newContext", [ulong(channels), ulong(length), Number(sampleRate)]);
      this._id = made.id;
      this._alive = true;
      this._params = [];
      this._holders = new Set();
      this._rendered = false;
      if (transient) transient.push(this);
      readOnly(this, { length: ulong(length), sampleRate: Number(sampleRate) });
      readOnly(this, { destination: new AudioDestinationNode(internal, this, ulong(channels)) });
      this.state = "suspended";
      this.oncomplete = null;
      this.onstatechange = null;
    }
    get currentTime() {
      return 0;
    }
    startRendering() {
      if (this._rendered) return Promise.reject(fail("InvalidStateError", "startRendering: the context has already rendered"));
      this._rendered = true;
      let buffer;
      try {
        for (const p of this._params) p._send();
        for (const node of this._holders) refresh(node);
        const id = call("render", [this._id]);
        buffer = Object.create(AudioBuffer.prototype);
        buffer._init(this.destination.maxChannelCount, this.length, this.sampleRate, { context: this, id }, true);
      } catch (error) {
        return Promise.reject(error);
      }
      this.state = "closed";
      const done = Promise.resolve(buffer);
      if (typeof this.oncomplete === "function") done.then((renderedBuffer) => this.oncomplete({ type: "complete", target: this, renderedBuffer }));
      return done;
    }
  }

  const classes = {
    BaseAudioContext, OfflineAudioContext, AudioNode, AudioDestinationNode, AudioScheduledSourceNode, AudioParam, AudioBuffer,
    OscillatorNode, GainNode, BiquadFilterNode, DynamicsCompressorNode, StereoPannerNode, DelayNode, ConvolverNode, AudioBufferSourceNode,
  };
  for (const [name, value] of Object.entries(classes))
    Object.defineProperty(globalThis, name, { value, writable: true, configurable: true });
})();
