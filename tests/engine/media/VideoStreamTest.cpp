/*
 * Checks VideoStream and VideoLibrary against small media files that ffmpeg generates, with
 * ffmpeg's own decoded frames as the reference. The fixture encodes one clip for the whole suite
 * in a shared temporary folder; rotated copies and an audio file are made on first use and found
 * again by name. The tests cover which frame belongs to a time, when decoding restarts, upright
 * output, error messages, and the library's caching and probing. Because the folder outlives the
 * single tests, a new file name must not clash with one that another test writes.
 */
#include "MediaFiles.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/media/VideoLibrary.hpp"
#include "engine/media/VideoStream.hpp"
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/RunVelbo.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::difference;
using test::errorOf;
using test::ffmpeg;
using test::ffmpegFrames;

// 4 s of testsrc at 25 fps, 320×240, a key frame every 10 frames: seeks must decode forward.
class VideoStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new test::TempDir();
        clip = ffmpeg(dir->path() / "clip.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:duration=4 -c:v libx264 -g 10 -bf 2 -pix_fmt yuv420p");
    }
    // The clip's first second with the rotate tag, which becomes the display matrix.
    static fs::path rotated(int degrees) {
        // The angle is part of the name, so a copy made by one test serves the next, whichever
        // runs first. Copying the stream leaves the coded pixels at 320×240; just the tag differs.
        fs::path file = dir->path() / ("rot" + std::to_string(degrees) + ".mp4");
        if (fs::exists(file)) return file;
        return ffmpeg(file, "-i '" + clip.string() + "' -t 1 -c copy -metadata:s:v rotate=" + std::to_string(degrees));
    }
    static fs::path tone() {
        fs::path file = dir->path() / "tone.m4a";
        return fs::exists(file) ? file : ffmpeg(file, "-f lavfi -i sine=frequency=440:duration=1 -c:a aac");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite, so no helper
    // may use it outside that span.
    static inline test::TempDir* dir = nullptr;
    static inline fs::path clip;
};

TEST_F(VideoStreamTest, ReadsMetadata) {
    VideoStream stream(clip);
    const auto& m = stream.metadata();
    EXPECT_EQ(m.width, 320);
    EXPECT_EQ(m.height, 240);
    EXPECT_NEAR(m.duration, 4.0, 0.05);
    EXPECT_DOUBLE_EQ(m.fps, 25);
    EXPECT_TRUE(m.upright());
}

TEST_F(VideoStreamTest, ShowsTheFrameOfEachTime) {
    VideoStream stream(clip);
    std::vector<PixelBuffer> frames = ffmpegFrames(clip, 320, 240);
    // 4 s at 25 fps. The cases below index up to frame 99, so a shorter list has to end the test
    // here.
    ASSERT_EQ(frames.size(), 100u);
    // Forward, far ahead, backwards, past the end and before the start.
    struct Case {
        // The expected frame is floor(time × 25), held within 0 to 99: 1.039 gives 25.975 and so
        // frame 25, 1.04 is the start of frame 26, 10 ends at 99 and -1 at 0.
        double time;
        int frame;
    } cases[] = {{0, 0}, {1.0, 25}, {1.039, 25}, {1.04, 26}, {2.52, 63}, {0.5, 12}, {3.99, 99}, {10, 99}, {-1, 0}, {3.0, 75}};
    for (const Case& c : cases) {
        auto picture = stream.frame(c.time);
        ASSERT_TRUE(picture);
        double same = difference(*picture, frames[c.frame]);
        EXPECT_LT(same, 3.0) << "at " << c.time;
        // testsrc moves every frame: the neighbours must differ more.
        if (c.frame > 0) {
            EXPECT_LT(same, difference(*picture, frames[c.frame - 1])) << "at " << c.time;
        }
        // Frame 0 has no predecessor and frame 99 no successor, hence the two guards.
        if (c.frame < 99) {
            EXPECT_LT(same, difference(*picture, frames[c.frame + 1])) << "at " << c.time;
        }
        ASSERT_TRUE(stream.currentTime());
        // The stream reports the start of the frame shown, not the time asked for: 1.039 reads
        // back as 25 / 25 = 1.0, and 10 as 99 / 25 = 3.96.
        EXPECT_NEAR(*stream.currentTime(), c.frame / 25.0, 1e-6) << "at " << c.time;
    }
}

TEST_F(VideoStreamTest, RestartsOnlyToGoBackOrJumpAhead) {
    VideoStream stream(clip);
    stream.frame(1.0);
    // The first request counts as a restart too. Going on from frame 25 to frame 30 then decodes
    // ahead without another.
    EXPECT_EQ(stream.restarts(), 1);
    auto first = stream.frame(1.2);
    EXPECT_EQ(stream.restarts(), 1);
    EXPECT_EQ(stream.frame(1.2), first); // the same buffer for the same frame
    stream.frame(0.5);
    EXPECT_EQ(stream.restarts(), 2);
    // Frame 12 to frame 30 is far enough to count as a jump, whereas the loop below moves one
    // frame at a time and must leave the count at 3.
    stream.frame(1.2);
    EXPECT_EQ(stream.restarts(), 3);
    for (double t = 1.2; t < 3.0; t += 0.04) stream.frame(t);
    EXPECT_EQ(stream.restarts(), 3);
}

