#pragma once

#include <cstdint>

namespace velbo {

// The lines that flattening makes of curves: each curve is bounded on its own by the
// tolerance, their sum per path and per frame (while a Frame scope is open) here, so
// that a short path string of huge curves cannot take the machine's memory and time.
class SegmentBudget {
public:
    static constexpr std::int64_t maxPerPath = 1000000;
    static constexpr std::int64_t maxPerFrame = 16000000;

    // One path's flattening; without an open Frame scope it is a frame of its own.
    SegmentBudget();
    SegmentBudget(const SegmentBudget&) = delete;
    SegmentBudget& operator=(const SegmentBudget&) = delete;

    // Counts `segments` more lines; throws RuzodiError "Path has more than 1000000
    // segments" or "Frame has more than 16000000 path segments" past a limit.
    void spend(std::int64_t segments);

    // Counts every path flattened while it lives as one frame.
    class Frame {
    public:
        Frame();
        ~Frame();
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;
    };

private:
    std::int64_t path_ = 0;
};

} // namespace velbo
