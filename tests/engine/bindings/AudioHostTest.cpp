// The script audio bridge: the host function's operations, their argument readers and
// messages as the script sees them, and the script-side render of a score clip.
#include "engine/bindings/AudioHost.hpp"
#include "engine/bindings/RuzodiProject.hpp"

#include "engine/audio/AudioParam.hpp"
#include "engine/audio/BufferSourceGraphNode.hpp"

#include "engine/audio/AudioFile.hpp"
#include "engine/media/TemporaryMedia.hpp"
#include "engine/runtime/JSContext.hpp"

#include "tests/support/ProjectFiles.hpp"
#include "tests/support/ProjectScript.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

using test::errorOf;
using test::run;
using test::TempDir;

using Opened = test::RawProject;

// The message of the error a script expression throws, "" when it throws none.
std::string thrown(Opened& p, const std::string& expression) {
    // The expression runs as a statement inside a function, so its own value is dropped: an empty
    // result means that nothing was thrown, whatever the call returned. Quotes in the expression
    // need no escaping because it is pasted in as code.
    return p("(() => { try { " + expression + "; return ''; } catch (e) { return e.message; } })()");
}

TEST(AudioHost, OperationsReportTheirFailuresToTheScript) {
    Opened p;
    // Context 1 holds a gain (node 1), an oscillator (node 2) and a stereo buffer of 4 frames (buffer 1).
    p("const A = __velboAudioNative; const C = A('newContext', [2, 64, 48000]).id;"
      "A('createNode', [C, 0]); A('createNode', [C, 1]); A('createBuffer', [C, 2, 4, 48000]);");
    struct Case {
        const char* call;
        const char* message;
    };
    // The order of the checks shows in the first three cases: context 99 is reported before the
    // unknown name, and so is an unreadable argument 1. Argument numbers count from 0, the context
    // id. Messages that come from the graph carry their own prefix after the host's, hence "Audio
    // newContext: newContext: ...". 2 ** 63 is finite but one above the largest 64-bit integer, so
    // it fails as an integer. Enum codes are checked before the node is looked up: setOscType with
    // node 9 and type 9 complains of the type.
    const Case cases[] = {
        {"A('nosuch', [C, 1])", "Audio nosuch: Unknown audio operation"},
        {"A('nosuch', [99, 1])", "Audio nosuch: Unknown audio context"},
        {"A('nosuch', [C, 'x'])", "Audio nosuch: Expected a finite number at argument 1"},
        {"A('connect', ['1', 1, 0])", "Audio connect: Expected a finite number at argument 0"},
        {"A('newContext', [0, 64, 48000])", "Audio newContext: newContext: numberOfChannels (0) must be in 1...32"},
        {"A('newContext', [1, 64, NaN])", "Audio newContext: Expected a finite number at argument 2"},
        {"A('newContext', [1, 2 ** 63, 48000])", "Audio newContext: Expected an integer at argument 1"},
        {"A('createNode', [C, 2.5])", "Audio createNode: Expected an integer at argument 1"},
        {"A('createNode', [C, 8])", "Audio createNode: Invalid NodeKind"},
        {"A('createNode', [C, -1])", "Audio createNode: Invalid NodeKind"},
        {"A('createNode', [C, 7])", "Audio createNode: Expected a finite number at argument 2"},
        {"A('createNode', [C, 7, 181])", "Audio createNode: createDelay: maxDelayTime (181.0) must be > 0 and <= 180.0"},
        {"A('connect', [C, 1, 9])", "Audio connect: connect: no node 9"},
        {"A('connectParam', [C, 2, 1, 12])", "Audio connectParam: Invalid ParamCode"},
        {"A('connectParam', [C, 2, 1, 1])", "Audio connectParam: connect: node 1 (a GainGraphNode) has no param frequency"},
        {"A('setOscType', [C, 9, 9])", "Audio setOscType: Invalid OscillatorType"},
        {"A('setOscType', [C, 1, 2])", "Audio setOscType: an oscillator's type: node 1 is a GainGraphNode"},
        {"A('setBiquadType', [C, 2, 8])", "Audio setBiquadType: Invalid BiquadType"},
        {"A('setLoop', [C, 1, 1])", "Audio setLoop: loop: node 1 is a GainGraphNode"},
        {"A('setNormalize', [C, 1])", "Audio setNormalize: Expected a finite number at argument 2"},
        {"A('automate', [C, 1, 1, 0, 0, 1])", "Audio automate: automate: node 1 (a GainGraphNode) has no param frequency"},
        {"A('automate', [C, 1, 0, 5, 0, 1])", "Audio automate: Invalid AutomationOp"},
        {"A('automate', [C, 1, 0, 0, 'soon', 1])", "Audio automate: Expected a finite number at argument 4"},
        {"A('automate', [C, 1, 0, 4, 0, 1])", "Audio automate: Expected a finite number at argument 6"},
        {"A('start', [C, 1, 0, 0])", "Audio start: start: node 1 (a GainGraphNode) is not a source"},
        {"A('stop', [C, 2, Infinity])", "Audio stop: Expected a finite number at argument 2"},
        {"A('createBuffer', [C, 33, 4, 48000])", "Audio createBuffer: createBuffer: numberOfChannels (33) must be in 1...32"},
        {"A('bufferChannelData', [C, 1, 2])", "Audio bufferChannelData: Invalid channel"},
        {"A('bufferChannelData', [C, 7, 0])", "Audio bufferChannelData: Invalid channel"},
        {"A('syncBuffer', [C, 1, 0, [0, 0, 0, 0]])", "Audio syncBuffer: Expected a Float32Array"},
        {"A('syncBuffer', [C, 1, 0, new Float32Array(3)])", "Audio syncBuffer: Invalid channel data"},
        {"A('syncBuffer', [C, 1, 2, new Float32Array(4)])", "Audio syncBuffer: a buffer's channel: no channel 2 of buffer 1"},
        {"A('setBuffer', [C, 2, C, 5])", "Audio setBuffer: Unknown audio buffer"},
        {"A('setBuffer', [C, 2, 42, 1])", "Audio setBuffer: Unknown audio buffer"},
        {"A('setBuffer', [C, 1, C, 1])", "Audio setBuffer: buffer: node 1 (a GainGraphNode) takes no buffer"},
    };
    for (const Case& c : cases) EXPECT_EQ(thrown(p, c.call), c.message) << c.call;

    // Failed calls changed nothing: the next node and context ids are the ones a clean run would give.
    EXPECT_EQ(p("[A('createNode', [C, 3]), A('newContext', [1, 8, 8000]).id, A('render', [C])].join()"), "3,2,2");
    // Contexts 1 and 2 have been given out, so 3 comes next; the refused newContext calls used up
    // no id.
    EXPECT_EQ(p.host().next(), 3);
}

