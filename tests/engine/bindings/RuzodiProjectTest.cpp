/*
 * Writes small TypeScript projects into temporary folders, opens them with RuzodiProject and
 * checks what the film's default export, its settings and its exported constants turn into.
 * Opening runs the entry module and validates the film, so export errors come from the
 * constructor, while cue, tempo and frame errors wait for the call that needs the value. Later
 * cases evaluate frames one at a time or through check(), then call the script-side file
 * functions. Error texts are compared in full in most places, so rewording a message in the engine
 * breaks these cases.
 */
#include "engine/bindings/RuzodiProject.hpp"

#include "tests/support/CompileAhead.hpp"
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/ProjectScript.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

using test::errorOf;
using test::Files;
using test::TempDir;

// One message covers a missing export, bad top-level values and a missing frame function; a bad
// scene is reported by its index instead.
const std::string filmMessage = "Expected a default export from defineRuzodi with at least one scene";

// Stands in for the frame function that the library would install. Its empty layer list is enough
// to open a project, but check() would reject such a frame.
std::string evalFrame = "(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: 320, height: 180, layers: [] });\n";

// A default export written as the key list `keys`.
std::string exportWith(const std::string& keys) { return "export default { " + keys + " };\n" + evalFrame; }

TEST(RuzodiProject, ValidatesTheDefaultExport) {
    const std::string scenes = "scenes: [{ id: 'a', name: 'A', start: 0, duration: 1 }]";
    struct Case {
        std::string keys;
        std::string error;
        std::int64_t frames = 0;
    };
    // Numbers go through script conversion: '1920' is accepted as a width, while 'long' is not a
    // number and fails. A valueOf that throws ends in the ordinary message, not in the script's
    // own exception. Frame counts are whole: 1.25 s at 2 fps is 2.5 and gives 3, but 1 s at 0.4
    // fps is refused although both values are positive. A missing title is allowed, a Symbol title
    // is not.
    const Case cases[] = {
        {"title: 'T', width: 0, height: 9, duration: 1, fps: 30, " + scenes, filmMessage},
        {"title: 'T', width: 9, height: 9, duration: 1, fps: -30, " + scenes, filmMessage},
        {"title: 'T', width: 9, height: 9, duration: 'long', fps: 30, " + scenes, filmMessage},
        {"title: 'T', width: 9, height: 9, duration: 1, fps: 30, scenes: []", filmMessage},
        {"title: 'T', width: 9, height: 9, duration: 1, fps: 30, scenes: {}", filmMessage},
        {"title: 'T', width: 9, height: 9, duration: 1, fps: 0.4, " + scenes, filmMessage},
        {"title: Symbol('t'), width: 9, height: 9, duration: 1, fps: 30, " + scenes, filmMessage},
        {"title: 'T', width: { valueOf() { throw 1; } }, height: 9, duration: 1, fps: 30, " + scenes, filmMessage},
        {"title: 'T', width: 9, height: 9, duration: 1.25, fps: 2, " + scenes, "", 3},
        {"title: 'T', width: '1920', height: 9, duration: 1, fps: 30, " + scenes, "", 30},
        {"width: 9, height: 9, duration: 1, fps: 30, " + scenes, "", 30},
        {"title: 'T', width: 9, height: 9, duration: 1, fps: 30, scenes: [{ id: 'a', name: 'A', start: -0.5, duration: 1 }]",
         "Invalid scene at index 0"},
        {"title: 'T', width: 9, height: 9, duration: 1, fps: 30, scenes: [{ id: 'a', name: 'A', start: 0, duration: 1 }, "
         "{ id: 'b', name: 'B', start: 1, duration: 0 }]",
         "Invalid scene at index 1"},
        {"title: 'T', width: 9, height: 9, duration: 1, fps: 30, scenes: [7]", "Invalid scene at index 0"},
    };
    // The first source has a frame function but no default export, the second a valid export but
    // no frame function.
    const std::vector<std::string> noFilm = {std::string("export const x = 1;\n") + evalFrame,
                                             "export default { title: 'T', width: 9, height: 9, duration: 1, fps: 30, " + scenes + " };\n"};
    std::vector<Files> projects;
    for (const std::string& source : noFilm) projects.push_back({{"project.ts", source}});
    // These sources must match what the loops below write to disk, which is why both places build
    // them with exportWith(c.keys).
    for (const Case& c : cases) projects.push_back({{"project.ts", exportWith(c.keys)}});
    test::compileAhead(projects);
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("project.ts", exportWith(c.keys));
        std::int64_t frames = 0;
        // The assignment happens only if the constructor returns, so frames stays 0 on failure and
        // is compared only for cases without an error.
        std::string error = errorOf([&] { frames = RuzodiProject(dir.path(), std::nullopt).frameCount(); });
        EXPECT_EQ(error, c.error) << c.keys;
        if (c.error.empty()) {
            EXPECT_EQ(frames, c.frames) << c.keys;
        }
    }
    // No default export, or no frame function from the library.
    for (const std::string& source : noFilm) {
        TempDir dir;
        dir.write("project.ts", source);
        EXPECT_EQ(errorOf([&] { RuzodiProject(dir.path(), std::nullopt); }), filmMessage);
    }
}

