// End-to-end: the library's paper and grain effects rendered by `velbo render`.
#include "tests/support/ProjectFiles.hpp"

#include "engine/base/FileData.hpp"
#include "engine/model/ImageCodec.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace velbo::test {
namespace {

// Four effects in the quarters of a 320×180 stage, each 160×90.
const char* const project = R"(
import { defineRuzodi, paperTexture, grainGradient, layer } from "velbo";

const blue = layer(160, 90);
blue.draw((d) => d.fill("M0 0L160 0L160 90L0 90Z", "#0000ff"));
const flat = { crumples: 0, wrinkles: 0, folds: 0, roughness: 0, fiber: 0, drops: 0 };

export default defineRuzodi({
  title: "Materials", width: 320, height: 180, duration: 1, background: "#000000",
  frame: () => (
    <group>
      {paperTexture(160, 90, { ...flat, colorPaper: "#f0e0c0" }).node({ x: -80, y: -45 })}
      {paperTexture(160, 90, { ...flat, picture: blue, blending: 0, distortion: 0 }).node({ x: 80, y: -45 })}
      {paperTexture(160, 90, { crumples: 0.8, folds: 0.8, wrinkles: 0.5, colorPaper: "#f0e0c0" }).node({ x: -80, y: 45 })}
      {grainGradient(160, 90, { shape: "sphere", colors: ["#ff0000"], colorBack: "#00ff00", intensity: 0, noise: 0, softness: 0 }).node({ x: 80, y: 45 })}
    </group>
  ),
});
)";

// Reads pixels out of a decoded frame. Rows are taken as packed without padding, and no coordinate
// is checked, so x and y must lie inside the bitmap.
struct Picture {
    Bitmap bitmap;
    std::array<int, 4> rgba(int x, int y) const {
        // Four bytes make a pixel, so in a 320-wide frame (40, 20) starts at byte (20 * 320 + 40)
        // * 4 = 25760. The cast to size_t comes first so that the product is not computed in int.
        const auto* p = bitmap.bytes.data() + (static_cast<size_t>(y) * bitmap.width + x) * 4;
        // The bitmap keeps blue first and red third. Swapping them here lets the expectations
        // below be written in the same red, green, blue order as the hex colours of the project.
        return {p[2], p[1], p[0], p[3]};
    }
};

// EXPECT_NEAR accepts a difference equal to the tolerance and does not stop the test, so one wrong
// pixel reports each channel that is off, under the label in `what`.
void expectNear(const std::array<int, 4>& got, const std::array<int, 4>& want, int tolerance, const char* what) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i;
}

TEST(MaterialEffectsRender, PaperAndGrainDrawWhatTheirOptionsAskFor) {
    TempDir dir;
    dir.write("p/project.tsx", project);
    // Both "p" and "frame.png" are relative and resolve against the temporary folder given as the
    // second argument, which is why the picture is read back from dir.path() below.
    Result r = runVelbo({"render", "p", "-o", "frame.png"}, dir.path());
    // Fatal on purpose: after a failed run there may be no file to decode, and the message carries
    // what the program wrote to standard error.
    ASSERT_EQ(r.status, 0) << r.err;
    auto bitmap = ImageCodec::decodeRaster(FileData::read(dir.path() / "frame.png"));
    ASSERT_TRUE(bitmap);
    // The sample points below are written for a stage rendered at its own size; at another width
    // they would fall into other quarters.
    ASSERT_EQ(bitmap->width, 320);
    Picture p{*bitmap};

    // Paper with every relief off is its colour.
    expectNear(p.rgba(40, 20), {240, 224, 192, 255}, 2, "flat paper");
    // Node positions count from the middle of the stage, (160, 90). The sheet at x -80, y -45 is
    // therefore centred on pixel (80, 45) and covers 0 to 159 across and 0 to 89 down. Two points
    // far apart within it show that the colour #f0e0c0, which is 240, 224, 192, is even over the
    // sheet.
    expectNear(p.rgba(120, 70), {240, 224, 192, 255}, 2, "flat paper");
    // A picture without blending or distortion shows as it is.
    expectNear(p.rgba(240, 45), {0, 0, 255, 255}, 2, "picture");

    // Crumples, folds and wrinkles shade the paper without leaving its hue.
    int darkest = 255, lightest = 0;
    // The third effect fills the lower left quarter, x 0 to 159 and y 90 to 179. Starting at 95
    // and 5 and stopping before 175 and 155 keeps the samples off its edges, where a neighbour
    // could blend in.
    for (int y = 95; y < 175; y += 3) {
        for (int x = 5; x < 155; x += 3) {
            auto c = p.rgba(x, y);
            // The paper colour has more red (240) than blue (192). Shading that darkens the
            // channels together keeps that order, so a pixel with more blue than red has left the
            // hue.
            EXPECT_GE(c[0], c[2]) << x << "," << y;
            EXPECT_EQ(c[3], 255) << x << "," << y;
            darkest = std::min(darkest, c[0]);
            lightest = std::max(lightest, c[0]);
        }
    }
    // The extremes start reversed, at 255 and 0, so the first sample sets both. An evenly coloured
    // sheet would give a spread of 0, and the margin of 20 asks for relief that can really be
    // seen.
    EXPECT_GT(lightest - darkest, 20);

    // The lit side of the sphere takes the one colour; beside it the background shows.
    expectNear(p.rgba(245, 125), {255, 0, 0, 255}, 2, "sphere");
    // The last quarter is centred on (240, 135), so this point lies 70 pixels left of the middle
    // and 10 from the effect's edge. Green is the effect's own colorBack; black here would mean
    // the stage showed through.
    expectNear(p.rgba(170, 135), {0, 255, 0, 255}, 2, "beside the sphere");
}