TEST(AudioHost, AutomationBuffersAndSourcesReachTheGraph) {
    Opened p;
    p("const A = __velboAudioNative; const C = A('newContext', [1, 16, 48000]).id;"
      "const gain = A('createNode', [C, 0]); const source = A('createNode', [C, 6]); const b = A('createBuffer', [C, 1, 4, 48000]);");
    // Graphs are found by context id, and this is the first context of a new project, so its id is
    // 1. The reference is read again after later script calls to see what they changed.
    const AudioGraph& g = *p.host().graphs().at(1);
    // The cast is needed because param is called on a graph held here as const. The lambda returns
    // by value, so each call gives the events as they stand at that moment.
    auto events = [&](std::int64_t node, ParamCode code) { return const_cast<AudioGraph&>(g).param(node, code).events(); };

    // A set value ignores its time; a ramp on a parameter without events starts from the default at 0.
    p("A('automate', [C, gain, 0, 0, 5, 0.25]); A('automate', [C, source, 10, 2, 1, 3])");
    // The arguments after the node are the parameter code, the operation, the time and the value.
    // The first call thus asks for 0.25 at time 5 and is stored at time 0; the second ramps
    // playbackRate to 3 at time 1.
    auto gainEvents = events(1, ParamCode::gain);
    ASSERT_EQ(gainEvents.size(), 1u);
    EXPECT_EQ(gainEvents[0].time, 0);
    EXPECT_EQ(gainEvents[0].value, 0.25);
    auto rate = events(2, ParamCode::playbackRate);
    // One ramp call leaves two events: the starting value of 1 and then the ramp itself.
    ASSERT_EQ(rate.size(), 2u);
    EXPECT_EQ(rate[0].kind, AutomationEvent::Kind::setValue);
    EXPECT_EQ(rate[0].value, 1);
    EXPECT_EQ(rate[1].kind, AutomationEvent::Kind::linearRamp);
    EXPECT_EQ(rate[1].time, 1);
    EXPECT_EQ(rate[1].value, 3);

    // A channel read is a copy until it is synced back.
    EXPECT_EQ(p("const d = A('bufferChannelData', [C, b, 0]); d.set([1, 2, 3, 4]); A('bufferChannelData', [C, b, 0]).join()"), "0,0,0,0");
    // Names declared by one script call stay visible to the next, so d still holds 1 to 4 here.
    EXPECT_EQ(p("A('syncBuffer', [C, b, 0, d]); A('bufferChannelData', [C, b, 0]).join()"), "1,2,3,4");
    // A view into a larger array syncs its own elements only.
    EXPECT_EQ(p("A('syncBuffer', [C, b, 0, new Float32Array([9, 5, 6, 7, 8, 9]).subarray(1, 5)]); A('bufferChannelData', [C, b, 0]).join()"),
              "5,6,7,8");

    // A buffer of another context can be given to a source; -1 clears it without reading argument 2.
    p("const other = A('newContext', [1, 8, 48000]).id; const ob = A('createBuffer', [other, 1, 2, 48000]);"
      "A('setBuffer', [C, source, other, ob])");
    auto& node = const_cast<AudioGraph&>(g).node<BufferSourceGraphNode>(2, "test");
    // Buffer ids are counted per context, and both contexts have a buffer 1. Comparing with the
    // one in context 2 shows that the context argument was followed and not just the buffer id.
    EXPECT_EQ(node.buffer, p.host().graphs().at(2)->buffer(1));
    // Undefined would fail as a number if argument 2 were read.
    p("A('setBuffer', [C, source, undefined, -1])");
    EXPECT_EQ(node.buffer, nullptr);
}

