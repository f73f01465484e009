/*
 * Checks how the visible part of the timeline moves when the user zooms or scrolls and when the
 * playhead runs on. A viewport holds a zoom, a centre given as a fraction of the timeline, and a
 * browsing flag that says the user has moved away from the playhead. For scrolling, a wheel event
 * is first reduced to a Delta and Modifiers; these go into an Input, decide() turns that into a
 * Decision, and applied() gives the resulting viewport. Zooming by pointer goes through magnify(),
 * and playback through following().
 */
#include "studio/timeline/TimelineScroll.hpp"
#include "studio/timeline/TimelineViewport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velbo;
using Action = TimelineScroll::Decision::Action;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

void expectViewport(const TimelineViewport& actual, const TimelineViewport& expected) {
    EXPECT_DOUBLE_EQ(actual.zoom, expected.zoom);
    // The centre is a result of several divisions and sums, so it gets an absolute tolerance
    // instead of the closer comparison used for the zoom.
    EXPECT_NEAR(actual.center, expected.center, 1e-12);
    EXPECT_EQ(actual.browsing, expected.browsing);
}

} // namespace

TEST(TimelineViewport, MagnifyKeepsThePointUnderThePointer) {
    struct Case {
        const char* name;
        TimelineViewport from;
        // The requested zoom, and the pointer's x in points within a view 800 points wide.
        double to, at;
        TimelineViewport expected;
    };
    const TimelineViewport whole{1, 0.5, false};
    // The fraction under the pointer is centre + (x / width - 0.5) / zoom, and the new centre is
    // chosen to leave it there. In the last case that is 0.875 + 0.5 / 4 = 1, so at zoom 8 the
    // centre becomes 1 - 0.5 / 8 = 0.9375. Zoom is held to 1 ... 64 and NaN counts as 1. Reaching
    // 1 shows everything, so the centre returns to 0.5 and browsing ends, while asking for the
    // current zoom leaves the flag as it was.
    const Case cases[] = {
        {"about the middle", whole, 2, 400, {2, 0.5, true}},
        {"about the left edge", whole, 2, 0, {2, 0.25, true}},
        {"about the right edge", whole, 2, 800, {2, 0.75, true}},
        {"out to less than 1", {4, 0.3, true}, 0.3, 0, {1, 0.5, false}},
        {"not a number", {4, 0.3, true}, notANumber, 0, {1, 0.5, false}},
        {"past 64", whole, 100, 400, {64, 0.5, true}},
        {"the current zoom keeps browsing", {2, 0.25, true}, 2, 100, {2, 0.25, true}},
        {"the current zoom keeps following", {4, 0.5, false}, 4, 100, {4, 0.5, false}},
        {"from a zoomed view", {4, 0.875, true}, 8, 800, {8, 0.9375, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineViewport viewport = c.from;
        viewport.magnify(c.to, c.at, 800);
        expectViewport(viewport, c.expected);
    }
}

TEST(TimelineViewport, FollowingKeepsThePlayheadInView) {
    struct Case {
        const char* name;
        TimelineViewport from;
        double fraction;
        bool playing, restart;
        TimelineViewport expected;
    };
    const TimelineViewport zoomed{4, 0.5, false}, browsing{4, 0.5, true};
    // At zoom 4 the view spans 0.25, so around 0.5 it shows 0.375 up to but not including 0.625. A
    // playhead outside it moves the view: while playing it lands 8 % in from the left, which for
    // 0.7 gives 0.7 - 0.02 + 0.125 = 0.805, and when paused it lands in the middle. The centre
    // stays half a span from both ends, here within 0.125 ... 0.875. Browsing holds the view still
    // during playback until a restart or until the playhead is visible.
    const Case cases[] = {
        {"playing jumps ahead of the playhead", zoomed, 0.7, true, false, {4, 0.805, false}},
        {"browsing stays while playing", browsing, 0.7, true, false, browsing},
        {"a restart catches up", browsing, 0.7, true, true, {4, 0.805, false}},
        {"near the end", zoomed, 0.95, true, false, {4, 0.875, false}},
        {"paused centres", zoomed, 0.1, false, false, {4, 0.125, false}},
        {"paused browsing jumps too", browsing, 0.9, false, false, {4, 0.875, false}},
        {"visible stops browsing", browsing, 0.5, true, false, zoomed},
        {"the left edge is visible", zoomed, 0.375, true, false, zoomed},
        {"the right edge is not", zoomed, 0.625, false, false, {4, 0.625, false}},
        {"a zoom below 1 becomes 1", {0.5, 0.5, false}, 2, false, false, {1, 0.5, false}},
        {"a zoom past 64 is held", {100, 0.5, false}, 0.1, false, false, {64, 0.1, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // following() returns the new viewport, whereas magnify() changes the one it is called on.
        expectViewport(c.from.following(c.fraction, c.playing, c.restart), c.expected);
    }
}

TEST(TimelineViewport, ScrollDecisions) {
    using Delta = TimelineScroll::Delta;
    using Modifiers = TimelineScroll::Modifiers;
    TimelineScroll::Input base;
    base.viewport = {2, 0.5, false};
    base.previewReady = true;
    base.inside = true;
    base.x = 436; // 400 points into the track area, past the lane column and its gap
    // Without the same 36 points the tracks are 800 wide. At zoom 2 the whole timeline is then
    // 1600 points long, the divisor in the pan cases below.
    base.width = 836;
    const Delta line{0, 1, false}, trackpad{0, 10, true};
    // The flags are command, option, control and shift in that order, with Ctrl taking the command
    // role and Meta the control role.
    const Modifiers none, shift{false, false, false, true}, ctrl{true, false, false, false}, alt{false, true, false, false},
        meta{false, false, true, false};
    // A default Decision leaves the viewport alone, so it stands for each event the timeline does
    // not act on.
    const TimelineScroll::Decision pass;
    auto pan = [](double center) { return TimelineScroll::Decision{Action::pan, 0, 0, 0, center}; };
    // A zoom decision carries the target zoom, here the base zoom of 2 times the factor, with the
    // pointer's x and the width both measured in the track area. Its centre stays 0 because
    // applied() works that out.
    auto zoom = [](double factor, double x) { return TimelineScroll::Decision{Action::zoom, 2 * factor, x, 800, 0}; };

    struct Case {
        const char* name;
        TimelineScroll::Input input;
        TimelineScroll::Decision decision;
    };
    // Each case starts from a copy of the base input, which would be accepted, so a single changed
    // field explains the result.
    auto with = [&](auto change) {
        TimelineScroll::Input input = base;
        change(input);
        return input;
    };
    // A positive delta moves the centre towards the start, by points / 1600. A wheel line counts
    // as 32 points, so 100 lines ask for 0.5 - 2 and stop at 0; the centre itself may reach 0 and
    // 1. Zooming multiplies by exp(0.15) for a line and exp(0.008) for a trackpad point, which
    // makes 100 points exp(0.8). A plain vertical trackpad scroll passes, while a wheel line pans
    // without any modifier.
    const Case cases[] = {
        {"vertical trackpad scroll", with([&](auto& i) { i.delta = trackpad; }), pass},
        {"with Shift it pans", with([&](auto& i) { i.delta = trackpad, i.modifiers = shift; }), pan(0.5 - 10.0 / 1600)},
        {"one wheel line pans 32 points", with([&](auto& i) { i.delta = line; }), pan(0.5 - 32.0 / 1600)},
        {"horizontal trackpad pans", with([&](auto& i) { i.delta = {-8, 3, true}; }), pan(0.5 + 8.0 / 1600)},
        {"a pan stops at the start", with([&](auto& i) { i.delta = {0, 100, false}; }), pan(0)},
        {"a pan stops at the end", with([&](auto& i) { i.delta = {-100, 0, false}; }), pan(1)},
        {"Ctrl zooms a line", with([&](auto& i) { i.delta = line, i.modifiers = ctrl; }), zoom(std::exp(0.15), 400)},
        {"Alt zooms a line", with([&](auto& i) { i.delta = line, i.modifiers = alt; }), zoom(std::exp(0.15), 400)},
        {"Ctrl zooms trackpad points", with([&](auto& i) { i.delta = {0, 100, true}, i.modifiers = ctrl; }),
         zoom(std::exp(0.8), 400)},
        {"zooming out", with([&](auto& i) { i.delta = {0, -2, false}, i.modifiers = alt; }), zoom(std::exp(-0.3), 400)},
        {"over the lane column zooms about the left edge", with([&](auto& i) { i.x = 10, i.delta = line, i.modifiers = ctrl; }),
         zoom(std::exp(0.15), 0)},
        {"a zoom needs a vertical delta", with([&](auto& i) { i.delta = {5, 0, true}, i.modifiers = ctrl; }), pass},
        {"Meta", with([&](auto& i) { i.delta = line, i.modifiers = meta; }), pass},
        {"Meta with Ctrl", with([&](auto& i) { i.delta = line, i.modifiers = {true, false, true, false}; }), pass},
        {"no delta", with([&](auto& i) { i.delta = {0, 0, false}; }), pass},
        {"a NaN delta", with([&](auto& i) { i.delta = {notANumber, 1.0, false}; }), pass},
        {"an infinite delta", with([&](auto& i) { i.delta = {0.0, std::numeric_limits<double>::infinity(), false}; }), pass},
        {"a modal dialog", with([&](auto& i) { i.delta = line, i.modal = true; }), pass},
        {"another window", with([&](auto& i) { i.delta = line, i.inWindow = false; }), pass},
        {"hidden", with([&](auto& i) { i.delta = line, i.visible = false; }), pass},
        {"scrubbing", with([&](auto& i) { i.delta = line, i.scrubbing = true; }), pass},
        {"preview not ready", with([&](auto& i) { i.delta = line, i.previewReady = false; }), pass},
        {"pointer outside", with([&](auto& i) { i.delta = line, i.inside = false; }), pass},
        {"no track area", with([&](auto& i) { i.delta = line, i.width = 36; }), pass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decision = TimelineScroll::decide(c.input);
        EXPECT_EQ(decision.action, c.decision.action);
        EXPECT_DOUBLE_EQ(decision.zoom, c.decision.zoom);
        EXPECT_DOUBLE_EQ(decision.x, c.decision.x);
        EXPECT_DOUBLE_EQ(decision.width, c.decision.width);
        EXPECT_DOUBLE_EQ(decision.center, c.decision.center);
    }
    (void)none;
}

TEST(TimelineViewport, ScrollDecisionsApplyToTheViewport) {
    const TimelineViewport whole{1, 0.5, false};
    expectViewport(TimelineScroll::Decision{}.applied(whole), whole);
    // A pan sets the centre, keeps the zoom and starts browsing, so playback will not pull the
    // view back at once.
    expectViewport((TimelineScroll::Decision{Action::pan, 0, 0, 0, 0.3}).applied({2, 0.5, false}), {2, 0.3, true});
    // Zooming about the left edge keeps the start there.
    auto zoomed = (TimelineScroll::Decision{Action::zoom, std::exp(0.15), 0, 800, 0}).applied(whole);
    EXPECT_DOUBLE_EQ(zoomed.zoom, std::exp(0.15));
    // Half the visible span is 0.5 / zoom, so the centre less that is the fraction at the left
    // edge.
    EXPECT_NEAR(zoomed.center - 0.5 / zoomed.zoom, 0, 1e-12);
    EXPECT_TRUE(zoomed.browsing);
}

TEST(TimelineViewport, WheelEventsMapToDeltasAndModifierRoles) {
    using Delta = TimelineScroll::Delta;
    struct Case {
        QPoint pixels, angle;
        bool touchpad;
        Delta delta;
    };
    // An angle of 120 is one line, so -60 gives -0.5. Pixels win over angles when both are
    // present. For a touchpad with angles alone, -240 is -2 lines of 32 points, passed on as a
    // precise -64.
    const Case cases[] = {
        {{3, -4}, {0, 120}, false, {3, -4, true}},     // a pixel delta is precise
        {{0, 0}, {0, 120}, false, {0, 1, false}},      // a notched wheel: lines
        {{0, 0}, {-60, 240}, false, {-0.5, 2, false}},
        {{0, 0}, {0, -240}, true, {0, -64, true}},     // a touchpad reporting angles only
    };
    for (const auto& c : cases) {
        auto delta = Delta::of(c.pixels, c.angle, c.touchpad);
        EXPECT_EQ(delta.dx, c.delta.dx);
        EXPECT_EQ(delta.dy, c.delta.dy);
        EXPECT_EQ(delta.precise, c.delta.precise);
    }
    using M = TimelineScroll::Modifiers;
    // Packing the four flags into a vector lets one comparison check that the expected roles are
    // set and the others are not.
    auto of = [](Qt::KeyboardModifiers keys) {
        M m = M::of(keys);
        return std::vector<bool>{m.command, m.option, m.control, m.shift};
    };
    EXPECT_EQ(of(Qt::ControlModifier), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(of(Qt::AltModifier), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(of(Qt::MetaModifier), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(of(Qt::ShiftModifier | Qt::ControlModifier), (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(of(Qt::NoModifier), (std::vector<bool>{false, false, false, false}));
}
