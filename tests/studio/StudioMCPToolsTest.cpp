/*
 * Checks the Studio's MCP tools from their published schemas, through argument checks, to their
 * effect on a model. Calls run as coroutines on the main executor against a playback rig whose
 * frame source and clock are driven by hand, so a test decides when a frame is drawn and when a
 * sleep ends. The pattern is to start a call, let it reach its wait, change the model, move the
 * clock on and then read the call's outcome. The last test instead loads a small film from disk,
 * because the project check works from the files.
 */
#include "support/LoadedProject.hpp"
#include "support/MainLoop.hpp"
#include "support/PlaybackFakes.hpp"

#include "engine/base/JSONWriter.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/audio/GeneratedAudio.hpp"
#include "engine/model/ImageResource.hpp"
#include "studio/mcp/StudioMCP.hpp"
#include "studio/mcp/StudioMCPControls.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/runtime/MainExecutor.hpp"
#include "studio/runtime/ManualClock.hpp"

#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

using json = nlohmann::json;
using Controls = StudioMCPControls;

TEST(StudioMCPTools, TableListsNineDescriptorsInOrder) {
    json all = StudioMCP::schemas();
    std::vector<std::string> names;
    for (const json& tool : all) names.push_back(tool["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"velbo_status", "velbo_seek", "velbo_still", "velbo_outline",
                                               "velbo_listen", "velbo_playback", "velbo_reload", "velbo_check",
                                               "velbo_skill"}));
    for (const json& tool : all) {
        std::vector<std::string> required;
        // The key is missing, not an empty list, for tools without mandatory arguments.
        if (tool["inputSchema"].contains("required")) required = tool["inputSchema"]["required"];
        std::string name = tool["name"];
        auto expected = name == "velbo_seek" ? std::vector<std::string>{"seconds"}
                        : name == "velbo_playback" ? std::vector<std::string>{"action"}
                                                   : std::vector<std::string>{};
        EXPECT_EQ(required, expected) << name;
        // The checks at run time agree with this: an extra key such as seconds on velbo_status is
        // refused.
        EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false) << name;
        EXPECT_EQ(tool.contains("annotations"), name == "velbo_skill") << name;
    }
    // A tool without arguments must publish an empty object here, not null or a missing key.
    EXPECT_EQ(all[0]["inputSchema"]["properties"], json::object());
    EXPECT_FALSE(all[8]["inputSchema"].contains("required"));
    // As the client reads them: keys sorted, minimum the integer 0.
    EXPECT_EQ(JSONWriter::write(all[1]),
              R"({"description":"Pause and move Studio to the nearest preview frame at the requested time.",)"
              R"("inputSchema":{"additionalProperties":false,"properties":{"seconds":{"minimum":0,"type":"number"}},)"
              R"("required":["seconds"],"type":"object"},"name":"velbo_seek"})");
    EXPECT_EQ(JSONWriter::write(all[8]),
              R"({"annotations":{"readOnlyHint":true},"description":"Read the Velbo workflow guide when native MCP )"
              R"(Skills are unavailable. Omit path for SKILL.md, or select a reference.","inputSchema":{)"
              R"("additionalProperties":false,"properties":{"path":{"enum":["SKILL.md","references/editing.md",)"
              R"("references/review.md"],"type":"string"}},"type":"object"},"name":"velbo_skill"})");
    EXPECT_EQ(JSONWriter::write(all[5]["inputSchema"]),
              R"({"additionalProperties":false,"properties":{"action":{"enum":["play","pause"],"type":"string"},)"
              R"("from":{"minimum":0,"type":"number"},"loop":{"type":"boolean"},"to":{"minimum":0,"type":"number"}},)"
              R"("required":["action"],"type":"object"})");
}

// A call's arguments and how it ends: an argument error (the project untouched), or
// past the checks, where the project is opened and the tool runs.
struct ArgumentCase {
    std::string tool;
    // JSON text, parsed just before the call.
    std::string args;
    std::string refusal; // empty: accepted
};

