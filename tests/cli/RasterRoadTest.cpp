// End-to-end: on a software device the CPU canvas draws the frames it can, and they agree
// with the GPU canvas's (VELBO_RASTER=gpu) over the whole corpus: the test fixtures, the
// bundled examples and a project of each template.
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/ReferenceRaster.hpp"

#include "engine/base/FileData.hpp"
#include "engine/model/ImageCodec.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <future>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// Pixels anywhere (edges too) where a channel differs by more than `tolerance`.
std::size_t farPixels(const PixelBuffer& a, const PixelBuffer& b, int tolerance) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 3 < a.bytes.size() && i + 3 < b.bytes.size(); i += 4)
        for (std::size_t c = 0; c < 4; ++c)
            if (std::abs(int(a.bytes[i + c]) - int(b.bytes[i + c])) > tolerance) {
                ++count;
                break;
            }
    return count;
}

PixelBuffer decoded(const fs::path& file) {
    auto bitmap = ImageCodec::decodeRaster(FileData::read(file));
    EXPECT_TRUE(bitmap) << file;
    return bitmap.value_or(PixelBuffer{});
}

TEST(RasterRoad, BothCanvasesAgreeOverTheCorpus) {
    TempDir work;
    std::vector<fs::path> projects;
    for (const auto& entry : fs::directory_iterator(VELBO_FIXTURES))
        if (fs::exists(entry.path() / "project.ts") || fs::exists(entry.path() / "project.tsx")) projects.push_back(entry.path());
    // A template's project is its bundled example's: drawn once, as `init` makes it.
    for (std::string name : {"Dot", "Ruby", "Pulse"}) {
        fs::path target = work.path() / name;
        std::string lower = name;
        lower[0] = static_cast<char>(std::tolower(lower[0]));
        ASSERT_EQ(runVelbo({"init", target.string(), "--template", lower}).status, 0) << name;
        EXPECT_EQ(FileData::read(target / "project.tsx"),
                  FileData::read(fs::path(VELBO_SOURCE_DIR) / "resources/Velbo/Examples" / name / "project.tsx"));
        projects.push_back(target);
    }
    std::sort(projects.begin(), projects.end());

    int onCPU = 0;
    for (const auto& project : projects) {
        for (std::string at : {"0.25", "0.75"}) {
            std::string name = project.filename().string() + "-" + at;
            // Both roads at once; the validation layer, which other tests run under,
            // would only double the start of each of these processes.
            std::future<Result> runs[2];
            fs::path out[2];
            for (int road = 0; road < 2; ++road) {
                out[road] = work.path() / (name + (road ? "-gpu.png" : ".png"));
                Watch watch;
                watch.environment = {road ? "VELBO_RASTER=gpu,report" : "VELBO_RASTER=report", "VK_INSTANCE_LAYERS="};
                std::vector<std::string> arguments{"render", project.string(), "-o", out[road].string(), "--at", at, "--width", "320"};
                runs[road] = std::async(std::launch::async, [arguments, watch] { return runVelbo(arguments, watch); });
            }
            PixelBuffer drawn[2];
            for (int road = 0; road < 2; ++road) {
                Result r = runs[road].get();
                ASSERT_EQ(r.status, 0) << name << ": " << r.err;
                bool cpu = r.err.find("velbo raster: 1 of 1 frames drawn on the CPU") != std::string::npos;
                EXPECT_TRUE(cpu || r.err.find("velbo raster: 0 of 1 frames") != std::string::npos) << r.err;
                if (road == 1) {
                    EXPECT_FALSE(cpu) << name;
                }
                onCPU += cpu;
                drawn[road] = decoded(out[road]);
            }
            auto differences = flatDifferences(drawn[1], drawn[0], 8);
            EXPECT_TRUE(differences.empty()) << name << ": " << describe(differences);
            // Antialiased edges may fall a little differently, never far on many pixels.
            EXPECT_LE(farPixels(drawn[1], drawn[0], 64), drawn[0].bytes.size() / 4 / 200) << name;
        }
    }
    // The CPU road was really taken, on most of the corpus.
    EXPECT_GE(onCPU, static_cast<int>(projects.size())) << onCPU << " of " << 2 * projects.size() << " frames on the CPU";
}

} // namespace
} // namespace velbo::test
