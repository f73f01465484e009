#pragma once

#include "engine/base/NumberText.hpp"
#include "engine/story/TimeEvent.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace velbo::test {

// A film of `duration` seconds with the scenes `scenes` (script syntax) and more keys.
inline std::string storyFilm(double duration, const std::string& scenes, const std::string& keys = "") {
    return "export default { title: 'Story', width: 320, height: 180, duration: " + NumberText::format(duration) +
           ", fps: 10,\n  scenes: " + scenes + (keys.empty() ? "" : ",\n  " + keys) + " };\n"
           "(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: 320, height: 180, layers: [] });\n";
}

// One scene covering the whole film.
inline std::string wholeScene(double duration) {
    return "[{ id: 'a', name: 'A', start: 0, duration: " + NumberText::format(duration) + " }]";
}

// What a project folder holds besides its script: files, symbolic links (path -> target,
// "{out}" standing for a folder outside the project) and FIFOs.
struct StoryFolder {
    Files files;
    std::map<std::string, std::string> links;
    std::vector<std::string> fifos;

    // Writes it all into `root`/p, with `root`/out outside it; returns the project folder.
    std::filesystem::path write(const TempDir& root) const {
        namespace fs = std::filesystem;
        fs::path project = root.path() / "p";
        fs::create_directories(project);
        fs::create_directories(root.path() / "out");
        root.write("out/timeline.json", R"([{"start":0,"duration":1}])");
        root.write("out/subtitles.json", R"([{"from":0,"to":1,"text":"outside"}])");
        root.write("out/hello.srt", "00:00:01,000 --> 00:00:02,000\noutside\n");
        for (const auto& [name, bytes] : files) root.write("p/" + name, bytes);
        for (const auto& [name, target] : links) {
            fs::create_directories((project / name).parent_path());
            fs::create_symlink(withFolder(target, root.path() / "out"), project / name);
        }
        for (const auto& name : fifos) {
            fs::create_directories((project / name).parent_path());
            ::mkfifo((project / name).c_str(), 0600);
        }
        return project;
    }
};

// Events as text, "name@time-end" joined by " | ", times to the microsecond.
inline std::string show(const std::vector<TimeEvent>& events) {
    auto number = [](double value) {
        double rounded = std::round(value * 1e6) / 1e6;
        std::string text = NumberText::format(rounded == 0 ? 0.0 : rounded);
        return text.ends_with(".0") ? text.substr(0, text.size() - 2) : text;
    };
    std::string out;
    for (const auto& e : events) {
        if (!out.empty()) out += " | ";
        out += e.name + "@" + number(e.time);
        if (e.end) out += "-" + number(*e.end);
    }
    return out;
}

} // namespace velbo::test
