#pragma once

#include "engine/audio/AutomationEvent.hpp"

#include <cstdint>
#include <vector>

namespace velbo {

class ParamEvaluator;

// An automatable value of a graph node: a default, time-ordered automation events
// and a slot for audio-rate modulation by other nodes' outputs.
class AudioParam {
public:
    explicit AudioParam(double defaultValue) : defaultValue_(defaultValue) {}

    double defaultValue() const { return defaultValue_; }
    const std::vector<AutomationEvent>& events() const { return events_; }

    // After every event at or before the new one's time; appending in time order is free.
    void insert(const AutomationEvent& event);
    // A ramp needs a starting point: a setValue of the default at time 0 when there is none.
    void seedIfEmpty();
    bool isEffectivelyConstant() const;
    ParamEvaluator makeEvaluator();

    // Set and cleared by the graph while node outputs drive this parameter.
    bool hasModulators = false;
    // The summed modulation of the current quantum, and how many of its frames count.
    std::vector<float> modulationBuffer;
    std::int64_t modulationCount = 0;

    // Adds one source's block (channel k at base + k * stride) as the average of its channels.
    void addModulation(const float* base, std::int64_t stride, std::int64_t channels, std::int64_t count);

private:
    double defaultValue_;
    std::vector<AutomationEvent> events_;
};

} // namespace velbo
