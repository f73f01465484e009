// The story rail while the playhead moves: one seek that moves the current row, with
// the chapter's nodes all shown, CPU and wall time per seek including the layout and the
// repaint that follow it; and the chapter event list opening a long group of lines.
//
//   seek/<nodes>/playing   playback passes a row: the cards stay closed
//   seek/<nodes>/paused    a paused seek: the new row's card opens
//   openLines/<lines>      a click on the header of a group of that many text lines,
//                          until its first rows are drawn
#include "bench/ProcessTime.hpp"
#include "bench/WidgetBenchmarkMain.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/views/StoryEvents.hpp"
#include "studio/views/StoryRail.hpp"
#include "ui/Theme.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace velbo {
namespace {

// One chapter of `nodes` beats, one a second, all read for cognition.
ProjectInfo storyProject(int nodes) {
    ProjectInfo::Inputs in;
    in.title = "故事";
    in.directory = "/nowhere";
    in.duration = nodes + 10.0;
    in.fps = 30;
    in.projectWidth = in.renderWidth = 640;
    in.projectHeight = in.renderHeight = 360;
    in.scenes = {{"a", "第一章", 0, in.duration}};
    ProjectInfo info = ProjectInfo::describe(in);
    StoryGraph graph(in.duration, in.scenes, {}, {});
    for (int k = 0; k < nodes; ++k) {
        StoryGraph::Node node{.id = "n" + std::to_string(k), .at = 1.0 + k, .title = "节点 " + std::to_string(k),
                              .before = "她以为他不会再来。", .why = "镜头停在门口的雨伞上，伞尖还在滴水。",
                              .after = "她明白他一直都在附近。", .lenses = {StoryGraph::Lens::cognition}};
        graph.indexByID[node.id] = k;
        graph.nodes.push_back(node);
        graph.chapters[0].nodes.push_back(node);
    }
    info.story = graph;
    return info;
}

void seek(benchmark::State& state, bool playing) {
    const int nodes = static_cast<int>(state.range(0));
    ProjectInfo info = storyProject(nodes);
    StudioModel model;
    model.info.set(info);
    model.playing.set(playing);
    model.index.set(info.timeline.frame(1.0));
    StoryRail rail(model, info, 280);
    Theme::apply(&rail, Appearance::dark);
    rail.resize(280, 900);
    rail.show();
    QApplication::processEvents();
    QImage target(rail.size(), QImage::Format_ARGB32_Premultiplied);
    int k = 0;
    const double cpuBefore = velbo::bench::processSeconds();
    for (auto _ : state) {
        k = (k + 1) % std::min(nodes, 60); // rows near the top, as playback passes them
        model.index.set(info.timeline.frame(1.0 + k));
        QApplication::processEvents(); // layout and the deferred deletions
        rail.render(&target);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["process_cpu_ms"] = (velbo::bench::processSeconds() - cpuBefore) * 1000 / static_cast<double>(state.iterations());
    state.counters["cards_built"] = static_cast<double>(rail.builtCards());
}

void openLines(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    StoryGraph::Chapter chapter{.id = 0};
    for (int k = 0; k < lines; ++k)
        chapter.events.push_back({"subtitle-" + std::to_string(k), 0.5 * k, 0.5 * k + 0.4,
                                  "第 " + std::to_string(k) + " 句：我一直在等一个不会回来的人。", StoryGraph::Event::Kind::subtitle});
    for (auto _ : state) {
        state.PauseTiming();
        auto events = std::make_unique<StoryEvents>(chapter, std::vector<StoryGraph::Event>{}, QStringLiteral("字幕"), [](double) {});
        Theme::apply(events.get(), Appearance::dark);
        events->resize(280, 238);
        events->show();
        QApplication::processEvents();
        QImage target(events->size(), QImage::Format_ARGB32_Premultiplied);
        state.ResumeTiming();
        events->header(StoryGraph::Event::Kind::subtitle)->click();
        QApplication::processEvents();
        events->render(&target);
        state.PauseTiming();
        state.counters["rows_made"] = static_cast<double>(events->rows().size());
        events.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

BENCHMARK_CAPTURE(seek, playing, true)->Arg(40)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(seek, paused, false)->Arg(40)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(openLines)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace velbo

int main(int argc, char** argv) { return velbo::runWidgetBenchmarks(argc, argv); }
