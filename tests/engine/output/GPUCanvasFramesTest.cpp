// 2D frames drawn on the GPU canvas hold the same memory as a film plays: blend codes,
// blur radii, gradients and images that change from draw to draw and frame to frame
// leave nothing behind on the device or in the host heap, where a device that draws on
// the CPU keeps what it compiles.
#include "engine/output/RuzodiRenderer.hpp"

#include "engine/bindings/RuzodiProject.hpp"
#include "tests/support/FrameMemory.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

using test::FrameMemory;
using test::TempDir;

// Every frame draws every blend mode, each on a different shape than the frame before,
// under a blur whose radius and a shadow whose softness change with the frame.
constexpr const char* blendingFilm = R"TSX(import { defineRuzodi } from "velbo";

const modes = ["multiply", "screen", "difference", "overlay", "lighten", "darken", "hard-light", "luminosity",
  "xor", "source-atop", "destination-over", "add", "max", "source-in"];
const star = "M0,-40 L12,-12 L40,-12 L18,6 L26,36 L0,18 L-26,36 L-18,6 L-40,-12 L-12,-12 Z";

export default defineRuzodi({
  title: "Blending",
  width: 640,
  height: 360,
  fps: 30,
  duration: 4,
  scenes: [{ id: "all", name: "All", duration: 4 }],
  frame: (t: number) => {
    const k = Math.round(t * 30);
    return (
      <group>
        <rect x={0} y={0} w={640} h={360} linearGrad={{ angle: 30 + k, stops: [{ o: 0, c: "#203040" }, { o: 1, c: "#604080" }] }} />
        <group effects={[{ kind: "blur", radius: 2 + (k % 9) }]}>
          <circle x={-200 + k} y={0} r={60} fill="#ffb000" />
        </group>
        {modes.map((m, i) => (
          <rect x={-270 + (i % 7) * 80} y={-80 + Math.floor(i / 7) * 100} w={90} h={90} radii={[6 + (k % 5)]}
            fill={i % 3 ? "#e04080" : undefined}
            radialGrad={i % 3 ? undefined : { rx: 40, stops: [{ o: 0, c: "#fff" }, { o: 1, c: "#0a0c" }] }}
            stroke="#fff" lineWidth={1 + (k % 3)} blend={modes[(i + k) % modes.length]} />
        ))}
        <path x={100} y={100} w={80} h={80} rotation={k * 7} fill="#8f8" blend={modes[k % modes.length]} d={star} />
        <image x={-100} y={120} w={64} h={64} src="dot.svg" blend={modes[(k + 3) % modes.length]} opacity={0.4 + (k % 6) / 10} />
        <text x={0} y={150} w={400} h={40} text={"Frame " + k} fill="#fff" blend={modes[(k + 5) % modes.length]}
          shadow={{ color: "#000", blur: 4 + (k % 4) }} />
      </group>
    );
  },
});
)TSX";

constexpr const char* dot = R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><circle cx="32" cy="32" r="28" fill="#3af"/></svg>)";

TEST(GPUCanvasFrames, AFilmOfChangingBlendsHoldsTheSameMemoryAsItPlays) {
    TempDir dir;
    dir.write("p/project.tsx", blendingFilm);
    dir.write("p/dot.svg", dot);
    auto project = std::make_shared<RuzodiProject>(dir.path() / "p", std::nullopt);
    RuzodiRenderer renderer(project, 320);
    renderer.keepOnGPU();
    // The first frames make what every frame needs: each program with each blend code,
    // the blur's targets, glyphs, the image's texture, pooled buffers.
    int n = 0;
    for (; n < 12; ++n) renderer.render(n / 30.0);
    FrameMemory settled = FrameMemory::now();
    for (; n < 60; ++n) renderer.render(n / 30.0);
    FrameMemory::expectFlat(settled, FrameMemory::now(), 48, "changing blends");
    EXPECT_EQ(renderer.framesOnCPU(), 0);
}

} // namespace
} // namespace velbo