TEST(RuzodiProject, ProjectMetaSetsStageGlobals) {
    struct Case {
        std::string meta;
        std::string expected; // __velboStageW, H, FPS
    };
    // A rendering fps wins over the preview fps, and an empty rendering object falls back to the
    // preview. A size of the wrong length or with a zero is dropped alone, so fps 24 survives
    // beside [1920,0]. A size entry of the wrong type discards the whole file, and the valid fps
    // 30 goes with it, just as with text that is not JSON.
    const Case cases[] = {
        {R"({"shared":{"size":[1920,1080]},"preview":{"fps":30}})", "1920 1080 30"},
        {R"({"shared":{"size":[1920,1080]},"preview":{"fps":30},"rendering":{"fps":60}})", "1920 1080 60"},
        {R"({"preview":{"fps":30},"rendering":{}})", "undefined undefined 30"},
        {R"({"shared":{"size":[1920]}})", "undefined undefined undefined"},
        {R"({"shared":{"size":[1920,0]},"preview":{"fps":24}})", "undefined undefined 24"},
        {R"({"shared":{"size":[1,2,3]}})", "undefined undefined undefined"},
        {R"({"shared":{"size":["1920",1080]},"preview":{"fps":30}})", "undefined undefined undefined"},
        {R"({"preview":{"fps":-1},"extra":true})", "undefined undefined undefined"},
        {R"(not json)", "undefined undefined undefined"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("project.meta", c.meta);
        dir.write("project.ts", "const g = globalThis as any;\n"
                                "export const seen = [g.__velboStageW, g.__velboStageH, g.__velboStageFPS].map(String).join(' ');\n" +
                                    test::rawFilm("seen"));
        RuzodiProject project(dir.path(), std::nullopt);
        // The map to String matters because join() alone would turn undefined into empty text. The
        // globals are read after opening, so they must outlast the loading of the module.
        auto seen = project.context().checked(project.context().evaluate("const g = globalThis; [g.__velboStageW, g.__velboStageH, g.__velboStageFPS].map(String).join(' ')"), "t");
        EXPECT_EQ(seen.toString(), c.expected) << c.meta;
    }
}

TEST(RuzodiProject, EntryChoiceAndNesting) {
    TempDir dir;
    // The nested entry imports from its parent folder, which is allowed because the resolved path
    // is still inside the project.
    test::writeFiles(dir, {{"project.tsx", test::rawFilm("which: 'tsx'")},
                           {"project.ts", test::rawFilm("which: 'ts'")},
                           {"scenes/intro.tsx", "export { default } from '../project';\n"}});
    auto which = [&](const std::optional<std::string>& entry) {
        RuzodiProject project(dir.path(), entry);
        // Evaluating a trivial script first shows that the context still runs after the chosen
        // entry has loaded.
        return project.context().checked(project.context().evaluate("1"), "t").toNumber() == 1 ? project.title() : "";
    };
    EXPECT_EQ(which(std::nullopt), "Raw");
    EXPECT_EQ(which(std::string("./project.ts")), "Raw");
    EXPECT_EQ(which(std::string("scenes/intro.tsx")), "Raw");
    // No such file was written, yet the error is about escaping, so the path is judged before the
    // file is looked up.
    EXPECT_EQ(errorOf([&] { which(std::string("../x.tsx")); }), "Path escapes project: x.tsx");
    EXPECT_EQ(errorOf([&] { which(std::string("nope.tsx")); }), "Module not found: ./nope.tsx");
}

TEST(RuzodiProject, FilmGlueReadsClockTimelineAndNarration) {
    TempDir dir;
    // The film from rawFilm lasts 2 s, and a timeline of 2.04 s is close enough to be taken as its
    // own. The clock is consistent too, since 60 / 120 bpm gives the 0.5 s beat.
    test::writeFiles(dir, {
        {"project.ts", "import 'velbo';\nimport './src/clock';\nimport './src/narration';\n" + test::rawFilm()},
        {"src/clock.ts", "export const CLOCK = { bpm: 120, beatSec: 0.5, offset: 0 };\n"
                         "export const TIMELINE = { duration: 2.04, chapters: [\n"
                         "  { name: 'Intro', start: 0, end: 1 }, { name: 'Empty', start: 1, end: 1 },\n"
                         "  { name: '', start: 1, end: 2 }, { name: 'Outro', start: 1, end: 2 }] };\n"},
        {"src/narration.ts", "export const NARRATION = { lines: [{ text: 'Hello', start: 0.5, end: 1.5 }] };\n"},
    });
    RuzodiProject project(dir.path(), std::nullopt);
    auto tempo = project.tempo();
    ASSERT_TRUE(tempo);
    EXPECT_EQ(tempo->bpm, 120);
    // CLOCK states no bar length, so four beats per bar is the default.
    EXPECT_EQ(tempo->perBar, 4);
    auto cues = project.cuePoints();
    // Four chapters give two cues: the one with equal start and end and the one with an empty name
    // are dropped. The assertion guards the indexing that follows.
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].name, "Intro");
    EXPECT_EQ(cues[1].name, "Outro");
    EXPECT_EQ(cues[1].end, 2.0);
    auto lines = project.spokenLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Hello");
}

