/*
 * Wires a project's own kit modules to the engine by running small script patches over their
 * exports. `apply` picks the patch from the ending of the module id, looks for marker texts in the
 * untranspiled source, and passes the exports plus whatever library modules the patch needs to
 * `run`. The patches change the exports object and its prototypes in place, so importers holding
 * that object see the result. Several patches also read `__velbo…` globals. Some look them up once
 * while patching, so those must be installed before the kit module loads, while others look them
 * up again on each call.
 */
#include "KitPatches.hpp"

#include "Modules.hpp"

#include "PaperShaders.hpp"

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velbo {

namespace {

// Each patch is a function expression evaluated in the project context and called
// once per load of a matching module. Properties are replaced only when they are
// own data properties of the exports: re-exports compile to accessors and stay.

constexpr std::string_view audioPatch = R"JS((function (api, ...modules) {
  const writable = (key) => {
    const d = Object.getOwnPropertyDescriptor(api, key);
    return !!d && d.writable === true;
  };
  const tag = Symbol.for("velbo.event");
  for (const mod of modules) {
    for (const [key, value] of Object.entries(mod)) {
      if (!writable(key)) continue;
      if (key !== "sfx" && key !== "foley") {
        api[key] = value;
        continue;
      }
      // Presets tag the events they make, so the mixer can tell sfx.whoosh from foley.step.
      const presets = {};
      for (const [name, create] of Object.entries(value)) {
        presets[name] = function (...args) {
          const event = create(...args);
          event[tag] = key + "." + name;
          return event;
        };
      }
      api[key] = presets;
    }
  }
}))JS";

// Wraps two kit functions, each on its own conditions. `beatClock(120)` returns the kit's result
// untouched because the argument is a number. With an options object the result is a new object in
// which the engine's fields win over kit fields of the same name, unless the kit's clock already
// has `beatSec`. `makeProject` keeps its `this` and its default `{}`, and its result goes through
// `__velboAttachSound`; when that global is absent at patch time, the kit's function stays.
constexpr std::string_view corePatch = R"JS((function (api, nestedEntry, migratedClock) {
  const writable = (key) => {
    const d = Object.getOwnPropertyDescriptor(api, key);
    return !!d && d.writable === true;
  };
  const engineClock = globalThis.__velboBeatClock;
  if (migratedClock && engineClock && writable("beatClock")) {
    const kitClock = api.beatClock;
    // The kit's own clock plus the engine's numbers, unless the kit already has them.
    api.beatClock = function (options) {
      const base = kitClock(options);
      if (typeof options === "number") return base;
      if (base !== null && base !== undefined && "beatSec" in Object(base)) return base;
      return Object.assign({}, base, engineClock(options));
    };
  }
  const attachSound = globalThis.__velboAttachSound;
  if (typeof api.makeProject === "function" && attachSound && writable("makeProject")) {
    const make = api.makeProject;
    api.makeProject = function (cfg = {}) {
      return attachSound(make.call(this, cfg), cfg, nestedEntry);
    };
  }
}))JS";

// Works like the `makeProject` half of the core patch, for `film`. The global and the property
// descriptor are read once here, so a kit whose `film` is a re-exported accessor, or a context
// without `__velboAttachFilm`, is left unchanged.
constexpr std::string_view filmPatch = R"JS((function (api, nestedEntry) {
  const d = Object.getOwnPropertyDescriptor(api, "film");
  const attachFilm = globalThis.__velboAttachFilm;
  if (typeof api.film !== "function" || !attachFilm || !d || d.writable !== true) return;
  const film = api.film;
  api.film = function (cfg) {
    return attachFilm(film.call(this, cfg), cfg, nestedEntry);
  };
}))JS";

// Does no checking of its own: `patchDraw` runs it only when the exports already have a `shader`.
constexpr std::string_view gpuShaderPatch = R"JS((function (api, gpu) {
  api.shader = gpu.layerShader;
}))JS";