// Unknown keys are refused before values are looked at: velbo_still with seconds -1 and an extra
// key gives "Invalid arguments", not "Invalid seconds". For velbo_seek a missing value, string,
// null or array is "Expected seconds", while true or a negative number is "Invalid seconds". 1e308
// passes, since the project's length plays no part at this stage. Playback checks its action and
// keys first and the range after. Tool names are case-sensitive.
const ArgumentCase argumentCases[] = {
    {"velbo_status", "{}", ""},
    {"velbo_status", R"({"seconds":1})", "Invalid arguments"},
    {"velbo_seek", "{}", "Expected seconds"},
    {"velbo_seek", R"({"seconds":"1"})", "Expected seconds"},
    {"velbo_seek", R"({"seconds":null})", "Expected seconds"},
    {"velbo_seek", R"({"seconds":[1]})", "Expected seconds"},
    {"velbo_seek", R"({"seconds":true})", "Invalid seconds"},
    {"velbo_seek", R"({"seconds":-0.5})", "Invalid seconds"},
    {"velbo_seek", R"({"seconds":0})", ""},
    {"velbo_seek", R"({"seconds":3})", ""},
    {"velbo_seek", R"({"seconds":1e308})", ""},
    {"velbo_still", "{}", ""},
    {"velbo_still", R"({"seconds":null})", "Expected seconds"},
    {"velbo_still", R"({"seconds":-1,"extra":1})", "Invalid arguments"},
    {"velbo_outline", R"({"seconds":2.5})", ""},
    {"velbo_outline", R"({"from":1,"to":2})", "Invalid arguments"},
    {"velbo_listen", "{}", ""},
    {"velbo_listen", R"({"seconds":1})", "Invalid arguments"},
    {"velbo_listen", R"({"from":1})", "Expected finite seconds with 0 <= from < to"},
    {"velbo_listen", R"({"from":2,"to":2})", "Expected finite seconds with 0 <= from < to"},
    {"velbo_listen", R"({"from":0,"to":2})", ""},
    {"VELBO_STATUS", "{}", "Unknown tool"},
    {"velbo_nothing", "{}", "Unknown tool"},
    {"velbo_playback", R"({"action":"pause","loop":true})", "Expected play with optional range and loop, or pause alone"},
    {"velbo_playback", R"({"action":"play","loop":1})", "Expected play with optional range and loop, or pause alone"},
    {"velbo_playback", R"({"action":"stop"})", "Expected play with optional range and loop, or pause alone"},
    {"velbo_playback", R"({"action":"play","speed":2})", "Expected play with optional range and loop, or pause alone"},
    {"velbo_playback", "{}", "Expected play with optional range and loop, or pause alone"},
    {"velbo_playback", R"({"action":"play","from":2})", "Expected finite seconds with 0 <= from < to"},
    {"velbo_playback", R"({"action":"play","from":1,"to":true})", "Expected finite seconds with 0 <= from < to"},
    {"velbo_playback", R"({"action":"pause"})", ""},
    {"velbo_playback", R"({"action":"play","from":1,"to":2,"loop":false})", ""},
    {"velbo_reload", "{}", ""},
    {"velbo_reload", R"({"now":true})", "Reload takes no arguments"},
    {"velbo_check", R"({"all":true})", "Expected an optional from/to range"},
    {"velbo_check", R"({"from":-1,"to":2})", "Expected finite seconds with 0 <= from < to"},
    {"velbo_check", R"({"from":0,"to":2})", ""},
    {"velbo_check", "{}", ""},
    {"velbo_skill", R"({"path":"x"})", "Expected a bundled guide path"},
    {"velbo_skill", R"({"path":7})", "Expected a bundled guide path"},
    {"velbo_skill", R"({"file":"SKILL.md"})", "Expected a bundled guide path"},
};

