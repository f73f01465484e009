// Path cases drawn by velbo (fill and stroke canvas commands) and by librsvg's
// rsvg-convert from the equivalent SVG: the two pictures must agree away from the
// antialiased edges, on the GPU canvas and on the CPU canvas. Cases come from the public SVG test suites' path cases in the
// shared test data (skipped when absent) and from the project's own fixture.
#include "engine/base/FileData.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/model/Frame.hpp"
#include "engine/model/ImageCodec.hpp"
#include "engine/render2d/MetalCanvas.hpp"
#include "engine/render2d/RasterCanvas.hpp"
#include "engine/render2d/RenderResources.hpp"
#include "engine/render2d/ScenePainter.hpp"
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/ReferenceRaster.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace velbo {
namespace {

namespace fs = std::filesystem;

using Attributes = std::map<std::string, std::string>;

// One case as read from the file. The shapes keep the file's order, which is also the paint order
// in commands() and svg(). The name is the key looked up in knownDifferences().
struct PathCase {
    std::string name;
    // compareAll() takes the value of expect-error as the message to expect, but asks only whether
    // reference-differs is present, so reference-differs=no would switch it on as well.
    Attributes options; // view, expect-error, reference-differs
    std::vector<Attributes> shapes;
};

// "key=value" words, a value possibly in double quotes with spaces inside.
Attributes attributes(std::string_view text) {
    Attributes out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        // The key is all the text up to the next equals sign, so a bare word joins the key after
        // it: foo bar=1 gives the key "foo bar". Text with no equals sign left in it is dropped.
        size_t equals = text.find('=', i);
        if (equals == std::string_view::npos) break;
        std::string key(text.substr(i, equals - i));
        i = equals + 1;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            size_t end = text.find('"', i + 1);
            // Without a closing quote end is npos; the length is then far larger than the text,
            // and substr cuts it back to what is left.
            value = std::string(text.substr(i + 1, end - i - 1));
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else {
            size_t end = std::min(text.find(' ', i), text.size());
            value = std::string(text.substr(i, end - i));
            i = end;
        }
        // A key given twice keeps its last value.
        out[key] = value;
    }
    return out;
}

// The case file: "case NAME options" lines, each followed by "  shape attributes" lines.
std::vector<PathCase> readCases(const fs::path& file) {
    std::vector<PathCase> out;
    std::ifstream in(file);
    // Lines with neither prefix are passed over, so blank lines may stand between cases. A file
    // that cannot be opened gives no cases rather than an error.
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("case ", 0) == 0) {
            std::string rest = line.substr(5);
            size_t space = rest.find(' ');
            // The name ends at the first space and so cannot contain one. The options keep their
            // leading space, which attributes() skips.
            out.push_back({rest.substr(0, space), attributes(space == std::string::npos ? "" : rest.substr(space)), {}});
        } else if (line.rfind("  shape ", 0) == 0 && !out.empty()) {
            out.back().shapes.push_back(attributes(line.substr(8)));
        }
    }
    return out;
}

// Works on its own copy, since commas become spaces in place: "10,20 30px" gives 10, 20 and 30.
// std::stod throws on a word that does not begin with a number. Empty text gives an empty list, on
// which the callers' at() throws.
std::vector<double> numbers(std::string text) {
    for (char& c : text)
        if (c == ',') c = ' ';
    std::istringstream in(text);
    std::vector<double> out;
    for (std::string word; in >> word;) {
        if (word.size() > 2 && word.ends_with("px")) word.resize(word.size() - 2);
        out.push_back(std::stod(word));
    }
    return out;
}