// The three flags are independent, but the order matters: pixel reading and outlines come first
// because the segment part returns early when it is not needed or the kit lacks the classes for
// it. `lines` chooses by the batch's class, so batches of the kit's old class still reach the
// kit's code. `placed` reports `free` only at stack depth 1, and `pixelWidth` and `pixelHeight`
// fall back to the layout size. If a draw body throws, `L.draw` puts the previous commands back,
// so a half-made recording does not stay on the layer.
constexpr std::string_view painterPatch = R"JS((function (api, paint, needsOutline, needsSegments, readsPixels) {
  const L = api.Layer && api.Layer.prototype;
  if (readsPixels && L && L.pixels) L.pixels = paint.Layer.prototype.pixels;

  if (needsOutline && api.Path) {
    const PathType = api.Path;
    api.textPath = function (...args) {
      return globalThis.__velboOutlinePath(PathType, ...args);
    };
    for (const name of ["commands", "polylines"]) {
      if (!PathType.prototype[name]) PathType.prototype[name] = paint.Path.prototype[name];
    }
  }

  const D = api.Draw && api.Draw.prototype;
  if (!needsSegments || !D || !D.lines || !(api.LineBatch && api.LineBatch.prototype && api.LineBatch.prototype.seg)) return;
  api.lineBatch = paint.lineBatch;
  api.LineBatch = paint.LineBatch;
  const kitLines = D.lines;
  D.lines = function (batch, ...rest) {
    const lines = batch instanceof paint.LineBatch ? paint.Draw.prototype.lines : kitLines;
    return lines.call(this, batch, ...rest);
  };

  if (!L || !L.draw) return;
  if (typeof D === "object" && !("placed" in D)) {
    Object.defineProperty(D, "placed", {
      configurable: true,
      get() {
        return { free: !!this._stack && this._stack.length === 1, m: [1, 0, 0, 1, 0, 0], alpha: 1 };
      },
    });
  }
  if (typeof L === "object" && !("pixelWidth" in L)) {
    Object.defineProperty(L, "pixelWidth", { configurable: true, get() { return this.width; } });
    Object.defineProperty(L, "pixelHeight", { configurable: true, get() { return this.height; } });
  }
  const kitDraw = L.draw;
  L.draw = function (body, ...rest) {
    const layer = this;
    const before = layer.cmds;
    // A GPU pass that samples this layer mid-draw must see this recording, not the last one.
    const recording = function (d) {
      if (d && Array.isArray(d._cmds)) layer.cmds = d._cmds;
      return body(d);
    };
    try {
      return kitDraw.call(layer, recording, ...rest);
    } catch (error) {
      layer.cmds = before;
      throw error;
    }
  };
}))JS";