// A project kit of its own whose draw module asks for the built-in effects and the
// GPU shader layer; what they give back is drawn as one of the kit's layers.
const char* const kitDraw = R"(
export class Draw {
  _cmds: any[] = [];
  _stack: any[][] = [this._cmds];
  _cur() { return this._stack[this._stack.length - 1]; }
  fill(d: string, color: string) { this._cur().push({ op: "fill", path: { d }, paint: { color } }); return this; }
  image(src: any, p: any = {}) { this._cur().push({ op: "group", group: { x: p.x ?? 0, y: p.y ?? 0 }, children: src.cmds }); return this; }
}
export class Layer {
  cmds: any[] = [];
  constructor(public width: number, public height: number) {}
  draw(body: (d: Draw) => unknown) { const d = new Draw(); const r = body(d); this.cmds = d._cmds; return r; }
}
// Filled in by the engine: __zqGPUCompileBuiltin, __zqGPUCompilePass
export let shader: any = (layer: Layer, _source: string, _options?: any) => layer;
)";

const char* const kitProject = R"(
import { defineRuzodi, canvas } from "velbo";
import * as kit from "./_kit/draw";

const art = new kit.Layer(160, 90);
art.draw((d) => d.fill("M0 0L160 0L160 90L0 90Z", "#0000ff"));
const invert = `
float4 shade(PassIn q, constant Uniforms& un, texture2d<float> image) {
    float4 c = image.sample(linearClamp, q.uv);
    return float4((1.0 - c.rgb) * c.a * un.amount, c.a);
}`;

export default defineRuzodi({
  title: "Kit", width: 320, height: 180, duration: 1, background: "#000000",
  frame: () => {
    const stage = new kit.Layer(320, 180);
    stage.draw((d) => {
      d.image((kit as any).paperTexture(160, 90, { crumples: 0, wrinkles: 0, folds: 0, roughness: 0, fiber: 0, colorPaper: "#f0e0c0" }));
      d.image(kit.shader(art, invert, { uniforms: { amount: 1 } }), { x: 160 });
    });
    return canvas(320, 180, (c) => c.push({ op: "group", group: { x: -160, y: -90 }, children: stage.cmds }));
  },
});
)";

// The kit's module has no paperTexture of its own, and its `shader` merely returns the layer it is
// given. Both expected colours therefore depend on the engine filling the module in: an untouched
// `shader` would leave the second layer blue.
TEST(MaterialEffectsRender, AKitDrawsTheEffectsAndShaderLayersItIsGiven) {
    TempDir dir;
    dir.write("p/project.tsx", kitProject);
    // The path has to match the import "./_kit/draw" in the project.
    dir.write("p/_kit/draw.ts", kitDraw);
    Result r = runVelbo({"render", "p", "-o", "frame.png"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto bitmap = ImageCodec::decodeRaster(FileData::read(dir.path() / "frame.png"));
    ASSERT_TRUE(bitmap);
    Picture p{*bitmap};
    // The paper is placed without an offset, and the group's shift of -160, -90 moves the kit's
    // top left origin to the corner of the stage, so the paper covers the first 160 by 90 pixels.
    expectNear(p.rgba(40, 30), {240, 224, 192, 255}, 2, "kit paper");
    // The shader turns blue (0, 0, 1) into (1 - 0, 1 - 0, 1 - 1) with alpha and amount both 1,
    // which is yellow. The x offset of 160 puts that layer on pixels 160 to 319.
    expectNear(p.rgba(250, 30), {255, 255, 0, 255}, 2, "inverted layer");
    // Both layers are 90 high, so row 140 holds the plain black background. Nothing is blended
    // there, hence the tolerance of 0.
    expectNear(p.rgba(100, 140), {0, 0, 0, 255}, 0, "nothing below");
}

} // namespace
} // namespace velbo::test
