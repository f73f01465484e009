// The playback probe without a window: its recording, statistics and report line, and
// its waits and failures on a manual clock.
#include "studio/app/PlaybackProbe.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/runtime/MainExecutor.hpp"
#include "studio/runtime/ManualClock.hpp"

#include "support/MainLoop.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace velbo::test {
namespace {

// A report over presentation times: playback starts at 10 s, the first frame follows
// after `startup` seconds and each later one after its gap (seconds).
PlaybackProbe::Report reportOver(double startup, const std::vector<double>& gaps) {
    PlaybackProbe::Recording recording(0, 1000, 60, false);
    double t = 10;
    recording.times.push_back(t);
    t += startup;
    recording.observe(1, t, std::nullopt, false);
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        t += gaps[i];
        recording.observe(static_cast<std::int64_t>(i) + 2, t, std::nullopt, false);
    }
    PlaybackProbe::Report report;
    report.expected = 1001;
    report.seconds = t - 10;
    PlaybackProbe::summarize(recording, report);
    return report;
}

TEST(PlaybackProbe, NinetyFifthPercentileOfTheSteadyGaps) {
    struct Case {
        std::size_t count;
        std::size_t index; // into the sorted gaps
    } cases[] = {{20, 18}, {21, 19}, {1, 0}, {2, 1}, {40, 37}};
    for (const Case& c : cases) {
        // Distinct gaps out of order: 1, 2, … count milliseconds, rotated by half.
        std::vector<double> gaps(c.count);
        for (std::size_t i = 0; i < c.count; ++i) gaps[i] = static_cast<double>((i + c.count / 2) % c.count + 1) / 1000;
        PlaybackProbe::Report report = reportOver(0.5, gaps);
        ASSERT_TRUE(report.p95GapMs) << c.count;
        EXPECT_NEAR(*report.p95GapMs, static_cast<double>(c.index + 1), 1e-6) << c.count;
        EXPECT_NEAR(*report.steadyMaxGapMs, static_cast<double>(c.count), 1e-6);
        EXPECT_NEAR(*report.startupMs, 500, 1e-6);
        EXPECT_NEAR(report.maxGapMs, 500, 1e-6);
        const double sum = static_cast<double>(c.count * (c.count + 1) / 2);
        EXPECT_NEAR(*report.steadyFPS, static_cast<double>(c.count) * 1000 / sum, 1e-6);
        EXPECT_EQ(report.presented, static_cast<std::int64_t>(c.count) + 2);
        EXPECT_EQ(report.missed, 1001 - report.presented);
    }
}

// One start-up gap alone: its keys and the largest gap, but nothing steady.
TEST(PlaybackProbe, ALoneStartupGapHasNoSteadyKeys) {
    PlaybackProbe::Report report = reportOver(0.04, {});
    nlohmann::json line = report.encode();
    EXPECT_NEAR(line.at("startupMs").get<double>(), 40, 1e-6);
    EXPECT_NEAR(line.at("maxGapMs").get<double>(), 40, 1e-6);
    for (const char* key : {"steadyFPS", "steadyMaxGapMs", "p95GapMs", "path", "prepareSeconds", "maxAudioSkewMs"})
        EXPECT_FALSE(line.contains(key)) << key;
    EXPECT_EQ(line.at("audioSamples"), 0);
    EXPECT_EQ(line.size(), 20u); // the 19 keys every report has, and startupMs
}

TEST(PlaybackProbe, OnlyNewFramesOfTheSpanCount) {
    // Span 100 … 104, cached: the starting frame counts, shown from the cache.
    PlaybackProbe::Recording r(100, 104, 60, true);
    r.times.push_back(1.0);
    EXPECT_EQ(r.seen, (std::set<std::int64_t>{100}));
    EXPECT_EQ(r.cachedFrames, 1);
    r.observe(100, 1.01, 1.0, true); // the starting frame again: nothing
    r.observe(99, 1.02, 1.0, true);  // before the span: nothing
    r.observe(102, 1.03, 102.0 / 60 + 0.004, true);
    r.observe(101, 1.04, std::nullopt, false);
    r.observe(102, 1.05, 2.0, true); // a repeat: nothing
    EXPECT_EQ(r.seen, (std::set<std::int64_t>{100, 101, 102}));
    EXPECT_EQ(r.times, (std::vector<double>{1.0, 1.03, 1.04}));
    ASSERT_EQ(r.skews.size(), 1u);
    EXPECT_NEAR(r.skews[0], 4, 1e-6);
    EXPECT_EQ(r.cachedFrames, 2);
    EXPECT_FALSE(r.reachedEnd);
    // A frame past the span is not counted, but the span has ended.
    r.observe(106, 1.06, std::nullopt, true);
    EXPECT_TRUE(r.reachedEnd);
    EXPECT_EQ(r.seen.size(), 3u);
    EXPECT_EQ(r.times.size(), 3u);
}

