#include "ViewsFixture.hpp"

#include "engine/audio/GeneratedAudio.hpp"
#include "engine/media/PreviewClip.hpp"
#include "studio/views/AccessibleValue.hpp"
#include "studio/views/LaneIcons.hpp"
#include "studio/views/StudioTimeline.hpp"
#include "studio/views/TransportBar.hpp"
#include "ui/StudioButton.hpp"
#include "studio/views/TimelineTracks.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QTemporaryDir>

namespace velbo {
namespace {

// The timeline shown 868 points wide: an 800-point area, 80 points a second at zoom 1.
struct Shown {
    ProjectInfo info;
    std::unique_ptr<StudioModel> model;
    std::unique_ptr<StudioTimeline> view;
    explicit Shown(ProjectInfo project, Appearance appearance = Appearance::dark)
        : info(std::move(project)), model(test::openModel(info)) {
        view = std::make_unique<StudioTimeline>(*model, info);
        view->resize(868, view->minimumSizeHint().height());
        test::showOn(view.get(), 1, appearance);
    }
    QPoint at(double x, double y) const { return (view->areaRect().topLeft() + QPointF(x, y)).toPoint(); }
};

// A wave so quiet that the band's top edge is free of strokes.
std::map<AudioLane, std::vector<WaveformBin>> quiet(const ProjectInfo& info) {
    std::map<AudioLane, std::vector<WaveformBin>> waves;
    for (const auto& sound : info.sounds) waves[sound->lane()] = std::vector<WaveformBin>(400, WaveformBin{0.02f, 0.04f, 100});
    return waves;
}

QColor tinted(const ThemeColor& ink, Appearance appearance, double opacity, const QColor& under) {
    QColor c = ink.resolve(appearance);
    c.setAlphaF(c.alphaF() * opacity);
    return test::over(c, under);
}

// Left of the playhead the band is the lane colour at 0.075 with the played tint of 0.06
// over it, once; right of it the band alone.
TEST(TimelineSoundLanes, PlayedPartTintsTheBandOnce) {
    for (Appearance appearance : {Appearance::dark, Appearance::light}) {
        Shown t(test::viewsInfo(true), appearance);
        t.model->waveforms.set(quiet(t.info));
        t.model->index.set(300); // 5 s
        QImage image = test::grab(t.view.get());
        double top = LaneLayout(t.info).sounds; // lane 0, the master: heard, strength 1
        QColor under = image.pixelColor(t.at(600, top + 32)); // between lanes 0 and 1
        QColor band = tinted(Theme::accentInk, appearance, 0.075, under);
        QColor played = tinted(Theme::accentInk, appearance, 0.06, band);
        EXPECT_TRUE(test::near(image.pixelColor(t.at(600, top + 4)), band)) << "7.5 s, not yet played";
        EXPECT_TRUE(test::near(image.pixelColor(t.at(200, top + 4)), played))
            << "2.5 s, played: " << image.pixelColor(t.at(200, top + 4)).name().toStdString();
        // The seam follows the playhead; the strokes of the played part are stronger.
        EXPECT_TRUE(test::near(image.pixelColor(t.at(398, top + 4)), played));
        EXPECT_TRUE(test::near(image.pixelColor(t.at(403, top + 4)), band));
        EXPECT_NE(image.pixelColor(t.at(200, top + 15)), image.pixelColor(t.at(600, top + 15))) << "the played body";
    }
}

TEST(TimelineSoundLanes, ClipNamesWithRoomAndSynthesisedNames) {
    QTemporaryDir dir;
    ProjectInfo info = test::viewsInfo(true);
    auto spoken = test::clipOf("/sounds/spoken.wav", AudioLane::voice, 5, 3);
    spoken.generated = std::make_shared<GeneratedAudio>(std::vector<std::vector<float>>{{0.0f, 0.5f, 0.0f}}, 48000,
                                                        dir.path().toStdString());
    info.sounds[1] = test::soundOf(AudioLane::voice, {test::clipOf("/sounds/line1.wav", AudioLane::voice, 0.5, 2), spoken});
    const QRectF lane(0, 0, 800, 30);
    struct Case {
        std::size_t sound;
        double zoom;
        QStringList names;
        std::vector<double> widths;
    };
    for (const Case& c : std::vector<Case>{
             {0, 1, {}, {}},                                     // one clip at zoom 1: no name
             {0, 2, {"bed.wav"}, {150}},                         // zoomed in: cut off at 150 points
             {1, 1, {"line1.wav", "合成人声"}, {150, 150}},     // two clips: both named
             {1, 8, {}, {}},                                     // zoomed in at 0 s: neither clip in view
         }) {
        TimelineWindow window{10, 800, c.zoom, 0};
        if (c.zoom == 8) window.origin = 9; // the last second: past both clips
        QStringList names;
        std::vector<double> widths;
        for (const auto& badge : TimelineTracks::clipNames(*info.sounds[c.sound], window, lane)) {
            names << badge.text;
            widths.push_back(badge.box.width());
        }
        EXPECT_EQ(names, c.names) << c.sound << " at zoom " << c.zoom;
        EXPECT_EQ(widths, c.widths) << c.sound << " at zoom " << c.zoom;
    }
    EXPECT_EQ(TimelineTracks::clipName(*info.sounds[0], info.sounds[0]->clips()[0]), QStringLiteral("bed.wav"));

    // The badge is drawn: the stage colour at 0.78 over the band, past the end of its text.
    Shown t(info);
    double top = LaneLayout(t.info).sounds + LaneLayout::soundLaneHeight; // the voice lane
    QImage image = test::grab(t.view.get());
    QPoint inBadge = t.at(5 * 80 + 3 + 140, top + 9), belowIt = t.at(5 * 80 + 3 + 140, top + 22);
    QColor stage = Theme::stage.resolve(Appearance::dark);
    stage.setAlphaF(stage.alphaF() * 0.78);
    EXPECT_TRUE(test::near(image.pixelColor(inBadge), test::over(stage, image.pixelColor(belowIt))));
}

TEST(TimelineSpeech, CanvasNamesTheSceneAndTheCachedBarItsRate) {
    Shown t(test::viewsInfo(false));
    EXPECT_EQ(t.view->accessibleName(), QStringLiteral("时间线，当前场景 开场 Intro"));
    t.model->index.set(70); // 1.17 s
    EXPECT_EQ(t.view->accessibleName(), QStringLiteral("时间线，当前场景 转折"));

    EXPECT_EQ(t.view->help(t.at(100, 27)), std::nullopt) << "no cached clip";
    t.model->prepared.set(std::make_shared<PreviewClip>(PreviewClip::FrameRange{0, 120}, 60, "/nonexistent/cached.mp4"));
    EXPECT_EQ(t.view->help(t.at(100, 27)), QStringLiteral("已缓存 · 60 fps")) << "over the bar, 0 to 2 s";
    EXPECT_EQ(t.view->help(t.at(200, 27)), std::nullopt) << "past the cached range";
    EXPECT_EQ(t.view->help(t.at(100, 40)), std::nullopt) << "below the bar";
}

// Playback writes many properties on every frame; the panel repaints only for those it
// shows.
TEST(TimelineSpeech, RepaintsOnlyForWhatItShows) {
    Shown t(test::viewsInfo(false));
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++count;
            return false;
        }
    } paints;
    t.view->installEventFilter(&paints);
    QApplication::processEvents();
    paints.count = 0;
    t.model->layers.set({{"背景", QRectF(0, 0, 10, 10)}});
    t.model->actualFPS.set(59.5);
    t.model->waitingForSound.set(true);
    QApplication::processEvents();
    EXPECT_EQ(paints.count, 0) << "layers, the measured rate and the wait for sound are not shown";
    t.model->index.set(30);
    QApplication::processEvents();
    EXPECT_GE(paints.count, 1) << "the playhead is";
}

