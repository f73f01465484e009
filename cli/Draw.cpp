/*
 * Draws a project to a file, either one PNG frame or a video clip. The words are first parsed into
 * one set of options, then checked against each other, and only then is the project loaded, so
 * that the start and end can be tested against its length. A video clip is turned from seconds
 * into a range of frame numbers, while a still is drawn at a time in seconds.
 */
#include "CommandLine.hpp"
#include "OptionLoop.hpp"
#include "UsageError.hpp"

#include "engine/base/Interruption.hpp"
#include "engine/base/NumberText.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/output/RuzodiRenderer.hpp"
#include "engine/bindings/RuzodiProject.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace velbo {

namespace fs = std::filesystem;

namespace {

// Empty optionals mean "not given", which the conflict check in draw needs in order to tell
// --index 0 from no index.
struct DrawOptions {
    std::optional<fs::path> output;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> index;
    std::optional<double> at;       // --at (render) or --from (export)
    std::optional<double> duration; // export
    bool mute = false;
};

DrawOptions parse(bool video, const std::vector<std::string>& options) {
    DrawOptions o;
    std::set<std::string_view> flags;
    // With a still image --mute is not a flag, so the loop treats it as an option needing a value,
    // and it ends in an error either way.
    if (video) flags.insert("--mute");
    auto seen = optionLoop(options, flags, false, [&](const std::string& name, const std::string& value) {
        if (name == "-o") {
            o.output = outputFileURL(value, video ? "mp4" : "png");
        } else if (name == "--width") {
            auto width = NumberText::parseInteger(value);
            if (!width || *width < 1) throw UsageError("Expected a positive width");
            o.width = width;
        } else if (name == "--index" && !video) {
            auto index = NumberText::parseInteger(value);
            if (!index || *index < 0) throw UsageError("Expected a zero-based frame index");
            o.index = index;
        } else if (name == "--duration" && video) {
            auto duration = NumberText::parseDouble(value);
            // Written as "not greater than zero", so a duration of 0 is refused along with
            // negative ones.
            if (!duration || !std::isfinite(*duration) || !(*duration > 0)) throw UsageError("Expected a positive duration");
            o.duration = duration;
        } else if ((name == "--from" && video) || (name == "--at" && !video)) {
            auto start = NumberText::parseDouble(value);
            if (!start || !std::isfinite(*start) || *start < 0) throw UsageError("Expected nonnegative seconds");
            o.at = start;
        } else {
            throw UsageError("Invalid option " + name);
        }
    });
    o.mute = seen.count("--mute") != 0;
    return o;
}

} // namespace

void draw(const fs::path& path, const std::optional<std::string>& entry, bool video, const std::vector<std::string>& options) {
    DrawOptions o = parse(video, options);
    if (!o.output) throw UsageError("Specify an output file with -o");
    if (!video && o.at && o.index) throw UsageError("Use either --at or --index");
    auto project = std::make_shared<RuzodiProject>(path, entry);
    std::int64_t index = o.index.value_or(0);
    // Frame 45 at 30 fps starts at 1.5 seconds. With --at the index stays 0, so the second half of
    // the next check then only asks whether the project has any frame.
    double start = o.at ? *o.at : static_cast<double>(index) / project->fps();
    if (!(start < project->duration()) || index >= project->frameCount()) throw UsageError("Start is outside the project");
    if (video) {
        double end = o.duration ? start + *o.duration : project->duration();
        // The margin absorbs rounding: 0.1 + 0.2 gives slightly more than 0.3 and must still fit a
        // project of 0.3 seconds.
        if (end - project->duration() > 1e-8) throw UsageError("Clip exceeds the project duration");
        // The first frame that starts at or after t, with a tolerance so that n / fps maps back to n.
        auto frame = [&](double t) {
            // At 30 fps 0.05 seconds is 1.5 and becomes frame 2, while 3.0000000000000004 stays 3
            // instead of rising to 4. The cap keeps an end within the margin from passing the last
            // frame.
            return std::min(project->frameCount(), static_cast<std::int64_t>(std::ceil(t * project->fps() - 1e-8)));
        };
        std::int64_t first = frame(start), last = frame(end);
        // The last number is excluded. At 30 fps a clip from 0.01 to 0.02 seconds has both ends at
        // frame 1, so no frame starts inside it.
        if (first == last) throw UsageError("The clip contains no frames");
        RuzodiRenderer renderer(project, o.width);
        // Progress goes to standard error every 120 frames and at the end, leaving standard output
        // with just the finished file's path.
        renderer.exportVideo(*o.output, std::pair{first, last}, !o.mute, [](std::int64_t written, std::int64_t total) {
            if (written == total || written % 120 == 0) std::fprintf(stderr, "%lld/%lld frames\n", (long long)written, (long long)total);
        }, &Interruption::token());
        std::printf("%s\n", o.output->c_str());
        return;
    }
    RuzodiRenderer renderer(project, o.width);
    renderer.writePNG(start, *o.output);
    std::printf("%s\n", o.output->c_str());
}

} // namespace velbo
