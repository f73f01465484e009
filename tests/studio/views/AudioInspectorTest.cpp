// The mixer panel offscreen: level sliders and readouts, mute and solo buttons and what
// assistive technologies read of them, clip lists, clip jumps, the synthesis switch, the
// review button's readiness and the lane menu's settings shown here; and its pictures.
#include "ViewsFixture.hpp"

#include "studio/views/AccessibleValue.hpp"
#include "studio/views/AudioInspector.hpp"
#include "studio/views/LaneIcons.hpp"
#include "studio/views/LazyRows.hpp"
#include "studio/views/SoundReviewPanel.hpp"
#include "studio/views/TimelineToolbar.hpp"
#include "support/MainLoop.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioIcon.hpp"
#include "ui/StudioLabel.hpp"

#include <QAccessible>
#include <QCheckBox>
#include <QMenu>
#include <QScrollBar>
#include <QSlider>

namespace velbo {
namespace {

using test::clipOf;
using test::soundOf;

// Four lanes: a master of one clip, a voice of `voiceClips` clips, a reference music
// track and effects of two clips.
ProjectInfo mixerInfo(int voiceClips = 5) {
    ProjectInfo info = test::viewsInfo(false);
    std::vector<AudioPlan::Clip> voice;
    // Starts run 0.5, 2.0, 3.5 and so on, so the clips follow one another in the lane. Each file
    // name holds an ampersand, which Qt button text reads as a mnemonic mark unless it is escaped.
    for (int i = 0; i < voiceClips; ++i)
        voice.push_back(clipOf("/sounds/line " + std::to_string(i + 1) + " & more.wav", AudioLane::voice, 0.5 + 1.5 * i, 1.25));
    // The order counts: the clip jump test replaces index 1 and relies on it being the voice lane.
    info.sounds = {soundOf(AudioLane::master, {clipOf("/sounds/bed.wav", AudioLane::master, 0, 10)}),
                   soundOf(AudioLane::voice, voice, false, "/sounds/voice.caf"),
                   soundOf(AudioLane::music, {clipOf("/refs/主题 theme.wav", AudioLane::music, 0, 10)}, true,
                           "/refs/主题 theme.wav"),
                   soundOf(AudioLane::effects, {clipOf("/sounds/hit.wav", AudioLane::effects, 2, 0.2),
                                                clipOf("/sounds/whoosh.wav", AudioLane::effects, 6, 0.4)},
                           false, "/sounds/effects.caf")};
    // The plan takes the same clips as the lanes, so the two agree here. The review test swaps in
    // an empty plan to get one without sound.
    for (const auto& sound : info.sounds)
        for (const auto& clip : sound->clips()) info.plan.clips.push_back(clip);
    return info;
}

// One inspector over its own model, with a count of the times it asked to be dismissed. The
// inspector is built on a reference to the model and is declared last, so it is destroyed first.
// Its callback captures `this`, so a Panel must stay where it was built.
struct Panel {
    ProjectInfo info;
    std::unique_ptr<StudioModel> model;
    int dismissed = 0;
    std::unique_ptr<AudioInspector> inspector;