TEST(StudioMCPTools, ArgumentsAreCheckedBeforeTheProjectOpens) {
    // A load that failed and no folder: accepted calls end at once, past their checks.
    StudioModel model;
    model.failure.set("broken on purpose");
    for (const ArgumentCase& c : argumentCases) {
        // Fresh for each case, so the count shows whether this call alone reached the opening
        // step.
        int opened = 0;
        std::string refusal, failure;
        // The coroutine reads its captures through this closure, so the closure is a named
        // variable that stays in scope during the wait below.
        auto body = [&]() -> Task<> {
            try {
                co_await StudioMCP::content(c.tool, json::parse(c.args), model, [&] { ++opened; });
            } catch (const Controls::InvalidArguments& invalid) {
                // Refusals and later failures are kept apart, since an accepted call must leave
                // this one empty and still fail with the model's error.
                refusal = invalid.message();
            } catch (const RuzodiError& error) {
                failure = error.description();
            }
        };
        auto handle = spawn(MainExecutor::shared(), body());
        ASSERT_TRUE(runMainUntil([&] { return handle.isDone(); }));
        EXPECT_EQ(refusal, c.refusal) << c.tool << " " << c.args;
        if (c.refusal.empty()) {
            // The tools that StudioMCP::tool finds by name report why the load failed; the other
            // accepted ones stop because no project is open.
            EXPECT_EQ(failure, StudioMCP::tool(c.tool) ? "broken on purpose" : "No open project") << c.tool << " " << c.args;
            EXPECT_EQ(opened, 1) << c.tool << " " << c.args;
        } else {
            EXPECT_EQ(opened, 0) << c.tool << " " << c.args;
        }
    }
}

// Builds just enough of a project for frame arithmetic: a 60 fps Studio timeline and the project's
// own rate beside it. For 4 s at 30 fps these hold 240 and 120 frames.
ProjectInfo project(double duration, double sourceFPS) {
    ProjectInfo info;
    info.duration = duration;
    info.timeline = FrameTimeline{60, static_cast<std::int64_t>(std::llround(duration * 60))};
    // Rounded up, so a part of a last frame still counts as a frame: 1.01 s at 30 fps is 30.3 and
    // gives 31.
    info.source = FrameTimeline{sourceFPS, static_cast<std::int64_t>(std::ceil(duration * sourceFPS))};
    return info;
}

// Seconds ranges and their frames on a timeline.
struct RangeCase {
    // None means the whole project.
    std::optional<Controls::Seconds> range;
    bool studioTimeline; // else the project's own rate
    // Half-open: the first frame is included, the end frame is not.
    Controls::Frames frames;
    std::string failure;
};

TEST(StudioMCPTools, SecondsBecomeFrames) {
    const ProjectInfo info = project(4, 30);
    // Both ends round up to a frame. 1.0 to 1.01 at 30 fps is 30 to 30.3, hence frames 30 up to
    // 31. 0.51 to 0.515 at 60 fps is 30.6 to 30.9; both become 31, so nothing is left. An end 1e-9
    // past the duration is tolerated, while 1e-6 past it is an error.
    const RangeCase cases[] = {
        {std::nullopt, true, {0, 240}, ""},
        {std::nullopt, false, {0, 120}, ""},
        {Controls::Seconds{1.0, 1.01}, false, {30, 31}, ""},
        {Controls::Seconds{0.5, 1.5}, true, {30, 90}, ""},
        {Controls::Seconds{0.51, 0.515}, true, {}, "Range contains no frames"},
        {Controls::Seconds{3, 4}, true, {180, 240}, ""},
        {Controls::Seconds{3, 4 + 1e-9}, false, {90, 120}, ""},
        {Controls::Seconds{3, 4 + 1e-6}, true, {}, "Range exceeds the project duration"},
        // A hair past a frame's time is that frame.
        {Controls::Seconds{0.1 * 3, 0.7}, false, {9, 21}, ""},
    };
    for (const RangeCase& c : cases) {
        const FrameTimeline& grid = c.studioTimeline ? info.timeline : info.source;
        std::string failure;
        Controls::Frames frames;
        try {
            frames = Controls::frameRange(c.range, grid, info);
        } catch (const RuzodiError& error) {
            failure = error.description();
        }
        std::string name = c.range ? std::to_string(c.range->from) + "..." + std::to_string(c.range->to) : "none";
        EXPECT_EQ(failure, c.failure) << name;
        // After a failure the frames were never assigned, so there is nothing to compare.
        if (c.failure.empty()) {
            EXPECT_EQ(frames.first, c.frames.first) << name;
            EXPECT_EQ(frames.end, c.frames.end) << name;
        }
    }
}