// `__zqPixelScale` is a getter, so it follows `__velboRenderScale` as that changes, and gives 1
// while it is unset. A layer keeps a sampling scale only if the number is above 0, which also
// drops NaN. In `image`, a video's start is written to the entry the kit has just appended, found
// by the list length taken beforehand. While rendering, a layer with alpha 0.001 records nothing,
// and one drawn without `w` takes the layer's own width. Outside rendering, the kit's `image` runs
// as before.
constexpr std::string_view drawPatch = R"JS((function (api) {
  if (typeof globalThis.__velboInstallBoxPath === "function") globalThis.__velboInstallBoxPath(api);
  if (!("__zqPixelScale" in globalThis)) {
    Object.defineProperty(globalThis, "__zqPixelScale", {
      configurable: true,
      get() {
        const scale = globalThis.__velboRenderScale;
        return scale === null || scale === undefined ? 1 : scale;
      },
    });
  }

  const layerDesc = Object.getOwnPropertyDescriptor(api, "layer");
  if (typeof api.layer === "function" && layerDesc && layerDesc.writable === true) {
    const kitLayer = api.layer;
    // The sampling scale rides on the layer, apart from its layout size.
    api.layer = function (w, h, opts) {
      const made = kitLayer.apply(this, arguments);
      if (opts !== null && opts !== undefined) {
        const scale = Number(opts.scale);
        if (scale > 0 && made !== null && made !== undefined) made.__velboSampleScale = scale;
      }
      return made;
    };
  }

  const D = api.Draw && api.Draw.prototype;
  if (!D || typeof D !== "object" || !("image" in D) || !("_cur" in D) || !api.Layer) return;
  // Two kit modules may share one Draw; its image is wrapped once.
  if (Object.prototype.hasOwnProperty.call(D, "__velboRetainsLayers")) return;
  Object.defineProperty(D, "__velboRetainsLayers", { value: true, writable: false, enumerable: false });

  const kitImage = D.image;
  const or = (value, fallback) => (value === null || value === undefined ? fallback : Number(value));
  D.image = function (src, p) {
    if (src && src.__nurvoVideo) {
      const list = this._cur();
      const at = list.length;
      kitImage.apply(this, arguments);
      const entry = list[at];
      if (entry && entry.op === "video") entry.videoStart = or(src._from, 0);
      return;
    }
    const encode = globalThis.__velboEncodeLayerDrawCmd;
    if (!globalThis.__velboRendering || !encode || !(src instanceof api.Layer)) return kitImage.apply(this, arguments);
    // A layer drawn while rendering refers to the retained layer instead of its commands.
    const at = p === null || p === undefined ? {} : p;
    const alpha = or(at.alpha, 1);
    if (!(alpha > 0.002)) return;
    this._cur().push(encode(src, or(at.x, 0), or(at.y, 0), or(at.w, src.width), or(at.h, src.height), alpha, at.blend, false));
  };
}))JS";

// Only a prototype sitting directly on `Object.prototype` is moved, so a kit class that extends
// another keeps its parent. Methods the kit defines itself still win, since the new prototype is
// searched after them.
constexpr std::string_view threeDPatch = R"JS((function (proto, vector) {
  if (Object.getPrototypeOf(proto) === Object.prototype) Object.setPrototypeOf(proto, Object.getPrototypeOf(vector));
}))JS";

bool contains(std::string_view text, std::string_view marker) { return text.find(marker) != std::string_view::npos; }

// Evaluates one patch and calls it; its result is not used.
void run(JSContext& js, const std::string& id, std::string_view patch, std::span<const JSValue> args) {
    // Both steps are checked under the module's id, so a patch text that fails to evaluate and a
    // patch that throws when called are both reported against the kit module.
    JSValue function = js.checked(js.evaluate(patch, "velbo-kit-patch.js"), id);
    js.checked(function.call(args), id);
}

// Loads without an importer, because `Modules::resolve` refuses the private `velbo/_…` ids when a
// project module, such as the kit itself, is the one asking.
JSValue library(Modules& modules, const char* id) { return modules.load(id, std::nullopt); }

// Each library is loaded only after its marker is found, so a kit without markers pays for none of
// them.
void patchDraw(Modules& modules, const std::string& id, const std::string& source, const JSValue& exports) {
    JSContext& js = modules.context();
    if (contains(source, "__zqGPUCompileBuiltin")) PaperShaders::install(exports, library(modules, "velbo/_paper"), js);
    if (contains(source, "__zqGPUCompilePass") && exports.hasProperty("shader")) {
        std::array<JSValue, 2> args{exports, library(modules, "velbo/_gpu")};
        run(js, id, gpuShaderPatch, args);
    }

    // These are exact texts of the TypeScript source, type annotations and spacing included. They
    // match only because `source` is the text before transpiling, and a kit that words the same
    // code differently is not recognised.
    bool needsOutline = contains(source, "function textPath(_text: string, _fontCss: string): Path { return new Path(); }");
    bool needsSegments = contains(source, "segs: any[] = [];") && contains(source, "batch.segs.slice(");
    bool readsPixels = contains(source, "__zqRasterLayerPixels");
    if (needsOutline || needsSegments || readsPixels) {
        // The order must match the parameters of `painterPatch`: exports, library, outline,
        // segments, pixels.
        std::array<JSValue, 5> args{exports, library(modules, "velbo/_painter2d"), js.boolean(needsOutline),
                                    js.boolean(needsSegments), js.boolean(readsPixels)};
        run(js, id, painterPatch, args);
    }

    // Runs for every draw kit, with or without markers; the patch itself checks what the exports
    // offer.
    std::array<JSValue, 1> args{exports};
    run(js, id, drawPatch, args);
}

