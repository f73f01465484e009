#include "NestingDepth.hpp"

#include "engine/base/RuzodiError.hpp"

#include <string>

namespace velbo {

namespace {
thread_local int depth = 0;
}

NestingDepth::NestingDepth(std::string_view what) {
    if (depth >= limit) throw RuzodiError(std::string(what) + " nest deeper than " + std::to_string(limit) + " levels");
    ++depth;
}

NestingDepth::~NestingDepth() { --depth; }

} // namespace velbo
