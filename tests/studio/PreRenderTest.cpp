// Pre-rendering the work area into a preview clip and playing from it, on a tiny film.
#include "support/LoadedProject.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// Runs real pre-renders of a small film, written to a temporary directory and opened before each
// test. A pre-render works in the background and reports through the model's properties, so tests
// run the main loop until previewProgress is empty and then look at the clip, the notice and the
// playhead. An empty progress means the work has ended, not that it succeeded. The clip stays in
// the model between calls, which lets tests check when it is reused, kept or dropped.
struct PreRender : ::testing::Test {
    // Declared before the model so that it is destroyed after it; the project files outlive the
    // model that reads them.
    TempDir dir;
    StudioModel model;

    void SetUp() override {
        dir.write("film/project.ts", tinyFilm(10));
        smallPreview(model);
        model.open(dir.path() / "film", std::nullopt, 0);
        ASSERT_TRUE(settled(model));
    }
    // Runs while the model and the directory still exist, so background work can come to rest
    // before either is destroyed.
    void TearDown() override { quiesce(model); }
    // Pre-renders the work area; the progress values published on the way.
    std::vector<double> prepare(bool playWhenReady = false) {
        std::vector<double> published;
        // Connected before the pre-render starts so that the initial 0 is recorded too. Clearing
        // the progress also signals a change, which the check for a value filters out.
        auto connection = QObject::connect(&model, &StudioModel::changed, [&](StudioModel::Property property) {
            if (property == StudioModel::Property::previewProgress && model.previewProgress())
                published.push_back(*model.previewProgress());
        });
        model.preparePreview(playWhenReady);
        EXPECT_TRUE(runMainUntil([&] { return !model.previewProgress(); }));
        // The lambda refers to the local vector, so it must be cut off before the function
        // returns.
        QObject::disconnect(connection);
        return published;
    }
};

TEST_F(PreRender, TheWorkAreaBecomesTheClipAndThePlayheadItsStart) {
    model.area.set(ClosedRange{120, 239});
    model.index.set(200);
    prepare();
    ASSERT_TRUE(model.prepared());
    EXPECT_EQ(model.prepared()->frames().lower, 120);
    // The area includes its last frame, while the clip's upper bound is one past it: 239 becomes
    // 240.
    EXPECT_EQ(model.prepared()->frames().upper, 240);
    EXPECT_EQ(model.index(), 120);
    EXPECT_FALSE(model.waitingForCache());
    EXPECT_FALSE(model.notice());
    EXPECT_FALSE(model.previewTask);
}

TEST_F(PreRender, ProgressAtEveryEighthFrameAndTheLast) {
    model.area.set(ClosedRange{0, 99});
    std::vector<double> expected{0};
    // For 100 frames this gives 0, then 0.08, 0.16 and so on up to 0.96, then 1. The values are
    // compared exactly, so each is divided afresh instead of summed up, which would gather
    // rounding errors.
    for (int done = 8; done <= 96; done += 8) expected.push_back(done / 100.0);
    expected.push_back(1);
    EXPECT_EQ(prepare(), expected);
}

TEST_F(PreRender, PlayingPreparedUsesACoveringClipOrRendersAgain) {
    model.area.set(ClosedRange{0, 299});
    prepare();
    ASSERT_TRUE(model.prepared());
    auto clip = model.prepared();
    // The clip holds frames 0 to 299 and so covers 10 to 299; it is reused, and the playhead goes
    // to the new start.
    model.area.set(ClosedRange{10, 299});
    model.playPrepared();
    EXPECT_TRUE(model.waitingForCache());
    EXPECT_EQ(model.index(), 10);
    EXPECT_FALSE(model.previewProgress());
    EXPECT_EQ(model.prepared(), clip);
    // The toggle: waiting pauses.
    model.playPrepared();
    EXPECT_FALSE(model.waitingForCache());
    // Past the clip's end: a new pre-render, armed to play; the toggle cancels it.
    model.area.set(ClosedRange{10, 300});
    model.playPrepared();
    EXPECT_TRUE(model.previewProgress());
    model.playPrepared();
    EXPECT_FALSE(model.previewProgress());
    // The older clip survives, as a new one takes its place only when finished.
    EXPECT_EQ(model.prepared(), clip);
}

