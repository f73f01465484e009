#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velbo {

// The prefetched frames, bounded by the list of upcoming frames it is given (it never
// evicts by itself), with a generation that tells a render started earlier whether its
// result still belongs to the current content.
template <class T>
class PrefetchBuffer {
public:
    std::uint64_t generation() const { return generation_; }
    // The stored indices, in the order of the list last kept.
    const std::vector<std::int64_t>& order() const { return order_; }
    bool contains(std::int64_t index) const { return entries_.count(index) != 0; }
    size_t size() const { return entries_.size(); }

    // Removes and returns the frame stored under `index`.
    std::optional<T> take(std::int64_t index) {
        auto found = entries_.find(index);
        if (found == entries_.end()) return std::nullopt;
        std::optional<T> value(std::move(found->second));
        entries_.erase(found);
        auto position = std::find(order_.begin(), order_.end(), index);
        if (position != order_.end()) order_.erase(position);
        return value;
    }

    // Keeps only the frames whose index is in `keeping`.
    void trim(const std::vector<std::int64_t>& keeping) {
        if (entries_.empty()) {
            order_.clear(); // keeps its storage
            return;
        }
        std::vector<std::int64_t> newOrder;
        for (std::int64_t index : keeping) {
            if (entries_.count(index)) newOrder.push_back(index);
        }
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (std::find(keeping.begin(), keeping.end(), it->first) == keeping.end()) it = entries_.erase(it);
            else ++it;
        }
        order_ = std::move(newOrder);
    }

    // The first index of `list` without a stored frame.
    std::optional<std::int64_t> nextMissing(const std::vector<std::int64_t>& list) const {
        for (std::int64_t index : list) {
            if (!entries_.count(index)) return index;
        }
        return std::nullopt;
    }

    // Stores a frame prefetched for `keeping`; nothing happens when its index is not listed.
    void insert(T value, std::int64_t index, const std::vector<std::int64_t>& keeping) {
        if (std::find(keeping.begin(), keeping.end(), index) == keeping.end()) return;
        entries_.insert_or_assign(index, std::move(value));
        trim(keeping);
    }

    // Throws the content away and starts a new generation.
    void reset() {
        ++generation_;
        entries_.clear();
        order_.clear();
    }

private:
    std::unordered_map<std::int64_t, T> entries_;
    std::vector<std::int64_t> order_;
    std::uint64_t generation_ = 0;
};

} // namespace velbo
