/*
 * Renders the timeline panel, the sound popover and the transport bar to image files, for both
 * appearances at scales 1 and 2. Each combination builds a fresh model and panel, so no hover,
 * popover or playhead carries over. It saves one timeline, one popover and three transport images,
 * 20 in all per run. The checks cover that the images could be saved, not how they look.
 */
#include "ViewsFixture.hpp"

#include "studio/views/StudioTimeline.hpp"
#include "studio/views/TimelineToolbar.hpp"
#include "studio/views/TransportBar.hpp"
#include "ui/StudioButton.hpp"

#include <QMouseEvent>
#include <QVBoxLayout>

namespace velbo {
namespace {

// A timeline with something in every lane: overlapping scenes on three rows, cues, text
// lines, three sound lanes (one muted), a mark, a looped work area and a hover bubble.
ProjectInfo showcase() {
    ProjectInfo info = test::viewsInfo(true);
    // The last two numbers are start and length in seconds. The first three scenes run 0 to 4, 1
    // to 1.5 and 1.2 to 4.2, so all three overlap from 1.2 to 1.5 s and need three rows.
    info.scenes = {{"a", "开场 Intro", 0, 4}, {"b", "转折", 1, 0.5}, {"c", "叠化", 1.2, 3}, {"d", "尾声", 4, 6}};
    return info;
}

void fill(StudioModel& model, const ProjectInfo& info) {
    model.mutedLanes.set(std::set<AudioLane>{AudioLane::voice});
    model.mark(150, StudioMark::Kind::bookmark, "副歌 & <b>高潮</b>");
    model.mark(400, StudioMark::Kind::problem, "丢帧");
    // Frame 200 and the first mark lie inside the work area and the mark at 400 outside it, so
    // both cases are in the picture.
    model.area.set(ClosedRange{60, 299});
    model.loop.set(true);
    model.index.set(200);
    model.waveforms.set(test::wavesOf(info, 400));
}

TEST(StudioTimeline, Screenshots) {
    for (Appearance appearance : {Appearance::dark, Appearance::light}) {
        for (double scale : {1.0, 2.0}) {
            ProjectInfo info = showcase();
            auto model = test::openModel(info);
            fill(*model, info);
            QWidget panel;
            // The panel owns its layout and the widgets added to it. Being declared after the
            // model, it is destroyed before it.
            auto* column = new QVBoxLayout(&panel);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            auto* toolbar = new TimelineToolbar(*model, info);
            auto* timeline = new StudioTimeline(*model, info);
            column->addWidget(toolbar);
            column->addWidget(timeline);
            panel.resize(1200, toolbar->height() + timeline->minimumSizeHint().height());
            test::showOn(&panel, scale, appearance);
            QPointF hover = timeline->areaRect().topLeft() + QPointF(300, 150);
            QMouseEvent move(QEvent::MouseMove, hover, timeline->mapToGlobal(hover), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(timeline, &move);
            EXPECT_TRUE(test::grab(&panel).save(test::shotPath("timeline", appearance, scale)));

            // The popover is a window of its own and would be absent from a grab of the panel,
            // hence its separate image.
            toolbar->soundButton()->click();
            ASSERT_NE(toolbar->popover(), nullptr);
            EXPECT_TRUE(test::grab(toolbar->popover()).save(test::shotPath("sound-popover", appearance, scale)));
            toolbar->popover()->close();

            // Three widths show the bar with ample and with little room; the width is part of the
            // file name, so the images do not overwrite each other.
            for (int width : {1200, 700, 500}) {
                TransportBar bar(*model, info);
                bar.resize(width, static_cast<int>(TransportBar::barHeight));
                test::showOn(&bar, scale, appearance);
                EXPECT_TRUE(test::grab(&bar).save(test::shotPath(QStringLiteral("transport-%1").arg(width), appearance, scale)));
            }
        }
    }
}

} // namespace
} // namespace velbo