// Seventeen significant digits let any finite double survive the trip through text; the stream's
// default of six would turn 1234.5678 into 1234.57.
std::string json(double v) {
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

// Only the quote and the backslash need escaping here: a value comes from a single line of the
// case file, so it cannot hold a newline, which JSON does not accept raw.
std::string json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

struct View {
    double x = 0, y = 0;
    int width = 200, height = 200;
};

// A view of "10 20 100 50" puts the origin at (10, 20) and makes a picture of 100 by 50. Fewer
// than four numbers throw from at(), and fractions of the size are cut off because it counts
// pixels.
View viewOf(const PathCase& c) {
    View view;
    if (auto it = c.options.find("view"); it != c.options.end()) {
        auto v = numbers(it->second);
        view = {v.at(0), v.at(1), static_cast<int>(v.at(2)), static_cast<int>(v.at(3))};
    }
    return view;
}

// The fallback stands in for a missing key only; a key present with an empty value gives the empty
// string.
std::string attribute(const Attributes& shape, const std::string& key, const std::string& otherwise = "") {
    auto it = shape.find(key);
    return it == shape.end() ? otherwise : it->second;
}

// The canvas commands that draw the shapes: the fill, then the stroke, each inside a
// group that places the view and the shape's own transform.
std::string commands(const PathCase& c, const View& view) {
    std::string out = "[";
    for (const Attributes& shape : c.shapes) {
        // Moving by the negated origin brings the view's corner to the canvas corner, as the
        // viewBox does in svg().
        std::string group = R"({"op":"group","group":{"x":)" + json(-view.x) + R"(,"y":)" + json(-view.y);
        if (shape.count("transform")) {
            // The case file writes a transform as four numbers, two scales and two offsets: "2 3
            // 10 20" becomes [2,0,0,3,10,20]. svg() expands them in the same order, so the two
            // must change together.
            auto t = numbers(shape.at("transform"));
            group += R"(,"matrix":[)" + json(t.at(0)) + ",0,0," + json(t.at(1)) + "," + json(t.at(2)) + "," + json(t.at(3)) + "]";
        }
        group += R"(},"children":[)";
        std::string path = R"("path":{"d":)" + json(attribute(shape, "d")) + "}";
        // The reference leaves missing attributes to SVG, so the fallbacks here have to equal
        // SVG's initial values: black fill, no stroke, width 1, miter limit 4.
        std::string fill = attribute(shape, "fill", "#000000");
        // Tells the stroke whether a fill precedes it and a comma is due. A shape with neither
        // leaves an empty children list.
        bool first = true;
        if (fill != "none") {
            group += R"({"op":"fill",)" + path + R"(,"paint":{"color":)" + json(fill) + "}";
            if (attribute(shape, "fill-rule") == "evenodd") group += R"(,"rule":"evenodd")";
            group += "}";
            first = false;
        }
        std::string stroke = attribute(shape, "stroke", "none");
        if (stroke != "none") {
            if (!first) group += ",";
            group += R"({"op":"stroke",)" + path + R"(,"paint":{"color":)" + json(stroke) + "}";
            group += R"(,"lineWidth":)" + json(numbers(attribute(shape, "stroke-width", "1")).at(0));
            group += R"(,"miter":)" + json(numbers(attribute(shape, "stroke-miterlimit", "4")).at(0));
            // Cap, join and dash offset are passed on only when given. Otherwise the canvas's own
            // defaults apply, and the pictures agree only if those match SVG's butt, miter and 0.
            if (shape.count("stroke-linecap")) group += R"(,"lineCap":)" + json(shape.at("stroke-linecap"));
            if (shape.count("stroke-linejoin")) group += R"(,"lineJoin":)" + json(shape.at("stroke-linejoin"));
            std::string dash = attribute(shape, "stroke-dasharray", "none");
            if (dash != "none") {
                group += R"(,"dash":[)";
                auto lengths = numbers(dash);
                for (size_t i = 0; i < lengths.size(); ++i) group += (i ? "," : "") + json(lengths[i]);
                group += "]";
            }
            if (shape.count("stroke-dashoffset"))
                group += R"(,"dashOffset":)" + json(numbers(shape.at("stroke-dashoffset")).at(0));
            group += "}";
        }
        // The text starts as a lone bracket, so a size above 1 means a shape is already there and
        // needs a comma after it.
        out += (out.size() > 1 ? "," : "") + group + "]}";
    }
    return out + "]";
}

// The same shapes as an SVG document for the reference, with its ref- replacements.
std::string svg(const PathCase& c, const View& view) {
    std::ostringstream out;
    // The viewBox is as large as the picture, so one SVG unit is one pixel, as in the canvas
    // commands.
    out << R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" << view.width << R"(" height=")" << view.height
        << R"(" viewBox=")" << view.x << ' ' << view.y << ' ' << view.width << ' ' << view.height << "\">\n";
    for (Attributes shape : c.shapes) {
        // Left out of the reference only: commands() never looks at ref- keys and still draws the
        // shape.
        if (attribute(shape, "ref-skip") == "yes") continue;
        Attributes plain;
        for (const auto& [key, value] : shape)
            if (key.rfind("ref-", 0) != 0) plain[key] = value;
        // Replacements need a second pass to win whatever the key order: the map holds ref-stroke
        // before stroke, so in a single pass the plain value would overwrite its replacement.
        for (const auto& [key, value] : shape)
            if (key.rfind("ref-", 0) == 0) plain[key.substr(4)] = value;
        out << "  <path";
        for (const auto& [key, value] : plain) {
            if (key == "transform") {
                auto t = numbers(value);
                // The raw string ends at the first parenthesis followed by a quote, so it writes
                // the attribute up to and including the opening parenthesis of matrix.
                out << R"( transform="matrix()" << t.at(0) << " 0 0 " << t.at(1) << ' ' << t.at(2) << ' ' << t.at(3) << ")\"";
            } else {
                // Written without escaping, so a value in the case file must already be valid
                // inside an XML attribute.
                out << ' ' << key << "=\"" << value << '"';
            }
        }
        out << "/>\n";
    }
    out << "</svg>\n";
    return out.str();
}