// On the model's own playback the work area plays from the clip: every frame put on the
// frame view is a decoded one.
TEST_F(PreRender, PlayingPreparedShowsDecodedFrames) {
    model.playback = PlaybackHooks::live();
    model.area.set(ClosedRange{0, 59});
    prepare();
    ASSERT_TRUE(model.prepared());
    std::vector<std::pair<std::int64_t, bool>> shown;
    // Connected after the pre-render, so frames shown earlier are not counted.
    QObject::connect(model.view.get(), &FrameView::shownChanged,
                     [&] { shown.emplace_back(model.view->shown()->index, model.view->shown()->fromCache); });
    model.playPrepared();
    ASSERT_TRUE(runMainUntil([&] { return model.playing() && shown.size() >= 4; }));
    model.pause();
    EXPECT_EQ(shown.front().first, 0);
    for (auto [index, fromCache] : shown) {
        EXPECT_TRUE(fromCache) << index;
        EXPECT_LE(index, 59);
    }
}

TEST_F(PreRender, ArmedOnlyWhenNothingMovedMeanwhile) {
    model.area.set(ClosedRange{0, 59});
    prepare(true);
    EXPECT_TRUE(model.waitingForCache());
    EXPECT_EQ(model.index(), 0);

    // Ends the waiting left by the first half, so that the check below cannot pass or fail on the
    // old state.
    model.playback->pause(model);
    model.index.set(30);
    model.preparePreview(true);
    // The pre-render is still pending here and finishes in the loop below. Since the playhead is
    // no longer at 30, it neither arms playback nor jumps to the area's start at 0.
    model.index.set(40); // the playhead moved during the pre-render
    ASSERT_TRUE(runMainUntil([&] { return !model.previewProgress(); }));
    EXPECT_FALSE(model.waitingForCache());
    EXPECT_EQ(model.index(), 40);
}

TEST_F(PreRender, ACancelledPreRenderLeavesNoTrace) {
    model.area.set(ClosedRange{0, 59});
    model.preparePreview(false);
    // The test keeps its own handle to wait on, because the progress is cleared at once while the
    // task may still be winding down.
    auto task = model.previewTask;
    model.cancelPreview();
    EXPECT_FALSE(model.previewProgress());
    ASSERT_TRUE(runMainUntil([&] { return task.isDone(); }));
    // Gives results already queued for the main loop time to arrive, so a late clip or notice
    // would be caught.
    runMainFor(0.1);
    EXPECT_FALSE(model.prepared());
    EXPECT_FALSE(model.notice());
    EXPECT_FALSE(model.previewProgress());
}

TEST_F(PreRender, AFailureIsNoticedAndTheOlderClipStays) {
    model.area.set(ClosedRange{0, 29});
    prepare();
    auto clip = model.prepared();
    ASSERT_TRUE(clip);
    // The project changes on disk without a reload, so the failure shows that a pre-render reads
    // the files again.
    dir.write("film/project.ts", brokenFilm);
    prepare();
    ASSERT_TRUE(model.notice());
    // A match at position 0 means the notice begins with this text; the film's own error must
    // follow somewhere in it.
    EXPECT_EQ(model.notice()->rfind("预渲染失败。", 0), 0u) << *model.notice();
    EXPECT_NE(model.notice()->find("broken on purpose"), std::string::npos);
    EXPECT_EQ(model.prepared(), clip);
}

TEST_F(PreRender, DiscardingDropsTheClipAndTheBuffer) {
    model.area.set(ClosedRange{0, 29});
    prepare();
    ASSERT_TRUE(model.prepared());
    auto generation = model.cache.generation();
    model.discardPreview();
    EXPECT_FALSE(model.prepared());
    EXPECT_GT(model.cache.generation(), generation);
    // A reload drops a clip too.
    prepare();
    ASSERT_TRUE(model.prepared());
    // The clip is gone as soon as reload returns, before the new load has settled.
    model.reload(std::nullopt);
    EXPECT_FALSE(model.prepared());
    ASSERT_TRUE(settled(model));
}

} // namespace
} // namespace velbo::test