    // Members are initialised in declaration order, so `info` is already filled when openModel
    // reads it. The parameter has been moved from by then and must not be used.
    explicit Panel(ProjectInfo projectInfo = mixerInfo()) : info(std::move(projectInfo)), model(test::openModel(info)) {
        inspector = std::make_unique<AudioInspector>(*model, info, [this] { ++dismissed; });
    }
    const AudioInspector::LaneRow& lane(AudioLane lane) const {
        for (const auto& row : inspector->lanes())
            if (row.sound->lane() == lane) return row;
        // A missing lane throws, so a test stops there instead of going on with a row that doesn't
        // exist.
        throw std::logic_error("no row");
    }
    const StudioSound& sound(AudioLane lane) const { return *this->lane(lane).sound; }
};

// Levels are linear and the readout is 20·log10 of them: 0.5 gives -6.02, written "-6.0 dB", and
// 0.1 gives -20. Zero has no finite decibel value, so it reads as the word for mute. A lane
// without a stored level stands at the top of the slider, at 0 dB.
TEST(AudioInspector, LevelsShowOnTheSliderAndInDecibels) {
    struct Case {
        std::optional<double> level;
        int slider;
        const char* readout;
    };
    for (const Case& c : {Case{std::nullopt, AudioInspector::sliderSteps, "0.0 dB"}, Case{0.0, 0, "静音"},
                          Case{0.5, 500, "-6.0 dB"}, Case{0.1, 100, "-20.0 dB"}}) {
        SCOPED_TRACE(c.readout);
        Panel panel;
        // The level is set after the inspector was built, so the row has to follow the model and
        // not just read it once.
        if (c.level) panel.model->setLevel(*c.level, panel.sound(AudioLane::voice));
        const auto& row = panel.lane(AudioLane::voice);
        EXPECT_EQ(row.slider->value(), c.slider);
        EXPECT_EQ(row.readout->text(), QString::fromUtf8(c.readout));
        EXPECT_EQ(AccessibleValue::of(row.slider), QString::fromUtf8(c.readout));
        EXPECT_EQ(row.slider->accessibleName(), "人声试听音量");
    }
    // Moving the slider sets the lane's level; the C locale writes the readout.
    QLocale::setDefault(QLocale(QLocale::German));
    // This panel is built under the German default locale, which writes a decimal comma. A readout
    // formatted with the default locale would come out as "-6,0 dB".
    Panel panel;
    panel.lane(AudioLane::effects).slider->setValue(500);
    // The map gains an entry for the moved lane alone; the untouched lanes stay without one.
    EXPECT_EQ(panel.model->levels(), (std::map<AudioLane, double>{{AudioLane::effects, 0.5}}));
    EXPECT_EQ(panel.lane(AudioLane::effects).readout->text(), "-6.0 dB");
    // The default locale is shared by the whole process, so it is put back for the tests that
    // follow. The checks above are non-fatal, so this line is reached even when one of them fails.
    QLocale::setDefault(QLocale::c());
}

// The accessible name stays the same while the value tells on from off, and the tooltip names what
// the next click would do. The button pointers are taken once and read again after each change, so
// the inspector has to update its buttons in place.
TEST(AudioInspector, MuteAndSoloButtonsSayWhatTheyDo) {
    Panel panel;
    EXPECT_EQ(panel.lane(AudioLane::music).mute, nullptr); // a reference sound
    StudioButton* mute = panel.lane(AudioLane::voice).mute;
    ASSERT_NE(mute, nullptr);
    EXPECT_EQ(mute->accessibleName(), "人声静音");
    EXPECT_EQ(mute->toolTip(), "静音人声");
    EXPECT_EQ(AccessibleValue::of(mute), "已关闭");
    mute->click();
    EXPECT_TRUE(panel.model->mutedLanes().contains(AudioLane::voice));
    // What assistive technologies are told.
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(mute);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->text(QAccessible::Name), "人声静音");
    EXPECT_EQ(read->text(QAccessible::Value), "已开启");
    QAccessibleInterface* level = QAccessible::queryAccessibleInterface(panel.lane(AudioLane::voice).slider);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->role(), QAccessible::Slider);
    EXPECT_EQ(level->text(QAccessible::Name), "人声试听音量");
    EXPECT_EQ(level->text(QAccessible::Value), "0.0 dB");
    EXPECT_EQ(mute->toolTip(), "取消静音人声");
    EXPECT_EQ(AccessibleValue::of(mute), "已开启");
    EXPECT_EQ(mute->leadingSymbol()->name, "speaker.slash");

