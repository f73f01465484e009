#pragma once

#include <string>

namespace velbo {

// Identifiers of the program that GLSL reserves (keywords, built-in functions and
// variables) get the translator's prefix "_v_"; so do names already carrying it.
struct GLSLNames {
    static std::string identifier(const std::string& name);
    static bool reserved(const std::string& name);
};

} // namespace velbo
