/*
 * Opens a project folder prepared on disk and calls the engine's global script functions from its
 * context, comparing the text of what comes back. Good input is paired with input the functions
 * turn down, which answers undefined or a row of zeros instead of throwing.
 */
#include "engine/bindings/RuzodiProject.hpp"

#include "engine/media/PNGWriter.hpp"
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/ProjectScript.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velbo {
namespace {

using test::TempDir;

using test::run;

TEST(HostFunctions, PathCommandsImageSizesAndVideoProbes) {
    TempDir dir;
    dir.write("p/project.ts", test::rawFilm());
    std::vector<std::uint8_t> pixels(7 * 3 * 4, 255);
    // Both pictures hold the same 7 by 3 pixels, so the 0,0 for '../outside.png' comes from where
    // it lies, not from what it contains.
    PNGWriter::write(dir.path() / "p/dot.png", pixels.data(), 7, 3, 7 * 4);
    PNGWriter::write(dir.path() / "outside.png", pixels.data(), 7, 3, 7 * 4);
    dir.write("p/broken.png", "not a picture");
    std::string video = (dir.path() / "p/clip.mp4").string();
    // Needs ffmpeg on the path. The 64x48 size, 25 frames a second and 2 seconds asked for here
    // are the "64,48,2,25" expected of the probe.
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25:duration=2 -pix_fmt yuv420p " + video).c_str()), 0);

    RuzodiProject project(dir.path() / "p", std::nullopt);
    EXPECT_EQ(run(project, "__velboPathCommands(JSON.stringify({ box: [0, 0, 10, 10] })).slice(0, 3).join()"), "1,0,0");
    EXPECT_EQ(run(project, "String(__velboPathCommands('not json'))"), "undefined");
    EXPECT_EQ(run(project, "String(__velboPathCommands('{}'))"), "undefined");
    EXPECT_EQ(run(project, "typeof __zqPathCommands"), "undefined");

    EXPECT_EQ(run(project, "__velboImageSize('dot.png').join()"), "7,3");
    EXPECT_EQ(run(project, "__zqImageSize('dot.png').join()"), "7,3");
    EXPECT_EQ(run(project, "__velboImageSize('broken.png').join()"), "0,0");
    EXPECT_EQ(run(project, "__velboImageSize('../outside.png').join()"), "0,0");

    EXPECT_EQ(run(project, "__velboVideoProbe('clip.mp4').join()"), "64,48,2,25");
    EXPECT_EQ(run(project, "__zqVideoProbe('missing.mp4').join()"), "0,0,0,0");
    EXPECT_EQ(run(project, "__velboVideoProbe('../outside.png').join()"), "0,0,0,0");
}

} // namespace
} // namespace velbo
