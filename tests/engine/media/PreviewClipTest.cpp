/*
 * Records short clips with PreviewClip, reads them back by frame number, and checks which ranges
 * are refused and when the file disappears. The pictures carry their own number: numbered() paints
 * it into the blue channel and numberOf() recovers it after decoding, so a wrong frame shows as a
 * wrong number. Clip and Reader share ownership of the file, which goes with the last of them.
 */
#include "MediaFiles.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/media/MovieWriter.hpp"
#include "engine/media/PreviewClip.hpp"
#include "engine/media/TemporaryMedia.hpp"
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/RunVelbo.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

constexpr int W = 64, H = 36;

// A flat colour that tells the frame number modulo 32: blue = 8 × (n mod 32).
PixelBuffer numbered(std::int64_t n) {
    PixelBuffer p(W, H);
    for (size_t i = 0; i < p.bytes.size(); i += 4) {
        // At most 31 × 8 = 248, so it fits a byte; frame 120 gives 24 × 8 = 192.
        p.bytes[i] = static_cast<std::uint8_t>(n % 32 * 8);
        p.bytes[i + 1] = 128;
        p.bytes[i + 2] = 60;
        p.bytes[i + 3] = 255;
    }
    return p;
}

// Takes blue at the middle pixel. Adding 4 rounds to the nearest step, so small coding errors do
// no harm: 189 instead of 192 still gives 193 ÷ 8 = 24.
std::int64_t numberOf(const PixelBuffer& p) { return (p.bytes[(H / 2 * W + W / 2) * 4] + 4) / 8 % 32; }

std::shared_ptr<PreviewClip> record(PreviewClip::FrameRange frames, double fps, double duration) {
    return PreviewClip::record(frames, fps, duration, W, H, numbered);
}

TEST(PreviewClip, ReadsBackTheFramesOfItsRange) {
    auto clip = record({120, 240}, 60, 4);
    EXPECT_EQ(clip->url().parent_path(), TemporaryMedia::directory());
    EXPECT_EQ(clip->url().extension(), ".mp4");
    PreviewClip::Reader reader(clip);
    for (std::int64_t n : {120, 150, 151, 152, 239}) EXPECT_EQ(numberOf(*reader.read(n)), n % 32) << n;
    // The two are the start at 120 and the jump from 152 to 239, 87 frames or 1.45 s ahead.
    EXPECT_EQ(reader.stream().restarts(), 2); // 150 is 0.5 s ahead: read forward; 239 jumps
    reader.read(200);
    EXPECT_EQ(reader.stream().restarts(), 3);
    // The range includes 120 and excludes 240, so these are the nearest frames outside it.
    for (std::int64_t n : {119, 240}) EXPECT_EQ(errorOf([&] { reader.read(n); }), "Frame outside preview cache");
    EXPECT_EQ(numberOf(*reader.read(121)), 121 % 32); // still usable
}

TEST(PreviewClip, ChecksItsRange) {
    // (120 − 1) ÷ 60 is below a 2-second project; 121 frames are not.
    EXPECT_NO_THROW(record({0, 120}, 60, 2));
    // The first range ends with a frame at 120 ÷ 60 = 2 s, no longer below the duration. An empty
    // range, a negative start and unusable rates follow.
    struct Case {
        PreviewClip::FrameRange frames;
        double fps;
    } bad[] = {{{0, 121}, 60}, {{10, 10}, 60}, {{-1, 5}, 60}, {{0, 5}, 0}, {{0, 5}, INFINITY}, {{0, 5}, NAN}};
    for (const Case& c : bad) EXPECT_EQ(errorOf([&] { record(c.frames, c.fps, 2); }), "Invalid preview range") << c.frames.upper << " " << c.fps;
    EXPECT_EQ(errorOf([&] { PreviewClip::record({0, 5}, 30, 2, 65, 36, numbered); }), "H.264 needs even dimensions, got 65\u00D736");
}

TEST(PreviewClip, OwnsItsFile) {
    auto clip = record({0, 10}, 30, 1);
    fs::path file = clip->url();
    ASSERT_TRUE(fs::exists(file));
    auto reader = std::make_unique<PreviewClip::Reader>(clip);
    clip.reset();
    EXPECT_TRUE(fs::exists(file)); // the reader keeps it
    EXPECT_EQ(numberOf(*reader->read(9)), 9);
    reader.reset();
    EXPECT_FALSE(fs::exists(file));

    // Cancelled while writing: no file is left.
    std::atomic<bool> cancel{false};
    // The folder serves the whole process and may hold other files, so its listings are compared
    // instead of expecting it to be empty.
    std::set<fs::path> before(fs::directory_iterator(TemporaryMedia::directory()), fs::directory_iterator());
    EXPECT_EQ(errorOf([&] {
                  PreviewClip::record({0, 20}, 30, 1, W, H, [&](std::int64_t n) {
                      // Sets the flag while the recording is under way, with frames already made.
                      if (n == 5) cancel = true;
                      return numbered(n);
                  }, {}, &cancel);
              }),
              "Cancelled");
    std::set<fs::path> after(fs::directory_iterator(TemporaryMedia::directory()), fs::directory_iterator());
    EXPECT_EQ(before, after);
}

TEST(PreviewClip, ShortMovieMissesLaterFrames) {
    // A movie that holds only 10 of the clip's 30 frames.
    auto clip = std::make_shared<PreviewClip>(PreviewClip::FrameRange{0, 30}, 30.0, TemporaryMedia::url(TemporaryMedia::Format::mp4));
    MovieWriter::Settings s;
    s.width = W;
    s.height = H;
    s.fps = 30;
    s.frameCount = 10;
    MovieWriter::writeFile(clip->url(), s, numbered);
    PreviewClip::Reader reader(clip);
    EXPECT_EQ(numberOf(*reader.read(9)), 9);
    // Frame 20 lies within the clip's range, so it passes that check and fails only because the
    // movie has no such picture.
    EXPECT_EQ(errorOf([&] { reader.read(20); }), "Preview cache missed frame 20");
}

} // namespace
} // namespace velbo
