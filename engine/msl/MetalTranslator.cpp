#include "MetalTranslator.hpp"

#include "engine/base/RuzodiError.hpp"

namespace velbo {

MetalTranslation MetalTranslator::translate(const std::vector<MetalSourcePiece>&, const std::string&, const std::string&) {
    throw RuzodiError("program_source: error: shader programs are not available in this build");
}

} // namespace velbo
