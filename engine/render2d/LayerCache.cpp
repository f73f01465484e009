#include "LayerCache.hpp"

#include "engine/base/NumberText.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/runtime/JSContext.hpp"

namespace velbo {

void LayerCache::install(JSContext& js) {
    entries_.setLimits(costLimit, countLimit);
    std::weak_ptr<LayerCache> weak = weak_from_this();
    js.global().setProperty("__velboLayerAvailable", js.function("__velboLayerAvailable", [weak](JSContext& c, const JSValue&, std::span<const JSValue> args) {
        auto cache = weak.lock();
        std::string id = args.empty() ? "undefined" : args[0].toString().value_or("undefined");
        c.clearException();
        return c.boolean(cache && cache->texture(id) != nullptr);
    }));
}

std::string LayerCache::key(const std::string& id) const { return NumberText::format(scale) + "/" + id; }

std::shared_ptr<GPUImage> LayerCache::texture(const std::string& id) {
    if (auto it = pinned.find(id); it != pinned.end()) return it->second;
    auto* found = entries_.find(key(id));
    if (!found) return nullptr;
    pinned[id] = *found;
    return *found;
}

void LayerCache::store(const std::string& id, std::shared_ptr<GPUImage> texture) {
    size_t cost = static_cast<size_t>(texture->allocatedSize());
    entries_.store(key(id), texture, cost);
    pinned[id] = std::move(texture);
}

} // namespace velbo
