/*
 * Keeps per-thread counts of open levels and decoded items, which scoped objects raise and lower.
 */
#include "NestingDepth.hpp"

#include "engine/base/RuzodiError.hpp"

#include <string>

namespace velbo {

namespace {
thread_local int depth = 0;
thread_local std::int64_t items = 0;
thread_local int frames = 0;
} // namespace

NestingDepth::NestingDepth(std::string_view what) {
    // Outside any scope a new outermost level starts a fresh count.
    if (depth == 0 && frames == 0) items = 0;
    if (++items > maxItems)
        throw RuzodiError("Frame has more than " + std::to_string(maxItems) + " nodes and canvas commands");
    if (depth >= limit) throw RuzodiError(std::string(what) + " nest deeper than " + std::to_string(limit) + " levels");
    // Raised last: a throwing constructor gets no destructor call to undo it.
    ++depth;
}

NestingDepth::~NestingDepth() { --depth; }

NestingDepth::Frame::Frame() {
    if (frames++ == 0) items = 0;
}

NestingDepth::Frame::~Frame() { --frames; }

} // namespace velbo
