#pragma once

#include "engine/bindings/RuzodiProject.hpp"

#include <string>

namespace velbo::test {

// Evaluates `script` in an opened project's context; its value as text, "" when it has none.
inline std::string run(RuzodiProject& project, const std::string& script) {
    return project.context().checked(project.context().evaluate(script), "t").toString().value_or("");
}

} // namespace velbo::test
