/*
 * Encodes short synthetic videos with MovieWriter and checks the files from outside: ffprobe and
 * ffmpeg report container properties and raw planes, and VideoStream decodes frames to compare
 * with their source. The usual path is settings() for the movie, a callback that returns the
 * picture for a frame number, MovieWriter::writeFile into a temporary folder, then probing or
 * decoding. synthetic() depends on nothing but its arguments, so an expected picture is made again
 * from its number instead of being stored. Other tests call the static calculations directly or
 * construct a writer by hand to see which input it refuses.
 */
#include "MediaFiles.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/media/MovieWriter.hpp"
#include "engine/media/VideoStream.hpp"
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/RunVelbo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using test::probeValue;
using test::quoted;
using test::shell;

// Both are even, as the writer demands; the first test repeats them as the strings 320 and 180.
constexpr int W = 320, H = 180;

// Smooth gradients that move with the frame number, opaque.
PixelBuffer synthetic(std::int64_t n, int width = W, int height = H) {
    PixelBuffer p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = p.row(y) + static_cast<size_t>(x) * 4;
            // Bytes are in BGRA order. Blue moves by 4 per frame and so repeats after 64 frames,
            // as 64 × 4 = 256.
            px[0] = static_cast<std::uint8_t>((x + n * 4) % 256);
            // Green depends on the row alone and does not move; its largest value is 179 × 255 ÷
            // 180 = 253.
            px[1] = static_cast<std::uint8_t>(y * 255 / height);
            // The sine keeps red between 28 and 228, so the cast to a byte cannot wrap.
            px[2] = static_cast<std::uint8_t>(128 + 100 * std::sin((x + y + n * 8) / 40.0));
            px[3] = 255;
        }
    return p;
}

// The default key frame interval of 120 is longer than the movies written with it, so only the
// test that passes 10 depends on it. Audio stays unset until a test fills it in.
MovieWriter::Settings settings(double fps, std::int64_t frames, int keyFrames = 120) {
    MovieWriter::Settings s;
    s.width = W;
    s.height = H;
    s.fps = fps;
    s.frameCount = frames;
    s.keyFrameInterval = keyFrames;
    return s;
}

// 1 s of a 440 Hz tone, stereo, 48 kHz.
class Tone : public MovieAudioInput {
public:
    int sampleRate() const override { return 48000; }
    int channels() const override { return 2; }
    std::int64_t count() const override { return 48000; }
    // Fills both channel arrays with the same samples; each must have room for `frames` floats. It
    // does not look at count() and would go on with the tone past 48000 samples if asked.
    int read(float* const* out, int frames) override {
        for (int i = 0; i < frames; ++i) out[0][i] = out[1][i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * double(at_ + i) / 48000));
        at_ += frames;
        return frames;
    }

private:
    // Samples handed out so far, which keeps the sine's phase continuous from one read to the
    // next.
    std::int64_t at_ = 0;
};

// `what` reaches the shell unquoted, so it can hold several options. The flat output is what
// probeValue takes apart.
std::string probe(const fs::path& file, const std::string& what) {
    return shell("ffprobe -v error -of flat " + what + " " + quoted(file));
}

