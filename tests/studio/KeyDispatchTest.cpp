/*
 * Sends key presses through KeyDispatch::key() and checks both the returned flag and the effect.
 * True means that the press was used, even if nothing moved; false lets it pass on. Some keys
 * change the model directly, and these are checked on a real StudioModel. Others go through
 * EditorActions, whose playback, pre-render and library callbacks the fixture replaces with ones
 * that write to `calls`. One test uses the model's own key() instead, which goes past those
 * replacements.
 */
#include "studio/model/KeyDispatch.hpp"
#include "studio/model/StudioModel.hpp"
#include "support/TimelineProject.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velbo;

namespace {

// The letters in `mods` are S for Shift, C for Control, A for Option and M for Command, in any
// order. Fields not set here keep their KeyPress defaults.
KeyPress press(std::uint16_t code, std::string mods = "", bool repeat = false) {
    KeyPress p;
    p.code = code;
    p.shift = mods.find('S') != std::string::npos;
    p.control = mods.find('C') != std::string::npos;
    p.option = mods.find('A') != std::string::npos;
    p.command = mods.find('M') != std::string::npos;
    p.repeat = repeat;
    return p;
}

// A 10 s project on the 60 fps timeline with scenes at 0, 2.5 and 6 s and one timed cue.
class KeyDispatch : public ::testing::Test {
protected:
    StudioModel model;
    // Declared after the model because it is built from it; members are initialised in this order.
    EditorActions actions = EditorActions::of(model);
    std::vector<std::string> calls;

