#pragma once

#include "RunVelbo.hpp"

#include "engine/base/FileData.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velbo::test {

// Runs the pinned TypeScript compiler (node_modules/typescript) with --noEmit on a
// folder holding a tsconfig.json; "" when it type-checks, else the compiler's output.
inline std::string typeCheck(const std::filesystem::path& folder) {
    TempDir logs;
    std::string log = (logs.path() / "tsc.txt").string();
    std::string command = "node '" + std::string(VELBO_SOURCE_DIR) + "/node_modules/typescript/bin/tsc' --noEmit -p '" +
                          folder.string() + "' > '" + log + "' 2>&1";
    if (std::system(command.c_str()) == 0) return "";
    std::string out = FileData::read(log);
    return out.empty() ? "tsc failed without output" : out;
}

} // namespace velbo::test
