#pragma once

#include <cstdint>
#include <string_view>

namespace velbo {

// Decoding, painting and every other walk over a frame recurse once per nested node or
// canvas command, so their nesting is bounded: far above any real project, well below
// what a thread's stack holds (also under the address sanitizer). One count per thread
// spans nodes, canvas commands and the 3D worlds between them. Their number is bounded
// too, per frame (while a Frame scope is open) or per list decoded on its own.
class NestingDepth {
public:
    static constexpr int limit = 256;
    static constexpr std::int64_t maxItems = 200000;

    // Enters one level; throws RuzodiError "<what> nest deeper than 256 levels" past the
    // limit, "Frame has more than 200000 nodes and canvas commands" past the count.
    explicit NestingDepth(std::string_view what);
    ~NestingDepth();
    NestingDepth(const NestingDepth&) = delete;
    NestingDepth& operator=(const NestingDepth&) = delete;

    // Counts everything decoded while it lives as one frame.
    class Frame {
    public:
        Frame();
        ~Frame();
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;
    };
};

} // namespace velbo