TEST(RuzodiProject, ClockAndTimelineThatDoNotFitAreIgnored) {
    TempDir dir;
    // A beat of 0 s contradicts 120 bpm, and 2.06 s is too far from the film's 2 s where 2.04 s
    // was accepted. Both constants are passed over without an error.
    dir.write("project.ts", "export const CLOCK = { bpm: 120, beatSec: 0, offset: 0 };\n"
                            "export const TL = { duration: 2.06, chapters: [{ name: 'X', start: 0, end: 1 }] };\n" +
                                test::rawFilm());
    RuzodiProject project(dir.path(), std::nullopt);
    EXPECT_FALSE(project.tempo());
    EXPECT_TRUE(project.cuePoints().empty());
}

TEST(RuzodiProject, CuePointsMergeChaptersSceneAndSoundCuesStably) {
    TempDir dir;
    dir.write("project.ts",
              "export default { title: 'C', width: 320, height: 180, duration: 4, fps: 10,\n"
              "  chapters: [{ name: 'ch', time: 1 }],\n"
              "  scenes: [{ id: 'a', name: 'A', start: 0, duration: 2, cues: [{ name: 'sceneEnd', atSecs: 2 }, { name: 'late', atSecs: 2.5 }] },\n"
              "           { id: 'b', name: 'B', start: 2, duration: 2, cues: [{ name: 'b1', atSecs: -1 }, { name: 'at3', atSecs: 1 }] }],\n"
              "  soundCues: [{ name: 'sound1', atSecs: 1 }, { name: 'atEnd', atSecs: 4 }, { name: 'first', atSecs: 0 }],\n"
              "  tempo: { bpm: 90, offset: 0.25 } };\n" + evalFrame);
    RuzodiProject project(dir.path(), std::nullopt);
    std::string order;
    // Cutting to three characters turns "1.000000" into "1.0", which is enough because the times
    // kept here are whole seconds below 10.
    for (const auto& cue : project.cuePoints()) order += cue.name + "@" + std::to_string(cue.time).substr(0, 3) + " ";
    // Scene cues count from their scene's start: at3 is 2 + 1 = 3 and sceneEnd is 0 + 2 = 2. A cue
    // on its scene's end is kept, but late (2.5 in a 2 s scene) and b1 (-1) fall outside, and
    // atEnd at 4 is dropped because the film ends there. At 1.0 the chapter precedes the sound
    // cue, so equal times keep the order in which the lists are merged.
    EXPECT_EQ(order, "first@0.0 ch@1.0 sound1@1.0 sceneEnd@2.0 at3@3.0 ");
    // A tempo written in the film must be complete, unlike CLOCK, where the bar length has a
    // default. The error waits for this call; opening and reading the cues worked.
    EXPECT_EQ(errorOf([&] { project.tempo(); }), "Missing key \"perBar\" at tempo");
}

