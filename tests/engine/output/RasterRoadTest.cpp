// On a software device the CPU canvas draws the frames it can, and they agree with the
// GPU canvas's over the whole corpus: the test fixtures and the bundled examples (each
// template's project).
#include "engine/output/RuzodiRenderer.hpp"

#include "engine/bindings/RuzodiProject.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/ReferenceRaster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

TEST(RasterRoad, BothCanvasesAgreeOverTheCorpus) {
    if (!GPUDevice::shared().drawsOnCPU()) GTEST_SKIP() << "the CPU canvas draws only on a software device";
    TempDir work;
    std::vector<fs::path> projects;
    for (const auto& entry : fs::directory_iterator(VELBO_FIXTURES))
        if (fs::exists(entry.path() / "project.ts") || fs::exists(entry.path() / "project.tsx")) projects.push_back(entry.path());
    // The examples are the templates' projects; opened from a copy, as `init` leaves them.
    for (const auto& entry : fs::directory_iterator(fs::path(VELBO_SOURCE_DIR) / "resources/Velbo/Examples")) {
        if (!entry.is_directory()) continue;
        fs::path copy = work.path() / entry.path().filename();
        fs::copy(entry.path(), copy, fs::copy_options::recursive);
        projects.push_back(copy);
    }
    std::sort(projects.begin(), projects.end());

    std::int64_t onCPU = 0, frames = 0;
    for (const auto& folder : projects) {
        SCOPED_TRACE(folder.filename().string());
        auto project = std::make_shared<RuzodiProject>(folder, std::nullopt);
        RuzodiRenderer cpu(project, 320), gpu(project, 320);
        gpu.keepOnGPU();
        for (double at : {0.25, 0.75}) {
            PixelBuffer drawn = cpu.render(at)->picture();
            PixelBuffer reference = gpu.render(at)->picture();
            auto differences = flatDifferences(reference, drawn, 8);
            EXPECT_TRUE(differences.empty()) << at << "s: " << describe(differences);
            // Antialiased edges may fall a little differently, never far on many pixels.
            EXPECT_LE(farPixels(reference, drawn, 64), drawn.bytes.size() / 4 / 200) << at << "s";
        }
        EXPECT_EQ(gpu.framesOnCPU(), 0);
        onCPU += cpu.framesOnCPU();
        frames += cpu.framesDrawn();
    }
    // The CPU road was really taken, on most of the corpus.
    EXPECT_GE(onCPU, static_cast<std::int64_t>(projects.size())) << onCPU << " of " << frames << " frames on the CPU";
}

} // namespace
} // namespace velbo::test
