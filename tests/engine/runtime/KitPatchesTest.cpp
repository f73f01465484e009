// A project's own script kit (modules under a folder ending in "_kit") is wired to
// the current script library and engine globals right after each kit module runs.
#include "engine/runtime/KitPatches.hpp"

#include "engine/base/ResourceBundle.hpp"
#include "engine/runtime/JSContext.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "tests/support/CompileAhead.hpp"
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/ProjectScript.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velbo {
namespace {

using test::errorOf;
using test::Files;
using test::TempDir;

// A project folder opened once; scripts run in its context afterwards.
struct Opened {
    // Declared before the project so that it is destroyed after it; the folder outlives everything
    // opened from it.
    TempDir dir;
    std::unique_ptr<RuzodiProject> project;
    // The files must be on disk before the project is constructed, since construction loads the
    // entry and its kit modules. Without an entry name, project.ts is the one opened.
    explicit Opened(const Files& files, const std::optional<std::string>& entry = std::nullopt) {
        test::writeFiles(dir, files);
        project = std::make_unique<RuzodiProject>(dir.path(), entry);
    }
    std::string run(const std::string& script) { return test::run(*project, script); }
};

// The failure of opening a project written from `files`; "" when it opens.
std::string openError(const Files& files) {
    TempDir dir;
    test::writeFiles(dir, files);
    // The project lives only inside the lambda, so it is closed before the folder is removed.
    return errorOf([&] { RuzodiProject project(dir.path(), std::nullopt); });
}

// An entry that loads `imports` in order and exposes each `name = path` pair as a global.
std::string entry(const std::vector<std::pair<std::string, std::string>>& imports) {
    // For example, an unnamed "velbo" and kit = "./src/_kit/draw" give two import lines, then an
    // assignment of { kit } to the global object. Imports run in the order listed and before the
    // entry's own body, so a setup module placed ahead of a kit has set its globals by the time
    // the kit runs.
    std::string text;
    std::string names;
    for (const auto& [name, path] : imports) {
        // An empty name means the module is loaded for its effects alone and gets no global.
        if (name.empty()) {
            text += "import '" + path + "';\n";
            continue;
        }
        text += "import * as " + name + " from '" + path + "';\n";
        names += (names.empty() ? "" : ", ") + name;
    }
    return text + "Object.assign(globalThis as any, { " + names + " });\n" + test::rawFilm();
}

// A small kit draw module. Each flag writes the text that asks for one painter fix;
// without it the same code is spelled so that no marker matches.
std::string kitDraw(bool outline = false, bool segments = false, bool pixels = false) {
    // commands() returns a fixed ['own'], which lets a test tell the kit's method from a
    // replacement.
    std::string text =
        "export class Path {\n"
        "  parts: string[] = [];\n"
        "  moveTo(x: number, y: number) { this.parts.push(`M${x} ${y}`); return this; }\n"
        "  lineTo(x: number, y: number) { this.parts.push(`L${x} ${y}`); return this; }\n"
        "  quadTo(a: number, b: number, x: number, y: number) { this.parts.push(`Q${a} ${b} ${x} ${y}`); return this; }\n"
        "  cubicTo(a: number, b: number, c: number, d: number, x: number, y: number) { this.parts.push(`C${a} ${b} ${c} ${d} ${x} ${y}`); return this; }\n"
        "  close() { this.parts.push('Z'); return this; }\n"
        "  get d() { return this.parts.join(''); }\n"
        "  rect(x: number, y: number, w: number, h: number) { return this.moveTo(x, y).close(); }\n"
        "  commands() { return ['own']; }\n"
        "}\n";
    // Both spellings return an empty path; only the parameter names differ, and they are what asks
    // for engine text outlines. A path with parts in it therefore comes from the patch.
    text += outline ? "export function textPath(_text: string, _fontCss: string): Path { return new Path(); }\n"
                    : "export function textPath(text: string, font: string): Path { return new Path(); }\n";
    // The two field types mean the same to TypeScript, so the spelling is the only difference. The
    // class is also kept in a global, because the patch may replace the export and tests still
    // need the kit's original.
    text += std::string("export class LineBatch {\n  segs: ") + (segments ? "any[] = [];" : "Array<any> = [];") +
            "\n  seg(x0: number, y0: number, x1: number, y1: number) { this.segs.push([x0, y0, x1, y1]); return this; }\n}\n"
            "(globalThis as any).kitLineBatch = LineBatch;\n";
    // The kit's own image marks its commands 'kitImage' and returns this, so a test can see
    // whether a draw reached it. Its video branch records no start time; a videoStart in a command
    // was added by the patch.
    text +=
        "export class Draw {\n"
        "  _cmds: any[] = [];\n"
        "  _stack: any[][] = [this._cmds];\n"
        "  _cur() { return this._stack[this._stack.length - 1]; }\n"
        "  image(src: any, p: any = {}) {\n"
        "    this._cur().push(src && src.__nurvoVideo ? { op: p.op ?? 'video' } : { op: 'kitImage', alpha: p.alpha });\n"
        "    return this;\n"
        "  }\n";
    // Both forms copy the segments; slice() belongs to the marked spelling and the spread to the
    // unmarked one.
    text += segments ? "  lines(batch: LineBatch) { this._cur().push({ op: 'kitLines', lines: batch.segs.slice() }); return this; }\n"
                     : "  lines(batch: LineBatch) { this._cur().push({ op: 'kitLines', lines: [...batch.segs] }); return this; }\n";
    // This draw stores the commands only after the body has returned. A layer that shows its
    // recording during the body, or gets old commands back after a throw, is therefore running the
    // patched version.
    text +=
        "}\n"
        "export class Layer {\n"
        "  cmds: any[] = [];\n"
        "  constructor(public width: number, public height: number) {}\n"
        "  draw(body: (d: Draw) => unknown) { const d = new Draw(); const r = body(d); this.cmds = d._cmds; return r; }\n";
    // The unmarked form joins the function's name from two halves at run time, so the same call is
    // made without the whole name appearing in the source.
    text += pixels ? "  pixels() { return (globalThis as any).__zqRasterLayerPixels(this.width, this.height, '[]'); }\n"
                   : "  pixels() { return (globalThis as any)['__zqRaster' + 'LayerPixels'](this.width, this.height, '[]'); }\n";
    // layer() ignores its options, so a sampling scale found on the result was put there by the
    // wrapper. The last line saves the image method while the module body runs, before the patch
    // is applied, for later comparison.
    text +=
        "}\n"
        "export function layer(w: number, h: number, opts: any = {}) { return new Layer(w, h); }\n"
        "(globalThis as any).kitImage = Draw.prototype.image;\n";
    return text;
}

// Tells whether a library piece is in the bundle, which decides the outcome expected of the GPU
// and paper cases below.
bool bundled(const char* piece) { return ResourceBundle::engine().url(piece, "ts", "sdk").has_value(); }

TEST(KitPatches, DrawModulesUnderAKitFolderGetTheAlwaysStep) {
    // The two draw modules have identical text; only the folder name differs, so any difference
    // between them comes from the "_kit" rule.
    Opened p({{"project.ts", entry({{"", "velbo"}, {"kit", "./src/_kit/draw"}, {"plain", "./src/kit/draw"}})},
              {"src/_kit/draw.ts", kitDraw()},
              {"src/kit/draw.ts", kitDraw()}});
    // The library's box path, the retained-layers mark and the sampling scale.
    const char* probe =
        "(k) => [typeof k.Path.prototype.box, typeof k.boxPath,"
        " Object.getOwnPropertyDescriptor(k.Draw.prototype, '__velboRetainsLayers')?.value,"
        " Object.getOwnPropertyDescriptor(k.Draw.prototype, '__velboRetainsLayers')?.enumerable,"
        " k.layer(4, 4, { scale: 2 }).__velboSampleScale, k.layer(4, 4, { scale: '3' }).__velboSampleScale,"
        " k.layer(4, 4, { scale: 0 }).__velboSampleScale, k.layer(4, 4).__velboSampleScale].join(' ')";
    // The scales 2 and '3' are carried over, while 0 and a missing scale leave the property
    // undefined. join prints undefined as nothing, hence the two trailing spaces.
    EXPECT_EQ(p.run("(" + std::string(probe) + ")(kit)"), "function function true false 2 3  ");
    // Without the patch typeof gives "undefined" twice and the other six entries print as nothing,
    // leaving six spaces.
    EXPECT_EQ(p.run("(" + std::string(probe) + ")(plain)"), "undefined undefined      ");
    // The painter fixes need markers this kit does not carry.
    EXPECT_EQ(p.run("[typeof kit.Path.prototype.polylines, typeof kit.lineBatch, 'placed' in kit.Draw.prototype].join(' ')"),
              "undefined undefined false");
    // The pixel scale follows the render scale, 1 when there is none.
    EXPECT_EQ(p.run("const a = __zqPixelScale; globalThis.__velboRenderScale = 2.5; const b = __zqPixelScale;"
                    " globalThis.__velboRenderScale = null; [a, b, __zqPixelScale].join(' ')"),
              "1 2.5 1");
    // Patches belong to the open, not to the compiled module: a second open is wrapped again.
    RuzodiProject again(p.dir.path(), std::nullopt);
    EXPECT_EQ(test::run(again, "String(kit.Draw.prototype.__velboRetainsLayers)"), "true");
}

TEST(KitPatches, DrawModulesSharingOnePrototypeKeepTheFirstWrapping) {
    // The second kit imports the first, so the first runs and is patched before the second's body
    // saves Shared.prototype.image. The second then exports the same Draw, with a Layer class of
    // its own.
    Opened p({{"project.ts", entry({{"a", "./a/_kit/draw"}, {"b", "./b/_kit/draw"}})},
              {"a/_kit/draw.ts", kitDraw()},
              {"b/_kit/draw.ts", "import { Draw as Shared } from '../../a/_kit/draw';\n"
                                 "(globalThis as any).imageAfterFirst = Shared.prototype.image;\n"
                                 "export const Draw = Shared;\n"
                                 "export class Layer { constructor(public width: number, public height: number) {} }\n"}});
    // The saved method differs from the kit's original, so the first patch had already wrapped it.
    // It is still the current method at the end, so the second patch did not wrap it again.
    EXPECT_EQ(p.run("[a.Draw === b.Draw, imageAfterFirst !== kitImage, b.Draw.prototype.image === imageAfterFirst].join(' ')"),
              "true true true");
    // The painter's globals are there even though the project never imports velbo.
    EXPECT_EQ(p.run("typeof a.boxPath"), "function");
    // The first wrapping knows only its own module's layers.
    EXPECT_EQ(p.run("globalThis.__velboRendering = true; globalThis.__velboEncodeLayerDrawCmd = () => ({ op: 'enc' });"
                    " const d = new a.Draw(); d.image(new b.Layer(2, 2)); d.image(new a.Layer(2, 2));"
                    " d._cmds.map((c) => c.op).join(' ')"),
              "kitImage enc");
}

TEST(KitPatches, LayersDrawnWhileRenderingBecomeRetainedLayerCommands) {
    Opened p({{"project.ts", entry({{"", "velbo"}, {"kit", "./src/_kit/draw"}})}, {"src/_kit/draw.ts", kitDraw()}});
    struct Case {
        std::string name;
        std::string setup; // runs before the draw; `L` is a 10 × 20 kit layer
        std::string call;
        std::string expected; // [what image returned, the commands]
    };
    // Replaces the encoder with one that records its arguments: x, y, width, height, alpha, blend
    // mode and a last flag. "same" shows that the layer object itself was handed over.
    const std::string record = "globalThis.__velboEncodeLayerDrawCmd = (src, ...rest) => ({ op: 'enc', same: src === L, rest });";
    // Missing or null fields fall back to position 0, the layer's own 10 × 20 size and alpha 1,
    // and '5' becomes the number 5. An alpha of 0.002 is dropped while 0.0021 is drawn, so the
    // limit itself is excluded. The encoded route returns nothing; draws left to the kit return
    // this and skip the alpha limit, as the case that is not rendering shows.
    const Case cases[] = {
        {"placed", record, "d.image(L, { x: 1, y: 2, w: 3, h: 4, alpha: 0.5, blend: 'screen' })",
         R"(["none",[{"op":"enc","same":true,"rest":[1,2,3,4,0.5,"screen",false]}]])"},
        {"no placement", record, "d.image(L)", R"(["none",[{"op":"enc","same":true,"rest":[0,0,10,20,1,null,false]}]])"},
        {"null fields and texts", record, "d.image(L, { x: '5', y: null, w: null, alpha: null })",
         R"(["none",[{"op":"enc","same":true,"rest":[5,0,10,20,1,null,false]}]])"},
        {"alpha at the cut", record, "d.image(L, { alpha: 0.002 })", R"(["none",[]])"},
        {"alpha just above", record, "d.image(L, { alpha: 0.0021 })",
         R"(["none",[{"op":"enc","same":true,"rest":[0,0,10,20,0.0021,null,false]}]])"},
        {"not rendering", record + "globalThis.__velboRendering = false;", "d.image(L, { alpha: 0.002 })",
         R"(["this",[{"op":"kitImage","alpha":0.002}]])"},
        {"no encoder", "delete globalThis.__velboEncodeLayerDrawCmd;", "d.image(L, { alpha: 1 })",
         R"(["this",[{"op":"kitImage","alpha":1}]])"},
        {"an image, not a layer", record, "d.image('a.png', { alpha: 1 })", R"(["this",[{"op":"kitImage","alpha":1}]])"},
    };
    // Kept in a global because the cases below overwrite or delete the library's encoder.
    const std::string saved = p.run("globalThis.libraryEncode = __velboEncodeLayerDrawCmd; typeof libraryEncode");
    ASSERT_EQ(saved, "function");
    for (const Case& c : cases) {
        // Globals outlast a case in the shared context, so each script first puts back the encoder
        // and the rendering flag. The function around it gives every case a fresh L, d and r, and
        // 'none' stands for undefined, which JSON would print as null.
        std::string script = "(() => { globalThis.__velboEncodeLayerDrawCmd = libraryEncode; globalThis.__velboRendering = true;"
                             " const L = kit.layer(10, 20); const d = new kit.Draw();\n" +
                             c.setup + "\nconst r = " + c.call + ";\nreturn JSON.stringify([r === undefined ? 'none' : r === d ? 'this' : r, d._cmds]); })()";
        EXPECT_EQ(p.run(script), c.expected) << c.name;
    }
    // The library's own encoder refers to the layer cache.
    EXPECT_EQ(p.run("globalThis.__velboEncodeLayerDrawCmd = libraryEncode; globalThis.__velboRendering = true;"
                    " const d = new kit.Draw(); d.image(kit.layer(8, 8), { x: 1, alpha: 0.5 });"
                    " [d._cmds[0].op, typeof d._cmds[0].layerKey, d._cmds[0].dw, d._cmds[0].alpha].join(' ')"),
              "cachedLayer string 8 0.5");
}

TEST(KitPatches, VideoDrawsStartAtTheSourcesFromTime) {
    Opened p({{"project.ts", entry({{"kit", "./src/_kit/draw"}})}, {"src/_kit/draw.ts", kitDraw()}});
    struct Case {
        std::string source;
        std::string placement;
        std::string expected;
    };
    // A start time given as text becomes a number, and a missing or null one becomes 0. The last
    // case yields a command whose op is not 'video', and it gets no start time.
    const Case cases[] = {
        {"{ __nurvoVideo: true, _from: 3 }", "{}", R"(["none",[{"op":"video","videoStart":3}]])"},
        {"{ __nurvoVideo: true, _from: '1.5' }", "{}", R"(["none",[{"op":"video","videoStart":1.5}]])"},
        {"{ __nurvoVideo: true }", "{}", R"(["none",[{"op":"video","videoStart":0}]])"},
        {"{ __nurvoVideo: true, _from: null }", "{}", R"(["none",[{"op":"video","videoStart":0}]])"},
        {"{ __nurvoVideo: true, _from: 3 }", "{ op: 'still' }", R"(["none",[{"op":"still"}]])"},
    };
    for (const Case& c : cases) {
        // The return value is checked as well: a patched video draw gives back nothing, where the
        // kit's own method returns this.
        std::string script = "(() => { const d = new kit.Draw(); const r = d.image(" + c.source +
                             ", " + c.placement + "); return JSON.stringify([r === undefined ? 'none' : 'some', d._cmds]); })()";
        EXPECT_EQ(p.run(script), c.expected) << c.source;
    }
}

TEST(KitPatches, PainterFixesFollowTheMarkersOfTheKitSource) {
    // One kit carries every marker and the other none, so a check can set a replaced member beside
    // one left alone. The velbo module is exposed too, because some replacements must be the very
    // functions of the built-in painter.
    Opened p({{"project.ts", entry({{"velbo", "velbo"}, {"kit", "./p/_kit/draw"}, {"bare", "./q/_kit/draw"}})},
              {"p/_kit/draw.ts", kitDraw(true, true, true)},
              {"q/_kit/draw.ts", kitDraw()}});
    // The typed-array pixel reader of the built-in painter.
    EXPECT_EQ(p.run("[kit.Layer.prototype.pixels === velbo.Layer.prototype.pixels, bare.Layer.prototype.pixels === velbo.Layer.prototype.pixels].join(' ')"),
              "true false");
    // Text outlines through the engine; the kit's own commands stay, polylines arrive.
    EXPECT_EQ(p.run("const t = kit.textPath('Hi', '40px sans-serif');"
                    "[t instanceof kit.Path, t.parts.length > 0, bare.textPath('Hi', '40px sans-serif').parts.length,"
                    " kit.Path.prototype.commands.call(t)[0], kit.Path.prototype.polylines === velbo.Path.prototype.polylines,"
                    " typeof bare.Path.prototype.polylines, t.polylines().length > 0,"
                    " JSON.stringify(new kit.Path().moveTo(0, 0).lineTo(4, 0).polylines())].join(' ')"),
              "true true 0 own true undefined true [[[0,0],[4,0]]]");
    // Line batches of the built-in painter draw through its lines; the kit's own still work.
    EXPECT_EQ(p.run("const d1 = new kit.Draw(); d1.lines(kit.lineBatch().seg(0, 0, 1, 1)); d1.lines(new kitLineBatch().seg(0, 0, 2, 2));"
                    "[kit.LineBatch === kitLineBatch, kit.lineBatch() instanceof kit.LineBatch, d1._cmds.map((c) => c.op)].join(' ')"),
              "false true lines,kitLines");
    // A new Draw reports itself free with the identity matrix and full alpha. Pushing a second
    // list onto the kit's own _stack turns free off, so the state is worked out on each read and
    // not stored once.
    EXPECT_EQ(p.run("const d2 = new kit.Draw(); const placed = JSON.stringify(d2.placed); d2._stack.push([]);"
                    "const l2 = new kit.Layer(7, 8); [placed, d2.placed.free, l2.pixelWidth, l2.pixelHeight, 'placed' in bare.Draw.prototype].join(' ')"),
              R"({"free":true,"m":[1,0,0,1,0,0],"alpha":1} false 7 8 false)");
    // Mid-draw the layer already shows the recording; a throwing draw gives the old commands back.
    EXPECT_EQ(p.run("const l = new kit.Layer(4, 4); l.cmds = ['old']; let seen;"
                    "const r = l.draw((d) => { d.image('x.png'); seen = l.cmds === d._cmds; return 'body'; });"
                    "const after = l.cmds.length; l.cmds = ['old'];"
                    "let m; try { l.draw((d) => { d.image('y.png'); throw new Error('boom'); }); } catch (e) { m = e.message; }"
                    "[r, seen, after, m, l.cmds[0]].join(' ')"),
              "body true 1 boom old");
}

TEST(KitPatches, CoreAndFilmKitsPassTheirProductsThroughTheEngine) {
    // The parameter name beatIdx is what marks a core as migrated. The clock for { own: true }
    // brings its own beatSec, and makeProject records this, so tests can see that neither is lost
    // on the way through the wrapper.
    const std::string migratedCore =
        "export function beatClock(o: any) {\n"
        "  if (o && o.own) return { beatSec: 9 };\n"
        "  return { bpm: typeof o === 'number' ? o : o.bpm, timeOf(beatIdx: number) { return beatIdx; } };\n"
        "}\n"
        "export function makeProject(this: any, cfg: any) { return { title: cfg.title ?? 'untitled', self: this?.tag ?? null }; }\n";
    // The older core differs only in that parameter's name; the lengths 15 and 14 cover exactly
    // "beatIdx: number" and "return beatIdx", and must change with the text above.
    std::string oldCore = migratedCore;
    oldCore.replace(oldCore.find("beatIdx: number"), 15, "i: number");
    oldCore.replace(oldCore.find("return beatIdx"), 14, "return i");
    // setup.ts comes after velbo and before the kits, so its recording hooks take the place of the
    // library's. They copy the product and add what they received, including the nested flag. Both
    // entries load the same kit files, one from the project's root and one from a subfolder.
    const Files files{
        {"project.ts", entry({{"", "velbo"}, {"", "./setup"}, {"m", "./m/_kit/core"}, {"n", "./n/_kit/core"}, {"f", "./f/_kit/film"}})},
        {"sub/entry.ts", entry({{"", "velbo"}, {"", "../setup"}, {"m", "../m/_kit/core"}, {"f", "../f/_kit/film"}})},
        {"setup.ts", "(globalThis as any).__velboAttachSound = (p: any, cfg: any, nested: boolean) => ({ ...p, sound: cfg.audio ?? 'none', nested });\n"
                     "(globalThis as any).__velboAttachFilm = (p: any, cfg: any, nested: boolean) => ({ ...p, attached: cfg.title, nested });\n"},
        {"m/_kit/core.ts", migratedCore},
        {"n/_kit/core.ts", oldCore},
        {"f/_kit/film.ts", "export function film(this: any, cfg: any) { return { made: cfg.title, self: this?.tag ?? null }; }\n"},
    };
    Opened top(files);
    // At 120 beats a minute a beat is 60 / 120 = 0.5 s and a bar of four is 2 s. The kit's timeOf
    // is kept, and a beatSec of its own stays 9. A plain number as argument, or the unmarked core,
    // gets no beatSec, so those entries print as nothing.
    EXPECT_EQ(top.run("const c = m.beatClock({ bpm: 120 });"
                      "[c.beatSec, c.barSec, c.bpm, c.timeOf(2), m.beatClock(120).beatSec, m.beatClock({ own: true }).beatSec,"
                      " n.beatClock({ bpm: 120 }).beatSec].join(' ')"),
              "0.5 2 120 2  9 ");
    // The kit's makeProject would fail on a missing config, since it reads cfg.title, so the
    // wrapper has to supply an empty one. It also passes this through. The last entry shows that
    // the sound hook, unlike the clock, does not depend on the beatIdx marker.
    EXPECT_EQ(top.run("JSON.stringify([m.makeProject({ title: 'T', audio: 'a.wav' }), m.makeProject(), m.makeProject.call({ tag: 'x' }, {}),"
                      " f.film({ title: 'F' }), n.makeProject({})])"),
              R"([{"title":"T","self":null,"sound":"a.wav","nested":false},)"
              R"({"title":"untitled","self":null,"sound":"none","nested":false},)"
              R"({"title":"untitled","self":"x","sound":"none","nested":false},)"
              R"({"made":"F","self":null,"attached":"F","nested":false},)"
              R"({"title":"untitled","self":null,"sound":"none","nested":false}])");
    // The same kits opened through an entry in a subfolder are told that they are nested; from
    // project.ts at the root they were not.
    Opened nested(files, "sub/entry.ts");
    EXPECT_EQ(nested.run("[m.makeProject({}).nested, f.film({}).nested].join(' ')"), "true true");
}

TEST(KitPatches, KitVectorsInheritTheCoreLibrarysVectors) {
    const std::string vec = "export class Vec3 {\n  constructor(public x = 0, public y = 0, public z = 0) {}\n"
                            "  set(x: number, y: number, z: number) { this.x = x; this.y = y; this.z = z; return this; }\n}\n";
    // Only the first class qualifies: it has set() and no parent class. The second already extends
    // a class of its own, and the third has no set().
    const Files kits{
        {"a/_kit/3d.ts", vec},
        {"b/_kit/3d.ts", "class Base {}\nexport class Vec3 extends Base { set() { return this; } }\n"},
        {"c/_kit/3d.ts", "export class Vec3 { constructor(public x = 0) {} }\n"},
    };
    // The core library's vectors (geo.vec3) lend the kit's theirs.
    Files withCore = kits;
    withCore["project.ts"] = entry({{"", "velbo"}, {"a", "./a/_kit/3d"}, {"b", "./b/_kit/3d"}, {"c", "./c/_kit/3d"}});
    Opened p(withCore);
    // (3, 4, 0) has length 5, and the z of (0, 3, 0) × (1, 0, 0) is 0·0 − 3·1 = −3; cross accepts
    // a plain array. The last entry checks that the second kit's own parent class is still in
    // place.
    EXPECT_EQ(p.run("[new a.Vec3(3, 4, 0).length(), new a.Vec3(0, 3, 0).cross([1, 0, 0]).z, typeof new b.Vec3().length,"
                    " typeof new c.Vec3().length, Object.getPrototypeOf(b.Vec3.prototype) !== Object.prototype].join(' ')"),
              "5 -3 undefined undefined true");

    // With no import of velbo there are no library vectors to lend, so the class keeps the plain
    // object prototype.
    Files withoutCore = kits;
    withoutCore["project.ts"] = entry({{"a", "./a/_kit/3d"}});
    Opened q(withoutCore);
    EXPECT_EQ(q.run("Object.getPrototypeOf(a.Vec3.prototype) === Object.prototype"), "true");
}

TEST(KitPatches, FailuresOfKitModulesNameTheModule) {
    // Replaces the box-path installer with one that throws. Loaded ahead of a kit, it makes that
    // kit's patch fail; a module outside a kit folder never calls it and opens normally.
    const std::string throwingBox = "(globalThis as any).__velboInstallBoxPath = () => { throw new Error('no box'); };\n";
    struct Case {
        std::string name;
        Files files;
        std::string message; // "" when the project opens
    };
    // The markers sit in script comments, which shows that the patch searches the source text and
    // does not need a real call.
    const std::string gpuKit = "export const shader = 'kit-own'; // __zqGPUCompilePass\n";
    const std::string paperKit = "export const paper = 1; // __zqGPUCompileBuiltin\n";
    // A patch that throws is reported under the module's path. The GPU marker alone asks for
    // nothing: without an export named shader the project opens even when the library piece is not
    // bundled. The vector case also shows that a folder name need only end in "_kit", as x_kit
    // does.
    const Case cases[] = {
        {"a throwing patch",
         {{"project.ts", entry({{"", "./setup"}, {"kit", "./src/_kit/draw"}})}, {"setup.ts", throwingBox}, {"src/_kit/draw.ts", kitDraw()}},
         "src/_kit/draw.ts: Error: no box"},
        {"not a kit folder",
         {{"project.ts", entry({{"", "./setup"}, {"kit", "./src/kit/draw"}})}, {"setup.ts", throwingBox}, {"src/kit/draw.ts", kitDraw()}},
         ""},
        {"a throwing vector maker",
         {{"project.ts", entry({{"", "./geo"}, {"kit", "./x_kit/3d"}})},
          {"geo.ts", "import * as velbo from 'velbo';\n(velbo.geo as any).vec3 = () => { throw new Error('no vectors'); };\n"},
          {"x_kit/3d.ts", "export class Vec3 { set() {} }\n"}},
         "x_kit/3d.ts: Error: no vectors"},
        // The GPU and paper library pieces arrive with the shader engine.
        {"gpu shader", {{"project.ts", entry({{"kit", "./_kit/draw"}})}, {"_kit/draw.ts", gpuKit}},
         bundled("gpu") ? "" : "Missing SDK module gpu"},
        {"gpu marker without a shader", {{"project.ts", entry({{"kit", "./_kit/draw"}})}, {"_kit/draw.ts", "export const s = 1; // __zqGPUCompilePass\n"}}, ""},
        {"paper shaders", {{"project.ts", entry({{"kit", "./_kit/draw"}})}, {"_kit/draw.ts", paperKit}},
         bundled("paper") ? "" : "Missing SDK module paper"},
        {"audio kit", {{"project.ts", entry({{"kit", "./_kit/audio"}})}, {"_kit/audio.ts", "const noop = () => {};\nexport const sfx = { get: () => noop };\n"}},
         ""},
        {"audio kit without the stub getter",
         {{"project.ts", entry({{"kit", "./_kit/audio"}})}, {"_kit/audio.ts", "const noop = () => {};\nexport const sfx = { get: noop };\n"}},
         ""},
    };
    // The sources of all cases are gathered and compiled in one go, ahead of the loop that opens
    // the projects one by one.
    std::vector<Files> projects;
    for (const Case& c : cases) projects.push_back(c.files);
    test::compileAhead(projects);
    for (const Case& c : cases) EXPECT_EQ(openError(c.files), c.message) << c.name;
}

TEST(KitPatches, AudioLibraryExportsReplaceTheKitsStubs) {
    // Calls the audio patch directly on plain objects, with no project, so each rule for replacing
    // an export can be seen by itself.
    JSContext js;
    auto value = [&](const char* script) { return js.checked(js.evaluate(script), "fixture"); };
    // mix has a getter and no setter, and fixed is read-only; neither can be assigned, so both
    // must keep the kit's value without failing the patch.
    JSValue api = value("globalThis.api = { stage: 'kit', voices: 'kit', sfx: 'kit', foley: 'kit', duck: 'kit', fixed: 'kit' };"
                        " Object.defineProperty(api, 'mix', { get: () => 'kit', enumerable: true });"
                        " Object.defineProperty(api, 'fixed', { writable: false }); api");
    // The order matters: later libraries win, so voices ends as 'voices' and not 'stage', and the
    // effect tables are looked up at their own places in the list. extra is not among the kit's
    // exports and must not be added.
    std::vector<JSValue> libraries{
        value("({ stage: 'stage', voices: 'stage', mix: 'stage', fixed: 'stage', extra: 'stage' })"),
        value("({ voices: 'voices' })"),
        value("({ sfx: { whoosh: (a, b) => ({ a, b }) } })"),
        value("({ foley: { step: function () { return { args: arguments.length }; } } })"),
        value("({ duck: 'ducking' })"),
    };
    KitPatches::patchAudio(js, "_kit/audio.ts", api, libraries);
    // The makers still receive all their arguments, and their results carry the table and maker
    // name under a symbol. JSON.stringify skips symbol keys, so the event's visible data is
    // unchanged.
    EXPECT_EQ(js.checked(js.evaluate("const tag = Symbol.for('velbo.event'); const w = api.sfx.whoosh(1, 2); const s = api.foley.step(1, 2, 3);"
                                     "[api.stage, api.voices, api.mix, api.fixed, 'extra' in api, api.duck,"
                                     " JSON.stringify(w), w[tag], s.args, s[tag], Object.keys(api.sfx)].join(' ')"),
                        "t")
                  .toString(),
              "stage voices kit kit false ducking {\"a\":1,\"b\":2} sfx.whoosh 3 foley.step whoosh");

    // A preset table that is not an object makes the patch throw: the load fails with the id.
    JSValue other = value("({ sfx: 'kit' })");
    std::vector<JSValue> broken{value("({})"), value("({})"), value("({ sfx: null })"), value("({})"), value("({})")};
    std::string error = errorOf([&] { KitPatches::patchAudio(js, "src/_kit/audio.ts", other, broken); });
    // Compares only the path and the error type, 17 + 2 + 10 = 29 characters, because the rest of
    // the message is the script engine's own wording.
    EXPECT_EQ(error.substr(0, 29), "src/_kit/audio.ts: TypeError:") << error;
}

// A kit audio module of stubs, patched with the real sound library: its stubs become
// the library's makers, its effect tables tag their events, and what the kit does not
// declare (or declares read-only) stays as it was.
TEST(KitPatches, KitAudioStubsBecomeTheSoundLibrary) {
    // The let exports can be assigned and start as the same noop. own has no counterpart in the
    // library, and babble is defined as read-only, so these two show what must stay as the kit
    // wrote it.
    Opened p({{"project.ts", entry({{"kit", "./src/_kit/audio"}})},
              {"src/_kit/audio.ts",
               "const noop = () => {};\n"
               "const stubs = () => new Proxy({}, { get: () => noop });\n"
               "export let notes: any = noop, pattern: any = noop, hit: any = noop, typing: any = noop, pump: any = noop, own = 'kit';\n"
               "export const sfx: any = stubs(), foley: any = stubs();\n"
               "export const instruments: any = {};\n"
               "Object.defineProperty(exports, 'babble', { value: noop, enumerable: true, writable: false });\n"}});
    const std::string tag = "const tag = Symbol.for('velbo.event');";
    // A cue name such as 'drop' stays as text in atSecs, and given options are merged into the
    // event. The kit's tables were empty proxies without keys, so the counts of 9 and 8 come from
    // the library's tables.
    EXPECT_EQ(p.run(tag + "const w = kit.sfx.whoosh('drop', { gain: 0.5 }); const s = kit.foley.step(1.5);"
                          "[JSON.stringify(w), w[tag], JSON.stringify(s), s[tag], Object.keys(kit.sfx).length, Object.keys(kit.foley).length].join(' ')"),
              R"({"kind":"whoosh","atSecs":"drop","gain":0.5} sfx.whoosh {"kind":"thud","atSecs":1.5,"gain":0.55,"pitch":1.7} foley.step 9 8)");
    // babble and notes began as the same noop, so they differ now only because notes was replaced
    // and the read-only babble was not. The instruments object, empty in the kit, has gained the
    // library's entries.
    EXPECT_EQ(p.run("const n = kit.notes('pluck', 'C4 E4', { gain: -3 }); const h = kit.hit('boom', 2);"
                    "[n.kind, n.label, n.gain, h.kind, h.sound, kit.typing(0, 'ab').length, typeof kit.pump, 'kick' in kit.instruments,"
                    " kit.babble === kit.notes, kit.own].join(' ')"),
              "part notes \"pluck\" -3 hit boom 2 function true false kit");
}

} // namespace
} // namespace velbo
