#include "CommandLine.hpp"
#include "Usage.hpp"
#include "UsageError.hpp"

#include "engine/base/Interruption.hpp"
#include "engine/gpu/GPUShaderCompiler.hpp"
#include "engine/runtime/ModuleDiskCache.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

void writeError(const std::string& text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // SIGINT, SIGTERM and SIGHUP stop the work at its next step; what the run made is
    // removed on the way out, and the exit status is 128 + the signal.
    velbo::Interruption::install();
    auto interrupted = [] { return velbo::Interruption::signal() ? 128 + velbo::Interruption::signal() : 0; };
    int reported = 0;
    try {
        // Projects' compiled modules and the renderer's compiled shaders are kept between
        // runs in the user's cache folder.
        if (auto folder = velbo::ModuleDiskCache::userFolder()) velbo::ModuleDiskCache::shared().open(*folder);
        if (auto folder = velbo::GPUShaderCompiler::userFolder()) velbo::GPUShaderCompiler::keepOnDisk(*folder);
        reported = velbo::run(arguments, argc > 0 ? argv[0] : "velbo");
    } catch (const velbo::UsageError& error) {
        if (int status = interrupted()) return status;
        writeError("velbo: " + error.message + "\n\n" + std::string(velbo::usageText) + "\n");
        return 2;
    } catch (const std::exception& error) {
        if (int status = interrupted()) return status;
        writeError("velbo: " + std::string(error.what()) + "\n");
        return 1;
    }
    std::fflush(stdout);
    if (int signalled = interrupted()) return signalled;
    return reported;
}
