#pragma once

#include "tests/support/ProjectFiles.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/runtime/CompiledCache.hpp"
#include "engine/runtime/Modules.hpp"
#include "engine/runtime/TSXCompiler.hpp"

#include <filesystem>
#include <vector>

namespace velbo::test {

// Compiles the script files of a table of small projects into the process-wide cache,
// so that each project opens without transpiling. A file that does not compile is left
// to its project, which still meets and reports the error itself.
inline void compileAhead(const std::vector<Files>& projects) {
    for (const Files& files : projects) {
        for (const auto& [name, source] : files) {
            std::string ext = std::filesystem::path(name).extension().string();
            if (ext != ".ts" && ext != ".tsx" && ext != ".js" && ext != ".jsx") continue;
            try {
                CompiledCache::shared().store(Modules::compiledKey(source, name), TSXCompiler::sharedModule(source, name));
            } catch (const RuzodiError&) {
            }
        }
    }
}

} // namespace velbo::test