// Cases where velbo differs from librsvg on purpose, and why.
const std::map<std::string, std::string>& knownDifferences() {
    static const std::map<std::string, std::string> known{
        {"stroke-dasharray/0-n-with-butt-caps",
         "cairo draws the corner join of a zero-length dash that falls on a corner; with butt caps it is nothing"},
        {"stroke-dasharray/0-n-with-round-caps",
         "cairo adds the corner join to a zero-length dash's dot where it falls on a corner; velbo draws the dot"},
    };
    return known;
}

// Tries the PATH directories in order and returns the first hit, or an empty path when there is
// none. An unset PATH is taken as /usr/bin.
fs::path rsvgConvert() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (fs::exists(fs::path(dir) / "rsvg-convert")) return fs::path(dir) / "rsvg-convert";
    return {};
}

class PathReferenceTest : public ::testing::Test {
protected:
    // Must stay ahead of resources: members are built in declaration order, and fs::canonical
    // throws for a directory that does not exist yet.
    test::TempDir dir;
    RenderResources resources{fs::canonical(dir.path())};
    // Cases of equal size share one canvas, which lasts for one test, since googletest builds a
    // new fixture for each.
    std::map<std::pair<int, int>, std::unique_ptr<MetalCanvas>> canvases; // by size
    std::map<std::pair<int, int>, std::unique_ptr<RasterCanvas>> rasters;

