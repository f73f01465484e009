#include "engine/render2d/RasterFrames.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

namespace velbo {
namespace {

using test::errorOf;

// A list of one draw whose first uniform is `value`; the double canvas paints every
// pixel with that value in its blue byte.
DisplayList listOf(float value, int side = 8) {
    DisplayList list(Rect{0, 0, double(side), double(side)});
    DisplayList::Draw draw;
    draw.uniforms.push_back(Float4{value, 0, 0, 1});
    list.draws().push_back(draw);
    return list;
}

struct Double {
    std::atomic<int> drawn{0};
    std::mutex gate;          // held by a test to keep the canvas busy
    std::string failOn;       // a value whose list fails to draw
    RasterFrames::Canvas canvas() {
        return {[](const DisplayList&) { return true; },
                [this](const DisplayList& list, std::uint8_t* pixels, std::size_t stride) {
                    std::lock_guard lock(gate);
                    float value = list.draws().at(0).uniforms.at(0)[0];
                    if (std::to_string(static_cast<int>(value)) == failOn) throw RuzodiError("Raster failed at " + failOn);
                    for (int y = 0; y < list.size().height; ++y)
                        std::memset(pixels + static_cast<size_t>(y) * stride, static_cast<int>(value), stride);
                    ++drawn;
                }};
    }
};

TEST(RasterFrames, DrawsCommittedFramesInOrderIntoReusedBuffers) {
    Double canvas;
    RasterFrames frames(8, 8, canvas.canvas());
    std::set<const std::uint8_t*> buffers;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::shared_ptr<FrameSubmission>> flight;
        for (int k = 0; k < 3; ++k) {
            DisplayList list = listOf(float(10 * round + k + 1));
            auto submission = frames.submit(list);
            // The list went with the frame; a spare of the same size took its place.
            EXPECT_EQ(list.size().width, 8);
            EXPECT_TRUE(submission->drawnOnCPU());
            EXPECT_EQ(submission->status(), FrameSubmission::Status::recording);
            submission->commit();
            flight.push_back(submission);
        }
        for (int k = 0; k < 3; ++k) {
            flight[k]->wait();
            EXPECT_EQ(flight[k]->status(), FrameSubmission::Status::completed);
            EXPECT_EQ(flight[k]->failure(), std::nullopt);
            EXPECT_EQ(flight[k]->picture().bytes[63 * 4], 10 * round + k + 1);
            buffers.insert(flight[k]->pixels->data());
        }
    }
    EXPECT_EQ(buffers.size(), 3u); // three in flight at a time: three buffers in all
    EXPECT_EQ(frames.submitted(), 9);
}

TEST(RasterFrames, FailuresAndMisuseAreReported) {
    Double canvas;
    canvas.failOn = "2";
    RasterFrames frames(8, 8, canvas.canvas());
    DisplayList one = listOf(1), two = listOf(2);
    auto good = frames.submit(one);
    auto bad = frames.submit(two);
    EXPECT_EQ(errorOf([&] { bad->wait(); }), "Cannot wait for a frame that was not committed");
    good->commit();
    bad->commit();
    bad->commit(); // a second commit is no second drawing
    EXPECT_EQ(errorOf([&] { bad->wait(); }), "Raster failed at 2");
    EXPECT_EQ(bad->failure(), "Raster failed at 2");
    EXPECT_EQ(errorOf([&] { good->finish(); }), "");
    EXPECT_EQ(canvas.drawn, 1);
}

TEST(RasterFrames, ClosingDrawsWhatWasCommittedAndSkipsWhatNobodyHolds) {
    Double canvas;
    std::shared_ptr<FrameSubmission> kept, late;
    {
        RasterFrames frames(8, 8, canvas.canvas());
        std::unique_lock hold(canvas.gate);
        for (int k = 1; k <= 4; ++k) {
            DisplayList list = listOf(float(k));
            auto submission = frames.submit(list);
            submission->commit();
            if (k == 4) kept = submission; // the others are dropped, as a cancelled export drops them
        }
        DisplayList list = listOf(5);
        late = frames.submit(list);
        hold.unlock();
    }
    EXPECT_EQ(kept->status(), FrameSubmission::Status::completed);
    EXPECT_EQ(kept->picture().bytes[0], 4);
    EXPECT_LE(canvas.drawn, 2); // the first may have started before the gate closed
    late->commit();
    EXPECT_EQ(errorOf([&] { late->wait(); }), "Frame abandoned: its renderer has closed");
}

TEST(RasterFrames, ListsNeedingTheGPUOrOfAnotherSizeAreNotDrawn) {
    Double canvas;
    RasterFrames frames(8, 8, canvas.canvas());
    EXPECT_TRUE(frames.draws(listOf(1)));
    EXPECT_FALSE(frames.draws(listOf(1, 16)));
    DisplayList textured = listOf(1);
    DisplayList::Draw group;
    group.children.emplace();
    group.children->emplace_back().texture = GPUImage::make(GPUImageDescription{});
    textured.draws().push_back(group);
    EXPECT_FALSE(frames.draws(textured));
}

} // namespace
} // namespace velbo
