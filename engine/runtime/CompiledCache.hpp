#pragma once

#include "TSXCompiler.hpp"

#include "engine/base/LRUCache.hpp"
#include "engine/base/Sha256.hpp"

#include <memory>
#include <mutex>

namespace velbo {

// Process-wide cache of transpiled modules, keyed by a digest of file name and
// source, so reopening an unchanged project needs no compiler. Bounded by the
// size of the compiled code; the least recently used entries go first. Safe to
// use from several threads.
class CompiledCache {
public:
    static CompiledCache& shared();

    static constexpr size_t costLimit = 24 * 1024 * 1024;

    std::shared_ptr<const TSXCompiler::Module> find(const Digest& key);
    void store(const Digest& key, std::shared_ptr<const TSXCompiler::Module> module);

    size_t totalCost();
    void removeAll();

private:
    std::mutex lock_;
    LRUCache<Digest, std::shared_ptr<const TSXCompiler::Module>, DigestHash> items_{costLimit};
};

} // namespace velbo
