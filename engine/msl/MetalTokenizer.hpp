#pragma once

#include "engine/msl/MetalToken.hpp"
#include "engine/msl/MetalTranslator.hpp"

#include <vector>

namespace velbo {

// Splits one piece into tokens; comments and line continuations go, positions stay.
class MetalTokenizer {
public:
    static std::vector<MetalToken> tokenize(const MetalSourcePiece& piece);
};

} // namespace velbo
