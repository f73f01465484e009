/*
 * Calls the text functions that a project's scripts see as globals and compares their results
 * inside the script, so no font metrics are written down here. Measuring also shows which font was
 * used, since a family that was registered gives other widths than the Inter fallback. Fonts reach
 * the engine through the film's fonts list or through a direct register call, and both are limited
 * to the project folder.
 */
#include "engine/bindings/RuzodiProject.hpp"

#include "tests/support/ProjectFiles.hpp"
#include "tests/support/ProjectScript.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::run;

TEST(TextHostFunctions, MeasureAndGlyphPaths) {
    TempDir dir;
    dir.write("project.ts", test::rawFilm());
    RuzodiProject project(dir.path(), std::nullopt);
    EXPECT_EQ(run(project, "__velboMeasureText('Hello', '32px Inter', 0) === __zqMeasureText('Hello', '32px Inter', 0)"), "true");
    // The third argument is letter spacing, added after the last letter too: 5 letters times 1
    // gives 5.
    EXPECT_EQ(run(project, "__velboMeasureText('Hello', '32px Inter', 1) - __velboMeasureText('Hello', '32px Inter', 0)"), "5");
    EXPECT_EQ(run(project, "__velboMeasureText() > 0"), "true"); // the text "undefined"
    // A flat command list starting with a move; the glyph functions have no __zq name.
    EXPECT_EQ(run(project, "const p = __velboGlyphPath('A', '40px Inter', 0, 'center', 'middle');"
                           "[Array.isArray(p), p[0], p.every(n => typeof n === 'number'), typeof __zqGlyphPath].join()"),
              "true,1,true,undefined");
    // A space has no outline, so it yields an empty list and not an error.
    EXPECT_EQ(run(project, "__velboGlyphPath(' ', '40px Inter', 0).length"), "0");
}

TEST(TextHostFunctions, ProjectFontsRegisterInsideTheFolderOnly) {
    TempDir dir;
    fs::create_directories(dir.path() / "p/fonts");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", dir.path() / "p/fonts/brand.ttf");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", dir.path() / "outside.ttf");
    // One usable entry is mixed with a numeric src, a path outside the folder and a bare string;
    // the bad ones must not stop the project from opening.
    dir.write("p/project.ts", test::rawFilm("fonts: [{ family: 'Brand', src: 'fonts/brand.ttf' }, { family: 'Num', src: 3 },"
                                            " { family: 'Out', src: '../outside.ttf' }, 'junk']"));
    RuzodiProject project(dir.path() / "p", std::nullopt);
    std::string brand = run(project, "String(__velboMeasureText('Wide words', '30px Brand', 0))");
    std::string serif = run(project, "String(__velboMeasureText('Wide words', '30px Inter', 0))");
    // The two widths have to differ, or the comparisons that follow could not tell a registered
    // font from the fallback.
    EXPECT_NE(brand, serif);
    // Registered through the film's fonts; the one outside the folder is ignored.
    EXPECT_EQ(run(project, "__velboMeasureText('Wide words', '30px Out', 0) === __velboMeasureText('Wide words', '30px Inter', 0)"),
              "true"); // an unknown family falls back to Inter, not to the outside font
    EXPECT_EQ(run(project, "__zqRegisterFont('Out', '../outside.ttf'); __velboMeasureText('Wide words', '30px Out', 0) === "
                           + std::string("__velboMeasureText('Wide words', '30px Brand', 0)")),
              "false");
    // Registered as 'Again' but used as 'again': family names match without regard to case.
    EXPECT_EQ(run(project, "__zqRegisterFont('Again', 'fonts/brand.ttf'); __velboMeasureText('Wide words', '30px again', 0) === "
                           "__velboMeasureText('Wide words', '30px Brand', 0)"),
              "true");
}

} // namespace
} // namespace velbo
