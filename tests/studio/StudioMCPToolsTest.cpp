#include "support/MainLoop.hpp"

#include "engine/base/JSONWriter.hpp"
#include "engine/base/RuzodiError.hpp"
#include "studio/mcp/StudioMCP.hpp"
#include "studio/mcp/StudioMCPControls.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/runtime/MainExecutor.hpp"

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
        if (tool["inputSchema"].contains("required")) required = tool["inputSchema"]["required"];
        std::string name = tool["name"];
        auto expected = name == "velbo_seek" ? std::vector<std::string>{"seconds"}
                        : name == "velbo_playback" ? std::vector<std::string>{"action"}
                                                   : std::vector<std::string>{};
        EXPECT_EQ(required, expected) << name;
        EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false) << name;
        EXPECT_EQ(tool.contains("annotations"), name == "velbo_skill") << name;
    }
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
    std::string args;
    std::string refusal; // empty: accepted
};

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
    StudioModel model;
    for (const ArgumentCase& c : argumentCases) {
        int opened = 0;
        std::string refusal, failure;
        auto body = [&]() -> Task<> {
            try {
                co_await StudioMCP::content(c.tool, json::parse(c.args), model, [&] { ++opened; });
            } catch (const Controls::InvalidArguments& invalid) {
                refusal = invalid.message();
            } catch (const RuzodiError& error) {
                failure = error.description();
            }
        };
        auto handle = spawn(MainExecutor::shared(), body());
        ASSERT_TRUE(runMainUntil([&] { return handle.isDone(); }));
        EXPECT_EQ(refusal, c.refusal) << c.tool << " " << c.args;
        if (c.refusal.empty()) {
            // SEAM: the project-facing tools are not built; past their checks they say so.
            EXPECT_EQ(failure, c.tool + " is not available in this build") << c.tool << " " << c.args;
            EXPECT_EQ(opened, 1) << c.tool << " " << c.args;
        } else {
            EXPECT_EQ(opened, 0) << c.tool << " " << c.args;
        }
    }
}

ProjectInfo project(double duration, double sourceFPS) {
    ProjectInfo info;
    info.duration = duration;
    info.timeline = FrameTimeline{60, static_cast<std::int64_t>(std::llround(duration * 60))};
    info.source = FrameTimeline{sourceFPS, static_cast<std::int64_t>(std::ceil(duration * sourceFPS))};
    return info;
}

// Seconds ranges and their frames on a timeline.
struct RangeCase {
    std::optional<Controls::Seconds> range;
    bool studioTimeline; // else the project's own rate
    Controls::Frames frames;
    std::string failure;
};

TEST(StudioMCPTools, SecondsBecomeFrames) {
    const ProjectInfo info = project(4, 30);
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
        if (c.failure.empty()) {
            EXPECT_EQ(frames.first, c.frames.first) << name;
            EXPECT_EQ(frames.end, c.frames.end) << name;
        }
    }
}

TEST(StudioMCPTools, SecondsArguments) {
    EXPECT_FALSE(Controls::seconds(json::object()));
    EXPECT_FALSE(Controls::seconds(json{{"seconds", 3}}));
    auto range = Controls::seconds(json{{"from", 0}, {"to", 0.5}});
    ASSERT_TRUE(range);
    EXPECT_EQ(range->from, 0);
    EXPECT_EQ(range->to, 0.5);
    for (const char* bad : {R"({"from":2})", R"({"to":2})", R"({"from":2,"to":2})", R"({"from":-1,"to":2})",
                            R"({"from":1,"to":true})", R"({"from":false,"to":1})", R"({"from":"0","to":1})",
                            R"({"from":null,"to":1})", R"({"from":3,"to":1})"}) {
        EXPECT_THROW(Controls::seconds(json::parse(bad)), Controls::InvalidArguments) << bad;
    }
}

} // namespace
} // namespace velbo::test
