// 3D frames drawn again and again hold the same memory: what a frame makes goes with it
// or is reused by the next, on the renderer's own device and in the host heap, where a
// device that draws on the CPU keeps what it compiles.
#include "engine/output/RuzodiRenderer.hpp"

#include "engine/bindings/RuzodiProject.hpp"
#include "tests/support/FrameMemory.hpp"
#include "tests/support/MovingWorldFilm.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

using test::FrameMemory;
using test::TempDir;

TEST(Scene3DFrames, TheSameFrameDrawnAgainHoldsTheSameMemory) {
    TempDir dir;
    dir.write("p/project.tsx", test::movingWorldFilm());
    auto project = std::make_shared<RuzodiProject>(dir.path() / "p", std::nullopt);
    RuzodiRenderer renderer(project, 320);
    // The first frames make what every frame needs: pipelines, the environment, the
    // shadow map, targets, spares and pooled command buffers.
    for (int k = 0; k < 4; ++k) renderer.render(1.0);
    FrameMemory settled = FrameMemory::now();
    constexpr int frames = 24;
    for (int k = 0; k < frames; ++k) renderer.render(1.0);
    FrameMemory::expectFlat(settled, FrameMemory::now(), frames, "the same frame");
}

TEST(Scene3DFrames, AMovingFilmHoldsTheSameMemoryAsItPlays) {
    TempDir dir;
    dir.write("p/project.tsx", test::movingWorldFilm());
    auto project = std::make_shared<RuzodiProject>(dir.path() / "p", std::nullopt);
    RuzodiRenderer renderer(project, 320);
    for (int n = 0; n < 4; ++n) renderer.render(n / 30.0);
    FrameMemory settled = FrameMemory::now();
    // Each frame's camera, ring and time differ from every other's.
    for (int n = 4; n < 40; ++n) renderer.render(n / 30.0);
    FrameMemory::expectFlat(settled, FrameMemory::now(), 36, "a moving film");
}

} // namespace
} // namespace velbo