TEST(RuzodiProject, DecodingErrorsOfListsComeThrough) {
    TempDir dir;
    dir.write("project.ts", test::rawFilm("soundCues: [{ name: 'x' }], tempo: 3"));
    RuzodiProject project(dir.path(), std::nullopt);
    EXPECT_EQ(errorOf([&] { project.cuePoints(); }), "Missing key \"atSecs\" at soundCues[0]");
    // A tempo that is not an object counts as absent, whereas an object with a missing key is an
    // error.
    EXPECT_FALSE(project.tempo());
}

TEST(RuzodiProject, FramesAndTheirText) {
    TempDir dir;
    // The frame function fails in two ways, by throwing from 5 s to 6 s and by returning nothing
    // from 6 s to 7 s. Elsewhere it echoes the two rendering globals, so the frame text shows what
    // the engine had set when it ran.
    dir.write("project.ts",
              "export default { title: 'F', width: 320, height: 180, duration: 10, fps: 30,\n"
              "  scenes: [{ id: 'a', name: 'A', start: 0, duration: 10 }] };\n"
              "(globalThis as any).__velboEvalFrame = (t: number) => {\n"
              "  if (t >= 5 && t < 6) throw new Error('bad frame');\n"
              "  if (t >= 6 && t < 7) return undefined;\n"
              "  return { tSecs: t, width: 320, height: 180, layers: [{ sceneId: 'a', root: { kind: 'node' } }],\n"
              "           rendering: (globalThis as any).__velboRendering, scale: (globalThis as any).__velboRenderScale };\n"
              "};\n");
    RuzodiProject project(dir.path(), std::nullopt);
    // No drawing has happened yet, so both globals are undefined and JSON leaves their keys out.
    EXPECT_EQ(project.frameJSON(0),
              R"({"tSecs":0,"width":320,"height":180,"layers":[{"sceneId":"a","root":{"kind":"node"}}]})");
    EXPECT_NE(project.drawing(1, 0.5).find(R"("rendering":true,"scale":0.5)"), std::string::npos);
    // After a drawing, the rendering flag goes back to false but the last scale of 0.5 stays set.
    EXPECT_NE(project.frameJSON(1).find(R"("rendering":false,"scale":0.5)"), std::string::npos);
    // The range is half open, so the film's duration itself is refused. NaN has to be refused too,
    // although it compares false with both bounds.
    EXPECT_EQ(errorOf([&] { project.frame(10); }), "Time outside [0, 10.0)");
    EXPECT_EQ(errorOf([&] { project.frame(-0.5); }), "Time outside [0, 10.0)");
    EXPECT_EQ(errorOf([&] { project.frame(std::nan("")); }), "Time outside [0, 10.0)");
    EXPECT_EQ(errorOf([&] { project.frame(5.5); }), "frame 5.5s: Error: bad frame");
    // A frame of undefined has no JSON text, so the failure shows up in serialization and not as a
    // script error.
    EXPECT_EQ(errorOf([&] { project.frameJSON(6); }), "Serialization failed for frame 6.0s");
    // A failed drawing leaves rendering off.
    EXPECT_EQ(errorOf([&] { project.drawing(5, 1); }), "frame 5.0s: Error: bad frame");
    EXPECT_NE(project.frameJSON(2).find(R"("rendering":false)"), std::string::npos);
    // The file was never written: asset() resolves a path and does not need the file to exist.
    EXPECT_EQ(project.asset("img/a.png"), project.resources().directory() / "img/a.png");
    EXPECT_EQ(errorOf([&] { project.asset("../a.png"); }), "Path escapes project: a.png");
}