TEST(MovieWriter, WritesH264HighWithoutReorderingInBT709) {
    test::TempDir dir;
    fs::path file = dir.path() / "out.mp4";
    MovieWriter::writeFile(file, settings(24, 48, 10), [](std::int64_t n) { return synthetic(n); });

    std::string streams = probe(file, "-show_streams -show_format");
    EXPECT_EQ(probeValue(streams, "format.nb_streams"), "1"); // no audio stream
    EXPECT_EQ(probeValue(streams, "streams.stream.0.codec_name"), "h264");
    EXPECT_EQ(probeValue(streams, "streams.stream.0.profile"), "High");
    // Without reordering, packets are stored in display order, which the loop over the time stamps
    // below relies on.
    EXPECT_EQ(probeValue(streams, "streams.stream.0.has_b_frames"), "0");
    EXPECT_EQ(probeValue(streams, "streams.stream.0.pix_fmt"), "yuv420p");
    EXPECT_EQ(probeValue(streams, "streams.stream.0.width"), "320");
    EXPECT_EQ(probeValue(streams, "streams.stream.0.height"), "180");
    EXPECT_EQ(probeValue(streams, "streams.stream.0.color_space"), "bt709");
    EXPECT_EQ(probeValue(streams, "streams.stream.0.color_transfer"), "bt709");
    EXPECT_EQ(probeValue(streams, "streams.stream.0.color_primaries"), "bt709");
    EXPECT_EQ(probeValue(streams, "streams.stream.0.color_range"), "tv");
    EXPECT_EQ(probeValue(streams, "streams.stream.0.time_base"), "1/60000");
    EXPECT_EQ(probeValue(streams, "streams.stream.0.nb_frames"), "48");
    EXPECT_EQ(probeValue(streams, "streams.stream.0.duration"), "2.000000");

    // Frame i at i ÷ fps, and a key frame at least every 10 frames.
    std::string packets = probe(file, "-show_packets -show_entries packet=pts,flags");
    // Far enough back that a first frame without the key flag fails at once: 0 + 100 is more than
    // 9.
    int lastKey = -100;
    for (int i = 0; i < 48; ++i) {
        std::string key = "packets.packet." + std::to_string(i);
        // Ticks of 1/60000 s: at 24 fps a frame lasts 60000 ÷ 24 = 2500 of them.
        EXPECT_EQ(probeValue(packets, key + ".pts"), std::to_string(i * 2500));
        if (probeValue(packets, key + ".flags").front() == 'K') lastKey = i;
        EXPECT_LE(i - lastKey, 9) << "frame " << i;
    }

    // The index comes before the media data.
    std::string bytes = FileData::read(file);
    size_t moov = bytes.find("moov"), mdat = bytes.find("mdat");
    ASSERT_NE(moov, std::string::npos);
    ASSERT_NE(mdat, std::string::npos);
    EXPECT_LT(moov, mdat);
    // The container tags the colours too (nclx: BT.709 primaries, transfer and matrix).
    EXPECT_NE(bytes.find(std::string("colrnclx\0\1\0\1\0\1", 14)), std::string::npos);
    // The movie's own time scale (mvhd) is 60000 as well.
    size_t mvhd = bytes.find("mvhd");
    ASSERT_NE(mvhd, std::string::npos);
    // MP4 stores integers with the high byte first. The inner cast to an unsigned byte matters
    // because a negative char would otherwise be sign-extended into the higher bits.
    auto u32 = [&](size_t at) {
        return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    // The offset skips the box name, 4 bytes of version and flags, and two times of 4 bytes each,
    // the layout of a version 0 box.
    EXPECT_EQ(u32(mvhd + 4 + 4 + 8), 60000u); // version/flags, creation, modification, time scale
}

TEST(MovieWriter, DecodesBackToTheFramesWithinEncodingTolerance) {
    test::TempDir dir;
    fs::path file = dir.path() / "back.mp4";
    MovieWriter::writeFile(file, settings(30, 20), [](std::int64_t n) { return synthetic(n); });
    VideoStream stream(file);
    // The last step goes from 19 back to 3, so reading backwards is covered too.
    for (int n : {0, 7, 19, 3}) {
        auto picture = stream.frame(n / 30.0);
        PixelBuffer expected = synthetic(n);
        EXPECT_LT(test::difference(*picture, expected), 4.0) << "frame " << n;
        // A small difference alone could also come from a neighbouring frame. The picture must be
        // nearer to frame n than to n + 2, whose blue is shifted by 8.
        EXPECT_GT(test::difference(*picture, synthetic(n + 2)), test::difference(*picture, expected)) << "frame " << n;
    }
}

TEST(MovieWriter, HoldsFramesOnlyWhileTheyWaitAndReadThemInPlace) {
    // Frames lent without a copy: their memory is wiped when the last holder lets go, so
    // a frame read after release shows black, and a writer that hoards frames shows in
    // the count of those alive at once (the caller's, two waiting, one being converted).
    test::TempDir dir;
    fs::path file = dir.path() / "lent.mp4";
    // Atomic because the last holder of a frame may let go on a thread of the writer.
    std::atomic<int> alive = 0, most = 0;
    MovieWriter::writeFile(file, settings(30, 24), [&](std::int64_t n) {
        auto* buffer = new PixelBuffer(synthetic(n));
        int now = ++alive;
        // Raises `most` to `now` unless it is already as high. A failed exchange reloads `seen`,
        // and the condition is then checked again.
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
        std::shared_ptr<PixelBuffer> owner(buffer, [&](PixelBuffer* b) {
            std::fill(b->bytes.begin(), b->bytes.end(), 0);
            delete b;
            --alive;
        });
        // The frame points straight into the buffer and carries its owner along, so the deleter
        // above runs when the last copy of that owner is gone.
        return PixelFrame(W, H, owner->bytes.data(), owner);
    });
    // By the time writeFile returns, every lent frame must have been released.
    EXPECT_EQ(alive, 0);
    EXPECT_LE(most, 4);
    VideoStream stream(file);
    for (int n : {0, 11, 23}) EXPECT_LT(test::difference(*stream.frame(n / 30.0), synthetic(n)), 4.0) << "frame " << n;
}

TEST(MovieWriter, ConvertsWithBT709LimitedRangeCoefficients) {
    // Pure red: Y = 16 + 219 × 0.2126 ≈ 63 in BT.709 (81 in BT.601); white is 235, black 16.
    test::TempDir dir;
    // Colours are listed in the byte order of the pixels. For green, Y = 16 + 219 × 0.7152 ≈ 173.
    struct Case {
        std::uint8_t b, g, r;
        int y;
    } cases[] = {{0, 0, 255, 63}, {255, 255, 255, 235}, {0, 0, 0, 16}, {0, 255, 0, 173}};
    for (const Case& c : cases) {
        // The expected Y differs in each case, so each gets its own file name; the writer refuses
        // an existing target.
        fs::path file = dir.path() / ("solid" + std::to_string(c.y) + ".mp4");
        MovieWriter::writeFile(file, settings(10, 2), [&](std::int64_t) {
            PixelBuffer p(W, H);
            for (size_t i = 0; i < p.bytes.size(); i += 4) {
                p.bytes[i] = c.b;
                p.bytes[i + 1] = c.g;
                p.bytes[i + 2] = c.r;
                p.bytes[i + 3] = 255;
            }
            return p;
        });
        // The stored planes, unconverted: Y first.
        std::string y = shell("ffmpeg -nostdin -v error -i " + quoted(file) + " -frames:v 1 -f rawvideo -pix_fmt yuv420p -");
        // A full-size Y plane is followed by two quarter-size colour planes: 57600 × 3 ÷ 2 = 86400
        // bytes. The assertion also keeps the index below within the string.
        ASSERT_EQ(y.size(), size_t(W * H * 3 / 2));
        // The middle pixel, row 90 and column 160. Without the unsigned cast, 235 could be read as
        // a negative char.
        EXPECT_NEAR(std::uint8_t(y[W * H / 2 + W / 2]), c.y, 2) << "Y of " << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(MovieWriter, AddsAnAACTrackWhenGivenSound) {
    test::TempDir dir;
    fs::path file = dir.path() / "sound.mp4";
    // 30 frames at 30 fps last 1 s, as long as the tone.
    auto s = settings(30, 30);
    s.audio = std::make_shared<Tone>();
    MovieWriter::writeFile(file, s, [](std::int64_t n) { return synthetic(n); });
    std::string streams = probe(file, "-show_streams");
    EXPECT_EQ(probeValue(streams, "streams.stream.1.codec_name"), "aac");
    EXPECT_EQ(probeValue(streams, "streams.stream.1.sample_rate"), "48000");
    EXPECT_EQ(probeValue(streams, "streams.stream.1.channels"), "2");
    // AAC works in blocks of 1024 samples, and 48000 is not a multiple of that, so the length need
    // not be exactly 1 s.
    EXPECT_NEAR(std::stod(probeValue(streams, "streams.stream.1.duration")), 1.0, 0.05);
    EXPECT_EQ(probeValue(streams, "streams.stream.0.nb_frames"), "30");
}

TEST(MovieWriter, BitRateFollowsTheSizeWithinLimits) {
    // This equals 0.2 bits per pixel: 1920 × 1080 × 30 × 0.2. At that rate the next two would be
    // 115200 and 199065600, so they show the lower and the upper limit instead.
    EXPECT_EQ(MovieWriter::bitRate(1920, 1080, 30), 12441600);
    EXPECT_EQ(MovieWriter::bitRate(320, 180, 10), 500000);
    EXPECT_EQ(MovieWriter::bitRate(3840, 2160, 120), 120000000);
    EXPECT_EQ(MovieWriter::presentationTime(1, 30), 2000);
    // 60000 ÷ 29.97 ≈ 2002.002, rounded to a whole tick.
    EXPECT_EQ(MovieWriter::presentationTime(1, 29.97), 2002);
}

TEST(MovieWriter, RefusesBadSettingsAndFrames) {
    test::TempDir dir;
    auto odd = settings(30, 1);
    odd.width = 641;
    odd.height = 361;
    EXPECT_EQ(errorOf([&] { MovieWriter w(dir.path() / "a.mp4", odd); }), "H.264 needs even dimensions, got 641\u00D7361");
    // Above 60000 fps a frame would last less than one tick. NaN has its own case because every
    // ordering comparison with it is false, so a plain range check can let it through.
    for (double fps : {0.0, -1.0, 60001.0, double(NAN)}) EXPECT_EQ(errorOf([&] { MovieWriter w(dir.path() / "b.mp4", settings(fps, 1)); }), "Invalid movie timebase") << fps;
    // At 60000 ticks per frame, 2^62 frames would overflow a 64-bit time stamp.
    EXPECT_EQ(errorOf([&] { MovieWriter w(dir.path() / "c.mp4", settings(1, std::int64_t(1) << 62)); }), "Invalid movie timebase");
    EXPECT_NO_THROW(MovieWriter::checkRange(0, 90, 90));
    // In turn: an empty range, a negative start, an end past the 90 frames, and a reversed range.
    // The end is exclusive, which is why 90 itself passes above.
    for (auto [lower, upper] : {std::pair{10, 10}, std::pair{-1, 5}, std::pair{0, 91}, std::pair{5, 4}})
        EXPECT_EQ(errorOf([&] { MovieWriter::checkRange(lower, upper, 90); }), "Invalid export range, expected frames in 0..<90");

    MovieWriter writer(dir.path() / "d.mp4", settings(30, 2));
    EXPECT_EQ(errorOf([&] { writer.append(PixelBuffer(100, 100)); }), "Frame of 100\u00D7100 does not fit a movie of 320\u00D7180");
    writer.append(synthetic(0)); // still usable
    // Dropped without finish: the threads stop, nothing hangs.
}

TEST(MovieWriter, NeverOverwritesAndLeavesNothingOnFailure) {
    test::TempDir dir;
    fs::path existing = dir.write("taken.mp4", "keep me");
    EXPECT_EQ(errorOf([&] { MovieWriter::writeFile(existing, settings(30, 2), [](std::int64_t n) { return synthetic(n); }); }),
              "Output already exists: " + existing.string());
    EXPECT_EQ(FileData::read(existing), "keep me");

    // A frame that fails halfway: no target, no working folder.
    fs::path target = dir.path() / "broken.MP4";
    EXPECT_EQ(errorOf([&] {
                  MovieWriter::writeFile(target, settings(30, 10), [](std::int64_t n) {
                      // Frame 5 is at 5 ÷ 30 s. The callback's own message must reach the caller
                      // unchanged.
                      if (n == 5) throw RuzodiError("Frame at 0.16666666666666666s: boom");
                      return synthetic(n);
                  });
              }),
              "Frame at 0.16666666666666666s: boom");
    // Lists the whole folder, so a forgotten working file or folder under whatever name would
    // show.
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"taken.mp4"});

    // Packs both arguments into one number: 1 of 3 becomes 103. One call is expected after each
    // frame, in order.
    std::vector<std::int64_t> progress;
    // The same target is used again, so the failed attempt must not block a later one.
    MovieWriter::writeFile(target, settings(30, 3), [](std::int64_t n) { return synthetic(n); },
                           [&](std::int64_t done, std::int64_t total) { progress.push_back(done * 100 + total); });
    EXPECT_EQ(progress, (std::vector<std::int64_t>{103, 203, 303}));
    EXPECT_TRUE(fs::exists(target));
}

} // namespace
} // namespace velbo
