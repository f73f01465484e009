// Frames drawn on the CPU road, with a stand-in canvas so that the road's life (commit,
// wait, failure, cancellation, order) is tested whatever the real canvas draws.
#include "engine/output/RuzodiRenderer.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "engine/model/ImageCodec.hpp"
#include "tests/support/ProjectFiles.hpp"

#include "tests/engine/output/SteppedProject.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using test::TempDir;
using test::stepped;


// Paints every pixel with the first draw's colour; fails where that red is `failRed`.
RasterFrames::Canvas flat(int failRed = -1) {
    return {[](const DisplayList& list) { return !list.draws().empty() && !list.draws()[0].uniforms.empty(); },
            [failRed](const DisplayList& list, std::uint8_t* pixels, std::size_t stride) {
                Float4 c = list.draws()[0].uniforms[0];
                auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
                if (byte(c[0]) == failRed) throw RuzodiError("Raster failed on red " + std::to_string(failRed));
                for (int y = 0; y < list.size().height; ++y)
                    for (int x = 0; x < list.size().width; ++x) {
                        std::uint8_t* p = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
                        p[0] = byte(c[2]), p[1] = byte(c[1]), p[2] = byte(c[0]), p[3] = byte(c[3]);
                    }
            }};
}

TEST(RuzodiRendererCPU, PNGAndPreviewsOnTheCPURoad) {
    TempDir dir;
    auto project = stepped(dir, 320, 180);
    RuzodiRenderer renderer(project, 64);
    renderer.useRasterCanvas(flat());
    renderer.writePNG(0.3, dir.path() / "frame.png");
    auto image = ImageCodec::decodeRaster(FileData::read(dir.path() / "frame.png"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->bytes[2], 60);
    EXPECT_EQ(image->bytes[3], 255);
    EXPECT_EQ(renderer.framesOnCPU(), 1);

    // Previews are handed out uncommitted; two committed ones stay in flight.
    auto first = renderer.encodePreview(0.5, nullptr);
    EXPECT_TRUE(first->drawnOnCPU());
    EXPECT_EQ(first->status(), FrameSubmission::Status::recording);
    first->commit();
    auto second = renderer.encodePreview(0.7, nullptr);
    second->commit();
    auto third = renderer.encodePreview(0.9, nullptr);
    EXPECT_EQ(first->status(), FrameSubmission::Status::completed);
    third->commit();
    for (auto [submission, red] : {std::pair{first, 100}, {second, 140}, {third, 180}}) {
        submission->wait();
        EXPECT_EQ(submission->picture().bytes[2], red);
    }
    EXPECT_EQ(renderer.framesOnCPU(), 4);
    EXPECT_EQ(renderer.framesDrawn(), 4);
}

TEST(RuzodiRendererCPU, MoviesKeepTheirOrderFailAndCancelCleanly) {
    TempDir dir;
    auto project = stepped(dir, 320, 180);
    RuzodiRenderer renderer(project, 64);
    renderer.useRasterCanvas(flat());
    auto clip = renderer.cachePreview({2, 14}, 10);
    PreviewClip::Reader reader(clip);
    for (std::int64_t n : {2, 3, 8, 13}) EXPECT_NEAR(reader.read(n)->bytes[2], n * 20, 6) << n;

    // A frame that fails to draw fails the movie, which leaves nothing behind.
    renderer.useRasterCanvas(flat(100));
    EXPECT_EQ(errorOf([&] { renderer.exportVideo(dir.path() / "failed.mp4", std::pair<std::int64_t, std::int64_t>{0, 12}, false); }),
              "Raster failed on red 100");
    EXPECT_FALSE(fs::exists(dir.path() / "failed.mp4"));

    // Cancelled with frames ahead in flight: the export stops, and the renderer goes on.
    renderer.useRasterCanvas(flat());
    std::atomic<bool> cancel = false;
    auto stop = [&](std::int64_t written, std::int64_t) { cancel = written == 3; };
    EXPECT_EQ(errorOf([&] { renderer.exportVideo(dir.path() / "cancelled.mp4", std::nullopt, false, stop, &cancel); }), "Cancelled");
    EXPECT_FALSE(fs::exists(dir.path() / "cancelled.mp4"));
    EXPECT_FALSE(test::leftWorkingFolders(dir.path()));
    EXPECT_LE(renderer.framesOnCPU(), 6); // three written, at most three more painted ahead
    EXPECT_EQ(renderer.render(1.5)->pixel(0, 0)[2], 255);
}

} // namespace
} // namespace velbo
