#pragma once

#include "JSContext.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

// TypeScript/TSX to CommonJS, with the TypeScript compiler running in a script
// context of its own. Costly to make; one owner, one thread at a time.
class TSXCompiler {
public:
    struct Module {
        std::string code;                 // CommonJS output
        std::vector<std::string> imports; // top-level require("…") specifiers, first appearance order
        bool async = false;               // an await outside functions
    };

    TSXCompiler();

    std::shared_ptr<const Module> module(std::string_view source, std::string_view filename);
    std::string transpile(std::string_view source, std::string_view filename);

private:
    std::unique_ptr<JSContext> js_;
    JSValue transform_;
};

} // namespace velbo