TEST(StudioMCPTools, SecondsArguments) {
    EXPECT_FALSE(Controls::seconds(json::object()));
    // A single time is not a range, so this reads as "no range given" and does not throw.
    EXPECT_FALSE(Controls::seconds(json{{"seconds", 3}}));
    // An integer and a decimal may be mixed.
    auto range = Controls::seconds(json{{"from", 0}, {"to", 0.5}});
    ASSERT_TRUE(range);
    EXPECT_EQ(range->from, 0);
    EXPECT_EQ(range->to, 0.5);
    // Half a range, an empty or reversed one, a negative start, and booleans, strings or null in
    // place of numbers all throw instead of falling back to the whole project.
    for (const char* bad : {R"({"from":2})", R"({"to":2})", R"({"from":2,"to":2})", R"({"from":-1,"to":2})",
                            R"({"from":1,"to":true})", R"({"from":false,"to":1})", R"({"from":"0","to":1})",
                            R"({"from":null,"to":1})", R"({"from":3,"to":1})"}) {
        EXPECT_THROW(Controls::seconds(json::parse(bad)), Controls::InvalidArguments) << bad;
    }
}

// One tool call on the rig's model, run as the connection runs it.
struct Call {
    TaskHandle<json> handle;
    // The task is handed to the main executor, so it gets on only while the test runs the main
    // loop.
    Call(Task<json> task) : handle(spawn(MainExecutor::shared(), std::move(task))) {}
    bool done() const { return handle.isDone(); }
    // The answer's JSON object, or the failure's text.
    std::string outcome() const {
        if (!done()) return "(still running)"; // waiting here would block the loop it needs
        try {
            json items = handle.wait();
            // Tools that answer with a list of content items have their JSON as text in the first
            // item; other answers are an object, written out here.
            return items.is_array() ? items[0]["text"].get<std::string>() : JSONWriter::write(items);
        } catch (const RuzodiError& error) {
            return error.description();
        }
    }
};

// Goes straight to the tool, past the name and argument checks that the table above covers.
Task<json> inspect(StudioModel& model, StudioMCP::Tool tool, std::optional<double> seconds = std::nullopt) {
    return StudioMCP::call(tool, seconds, std::nullopt, model);
}

// Moves the manual clock in steps, letting the call's sleeps run, until the call ends or
// `seconds` have passed; the time it took.
double advanceUntilDone(PlaybackRig& rig, const Call& call, double seconds, double step) {
    double passed = 0;
    while (!call.done() && passed < seconds) {
        // The call must have gone to sleep before the clock moves; a step taken earlier would not
        // count towards that sleep.
        runMainUntil([&] { return call.done() || rig.clock->pendingCount() > 0; }, 2);
        if (call.done()) break;
        rig.clock->advance(step);
        passed += step;
        // Lets code woken by the step run before the next look at the call.
        QCoreApplication::processEvents();
    }
    // Until the last pause has run: the call ended or sleeps again.
    runMainUntil([&] { return call.done() || rig.clock->pendingCount() > 0; }, 2);
    // The sum of whole steps, so it can exceed the true moment by up to one step.
    return passed;
}

TEST(StudioMCPTools, WaitsForTheProjectWithinOneMinute) {
    // What happens to a loading project after 5 s, and how the status call ends.
    enum class Then { keepsLoading, fails, loads, preparesSoundForever, awaitsReferencesForever };
    // The minute runs from the start of the call and is not restarted when one kind of waiting
    // gives way to another. Loading for 5 s and then preparing sound forever still ends at 60 on
    // the clock, not at 65.
    const struct {
        Then then;
        std::string outcome; // a failure's text, or a member of the answer
        double seconds;      // on the clock when the call ended
    } cases[] = {
        {Then::keepsLoading, "Timed out loading project", 60},
        {Then::fails, "broken on purpose", 5},
        {Then::loads, R"("title":"Film")", 5},
        {Then::preparesSoundForever, "Timed out loading project", 60},
        {Then::awaitsReferencesForever, "Timed out loading project", 60},
    };
    for (const auto& c : cases) {
        PlaybackRig rig;
        rig.model.loading.set(true);
        Call call(inspect(rig.model, StudioMCP::Tool::status));
        double passed = advanceUntilDone(rig, call, 5, 0.25);
        // Five seconds of loading are within the limit, so the call must still be waiting when the
        // model changes.
        EXPECT_FALSE(call.done());
        switch (c.then) {
        case Then::keepsLoading: break;
        case Then::fails:
            rig.model.loading.set(false);
            rig.model.failure.set("broken on purpose");
            break;
        case Then::loads: rig.model.loading.set(false); break;
        case Then::preparesSoundForever:
            rig.model.loading.set(false);
            rig.model.preparingSound.set(true);
            break;
        case Then::awaitsReferencesForever:
            rig.model.loading.set(false);
            rig.model.info.mutate([](std::optional<ProjectInfo>& info) { info->pendingReferences = true; });
            break;
        }
        // More than the 55 s left of the minute, so a call that never gives up fails the test
        // instead of running on.
        passed += advanceUntilDone(rig, call, 70, 0.25);
        ASSERT_TRUE(call.done());
        // A search, not a comparison: a status answer has many more members than the title looked
        // for here.
        EXPECT_NE(call.outcome().find(c.outcome), std::string::npos) << call.outcome();
        // The tolerance leaves room for one clock step of 0.25 s.
        EXPECT_NEAR(passed, c.seconds, 0.3) << c.outcome;
    }
}

