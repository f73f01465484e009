#include "CommandLine.hpp"
#include "Usage.hpp"
#include "UsageError.hpp"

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
    try {
        // Projects' compiled modules are kept between runs in the user's cache folder.
        if (auto folder = velbo::ModuleDiskCache::userFolder()) velbo::ModuleDiskCache::shared().open(*folder);
        velbo::run(arguments, argc > 0 ? argv[0] : "velbo");
    } catch (const velbo::UsageError& error) {
        writeError("velbo: " + error.message + "\n\n" + std::string(velbo::usageText) + "\n");
        return 2;
    } catch (const std::exception& error) {
        writeError("velbo: " + std::string(error.what()) + "\n");
        return 1;
    }
    std::fflush(stdout);
    return 0;
}
