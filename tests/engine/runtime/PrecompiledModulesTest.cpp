/*
 * Tests the table that finds a compiled module by its key. One test walks the library modules,
 * computes a key from each one's source pair and demands a hit with code in it; the other sends a
 * single module through encode and decode, then feeds decode broken input. Both take their keys
 * from Modules::compiledKey, so changing that function means rebuilding the bundle.
 */
#include "engine/runtime/PrecompiledModules.hpp"

#include "engine/runtime/Modules.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

// Every library module in the bundle was compiled by the build under the key the
// loader computes, so no run needs the compiler for the library.
TEST(PrecompiledModules, CoverEveryBundledLibraryModuleUnderTheLoadersKey) {
    const auto& bundled = PrecompiledModules::bundled();
    size_t present = 0;
    for (const auto& [id, pieces] : Modules::sdk()) {
        std::pair<std::string, std::string> input;
        try {
            input = Modules::sdkSource(pieces);
        } catch (const std::exception&) {
            // A module whose source cannot be read is left out of the count, so the size check
            // below also requires the bundle to hold no entry for it.
            continue;
        }
        ++present;
        auto module = bundled.find(Modules::compiledKey(input.first, input.second));
        ASSERT_NE(module, nullptr) << id;
        EXPECT_FALSE(module->code.empty()) << id;
    }
    EXPECT_GE(present, 5u); // velbo, velbo/kit, velbo/_jsx, velbo/_scene2d, velbo/_painter2d
    EXPECT_EQ(bundled.size(), present);
}

TEST(PrecompiledModules, RoundTripAndRejectMalformedFiles) {
    TSXCompiler::Module m;
    m.code = "exports.a = require(\"./b\");";
    m.imports = {"./b"};
    m.async = true;
    Digest key = Modules::compiledKey("src", "a.ts");
    auto decoded = PrecompiledModules::decode(PrecompiledModules::encode({{key, m}}));
    auto found = decoded.find(key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->code, m.code);
    EXPECT_EQ(found->imports, m.imports);
    EXPECT_TRUE(found->async);
    EXPECT_EQ(decoded.find(Modules::compiledKey("src", "b.ts")), nullptr);

    // Bad input must give an empty table, not an exception: no text, an object instead of an
    // array, an element that is no object, a short key, and a number as code.
    for (const char* bad : {"", "{}", "[1]", R"([{"key":"00","code":"","imports":[],"async":false}])",
                            R"([{"key":"0000000000000000000000000000000000000000000000000000000000000000","code":1,"imports":[],"async":false}])"})
        EXPECT_EQ(PrecompiledModules::decode(bad).size(), 0u) << bad;
}

} // namespace
} // namespace velbo