// Hooks whose render makes a context of 4 frames playing `level` and answers as `mode` says.
const std::string renderHooks = R"JS(
const A = (globalThis as any).A = (globalThis as any).__velboAudioNative;
(globalThis as any).before = A('newContext', [1, 8, 48000]).id;
(globalThis as any).hooks = {
  mode: 'ok', level: 0.5, made: [],
  soundRender(i: number, d: number) {
    if (this.mode === 'render throws') throw new Error('no render');
    const C = A('newContext', [1, 4, 48000]).id;
    this.made.push(C);
    const b = A('createBuffer', [C, 1, 4, 48000]);
    A('syncBuffer', [C, b, 0, new Float32Array(4).fill(this.level * (i + 1))]);
    const s = A('createNode', [C, 6]);
    A('setBuffer', [C, s, C, b]); A('connect', [C, s, 0]); A('start', [C, s, 0, 0]);
    this.out = { graph: C, buffer: A('render', [C]) };
    this.d = d;
  },
  soundResult() {
    switch (this.mode) {
      case 'result throws': throw new Error('no result');
      case 'pending': return undefined;
      case 'error': return { error: 'the part broke' };
      case 'graph only': return { graph: this.out.graph };
      case 'text ids': return { graph: String(this.out.graph), buffer: this.out.buffer };
      case 'unknown buffer': return { graph: this.out.graph, buffer: 9 };
      default: return this.out;
    }
  },
};
)JS";

TEST(AudioHost, RendersAScoreClipThroughTheScriptsHooks) {
    Opened p(renderHooks);
    // This refers to the same object the script sees, so a mode set later through the script takes
    // effect in the renders below.
    JSValue hooks = p.project->context().global().property("hooks");
    AudioHost& host = p.host();

    SampleBufferRef buffer = host.render(1, 7.5, hooks);
    ASSERT_TRUE(buffer);
    // The hook fills the clip with level × (index + 1), here 0.5 × 2 = 1, for each of its 4
    // frames.
    EXPECT_EQ(buffer->channels, (std::vector<std::vector<float>>{{1, 1, 1, 1}}));
    EXPECT_EQ(buffer->sampleRate, 48000);
    // The second argument of render reaches the hook unchanged.
    EXPECT_EQ(p("hooks.d"), "7.5");

    struct Case {
        const char* mode;
        const char* message;
    };
    // What a hook throws is prefixed with the step that failed and keeps the script's own "Error:
    // ", while an error it returns is passed on as it is. A missing buffer id, a graph id given as
    // a text and an unknown buffer all end in the same message. Except in the first mode,
    // soundRender has already made a context when the failure occurs, and that context must go
    // too.
    const Case failures[] = {
        {"render throws", "Sound render: Error: no render"},
        {"result throws", "Sound result: Error: no result"},
        {"pending", "Unresolved audio promise"},
        {"error", "the part broke"},
        {"graph only", "Expected a native OfflineAudioContext buffer"},
        {"text ids", "Expected a native OfflineAudioContext buffer"},
        {"unknown buffer", "Expected a native OfflineAudioContext buffer"},
    };
    for (const Case& c : failures) {
        p(std::string("hooks.mode = '") + c.mode + "'");
        EXPECT_EQ(errorOf([&] { host.render(0, 1, hooks); }), c.message) << c.mode;
    }
    // An empty value stands for hooks that are no longer there.
    EXPECT_EQ(errorOf([&] { host.render(0, 1, JSValue()); }), "Lost audio context");

    // Only the context made while the project loaded is left; the rendered buffer outlives its graph.
    ASSERT_EQ(host.graphs().size(), 1u);
    // Id 1 is the context held in before, which no render made.
    EXPECT_EQ(host.graphs().begin()->first, 1);
    EXPECT_EQ(buffer->channels[0][3], 1.0f);
    // made[0] is the context of the successful render; it is dropped after success just as after
    // failure.
    EXPECT_EQ(thrown(p, "A('render', [hooks.made[0]])"), "Audio render: Unknown audio context");
    EXPECT_EQ(thrown(p, "A('render', [before])"), "");
    // Ids are never given twice.
    EXPECT_EQ(p("A('newContext', [1, 1, 8000]).id"), "9");
    EXPECT_EQ(host.next(), 10);
}

