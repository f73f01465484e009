#include "Speech.hpp"

#include <algorithm>

namespace velbo {

std::vector<float> Speech::depth(std::int64_t start, std::int64_t count) const {
    std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
    for (const Region& r : regions) {
        if (start >= r.end + ramp) continue;
        if (r.start - ramp >= start + count) break;
        std::int64_t from = std::max(start, r.start - ramp), to = std::min(start + count, r.end + ramp);
        for (std::int64_t j = from; j < to; ++j) {
            std::int64_t d = std::max({r.start - j, j - r.end, std::int64_t{0}});
            float value = 1.0f - static_cast<float>(d) / static_cast<float>(ramp);
            float& slot = out[static_cast<std::size_t>(j - start)];
            slot = std::max(slot, value);
        }
    }
    return out;
}

} // namespace velbo
