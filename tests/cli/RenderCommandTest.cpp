// End-to-end: `velbo render` writes PNG frames.
#include "tests/support/ProjectFiles.hpp"

#include "engine/base/FileData.hpp"
#include "engine/model/ImageCodec.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// A 320×180 stage: a red square left of centre, a blue circle right of it, on grey.
const std::string shapes =
    "export default { title: 'Shapes', width: 320, height: 180, duration: 2, fps: 10,\n"
    "  scenes: [{ id: 'a', name: 'A', start: 0, duration: 2 }] };\n"
    "(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: 320, height: 180, layers: [\n"
    "  { sceneId: 'a', root: { kind: 'rect', x: 0, y: 0, w: 320, h: 180, fill: '#808080', children: [\n"
    "    { kind: 'rect', x: -80, y: 0, w: 40, h: 40, fill: '#ff0000', rotation: t * 45 },\n"
    "    { kind: 'circle', x: 80, y: 0, w: 60, h: 60, fill: '#0000ff', stroke: '#ffffff', lineWidth: 4 },\n"
    "    { kind: 'rect', x: 0, y: 60, w: 100, h: 10, linearGrad: { stops: [{ o: 0, c: '#000' }, { o: 1, c: '#fff' }] } } ] } }] });\n";

// Gives the tests pixels in red, green, blue, alpha order, while the bitmap stores blue first.
// Coordinates count from the top left and are not checked against the size.
struct Image {
    Bitmap bitmap;
    std::array<int, 4> rgba(int x, int y) const {
        const auto* p = bitmap.bytes.data() + (static_cast<size_t>(y) * bitmap.width + x) * 4;
        return {p[2], p[1], p[0], p[3]};
    }
};

// ASSERT macros work only in functions returning void, so a failed decode is recorded with EXPECT
// and an empty Bitmap is handed back.
Image decode(const fs::path& file) {
    auto bitmap = ImageCodec::decodeRaster(FileData::read(file));
    EXPECT_TRUE(bitmap);
    return Image{bitmap.value_or(Bitmap{})};
}