TEST(StudioMCPTools, SeekWaitsUntilTheViewShowsTheFrame) {
    // What happens while the frame is being drawn, and how the seek ends.
    enum class Meanwhile { nothing, playheadMoves, reloadBegins, projectReloaded, drawFails };
    const struct {
        Meanwhile meanwhile;
        std::string outcome;
        // Whether the seek leaves an inspection mark on the timeline.
        bool marked;
    } cases[] = {
        {Meanwhile::nothing, R"({"cached":false,"fps":60,"frame":74,"height":360,"revision":0,"seconds":1.2333333333333334,)"
                             R"("title":"Film","width":640})", true},
        {Meanwhile::playheadMoves, "Seek was interrupted", false},
        {Meanwhile::reloadBegins, "Seek was interrupted", false},
        {Meanwhile::projectReloaded, "Project changed during seek", false},
        {Meanwhile::drawFails, "no pixels", false},
    };
    for (const auto& c : cases) {
        PlaybackRig rig;
        Call call(inspect(rig.model, StudioMCP::Tool::seek, 1.234));
        // The call has now asked for frame 74, which stays undrawn until the test finishes it.
        ASSERT_TRUE(runMainUntil([&] { return rig.frames->find(74) != nullptr; }));
        advanceUntilDone(rig, call, 0.1, 0.008);
        // Time alone must not end the seek while its frame is still being drawn.
        EXPECT_FALSE(call.done());
        switch (c.meanwhile) {
        case Meanwhile::nothing: rig.frames->finish(74); break;
        // Another frame than the 74 being waited for, as if the user had moved the playhead.
        case Meanwhile::playheadMoves: rig.model.index.set(20); break;
        case Meanwhile::reloadBegins: rig.model.loading.set(true); break;
        case Meanwhile::projectReloaded:
            // The frame does arrive, but under a new revision, so the seek must fail all the same.
            ++rig.model.sourceRevision;
            rig.frames->finish(74);
            break;
        case Meanwhile::drawFails: rig.frames->finish(74, "no pixels"); break;
        }
        advanceUntilDone(rig, call, 1, 0.008);
        ASSERT_TRUE(call.done());
        EXPECT_EQ(call.outcome(), c.outcome);
        auto inspections = std::count_if(rig.model.marks().begin(), rig.model.marks().end(),
                                         [](const StudioMark& m) { return m.kind == StudioMark::Kind::inspection; });
        // A seek that was interrupted or failed must not claim that the frame was looked at.
        EXPECT_EQ(inspections, c.marked ? 1 : 0) << c.outcome;
    }
}