// Score hooks answering with `score`; clip i renders 48 × (i + 1) stereo frames of
// (i + 1) / 8, the effects track 480 frames of 0.25; a render of `failAt` fails.
const std::string scoreHooks = R"JS(
const A = (globalThis as any).__velboAudioNative;
(globalThis as any).__velboSoundHooks = {
  score: '', renders: [] as number[], failAt: -2, out: undefined as any,
  soundSpec(sound: unknown) {
    if (sound === 'throw') throw new Error('bad score');
    return this.score;
  },
  soundRender(i: number) {
    this.renders.push(i);
    if (i === this.failAt) { this.out = { error: 'render ' + i + ' failed' }; return; }
    const frames = i < 0 ? 480 : 48 * (i + 1);
    const C = A('newContext', [2, frames, 48000]).id;
    const b = A('createBuffer', [C, 2, frames, 48000]);
    for (const c of [0, 1]) A('syncBuffer', [C, b, c, new Float32Array(frames).fill(i < 0 ? 0.25 : (i + 1) / 8)]);
    this.out = { graph: C, buffer: b };
  },
  soundResult() { return this.out; },
};
)JS";

// Counts the .caf files in the temporary media directory. The test compares this with the count
// taken at its start, so files that were there before do not matter.
std::size_t temporaryFiles() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TemporaryMedia::directory())) n += entry.path().extension() == ".caf";
    return n;
}

