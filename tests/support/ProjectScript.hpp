#pragma once

#include "engine/bindings/RuzodiProject.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <memory>
#include <string>

namespace velbo::test {

// Evaluates `script` in an opened project's context; its value as text, "" when it has none.
inline std::string run(RuzodiProject& project, const std::string& script) {
    return project.context().checked(project.context().evaluate(script), "t").toString().value_or("");
}

// A project of the raw film (no film maker of the script library) with `extra` after
// it, opened; scripts run in its context afterwards. The audio bridge and the script
// library's globals are there all the same.
struct RawProject {
    TempDir dir;
    std::unique_ptr<RuzodiProject> project;
    explicit RawProject(const std::string& extra = "") {
        dir.write("project.ts", rawFilm() + extra);
        project = std::make_unique<RuzodiProject>(dir.path(), std::nullopt);
    }
    std::string operator()(const std::string& script) { return run(*project, script); }
    AudioHost& host() { return project->audioHost(); }
};

} // namespace velbo::test
