// End-to-end: `velbo export` writes H.264 movies.
#include "tests/support/ProjectFiles.hpp"

#include "engine/base/FileData.hpp"
#include "engine/media/VideoLibrary.hpp"
#include "engine/media/VideoStream.hpp"
#include "engine/model/ImageCodec.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// Exports small generated films with the real binary and inspects the movies from outside: ffprobe
// reports the stream's properties, and VideoLibrary decodes a frame to compare with `velbo
// render`. steppedFilm supplies films whose colour gives the frame away, which is what makes a
// shifted range visible. The parameterized cases check the opposite, that a refused export leaves
// existing files and the folder as they were. shell returns just a command's standard output and
// drops its exit status, so a failed probe shows up as text that does not match.
std::string shell(const std::string& command) {
    std::string out;
    // The deleter closes the pipe and waits for the command on return. It is not called for a null
    // pointer, so a failed popen simply gives an empty string.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    // Each read is appended as a C string, which suits text; a zero byte in the output would cut
    // that piece short.
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    return out;
}

// A film whose background colour steps with the frame number, so frames can be told apart.
std::string steppedFilm(int frames, int fps, int width, int height) {
    // The red value is the frame number modulo 8, times 32, and blue is its complement: frame 40
    // gives rgb(0, 64, 255), frame 41 gives rgb(32, 64, 223). The colours repeat every 8 frames.
    // The duration is written as a division, such as 150 / 30, and left for the script to work
    // out.
    return "export default { title: 'Steps', width: " + std::to_string(width) + ", height: " + std::to_string(height) +
           ", duration: " + std::to_string(frames) + " / " + std::to_string(fps) + ", fps: " + std::to_string(fps) +
           ",\n  scenes: [{ id: 'a', name: 'A', start: 0, duration: " + std::to_string(frames) + " / " + std::to_string(fps) +
           " }] };\n"
           "(globalThis as any).__velboEvalFrame = (t: number) => { const v = Math.round(t * " + std::to_string(fps) +
           ") % 8 * 32;\n"
           "  return { tSecs: t, width: " + std::to_string(width) + ", height: " + std::to_string(height) +
           ", layers: [{ sceneId: 'a', root: { kind: 'rect', x: 0, y: 0, w: " + std::to_string(width) + ", h: " +
           std::to_string(height) + ", fill: `rgb(${v}, 64, ${255 - v})` } }] }; };\n";
}

TEST(ExportCommand, WritesTheRequestedFramesAsH264) {
    TempDir dir;
    dir.write("p/project.ts", steppedFilm(150, 30, 160, 90));
    Result r = runVelbo({"export", "p", "-o", "clip.mp4", "--from", "1", "--duration", "2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "60/60 frames\n");
    fs::path movie = dir.path() / "clip.mp4";
    EXPECT_EQ(r.out, movie.string() + "\n");
    std::string probe = shell("ffprobe -v error -show_entries stream=codec_type,codec_name,profile,pix_fmt,color_space,"
                              "has_b_frames,time_base,nb_frames,width,height -of compact=p=0:nk=0 '" + movie.string() + "'");
    EXPECT_EQ(probe, "codec_name=h264|profile=High|codec_type=video|width=160|height=90|has_b_frames=0|pix_fmt=yuv420p|"
                     "color_space=bt709|time_base=1/60000|nb_frames=60\n"); // one stream: no audio
    // The index comes before the media data.
    std::string bytes = FileData::read(movie);
    // If "moov" were missing, find would return npos, the largest value, and the check would fail
    // as it should.
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));

    // Frame 10 of the movie is project frame 40; read back, it matches `velbo render` of that frame.
    ASSERT_EQ(runVelbo({"render", "p", "-o", "render40.png", "--index", "40"}, dir.path()).status, 0);
    auto rendered = ImageCodec::decodeRaster(FileData::read(dir.path() / "render40.png"));
    ASSERT_TRUE(rendered);
    VideoLibrary videos;
    auto decoded = videos.stream(movie)->frame(10.0 / 30);
    ASSERT_EQ(decoded->width, 160);
    // Samples the pixel at (80, 45), leaving out alpha. The tolerance of 4 allows for lossy
    // coding, yet a neighbouring frame would fail, as its red and blue differ by at least 32.
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(decoded->bytes[size_t(80 * 4 + 45 * 160 * 4 + channel)],
                    rendered->bytes[size_t(80 * 4 + 45 * 160 * 4 + channel)], 4)
            << "channel " << channel;
}

TEST(ExportCommand, ProgressEvery120FramesAndAtTheEnd) {
    TempDir dir;
    dir.write("p/project.ts", steppedFilm(300, 30, 32, 18));
    Result r = runVelbo({"export", "p", "-o", "long.mp4"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // 300 is no multiple of 120, so the last line comes from reaching the end.
    EXPECT_EQ(r.err, "120/300 frames\n240/300 frames\n300/300 frames\n");
}

struct FailureCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    std::string name;
    std::vector<std::string> args;
    int status;
    // May contain {dir}, which withFolder replaces by the temporary folder of the run.
    std::string firstLine;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ExportFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ExportFailures, RefuseBeforeWriting) {
    const FailureCase& c = GetParam();
    TempDir dir;
    // Each case gets all three inputs, whichever it uses. Both films last 90 / 30 = 3 seconds,
    // which the range cases below rely on.
    dir.write("p/project.ts", steppedFilm(90, 30, 160, 90));
    dir.write("odd/project.ts", steppedFilm(90, 30, 161, 91));
    dir.write("taken.mp4", "keep");
    Result r = runVelbo(c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    std::string expected = withFolder(c.firstLine, dir.path());
    // Only the first line is compared, because the cases with status 2 are usage errors and print
    // the usage text after it.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), expected);
    EXPECT_EQ(FileData::read(dir.path() / "taken.mp4"), "keep");
    EXPECT_FALSE(leftWorkingFolders(dir.path()));
}

// PastTheEnd asks for 2 + 2 = 4 seconds of a 3-second film. NoFrames covers 1.01 to 1.02 s, which
// falls between frame 30 at 1 s and frame 31 at 1.033 s. StartAtEnd shows that a start equal to
// the duration is already outside.
INSTANTIATE_TEST_SUITE_P(ExportCommand, ExportFailures, ::testing::Values(
    FailureCase{"Exists", {"export", "p", "-o", "taken.mp4"}, 1, "velbo: Output already exists: {dir}/taken.mp4"},
    FailureCase{"NotMP4", {"export", "p", "-o", "clip.mov"}, 1, "velbo: Expected a local .mp4 output file"},
    FailureCase{"OddSize", {"export", "odd", "-o", "clip.mp4"}, 1, "velbo: H.264 needs even dimensions, got 161\u00d791"},
    FailureCase{"PastTheEnd", {"export", "p", "-o", "clip.mp4", "--from", "2", "--duration", "2"}, 2,
                "velbo: Clip exceeds the project duration"},
    FailureCase{"NoFrames", {"export", "p", "-o", "clip.mp4", "--from", "1.01", "--duration", "0.01"}, 2,
                "velbo: The clip contains no frames"},
    FailureCase{"StartAtEnd", {"export", "p", "-o", "clip.mp4", "--from", "3"}, 2, "velbo: Start is outside the project"}),
    [](const auto& p) { return p.param.name; });

} // namespace
} // namespace velbo::test