    // Draws every case and compares it; returns how many cases were compared.
    int compareAll(const std::vector<PathCase>& cases) {
        fs::path converter = rsvgConvert();
        // An ASSERT cannot be used in a function that returns a value, hence the EXPECT followed
        // by a plain return.
        EXPECT_FALSE(converter.empty()) << "rsvg-convert is missing: run scripts/setup.sh";
        if (converter.empty()) return 0;
        // The references first, four converters at a time: starting one costs more
        // than drawing a case.
        fs::path references = dir.path() / "references";
        fs::create_directories(references);
        // Files are named by case index because case names contain slashes: case 7 becomes 7.svg
        // and, once converted, 7.svg.png. Cases that expect an error get no file.
        for (size_t i = 0; i < cases.size(); ++i)
            if (!cases[i].options.count("expect-error"))
                dir.write("references/" + std::to_string(i) + ".svg", svg(cases[i], viewOf(cases[i])));
        // After the script, "convert" fills $0, the directory is $1 and the converter $2. Passed
        // as arguments and quoted, the paths may contain spaces. The status is that of xargs,
        // which is not zero when a conversion fails.
        test::Result converted = test::runProgram(
            "/bin/sh", {"-c", "cd \"$1\" && ls | grep '[.]svg$' | xargs -P 4 -I{} \"$2\" -o {}.png {}", "convert", references.string(),
                        converter.string()});
        EXPECT_EQ(converted.status, 0) << converted.err;
        int compared = 0;
        for (size_t i = 0; i < cases.size(); ++i) {
            const PathCase& c = cases[i];
            View view = viewOf(c);
            // The lookup inserts a null pointer for a size not seen before, and the next line
            // fills it.
            auto& made = canvases[{view.width, view.height}];
            if (!made) made = std::make_unique<MetalCanvas>(view.width, view.height);
            MetalCanvas& canvas = *made;
            ScenePainter painter{resources, canvas, {0, 0, double(view.width), double(view.height)}};
            std::string node = R"({"layers":[{"sceneId":"a","root":{"kind":"canvas2d","x":0,"y":0,"w":)" +
                               std::to_string(view.width) + R"(,"h":)" + std::to_string(view.height) +
                               R"(,"drawCmds":)" + commands(c, view) + "}}]}";
            Frame frame = Frame::decodeText(node);
            std::optional<std::string> expected;
            if (auto it = c.options.find("expect-error"); it != c.options.end()) expected = it->second;
            if (expected) {
                // The error names the layer it ended.
                EXPECT_EQ(test::errorOf([&] { painter.build(frame, view.width, view.height); }), "a: " + *expected) << c.name;
                continue;
            }
            const DisplayList& list = painter.build(frame, view.width, view.height);
            PixelBuffer actual = test::renderList(canvas, list);
            EXPECT_TRUE(GPUDevice::shared().takeValidationErrors().empty()) << c.name;
            std::optional<PixelBuffer> onCPU;
            // Lists the CPU canvas does not draw are compared on the GPU canvas alone.
            if (RasterCanvas::draws(list)) {
                auto& raster = rasters[{view.width, view.height}];
                if (!raster) raster = std::make_unique<RasterCanvas>(view.width, view.height);
                onCPU = PixelBuffer(view.width, view.height);
                raster->draw(list, onCPU->bytes.data(), static_cast<std::size_t>(view.width) * 4);
            }

            fs::path picture = references / (std::to_string(i) + ".svg.png");
            std::optional<Bitmap> reference = fs::exists(picture) ? ImageCodec::decodeRaster(FileData::read(picture)) : std::nullopt;
            EXPECT_TRUE(reference) << c.name;
            if (!reference) continue;

            auto differences = test::flatDifferences(*reference, actual);
            // Without a CPU picture the GPU result stands in, so the CPU check below repeats the
            // GPU one and adds no failure of its own kind.
            auto cpuDifferences = onCPU ? test::flatDifferences(*reference, *onCPU) : differences;
            // Such a case has still been drawn, and the checks for validation errors and for a
            // missing reference above still apply to it.
            if (c.options.count("reference-differs") || knownDifferences().count(c.name)) {
                // Renderers disagree here and nothing decides: shown, not counted.
                if (!differences.empty()) std::cout << c.name << " (not counted): " << test::describe(differences) << "\n";
                continue;
            }
            EXPECT_LE(differences.size(), 4u) << c.name << ": " << test::describe(differences) << "\n" << svg(c, view);
            EXPECT_LE(cpuDifferences.size(), 4u) << c.name << " on the CPU canvas: " << test::describe(cpuDifferences);
            // Edges too (a channel off by more than 48): the CPU canvas strays from the
            // reference no more than the GPU canvas does, give or take one pixel in 500.
            if (onCPU) {
                // For a 200 by 200 view the buffer has 160000 bytes, or 40000 pixels, so the
                // allowance is 80 pixels more than the GPU canvas has.
                EXPECT_LE(test::farPixels(*reference, *onCPU, 48), test::farPixels(*reference, actual, 48) + onCPU->bytes.size() / 4 / 500)
                    << c.name << " on the CPU canvas";
            }
            // Reached after failed comparisons too, since EXPECT does not return: the count tells
            // how many cases were compared, not how many agreed.
            ++compared;
        }
        return compared;
    }
};

TEST_F(PathReferenceTest, PublicSuiteCasesAgreeWithLibrsvg) {
    fs::path file = fs::path(VELBO_TESTDATA) / "svg-paths" / "cases.txt";
    if (!fs::exists(file)) GTEST_SKIP() << "no shared SVG path cases at " << file.string();
    auto cases = readCases(file);
    // A lower bound, so that a file which reads as nearly empty, or cases that all get skipped,
    // cannot pass unnoticed.
    EXPECT_GT(compareAll(cases), 100);
}

TEST_F(PathReferenceTest, OwnCasesAgreeWithLibrsvg) {
    auto cases = readCases(fs::path(VELBO_FIXTURES) / "paths" / "cases.txt");
    // A missing file reads as no cases, and the comparison below would then hold as 0 equals 0.
    ASSERT_FALSE(cases.empty());
    // Every case here must be compared, so one with expect-error or reference-differs, or one
    // listed in knownDifferences(), would make this fail.
    EXPECT_EQ(compareAll(cases), static_cast<int>(cases.size()));
}

} // namespace
} // namespace velbo
