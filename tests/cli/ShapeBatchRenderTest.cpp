// End-to-end: shape batches exist only while a frame is rendered.
#include "tests/support/ProjectFiles.hpp"

#include "engine/base/FileData.hpp"
#include "engine/model/ImageCodec.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velbo::test {
namespace {

using RGBA = std::array<int, 4>;

// Checks that shapes and records handed over by a script are accepted while a frame is rendered
// and refused while it is only described. Small films report the outcome through what they draw,
// as a fill colour or as a canvas that stays empty, and rendered runs the binary and decodes
// frame.png so that pixel can probe it. The particles fixture then covers a large batch, as a
// still and as an exported movie.
RGBA pixel(const Bitmap& bitmap, int x, int y) {
    const auto* p = bitmap.bytes.data() + (static_cast<size_t>(y) * bitmap.width + x) * 4;
    return {p[2], p[1], p[0], p[3]};
}

// The arguments must write frame.png into dir, since that name is read back. The checks are EXPECT
// because GoogleTest's ASSERT macros need a void function. An undecodable picture comes back as an
// empty Bitmap, so callers assert the width before probing pixels.
Bitmap rendered(const std::vector<std::string>& arguments, const TempDir& dir) {
    Result r = runVelbo(arguments, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    auto bitmap = ImageCodec::decodeRaster(FileData::read(dir.path() / "frame.png"));
    EXPECT_TRUE(bitmap);
    return bitmap.value_or(Bitmap{});
}

// The three results go into the node's label; the fill is green only for 0, 1, -1.
const std::string batchesFilm = rawFilm("", R"((() => {
  const g = globalThis as any;
  const r = [g.__velboShapes(new Float32Array(12)), g.__velboShapes(new Float32Array(12)), g.__velboShapes(new Float32Array(13))];
  return { tSecs: t, width: 320, height: 180, layers: [{ sceneId: 'a', root: { kind: 'rect', x: 0, y: 0, w: 320, h: 180,
    label: r.join(), fill: r.join() === '0,1,-1' ? '#00ff00' : '#ff0000' } }] };
})())");

TEST(ShapeBatchRender, HandOversOnlyWhileRendering) {
    TempDir dir;
    dir.write("p/project.ts", batchesFilm);
    Result frame = runVelbo({"frame", "p", "--at", "0"}, dir.path());
    ASSERT_EQ(frame.status, 0) << frame.err;
    // Outside rendering even the two arrays of 12 floats get -1, the same answer as the one of 13.
    EXPECT_NE(frame.out.find(R"("label":"-1,-1,-1")"), std::string::npos) << frame.out;

    // Indices start at 0 in every rendered frame.
    for (const char* index : {"0", "1"}) {
        // Without this, the green picture from index 0 could stand in for one that index 1 failed
        // to write.
        std::filesystem::remove(dir.path() / "frame.png");
        Bitmap image = rendered({"render", "p", "-o", "frame.png", "--index", index}, dir);
        ASSERT_EQ(image.width, 320);
        EXPECT_EQ(pixel(image, 160, 90), (RGBA{0, 255, 0, 255})) << index;
    }
}

TEST(ShapeBatchRender, RecordsDrawnWhileRendering) {
    TempDir dir;
    // A red fill and a blue stroke record; without records the frame stays empty.
    dir.write("p/project.ts", rawFilm("", R"((() => {
  const batch = (globalThis as any).__velboRecords(new Float64Array([1, 0, 1, 1, 0, 1, 10, 10, 50, 50,
    2, 2, 0.5, 1, 6, 1, 1, 10, 5, 2, 0, 100, 100, 1, 200, 100]));
  return { tSecs: t, width: 320, height: 180, layers: [{ sceneId: 'a', root: { kind: 'canvas2d', x: 0, y: 0, w: 320, h: 180,
    drawCmds: batch >= 0 ? [{ op: 'records', batch, strings: ['#f00', '', '#00f'] }] : [] } }] };
})())"));
    Bitmap image = rendered({"render", "p", "-o", "frame.png"}, dir);
    ASSERT_EQ(image.width, 320);
    EXPECT_EQ(pixel(image, 30, 30), (RGBA{255, 0, 0, 255}));
    // Half-transparent pure blue with its colour multiplied by alpha: 255 × 0.5 = 127.5, rounded
    // to 128, in both blue and alpha. The film has no background layer, so the alpha survives into
    // the PNG.
    EXPECT_EQ(pixel(image, 150, 100), (RGBA{0, 0, 128, 128}));
    // Ten pixels below the stroke's probe nothing is drawn, so the pixel stays fully transparent.
    EXPECT_EQ(pixel(image, 150, 110), (RGBA{0, 0, 0, 0}));
}

TEST(ShapeBatchRender, ParticlesFixtureDrawsAHundredThousandDiscs) {
    TempDir dir;
    Bitmap image = rendered({"render", std::string(VELBO_FIXTURES) + "/particles", "-o", "frame.png"}, dir);
    ASSERT_EQ(image.width, 640);
    ASSERT_EQ(image.height, 360);
    struct Probe {
        int x, y;
        RGBA colour;
    };
    // The discs form red, green and blue bands from left to right, probed near the edges as well
    // as inside. The last three probes are the centre (320, 180) and points 30 pixels from it on
    // both axes.
    const Probe probes[] = {
        {5, 5, {255, 0, 0, 255}},     {100, 180, {255, 0, 0, 255}}, {200, 355, {255, 0, 0, 255}},
        {240, 20, {0, 255, 0, 255}},  {320, 100, {0, 255, 0, 255}}, {400, 300, {0, 255, 0, 255}},
        {450, 180, {0, 0, 255, 255}}, {634, 354, {0, 0, 255, 255}},
        // The empty square around the centre shows the background.
        {320, 180, {0, 0, 0, 255}},   {290, 150, {0, 0, 0, 255}},   {350, 210, {0, 0, 0, 255}},
    };
    for (const Probe& p : probes) {
        RGBA got = pixel(image, p.x, p.y);
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], p.colour[i], 3) << p.x << "," << p.y;
    }
}

// Two frames in flight: each frame's batch outlives the end of its encoding.
TEST(ShapeBatchRender, ParticlesExportWithFramesInFlight) {
    TempDir dir;
    Result r = runVelbo({"export", std::string(VELBO_FIXTURES) + "/particles", "-o", "clip.mp4", "--duration", "0.1",
                         "--width", "320", "--mute"},
                        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The picture itself is probed in the still render above; here a clean exit and a file of more
    // than 1000 bytes show that the export ran through.
    EXPECT_GT(std::filesystem::file_size(dir.path() / "clip.mp4"), 1000u);
}

} // namespace
} // namespace velbo::test
