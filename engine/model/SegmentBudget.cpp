/*
 * Adds flattened segments to a count per path and a count per thread, the second restarting at the
 * outermost Frame, or at each budget made while no Frame is open.
 */
#include "SegmentBudget.hpp"

#include "engine/base/RuzodiError.hpp"

#include <string>

namespace velbo {

namespace {
thread_local std::int64_t spent = 0;
thread_local int frames = 0;
} // namespace

SegmentBudget::SegmentBudget() {
    if (frames == 0) spent = 0;
}

void SegmentBudget::spend(std::int64_t segments) {
    // Both counts grow before the checks, so a refused request stays counted.
    path_ += segments;
    spent += segments;
    if (path_ > maxPerPath) throw RuzodiError("Path has more than " + std::to_string(maxPerPath) + " segments");
    if (spent > maxPerFrame)
        throw RuzodiError("Frame has more than " + std::to_string(maxPerFrame) + " path segments");
}

SegmentBudget::Frame::Frame() {
    if (frames++ == 0) spent = 0;
}

SegmentBudget::Frame::~Frame() { --frames; }

} // namespace velbo