// The last frame dropped: the playhead passing its time still ends the span, without
// counting the frame as presented.
TEST(PlaybackProbe, ThePlayheadEndsTheSpanWhenTheLastFrameDropped) {
    PlaybackProbe::Recording r(0, 9, 60, false);
    r.times.push_back(1.0);
    for (std::int64_t i = 1; i < 9; ++i) r.observe(i, 1.0 + static_cast<double>(i) / 60, std::nullopt, false);
    r.follow(8);
    EXPECT_FALSE(r.reachedEnd);
    r.follow(9);
    EXPECT_TRUE(r.reachedEnd);
    PlaybackProbe::Report report;
    report.expected = 10;
    report.seconds = r.times.back() - 1.0;
    PlaybackProbe::summarize(r, report);
    EXPECT_TRUE(report.reachedEnd);
    EXPECT_EQ(report.presented, 9);
    EXPECT_EQ(report.missed, 1);
}

// A model on a manual clock that the probe waits on.
struct Probed {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    StudioModel model{clock};
    std::optional<TaskHandle<PlaybackProbe::Report>> task;

    void describe(std::int64_t frames) {
        ProjectInfo info;
        info.timeline = FrameTimeline{60, frames};
        model.info.set(info);
    }
    // Starts measuring, lets it reach its first sleep, then moves the clock `seconds`
    // and returns the failure's text.
    std::string failure(double seconds, std::int64_t frames = 30, bool cached = false) {
        task = spawn(MainExecutor::shared(), PlaybackProbe::measure(model, frames, cached, std::nullopt));
        const auto scheduled = clock->scheduledCount();
        runMainUntil([&] { return task->isDone() || clock->scheduledCount() > scheduled; }, 5);
        for (double moved = 0; moved < seconds && !task->isDone(); moved += 0.5) {
            clock->advance(0.5);
            runMainUntil([&] { return task->isDone() || clock->pendingCount() > 0; }, 5);
        }
        EXPECT_TRUE(runMainUntil([&] { return task->isDone(); }, 120));
        try {
            task->wait();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(measured)";
    }
};

TEST(PlaybackProbe, WaitsAndTheirFailures) {
    struct Case {
        const char* what;
        std::function<void(Probed&)> setUp;
        double advance;
        std::string message;
    } cases[] = {
        {"never ready", [](Probed&) {}, 121, "Studio open timed out"},
        {"the load failed", [](Probed& p) { p.model.failure.set("Missing project.tsx"); }, 0, "Missing project.tsx"},
        {"the sound failed",
         [](Probed& p) {
             p.describe(600);
             p.model.audioFailure.set("无法准备音乐音轨");
         },
         0, "无法准备音乐音轨"},
        {"one frame", [](Probed& p) { p.describe(1); }, 0, "Too few frames remaining"},
        {"no first frame", [](Probed& p) { p.describe(600); }, 61,
         "Initial frame timed out (expected 0, cached false, playhead 0, displayed -1, cached false)"},
        {"another frame shown",
         [](Probed& p) {
             p.describe(600);
             p.model.index.set(5);
             p.model.view->show(DrawnFrame{nullptr, {}, 4, true});
             p.model.notice.set("缓存读取失败");
         },
         61, "Initial frame timed out (expected 5, cached false, playhead 5, displayed 4, cached true) · 缓存读取失败"},
        {"no window",
         [](Probed& p) {
             p.describe(600);
             p.model.view->show(DrawnFrame{nullptr, {}, 0, false});
         },
         1, "Studio window is unavailable"},
    };
    for (const Case& c : cases) {
        Probed p;
        c.setUp(p);
        EXPECT_EQ(p.failure(c.advance), c.message) << c.what;
    }
}

// A failed single measurement: the failure line, the standard-error line, status 1.
TEST(PlaybackProbe, AFailedRunReportsAndFails) {
    Probed p;
    p.describe(1);
    std::string out, err;
    int quits = 0, fails = 0;
    PlaybackProbe::Ending ending{[&](const std::string& s) { out += s; }, [&](const std::string& s) { err += s; },
                                 [&] { ++quits; }, [&] { ++fails; }};
    auto run = spawn(MainExecutor::shared(), PlaybackProbe::run(p.model, 30, false, {}, ending));
    ASSERT_TRUE(runMainUntil([&] { return run.isDone(); }, 120));
    EXPECT_EQ(out, "{\"error\":\"Too few frames remaining\"}\n");
    EXPECT_EQ(err, "studio: Too few frames remaining\n");
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(fails, 1);
    EXPECT_FALSE(p.model.info().has_value()); // closed
}

} // namespace
} // namespace velbo::test
