#pragma once

#include "engine/audio/AutomationEvent.hpp"

#include <cstdint>
#include <vector>

namespace velbo {

class AudioParam;

// A parameter's automation frozen for one render, with a cursor that makes lookups
// constant-time while time advances.
class ParamEvaluator {
public:
    ParamEvaluator(double defaultValue, std::vector<AutomationEvent> events, bool isStaticConstant,
                   bool hasModulators, AudioParam* owner);

    double defaultValue;
    std::vector<AutomationEvent> events;
    bool isStaticConstant;
    double staticValue;
    bool hasModulators;
    AudioParam* owner;
    std::int64_t cursor = 0;

    // The value the automation has at the instant event i begins.
    double valueJustBefore(std::size_t i) const { return justBefore_[i]; }
    // The automation value at t, without modulation.
    double computedValue(double t);
    // A k-rate value for the quantum starting at t: the first frame of any modulation added.
    double kRateValue(double t);
    // n a-rate values from t0 (frame k at t0 + k / rate), modulation included.
    void render(double t0, std::int64_t n, double sampleRate, float* out);
    // The segment of t: the last event at or before t (needs events and t >= first time).
    std::size_t lookup(double t);

private:
    double valueAfter(std::size_t e, double t) const;
    // valueJustBefore for every event, made once: long chains of targets stay linear.
    std::vector<double> justBefore_;
};

} // namespace velbo
