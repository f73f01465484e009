#pragma once

#include "engine/msl/MetalToken.hpp"
#include "engine/msl/MetalTranslator.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace velbo {

// Directives and macro expansion on tokens. Macros defined in one piece stay
// defined in the pieces after it; expanded tokens keep the position of the use.
class MetalPreprocessor {
public:
    MetalPreprocessor();
    void add(const MetalSourcePiece& piece);
    std::vector<MetalToken> finish();

private:
    struct Macro {
        bool function = false;
        std::vector<std::string> parameters;
        std::vector<MetalToken> body;
    };

    void directive(const std::vector<MetalToken>& line);
    bool condition(std::vector<MetalToken> line, const MetalSourcePosition& at);
    std::vector<MetalToken> expand(const std::vector<MetalToken>& input, const std::set<std::string>& active) const;
    std::vector<MetalToken> expandTokens(const std::vector<MetalToken>& input, const std::set<std::string>& active) const;
    std::vector<MetalToken> substitute(const Macro& macro, const std::vector<std::vector<MetalToken>>& arguments,
                                       const MetalSourcePosition& at, const std::set<std::string>& active) const;

    struct Conditional {
        bool taking = true;    // this branch's tokens are kept
        bool taken = false;    // some branch of the group was taken
        bool parentOn = true;
        bool sawElse = false;
        MetalSourcePosition position;
    };

    std::map<std::string, Macro> macros_;
    std::vector<Conditional> conditionals_;
    std::vector<MetalToken> pending_; // tokens of the current piece awaiting expansion
    std::vector<MetalToken> output_;
    mutable int expansionDepth_ = 0;
    // Macros that each use the one before twice grow exponentially: one macro's
    // expansion may yield at most this many tokens, far more than any real one.
    static constexpr std::size_t maxExpandedTokens = 1 << 16;
    // `tokens` of a macro's expansion (the program's own, outside any macro, are not counted).
    void limitExpansion(const std::vector<MetalToken>& tokens, const MetalSourcePosition& at, bool inMacro) const;
    bool on() const { return conditionals_.empty() || conditionals_.back().taking; }
};

} // namespace velbo