    // The music lane is a reference without a mute button, yet it can still be soloed.
    StudioButton* solo = panel.lane(AudioLane::music).solo;
    EXPECT_EQ(solo->accessibleName(), "音乐独听");
    solo->click();
    EXPECT_EQ(panel.model->solo(), AudioLane::music);
    EXPECT_EQ(solo->text(), "退出独听");
    EXPECT_EQ(AccessibleValue::of(solo), "已开启");
    // A solo keeps the muted lanes.
    EXPECT_TRUE(panel.model->mutedLanes().contains(AudioLane::voice));
    // Reset clears the solo and the mutes together, where leaving out either would fail one of the
    // two checks below.
    panel.inspector->resetButton()->click();
    EXPECT_EQ(solo->text(), "独听");
    EXPECT_EQ(AccessibleValue::of(mute), "已关闭");
}

// A lane of one clip gets no list at all. Two rows take 52 pixels, or 26 each; five at that rate
// would need 130, so the list stops at 120 and scrolls.
TEST(AudioInspector, ClipListsHoldTheirRowsAndOpenOneAtATime) {
    struct Case {
        int clips;
        int height; // 0: no clip section
        bool scrolls;
    };
    for (const Case& c : {Case{1, 0, false}, Case{2, 52, false}, Case{5, 120, true}, Case{8, 120, true}}) {
        SCOPED_TRACE(c.clips);
        Panel panel(mixerInfo(c.clips));
        // isVisible() is true only when the ancestors are shown too, so without this the checks on
        // open lists would fail.
        panel.inspector->show();
        const auto& voice = panel.lane(AudioLane::voice);
        if (!c.height) {
            EXPECT_EQ(voice.clipsToggle, nullptr);
            EXPECT_EQ(voice.clips, nullptr);
            continue;
        }
        ASSERT_NE(voice.clipsToggle, nullptr);
        EXPECT_FALSE(voice.clips->isVisible());
        EXPECT_EQ(AccessibleValue::of(voice.clipsToggle), "已收起");
        voice.clipsToggle->click();
        EXPECT_TRUE(voice.clips->isVisible());
        EXPECT_EQ(voice.clips->height(), c.height);
        EXPECT_EQ(voice.clips->verticalScrollBar()->maximum() > 0, c.scrolls);
        EXPECT_EQ(AccessibleValue::of(voice.clipsToggle), "已展开");
        EXPECT_EQ(voice.clipsChevron->symbol(), "chevron.down");

        // Another lane's list closes this one.
        panel.lane(AudioLane::effects).clipsToggle->click();
        // A single optional lane holds which list is open, so opening one closes the other. A
        // second click on the open lane's toggle leaves none open.
        EXPECT_EQ(panel.inspector->expanded(), AudioLane::effects);
        EXPECT_FALSE(voice.clips->isVisible());
        EXPECT_TRUE(panel.lane(AudioLane::effects).clips->isVisible());
        panel.lane(AudioLane::effects).clipsToggle->click();
        EXPECT_EQ(panel.inspector->expanded(), std::nullopt);
    }
}

// Start times become frames at 60 per second, rounded and then held to the last frame: 0.5 s gives
// 30, 1/120 s gives 0.5 and rounds to 1, and 12 s would give 720 but stops at 599.
TEST(AudioInspector, AClipJumpsToItsFrameAndCloses) {
    struct Case {
        double start;
        std::int64_t frame;
    };
    for (const Case& c : {Case{0.5, 30}, Case{1.0 / 120, 1}, Case{12, 599}}) {
        SCOPED_TRACE(c.start);
        ProjectInfo info = mixerInfo(0);
        // Two clips are needed, since a lane with one has no list to open. The second starts at 0,
        // before the first in each case, so row 0 also shows that rows keep the given order and
        // are not sorted by start.
        info.sounds[1] = soundOf(AudioLane::voice, {clipOf("/sounds/a.wav", AudioLane::voice, c.start, 1),
                                                    clipOf("/sounds/b.wav", AudioLane::voice, 0, 1)});
        Panel panel(info);
        // Frame 200 is none of the expected results, so a click that does nothing cannot pass.
        panel.model->index.set(200);
        panel.inspector->show();
        panel.lane(AudioLane::voice).clipsToggle->click();
        auto* row = qobject_cast<QAbstractButton*>(panel.lane(AudioLane::voice).clips->row(0));
        ASSERT_NE(row, nullptr);
        row->click();
        EXPECT_EQ(panel.model->index(), c.frame);
        EXPECT_EQ(panel.dismissed, 1);
    }
}

