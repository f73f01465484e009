#pragma once

#include "engine/audio/AutomationEvent.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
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
    // The span [constantFrom, constantUntil) over which the block-constant test last found
    // one value, and the event it came from (-1: the default, before any event). A block
    // inside the span needs no look at the events, which a render has long left the cache.
    double constantFrom = std::numeric_limits<double>::infinity();
    double constantUntil = -std::numeric_limits<double>::infinity();
    double constantValue = 0;
    std::int64_t constantEvent = -1;

    // The value the automation has at the instant event i begins.
    double valueJustBefore(std::size_t i) const { return justBefore_[i]; }
    // The automation value at t, without modulation.
    double computedValue(double t);
    // A k-rate value for the quantum starting at t: the first frame of any modulation added.
    double kRateValue(double t);
    // n a-rate values from t0 (frame k at t0 + k / rate), modulation included.
    void render(double t0, std::int64_t n, double sampleRate, float* out);

    // A block inside one segment comes from one or two transcendentals and a recurrence,
    // whose every step waits on the last: v, v + step, ... (a linear ramp), v, v x step,
    // ... (an exponential ramp), or a target's value plus a distance that decays.
    struct Recurrence {
        enum class Kind { add, multiply, target } kind = Kind::add;
        double start = 0;  // the first value; a target's first distance
        double step = 0;   // added or multiplied each frame
        double target = 0; // a target's value
    };
    // What render would do for this block, modulation aside.
    struct Curve {
        enum class Kind { fill, perFrame, recurrence } kind = Kind::fill;
        double value = 0; // of a fill
        Recurrence recurrence;
    };
    Curve curve(double t0, std::int64_t n, double sampleRate);

    // One recurrence in a lane-parallel run: count values into out.
    struct RecurrenceLane {
        Recurrence recurrence;
        float* out;
    };
    // Runs many recurrences of count values side by side in vector lanes, hiding the wait
    // of each step; every lane computes what render computes, in the same order.
    static void renderLanes(const RecurrenceLane* lanes, std::size_t laneCount, std::int64_t count);
    // The segment of t: the last event at or before t (needs events and t >= first time).
    std::size_t lookup(double t);

private:
    double valueAfter(std::size_t e, double t) const;
    // valueJustBefore for every event, made once: long chains of targets stay linear.
    std::vector<double> justBefore_;
};

} // namespace velbo
