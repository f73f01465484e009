// The filmstrip's renderer and refinement on tiny films: thumbnail widths, the refined
// thumbnails' budget, stale and replaced requests.
#include "support/LoadedProject.hpp"

#include "studio/preview/FilmstripRenderer.hpp"
#include "studio/runtime/MainExecutor.hpp"
#include "studio/runtime/ManualClock.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// A renderer is made without opening the project; its thumbnails run as tasks on the pool while
// the test blocks in wait(). Miniatures are at most 160 pixels wide. A cover of a 640-pixel
// preview needs 348 and gets a second renderer, while previews of 120 and 64 pixels serve covers
// from the miniature renderer, hence the 0 in the last column.
TEST(Filmstrip, ThumbnailWidthsForCoversAndMiniatures) {
    TempDir dir;
    dir.write("film/project.ts", tinyFilm(2));
    struct Case {
        int previewWidth;
        bool cover;
        int imageWidth;
        int coverRenderer; // 0: none made
    };
    for (const Case& c : {Case{120, true, 120, 0}, Case{640, false, 160, 0}, Case{640, true, 348, 348}, Case{64, true, 64, 0}}) {
        auto renderer = FilmstripRenderer::make(dir.path() / "film", std::nullopt, c.previewWidth);
        EXPECT_EQ(renderer->miniatureWidth(), 0) << "nothing is opened before the first thumbnail";
        QImage image = spawn(ThreadPool::shared(), renderer->thumb(1, c.cover)).wait();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), c.imageWidth) << c.previewWidth << " " << c.cover;
        // Holds in the cover cases too: asking for a cover also leaves the miniature renderer
        // open, at 160 for the 640-pixel preview.
        EXPECT_EQ(renderer->miniatureWidth(), std::min(c.previewWidth, 160));
        EXPECT_EQ(renderer->coverRendererWidth(), c.coverRenderer) << c.previewWidth << " " << c.cover;
    }
    // The picture itself: the red bar, BGRA into the image's ARGB.
    auto renderer = FilmstripRenderer::make(dir.path() / "film", std::nullopt, 64);
    // The first argument is a time in seconds: the bar is 1 + 6 t pixels wide, so 7 at t = 1.
    // Column 32 lies inside it and column 2 far outside, where the picture stays transparent.
    QImage image = spawn(ThreadPool::shared(), renderer->thumb(1, false)).wait();
    // The 7-pixel bar sits around the frame's centre.
    EXPECT_EQ(image.pixel(32, 18), qRgb(255, 0, 0));
    EXPECT_EQ(qAlpha(image.pixel(2, 18)), 0);
}

TEST(Filmstrip, CoverWidthRule) {
    // The expected widths are those of a cover 196 pixels high: 196 × 16/9 is 348.4 and gives 348,
    // 196 × 9/16 is 110.25 and gives 110. The last case is capped by its preview width of 200.
    for (auto [width, aspect, cover] : std::vector<std::tuple<int, double, int>>{
             {3840, 16.0 / 9, 348}, {3840, 1, 196}, {3840, 9.0 / 16, 110}, {200, 16.0 / 9, 200}}) {
        EXPECT_EQ(FilmstripRenderer::coverWidth(width, aspect), cover) << width << " " << aspect;
    }
}

TEST(Filmstrip, ACancelledThumbnailOpensNothing) {
    TempDir dir;
    dir.write("film/project.ts", tinyFilm(2));
    auto renderer = FilmstripRenderer::make(dir.path() / "film", std::nullopt, 64);
    CancellationToken token;
    token.cancel();
    // The token is cancelled before the task is spawned, and wait() passes the cancellation on as
    // an exception. A miniature width of 0 then shows that the project was not opened.
    EXPECT_THROW(spawn(ThreadPool::shared(), renderer->thumb(1, false), token).wait(), CancellationError);
    EXPECT_EQ(renderer->miniatureWidth(), 0);
}

TEST(Filmstrip, TheCoarseStripWaitsWhilePlayingOrPreRendering) {
    TempDir dir;
    dir.write("film/project.ts", tinyFilm(2));
    auto clock = std::make_shared<ManualClock>();
    StudioModel model(clock);
    smallPreview(model);
    model.open(dir.path() / "film", std::nullopt, 0);
    // Set before the project settles, so the strip has no chance to make a thumbnail before the
    // first pass checks for none.
    model.playing.set(true);
    ASSERT_TRUE(settled(model));
    size_t tiles = model.info()->strip.tiles.size();
    // The first pass plays without a pre-render, the second is paused with a pre-render at half,
    // so each reason to wait is tested by itself.
    for (bool playing : {true, false}) {
        model.playing.set(playing);
        model.previewProgress.set(playing ? std::nullopt : std::optional<double>(0.5));
        for (int k = 0; k < 5; ++k) {
            clock->advance(0.15);
            // Real time after each step of the manual clock lets the waiting task wake, look at
            // the state and start its next wait. One large step would test a single look.
            runMainFor(0.05);
        }
        EXPECT_TRUE(model.thumbs().empty()) << playing;
    }
    model.previewProgress.set(std::nullopt);
    // Within 0.15 s of the pause the strip goes on.
    clock->advance(0.15);
    ASSERT_TRUE(runMainUntil([&] { return model.thumbs().size() == tiles; }));
    // Thumbnails of a 64-pixel preview, covers included, are 64 pixels wide.
    EXPECT_EQ(model.thumbs().at(0).width(), 64);
    quiesce(model);
}

