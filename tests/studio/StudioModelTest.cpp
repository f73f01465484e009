/*
 * Drives the studio model by setting its values and reading back what follows from them. A setter
 * may emit a change signal that carries the property, and a small counter object tallies those
 * signals for two of the tests. The others look at derived results: the viewport after a zoom and
 * the readiness flags. Each test builds its own model, so no value carries over from one test to
 * the next.
 */
#include "studio/model/StudioModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

using namespace velbo;
using Property = StudioModel::Property;

namespace {

// Counts the change signals of a model, by property.
struct Notifications {
    std::map<Property, int> counts;
    // The slot keeps a pointer to this object, so it must not be copied or moved, and the model
    // must not emit once it is gone. Changes made before it is built are not counted.
    explicit Notifications(StudioModel& model) {
        QObject::connect(&model, &StudioModel::changed, [this](Property property) { ++counts[property]; });
    }
    int operator[](Property property) const {
        auto found = counts.find(property);
        return found == counts.end() ? 0 : found->second;
    }
};

// Ten seconds at 60 fps make 600 frames, so in the zoom cases index 60 lies a tenth of the way
// along the timeline.
ProjectInfo tenSeconds() {
    ProjectInfo::Inputs in;
    in.title = "Film";
    in.directory = "/projects/demo";
    in.duration = 10;
    in.fps = 60;
    in.projectWidth = 1920;
    in.projectHeight = 1080;
    in.renderWidth = 1920;
    in.renderHeight = 1080;
    in.scenes = {{"a", "A", 0, 10}};
    return ProjectInfo::describe(in);
}

} // namespace

TEST(StudioModel, FreshModelHoldsTheInitialValues) {
    StudioModel model;
    EXPECT_EQ(model.previewWidth(), 3840);
    EXPECT_TRUE(model.synthesize());
    EXPECT_TRUE(model.sidebar());
    EXPECT_EQ(model.viewport(), (TimelineViewport{1, 0.5, false}));
    EXPECT_EQ(model.area(), (ClosedRange{0, 0}));
    EXPECT_FALSE(model.info().has_value());
    EXPECT_FALSE(model.directory().has_value());
    EXPECT_TRUE(model.players.empty());
    EXPECT_EQ(model.cache.size(), 0u);
    EXPECT_EQ(model.cache.generation(), 0u);
    EXPECT_FALSE(model.inspector());
    EXPECT_FALSE(model.solo().has_value());
    EXPECT_FALSE(model.loadTask);
    EXPECT_FALSE(model.previewReady());
    EXPECT_EQ(model.time(), 0);
}

// Setting notice, index, viewport or levels to an equal value stays silent, while marks notify
// even when an empty list replaces an empty list. The same holds for layers, waveforms and
// prepared, which count one signal for an assignment that brings nothing new.
TEST(StudioModel, ValuesNotifyOnChangeWhileSomeNotifyOnEveryAssignment) {
    StudioModel model;
    Notifications seen(model);
    model.notice.set("已保存");
    model.notice.set("已保存");
    model.index.set(0); // unchanged
    model.marks.set({});
    model.marks.set({});
    model.layers.set({});
    model.waveforms.set({});
    model.prepared.set(nullptr);
    model.viewport.set(TimelineViewport{1, 0.5, false});
    EXPECT_EQ(seen[Property::notice], 1);
    EXPECT_EQ(seen[Property::index], 0);
    EXPECT_EQ(seen[Property::marks], 2);
    EXPECT_EQ(seen[Property::layers], 1);
    EXPECT_EQ(seen[Property::waveforms], 1);
    EXPECT_EQ(seen[Property::prepared], 1);
    EXPECT_EQ(seen[Property::viewport], 0);

    // In-place changes notify once each, without comparing.
    model.thumbs.mutate([](auto& thumbs) { thumbs.erase(3); });
    model.levels.mutate([](auto& levels) { levels[AudioLane::voice] = 0.5; });
    EXPECT_EQ(seen[Property::thumbs], 1);
    EXPECT_EQ(seen[Property::levels], 1);
    // The mutation above already left this same map in place, so this set compares equal and the
    // count stays at 1.
    model.levels.set({{AudioLane::voice, 0.5}});
    EXPECT_EQ(seen[Property::levels], 1);
}

// The centre stays at least half a visible span from both ends. At zoom 4 that half span is 0.125,
// so frame 60 of 600, at 0.1, is pushed to 0.125, and frame 540, at 0.9, is pulled back to 0.875.
// Zoom is held within 1 to 64, and NaN gives 1.
TEST(StudioModel, ZoomClampsAndCentresOnThePlayhead) {
    StudioModel model;
    struct Case {
        bool project;
        std::int64_t index;
        double zoom;
        TimelineViewport expected;
    };
    for (const Case& c : std::vector<Case>{
             {false, 0, 0.25, {1, 0.5, false}},
             {false, 0, 100, {64, 0.5 / 64, false}},
             {false, 0, std::nan(""), {1, 0.5, false}},
             {true, 60, 4, {4, 0.125, false}},
             {true, 540, 4, {4, 0.875, false}},
             {true, 300, 2, {2, 0.5, false}},
         }) {
        if (c.project) model.info.set(tenSeconds());
        else model.info.set(std::nullopt);
        model.index.set(c.index);
        // The cases share one model, so each starts from a viewport that none of them expects; a
        // setZoom that did nothing would fail, as would one that left the flag true.
        model.viewport.set({3, 0.3, true});
        model.setZoom(c.zoom);
        EXPECT_EQ(model.viewport(), c.expected) << c.zoom << " at " << c.index;
    }
}

// A pump needs both a true argument and a paused model. The repeated true emits no signal, so the
// two inspector signals come from the first true and the final false.
TEST(StudioModel, ShowingTheInspectorWhilePausedPumps) {
    StudioModel model;
    Notifications seen(model);
    model.playing.set(true);
    model.setInspector(true);
    EXPECT_EQ(model.pumpPasses(), 0u);
    model.playing.set(false);
    model.setInspector(true); // unchanged, yet it pumps again
    EXPECT_EQ(model.pumpPasses(), 1u);
    model.setInspector(false);
    EXPECT_EQ(model.pumpPasses(), 1u);
    EXPECT_EQ(seen[Property::inspector], 2);
}

// The preview needs project info, no failure and no load under way. Full readiness also waits for
// the sound and for pending references, which leave the preview usable.
TEST(StudioModel, ReadinessFollowsLoadFailureAndSound) {
    StudioModel model;
    model.info.set(tenSeconds());
    EXPECT_TRUE(model.previewReady());
    EXPECT_TRUE(model.ready());
    model.preparingSound.set(true);
    EXPECT_TRUE(model.previewReady());
    EXPECT_FALSE(model.ready());
    model.preparingSound.set(false);
    model.failure.set("渲染失败");
    EXPECT_FALSE(model.previewReady());
    model.failure.set(std::nullopt);
    auto info = *model.info();
    info.pendingReferences = true;
    model.info.set(info);
    EXPECT_TRUE(model.previewReady());
    EXPECT_FALSE(model.ready());
    model.loading.set(true);
    EXPECT_FALSE(model.previewReady());
}
