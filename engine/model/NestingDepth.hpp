#pragma once

#include <string_view>

namespace velbo {

// Decoding, painting and every other walk over a frame recurse once per nested node or
// canvas command, so their nesting is bounded: far above any real project, well below
// what a thread's stack holds (also under the address sanitizer). One count per thread
// spans nodes, canvas commands and the 3D worlds between them.
class NestingDepth {
public:
    static constexpr int limit = 256;

    // Enters one level; throws RuzodiError "<what> nest deeper than 256 levels" past the limit.
    explicit NestingDepth(std::string_view what);
    ~NestingDepth();
    NestingDepth(const NestingDepth&) = delete;
    NestingDepth& operator=(const NestingDepth&) = delete;
};

} // namespace velbo