TEST(RuzodiProject, CheckFindsTheFirstInvalidFrame) {
    struct Case {
        std::string frame;
        std::string error;
    };
    const std::string layer = "[{ sceneId: 'a', root: { kind: 'node' } }]";
    // The film runs at 30 fps, so frame 1 is at 0.0333... s. Rounding to milliseconds gives 0.033
    // and fails there, while frame 0 still passes with exactly 0. In the last case frame 30 is at
    // 1 s, which is not above 1, so frame 31 at 31 / 30 s is the first bad one. An empty layer
    // list, a null root and a width that differs from the film's are invalid as well.
    const Case cases[] = {
        {"({ tSecs: t, width: 320, height: 180, layers: " + layer + " })", ""},
        {"({ tSecs: Math.round(t * 1000) / 1000, width: 320, height: 180, layers: " + layer + " })",
         "Invalid frame 1 at 0.03333333333333333s"},
        {"({ tSecs: t, width: 320, height: 180, layers: [] })", "Invalid frame 0 at 0.0s"},
        {"({ tSecs: t, width: 320, height: 180, layers: [{ sceneId: 'a', root: null }] })", "Invalid frame 0 at 0.0s"},
        {"({ tSecs: t, width: 321, height: 180, layers: " + layer + " })", "Invalid frame 0 at 0.0s"},
        {"({ tSecs: t, width: 320, height: 180, layers: t > 1 ? 'x' : " + layer + " })", "Invalid frame 31 at 1.0333333333333334s"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("project.ts", test::rawFilm("", c.frame));
        RuzodiProject project(dir.path(), std::nullopt);
        EXPECT_EQ(errorOf([&] { project.check(); }), c.error) << c.frame;
    }
    TempDir dir;
    dir.write("project.ts", test::rawFilm());
    RuzodiProject project(dir.path(), std::nullopt);
    // A range takes its start and leaves out its end, and it may not be empty, reversed or reach
    // past the film's 60 frames. The call with 59 and 60 below checks just the last frame.
    for (auto [from, to] : {std::pair<std::int64_t, std::int64_t>{5, 5}, {-1, 3}, {0, 61}, {3, 2}})
        EXPECT_EQ(errorOf([&] { project.check(from, to); }), "Invalid frame range");
    EXPECT_EQ(errorOf([&] { project.check(59, 60); }), "");
    // The flag is set before the call, and check() must then throw, so that a cancelled run cannot
    // be taken for a passed one.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(errorOf([&] { project.check(&cancel); }), "Cancelled");
}

TEST(RuzodiProject, FileHostFunctionsStayInsideTheProject) {
    TempDir dir;
    // The secret file lies beside the project folder and really exists, so failing to reach it is
    // due to the path rule and not to absence.
    test::writeFiles(dir, {{"p/project.ts", test::rawFilm()}, {"p/notes.txt", "hello \xE2\x9C\x93"}, {"secret.txt", "no"}});
    RuzodiProject project(dir.path() / "p", std::nullopt);
    auto run = [&](const std::string& script) { return test::run(project, script); };
    // The existence query answers false for a folder and for a path outside, where the read
    // function below throws.
    EXPECT_EQ(run("[__zqFileExists('notes.txt'), __zqFileExists('.'), __zqFileExists('../secret.txt'), __zqFileExists('nope')].join()"),
              "true,false,false,false");
    EXPECT_EQ(run("__velboReadAssetText('notes.txt')"), "hello \xE2\x9C\x93");
    EXPECT_EQ(run("__zqReadAssetText === __velboReadAssetText"), "true");
    EXPECT_EQ(run("try { __velboReadAssetText('../secret.txt') } catch (e) { e.message }"), "Path escapes project: secret.txt");
    // Only the first 11 characters are compared, the length of "Cannot read"; the rest of the
    // message is left open.
    EXPECT_EQ(run("try { __velboReadAssetText('nope.txt') } catch (e) { e.message }").substr(0, 11), "Cannot read");
}

} // namespace
} // namespace velbo