// The coarse strip is finished in SetUp, so the tests can fill or empty the refined thumbnails and
// start refinements by hand. clock stands before model because the model's constructor takes it.
struct Refinement : ::testing::Test {
    TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    StudioModel model{clock};

    void SetUp() override {
        dir.write("film/project.ts", tinyFilm(10));
        smallPreview(model);
        model.open(dir.path() / "film", std::nullopt, 0);
        ASSERT_TRUE(settled(model));
        ASSERT_TRUE(runMainUntil([&] { return model.stripTask.isDone(); }));
    }
    void TearDown() override { quiesce(model); }
    TaskHandle<> refine(std::vector<std::int64_t> frames, std::int64_t revision) {
        return spawn(MainExecutor::shared(), model.refineStrip(VisibleStrip::Request{revision, std::move(frames)}));
    }
    // Moves the manual clock until the refinement ends.
    bool finish(const TaskHandle<>& handle) {
        // The clock moves on each poll and not once, so waits that begin later in the refinement
        // come to an end as well.
        return runMainUntil([&] {
            clock->advance(0.05);
            return handle.isDone();
        });
    }
    static std::map<std::int64_t, QImage> held(std::int64_t from, std::int64_t count) {
        QImage dot(1, 1, QImage::Format_ARGB32_Premultiplied);
        std::map<std::int64_t, QImage> out;
        for (std::int64_t f = from; f < from + count; ++f) out[f] = dot;
        return out;
    }
};

TEST_F(Refinement, OverTheBudgetOnlyTheWantedStay) {
    struct Case {
        std::int64_t held;
        size_t after; // the held ones plus the 15 rendered
    };
    // Frames 385 ... 404 are asked for; 5 of them are already held.
    for (const Case& c : {Case{390, 20}, Case{380, 380 + 15}}) {
        // The range ends at 389 in both cases, so 385 to 389 are the five held ones. With 390 held
        // it starts at 0 and 15 more make 405, over the budget: just the 20 requested stay. With
        // 380 it starts at 10 and makes 395, which still fits.
        model.detailThumbs.set(held(385 - (c.held - 5), c.held));
        std::vector<std::int64_t> frames;
        for (std::int64_t f = 385; f < 405; ++f) frames.push_back(f);
        auto handle = refine(frames, model.sourceRevision);
        ASSERT_TRUE(finish(handle));
        EXPECT_EQ(model.detailThumbs().size(), c.after) << c.held;
        EXPECT_EQ(model.detailThumbs().at(404).width(), 64);
        EXPECT_EQ(model.detailThumbs().at(385).width(), 1) << "a held thumbnail is not made again";
    }
}

TEST_F(Refinement, ReplacedOrStaleRequestsRenderNothing) {
    model.detailThumbs.set({});
    // Replaced within 0.12 s: cancelled while it waits.
    auto replaced = refine({30, 60}, model.sourceRevision);
    runMainFor(0.05);
    // 0.1 s is short of the 0.12 s wait, so the request is still waiting when it is cancelled. The
    // real time before it lets the task reach that wait.
    clock->advance(0.1);
    runMainFor(0.05);
    replaced.cancel();
    ASSERT_TRUE(runMainUntil([&] { return replaced.isDone(); }));
    EXPECT_TRUE(model.detailThumbs().empty());

    // Computed before a reload.
    auto worker = FilmstripRenderer::make(dir.path() / "film", std::nullopt, 64);
    // A fresh renderer reports width 0 until its first thumbnail, so it can show that the stale
    // request, one revision behind, never used it.
    model.stripWorker = worker;
    auto stale = refine({30, 60}, model.sourceRevision - 1);
    ASSERT_TRUE(finish(stale));
    EXPECT_TRUE(model.detailThumbs().empty());
    EXPECT_EQ(worker->miniatureWidth(), 0) << "nothing was rendered";
    EXPECT_FALSE(model.notice());
}

TEST_F(Refinement, WaitsWhilePlayingAndGoesOnAfterThePause) {
    model.detailThumbs.set({});
    model.playing.set(true);
    auto handle = refine({30}, model.sourceRevision);
    // Ten steps of 0.15 s are far more than the initial 0.12 s wait, so it is the playing state
    // that holds the refinement back.
    for (int k = 0; k < 10; ++k) {
        clock->advance(0.15);
        runMainFor(0.02);
    }
    EXPECT_TRUE(model.detailThumbs().empty());
    model.playing.set(false);
    ASSERT_TRUE(finish(handle));
    EXPECT_EQ(model.detailThumbs().size(), 1u);
}

TEST_F(Refinement, AFailingThumbnailShowsItsError) {
    model.detailThumbs.set({});
    // The strip's renderer opens the project anew: now broken.
    model.stripWorker.reset();
    dir.write("film/project.ts", brokenFilm);
    auto handle = refine({30, 60}, model.sourceRevision);
    ASSERT_TRUE(finish(handle));
    ASSERT_TRUE(model.notice());
    EXPECT_NE(model.notice()->find("broken on purpose"), std::string::npos);
    EXPECT_TRUE(model.detailThumbs().empty());
}

} // namespace
} // namespace velbo::test