TEST_F(VideoStreamTest, TurnsRotatedRecordingsUpright) {
    // The rotate tag becomes the track's display matrix; ffmpeg shows such files upright.
    for (int degrees : {90, 180, 270}) {
        SCOPED_TRACE(degrees);
        fs::path file = rotated(degrees);
        VideoStream stream(file);
        // A quarter turn swaps width and height. A half turn keeps 320×240, yet its metadata must
        // still say that the track is not upright.
        bool quarter = degrees != 180;
        EXPECT_EQ(stream.metadata().width, quarter ? 240 : 320);
        EXPECT_EQ(stream.metadata().height, quarter ? 320 : 240);
        EXPECT_FALSE(stream.metadata().upright());
        // 0.4 s × 25 fps is frame 10, the one compared below.
        auto picture = stream.frame(0.4);
        EXPECT_EQ(picture->width, quarter ? 240 : 320);
        auto frames = ffmpegFrames(file, picture->width, picture->height);
        ASSERT_GT(frames.size(), 10u);
        EXPECT_LT(difference(*picture, frames[10]), 3.0);
    }
}

TEST_F(VideoStreamTest, RefusesWhatIsNoVideo) {
    EXPECT_EQ(errorOf([&] { VideoStream s(tone()); }), "No video track in tone.m4a");
    EXPECT_EQ(errorOf([&] { VideoStream s(dir->path() / "missing.mp4"); }), "Cannot open video missing.mp4: No such file or directory");
    fs::path text = dir->write("notes.mp4", "not a movie at all");
    // Just the beginning is compared, so the reason after the colon may be worded in another way.
    EXPECT_NE(errorOf([&] { VideoStream s(text); }).find("Cannot open video notes.mp4: "), std::string::npos);
}

// A FIFO would keep the reader waiting for data that may never come: refused at once.
TEST_F(VideoStreamTest, RefusesAFIFOAtOnce) {
    fs::path pipe = dir->path() / "stalled.mp4";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The message names the file type, which shows that the refusal comes from a check of the path
    // and not from the 200 ms running out.
    EXPECT_EQ(errorOf([&] { VideoStream::load(pipe, std::chrono::milliseconds(200)); }),
              "Cannot read " + pipe.string() + ": not a regular file");
}

TEST_F(VideoStreamTest, LibraryKeepsOneStreamPerFileAndStart) {
    VideoLibrary library;
    auto atZero = library.stream(clip, 0);
    EXPECT_EQ(library.stream(clip, 0), atZero);
    // The start time is part of the key, so the same file gets a second stream. It has not been
    // asked for a frame yet, hence no restarts.
    auto later = library.stream(clip, 2.5);
    EXPECT_NE(later, atZero);
    EXPECT_EQ(later->metadata().file, atZero->metadata().file);
    EXPECT_EQ(later->restarts(), 0);
    EXPECT_EQ(library.count(), 2u);
    EXPECT_THROW(library.stream(dir->path() / "missing.mp4", 0), RuzodiError);
    EXPECT_EQ(library.count(), 2u);

    // With room for two, the fourth request has to drop one stream. Start 1 was used least
    // recently, so start 0 survives and is still the same object at the end.
    VideoLibrary small(2);
    auto a = small.stream(clip, 0);
    small.stream(clip, 1);
    small.stream(clip, 0); // a is now the most recent
    small.stream(clip, 2);
    EXPECT_EQ(small.count(), 2u);
    EXPECT_EQ(small.stream(clip, 0), a);
}

TEST_F(VideoStreamTest, ProbeAnswersForPathsInsideTheProject) {
    fs::path project = fs::canonical(dir->path());
    VideoLibrary library;
    auto probe = library.probe(project, "clip.mp4");
    EXPECT_EQ(probe[0], 320);
    EXPECT_EQ(probe[1], 240);
    EXPECT_NEAR(probe[2], 4.0, 0.05);
    EXPECT_EQ(probe[3], 25);
    // Called for the files they leave behind: the probes below name rot90.mp4 and tone.m4a, which
    // must exist even when this test runs alone.
    rotated(90);
    tone();
    EXPECT_EQ(library.probe(project, "rot90.mp4")[0], 240);
    std::array<double, 4> none{0, 0, 0, 0};
    // A probe answers with four zeros where opening a stream would throw.
    EXPECT_EQ(library.probe(project, "missing.mp4"), none);
    EXPECT_EQ(library.probe(project, "tone.m4a"), none);
    EXPECT_EQ(library.probe(project / "sub", "../clip.mp4"), none); // leaves the folder
    EXPECT_EQ(library.probe(project, "/etc/passwd"), none);
}

} // namespace
} // namespace velbo