TEST(StudioMCPTools, OneInspectionMarkPerFrameAndKind) {
    PlaybackRig rig;
    // Runs one call to its end and returns its answer, or null JSON if it never finished.
    auto run = [&](Task<json> task) {
        Call call(std::move(task));
        // Frames are drawn at once; the clock runs for the tool's pauses.
        EXPECT_TRUE(runMainUntil([&] {
            for (std::int64_t pending : rig.frames->pending()) rig.frames->finish(pending);
            rig.clock->advance(0.008);
            return call.done();
        }));
        return call.done() ? call.handle.wait() : json();
    };
    run(inspect(rig.model, StudioMCP::Tool::seek, 1));
    // The same frame again: it must not add a second mark.
    run(inspect(rig.model, StudioMCP::Tool::seek, 1));
    json outline = run(inspect(rig.model, StudioMCP::Tool::outline, 1));
    EXPECT_EQ(json::parse(outline[0]["text"].get<std::string>())["layers"],
              json::parse(R"([{"bounds":[0,0,4,4],"label":"layer 60"}])"));
    // Without seconds the tool takes the current frame, which is still 60 after the seeks.
    json still = run(inspect(rig.model, StudioMCP::Tool::still));
    // First the description as text, then the picture.
    ASSERT_EQ(still.size(), 2u);
    EXPECT_EQ(still[1]["mimeType"], "image/png");
    // The 4 x 4 frame as a PNG: its signature, then IHDR with the frame's size.
    std::string png = *ImageResource::decodeBase64(still[1]["data"].get<std::string>());
    // The signature's first byte is not a letter, so the comparison starts at the second.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Eight signature bytes, a four-byte length and the four letters IHDR come first, so width and
    // height start at byte 16, each as four bytes with the highest first.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\4\0\0\0\4", 8));
    // A bookmark on the same frame is another kind of mark, so both must remain.
    rig.model.mark(60, StudioMark::Kind::bookmark, "mine");
    // Asking for the status looks at no frame and leaves no mark.
    run(inspect(rig.model, StudioMCP::Tool::status));
    run(inspect(rig.model, StudioMCP::Tool::seek, 2));

    std::vector<std::string> marks;
    for (const StudioMark& mark : rig.model.marks())
        marks.push_back(std::to_string(mark.frame) + " " + std::string(StudioMark::rawValue(mark.kind)) + " " + mark.title);
    // Sorted as text, which puts "120" before "60".
    std::sort(marks.begin(), marks.end());
    // Frame 60 was visited by seek, outline and still, and keeps one inspection mark with the
    // latest tool's name.
    EXPECT_EQ(marks, (std::vector<std::string>{"120 inspection MCP · velbo_seek", "60 bookmark mine",
                                               "60 inspection MCP · velbo_still"}));
}

TEST(StudioMCPTools, StatusLeavesOutWhatIsAbsentAndNamesEveryClip) {
    TempDir dir;
    PlaybackRig rig;
    auto status = [&] {
        Call call(inspect(rig.model, StudioMCP::Tool::status));
        EXPECT_TRUE(runMainUntil([&] { return call.done(); }));
        return json::parse(call.outcome());
    };
    json bare = status();
    // Absent values are left out altogether, not written as null, so a client can test for the
    // key.
    for (const char* absent : {"tempo", "audioFailure", "submittedFPS", "displayedFrame", "story", "storyWarning",
                               "textTiming"})
        EXPECT_FALSE(bare.contains(absent)) << absent;
    // Lists differ from single values: an empty one is still present.
    EXPECT_EQ(bare["subtitles"], json::array());
    // The untouched work area is one frame long, and its end is exclusive: 1 / 60 = 0.01666….
    EXPECT_EQ(bare["workArea"], json::parse(R"({"from":0,"to":0.016666666666666666})"));

    AudioPlan::Clip spoken;
    spoken.lane = AudioLane::voice;
    spoken.duration = 1;
    // Generated sound has a file as well, but the answer must show the label 合成人声 and not that
    // file's name.
    spoken.generated = std::make_shared<GeneratedAudio>(std::vector<std::vector<float>>{{0.5f, -0.25f}}, 48000, dir.path());
    spoken.url = spoken.generated->url();
    AudioPlan::Clip file;
    file.lane = AudioLane::music;
    file.url = dir.path() / "t\xff.wav"; // not UTF-8
    file.start = 2;
    file.offset = 0.5;
    file.duration = 3;
    rig.model.info.mutate([&](std::optional<ProjectInfo>& info) {
        // The music track alone has its first flag set, and comes out as a reference that is not
        // audible.
        info->sounds = {std::make_shared<StudioSound>(AudioLane::voice, spoken.url, false, false, std::vector{spoken}),
                        std::make_shared<StudioSound>(AudioLane::music, file.url, true, false, std::vector{file})};
        info->tempo = RuzodiProject::Tempo{120, 0.5, 4};
        info->subtitles = {{"你好", 1, 2.5}};
        info->textTiming = TextTiming::lyrics;
        info->story.warning = "story.json: bad";
    });
    // Both ends are included here, while the answer's end is exclusive: frames 60 to 119 become 60
    // / 60 = 1 to 120 / 60 = 2.
    rig.model.area.set(ClosedRange{60, 119});
    // Frame 0 is on show, so displayedFrame must appear as 0; a test for a non-zero number would
    // lose it.
    rig.model.show(DrawnFrame{std::make_shared<PixelBuffer>(2, 2), {}, 0, false});
    rig.model.audioFailure.set("no device");
    json full = status();
    EXPECT_EQ(full["tracks"], json::parse(R"([
        {"audible":true,"clips":[{"duration":1,"file":"合成人声","offset":0,"start":0}],"name":"合成人声",
         "reference":false,"role":"voice"},
        {"audible":false,"clips":[{"duration":3,"file":"t\uFFFD.wav","offset":0.5,"start":2}],"name":"t\uFFFD.wav",
         "reference":true,"role":"music"}])"));
    EXPECT_EQ(full["tempo"], json::parse(R"({"bpm":120,"offset":0.5,"perBar":4})"));
    EXPECT_EQ(full["subtitles"], json::parse(R"([{"end":2.5,"name":"你好","start":1}])"));
    EXPECT_EQ(full["textTiming"], "lyrics");
    EXPECT_EQ(full["storyWarning"], "story.json: bad");
    // A story that could not be read gives a warning and no story member.
    EXPECT_FALSE(full.contains("story"));
    EXPECT_EQ(full["workArea"], json::parse(R"({"from":1,"to":2})"));
    EXPECT_EQ(full["displayedFrame"], 0);
    EXPECT_EQ(full["audioFailure"], "no device");

    // Past 10000 events of a kind the answer lists the first ones and says so.
    rig.model.info.mutate([&](std::optional<ProjectInfo>& info) {
        // One cue past the limit and subtitles exactly at it, so just the cues may be cut and
        // warned about.
        info->cues.assign(10001, TimeEvent{"c", 1, std::nullopt});
        info->subtitles.assign(10000, TimeEvent{"s", 1, 2});
    });
    json many = status();
    EXPECT_EQ(many["cues"].size(), 10000u);
    EXPECT_EQ(many["subtitles"].size(), 10000u);
    EXPECT_EQ(many["warnings"], json::parse(R"(["cues: the first 10000 of 10001 are listed"])"));
}