TEST(RenderCommand, WritesTheFrameAsPNG) {
    TempDir dir;
    dir.write("p/project.ts", shapes);
    Result r = runVelbo({"render", "p", "-o", "frame.png"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The output was given as a relative name, yet the program prints the full path, followed by a
    // newline and nothing else.
    EXPECT_EQ(r.out, (dir.path() / "frame.png").string() + "\n");
    EXPECT_EQ(r.err, "");
    Image image = decode(dir.path() / "frame.png");
    ASSERT_EQ(image.bitmap.width, 320);
    ASSERT_EQ(image.bitmap.height, 180);
    EXPECT_EQ(image.rgba(5, 5), (std::array<int, 4>{128, 128, 128, 255}));
    // Node positions are the centres of shapes, measured from the middle of the stage: x -80 lands
    // on 160 - 80 = 80 and y 0 on row 90. At time 0 the square is not yet turned, and well inside
    // a shape the colour must be exact.
    EXPECT_EQ(image.rgba(80, 90), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(image.rgba(240, 90), (std::array<int, 4>{0, 0, 255, 255}));
    // The circle's radius is 30 and its stroke of 4 lies across the rim, from 28 to 32 pixels out,
    // so 29 falls inside the stroke.
    EXPECT_EQ(image.rgba(240 + 29, 90), (std::array<int, 4>{255, 255, 255, 255})); // the stroke on the rim
    // The gradient bar is 100 wide around x 160, so it spans 110 to 210. Pixel 112 is about 2
    // percent along, near 6 of 255, and 208 about 98 percent, near 251; the limits of 20 and 235
    // leave room for rounding.
    EXPECT_LT(image.rgba(112, 150)[0], 20);                                          // gradient: dark on the left
    EXPECT_GT(image.rgba(208, 150)[0], 235);                                         // light on the right
    EXPECT_FALSE(leftWorkingFolders(dir.path()));
}

TEST(RenderCommand, AFullDiskGivesOnlyVelbosLine) {
    // A file size limit stands in for a full disk: the PNG (about 9 KB at this width,
    // more than the stdio buffer, so the image library's own write fails) cannot be
    // written, and the library's complaint must not reach the user before velbo's line.
    TempDir dir;
    dir.write("p/project.ts", shapes);
    fs::path target = dir.path() / "frame.png";
    // Ignoring XFSZ survives the exec, so passing the limit makes the write fail with an error
    // instead of killing the process. `ulimit -f 1` allows files of 1024 bytes. The arguments
    // after the script become $0, $1 and $2, which spares the paths any quoting inside the script.
    Result r = runProgram("/bin/bash", {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" render \"$1\" -o \"$2\" --width 1280", VELBO_EXE,
                                        (dir.path() / "p").string(), target.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velbo: Cannot write PNG\n");
    // The failed write must not leave a partial picture under the requested name, nor a working
    // folder beside it.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(leftWorkingFolders(dir.path()));
}

TEST(RenderCommand, WidthScalesTheStageAndIndexPicksTheTime) {
    TempDir dir;
    dir.write("p/project.ts", shapes);
    // Index 10 at 10 fps is 1 second, when the square has turned 45 degrees. Its half diagonal is
    // 20 * 1.414 = 28.3, or 14.1 at half scale, so it covers the pixel 13 left of its centre;
    // unturned it would reach just 10. The capital .PNG must be accepted as well.
    Result r = runVelbo({"render", "p", "-o", "small.PNG", "--width", "160", "--index", "10"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    Image image = decode(dir.path() / "small.PNG");
    EXPECT_EQ(image.bitmap.width, 160);
    EXPECT_EQ(image.bitmap.height, 90);
    // At 1 s the red square has turned 45 degrees: its corner reaches further left.
    EXPECT_EQ(image.rgba(40 - 13, 45), (std::array<int, 4>{255, 0, 0, 255}));
}

TEST(RenderCommand, TextFixtureRendersEveryScript) {
    TempDir dir;
    Result r = runVelbo({"render", std::string(VELBO_FIXTURES) + "/text", "-o", (dir.path() / "text.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    Image image = decode(dir.path() / "text.png");
    // Dark glyph pixels in the title line and the Chinese line, colour in the emoji line.
    auto darkIn = [&](int y0, int y1) {
        // Counts samples whose red is below 100, taking every second column, in the rows from y0
        // up to but not including y1. A band of 30 rows gives 30 * 320 = 9600 samples, of which
        // more than 100 must be dark.
        int dark = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < 640; x += 2) dark += image.rgba(x, y)[0] < 100;
        return dark;
    };
    EXPECT_GT(darkIn(35, 65), 100);
    EXPECT_GT(darkIn(85, 115), 100);
    int coloured = 0;
    for (int x = 0; x < 640; ++x) {
        auto p = image.rgba(x, 150);
        // Grey, black and white have equal red and blue, so a difference above 60 can come only
        // from a coloured pixel. One row through the emoji line is enough to find more than 10.
        coloured += std::abs(p[0] - p[2]) > 60;
    }
    EXPECT_GT(coloured, 10);
}

// A command line and how it must be refused. In `firstLine` "{dir}" stands for the temporary
// folder. Text ending in a space is compared as a prefix, and an empty one accepts any message, so
// such a case checks the status and what is left on disk.
struct FailureCase {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string firstLine; // of standard error
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RenderFailures : public ::testing::TestWithParam<FailureCase> {};

// The projects are written for each case and the arguments choose among them. Whatever the reason
// for refusal, standard output stays empty, the existing file keeps its bytes and no working
// folder remains.
TEST_P(RenderFailures, RefuseWithOneLine) {
    const FailureCase& c = GetParam();
    TempDir dir;
    dir.write("p/project.ts", shapes);
    // Three projects that load but whose frames cannot be drawn: a node of an unknown kind, a
    // canvas command that is not supported, and a layer with neither a scene id nor a kind for its
    // root.
    dir.write("p/bad/project.ts", rawFilm("", "({ tSecs: t, width: 320, height: 180, layers: [{ sceneId: 'intro', root: { kind: 'blob', x: 0, y: 0, w: 1, h: 1 } }] })"));
    dir.write("p/cmd/project.ts", rawFilm("", "({ tSecs: t, width: 320, height: 180, layers: [{ sceneId: 'a', root: { kind: 'canvas', x: 0, y: 0, w: 9, h: 9, drawCmds: [{ op: 'blur' }] } }] })"));
    dir.write("p/nolayers/project.ts", rawFilm("", "({ tSecs: t, width: 320, height: 180, layers: [{ root: {} }] })"));
    dir.write("exists.png", "keep me");
    Result r = runVelbo(c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    std::string expected = withFolder(c.firstLine, dir.path());
    std::string first = r.err.substr(0, r.err.find('\n'));
    // The test for emptiness has to come first, as back() on an empty string is undefined.
    if (expected.empty() || expected.back() == ' ') EXPECT_EQ(first.substr(0, expected.size()), expected) << first;
    else EXPECT_EQ(first, expected);
    EXPECT_EQ(FileData::read(dir.path() / "exists.png"), "keep me");
    EXPECT_FALSE(leftWorkingFolders(dir.path()));
}

// The stage lasts 2 seconds at 10 fps and its end is exclusive, so both time 2 and index 20 are
// just outside; these two exit with 2, the others with 1. Errors inside a frame name the time and
// then the scene: "intro" and "a" are the scene ids written in the two bad projects.
INSTANTIATE_TEST_SUITE_P(RenderCommand, RenderFailures, ::testing::Values(
    FailureCase{"Exists", {"render", "p", "-o", "exists.png"}, 1, "velbo: Output already exists: {dir}/exists.png"},
    FailureCase{"NotPNG", {"render", "p", "-o", "frame.jpg"}, 1, "velbo: Expected a local .png output file"},
    FailureCase{"NoFolder", {"render", "p", "-o", "missing/frame.png"}, 1, ""},
    FailureCase{"AtEnd", {"render", "p", "-o", "f.png", "--at", "2"}, 2, "velbo: Start is outside the project"},
    FailureCase{"IndexAtCount", {"render", "p", "-o", "f.png", "--index", "20"}, 2, "velbo: Start is outside the project"},
    FailureCase{"TooWide", {"render", "p", "-o", "f.png", "--width", "20000"}, 1,
                "velbo: Output dimensions must be between 1 and 16384 pixels"},
    FailureCase{"UnknownNode", {"render", "p/bad", "-o", "f.png", "--at", "0.5"}, 1,
                "velbo: Frame at 0.5s: intro: Unsupported node blob"},
    FailureCase{"UnsupportedCommand", {"render", "p/cmd", "-o", "f.png"}, 1,
                "velbo: Frame at 0.0s: a: Unsupported Canvas command blur"},
    FailureCase{"UndecodableFrame", {"render", "p/nolayers", "-o", "f.png"}, 1, "velbo: Frame at 0.0s: "}),
    [](const auto& p) { return p.param.name; });

} // namespace
} // namespace velbo::test

namespace velbo::test {
namespace {

// A phone clip stored on its side (64×32, display matrix turned a quarter) is drawn
// upright at its displayed size, 32×64, when the command gives no size.
TEST(RenderCommand, RotatedVideoIsDrawnUpright) {
    TempDir dir;
    fs::path raw = dir.path() / "raw.mp4";
    fs::path clip = dir.path() / "p/clip.mp4";
    // ffmpeg does not create missing folders, so the project folder must exist before the clip is
    // written into it.
    fs::create_directories(clip.parent_path());
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i color=c=red:size=64x32:rate=10:duration=1 -c:v libx264 "
                           "-pix_fmt yuv420p '" + raw.string() + "'").c_str()), 0);
    // Copying the stream leaves the stored picture at 64 by 32 and adds just the rotation, so
    // turning it is left to whoever displays the clip.
    ASSERT_EQ(std::system(("ffmpeg -v error -i '" + raw.string() + "' -c copy -metadata:s:v rotate=90 '" +
                           clip.string() + "'").c_str()), 0);
    // The command gives a position but no size. Upright, the clip covers x 100 to 131 and y 50 to
    // 113.
    dir.write("p/project.ts", rawFilm("", "({ tSecs: t, width: 320, height: 180, layers: [{ sceneId: 'a', root: "
                                          "{ kind: 'canvas2d', x: 0, y: 0, w: 320, h: 180, drawCmds: ["
                                          "{ op: 'video', imgSrc: 'clip.mp4', dx: 100, dy: 50, videoTime: 0.5 }] } }] })"));
    Result r = runVelbo({"render", "p", "-o", "v.png"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    Image image = decode(dir.path() / "v.png");
    // Red that has passed through video coding need not come back as 255, hence the loose limit.
    auto red = [&](int x, int y) { return image.rgba(x, y)[0] > 200 && image.rgba(x, y)[3] == 255; };
    EXPECT_TRUE(red(101, 51));
    // These points tell the two orientations apart. Drawn on its side the clip would cover x 100
    // to 163 and y 50 to 81, so (130, 112) would miss it and (136, 60) would be red.
    EXPECT_TRUE(red(130, 112));  // inside 32×64
    EXPECT_FALSE(red(136, 60));  // right of 32 wide
    EXPECT_FALSE(red(110, 118)); // below 64 tall
}

} // namespace
} // namespace velbo::test

namespace velbo::test {
namespace {

TEST(RenderCommand, EveryNodeKindAndCommandDraws) {
    TempDir dir;
    Result r = runVelbo({"render", std::string(VELBO_FIXTURES) + "/kinds", "-o", (dir.path() / "kinds.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    Image image = decode(dir.path() / "kinds.png");
    // Returns a bool instead of reporting each channel, so two pixels can be joined in one
    // expectation. A difference of exactly 3 still passes.
    auto near = [](std::array<int, 4> got, std::array<int, 4> want) {
        for (size_t i = 0; i < 4; ++i)
            if (std::abs(got[i] - want[i]) > 3) return false;
        return true;
    };
    EXPECT_TRUE(near(image.rgba(60, 60), {0xf6, 0xad, 0x55, 255}));   // rounded rect fill
    // One point on the left side and one on the bottom, so a stroke missing from either direction
    // is noticed.
    EXPECT_TRUE(near(image.rgba(20, 60), {0x7b, 0x34, 0x1e, 255}) && near(image.rgba(60, 85), {0x7b, 0x34, 0x1e, 255})); // its stroke
    EXPECT_TRUE(near(image.rgba(290, 160), {0xf6, 0xe0, 0x5e, 255})); // the image node's yellow disc
    EXPECT_TRUE(near(image.rgba(40, 278), {0xe5, 0x3e, 0x3e, 255}));  // canvas fill command
    EXPECT_TRUE(near(image.rgba(420, 285), {0x31, 0x82, 0xce, 255})); // a disc
}

} // namespace
} // namespace velbo::test
