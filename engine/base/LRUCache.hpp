#pragma once

#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace velbo {

// A bounded cache that drops the least recently used entries first. Bounded by a
// total cost (1 per entry unless a cost is given) and optionally by a number of
// entries. Not thread-safe: callers lock.
template <class Key, class Value, class Hash = std::hash<Key>>
class LRUCache {
public:
    explicit LRUCache(size_t limit, size_t countLimit = static_cast<size_t>(-1))
        : limit_(limit), countLimit_(countLimit) {}

    void setLimits(size_t limit, size_t countLimit) {
        limit_ = limit;
        countLimit_ = countLimit;
    }

    // The entry, now the most recent; null when absent.
    Value* find(const Key& key) {
        auto it = items_.find(key);
        if (it == items_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->value;
    }

    // Replaces an entry with the same key. An entry costlier than the limit is not kept.
    Value* store(const Key& key, Value value, size_t cost = 1) {
        erase(key);
        if (cost > limit_) return nullptr;
        order_.push_front(Entry{key, std::move(value), cost});
        items_.emplace(key, order_.begin());
        total_ += cost;
        while (total_ > limit_ || items_.size() > countLimit_) {
            total_ -= order_.back().cost;
            items_.erase(order_.back().key);
            order_.pop_back();
        }
        return items_.count(key) ? &order_.front().value : nullptr;
    }

    void erase(const Key& key) {
        auto it = items_.find(key);
        if (it == items_.end()) return;
        total_ -= it->second->cost;
        order_.erase(it->second);
        items_.erase(it);
    }

    void clear() {
        order_.clear();
        items_.clear();
        total_ = 0;
    }

    size_t totalCost() const { return total_; }
    size_t count() const { return items_.size(); }

private:
    struct Entry {
        Key key;
        Value value;
        size_t cost;
    };
    size_t limit_;
    size_t countLimit_;
    size_t total_ = 0;
    std::list<Entry> order_; // most recent first
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> items_;
};

} // namespace velbo