    void SetUp() override {
        ProjectInfo info = test::timelineInfo(600);
        info.scenes = {{"a", "a", 0, 2.5}, {"b", "b", 2.5, 3.5}, {"c", "c", 6, 4}};
        info.cues = {TimeEvent{"hit", 7, 8}};
        model.info.set(info);
        model.area.set(ClosedRange{100, 200});
        // The two strings differ so that a test can tell playing the whole film from playing the
        // work area.
        actions.play = [this](bool inWorkArea) { calls.push_back(inWorkArea ? "play area" : "play"); };
        actions.playPrepared = [this] { calls.push_back("playPrepared"); };
        actions.preparePreview = [this](bool) { calls.push_back("preparePreview"); };
        actions.cancelPreview = [this] { calls.push_back("cancelPreview"); };
        actions.libraryKey = [this](const KeyPress&) {
            calls.push_back("libraryKey");
            return true;
        };
    }
    // The full name is needed because KeyDispatch alone means the fixture class in here.
    bool key(const KeyPress& p) { return velbo::KeyDispatch::key(model, actions, p); }
};

TEST_F(KeyDispatch, TransportKeysStepAndHeldArrowsRepeat) {
    struct Case {
        std::uint16_t code;
        const char* mods;
        std::int64_t from, to;
    } cases[] = {
        {KeyPress::right, "", 300, 301},   {KeyPress::left, "", 300, 299},  {KeyPress::right, "S", 300, 360},
        {KeyPress::left, "S", 30, 0},      {KeyPress::home, "", 300, 0},    {KeyPress::end, "S", 300, 599},
        {KeyPress::right, "", 599, 599},
    };
    // Shift steps by 60 frames. Steps stop at the ends, so 30 goes to 0 and 599 stays where it is,
    // but the key still counts as used.
    for (const auto& c : cases) {
        model.index.set(c.from);
        EXPECT_TRUE(key(press(c.code, c.mods)));
        EXPECT_EQ(model.index(), c.to) << c.code << c.mods;
    }
    // Held: every repeat steps again.
    model.index.set(0);
    // The first press is fresh and the other two are repeats. All three must step, which makes 3 *
    // 60 = 180.
    for (int i = 0; i < 3; ++i) key(press(KeyPress::right, "S", i > 0));
    EXPECT_EQ(model.index(), 180);
    for (int i = 0; i < 3; ++i) key(press(KeyPress::right, "", i > 0));
    EXPECT_EQ(model.index(), 183);
}

TEST_F(KeyDispatch, SpacePlaysOrPausesInPlace) {
    model.index.set(42);
    EXPECT_TRUE(key(press(KeyPress::space)));
    EXPECT_TRUE(key(press(KeyPress::space, "S")));
    EXPECT_EQ(calls, (std::vector<std::string>{"play", "play"}));
    // While playback waits for the clip, Space ends the wait instead of calling play, so the list
    // of calls stays at two.
    model.waitingForCache.set(true);
    EXPECT_TRUE(key(press(KeyPress::space)));
    EXPECT_FALSE(model.waitingForCache());
    EXPECT_EQ(model.index(), 42);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(KeyDispatch, HeldKeysThatToggleActOnce) {
    model.index.set(10);
    // One fresh press and three repeats per key. The repeats return true, so nothing else receives
    // them, but they must not act again. M leaves a mark in the model and no entry in `calls`.
    for (auto [code, mods] : {std::pair{KeyPress::space, ""}, {KeyPress::m, ""}, {KeyPress::space, "A"}, {KeyPress::r, "A"}})
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(key(press(code, mods, i > 0)));
    EXPECT_EQ(calls, (std::vector<std::string>{"play", "playPrepared", "preparePreview"}));
    ASSERT_EQ(model.marks().size(), 1u);
    // The title shows the zero-based frame index unchanged.
    EXPECT_EQ(model.marks()[0].title, "标记 · 第 10 帧");
    EXPECT_EQ(model.marks()[0].frame, 10);
}

// Window managers take Alt+Space for their window menu; Alt+Shift+Space reaches the
// window and plays the work area smoothly the same way.
TEST_F(KeyDispatch, SmoothPlayWithOrWithoutShift) {
    EXPECT_TRUE(key(press(KeyPress::space, "A")));
    EXPECT_TRUE(key(press(KeyPress::space, "AS")));
    // A repeat, which is used up without adding a third call.
    EXPECT_TRUE(key(press(KeyPress::space, "AS", true)));
    EXPECT_EQ(calls, (std::vector<std::string>{"playPrepared", "playPrepared"}));
}

TEST_F(KeyDispatch, PreRenderKeyCancelsARunningOne) {
    // A progress value means that a pre-render is running, and the key that would start one then
    // cancels it.
    model.previewProgress.set(0.4);
    EXPECT_TRUE(key(press(KeyPress::r, "AS")));
    EXPECT_EQ(calls, (std::vector<std::string>{"cancelPreview"}));
}

TEST_F(KeyDispatch, LoopZoomPanelAndSelectionKeys) {
    // Looping is switched on first so that the next key can be seen to switch it off while it
    // widens the area to the whole film.
    model.loop.set(true);
    EXPECT_TRUE(key(press(KeyPress::x, "A")));
    EXPECT_EQ(model.area(), (ClosedRange{0, 599}));
    EXPECT_FALSE(model.loop());
    EXPECT_TRUE(key(press(KeyPress::l)));
    EXPECT_TRUE(model.loop());

    struct Case {
        std::uint16_t code;
        const char* mods;
        double from, to;
    } zooms[] = {{KeyPress::equal, "M", 40, 64}, {KeyPress::equal, "MS", 3, 6}, {KeyPress::minus, "M", 1.5, 1},
                 {KeyPress::minus, "MA", 8, 4},  {KeyPress::zero, "M", 12, 1}};
    // Each press doubles or halves the zoom within 1 to 64: 40 would become 80 and stops at 64,
    // and 1.5 would become 0.75 and stops at 1. Command-0 goes straight to 1. An added Shift or
    // Option makes no difference to these keys.
    for (const auto& c : zooms) {
        model.setZoom(c.from);
        EXPECT_TRUE(key(press(c.code, c.mods)));
        EXPECT_DOUBLE_EQ(model.viewport().zoom, c.to) << c.code << c.mods;
    }

    auto pumps = model.pumpPasses();
    EXPECT_TRUE(key(press(KeyPress::backslash, "M")));
    EXPECT_TRUE(model.inspector());
    // Opening the inspector has to run the pump, since a frame shown from the prepared clip has no
    // layers to inspect.
    EXPECT_GT(model.pumpPasses(), pumps);
    model.selected.set(2);
    EXPECT_TRUE(key(press(KeyPress::escape)));
    EXPECT_FALSE(model.selected());
}

TEST_F(KeyDispatch, PressesThatPassThrough) {
    model.index.set(300);
    struct Case {
        const char* why;
        KeyPress press;
    } cases[] = {
        {"Control-Space", press(KeyPress::space, "C")},
        {"Control-Right", press(KeyPress::right, "C")},
        {"Command-E", press(KeyPress::e, "M")},
        {"Shift-Command-S", press(KeyPress::s, "MS")},
        {"Command-L", press(KeyPress::l, "M")},
        {"Command-R", press(KeyPress::r, "M")},
        {"Option-I", press(KeyPress::i, "A")},
        {"Shift-I", press(KeyPress::i, "S")},
        {"Shift-Up", press(KeyPress::up, "S")},
        {"A letter", press(0, "")},
    };
    // These share their keys with real commands or lie close to them, so the modifiers have to be
    // matched as well as the code.
    for (const auto& c : cases) EXPECT_FALSE(key(c.press)) << c.why;

    // Each of the three presses would be handled but for the one flag changed on it.
    KeyPress typing = press(KeyPress::space);
    typing.textFocus = true;
    KeyPress otherWindow = press(KeyPress::right);
    otherWindow.stageWindow = false;
    KeyPress dialog = press(KeyPress::right);
    dialog.modal = true;
    for (const auto& p : {typing, otherWindow, dialog}) EXPECT_FALSE(key(p));

    // Loading, a failure and a missing project are each set alone and undone before the next, so
    // that each proves by itself that it blocks the keys.
    model.loading.set(true);
    EXPECT_FALSE(key(press(KeyPress::right)));
    model.loading.set(false);
    model.failure.set("无法打开");
    EXPECT_FALSE(key(press(KeyPress::space)));
    model.failure.set(std::nullopt);
    model.info.set(std::nullopt);
    EXPECT_FALSE(key(press(KeyPress::space)));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(model.index(), 300);
}

TEST_F(KeyDispatch, TheLibraryGetsEveryKeyWhileShown) {
    model.showLibrary.set(true);
    // Loading blocks keys for the editor, so this shows that the library is asked before that
    // check.
    model.loading.set(true);
    EXPECT_TRUE(key(press(KeyPress::down)));
    EXPECT_EQ(calls, (std::vector<std::string>{"libraryKey"}));
}

TEST_F(KeyDispatch, MarkingSetsTheWorkAreaAndLoops) {
    struct Case {
        std::uint16_t code;
        std::int64_t playhead;
        ClosedRange area;
    } cases[] = {
        {KeyPress::i, 150, {150, 200}}, {KeyPress::i, 250, {250, 599}}, {KeyPress::i, 200, {200, 200}},
        {KeyPress::o, 150, {100, 150}}, {KeyPress::o, 50, {0, 50}},     {KeyPress::o, 100, {100, 100}},
    };
    for (const auto& c : cases) {
        model.area.set(ClosedRange{100, 200});
        model.loop.set(false);
        model.index.set(c.playhead);
        EXPECT_TRUE(key(press(c.code)));
        EXPECT_EQ(model.area(), c.area) << c.code << " at " << c.playhead;
        EXPECT_TRUE(model.loop());
    }
}

TEST_F(KeyDispatch, ArrowsJumpBetweenSceneAndCueBoundaries) {
    // Boundaries: 0, 150, 360, 420, 480, 599.
    struct Case {
        std::uint16_t code;
        const char* mods;
        std::int64_t from, to;
    } cases[] = {
        {KeyPress::down, "", 0, 150},   {KeyPress::right, "A", 150, 360}, {KeyPress::down, "", 400, 420},
        {KeyPress::down, "", 480, 599}, {KeyPress::down, "", 599, 599},   {KeyPress::up, "", 599, 480},
        {KeyPress::left, "A", 151, 150}, {KeyPress::up, "", 150, 0},      {KeyPress::up, "", 0, 0},
    };
    // At 60 fps the scene starts at 2.5 and 6 s give 150 and 360, and the cue from 7 to 8 s gives
    // 420 and 480. A jump goes to the nearest boundary strictly beyond the playhead, so Up from
    // 151 lands on 150 but from 150 on 0.
    for (const auto& c : cases) {
        model.index.set(c.from);
        EXPECT_TRUE(key(press(c.code, c.mods)));
        EXPECT_EQ(model.index(), c.to) << c.code << c.mods << " from " << c.from;
    }
}

// The window's monitor calls the model's own key(): the same table on the model's own
// playback and pre-render operations.
TEST_F(KeyDispatch, TheModelsKeyActsOnTheModelItself) {
    model.index.set(42);
    EXPECT_TRUE(model.key(press(KeyPress::space)));
    EXPECT_TRUE(model.playing());
    EXPECT_TRUE(model.clock.has_value());
    EXPECT_TRUE(model.key(press(KeyPress::space)));
    EXPECT_FALSE(model.playing());
    // Pausing drops the clock, and the playhead stays where playback began because no tick has
    // run.
    EXPECT_FALSE(model.clock.has_value());
    EXPECT_EQ(model.index(), 42);

    EXPECT_TRUE(model.key(press(KeyPress::down)));
    EXPECT_EQ(model.index(), 150);
    EXPECT_TRUE(model.key(press(KeyPress::i)));
    // The upper end of 200 comes from SetUp.
    EXPECT_EQ(model.area(), (ClosedRange{150, 200}));
    EXPECT_TRUE(model.loop());

    // A running pre-render is cancelled at once.
    model.previewProgress.set(0.25);
    EXPECT_TRUE(model.key(press(KeyPress::r, "A")));
    // The main loop has not run since the press, so the progress must already be cleared when
    // key() returns.
    EXPECT_FALSE(model.previewProgress());
    // The model uses its own actions here, so the recording callbacks stay unused.
    EXPECT_TRUE(calls.empty());
}

TEST_F(KeyDispatch, AOneFrameTimelineStaysAtZero) {
    // With a single frame the first and last boundaries are both 0. There is nowhere to jump, yet
    // the keys are still used.
    model.info.set(test::timelineInfo(1));
    for (auto code : {KeyPress::down, KeyPress::up}) {
        EXPECT_TRUE(key(press(code)));
        EXPECT_EQ(model.index(), 0);
    }
}

} // namespace