// The switch exists only when a reference lane is listed in `referenceScores`; otherwise the
// accessor returns null. It starts checked, and a click both turns synthesis off in the model and
// dismisses the panel.
TEST(AudioInspector, TheSynthesisSwitchOnlyForScoredReferences) {
    Panel plain;
    EXPECT_EQ(plain.inspector->synthesisSwitch(), nullptr);

    ProjectInfo info = mixerInfo();
    info.referenceScores = {AudioLane::music};
    Panel scored(info);
    QCheckBox* synthesis = scored.inspector->synthesisSwitch();
    ASSERT_NE(synthesis, nullptr);
    EXPECT_EQ(synthesis->text(), "从工程源码合成参考轨");
    EXPECT_TRUE(synthesis->isChecked());
    synthesis->click();
    EXPECT_FALSE(scored.model->synthesize());
    EXPECT_EQ(scored.dismissed, 1);
}

TEST(AudioInspector, TheReferenceLibraryRow) {
    Panel panel;
    // The panel is never shown in this test, so isVisible() would be false throughout. isHidden()
    // reads the button's own flag and tells the two states apart.
    EXPECT_TRUE(panel.inspector->disconnectButton()->isHidden());
    panel.model->referenceRoot.set(std::filesystem::path("/music/参考库"));
    EXPECT_FALSE(panel.inspector->disconnectButton()->isHidden());
    panel.inspector->disconnectButton()->click();
    EXPECT_FALSE(panel.model->referenceRoot());
    EXPECT_EQ(panel.dismissed, 1);
    EXPECT_TRUE(panel.inspector->disconnectButton()->isHidden());
    // The count goes from 1 to 2: choosing a library dismisses the panel just as disconnecting
    // does.
    panel.inspector->libraryButton()->click();
    EXPECT_EQ(panel.dismissed, 2);
}

