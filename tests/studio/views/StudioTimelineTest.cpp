/*
 * Sends mouse, wheel, pinch and accessibility input to a StudioTimeline and checks what it does to
 * the model: playhead index, work area, viewport and playback. Timeline fixes the geometry at 80
 * points per second over 600 frames, so a position x at zoom 1 means x / 80 seconds and x / 80 ×
 * 60 frames. Input changes the model, and the view takes its window and handles from there, so the
 * tests read both sides. The later tests count redraws of the static layers and follow the
 * background task for finer thumbnails.
 */
#include "ViewsFixture.hpp"

#include "studio/views/StudioTimeline.hpp"

#include <QAccessible>
#include <QDialog>
#include <QPointingDevice>
#include <QWheelEvent>

#include <cmath>
#include <functional>
#include <set>

namespace velbo {
namespace {

// An 800-point track area over the 10 s timeline: 80 points per second at zoom 1.
struct Timeline {
    // Declared first because the initialiser below builds the model from this member, after the
    // parameter has been moved into it. The view is destroyed before the model.
    ProjectInfo info;
    std::unique_ptr<StudioModel> model;
    std::unique_ptr<StudioTimeline> view;

    explicit Timeline(ProjectInfo project = test::viewsInfo(false)) : info(std::move(project)), model(test::openModel(info)) {
        view = std::make_unique<StudioTimeline>(*model, info);
        // 868 points are the 800 of the track area plus 68 for column and padding.
        view->resize(868, view->minimumSizeHint().height());
        test::showOn(view.get(), 1);
        // Each case starts with no key held, whatever the case before it left.
        for (Qt::Key key : {Qt::Key_Alt, Qt::Key_Control, Qt::Key_Shift, Qt::Key_Meta}) QTest::keyRelease(view.get(), key);
    }
    // A point of the track area in the view's coordinates.
    QPointF at(double x, double y) const { return view->areaRect().topLeft() + QPointF(x, y); }
    // Presses and releases at fractional points; QTest's take whole ones.
    void press(double x, double y) { send(QEvent::MouseButtonPress, x, y, Qt::LeftButton); }
    // The point is rounded to whole coordinates here, so tests with modifier keys should use whole
    // positions.
    void press(double x, double y, Qt::KeyboardModifiers keys) { QTest::mousePress(view.get(), Qt::LeftButton, keys, at(x, y).toPoint()); }
    // The last argument is the button state after the event, as Qt defines it: left for a press,
    // none for a release.
    void send(QEvent::Type type, double x, double y, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at(x, y), view->mapToGlobal(at(x, y)), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &event);
    }
    void move(double x, double y) {
        // A move is caused by no button but reports the left one as held, which makes it part of a
        // drag.
        QMouseEvent event(QEvent::MouseMove, at(x, y), view->mapToGlobal(at(x, y)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &event);
    }
    void release(double x, double y) { send(QEvent::MouseButtonRelease, x, y, Qt::NoButton); }
    void release(double x, double y, Qt::KeyboardModifiers keys) { QTest::mouseRelease(view.get(), Qt::LeftButton, keys, at(x, y).toPoint()); }
};

TEST(StudioTimeline, AreaIsAsWideAsTheViewLessColumnAndPadding) {
    Timeline t;
    EXPECT_DOUBLE_EQ(t.view->areaRect().width(), 800);
    EXPECT_DOUBLE_EQ(t.view->window().scale(), 80);
}

TEST(StudioTimeline, PressNearAHandleDragsIt) {
    // Work area 60…65: handles at x 80 and 88.
    struct Case {
        // The upper bound is inclusive, so its handle stands at the end of frame 65: 66 / 60 s ×
        // 80 = 88. The lower one stands at the start of frame 60, at 80.
        double x, y;
        std::optional<StudioTimeline::Handle> handle;
    };
    // The cases sit on both sides of the reach: 6.9 points away still grabs and 7.5 does not,
    // while y 28 is inside and 29 is below it. At x 84 both handles are 4 points away.
    for (Case c : std::vector<Case>{{80 - 6.9, 20, StudioTimeline::Handle::lower},
                                    {84, 28, StudioTimeline::Handle::upper}, // exactly between: the upper
                                    {88 + 6, 10, StudioTimeline::Handle::upper},
                                    {80, 29, std::nullopt},
                                    {80 - 7.5, 20, std::nullopt}}) {
        Timeline t;
        t.model->loop.set(true);
        t.model->area.set(ClosedRange{60, 65});
        t.press(c.x, c.y);
        EXPECT_EQ(t.view->handle(), c.handle) << c.x << ", " << c.y;
        // A press that misses both handles still starts scrubbing; only handle() tells the two
        // kinds of drag apart.
        EXPECT_TRUE(t.model->scrubbing());
        t.release(c.x, c.y);
        EXPECT_FALSE(t.model->scrubbing());
        EXPECT_EQ(t.view->handle(), std::nullopt);
    }
}

TEST(StudioTimeline, HandleDragsKeepTheWorkAreaInsideTheTimeline) {
    Timeline t;
    t.model->loop.set(true);
    t.model->area.set(ClosedRange{60, 299}); // handles at x 80 and 400
    t.press(400, 20);
    t.move(790, 20);
    t.move(805, 20); // past the end
    // 805 / 80 s lies past the 10 s timeline and is held at 599, the last of its 600 frames. The
    // playhead follows the dragged bound.
    EXPECT_EQ(t.model->area(), (ClosedRange{60, 599}));
    EXPECT_EQ(t.model->index(), 599);
    t.move(30, 20); // left of the lower bound: collapsed onto it
    EXPECT_EQ(t.model->area(), (ClosedRange{60, 60}));
    t.release(30, 20);

    // The area is 60…60 now, so the handles are only 1.33 points apart, at 80 and 81.33; x 80 is
    // nearest to the lower one.
    t.press(80, 20); // the lower handle, dragged left of time 0
    t.move(-40, 20);
    EXPECT_EQ(t.model->area(), (ClosedRange{0, 60}));
    EXPECT_EQ(t.model->index(), 0);
    t.release(-40, 20);
}

TEST(StudioTimeline, ScrubbingSnapsWithinSixPointsUnlessAltIsHeld) {
    Timeline t;
    t.model->mark(120, StudioMark::Kind::bookmark, "标记"); // 2 s, x 160
    // 5 points right of the mark and so within reach: the playhead takes the mark's frame 120
    // instead of the 124 that lies under the pointer.
    t.press(165, 100);
    EXPECT_EQ(t.model->index(), 120);
    EXPECT_EQ(t.view->guide(), 2.0);
    QImage shot = test::grab(t.view.get());
    // The guide line in the ok colour over the full height.
    QPoint line = t.at(160.5, 100).toPoint();
    EXPECT_TRUE(test::near(shot.pixelColor(line), Theme::ok.resolve(Appearance::dark), 40));
    t.move(167, 100); // 7 points: no snap
    EXPECT_EQ(t.view->guide(), std::nullopt);
    EXPECT_EQ(t.model->index(), 125); // round(2.0875 × 60)
    t.release(167, 100);

    // The same point as the first press, now with Alt, so the modifier alone explains the
    // different frame.
    t.press(165, 100, Qt::AltModifier);
    EXPECT_EQ(t.view->guide(), std::nullopt);
    EXPECT_EQ(t.model->index(), 124); // round(2.0625 × 60), halves away from zero
    t.release(165, 100, Qt::AltModifier);
}

TEST(StudioTimeline, EqualSnapDistancesPickTheLaterCandidate) {
    ProjectInfo info = test::viewsInfo(false);
    // 1.95 s is x 156 and the mark at 2.05 s is x 164, both within six points of the press at 160.
    info.snapTimes = {1.95};
    Timeline t(info);
    t.model->mark(123, StudioMark::Kind::problem, "x"); // 2.05 s
    t.press(160, 100);                                   // 2.0 s: 4 points from each
    EXPECT_EQ(t.view->guide(), 2.05);
    EXPECT_EQ(t.model->index(), 123);
    t.release(160, 100);
}

TEST(StudioTimeline, ReleaseResumesADragBegunWhilePlaying) {
    Timeline t;
    t.model->playing.set(true);
    // The press pauses playback for the length of the drag, and the release starts it again only
    // because it was running before.
    t.press(400, 100);
    EXPECT_FALSE(t.model->playing());
    t.move(480, 100);
    EXPECT_EQ(t.model->index(), 360);
    t.release(480, 100);
    EXPECT_TRUE(t.model->playing());
    EXPECT_EQ(t.model->index(), 360);

    // The counterpart: a drag begun while paused must not start playback. 240 / 80 × 60 gives
    // frame 180.
    t.model->playing.set(false);
    t.press(240, 100);
    t.release(240, 100);
    EXPECT_FALSE(t.model->playing());
    EXPECT_EQ(t.model->index(), 180);
}

TEST(StudioTimeline, DoubleClickOnASceneSelectsItAtTheSecondRelease) {
    Timeline t;
    // Scene 2 covers 1.0–1.5 s: x 80 to 120, row 0 from y 70.
    QTest::mouseDClick(t.view.get(), Qt::LeftButton, {}, t.at(100, 79).toPoint());
    // Sent separately because the selection belongs to this release, not to the double click
    // itself.
    QTest::mouseRelease(t.view.get(), Qt::LeftButton, {}, t.at(100, 79).toPoint());
    // The scene ends at 1.5 s, which is frame 90 and already outside, so the inclusive area stops
    // at 89.
    EXPECT_EQ(t.model->area(), (ClosedRange{60, 89}));
    EXPECT_TRUE(t.model->loop());
    EXPECT_EQ(t.model->index(), 60);
    EXPECT_FALSE(t.model->scrubbing());
}

TEST(StudioTimeline, ScrollbarThumbIsHalfTheWidthAtZoomOneAndPansWhenDragged) {
    Timeline t;
    // The centre may run from one end of the timeline to the other, so the bar covers the duration
    // plus one visible span. At zoom 2 that is 10 + 5 s, and the thumb is 5 / 15 of the width; at
    // zoom 1 it is 10 / 20.
    t.model->viewport.set(TimelineViewport{2, 0.5, false});
    QRectF bar = t.view->scrollbarRect();
    // Thumb 800 / 3 wide; a press outside it centres it under the pointer.
    QPoint left = bar.topLeft().toPoint() + QPoint(10, 6);
    QTest::mousePress(t.view.get(), Qt::LeftButton, {}, left);
    // 10 points into the bar stand for about -2.3 s, which is held at the lowest centre, 0.
    EXPECT_DOUBLE_EQ(t.model->viewport().center, 0);
    EXPECT_TRUE(t.model->viewport().browsing);
    QTest::mouseRelease(t.view.get(), Qt::LeftButton, {}, left);
    // The window keeps its full span when centred on 0, so its origin lies half a span before the
    // start, at -2.5 s.
    EXPECT_DOUBLE_EQ(t.view->window().origin + t.view->window().span() / 2, 0);
}

TEST(StudioTimeline, ScrollbarIsOneAdjustableAccessibleElement) {
    Timeline t;
    t.model->viewport.set(TimelineViewport{4, 0.5, false});
    auto* bar = t.view->findChild<QWidget*>(QStringLiteral("timelineScrollbar"));
    ASSERT_NE(bar, nullptr);
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->text(QAccessible::Name), "时间轴水平滚动");
    // At zoom 4 the span is 10 / 4 = 2.5 s, here centred on 5 s.
    EXPECT_EQ(access->text(QAccessible::Value), "00:03.75 – 00:06.25");
    EXPECT_EQ(access->childCount(), 0);
    access->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    // One step is 0.0625, a quarter of the visible 0.25 of the timeline.
    EXPECT_DOUBLE_EQ(t.model->viewport().center, 0.5625);
    EXPECT_TRUE(t.model->viewport().browsing);
    // Nine steps bring 0.5625 down to 0; the tenth shows that the centre stays there.
    for (int i = 0; i < 10; ++i) access->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_DOUBLE_EQ(t.model->viewport().center, 0);
    // The window starts at -1.25 s, but the spoken range begins at 0.
    EXPECT_EQ(access->text(QAccessible::Value), "00:00.00 – 00:01.25");
}

// One wheel event at a point of the track area, sent the way the window system does.
void wheel(Timeline& t, QPointF at, QPoint pixel, QPoint angle, Qt::KeyboardModifiers keys,
           const QPointingDevice* device = QPointingDevice::primaryPointingDevice()) {
    QPointF local = t.view->areaRect().topLeft() + at;
    QWheelEvent event(local, t.view->mapToGlobal(local), pixel, angle, Qt::NoButton, keys, Qt::NoScrollPhase, false,
                      Qt::MouseEventNotSynthesized, device);
    QApplication::sendEvent(t.view.get(), &event);
}

TEST(TimelineScrollSurface, WheelPansAndZoomsAboutThePointer) {
    Timeline t;
    t.model->viewport.set(TimelineViewport{4, 0.5, false});
    double before = t.view->window().origin;
    wheel(t, {400, 100}, {}, {0, -120}, Qt::NoModifier);
    // Times the scale, the shift in seconds becomes points: one notch of 120 pans by 32. The
    // absolute value leaves the direction open.
    EXPECT_NEAR(std::abs(t.view->window().origin - before) * t.view->window().scale(), 32, 1e-6);
    EXPECT_TRUE(t.model->viewport().browsing);

    TimelineWindow window = t.view->window();
    double under = window.time(300);
    wheel(t, {300, 100}, {}, {0, 120}, Qt::ControlModifier);
    // One notch with Control changes the zoom by a factor of e to the 0.15, about 1.16. The
    // logarithm and absolute value accept either direction.
    EXPECT_NEAR(std::abs(std::log(t.model->viewport().zoom / 4)), 0.15, 1e-9);
    // The time under the pointer must stay where it was, which means the origin moves along with
    // the zoom.
    EXPECT_NEAR(t.view->window().time(300), under, 1e-9);
}

TEST(TimelineScrollSurface, PassesWhatItDoesNotUse) {
    QPointingDevice touchpad("touchpad", 77, QInputDevice::DeviceType::TouchPad, QPointingDevice::PointerType::Finger,
                             QInputDevice::Capability::Position | QInputDevice::Capability::Scroll, 2, 0);
    struct Case {
        const char* name;
        QPoint pixel, angle;
        Qt::KeyboardModifiers keys;
        const QPointingDevice* device;
    };
    // Both cases send the angle that pans by 32 points from a plain mouse, so device or modifier
    // must be what stops it.
    for (const Case& c : std::vector<Case>{{"touchpad vertical", {0, -10}, {0, -120}, {}, &touchpad},
                                           {"meta", {}, {0, -120}, Qt::MetaModifier, QPointingDevice::primaryPointingDevice()}}) {
        Timeline t;
        t.model->viewport.set(TimelineViewport{4, 0.5, false});
        wheel(t, {400, 100}, c.pixel, c.angle, c.keys, c.device);
        EXPECT_EQ(t.model->viewport(), (TimelineViewport{4, 0.5, false})) << c.name;
    }

    Timeline t;
    t.model->viewport.set(TimelineViewport{4, 0.5, false});
    t.press(400, 100); // a running drag
    wheel(t, {400, 100}, {}, {0, -120}, Qt::NoModifier);
    EXPECT_EQ(t.model->viewport().center, 0.5);
    // Ends the drag, so that below only the dialog can be the reason for an unchanged centre.
    t.release(400, 100);

    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    ASSERT_NE(QApplication::activeModalWidget(), nullptr);
    // sendEvent hands the event straight to the view, past Qt's own blocking for modal windows, so
    // the code's own check has to hold it back.
    wheel(t, {400, 100}, {}, {0, -120}, Qt::NoModifier);
    EXPECT_EQ(t.model->viewport().center, 0.5);
}

// What stays while the playhead moves is drawn once per change; a playhead move only
// uncovers more of the played lanes.
TEST(StudioTimeline, UnchangingLayersAreDrawnOncePerChange) {
    Timeline t(test::viewsInfo(true));
    t.model->waveforms.set(test::wavesOf(t.info, 400));
    t.model->index.set(120);
    QImage before = test::grab(t.view.get());
    // Read after the first grab, which has already drawn the static layers for this state.
    int draws = t.view->staticDraws();
    // Within the last scene (1.5 s to the end) the playhead moves alone.
    for (std::int64_t index : {150, 240, 300}) {
        t.model->index.set(index);
        test::grab(t.view.get());
    }
    EXPECT_EQ(t.view->staticDraws(), draws);
    QImage after = test::grab(t.view.get());

    // Lane 0 from 2 s to 5 s turned played; past 5 s nothing changed.
    QPointF origin = t.view->areaRect().topLeft();
    int top = static_cast<int>(origin.y() + LaneLayout(t.info).sounds);
    // Compares a band 30 pixels high at the top of the sound lanes and reports whether any pixel
    // differs. At scale 1 pixels and points are the same.
    auto differs = [&](double from, double to) {
        for (int x = static_cast<int>(origin.x() + from); x < origin.x() + to; ++x)
            for (int y = top; y < top + 30; ++y)
                if (before.pixelColor(x, y) != after.pixelColor(x, y)) return true;
        return false;
    };
    // The 10 points left out at each side keep the playhead lines at 2 s and 5 s out of the
    // comparison.
    EXPECT_TRUE(differs(2 * 80 + 10, 5 * 80 - 10));
    EXPECT_FALSE(differs(5 * 80 + 10, 800));
    EXPECT_FALSE(differs(0, 2 * 80 - 10));

    struct Case {
        const char* change;
        std::function<void()> act;
    };
    // The changes pile up on one timeline in this order, and draws carries the count from case to
    // case. Frame 70 is about 1.17 s, back in the scene from 1.0 to 1.5 s.
    for (const Case& c : std::vector<Case>{
             {"a muted lane", [&] { t.model->mutedLanes.set(std::set<AudioLane>{AudioLane::voice}); }},
             {"new waveforms", [&] { t.model->waveforms.set(test::wavesOf(t.info, 200)); }},
             {"another scene under the playhead", [&] { t.model->index.set(70); }},
             {"zoom", [&] { t.model->setZoom(2); }},
             {"size", [&] { t.view->resize(700, t.view->height()); }},
             {"appearance", [&] { Theme::apply(t.view.get(), Appearance::light); }},
         }) {
        c.act();
        // The first grab has to redraw the static layers and the second to reuse them, so the
        // count rises by exactly one.
        test::grab(t.view.get());
        test::grab(t.view.get());
        EXPECT_EQ(t.view->staticDraws(), ++draws) << c.change;
    }
}

// Zoomed in, the strip asks the model for finer thumbnails: one task per request, the
// older one cancelled when the view moves on, the last when the view goes.
TEST(StudioTimeline, FinerThumbnailsAreOneTaskPerVisibleStrip) {
    ProjectInfo::Inputs in;
    in.duration = 10;
    in.fps = 60;
    in.projectWidth = in.renderWidth = 640;
    in.projectHeight = in.renderHeight = 360;
    in.scenes = test::viewsInfo(false).scenes;
    Timeline t(ProjectInfo::describe(in));
    test::grab(t.view.get());
    EXPECT_FALSE(t.view->stripRequest()); // every cell shows its own tile
    // At zoom 64 the 800 points show 10 / 64 s, little more than nine frames, so the strip needs
    // frames that the overview tiles do not have.
    t.model->setZoom(64);
    test::grab(t.view.get());
    ASSERT_TRUE(t.view->stripRequest());
    EXPECT_FALSE(t.view->stripRequest()->frames.empty());
    TaskHandle<> first = t.view->refinement();
    ASSERT_TRUE(first);
    test::grab(t.view.get()); // the same request: the same task
    EXPECT_FALSE(first.isCancelled());
    // The playhead moves to about 8.3 s, so the new zoom shows another part of the timeline and
    // needs another request.
    t.model->index.set(500);
    t.model->setZoom(32); // recentred elsewhere
    test::grab(t.view.get());
    TaskHandle<> second = t.view->refinement();
    EXPECT_TRUE(first.isCancelled());
    ASSERT_TRUE(second);
    // Only the view goes; the handle kept here can still tell that its task was cancelled.
    t.view.reset();
    EXPECT_TRUE(second.isCancelled());
}

TEST(StudioTimeline, PinchStepsAccumulateAsAProduct) {
    Timeline t;
    QPointF local = t.view->areaRect().topLeft() + QPointF(400, 100);
    // Sends one step of a native pinch at x 400. The value of a zoom step is a relative change, so
    // 0.5 means half as large again.
    auto send = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, local, local,
                                  t.view->mapToGlobal(local), value, {}, 0);
        QApplication::sendEvent(t.view.get(), &event);
    };
    send(Qt::BeginNativeGesture, 0);
    send(Qt::ZoomNativeGesture, 0.5);
    send(Qt::ZoomNativeGesture, 1);
    send(Qt::EndNativeGesture, 0);
    // Adding the steps up would give 2.5 instead.
    EXPECT_DOUBLE_EQ(t.model->viewport().zoom, 3); // 1 × 1.5 × 2
}

} // namespace
} // namespace velbo
