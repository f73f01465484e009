/*
 * One lock guards each operation on the shared LRU map, and modules leave it as shared pointers,
 * so one already handed out outlives its eviction.
 */
#include "CompiledCache.hpp"

namespace velbo {

CompiledCache& CompiledCache::shared() {
    static CompiledCache cache;
    return cache;
}

std::shared_ptr<const TSXCompiler::Module> CompiledCache::find(const Digest& key) {
    std::lock_guard guard(lock_);
    auto* hit = items_.find(key);
    return hit ? *hit : nullptr;
}

void CompiledCache::store(const Digest& key, std::shared_ptr<const TSXCompiler::Module> module) {
    std::lock_guard guard(lock_);
    // Read before `module` is moved from; the module must not be null.
    size_t cost = module->code.size();
    items_.store(key, std::move(module), cost);
}

size_t CompiledCache::totalCost() {
    std::lock_guard guard(lock_);
    return items_.totalCost();
}

void CompiledCache::removeAll() {
    std::lock_guard guard(lock_);
    items_.clear();
}

} // namespace velbo
