#include "CompiledCache.hpp"

namespace velbo {

CompiledCache& CompiledCache::shared() {
    static CompiledCache cache;
    return cache;
}

std::shared_ptr<const TSXCompiler::Module> CompiledCache::find(const Digest& key) {
    std::lock_guard guard(lock_);
    auto it = items_.find(key);
    if (it == items_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->module;
}

void CompiledCache::store(const Digest& key, std::shared_ptr<const TSXCompiler::Module> module) {
    std::lock_guard guard(lock_);
    size_t cost = module->code.size();
    if (auto it = items_.find(key); it != items_.end()) {
        total_ -= it->second->cost;
        order_.erase(it->second);
        items_.erase(it);
    }
    if (cost > costLimit) return;
    order_.push_front(Entry{key, std::move(module), cost});
    items_[key] = order_.begin();
    total_ += cost;
    while (total_ > costLimit) {
        total_ -= order_.back().cost;
        items_.erase(order_.back().key);
        order_.pop_back();
    }
}

size_t CompiledCache::totalCost() {
    std::lock_guard guard(lock_);
    return total_;
}

void CompiledCache::removeAll() {
    std::lock_guard guard(lock_);
    order_.clear();
    items_.clear();
    total_ = 0;
}

} // namespace velbo
