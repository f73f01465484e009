// The timeline while playing: one repaint of a 1,200-point timeline with scenes, cues,
// timed text and four sound lanes with waveforms, CPU and wall time per repaint.
//
//   playhead   only the playhead moved: the cached layers are reused
//   redrawn    every repaint follows a change of the waveforms: the cached layers are
//              drawn again
//   uncached   the track canvas painted straight onto the target with the playhead's
//              played part, as every repaint did before the layers were cached
#include "bench/ProcessTime.hpp"
#include "bench/WidgetBenchmarkMain.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/views/StudioTimeline.hpp"
#include "tests/studio/support/TimelineProject.hpp"
#include "ui/Theme.hpp"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

namespace velbo {
namespace {

// CPU seconds of every thread of this process.

// Two minutes at 60 fps: twelve scenes, cues, timed text and the four sound lanes.
ProjectInfo playingProject() {
    ProjectInfo info = test::timelineInfo(7200);
    info.width = 1920;
    info.height = 1080;
    for (int i = 0; i < 12; ++i)
        info.scenes.push_back({"s" + std::to_string(i), "场景 " + std::to_string(i + 1), 10.0 * i, 10});
    for (int i = 0; i < 24; ++i) info.cues.push_back({"鼓点", 5.0 * i, 5.0 * i + 1.5});
    for (int i = 0; i < 20; ++i) info.subtitles.push_back({"一句字幕", 6.0 * i, 6.0 * i + 4});
    for (AudioLane lane : {AudioLane::master, AudioLane::voice, AudioLane::music, AudioLane::effects}) {
        std::vector<AudioPlan::Clip> clips;
        for (int c = 0; c < 6; ++c) clips.push_back(test::clipOf("/sounds/clip.wav", lane, 20.0 * c, 18));
        info.sounds.push_back(test::soundOf(lane, clips));
    }
    return info;
}

void repaint(benchmark::State& state, bool redrawn) {
    ProjectInfo info = playingProject();
    StudioModel model;
    model.info.set(info);
    model.area.set(ClosedRange{0, info.timeline.count - 1});
    const auto waves = test::wavesOf(info, 2400);
    model.waveforms.set(waves);
    StudioTimeline timeline(model, info);
    Theme::apply(&timeline, Appearance::dark);
    timeline.resize(1200, timeline.minimumSizeHint().height());
    QImage target(timeline.size(), QImage::Format_ARGB32_Premultiplied);
    timeline.render(&target);
    std::int64_t index = 0;
    const double cpuBefore = velbo::bench::processSeconds();
    for (auto _ : state) {
        index = (index + 1) % info.timeline.count;
        model.index.set(index);
        if (redrawn) model.waveforms.set(waves);
        timeline.render(&target);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["process_cpu_ms"] = (velbo::bench::processSeconds() - cpuBefore) * 1000 / static_cast<double>(state.iterations());
    state.counters["static_draws"] = timeline.staticDraws();
}

void uncached(benchmark::State& state) {
    ProjectInfo info = playingProject();
    StudioModel model;
    model.info.set(info);
    model.waveforms.set(test::wavesOf(info, 2400));
    QWidget host;
    Theme::apply(&host, Appearance::dark);
    LaneLayout layout(info);
    TimelineTracks tracks;
    TimelineWindow window = TimelineWindow::make(info.timeline, 1200 - 2 * StudioTimeline::padding - LaneLayout::iconWidth - StudioTimeline::gap,
                                                 model.viewport());
    QImage target(static_cast<int>(window.width), static_cast<int>(layout.height), QImage::Format_ARGB32_Premultiplied);
    std::int64_t index = 0;
    const double cpuBefore = velbo::bench::processSeconds();
    for (auto _ : state) {
        index = (index + 1) % info.timeline.count;
        model.index.set(index);
        target.fill(Qt::transparent);
        QPainter painter(&target);
        tracks.paint(painter, &host, model, info, window, layout, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["process_cpu_ms"] = (velbo::bench::processSeconds() - cpuBefore) * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(uncached)->Unit(benchmark::kMillisecond);

void playhead(benchmark::State& state) { repaint(state, false); }
void redrawn(benchmark::State& state) { repaint(state, true); }
BENCHMARK(playhead)->Unit(benchmark::kMillisecond);
BENCHMARK(redrawn)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace velbo

int main(int argc, char** argv) { return velbo::runWidgetBenchmarks(argc, argv); }