TEST(AudioHost, SynthesisePlacesTheScoresClipsOnTheirLanes) {
    Opened p(scoreHooks);
    AudioHost& host = p.host();
    JSContext& js = p.project->context();
    // Runs one synthesis with score as the answer of soundSpec. The list of renders is emptied
    // first, so it shows this run alone. The score is itself JSON text; dump turns it into a
    // quoted literal, which the script reads as a string and not as an object.
    auto synthesize = [&](const std::string& score, double duration, std::optional<AudioLane> role) {
        p("__velboSoundHooks.renders = []; __velboSoundHooks.score = " + nlohmann::json(score).dump());
        return host.synthesize(js.object(), duration, role);
    };
    // The shared tail of a clip that is valid for any duration above 1. It has no draw key, so a
    // clip made of this alone is skipped, and a case adds the key when it wants a render.
    const std::string clip = R"("at": 1, "gain": 0, "fadeIn": 0, "fadeOut": 0)";

    // Every lane, in lane order, then the effects track; skipped clips are not validated.
    std::size_t files = temporaryFiles();
    {
        auto clips = synthesize(R"({"music": [{"draw": 2, "at": 0.5, "gain": -6, "fadeIn": -1, "fadeOut": 0.25, "duck": 9}],
                                    "voice": [{"draw": 0, "at": 0, "gain": -1000, "fadeIn": 0.1, "fadeOut": -3},
                                              {"at": -4, "gain": 0, "fadeIn": 0, "fadeOut": 0}],
                                    "effects": [{"draw": 1, "at": 2.75, "gain": 0, "fadeIn": 0, "fadeOut": 0, "other": true}],
                                    "events": 3})",
                                3, std::nullopt);
        // The JSON names music first, yet voice clip 0 is rendered before music clip 2 and effects
        // clip 1. Index -1 asks for the effects track. The second voice clip has no draw and so
        // causes no render.
        EXPECT_EQ(p("__velboSoundHooks.renders.join()"), "0,2,1,-1");
        ASSERT_EQ(clips.size(), 4u);
        struct Expected {
            AudioLane lane;
            double start, duration, gain, fadeIn, fadeOut;
            std::optional<double> duck;
            float sample;
        };
        // Clip i has 48 × (i + 1) frames at 48000 a second, or i + 1 milliseconds: draw 2 gives
        // 0.003 s of samples at 3/8. Gains are in decibels and become factors, so -1000 turns into
        // 10^-50. Negative fades become 0, but a fade-in of 0.1 s is kept on a clip of only 0.001
        // s.
        const Expected expected[] = {
            {AudioLane::voice, 0, 0.001, 1e-50, 0.1, 0, std::nullopt, 0.125f},
            {AudioLane::music, 0.5, 0.003, std::pow(10.0, -6.0 / 20), 0, 0.25, 9.0, 0.375f},
            {AudioLane::effects, 2.75, 0.002, 1, 0, 0, std::nullopt, 0.25f},
            {AudioLane::effects, 0, 0.01, 1, 0, 0, std::nullopt, 0.25f},
        };
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const AudioPlan::Clip& c = clips[i];
            const Expected& e = expected[i];
            EXPECT_EQ(c.lane, e.lane) << i;
            EXPECT_EQ(c.start, e.start) << i;
            // Duration and gain come out of a calculation, so a few units of rounding in the last
            // place are allowed; start and fades are compared exactly.
            EXPECT_DOUBLE_EQ(c.duration, e.duration) << i;
            EXPECT_DOUBLE_EQ(c.gain, e.gain) << i;
            EXPECT_EQ(c.fadeIn, e.fadeIn) << i;
            EXPECT_EQ(c.fadeOut, e.fadeOut) << i;
            EXPECT_EQ(c.duckDB, e.duck) << i;
            EXPECT_EQ(c.offset, 0) << i;
            EXPECT_FALSE(c.loop || c.mastered) << i;
            // This stops the test before the null pointer would be used on the next line.
            ASSERT_TRUE(c.generated) << i;
            EXPECT_EQ(c.url, c.generated->url()) << i;
            AudioFile file(c.url);
            EXPECT_EQ(file.channels(), 2) << i;
            // Rounding removes the small error of the product: 0.003 × 48000 must count as 144
            // frames.
            EXPECT_EQ(file.length(), static_cast<std::int64_t>(std::llround(e.duration * 48000))) << i;
            // The clip holds one constant value, so its peak is that sample; eighths are exact in
            // a float.
            EXPECT_EQ(c.generated->peak(), e.sample) << i;
        }
        // One file for each of the four clips, present as long as clips is in scope.
        EXPECT_EQ(temporaryFiles(), files + 4);
    }
    EXPECT_EQ(temporaryFiles(), files); // released with the clips

    struct Case {
        const char* name;
        std::string score;
        // A clip must start at 0 or later and before this value. With 3, a start of 3 is refused;
        // with 0, even the effects track, which starts at 0, is refused.
        double duration;
        // Limits the work to one lane; without a value every lane is taken. Clips of the other
        // lanes are neither rendered nor checked, and the effects track counts as part of the
        // effects lane.
        std::optional<AudioLane> role;
        // A render that fails is listed, as in "0,5". A clip with bad timing or gain is not,
        // because it is checked before its render.
        const char* renders;   // the indices rendered
        std::string message;   // "" when it succeeds
    };
    const std::string none = R"("voice": [], "music": [], "effects": [])";
    // The gain of 800 decibels is a factor of 10^40: finite as a double, but above the largest
    // float, about 3.4 × 10^38. In the case that stops at the first bad clip, voice clip 0 is
    // already rendered when the music clip is refused, and effects clip 2 is never reached.
    const Case cases[] = {
        {"nothing drawn", R"({"voice": [{)" + clip + R"(}], "music": [], "effects": [], "events": 0})", 3, std::nullopt, "", ""},
        {"other lanes skipped unchecked", R"({"voice": [{"draw": 0, "at": 9, "gain": 0, "fadeIn": 0, "fadeOut": 0}], "music": [{"draw": 1, )" + clip +
                                              R"(}], "effects": [{"draw": 2, "at": -1, "gain": 0, "fadeIn": 0, "fadeOut": 0}], "events": 3})",
         3, AudioLane::music, "1", ""},
        {"effects track of its lane", "{" + none + R"(, "events": 3})", 3, AudioLane::effects, "-1", ""},
        {"no effects track for a voice", "{" + none + R"(, "events": 3})", 3, AudioLane::voice, "", ""},
        {"master renders nothing", R"({"voice": [{"draw": 0, )" + clip + R"(}], "music": [], "effects": [], "events": 2})", 3, AudioLane::master, "", ""},
        {"start at the end", R"({"voice": [{"draw": 0, "at": 3, "gain": 0, "fadeIn": 0, "fadeOut": 0}], "music": [], "effects": [], "events": 0})",
         3, std::nullopt, "", "Invalid voice score timing or gain"},
        {"start before 0", R"({"voice": [], "music": [{"draw": 0, "at": -0.001, "gain": 0, "fadeIn": 0, "fadeOut": 0}], "effects": [], "events": 0})",
         3, std::nullopt, "", "Invalid music score timing or gain"},
        {"gain beyond a float", R"({"voice": [], "music": [{"draw": 0, "at": 0, "gain": 800, "fadeIn": 0, "fadeOut": 0}], "effects": [], "events": 0})",
         3, std::nullopt, "", "Invalid music score timing or gain"},
        {"stops at the first bad clip", R"({"voice": [{"draw": 0, )" + clip + R"(}], "music": [{"draw": 1, "at": 5, "gain": 0, "fadeIn": 0, "fadeOut": 0}],
                                            "effects": [{"draw": 2, )" + clip + R"(}], "events": 1})",
         3, std::nullopt, "0", "Invalid music score timing or gain"},
        {"effects track of no duration", "{" + none + R"(, "events": 1})", 0, std::nullopt, "", "Invalid effects score timing or gain"},
        {"a failed render", R"({"voice": [{"draw": 0, )" + clip + R"(}], "music": [{"draw": 5, )" + clip + R"(}], "effects": [], "events": 0})",
         3, std::nullopt, "0,5", "render 5 failed"},
        {"a missing key", R"({"voice": [], "music": [], "effects": []})", 3, std::nullopt, "", "Missing key \"events\" at the top level"},
        {"not JSON", "score", 3, std::nullopt, "", "Invalid JSON: "},
    };
    // Only one case draws index 5, so this can stay set for the whole table; the synthesize helper
    // resets renders and score but leaves failAt alone.
    p("__velboSoundHooks.failAt = 5");
    for (const Case& c : cases) {
        // Declared outside the lambda, so it stays empty when the call throws before the
        // assignment.
        std::vector<AudioPlan::Clip> clips;
        std::string error = errorOf([&] { clips = synthesize(c.score, c.duration, c.role); });
        EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.name << ": " << error;
        // An empty message is the start of every text, so the comparison above would accept any
        // error in a case meant to succeed. This check requires that there was none.
        EXPECT_EQ(c.message.empty(), error.empty()) << c.name << ": " << error;
        EXPECT_EQ(p("__velboSoundHooks.renders.join()"), c.renders) << c.name;
        // The number of indices is the number of commas plus one, so "0,5" counts as 2; the empty
        // list needs its own branch, as it would otherwise count as 1.
        std::size_t rendered = std::string(c.renders).empty() ? 0 : std::count(c.renders, c.renders + std::strlen(c.renders), ',') + 1;
        EXPECT_EQ(clips.size(), error.empty() ? rendered : 0) << c.name;
        // Letting go of the clips must delete their files before the count below. A run that
        // failed halfway returned no clips, so the files of its earlier renders must already be
        // gone.
        clips.clear();
        EXPECT_EQ(temporaryFiles(), files) << c.name;
    }

    // The test's soundSpec throws when the sound is this text, and the host puts "Score: " before
    // the script's message.
    EXPECT_EQ(errorOf([&] { host.synthesize(js.string("throw"), 3, std::nullopt); }), "Score: Error: bad score");
    // An empty sound value and absent hooks, tried below, give the same message.
    EXPECT_EQ(errorOf([&] { host.synthesize(JSValue(), 3, std::nullopt); }), "Missing score runtime");
    // This comes last because no synthesis can succeed in this project once the hooks are deleted.
    p("delete globalThis.__velboSoundHooks");
    EXPECT_EQ(errorOf([&] { host.synthesize(js.object(), 3, std::nullopt); }), "Missing score runtime");
}

} // namespace
} // namespace velbo
