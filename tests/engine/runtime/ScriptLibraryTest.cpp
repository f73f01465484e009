// The script library as projects use it: frames that decode whatever the script
// feeds in, canvas records, timing, the beat clock, ruby and the globals that the
// engine and project kits read.
#include "engine/bindings/RuzodiProject.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/ResourceBundle.hpp"

#include "tests/support/FrameShape.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace velbo {
namespace {

using test::FrameShape;
using test::TempDir;

// A project that hands the two public modules to the tests as globals.
const std::string exposing =
    "import * as velbo from 'velbo';\nimport * as kit from 'velbo/kit';\n"
    "Object.assign(globalThis as any, { velbo, kit });\n";

// Evaluates in the project's own context, so globals set by one script are still there for the
// next. A result without a text form becomes a marker, which makes the comparison fail with a
// readable message instead of reading an empty optional.
std::string run(RuzodiProject& project, const std::string& script) {
    auto value = project.context().checked(project.context().evaluate(script), "test");
    return value.toString().value_or("<no text>");
}

// Names declared as values in velbo.d.ts for one module: functions, constants, namespaces,
// classes and re-exported names.
std::set<std::string> declaredValues(const std::string& declarations, const std::string& module) {
    // The closing quote is part of the search text; without it, looking for velbo could stop at
    // the velbo/kit block. If the module is not declared at all, start is npos and the substr
    // below throws std::out_of_range, so a missing block cannot pass as an empty one.
    size_t start = declarations.find("declare module \"" + module + "\" {");
    // The block runs up to the next module declaration at the start of a line. For the last module
    // end is npos, and the large count that end - start then gives is clamped by substr to the
    // rest of the text.
    size_t end = declarations.find("\ndeclare module ", start + 1);
    std::string block = declarations.substr(start, end - start);
    std::set<std::string> names;
    // Exported types and interfaces are left out on purpose of the comparison, since they have no
    // value at run time and Object.keys could not list them. Overloads of one function collapse
    // into a single name in the set.
    static const std::regex value(R"(export (?:function|const|class|namespace) (\w+))");
    for (std::sregex_iterator it(block.begin(), block.end(), value), done; it != done; ++it) names.insert((*it)[1]);
    // The class [^}] also matches line breaks, so a list spread over several lines is read whole.
    static const std::regex reexport(R"(export \{([^}]*)\} from)");
    for (std::sregex_iterator it(block.begin(), block.end(), reexport), done; it != done; ++it) {
        std::string list = (*it)[1];
        static const std::regex word(R"(\w+)");
        // Every word in the braces counts as a name, so the lists must hold plain names: a
        // renaming such as "a as b" would add a, as and b.
        for (std::sregex_iterator w(list.begin(), list.end(), word); w != std::sregex_iterator(); ++w) names.insert(w->str());
    }
    return names;
}

// The declarations and the library export the same values, so editors see what runs.
TEST(ScriptLibrary, DeclarationsNameEveryExportedValue) {
    TempDir dir;
    // The project needs no scenes, because it is loaded only to run the library and publish both
    // modules as globals.
    dir.write("project.tsx", exposing + "export default velbo.defineRuzodi({ title: 'L', width: 320, height: 180, duration: 1 });\n");
    RuzodiProject project(dir.path(), std::nullopt);
    std::string declarations = FileData::readText(*ResourceBundle::engine().url("velbo", "d.ts", "Examples"));
    for (const char* module : {"velbo", "velbo/kit"}) {
        std::string global = std::string(module) == "velbo" ? "velbo" : "kit";
        auto keys = project.context().checked(project.context().evaluate("Object.keys(" + global + ")"), "keys").toStringArray();
        ASSERT_TRUE(keys);
        std::set<std::string> exported(keys->begin(), keys->end());
        // Comparing whole sets catches both directions: a value that is exported but not declared,
        // and one that is declared but not exported.
        EXPECT_EQ(declaredValues(declarations, module), exported) << module;
    }
}

TEST(ScriptLibrary, EveryFrameOfEveryTemplateIsWellFormed) {
    // The templates are enumerated rather than named, so one added to allTemplates is covered
    // without touching this test. Each is created in a fresh directory that goes away with the
    // loop pass.
    for (auto t : RuzodiProject::allTemplates()) {
        TempDir dir;
        RuzodiProject::create(dir.path() / "p", t);
        RuzodiProject project(dir.path() / "p", std::nullopt);
        for (std::int64_t i = 0; i < project.frameCount(); ++i) {
            // Frames are asked for by time in seconds. At 10 frames per second, for example, index
            // 3 means 0.3; the last index is frameCount - 1, so the end time itself is not
            // requested.
            double time = static_cast<double>(i) / project.fps();
            auto frame = nlohmann::json::parse(project.frameJSON(time));
            // An empty string from fault means the frame has the expected shape. The assertion
            // ends the test at the first bad frame, so a template that is wrong throughout reports
            // one frame and not hundreds.
            ASSERT_EQ(FrameShape::fault(frame), "") << RuzodiProject::name(t) << " frame " << i;
        }
    }
}

TEST(ScriptLibrary, NonFiniteAndMistypedValuesStillDecode) {
    TempDir dir;
    // The scene puts NaN, Infinity and a numeric string where numbers belong: in element
    // properties, in nested lists such as gradient stops and points, and in the arguments of
    // canvas calls, including those recorded through records, shapes and cachedLayer. Each path
    // handles numbers in its own place, so a new drawing call that takes numbers belongs here too.
    dir.write("project.tsx", R"TSX(import { defineRuzodi, linearGradient } from "velbo";
const bad = NaN;
const odd: any = "12";
export default defineRuzodi({ title: "Bad", width: 320, height: 180, fps: 10, duration: 1, scenes: [{ id: "a", duration: 1,
  render: () => (
    <group x={bad} y={Infinity} opacity={bad}>
      <rect w={bad} h={odd} fill={linearGradient(bad, [[bad, "red"], "blue"])} radii={[bad, 2]} shadow={{ color: "#000", blur: bad }} />
      <circle r={bad} />
      <polygon sides={5.5} r={10} />
      <grid spacing={bad} />
      <line points={[[0, bad], [1, 2]]} />
      <cubicBezier bezier={[0, 0, 1, bad, 2, 2, 3, 3]} />
      <text fontSize={bad} runs={[{ text: "a" }]}>{bad}</text>
      <video src="v.mp4" time={bad} w={10} h={bad} />
      <canvas w={100} h={100} draw={(c) => {
        c.rect(0, 0, bad, 10, "red");
        c.text("x", bad, 0, { maxWidth: Infinity });
        c.group({ rotate: bad, matrix: [1, 0, 0, 1, bad, 0], clip: { box: [0, 0, bad, 1] } }, (g) => g.circle(0, 0, bad, "#fff"));
        c.discs([{ x: bad, y: 0, r: 1, c: "red" }]);
        c.gpuTarget(2.5, 0, 0, 1, 1);
        c.records((r) => r.fill({ rect: [0, 0, bad, 1] }, "red").text("t", bad, 1, "red"));
        c.shapes((s) => s.disc(0, 0, bad, "red").line(0, 0, 1, 1, 2, "blue"));
        c.ribbon([[0, bad]], [bad], "red");
        c.cachedLayer("k", 10, 10, (l) => l.circle(0, 0, bad, "red"));
      }} />
    </group>
  ) }] });
)TSX");
    RuzodiProject project(dir.path(), std::nullopt);
    std::string text = project.frameJSON(0);
    EXPECT_EQ(FrameShape::fault(nlohmann::json::parse(text)), "") << text;
    // JSON.stringify writes NaN and Infinity as null, so any null in the text means that a
    // non-finite number got through to the output. The shape test alone would not say so this
    // directly. The scene must therefore contain no text that spells null itself.
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    // The project must also pass its own check, so bad numbers in a scene do not make it unusable.
    EXPECT_NO_THROW(project.check());
}

TEST(ScriptLibrary, LibraryFunctions) {
    TempDir dir;
    dir.write("project.tsx", exposing + "export default velbo.defineRuzodi({ title: 'L', width: 320, height: 180, duration: 1 });\n");
    RuzodiProject project(dir.path(), std::nullopt);
    // A script has to end in a value with a text form, so structured results are joined or passed
    // through JSON.stringify. The comparison is textual: key order, number formatting and absent
    // keys all matter.
    struct Case {
        std::string script;
        std::string expected;
    };
    // Timing values can be checked by hand. Interpolating 2 over [0, 1] to [0, 10] clamps to 10,
    // or gives 20 unclamped; 1.5 over [0, 1, 2] to [5, 10, 0] lies halfway between 10 and 0, so 5.
    // In sequence(2.5, [1, 2, 3]) the first step uses 1, leaving t = 1.5 of 2 in step 1, progress
    // 0.75; past the end, the last step stays current and t keeps growing. At 120 bpm with offset
    // 0.25 a beat lasts 0.5, so beat(1.5) is (1.5 - 0.25) / 0.5 = 2.5 and timeOf(4) is 2.25.
    const Case cases[] = {
        // Canvas records: the numeric layout, the string pool, contour ends.
        {"JSON.stringify(new velbo.Records().fill({ rect: [0, 0, 10, 10] }, 'red').encode())",
         R"({"values":[1,0,1,1,0,1,0,0,10,10],"strings":["red",""]})"},
        {"JSON.stringify(new velbo.Records().fill({ contours: [{ points: [[0, 0], [10, 0], [10, 10]] }] }, 'red').encode().values)",
         "[1,0,1,1,0,4,14,3,0,0,10,0,10,10]"},
        {"JSON.stringify(new velbo.Records().stroke({ d: 'M0 0' }, 'red', { width: 2, cap: 'round' }).encode())",
         R"({"values":[2,0,1,1,2,2,1,10,0,3],"strings":["red","","round","M0 0"]})"},
        // Without the engine's record store (check, frame) the same drawing comes as plain commands.
        {"JSON.stringify(new velbo.Records().fill({ rect: [0, 0, 10, 10] }, 'red').commands())",
         R"([{"op":"fill","paint":{"color":"red"},"path":{"box":[0,0,10,10]}}])"},
        {"(() => { globalThis.__velboRecords = (a) => (a instanceof Float64Array ? 3 : -1);"
         " try { return JSON.stringify(new velbo.Records().text('hi', 1, 2, '#fff').commands()); } finally { delete globalThis.__velboRecords; } })()",
         R"([{"op":"records","batch":3,"strings":["#fff","","hi"]}])"},
        {"(() => { globalThis.__velboShapes = (a) => (a instanceof Float32Array && a.length === 12 ? 0 : -1);"
         " try { return JSON.stringify(velbo.canvas(1, 1, (c) => c.shapes((s) => s.disc(1, 2, 3, 'red'))).drawCmds); } finally { delete globalThis.__velboShapes; } })()",
         R"([{"op":"batch","batch":0}])"},
        {"JSON.stringify(velbo.canvas(10, 10, (c) => c.group({ x: 1, scale: 2 }, (g) => g.clear())).drawCmds)",
         R"([{"op":"group","group":{"x":1,"sy":2,"sx":2},"children":[{"op":"clear"}]}])"},
        // JSX.
        {"JSON.stringify(__jsx('circle', { r: 5, fill: velbo.radialGradient({ r: 3 }, ['red', 'blue']) }))",
         R"({"kind":"circle","x":0,"y":0,"w":10,"h":10,"radialGrad":{"kind":"radial","stops":[{"o":0,"c":"red"},{"o":1,"c":"blue"}],"rx":3}})"},
        {"JSON.stringify(__jsx('text', { blend: 'screen' }, 'a', 1, null, false))", R"({"kind":"txt","x":0,"y":0,"w":0,"h":0,"compOp":"screen","text":"a1"})"},
        {"JSON.stringify(__jsx(__Fragment, null, __jsx('rect', null), [__jsx('node', null)]).map((n) => n.kind))", R"(["rect","node"])"},
        // Timing.
        {"[velbo.interpolate(2, [0, 1], [0, 10]), velbo.interpolate(2, [0, 1], [0, 10], { clamp: false }),"
         " velbo.interpolate(-1, [0, 1, 2], [5, 10, 0]), velbo.interpolate(1.5, [0, 1, 2], [5, 10, 0]),"
         " velbo.interpolate(0.5, [0, 1], [0, 10], { easing: velbo.Easing.inQuad })].join(' ')",
         "10 20 5 5 2.5"},
        {"Object.entries(velbo.Easing).filter(([k]) => !['bezier', 'steps', 'out', 'inOut'].includes(k))"
         ".filter(([, f]) => Math.abs(f(0)) > 1e-9 || Math.abs(f(1) - 1) > 1e-9).map(([k]) => k).join(',') || 'all'",
         "all"},
        {"[velbo.Easing.bezier(0.25, 0.1, 0.25, 1)(0.5).toFixed(3), velbo.Easing.steps(4)(0.6)].join(' ')", "0.802 0.5"},
        {"[velbo.spring({ t: 0, from: 2, to: 5 }), ...[26, 20, 200].map((damping) => Math.abs(velbo.spring({ t: 60, from: 2, to: 5, damping, stiffness: 100 }) - 5) < 1e-6)].join(' ')",
         "2 true true true"},
        {"JSON.stringify([velbo.sequence(2.5, [1, 2, 3]), velbo.sequence(9, [1, 2])])",
         R"([{"index":1,"t":1.5,"progress":0.75},{"index":1,"t":8,"progress":1}])"},
        {"[velbo.stagger(1, 2, 0.25), velbo.loop(-1, 3), velbo.pingPong(0.75, 1), velbo.wave(0.5, 1)].join(' ')", "0.5 2 0.5 1"},
        {"[velbo.random('a') === velbo.random('a'), velbo.random(1) !== velbo.random(2), velbo.random(7) >= 0 && velbo.random(7) < 1].join(' ')",
         "true true true"},
        // Beat clock.
        {"(() => { const c = velbo.beatClock({ bpm: 120, offset: 0.25 }); return [c.beatSec, c.barSec, c.beat(1.5), c.timeOf(4), c.phase(1.5), c.pulse(2.25), c.sinceBeat(0.5)].join(' '); })()",
         "0.5 2 2.5 2.25 0.5 1 0.25"},
        // Colours.
        {"[velbo.mix('#000', '#fff', 0.5), velbo.hsl(120, 1, 0.5), velbo.withAlpha('red', 0.5), velbo.rgb(300, -1, 0, 2)].join(' | ')",
         "rgba(128, 128, 128, 1) | rgba(0, 255, 0, 1) | rgba(255, 0, 0, 0.5) | rgba(255, 0, 0, 1)"},
        {"JSON.stringify([velbo.parseColor('#f008'), velbo.parseColor('rgb(255 0 0 / 50%)'), velbo.parseColor('lime')])",
         "[[255,0,0,0.5333333333333333],[255,0,0,0.5],null]"},
        // Paths.
        {"JSON.stringify([new velbo.Path().moveTo(0, 0).lineTo(10, 0).close().commands(), new velbo.Path().moveTo(0, 0).lineTo(10, 0).close().polylines()])",
         "[[1,0,0,2,10,0,5],[[[0,0],[10,0],[0,0]]]]"},
        // Kit: ruby and layout.
        {"JSON.stringify(kit.parseRuby('漢字(かんじ)を{読|よ}む'))",
         R"([{"base":"漢字","ruby":"かんじ"},{"base":"を"},{"base":"読","ruby":"よ"},{"base":"む"}])"},
        {"(() => { const n = kit.Ruby({ text: '{東|とう}京', fontSize: 40 }); const [base, ruby, rest] = n.children;"
         " return [base.x === ruby.x, ruby.y < base.y, ruby.fontSize, rest.text, rest.x > base.x].join(' '); })()",
         "true true 20 京 true"},
        {"JSON.stringify(velbo.row([{ w: 10, h: 4 }, { w: 30, h: 8 }], { gap: 10 }).children.map((c) => [c.x, c.y]))", "[[-20,0],[10,0]]"},
        {"kit.typewriter('日本語です', 0.1, 20)", "日本"},
        {"JSON.stringify([kit.Show({ t: 1, from: 2, children: [__jsx('rect', null)] }), kit.Show({ t: 2, from: 2, to: 3, children: [__jsx('rect', null)] }).children.length])",
         "[[],1]"},
        {"JSON.stringify([kit.crossfade(0, 1), kit.crossfade(2, 1), kit.countUp(5, 0, 10, { duration: 1 })])", "[[1,0],[0,1],10]"},
        {"JSON.stringify(kit.Grid({ columns: 2, cellW: 10, cellH: 20, gap: 2, children: [1, 2, 3].map(() => __jsx('rect', null)) }).children.map((c) => [c.x, c.y]))",
         "[[-6,-11],[6,-11],[-6,11]]"},
        {"JSON.stringify(kit.Anchor({ at: 'bottomRight', width: 100, height: 50, margin: 5 }))",
         R"({"kind":"node","x":45,"y":20,"w":0,"h":0,"children":[]})"},
        {"JSON.stringify(kit.animate(__jsx('rect', { x: 1, opacity: 0.5 }), { dx: 2, dy: 3, opacity: 0.5, scaleX: 2 }))",
         R"({"kind":"rect","x":3,"y":3,"w":0,"h":0,"opacity":0.25,"scaleX":2})"},
        {"JSON.stringify(kit.Mask({ shape: __jsx('circle', { r: 5, fill: 'red' }), children: [__jsx('rect', null)] }))",
         R"({"kind":"circle","x":0,"y":0,"w":10,"h":10,"clip":true,"children":[{"kind":"rect","x":0,"y":0,"w":0,"h":0}]})"},
        // Globals the engine and project kits read.
        {"['__velboEvalFrame', '__velboAttachFilm', '__velboInstallBoxPath', '__velboEncodeLayerDrawCmd', '__velboOutlinePath',"
         " '__velboBeatClock', '__velboAttachSound'].map((k) => typeof globalThis[k]).join(' ')",
         "function function function function function function function"},
        {"JSON.stringify(__velboEncodeLayerDrawCmd({ id: 'L', width: 10, height: 20, cmds: [{ op: 'clear' }] }, 1, 2, 10, 20, 0.5, 'screen', false))",
         R"({"op":"cachedLayer","layerKey":"L","sw":10,"sh":20,"dx":1,"dy":2,"dw":10,"dh":20,"alpha":0.5,"blend":"screen","children":[{"op":"clear"}]})"},
        {"(() => { const api = { Path: velbo.Path }; __velboInstallBoxPath(api); return api.boxPath(0, 0, 10, 10, 2).d.slice(0, 9); })()", "M2 0L8 0Q"},
        {"(() => { const p = __velboOutlinePath(velbo.Path, 'A', '24px Inter'); return (p instanceof velbo.Path) + ' ' + (p.commands().length > 0); })()", "true true"},
        {"JSON.stringify(__velboBeatClock({ bpm: 60, beatsPerBar: 3 }))", R"({"bpm":60,"offset":0,"beatsPerBar":3,"beatSec":1,"barSec":3})"},
        {"(() => { const a = __velboEncodeLayerDrawCmd({ width: 1, height: 1 }, 0, 0, 1, 1, 1, '', false);"
         " const b = { width: 1, height: 1 }; const k1 = __velboEncodeLayerDrawCmd(b, 0, 0, 1, 1, 1, '', false).layerKey;"
         " return [a.layerKey !== k1, k1 === __velboEncodeLayerDrawCmd(b, 0, 0, 1, 1, 1, '', false).layerKey, 'blend' in a].join(' '); })()",
         "true true false"},
        {"JSON.stringify(__velboAttachSound({ audio: [1] }, { audio: [2], sfx: [3], other: 4 }, false))", R"({"audio":[1],"sfx":[3]})"},
    };
    // Layout results are centres around the origin. The row is 10 + 10 + 30 = 50 wide and starts
    // at -25, which puts the children at -20 and 10. The grid is 2 * 10 + 2 = 22 wide and 2 * 20 +
    // 2 = 42 high, so its first cell sits at -11 + 5 = -6 and -21 + 10 = -11. The bottom right
    // anchor is half the size less the margin: 50 - 5 = 45 and 25 - 5 = 20. Expectations do not
    // stop the loop, so one run shows every case that differs.
    for (const Case& c : cases) EXPECT_EQ(run(project, c.script), c.expected) << c.script;
}

TEST(ScriptLibrary, ClockCuesAndTimelineReachTheProject) {
    TempDir dir;
    // The timeline is exported but not handed to defineRuzodi, while the clock and the scene cues
    // are part of the definition, so the test covers both ways in. Scene b starts at 1, after
    // scene a, which keeps scene time and project time apart in the results below.
    dir.write("project.tsx", R"TSX(import { defineRuzodi, timeline, cue } from "velbo";
export const TIMELINE = timeline({ duration: 4, chapters: [{ name: "One", start: 0, end: 2 }, { name: "Two", start: 2, end: 4 }] });
export default defineRuzodi({ title: "C", width: 320, height: 180, fps: 10, clock: { bpm: 90, offset: 0.5, beatsPerBar: 3 },
  scenes: [{ id: "a", duration: 1 }, { id: "b", duration: 3, cues: [cue("hit", 0.5)],
    render: (ctx) => <text text={`${ctx.since("hit")} ${ctx.cue("hit")} ${ctx.since("none")} ${ctx.clock?.bpm} ${ctx.frame}`} /> }] });
)TSX");
    RuzodiProject project(dir.path(), std::nullopt);
    // If the project reports no tempo, a default one is compared instead, so the test fails on its
    // values without reading an empty optional.
    auto tempo = project.tempo().value_or(RuzodiProject::Tempo{});
    EXPECT_EQ(std::make_tuple(tempo.bpm, tempo.offset, tempo.perBar), std::make_tuple(90.0, 0.5, 3.0));
    std::vector<std::pair<std::string, double>> cues;
    for (const auto& c : project.cuePoints()) cues.emplace_back(c.name, c.time);
    // Chapter starts and scene cues come back as one list in time order. The cue is set at 0.5
    // within scene b and must be reported in project time, 1 + 0.5 = 1.5, which places it between
    // the chapters at 0 and 2.
    EXPECT_EQ(cues, (std::vector<std::pair<std::string, double>>{{"One", 0}, {"hit", 1.5}, {"Two", 2}}));
    // At time 2 the cue at 1.5 is 0.5 old, and ctx.cue gives its time within the scene, also 0.5.
    // An unknown cue yields -Infinity, so a test such as since(name) >= 0 is simply false for it.
    // The frame number counts from the start of the project: 2 * 10 = 20, not the 10 frames since
    // scene b began.
    EXPECT_NE(project.frameJSON(2).find(R"("text":"0.5 0.5 -Infinity 90 20")"), std::string::npos) << project.frameJSON(2);
}

} // namespace
} // namespace velbo
