/*
 * Renders the stepped film, whose red value tells which frame was drawn, to check output size,
 * cached preview clips and single previews. A renderer takes a project and an optional width, and
 * derives the height from the stage. Clips are read back by film frame number. Single previews
 * come back still recording, so the caller must commit and then wait before reading their pixels.
 */
#include "engine/output/RuzodiRenderer.hpp"

#include "engine/bindings/RuzodiProject.hpp"
#include "tests/support/ProjectFiles.hpp"

#include "tests/engine/output/SteppedProject.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velbo {
namespace {

using test::errorOf;
using test::TempDir;
using test::stepped;


TEST(RuzodiRenderer, OutputSizeFollowsTheStage) {
    TempDir dir;
    auto project = stepped(dir);
    struct Case {
        std::optional<std::int64_t> width;
        int w, h;
    };
    // The height is the width times 1080/1920, rounded to the nearest pixel: 641 gives 360.56,
    // hence 361. No width means the stage's own size.
    for (Case c : {Case{std::nullopt, 1920, 1080}, Case{640, 640, 360}, Case{641, 641, 361}}) {
        RuzodiRenderer renderer(project, c.width);
        EXPECT_EQ(renderer.width(), c.w);
        EXPECT_EQ(renderer.height(), c.h);
    }
    for (std::int64_t bad : {std::int64_t(20000), std::int64_t(0), std::int64_t(-5)})
        EXPECT_EQ(errorOf([&] { RuzodiRenderer(project, bad); }), "Output dimensions must be between 1 and 16384 pixels");
    TempDir wide;
    auto banner = stepped(wide, 100000, 1);
    // The width is in range here, but the derived height, 640 / 100000 = 0.0064, is less than one
    // pixel, so both dimensions have to be checked.
    EXPECT_EQ(errorOf([&] { RuzodiRenderer(banner, 640); }), "Output dimensions must be between 1 and 16384 pixels");
}

TEST(RuzodiRenderer, PreviewClipsHoldTheirFramesInOrder) {
    TempDir dir;
    auto project = stepped(dir);
    RuzodiRenderer renderer(project, 64);
    std::vector<std::int64_t> progress;
    // The range excludes its end: 4 to 12 holds eight frames, 4 to 11, which is why progress ends
    // at 8 and reading 12 fails below.
    auto clip = renderer.cachePreview({4, 12}, 10, [&](std::int64_t done, std::int64_t) { progress.push_back(done); });
    EXPECT_EQ(progress.back(), 8);
    EXPECT_TRUE(std::filesystem::exists(clip->url()));
    PreviewClip::Reader reader(clip);
    for (std::int64_t n : {4, 7, 11}) {
        auto frame = reader.read(n);
        EXPECT_NEAR(frame->bytes[2], n * 20, 6) << n; // red of the first pixel
    }
    EXPECT_EQ(errorOf([&] { reader.read(12); }), "Frame outside preview cache");
    // The temporary clip dies at the end of this statement, so the path is copied out before its
    // file goes.
    auto url = renderer.cachePreview({0, 2}, 10)->url();
    EXPECT_FALSE(std::filesystem::exists(url)); // dropping the clip removes its file
    // Two seconds at 10 fps make frames 0 to 19, so a range may end at 20 but not at 21.
    EXPECT_EQ(errorOf([&] { renderer.cachePreview({19, 21}, 10); }), "Invalid preview range");
}

TEST(RuzodiRenderer, PreviewsAreHandedOutUncommittedWithAtMostTwoInFlight) {
    TempDir dir;
    auto project = stepped(dir);
    RuzodiRenderer renderer(project, 64);
    std::vector<std::pair<std::string, Rect>> drawn;
    auto first = renderer.encodePreview(0.3, [&](const std::string& label, const Rect& bounds) { drawn.emplace_back(label, bounds); });
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].first, "rect");
    EXPECT_NEAR(drawn[0].second.width, 4000.0 / 30, 1e-9); // stage 1920 wide drawn 64 wide
    EXPECT_EQ(first->status(), FrameSubmission::Status::recording);

    // The caller commits; two committed frames stay in flight, a third encode waits for the oldest.
    first->commit();
    auto second = renderer.encodePreview(0.5, nullptr);
    second->commit();
    auto third = renderer.encodePreview(0.7, nullptr);
    EXPECT_EQ(first->status(), FrameSubmission::Status::completed);
    EXPECT_EQ(third->status(), FrameSubmission::Status::recording);
    // An uncommitted frame is never waited for: a later encode does not hang on it.
    auto fourth = renderer.encodePreview(0.9, nullptr);
    // First comes last to show that its pixels outlive the later frames. Third and fourth are
    // still recording and need their commit before the wait.
    for (auto [submission, red] : {std::pair{second, 100}, {third, 140}, {fourth, 180}, {first, 60}}) {
        if (submission->status() == FrameSubmission::Status::recording) submission->commit();
        submission->wait();
        EXPECT_NEAR(submission->picture().bytes[2], red, 1);
    }
    EXPECT_EQ(drawn.size(), 1u); // the inspector was only for its own frame
}

} // namespace
} // namespace velbo
