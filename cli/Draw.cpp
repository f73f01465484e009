#include "CommandLine.hpp"
#include "UsageError.hpp"

#include "engine/base/NumberText.hpp"
#include "engine/render2d/RuzodiRenderer.hpp"
#include "engine/runtime/RuzodiProject.hpp"

#include <cmath>
#include <cstdio>
#include <set>

namespace velbo {

namespace fs = std::filesystem;

namespace {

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
    std::set<std::string> seen;
    for (size_t i = 0; i < options.size();) {
        const std::string& name = options[i];
        if (!seen.insert(name).second) throw UsageError("Duplicate option " + name);
        if (video && name == "--mute") {
            o.mute = true;
            ++i;
            continue;
        }
        if (i + 1 >= options.size()) throw UsageError("Missing value for " + name);
        const std::string& value = options[i + 1];
        i += 2;
        if (name == "-o") {
            o.output = fileURL(value);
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
            if (!duration || !std::isfinite(*duration) || !(*duration > 0)) throw UsageError("Expected a positive duration");
            o.duration = duration;
        } else if ((name == "--from" && video) || (name == "--at" && !video)) {
            auto start = NumberText::parseDouble(value);
            if (!start || !std::isfinite(*start) || *start < 0) throw UsageError("Expected nonnegative seconds");
            o.at = start;
        } else {
            throw UsageError("Invalid option " + name);
        }
    }
    return o;
}

} // namespace

void draw(const fs::path& path, const std::optional<std::string>& entry, bool video, const std::vector<std::string>& options) {
    DrawOptions o = parse(video, options);
    if (!o.output) throw UsageError("Specify an output file with -o");
    if (!video && o.at && o.index) throw UsageError("Use either --at or --index");
    auto project = std::make_shared<RuzodiProject>(path, entry);
    std::int64_t index = o.index.value_or(0);
    double start = o.at ? *o.at : static_cast<double>(index) / project->fps();
    if (!(start < project->duration()) || index >= project->frameCount()) throw UsageError("Start is outside the project");
    if (video) notAvailable("export");
    RuzodiRenderer renderer(project, o.width);
    renderer.writePNG(start, *o.output);
    std::printf("%s\n", o.output->c_str());
}

} // namespace velbo
