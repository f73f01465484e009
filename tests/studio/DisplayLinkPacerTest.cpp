// The pacer on hand-fired links and a window whose visibility the test decides: the
// rates asked of the link, the lead taken off the link's times, times that never go
// back, pausing with the window and rebuilding on a screen change.
#include "support/MainLoop.hpp"
#include "support/PlaybackFakes.hpp"

#include "studio/model/TickSchedule.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velbo::test {
namespace {

struct PacerRig {
    double clock = 1000;
    bool hidden = false;
    QWindow window;
    FakeLinks links;
    std::vector<double> ticks;
    DisplayLinkPacer pacer{&window, [this] { return clock; }, [this](QWindow*) { return hidden; }, links.factory()};

    void start(int fps = 60) {
        pacer.start(fps, [this](double t) { ticks.push_back(t); });
    }
};

TEST(DisplayLinkPacer, AsksTheLinkForTheRateClampedTo24Through120) {
    const struct {
        int fps;
        DisplayLink::Range range;
    } cases[] = {{12, {24, 120, 24}}, {60, {60, 120, 60}}, {240, {120, 120, 120}}, {1, {24, 120, 24}}};
    for (auto c : cases) {
        PacerRig rig;
        rig.start(c.fps);
        EXPECT_EQ(rig.links.last().range, c.range) << c.fps;
        EXPECT_EQ(rig.pacer.activeFPS(), c.fps);
    }
}

TEST(DisplayLinkPacer, TakesTheLinksCappedLeadOffAndNeverGoesBack) {
    PacerRig rig;
    rig.start();
    // The link's target is 0.3 s ahead of the clock: only 0.1 s of lead is taken off.
    rig.links.last().fire(1000.3, 1000.28);
    rig.clock = 1000.02;
    rig.links.last().fire(1000.3 + 1.0 / 60, 1000.3);
    // A link without a target time gives its timestamp.
    rig.links.last().fire(0, 1000.4);
    // A tick whose time falls behind the last one delivers the last one again.
    rig.links.last().fire(1000.25, 1000.2);
    ASSERT_EQ(rig.ticks.size(), 4u);
    EXPECT_NEAR(rig.ticks[0], 1000.2, 1e-9);
    EXPECT_NEAR(rig.ticks[1], 1000.2 + 1.0 / 60, 1e-9);
    EXPECT_NEAR(rig.ticks[2], 1000.3, 1e-9);
    EXPECT_NEAR(rig.ticks[3], 1000.3, 1e-9);

    // A lead behind the clock counts as none.
    PacerRig behind;
    behind.start();
    behind.links.last().fire(999.5, 999.4);
    ASSERT_EQ(behind.ticks.size(), 1u);
    EXPECT_DOUBLE_EQ(behind.ticks[0], 999.5);

    // After a screen change the lead is measured again, and still nothing goes back.
    rig.pacer.handle(DisplayLinkPacer::WindowEvent::screenChanged);
    ASSERT_EQ(rig.links.made.size(), 2u);
    rig.clock = 1000.3;
    rig.links.last().fire(1000.31, 1000.3); // lead 0.01: 1000.3
    rig.links.last().fire(1000.32, 1000.31);
    ASSERT_EQ(rig.ticks.size(), 6u);
    EXPECT_NEAR(rig.ticks[4], 1000.3, 1e-9);
    EXPECT_NEAR(rig.ticks[5], 1000.31, 1e-9);
    for (size_t i = 1; i < rig.ticks.size(); ++i) EXPECT_GE(rig.ticks[i], rig.ticks[i - 1]);
}

TEST(DisplayLinkPacer, AHiddenWindowStopsTheTicksAndShowingItAgainRemeasuresTheLead) {
    PacerRig rig;
    rig.start();
    rig.links.last().fire(1000.05, 1000.0); // lead 0.05
    rig.hidden = true;
    rig.pacer.handle(DisplayLinkPacer::WindowEvent::visibilityChanged);
    EXPECT_TRUE(rig.pacer.isPaused());
    EXPECT_TRUE(rig.links.last().paused);
    EXPECT_FALSE(rig.links.last().fire(1000.5, 1000.45));

    rig.hidden = false;
    rig.clock = 1001;
    rig.pacer.handle(DisplayLinkPacer::WindowEvent::visibilityChanged);
    EXPECT_FALSE(rig.pacer.isPaused());
    EXPECT_FALSE(rig.links.last().paused);
    rig.links.last().fire(1001.08, 1001.0); // lead 0.08 now, not 0.05
    ASSERT_EQ(rig.ticks.size(), 2u);
    EXPECT_NEAR(rig.ticks[1], 1001.0, 1e-9);
    EXPECT_EQ(rig.links.made.size(), 1u); // the same link, paused and resumed

    // Started while hidden, the new link starts paused.
    rig.pacer.stop();
    rig.hidden = true;
    rig.pacer.handle(DisplayLinkPacer::WindowEvent::visibilityChanged);
    rig.start();
    EXPECT_TRUE(rig.links.last().paused);
}

TEST(DisplayLinkPacer, AScreenChangeRebuildsTheLinkOnlyWhileRunning) {
    PacerRig rig;
    rig.pacer.handle(DisplayLinkPacer::WindowEvent::screenChanged);
    EXPECT_EQ(rig.pacer.rebuildCount(), 0);
    EXPECT_TRUE(rig.links.made.empty());

    rig.start(30);
    rig.pacer.handle(DisplayLinkPacer::WindowEvent::screenChanged);
    EXPECT_EQ(rig.pacer.rebuildCount(), 1);
    ASSERT_EQ(rig.links.made.size(), 2u);
    EXPECT_FALSE(rig.links.made[0]->alive);
    EXPECT_EQ(rig.links.last().range, (DisplayLink::Range{30, 120, 30}));
    EXPECT_TRUE(rig.links.last().fire(1000, 1000));

    rig.pacer.stop();
    EXPECT_FALSE(rig.links.last().alive);
    rig.pacer.handle(DisplayLinkPacer::WindowEvent::screenChanged);
    EXPECT_EQ(rig.pacer.rebuildCount(), 1);
    EXPECT_EQ(rig.ticks.size(), 1u);
}

TEST(DisplayLinkPacer, HearsItsWindowOnceWhateverTimesItIsSet) {
    PacerRig rig;
    rig.start();
    rig.pacer.setWindow(&rig.window);
    emit rig.window.screenChanged(nullptr);
    EXPECT_EQ(rig.pacer.rebuildCount(), 1);

    rig.hidden = true;
    emit rig.window.visibilityChanged(QWindow::Minimized);
    EXPECT_TRUE(rig.pacer.isPaused());

    // Another window: the old one is no longer heard.
    QWindow other;
    rig.hidden = false;
    rig.pacer.setWindow(&other);
    EXPECT_FALSE(rig.pacer.isPaused());
    emit rig.window.screenChanged(nullptr);
    EXPECT_EQ(rig.pacer.rebuildCount(), 1);
    emit other.screenChanged(nullptr);
    EXPECT_EQ(rig.pacer.rebuildCount(), 2);
}

// The timer link's schedule against a timer of whole milliseconds that fires up to 0.9 ms
// late: a minute at 60 Hz is 3600 ticks, each on its slot of the absolute base (a
// repeating 17-ms timer gave 3529), and a stall skips the slots it missed instead of
// catching up in a burst.
TEST(TickSchedule, KeepsAnExactCadenceWithWholeMillisecondTimers) {
    const double interval = 1.0 / 60;
    TickSchedule schedule(1000, interval);
    double now = 1000;
    int ticks = 0;
    unsigned jitter = 7;
    std::vector<double> dues;
    while (schedule.due() < 1060 + 1e-9) {
        jitter = jitter * 1103515245u + 12345u;
        now += schedule.delayMs(now) / 1000.0 + static_cast<double>((jitter >> 16) % 10) / 10000.0;
        ++ticks;
        dues.push_back(schedule.due());
        schedule.advance(now);
    }
    EXPECT_EQ(ticks, 3600);
    for (std::size_t i = 0; i < dues.size(); ++i) ASSERT_NEAR(dues[i], 1000 + static_cast<double>(i + 1) * interval, 1e-9);

    // 100 ms without a tick: the next one is the first slot after now, not six at once.
    const double stalled = schedule.due() + 0.1;
    const double next = schedule.advance(stalled);
    EXPECT_GT(next, stalled);
    EXPECT_LE(next - stalled, interval + 1e-9);
    EXPECT_NEAR(std::remainder(next - 1000, interval), 0, 1e-9);
    EXPECT_GE(schedule.delayMs(stalled), 0);
    EXPECT_LE(schedule.delayMs(stalled), 17);
}

TEST(DisplayLinkPacer, FollowsTheRealWindowAndTicksOnItsOwnTimer) {
    // The default check: a window never shown is not exposed.
    QWindow window;
    EXPECT_TRUE(DisplayLinkPacer::windowHidden(&window));

    // Without a window the timer link ticks on its own at the primary screen's rate.
    std::vector<double> ticks;
    auto clock = MediaClock::system();
    DisplayLinkPacer pacer(nullptr, [clock] { return clock->now(); });
    pacer.start(60, [&](double t) { ticks.push_back(t); });
    EXPECT_FALSE(pacer.isPaused());
    EXPECT_TRUE(runMainUntil([&] { return ticks.size() >= 5; }, 120));
    pacer.stop();
    for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i], ticks[i - 1]);
    const size_t seen = ticks.size();
    runMainFor(0.1);
    EXPECT_EQ(ticks.size(), seen);

    // A handler that stops its pacer from inside a tick.
    int calls = 0;
    pacer.start(120, [&](double) {
        ++calls;
        pacer.stop();
    });
    runMainFor(0.1);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace velbo::test
