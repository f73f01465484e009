#include "MasterGain.hpp"

#include <algorithm>

namespace velbo {

MasterGain::MasterGain(float g, float ceiling, const std::vector<float>& envelope) : gain(g) {
    if (std::none_of(envelope.begin(), envelope.end(), [&](float e) { return ceiling < g * e; })) return;
    // A follower that recovers towards the gain with a time constant of 50 entries
    // (1 - e^(-1/50)) and never lets a gained peak pass the ceiling.
    std::vector<float> p;
    p.reserve(envelope.size());
    float f = g;
    for (float e : envelope) {
        f = f + (g - f) * 0.019801326f;
        float limit = e > 0 ? ceiling / e : g;
        f = std::min(f, limit);
        p.push_back(f);
    }
    // Looking ahead: a dip k entries away pulls this one down with weights 1, 4/5, ... 1/5.
    std::size_t n = p.size();
    ramp.resize(n);
    for (std::size_t s = 0; s < n; ++s) {
        float v = std::min(s == 0 ? g : p[s - 1], p[s]);
        if (s + 1 < n) v = std::min(v, p[s + 1]);
        for (std::size_t k = 2; k <= 5 && s + k < n; ++k) {
            float q = p[s + k];
            v = std::min(v, q + (g - q) * (static_cast<float>(k - 1) / 5.0f));
        }
        ramp[s] = v;
    }
}

void MasterGain::apply(float* interleaved, std::int64_t start, std::int64_t count) const {
    if (ramp.empty()) {
        if (gain == 1.0f) return;
        for (std::int64_t i = 0; i < 2 * count; ++i) interleaved[i] *= gain;
        return;
    }
    auto last = static_cast<std::int64_t>(ramp.size()) - 1;
    for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t b = start + i, index = 0;
        float fraction = 0;
        if (b >= 0) {
            index = std::min(last, b / framesPerEntry);
            fraction = static_cast<float>(b % framesPerEntry) / static_cast<float>(framesPerEntry);
        }
        float a = ramp[static_cast<std::size_t>(index)];
        float factor = a + fraction * (ramp[static_cast<std::size_t>(std::min(last, index + 1))] - a);
        interleaved[2 * i] *= factor;
        interleaved[2 * i + 1] *= factor;
    }
}

} // namespace velbo
