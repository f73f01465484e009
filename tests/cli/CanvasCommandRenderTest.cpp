// End-to-end: canvas commands of a frame rendered by `velbo render`.
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/WorldJSON.hpp"

#include "engine/base/FileData.hpp"
#include "engine/model/ImageCodec.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// Renders one canvas that fills a 320 by 180 frame through the real `velbo render`, then judges
// the drawing by sampling pixels of the decoded file. canvasFrame wraps a list of draw commands in
// a frame object, rawFilm makes a project of it, and Picture reads the decoded bitmap back as
// RGBA. The second test uses the same wrapper for a command that must be refused, so it looks at
// the exit status, the first error line and the absence of a picture.
std::string canvasFrame(const std::string& commands) {
    return "({ tSecs: t, width: 320, height: 180, layers: [{ sceneId: 'a', root: "
           "{ kind: 'canvas2d', x: 0, y: 0, w: 320, h: 180, drawCmds: " + commands + " } }] })";
}

struct Picture {
    Bitmap bitmap;
    std::array<int, 4> rgba(int x, int y) const {
        // Rows are read as packed, four bytes a pixel, in the order blue, green, red, alpha. x and
        // y must lie inside the bitmap.
        const auto* p = bitmap.bytes.data() + (static_cast<size_t>(y) * bitmap.width + x) * 4;
        return {p[2], p[1], p[0], p[3]};
    }
};

TEST(CanvasCommandRender, DrawsTheCommandsOfACanvas) {
    TempDir dir;
    dir.write("p/project.ts", rawFilm("", canvasFrame(R"([
        { op: 'fill', path: { box: [0, 0, 320, 180] }, paint: { color: '#808080' } },
        { op: 'group', group: { x: 40, y: 40, rotate: Math.PI / 4 }, children: [
            { op: 'fill', path: { box: [-10, -10, 20, 20] }, paint: { color: '#f00' } } ] },
        { op: 'group', group: { alpha: 0.5 }, children: [
            { op: 'fill', path: { box: [140, 10, 20, 20] }, paint: { color: '#fff' } } ] },
        { op: 'text', text: 'HI', x: 160, y: 90, align: 'center', baseline: 'middle', font: 'bold 60px Inter' },
        { op: 'discs', discs: [{ x: 260, y: 40, r: 15, c: '#00f' }], lines: [{ x0: 200, y0: 150, x1: 300, y1: 150, w: 6, c: '#0f0' }] },
        { op: 'ribbon', ribbonPts: [[20, 140], [120, 140]], ribbonWidths: [2, 20], paint: { color: '#ff0' } } ])")));
    Result r = runVelbo({"render", "p", "-o", "frame.png"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto bitmap = ImageCodec::decodeRaster(FileData::read(dir.path() / "frame.png"));
    ASSERT_TRUE(bitmap);
    Picture p{*bitmap};
    using RGBA = std::array<int, 4>;
    EXPECT_EQ(p.rgba(5, 5), (RGBA{128, 128, 128, 255}));
    EXPECT_EQ(p.rgba(52, 40), (RGBA{255, 0, 0, 255})); // the square turned into a diamond
    // Turned by 45 degrees, the square's corners lie 14.1 from (40, 40) along the axes. (52, 40)
    // is 12 away and inside; (48, 48) would be inside the unturned square but is now outside.
    EXPECT_EQ(p.rgba(48, 48), (RGBA{128, 128, 128, 255}));
    // Half of 255 plus half of 128 is 191.5, which may round either way.
    EXPECT_NEAR(p.rgba(150, 20)[0], 192, 1); // half-transparent white over grey
    EXPECT_EQ(p.rgba(260, 40), (RGBA{0, 0, 255, 255}));
    EXPECT_EQ(p.rgba(250, 150), (RGBA{0, 255, 0, 255}));
    EXPECT_EQ(p.rgba(115, 140), (RGBA{255, 255, 0, 255}));
    EXPECT_EQ(p.rgba(25, 150), (RGBA{128, 128, 128, 255}));
    int white = 0;
    for (int y = 60; y < 120; ++y)
        for (int x = 110; x < 210; ++x) white += p.rgba(x, y) == RGBA{255, 255, 255, 255};
    EXPECT_GT(white, 200); // the text, white by default
}

TEST(CanvasCommandRender, Scene3DNeedsItsRectangle) {
    TempDir dir;
    // The first size leaves out dh; the second has both, but a width no picture can have. Both
    // must give the same message.
    for (const std::string size : {"dw: 10", "dw: 1e300, dh: 10"}) {
        dir.write("p/project.ts", rawFilm("", canvasFrame("[{ op: 'scene3d', scene3d: " + WorldJSON::minimalText() + ", " + size + " }]")));
        Result r = runVelbo({"render", "p", "-o", "frame.png"}, dir.path());
        EXPECT_EQ(r.status, 1) << size;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "velbo: Frame at 0.0s: a: Invalid 3D scene dimensions") << size;
        EXPECT_FALSE(fs::exists(dir.path() / "frame.png"));
    }
}

} // namespace
} // namespace velbo::test
