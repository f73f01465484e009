#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velbo {

// The lines that flattening makes of curves: each curve is bounded on its own by the
// tolerance, their sum per path (a piece of a path, such as a glyph of a text, is a path
// of its own) and per frame (while a Frame scope is open) here, so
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
    // The lines from here on belong to another path (a path's next piece).
    void nextPath() { path_ = 0; }

    // Tells, verb by verb in order, where a path's next piece begins (Path::pieces).
    class Pieces {
    public:
        explicit Pieces(const std::vector<std::uint32_t>& starts) : starts_(starts) {}
        // Called once per verb: true when this verb begins a piece.
        bool next() {
            bool begins = at_ < starts_.size() && starts_[at_] == verb_;
            if (begins) ++at_;
            ++verb_;
            return begins;
        }

    private:
        const std::vector<std::uint32_t>& starts_;
        std::size_t at_ = 0;
        std::uint32_t verb_ = 0;
    };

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
