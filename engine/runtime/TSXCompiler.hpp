#pragma once

#include "JSContext.hpp"

#include "engine/base/Sha256.hpp"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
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

        // {"async", "code", "imports"}, as stored in the bundle and the disk cache.
        nlohmann::json json() const;
        // nullptr when `value` is not such an object.
        static std::shared_ptr<Module> fromJSON(const nlohmann::json& value);
    };

    // What makes the same source compile to the same module: the bundled compiler's
    // version and this class's options. nullopt when the bundle does not say its version.
    static const std::optional<Digest>& identity();

    TSXCompiler();

    // Through the process's one compiler, made at first use and kept: a later project
    // open transpiles in milliseconds instead of loading the compiler again (about a
    // second of CPU). Safe from any thread; callers take turns.
    static std::shared_ptr<const Module> sharedModule(std::string_view source, std::string_view filename);

    std::shared_ptr<const Module> module(std::string_view source, std::string_view filename);
    std::string transpile(std::string_view source, std::string_view filename);

private:
    std::unique_ptr<JSContext> js_;
    JSValue transform_;
};

} // namespace velbo
