// End-to-end: `velbo listen --events` lines the project's timeline cues up with the
// onsets of its sound.
#include "tests/engine/story/StoryFixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velbo::test {
namespace {

// A 10 s film with one chime at 1 s; `cues` are its scene's cues (script syntax).
std::string chimeFilm(const std::string& cues = "[]") {
    return storyFilm(10, "[{ id: 'a', name: 'A', start: 0, duration: 10, cues: " + cues + " }]", "sfx: [{ kind: 'chime', atSecs: 1 }]");
}

// The alignment's events as "name@time", or the error when there is none.
std::string aligned(const Result& r) {
    if (r.status != 0) return "status " + std::to_string(r.status) + ": " + r.err;
    auto report = nlohmann::json::parse(r.out);
    if (!report.contains("alignment")) return "no alignment";
    std::vector<TimeEvent> events;
    for (const auto& entry : report["alignment"]) events.push_back(TimeEvent{entry["event"], entry["time"], std::nullopt});
    return show(events);
}

TEST(ListenEvents, AlignsTheProjectsCues) {
    const std::string boards = R"([{"time":"0:01","card":"开场","key":2,"picture":"远景"},{"time":3,"act":"走","card":""},{"time":"0:05"}])";
    struct Case {
        std::string what;
        StoryFolder folder;
        std::string events;
        std::string cues = "[]";
        std::vector<std::string> range;
    };
    const Case cases[] = {
        {"script cue, effect and shot", {{{"src/timeline.json", R"([{"start":1,"duration":2,"pivot":0.5}])"}}}, "c@1 | chime@1 | 镜头 1@1 | 动作@1.5",
         "[{ name: 'c', atSecs: 1 }]"},
        {"boards", {{{"shots.json", boards}}}, "chime@1 | 01 · 开场@1 | 关键画面 · 远景@2 | 02 · 走@3 | 03@5"},
        {"a board time of 1:60", {{{"shots.json", R"([{"time":"1:60"}])"}}}, "chime@1"},
        {"shots past the end block the boards",
         {{{"src/timeline.json", R"([{"start":0,"duration":10.06}])"}, {"shots.json", boards}}}, "chime@1"},
        {"lyric words",
         {{{"data/lyrics.json", R"({"lines":[{"text":"la","start":1,"end":2,"words":[{"w":"a","start":1.5}]},)"
                                R"({"text":"end","start":10,"end":11,"words":[{"w":"b","start":2}]}]})"}}},
         "chime@1 | a@1.5"},
        {"only the cues in the range", {{{"src/timeline.json", R"([{"start":1,"duration":2,"pivot":0.5}])"}}}, "动作@1.5",
         "[{ name: 'c', atSecs: 1 }]", {"--from", "1.2", "--to", "3"}},
        {"a folder linked out and a FIFO", {{}, {{"src", "{dir}"}}, {"shots.json"}}, "chime@1"},
    };
    for (const Case& c : cases) {
        TempDir root;
        StoryFolder folder = c.folder;
        folder.files["project.ts"] = chimeFilm(c.cues);
        folder.write(root);
        std::vector<std::string> arguments{"listen", (root.path() / "p").string(), "--events"};
        arguments.insert(arguments.end(), c.range.begin(), c.range.end());
        // Nothing is waited on: a FIFO is refused at once.
        Watch watch;
        watch.seconds = 300; // only a hang reaches this
        Result r = runVelbo(arguments, watch);
        EXPECT_FALSE(r.overLimit) << c.what;
        EXPECT_EQ(aligned(r), c.events) << c.what;
    }
}

TEST(ListenEvents, AddsOnlyTheAlignment) {
    TempDir root;
    StoryFolder folder{{{"project.ts", chimeFilm("[{ name: 'c', atSecs: 1 }]")}}};
    folder.write(root);
    Result plain = runVelbo({"listen", "p"}, root.path());
    Result events = runVelbo({"listen", "p", "--events"}, root.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(events.status, 0) << events.err;
    auto withEvents = nlohmann::json::parse(events.out);
    auto alignment = withEvents["alignment"];
    withEvents.erase("alignment");
    EXPECT_EQ(withEvents, nlohmann::json::parse(plain.out));
    // Each event with the onset nearest to it: the chime's, on the dot.
    EXPECT_EQ(alignment.dump(), R"([{"deltaMs":0,"event":"c","nearestOnset":1,"time":1},{"deltaMs":0,"event":"chime","nearestOnset":1,"time":1}])");
}

// A shot list of a million shots (49 MB) is past the annotation files' size: it is left
// out as a broken file is, without being read.
TEST(ListenEvents, AHugeShotListIsLeftOut) {
    std::string shots = "[";
    for (int i = 0; i < 1000000; ++i) shots += std::string(i ? "," : "") + R"({"start":0.000001,"duration":0.000001,"pivot":0})";
    shots += "]";
    ASSERT_GT(shots.size(), std::size_t(45) << 20);
    TempDir root;
    StoryFolder folder{{{"project.ts", chimeFilm()}, {"src/timeline.json", shots}}};
    folder.write(root);
    Watch watch;
    watch.residentBytes = std::size_t(1) << 30;
    watch.seconds = 300; // only a hang reaches this
    Result r = runVelbo({"listen", (root.path() / "p").string(), "--events"}, watch);
    EXPECT_FALSE(r.overLimit) << "peak " << (r.peakBytes >> 20) << " MB";
    EXPECT_EQ(aligned(r), "chime@1");
}

TEST(ListenEvents, ScriptErrorsFailOnlyWithEvents) {
    TempDir root;
    StoryFolder folder{{{"project.ts", chimeFilm("[{ name: 'c' }]")}}};
    folder.write(root);
    Result events = runVelbo({"listen", "p", "--events"}, root.path());
    EXPECT_EQ(events.status, 1);
    EXPECT_EQ(events.out, "");
    EXPECT_EQ(events.err, "velbo: Missing key \"atSecs\" at cues[0]\n");
    Result plain = runVelbo({"listen", "p"}, root.path());
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(nlohmann::json::parse(plain.out).contains("alignment"), false);
}

} // namespace
} // namespace velbo::test
