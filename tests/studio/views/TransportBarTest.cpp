/*
 * Drives a real transport bar, shown on a test screen, by setting model values, resizing and
 * clicking, then checks what comes out in the buttons, the layout, the model or the grabbed
 * pixels. The bar tests share one helper that holds project, model and bar together and finds a
 * button by the start of its help text. A changed tooltip therefore makes a lookup return null.
 * Where positions or fallback rows matter, events are processed before anything is read, because
 * layout work may still be queued. The progress ring is also tested alone, by sampling pixels on
 * its circle.
 */
#include "ViewsFixture.hpp"

#include "studio/views/FirstThatFits.hpp"
#include "studio/views/ProgressRing.hpp"
#include "studio/views/TransportBar.hpp"
#include "ui/StudioButton.hpp"
#include "ui/ToolButton.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

#include <cmath>

namespace velbo {
namespace {

// The order of the fields matters: the model is made from info, and the bar from both. Destruction
// runs in reverse, so the bar goes before the model it was given.
struct Bar {
    ProjectInfo info;
    std::unique_ptr<StudioModel> model;
    std::unique_ptr<TransportBar> bar;
    explicit Bar(bool sounds = true, int width = 1200)
        : info(test::viewsInfo(sounds)), model(test::openModel(info)), bar(std::make_unique<TransportBar>(*model, info)) {
        bar->resize(width, static_cast<int>(TransportBar::barHeight));
        test::showOn(bar.get(), 1);
    }
    void resize(int width) {
        bar->resize(width, static_cast<int>(TransportBar::barHeight));
        // Runs the pending layout events, so that callers can read rows and margins straight after
        // a resize.
        QApplication::processEvents();
    }
    // The visible button whose help text starts with `title`.
    QAbstractButton* button(const QString& title) const {
        // isVisibleTo ignores the state of the bar's own window and asks only whether something
        // between the button and the bar is hidden. A button in a row that is not shown is
        // skipped, even when its title matches.
        for (QAbstractButton* b : bar->buttons())
            if (b->isVisibleTo(bar.get()) && b->toolTip().startsWith(title)) return b;
        return nullptr;
    }
};

TEST(TransportBar, ClockLabelsGetTheirWholeText) {
    Bar b(true, 700);
    for (QLabel* label : b.bar->clock()->shown()->findChildren<QLabel*>())
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
}

// 619 and 620 are the two sides of the limit: at 620 the boundary buttons are back and the left
// margin grows from 10 to 16.
TEST(TransportBar, NarrowBelowSixHundredTwentyPoints) {
    Bar b;
    b.resize(619);
    EXPECT_EQ(b.button("上一个场景边界"), nullptr);
    EXPECT_EQ(b.button("下一个场景边界"), nullptr);
    EXPECT_EQ(b.bar->layout()->contentsMargins().left(), 10);
    b.resize(620);
    EXPECT_NE(b.button("上一个场景边界"), nullptr);
    EXPECT_NE(b.button("下一个场景边界"), nullptr);
    EXPECT_EQ(b.bar->layout()->contentsMargins().left(), 16);
}

// Sweeps 56 widths, from 1400 down to 300 in steps of 20. A shown index may stay or rise as the
// width shrinks but must not fall, or the bar would flicker between rows during a resize.
TEST(TransportBar, NarrowingFallsBackStepByStep) {
    Bar b;
    int last = 0;
    int lastClock = 0;
    for (int width = 1400; width >= 300; width -= 20) {
        b.resize(width);
        int row = b.bar->controls()->shownIndex();
        EXPECT_GE(row, last) << width;
        EXPECT_GE(b.bar->clock()->shownIndex(), lastClock) << width;
        last = row;
        lastClock = b.bar->clock()->shownIndex();
    }
    EXPECT_EQ(last, 3);
    EXPECT_EQ(lastClock, 2);
    // The last row: save still and the compact menu only.
    EXPECT_NE(b.button("保存当前帧 PNG"), nullptr);
    EXPECT_EQ(b.button("循环播放"), nullptr);
    // Widening again must bring back the first choice of both, so the fallback depends on the
    // present width and not on the widths before it.
    b.resize(1400);
    EXPECT_EQ(b.bar->controls()->shownIndex(), 0);
    EXPECT_EQ(b.bar->clock()->shownIndex(), 0);
}

TEST(TransportBar, MuteOnlyWithSoundsAndSaveStillDisabledDuringAnExport) {
    Bar silent(false);
    EXPECT_EQ(silent.button("仅静音预览"), nullptr);
    Bar b;
    // The cast keeps a null pointer null, so the assertion below still catches a missing button.
    auto* mute = static_cast<ToolButton*>(b.button("仅静音预览"));
    ASSERT_NE(mute, nullptr);
    mute->click();
    EXPECT_TRUE(b.model->muted());
    EXPECT_EQ(mute->title(), "恢复预览声音");
    EXPECT_EQ(mute->activeState(), true);
    // Setting the export progress is enough to disable the button; no export is started.
    b.model->progress.set(0.3);
    QAbstractButton* still = b.button("保存当前帧 PNG");
    ASSERT_NE(still, nullptr);
    EXPECT_FALSE(still->isEnabled());
}

TEST(TransportBar, SceneBoundariesAndFrameSteps) {
    Bar b;
    // Boundaries: 0, 60, 90, 120, 210, 599.
    struct Case {
        std::int64_t from;
        bool next;
        std::int64_t to;
    };
    // Jumps are strict: from 60 the previous boundary is 0, but from 61 it is 60. At the ends the
    // index stays, as 0 and 599 show. With 60 frames a second, 60 and 90 are the scene starts at 1
    // and 1.5 s, and 120 and 210 match the cue from 2 to 3.5 s.
    for (Case c : std::vector<Case>{{0, false, 0}, {60, false, 0}, {61, false, 60}, {90, true, 120}, {599, true, 599}, {598, true, 599}}) {
        b.model->index.set(c.from);
        b.button(c.next ? "下一个场景边界" : "上一个场景边界")->click();
        EXPECT_EQ(b.model->index(), c.to) << c.from << (c.next ? " next" : " previous");
    }
    b.model->index.set(0);
    b.button("上一帧")->click();
    EXPECT_EQ(b.model->index(), 0);
    // The playing flag is set directly, so the call has only to clear it and leave the index at
    // 42.
    b.model->playing.set(true);
    b.model->index.set(42);
    b.bar->playOrPause();
    EXPECT_FALSE(b.model->playing());
    EXPECT_EQ(b.model->index(), 42);
}

TEST(PreviewSettings, LabelShowsWidthAndRate) {
    Bar b;
    EXPECT_EQ(TransportBar::settingsText(*b.model, b.info), "4K · 60 fps");
    // A measured rate is shown with one decimal, so 59.74 becomes 59.7 and 57 becomes 57.0, while
    // the text without a measurement says plain 60.
    b.model->actualFPS.set(59.74);
    EXPECT_EQ(TransportBar::settingsText(*b.model, b.info), "4K · 59.7 fps");
    b.model->actualFPS.set(56.9);
    // The warning starts below 57, which is 95 percent of the timeline's 60 fps: 56.9 warns and
    // 57.0 does not.
    EXPECT_TRUE(TransportBar::settingsWarning(*b.model));
    QAbstractButton* settings = b.button("播放与预览设置");
    ASSERT_NE(settings, nullptr);
    // The label's text is drawn in the warning colour.
    auto inked = [&](const QColor& color) {
        QImage image = test::grab(settings);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (test::near(image.pixelColor(x, y), color, 12)) return true;
        return false;
    };
    EXPECT_TRUE(inked(Theme::warning.resolve(Appearance::dark)));
    b.model->actualFPS.set(57.0);
    EXPECT_FALSE(TransportBar::settingsWarning(*b.model));
    EXPECT_FALSE(inked(Theme::warning.resolve(Appearance::dark)));
    // Only the requested width changes here and nothing is loaded; the expected 1920 px equals the
    // width in the project info, not the 960 asked for.
    b.model->previewWidth.set(960);
    EXPECT_EQ(TransportBar::settingsText(*b.model, b.info), "1920 px · 57.0 fps");
}

TEST(PreviewSettings, ChoosingAWidthReloadsOnceAndTheCheckedOneDoesNothing) {
    Bar b;
    // A folder that is never read: the test watches only that one load starts.
    b.model->directory.set(std::filesystem::path("/nonexistent/velbo-film"));
    // Taken after the directory is set, so that the comparisons below count only what the menu
    // entries cause.
    auto revision = b.model->sourceRevision;
    QMenu menu;
    b.bar->fillSettings(menu, false);
    auto item = [&](const QString& text) -> QAction* {
        for (QAction* action : menu.actions())
            if (action->text() == text) return action;
        return nullptr;
    };
    ASSERT_NE(item("4K UHD"), nullptr);
    EXPECT_FALSE(item("4K UHD")->icon().isNull());
    // The entry with the icon is the current choice, and triggering it must leave the revision
    // alone. The original size then stores a width of 0 and raises the revision by exactly one.
    item("4K UHD")->trigger();
    EXPECT_EQ(b.model->sourceRevision, revision);
    ASSERT_NE(item("原始尺寸"), nullptr);
    item("原始尺寸")->trigger();
    EXPECT_EQ(b.model->previewWidth(), 0);
    EXPECT_EQ(b.model->sourceRevision, revision + 1);
    EXPECT_TRUE(b.model->loading());
    EXPECT_NE(item("预览分辨率 · 60 fps"), nullptr);
    EXPECT_NE(item("预渲染工作区   Alt+R"), nullptr);
    EXPECT_EQ(item("清除预览缓存"), nullptr);
}

// The measured rate changes the readout's width ("60", "9.5", "59.3"); the settings
// button keeps its frame, so the group it ends does not move sideways.
TEST(PreviewSettings, TheReadoutKeepsItsPlaceAsTheRateChanges) {
    Bar b;
    QAbstractButton* settings = b.button("播放与预览设置");
    ASSERT_NE(settings, nullptr);
    QApplication::processEvents();
    // Mapped into the bar's coordinates, because a position relative to the button's parent would
    // not change if the whole group moved.
    const QRect frame(settings->mapTo(b.bar.get(), QPoint(0, 0)), settings->size());
    for (double rate : {9.5, 59.3, 47.0}) {
        b.model->actualFPS.set(rate);
        QApplication::processEvents();
        EXPECT_EQ(QRect(settings->mapTo(b.bar.get(), QPoint(0, 0)), settings->size()), frame) << rate;
    }
}

// While pre-rendering, the ring stands before the percentage, not over it.
TEST(PreviewSettings, TheRingStandsBeforeThePercentage) {
    Bar b;
    // A progress value alone switches the button to its cancel title, which the lookup below
    // relies on.
    b.model->previewProgress.set(0.42);
    QApplication::processEvents();
    auto* smooth = qobject_cast<StudioButton*>(b.button("取消预渲染"));
    ASSERT_NE(smooth, nullptr);
    auto* ring = smooth->findChild<ProgressRing*>();
    ASSERT_NE(ring, nullptr);
    ASSERT_TRUE(ring->isVisible());
    ASSERT_FALSE(smooth->text().isEmpty());
    const QRectF slot = smooth->leadingFrame();
    EXPECT_GE(slot.width(), ProgressRing::side);
    // The slot has fractional edges and the ring's geometry whole ones, so a pixel of rounding is
    // allowed on either side.
    EXPECT_GE(ring->geometry().left(), static_cast<int>(slot.left()) - 1);
    EXPECT_LE(ring->geometry().right(), static_cast<int>(std::ceil(slot.right())) + 1);
    // The label starts after the slot and its gap, so the text is clear of the ring.
    EXPECT_GE(smooth->sizeHint().width(), ProgressRing::side + 2 * 4);
    QImage image = test::grab(smooth);
    QDir().mkpath(VELBO_SOUND_SHOTS_DIR);
    EXPECT_TRUE(image.save(QStringLiteral(VELBO_SOUND_SHOTS_DIR "/pre-render-ring.png")));
    b.model->previewProgress.set(std::nullopt);
}

TEST(PreviewSettings, RingCoversTheDonePartClockwiseFromTwelve) {
    QWidget host;
    auto* ring = new ProgressRing(&host);
    ring->setProgress(0.25);
    host.resize(ProgressRing::side, ProgressRing::side);
    test::showOn(&host, 2);
    QImage image = test::grab(ring);
    QColor ink = Theme::accentInk.resolve(Appearance::dark);
    // In device pixels: the ring's radius is 7.5 points, 15 pixels, about the middle.
    double c = ProgressRing::side; // the centre, 17 points × 2 / 2
    // Angles run clockwise from twelve, hence sine for x and minus cosine for y. At 45 degrees the
    // offset is 15 × 0.707 = 10.6, which gives pixel (27, 6) about the centre 17.
    auto at = [&](double degrees) {
        double r = 15, a = degrees * M_PI / 180;
        return image.pixelColor(static_cast<int>(c + r * std::sin(a)), static_cast<int>(c - r * std::cos(a)));
    };
    // A quarter covers 0 to 90 degrees. The sample at 135 would catch an arc that is too long, and
    // the one at 315 an arc drawn the other way round.
    EXPECT_TRUE(test::near(at(45), ink, 60));   // half past twelve to three
    EXPECT_FALSE(test::near(at(135), ink, 60)); // three to six
    EXPECT_FALSE(test::near(at(315), ink, 60)); // before twelve
}

} // namespace
} // namespace velbo
