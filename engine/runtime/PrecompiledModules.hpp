#pragma once

#include "TSXCompiler.hpp"

#include "engine/base/Sha256.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace velbo {

// The script library compiled at build time (sdk/precompiled.json in the engine
// bundle), keyed exactly as the loader keys the compiled cache, so a run transpiles
// only the project's own files. A key that does not match (the pieces changed after
// the build) simply misses and the loader compiles as usual.
class PrecompiledModules {
public:
    struct Entry {
        Digest key;
        TSXCompiler::Module module;
    };

    // Read once per process from the bundle; empty when the file is absent or malformed.
    static const PrecompiledModules& bundled();

    std::shared_ptr<const TSXCompiler::Module> find(const Digest& key) const;
    size_t size() const { return items_.size(); }

    static std::string encode(const std::vector<Entry>& entries);
    static PrecompiledModules decode(const std::string& text);

private:
    std::unordered_map<Digest, std::shared_ptr<const TSXCompiler::Module>, DigestHash> items_;
};

} // namespace velbo