TEST(AudioInspector, TheReviewWaitsForAReadyModelAndAPlanWithSound) {
    // `setUp` may change the model or the project info, because readiness depends on both. Each
    // blocking case changes one thing from the ready state, so a failure points to its own
    // condition.
    struct Case {
        const char* name;
        std::function<void(StudioModel&, ProjectInfo&)> setUp;
        bool enabled;
    };
    const Case cases[] = {
        {"ready", [](StudioModel&, ProjectInfo&) {}, true},
        {"sound being prepared", [](StudioModel& m, ProjectInfo&) { m.preparingSound.set(true); }, false},
        {"references pending", [](StudioModel&, ProjectInfo& i) { i.pendingReferences = true; }, false},
        {"loading", [](StudioModel& m, ProjectInfo&) { m.loading.set(true); }, false},
        {"no sound in the plan", [](StudioModel&, ProjectInfo& i) { i.plan = AudioPlan(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectInfo info = mixerInfo();
        auto model = test::openModel(info);
        c.setUp(*model, info);
        // Set after `setUp`, so the model and the inspector get the same changed info.
        model->info.set(info);
        AudioInspector inspector(*model, info, [] {});
        EXPECT_EQ(inspector.checkButton()->isEnabled(), c.enabled);
    }
    // Enabled once the sound is ready.
    ProjectInfo info = mixerInfo();
    auto model = test::openModel(info);
    model->preparingSound.set(true);
    // Built while the sound is still being prepared, so the button can become enabled only by
    // following the model's later change.
    AudioInspector inspector(*model, info, [] {});
    model->preparingSound.set(false);
    EXPECT_TRUE(inspector.checkButton()->isEnabled());
}

// The lane menu and the inspector share nothing but the model, so the mute has to travel from the
// menu action through the model to this button.
TEST(AudioInspector, AMuteChosenInTheLaneMenuShowsHere) {
    Panel panel;
    LaneIcons icons(*panel.model, panel.info, LaneLayout(panel.info));
    QMenu menu;
    icons.fillMenu(menu, panel.sound(AudioLane::effects));
    QAction* mute = nullptr;
    for (QAction* action : menu.actions())
        if (action->text() == "静音") mute = action;
    // The action is found by its text, so a renamed entry stops the test here and not at a null
    // pointer.
    ASSERT_NE(mute, nullptr);
    mute->trigger();
    StudioButton* button = panel.lane(AudioLane::effects).mute;
    EXPECT_TRUE(button->buttonStyle().active);
    EXPECT_EQ(AccessibleValue::of(button), "已开启");
    EXPECT_EQ(button->toolTip(), "取消静音音效");
}

TEST(AudioInspector, TheReviewTakesItsPlaceInThePopoverWhichFollowsItsWidth) {
    ProjectInfo info = mixerInfo();
    auto model = test::openModel(info);
    TimelineToolbar toolbar(*model, info);
    toolbar.resize(900, static_cast<int>(TimelineToolbar::barHeight));
    test::showOn(&toolbar, 1);
    toolbar.soundButton()->click();
    // A QPointer turns null when its widget is destroyed, which is how the last line sees that the
    // popover is gone.
    QPointer<QWidget> popover = toolbar.popover();
    ASSERT_TRUE(popover);
    auto* inspector = popover->findChild<AudioInspector*>();
    ASSERT_NE(inspector, nullptr);
    // Widths are read after pending events have run, because layout changes can reach the popover
    // through the event loop.
    QApplication::processEvents();
    EXPECT_EQ(popover->width(), AudioInspector::panelWidth);

    // Playback is on beforehand so that opening the review can be seen to stop it.
    model->playing.set(true);
    inspector->checkButton()->click();
    EXPECT_FALSE(model->playing());
    ASSERT_TRUE(inspector->checking());
    QApplication::processEvents();
    EXPECT_EQ(popover->width(), SoundReviewPanel::contentWidth + 2 * SoundReviewPanel::padding);
    inspector->review()->backButton()->click();
    QApplication::processEvents();
    EXPECT_FALSE(inspector->checking());
    EXPECT_EQ(popover->width(), AudioInspector::panelWidth);

    // The back button returned to the mixer; the done button closes the whole popover. Its
    // deletion may come later, so the test keeps the main loop running until the pointer is null.
    inspector->setChecking(true);
    inspector->review()->doneButton()->click();
    ASSERT_TRUE(test::runMainUntil([&] { return popover.isNull(); }, 120));
}

// Writes four pictures, two appearances at two scales. The test checks that each file is saved and
// compares it with nothing, so changes in looks have to be judged by eye.
TEST(AudioInspector, Screenshots) {
    for (Appearance appearance : {Appearance::dark, Appearance::light}) {
        for (double scale : {1.0, 2.0}) {
            Panel panel;
            // The state is mixed on purpose: a muted lane, a soloed one, a lowered level and a
            // library path with an ampersand and Chinese text appear in one picture.
            panel.model->mutedLanes.set({AudioLane::effects});
            panel.model->toggleSolo(AudioLane::voice);
            panel.model->setLevel(0.5, panel.sound(AudioLane::master));
            panel.model->referenceRoot.set(std::filesystem::path("/home/me/参考音轨库 & stems"));
            test::showOn(panel.inspector.get(), scale, appearance);
            panel.lane(AudioLane::voice).clipsToggle->click();
            QApplication::processEvents();
            EXPECT_TRUE(test::grab(panel.inspector.get())
                            .save(test::shotPath("mixer", appearance, scale, QStringLiteral(VELBO_SOUND_SHOTS_DIR))));
        }
    }
}

} // namespace
} // namespace velbo
