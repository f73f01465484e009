/*
 * Keeps a parameter's events in time order, gathers its modulation and hands both to an evaluator.
 * Seed before adding a ramp, and size and clear modulationBuffer before adding a quantum's
 * sources, since addModulation only adds.
 */
#include "engine/audio/AudioParam.hpp"

#include "engine/audio/ParamEvaluator.hpp"

namespace velbo {

void AudioParam::insert(const AutomationEvent& event) {
    std::size_t at = events_.size();
    while (at > 0 && events_[at - 1].time > event.time) --at;
    events_.insert(events_.begin() + static_cast<std::ptrdiff_t>(at), event);
}

void AudioParam::seedIfEmpty() {
    if (events_.empty()) events_.push_back({AutomationEvent::Kind::setValue, 0.0, defaultValue_, 0.0});
}

bool AudioParam::isEffectivelyConstant() const {
    if (hasModulators) return false;
    if (events_.empty()) return true;
    // A single setValue after time 0 does not count as constant, because the default may apply
    // before it.
    return events_.size() == 1 && events_[0].kind == AutomationEvent::Kind::setValue && events_[0].time <= 0;
}

ParamEvaluator AudioParam::makeEvaluator() {
    // The evaluator is given this parameter only while modulators drive it.
    return ParamEvaluator(defaultValue_, events_, isEffectivelyConstant(), hasModulators,
                          hasModulators ? this : nullptr);
}

void AudioParam::addModulation(const float* base, std::int64_t stride, std::int64_t channels, std::int64_t count) {
    float* sum = modulationBuffer.data();
    if (channels == 1) {
        for (std::int64_t i = 0; i < count; ++i) sum[i] += base[i];
    } else if (channels == 2) {
        const float* right = base + stride;
        for (std::int64_t i = 0; i < count; ++i) sum[i] += (base[i] + right[i]) * 0.5f;
    } else {
        // Channels weigh equally: with four, each counts 0.25, matching the 0.5 used for two.
        const float share = 1.0f / static_cast<float>(channels);
        for (std::int64_t c = 0; c < channels; ++c) {
            const float* plane = base + c * stride;
            for (std::int64_t i = 0; i < count; ++i) sum[i] += plane[i] * share;
        }
    }
}

} // namespace velbo
