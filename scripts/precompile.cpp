// Build-time tool: compiles every script-library module whose pieces are in the
// engine bundle and writes them, keyed as the loader keys its compiled cache, to
// the file named on the command line.
#include "engine/base/RuzodiError.hpp"
#include "engine/runtime/Modules.hpp"
#include "engine/runtime/PrecompiledModules.hpp"
#include "engine/runtime/TSXCompiler.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace velbo;
    if (argc != 2) {
        std::fprintf(stderr, "usage: velbo-precompile <out.json>\n");
        return 2;
    }
    try {
        TSXCompiler compiler;
        std::vector<PrecompiledModules::Entry> entries;
        for (const auto& [id, pieces] : Modules::sdk()) {
            std::pair<std::string, std::string> input;
            try {
                input = Modules::sdkSource(pieces);
            } catch (const RuzodiError&) {
                continue; // a module whose pieces are not in this build
            }
            const auto& [source, filename] = input;
            auto module = compiler.module(source, filename);
            entries.push_back({Modules::compiledKey(source, filename), *module});
        }
        std::string tmp = std::string(argv[1]) + ".part";
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << PrecompiledModules::encode(entries);
        out.close();
        if (!out || std::rename(tmp.c_str(), argv[1]) != 0) {
            std::fprintf(stderr, "velbo-precompile: cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velbo-precompile: %s\n", error.what());
        return 1;
    }
    return 0;
}
