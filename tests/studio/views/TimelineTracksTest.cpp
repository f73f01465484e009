/*
 * Checks the painted timeline canvas and the icon column beside it. Ruler ticks are compared as
 * computed values, while lane bands and fades are painted into an image over black and probed
 * pixel by pixel. The icon tests change mute and solo through the menu or the model and then read
 * back states, symbols and help texts. Expected colours are mixed over the same black, so the
 * image's fill and the colour helper must agree.
 */
#include "ViewsFixture.hpp"

#include "studio/views/LaneIcons.hpp"
#include "studio/views/TimelineTracks.hpp"
#include "ui/StudioButton.hpp"

#include <QMenu>
#include <QPainter>

namespace velbo {
namespace {

TEST(TimelineTracks, RulerStepsAndLabels) {
    struct Case {
        double duration, width, zoom;
        QStringList labels;
        double tickSpacing; // points between neighbouring ticks
    };
    // Each label step holds five ticks. In the first row 800 points show 10 s, 80 a second: labels
    // every 2 s are 160 points apart, ticks 32. In the third, 1/64 s is in view, about 0.0156, so
    // just the labels at 0 and 0.01 fit.
    for (const Case& c : std::vector<Case>{
             {10, 800, 1, {"00:00.00", "00:02.00", "00:04.00", "00:06.00", "00:08.00"}, 32},
             {600, 800, 1, {"00:00.00", "02:00.00", "04:00.00", "06:00.00", "08:00.00"}, 32},
             {1, 800, 64, {"00:00.00", "00:00.01"}, 0.002 * 800 * 64}, // still 0.01 s a label
             {7200, 104, 1, {"00:00.00"}, 7200.0 / 5 * 104 / 7200}}) { // over 300 s a label: the wanted step
        TimelineWindow window{c.duration, c.width, c.zoom, 0};
        auto ticks = TimelineTracks::ruler(window);
        QStringList labels;
        for (const auto& tick : ticks)
            if (!tick.label.isEmpty()) labels << tick.label;
        EXPECT_EQ(labels, c.labels) << c.duration;
        // The spacing is measured between the first two ticks, so there must be at least two.
        ASSERT_GE(ticks.size(), 2u);
        EXPECT_NEAR(ticks[1].x - ticks[0].x, c.tickSpacing, 1e-9) << c.duration;
        EXPECT_TRUE(ticks[0].major);
    }
}

// The canvas of a project painted into an image the size of an 800-point area.
struct Canvas {
    // Model and layout are built from this description once. A test that changes it afterwards, as
    // the fade test does, still paints with the original layout.
    ProjectInfo info = test::viewsInfo(true);
    std::unique_ptr<StudioModel> model = test::openModel(info);
    QWidget host;
    TimelineTracks tracks;
    LaneLayout layout{info};