// A lane's menu is named after its lane as a menu; its state word is its value.
TEST(TimelineSpeech, LaneMenusNameTheirLaneAndReadTheirStateAsTheValue) {
    ProjectInfo info = test::viewsInfo(true);
    auto model = test::openModel(info);
    LaneIcons icons(*model, info, LaneLayout(info));
    StudioButton* voice = icons.trackButtons()[1];
    StudioButton* reference = icons.trackButtons()[2];
    EXPECT_EQ(voice->accessibleName(), QStringLiteral("人声轨道菜单"));
    EXPECT_EQ(reference->accessibleName(), QStringLiteral("参考音乐轨道菜单"));
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(voice);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->text(QAccessible::Name), QStringLiteral("人声轨道菜单"));
    EXPECT_EQ(access->text(QAccessible::Value), QStringLiteral("正常"));
    EXPECT_TRUE(voice->accessibleDescription().isEmpty()) << "the state is a value, not a description";
    model->mutedLanes.set(std::set<AudioLane>{AudioLane::voice});
    EXPECT_EQ(access->text(QAccessible::Value), QStringLiteral("静音"));
    EXPECT_EQ(AccessibleValue::of(reference), QStringLiteral("仅可独听"));
}

// The settings label is as wide before a rate is measured as after, so the transport's
// choice of what fits does not change when playback starts.
TEST(TimelineSpeech, SettingsLabelKeepsTheWidthOfAMeasuredRate) {
    ProjectInfo info = test::viewsInfo(true);
    auto model = test::openModel(info);
    TransportBar bar(*model, info);
    bar.resize(1200, static_cast<int>(TransportBar::barHeight));
    test::showOn(&bar, 1);
    StudioButton* settings = nullptr;
    for (QAbstractButton* b : bar.buttons())
        if (b->isVisibleTo(&bar) && b->toolTip().startsWith(QStringLiteral("播放与预览设置")))
            settings = qobject_cast<StudioButton*>(b);
    ASSERT_NE(settings, nullptr);
    ASSERT_EQ(settings->text(), QStringLiteral("4K · 60 fps"));
    int unmeasured = settings->sizeHint().width();
    model->actualFPS.set(59.74);
    ASSERT_EQ(settings->text(), QStringLiteral("4K · 59.7 fps"));
    EXPECT_EQ(settings->sizeHint().width(), unmeasured);
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(settings);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->text(QAccessible::Value), QStringLiteral("4K，59.7 fps"));
}

TEST(TimelineSpeech, SceneRowLabelsHaveDigitsOfOneWidth) {
    QFontMetricsF metrics(TimelineTracks::sceneFont());
    for (QChar digit : QStringLiteral("023456789")) EXPECT_EQ(metrics.horizontalAdvance(digit), metrics.horizontalAdvance(u'1')) << digit.toLatin1();
    EXPECT_EQ(TimelineTracks::sceneFont().weight(), QFont::Medium);
}

} // namespace
} // namespace velbo