// The kit's vectors inherit the core library's vector methods when it has them.
void patch3D(Modules& modules, const std::string& id, const JSValue& exports) {
    JSContext& js = modules.context();
    // Looks the core library up instead of loading it, so a project that has not loaded `velbo` is
    // not made to run it here. The loader caches exports before a module has finished running, so
    // they may still be incomplete, which is why `geo` is tested before use.
    std::optional<JSValue> core = modules.cached("velbo");
    if (!core || !core->hasProperty("geo") || !exports.hasProperty("Vec3")) return;
    JSValue proto = js.checked(exports.property("Vec3").property("prototype"), id);
    // A prototype without `set` is not treated as one of the vectors this patch is meant for.
    if (!proto.isObject() || !proto.hasProperty("set")) return;
    JSValue geo = js.checked(core->property("geo"), id);
    JSValue make = js.checked(geo.property("vec3"), id);
    if (!make.isFunction()) return;
    // The vector made here is only a sample: the patch needs nothing from it but its prototype.
    // `geo` is passed as `this`, as in a script call `geo.vec3()`.
    JSValue vector = js.checked(make.call({}, geo), id);
    if (vector.isUndefinedOrNull()) return;
    std::array<JSValue, 2> args{proto, vector};
    run(js, id, threeDPatch, args);
}

} // namespace

// The exports come first and the libraries follow in the caller's order, which matters: when two
// libraries export the same name, the later one overwrites the earlier. Names the kit does not
// export are not added.
void KitPatches::patchAudio(JSContext& js, const std::string& id, const JSValue& api, std::span<const JSValue> libraries) {
    std::vector<JSValue> args{api};
    args.insert(args.end(), libraries.begin(), libraries.end());
    run(js, id, audioPatch, args);
}

void KitPatches::apply(Modules& modules, const std::string& id, const std::string& source, const JSValue& exports) {
    // Patches load library modules, and `Modules::load` calls `apply` again for each of those.
    // Returning here keeps library exports as they are and ends that nesting at once.
    if (Modules::sdk().count(id)) return;
    JSContext& js = modules.context();
    // Only the ending counts, so `_kit/audio.ts` and `src/my_kit/audio.ts` both match, while
    // `_kit/audio.tsx` does not.
    if (id.ends_with("_kit/audio.ts")) {
        // Both texts must be present. An audio kit without them keeps its own exports, even where
        // their names equal the library's.
        if (contains(source, "const noop") && contains(source, "get: () => noop")) {
            std::vector<JSValue> libraries;
            for (const char* module : {"velbo/_audio/stage", "velbo/_audio/voices", "velbo/_audio/sfx", "velbo/_audio/foley",
                                       "velbo/_audio/ducking"})
                libraries.push_back(library(modules, module));
            patchAudio(js, id, exports, libraries);
        }
    } else if (id.ends_with("_kit/core.ts")) {
        // The flags are passed as plain booleans, so the wrappers keep the `nestedEntry` value of
        // this moment; it has to be settled before the kit loads.
        std::array<JSValue, 3> args{exports, js.boolean(modules.nestedEntry()), js.boolean(contains(source, "timeOf(beatIdx: number)"))};
        run(js, id, corePatch, args);
    } else if (id.ends_with("_kit/film.ts")) {
        std::array<JSValue, 2> args{exports, js.boolean(modules.nestedEntry())};
        run(js, id, filmPatch, args);
    } else if (id.ends_with("_kit/draw.ts")) {
        patchDraw(modules, id, source, exports);
    } else if (id.ends_with("_kit/3d.ts")) {
        patch3D(modules, id, exports);
    }
}

} // namespace velbo