    // The host is never shown; it is handed to the painting code and carries the dark appearance
    // the expected colours are resolved in.
    Canvas() { Theme::apply(&host, Appearance::dark); }
    QImage paint(TimelineWindow window) {
        QImage image(static_cast<int>(window.width), static_cast<int>(layout.height), QImage::Format_ARGB32);
        // The bands are translucent, so the backdrop shows through. The black here is the one the
        // expected colours are mixed over.
        image.fill(Qt::black);
        QPainter painter(&image);
        tracks.paint(painter, &host, *model, info, window, layout, nullptr);
        return image;
    }
    double laneTop(int i) const { return layout.sounds + LaneLayout::soundLaneHeight * i; }
};

QColor lane(const ThemeColor& color, double opacity) {
    QColor c = color.resolve(Appearance::dark);
    // Scales the colour's own alpha instead of replacing it, so a theme colour that is already
    // translucent stays in proportion.
    c.setAlphaF(c.alphaF() * opacity);
    return test::over(c, Qt::black);
}

TEST(TimelineTracks, LaneBandsShowWhetherTheSoundIsHeard) {
    Canvas canvas;
    canvas.model->mutedLanes.set(std::set<AudioLane>{AudioLane::voice});
    QImage image = canvas.paint({10, 800, 1, 0});
    // Probe above the centre line, where neither waveform nor clip edges are.
    auto probe = [&](int i) { return image.pixelColor(300, static_cast<int>(canvas.laneTop(i) + 5)); };
    // The strength of a band tells its state: 1 for the heard master, 0.42 for the muted voice and
    // 0.76 for the reference, which can be heard in solo only. For the voice that leaves 0.075 *
    // 0.42 = 0.0315.
    EXPECT_TRUE(test::near(probe(0), lane(Theme::accentInk, 0.075)));
    EXPECT_TRUE(test::near(probe(1), lane(Theme::voice, 0.075 * 0.42)));
    EXPECT_TRUE(test::near(probe(2), lane(Theme::music, 0.075 * 0.76)));

    canvas.model->muted.set(true);
    image = canvas.paint({10, 800, 1, 0});
    // Muting the whole output dims the master band like a muted lane, though its own lane is not
    // muted.
    EXPECT_TRUE(test::near(probe(0), lane(Theme::accentInk, 0.075 * 0.42)));
}

TEST(TimelineTracks, ShortFadesAreLeftOut) {
    // The scale is in points per second. A fade of 0.02 s is 2 points wide at 100 and is left out;
    // at 200 it is 4 points wide and is drawn.
    for (double scale : {100.0, 200.0}) {
        Canvas canvas;
        auto clip = test::clipOf("/sounds/bed.wav", AudioLane::master, 1, 2);
        clip.fadeIn = 0.02;
        canvas.info.sounds = {test::soundOf(AudioLane::master, {clip})};
        QImage image = canvas.paint({10, scale * 10, 1, 0});
        // The fade line rises from the lane's middle at the clip's start.
        int G = static_cast<int>(scale);
        bool drawn = false;
        // Scans ten rows just inside the clip's start, below the band's top edge. One bright pixel
        // is enough, so the exact course of the line does not matter.
        for (int y = static_cast<int>(canvas.laneTop(0)) + 3; y < canvas.laneTop(0) + 13; ++y)
            drawn = drawn || image.pixelColor(G + 2, y).lightness() > 90;
        EXPECT_EQ(drawn, scale == 200) << scale;
    }
}

TEST(LaneIcons, TrackMenusFollowMuteAndSolo) {
    ProjectInfo info = test::viewsInfo(true);
    auto model = test::openModel(info);
    LaneIcons icons(*model, info, LaneLayout(info));
    const StudioSound& voice = *info.sounds[1];
    const StudioSound& reference = *info.sounds[2];

    QMenu menu;
    // A reference track gets a title and solo, without a mute item; the voice lane below has all
    // three.
    icons.fillMenu(menu, reference);
    QStringList items;
    for (QAction* action : menu.actions()) items << action->text();
    EXPECT_EQ(items, (QStringList{"参考音乐", "独听"}));
    EXPECT_EQ(LaneIcons::state(*model, reference), "仅可独听");
    EXPECT_EQ(LaneIcons::state(*model, voice), "正常");

    icons.fillMenu(menu, voice);
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_EQ(menu.actions()[1]->text(), "静音");
    menu.actions()[1]->trigger();
    EXPECT_EQ(model->mutedLanes(), std::set<AudioLane>{AudioLane::voice});
    EXPECT_EQ(icons.trackButtons()[1]->leadingSymbol()->name, "speaker.slash");

    // Solo takes precedence: the lane is still in the muted set, yet its state and symbol are
    // those of a soloed track.
    model->toggleSolo(AudioLane::voice); // muted, then soloed
    EXPECT_EQ(LaneIcons::state(*model, voice), "独听");
    EXPECT_EQ(LaneIcons::state(*model, reference), "仅可独听");
    EXPECT_EQ(LaneIcons::state(*model, *info.sounds[0]), "其他轨道独听");
    EXPECT_EQ(icons.trackButtons()[1]->leadingSymbol()->name, "mic");

    model->toggleMute(reference); // a reference is never muted
    EXPECT_EQ(model->solo(), AudioLane::voice);
    // The voice is both muted and soloed here, so this toggle unmutes it and clears the solo as
    // well. The steps above must run first.
    model->toggleMute(voice); // unmuting ends the solo
    EXPECT_EQ(model->solo(), std::nullopt);
    EXPECT_TRUE(model->mutedLanes().empty());
}

TEST(LaneIcons, HelpTextsNameTheLanesAndTheSounds) {
    ProjectInfo info = test::viewsInfo(true);
    // A file name with markup and an ampersand: it must reach the reader as typed, not as
    // formatting. It is set before the model and icons are built from the description.
    info.sounds[0] = test::soundOf(AudioLane::master, {test::clipOf("/sounds/<img src=x>&A.wav", AudioLane::master, 0, 10)});
    auto model = test::openModel(info);
    LaneLayout layout(info);
    LaneIcons icons(*model, info, layout);

    // The fourth label depends on the project's text timing, so it is asked of the layout and not
    // written out.
    std::string text(LaneLayout::textLabel(info.textTiming));
    QStringList expected{"画面", "场景", "事件", QString::fromStdString(text)};
    QStringList tips, names;
    for (QWidget* spot : icons.laneLabels()) {
        tips << spot->toolTip();
        names << spot->accessibleName();
    }
    EXPECT_EQ(tips, expected);
    EXPECT_EQ(names, expected);
    ASSERT_EQ(icons.laneLabels().size(), 4u);
    // The events lane is optional in the layout; dereferencing it relies on this description
    // having events.
    EXPECT_EQ(icons.laneLabels()[2]->geometry(), QRect(0, static_cast<int>(*layout.events), 28, 18));

    // What the track buttons' help texts read, decided as a tooltip decides: the sound's
    // own name literally.
    auto reads = [&](int i) { return test::tooltipText(icons.trackButtons()[static_cast<std::size_t>(i)]->toolTip()); };
    // A track with a single clip is described by its file name, one with several by their number.
    EXPECT_EQ(reads(0), "母带 · 正常 · <img src=x>&A.wav");
    EXPECT_EQ(reads(1), "人声 · 正常 · 2 个片段");
    EXPECT_EQ(reads(2), "参考音乐 · 仅可独听 · theme.wav");
    model->mutedLanes.set(std::set<AudioLane>{AudioLane::voice});
    // The text is read from the button again, so this shows that the help follows a mute without
    // rebuilding the icons.
    EXPECT_EQ(reads(1), "人声 · 静音 · 2 个片段");
}

} // namespace
} // namespace velbo