TEST(StudioMCPTools, CheckValidatesAFreshCopyFromDisk) {
    TempDir dir;
    dir.write("film/project.ts", tinyFilm(1));
    // The model's idea of the project, and how the check of the file on disk (1 s at 30 fps) ends.
    const struct {
        std::string what;
        // The rate the model believes in; the file on disk stays at 30.
        double fps;
        bool pendingReferences;
        bool library;
        std::string outcome;
    } cases[] = {
        // Reference tracks still being made are no change of the project.
        {"references pending", 30, true, false, R"("checkedFrames":30,"endFrameExclusive":30,)"},
        {"loaded at another rate", 24, false, false, "Timeline changed on disk. Reload before validating."},
        {"library shown", 30, false, true, "No open project"},
    };
    for (const auto& c : cases) {
        PlaybackRig rig;
        // Describes a one-second project whose frame count follows from the rate: at 30 fps it
        // agrees with the file and the check goes on, at 24 it differs and the check stops.
        ProjectInfo::Inputs in;
        in.title = "Tiny";
        in.duration = 1;
        in.fps = c.fps;
        in.projectWidth = in.renderWidth = 64;
        in.projectHeight = in.renderHeight = 36;
        in.scenes = {{"a", "A", 0, 1}};
        ProjectInfo info = ProjectInfo::describe(in);
        info.pendingReferences = c.pendingReferences;
        rig.model.info.set(info);
        rig.model.directory.set(dir.path() / "film");
        rig.model.showLibrary.set(c.library);
        // Called through the controls with a callback that does nothing, since the model has been
        // filled in by hand and needs no opening.
        Call call(StudioMCPControls::call("velbo_check", json::object(), rig.model, [] {}));
        // The wait is long because this call loads and draws a real project.
        ASSERT_TRUE(runMainUntil([&] { return call.done(); }, 120)) << c.what;
        EXPECT_NE(call.outcome().find(c.outcome), std::string::npos) << c.what << ": " << call.outcome();
        // The check works on its own copy, so the model's state must be the same afterwards.
        EXPECT_EQ(rig.model.info()->pendingReferences, c.pendingReferences) << c.what;
    }
}

} // namespace
} // namespace velbo::test
