#pragma once

namespace velbo {

// One scheduled change of a parameter. Times are seconds on the graph's timeline.
struct AutomationEvent {
    enum class Kind { setValue, linearRamp, exponentialRamp, setTarget };

    Kind kind = Kind::setValue;
    // setValue and setTarget: when the event starts; the ramps: when the ramp ends.
    double time = 0;
    // The value set, the ramp's end value, or the target approached.
    double value = 0;
    // setTarget only.
    double timeConstant = 0;
};

} // namespace velbo
