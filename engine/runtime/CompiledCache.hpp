#pragma once

#include "TSXCompiler.hpp"

#include "engine/base/Sha256.hpp"

#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace velbo {

// Process-wide cache of transpiled modules, keyed by a digest of file name and
// source, so reopening an unchanged project needs no compiler. Bounded by the
// size of the compiled code; the least recently used entries go first.
class CompiledCache {
public:
    static CompiledCache& shared();

    static constexpr size_t costLimit = 24 * 1024 * 1024;

    std::shared_ptr<const TSXCompiler::Module> find(const Digest& key);
    void store(const Digest& key, std::shared_ptr<const TSXCompiler::Module> module);

    // For tests.
    size_t totalCost();
    void removeAll();

private:
    struct Entry {
        Digest key;
        std::shared_ptr<const TSXCompiler::Module> module;
        size_t cost;
    };
    std::mutex lock_;
    std::list<Entry> order_; // most recently used first
    std::unordered_map<Digest, std::list<Entry>::iterator, DigestHash> items_;
    size_t total_ = 0;
};

} // namespace velbo
