#pragma once

#include "TSXCompiler.hpp"

#include "engine/base/DiskCache.hpp"
#include "engine/base/Sha256.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace velbo {

// Compiled project modules kept on disk between runs, beside the in-memory cache,
// so that reopening an unchanged project never loads the TypeScript compiler. One
// entry per module, named by a digest of the module's id and source, the compiler's
// version and its options.
class ModuleDiskCache {
public:
    static constexpr std::uintmax_t defaultByteLimit = 200ull * 1024 * 1024;

    static ModuleDiskCache& shared();

    // The user's cache folder: $XDG_CACHE_HOME/velbo/modules, else ~/.cache/velbo/modules.
    static std::optional<std::filesystem::path> userFolder();

    // Off until a folder is given (the command line gives the user's folder; tests and
    // embedders choose their own or none).
    void open(std::filesystem::path folder, std::uintmax_t byteLimit = defaultByteLimit);
    void close();
    bool isOpen();

    // `moduleKey` is the in-memory cache's key of the module (id and source).
    std::shared_ptr<const TSXCompiler::Module> find(const Digest& moduleKey);
    void store(const Digest& moduleKey, const TSXCompiler::Module& module);

    // The entry file of a key, for tests.
    std::optional<std::filesystem::path> entryPath(const Digest& moduleKey);

private:
    static std::optional<Digest> entryKey(const Digest& moduleKey);

    DiskCache disk_{"compiled module"};
};

} // namespace velbo
