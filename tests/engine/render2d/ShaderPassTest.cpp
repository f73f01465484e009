/*
 * Checks how a ShaderPass turns uniform fields and their values into a Metal struct declaration
 * and the 32-bit words that fill it. One table pairs inputs with the exact declaration and words
 * expected; another pairs inputs that must be refused with the exact error message. Each case
 * builds a fresh pass, so nothing carries over from one to the next. The closing checks sit right
 * on the limits, where packing must still succeed.
 */
#include "engine/render2d/ShaderPass.hpp"

#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace velbo {
namespace {

using test::errorOf;
using Words = std::vector<std::uint32_t>;

// Gives the bit pattern of a single, so floats and integers can be compared as words in one list;
// memcpy reads the bits without breaking the aliasing rules.
std::uint32_t f(float value) {
    std::uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

struct Packing {
    std::vector<ShaderPass::Field> fields;
    // A list may be shorter or longer than its field: missing components pack as 0 and surplus
    // ones are dropped.
    std::map<std::string, std::vector<double>> values;
    std::string members; // between "struct Uniforms { " and " };\n"
    // The block is padded with zeros to a multiple of four words, even when there are no fields.
    Words words;
};

TEST(ShaderPassArguments, PacksInMetalLayout) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Alignment shows in the gaps: a float takes word 0, but a following float3 starts at word 4
    // and a float2 at word 2. Integers are cut towards zero before the range check, so
    // 2147483647.9 gives 0x7FFFFFFF, while 3e9, NaN and infinity give 0.
    const Packing cases[] = {
        {{}, {}, "float reserved;", {0, 0, 0, 0}},
        {{{"time", "float"}, {"tint", "vec3"}},
         {{"time", {2}}, {"tint", {1, 0.5}}},
         "float time;\nfloat3 tint;\n",
         {f(2), 0, 0, 0, f(1), f(0.5), 0, 0}},
        {{{"w", "float[4]"}}, {{"w", {1, 2}}}, "float w[4];\n", {f(1), f(2), 0, 0}},
        {{{"a", "float"}, {"b", "vec2"}}, {{"a", {1}}, {"b", {2, 3}}}, "float a;\nfloat2 b;\n", {f(1), 0, f(2), f(3)}},
        {{{"a", "float"}, {"b", "float4"}}, {}, "float a;\nfloat4 b;\n", {0, 0, 0, 0, 0, 0, 0, 0}},
        {{{"m", "mat3"}},
         {{"m", {1, 2, 3, 4, 5, 6, 7, 8, 9}}},
         "float3x3 m;\n",
         {f(1), f(2), f(3), 0, f(4), f(5), f(6), 0, f(7), f(8), f(9), 0}},
        {{{"m", "float4x4"}}, {{"m", {1}}}, "float4x4 m;\n", {f(1), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{{"v", "float3[2]"}}, {{"v", {1, 2, 3, 4, 5, 6, 7}}}, "float3 v[2];\n", {f(1), f(2), f(3), 0, f(4), f(5), f(6), 0}},
        {{{"i", "int[8]"}},
         {{"i", {3.9, -3.9, 3e9, -2147483648.0, 2147483647.9, nan, inf, -0.5}}},
         "int i[8];\n",
         {3, static_cast<std::uint32_t>(-3), 0, 0x80000000u, 0x7FFFFFFFu, 0, 0, 0}},
        {{{"u", "uint[4]"}}, {{"u", {-1, 4294967295.0, 4294967296.0, -0.9}}}, "uint u[4];\n", {0, 0xFFFFFFFFu, 0, 0}},
        {{{"c", "float[12]"}}, {}, "float c[12];\n", Words(12, 0)},
        // More than two bracket pieces: the base alone, no array.
        {{{"x", "float[2][3]"}}, {{"x", {5, 6}}}, "float x;\n", {f(5), 0, 0, 0}},
        {{{"m", "float2"}, {"n", "int"}}, {{"m", {1, 2, 3}}, {"n", {7}}}, "float2 m;\nint n;\n", {f(1), f(2), 7, 0}},
    };
    for (const Packing& c : cases) {
        ShaderPass pass;
        pass.fields = c.fields;
        ShaderPass::Arguments arguments = pass.arguments(c.values);
        EXPECT_EQ(arguments.declaration, "struct Uniforms { " + c.members + " };\n") << c.members;
        EXPECT_EQ(arguments.words, c.words) << c.members;
    }
}

TEST(ShaderPassArguments, RefusesWhatMetalCannotHold) {
    struct Case {
        std::vector<ShaderPass::Field> fields;
        std::map<std::string, std::vector<double>> values;
        std::int64_t inputCount;
        std::string message;
    };
    // The array length is judged before the type, so half[0] is an invalid uniform but half[2] an
    // unsupported type. 1e39 is finite as a double yet overflows a single, hence its refusal.
    const Case cases[] = {
        {{{"w", "float[0]"}}, {}, 0, "Invalid uniform w"},
        {{{"w", "float[16385]"}}, {}, 0, "Invalid uniform w"},
        {{{"w", "float[]"}}, {}, 0, "Invalid uniform w"},
        {{{"w", "float[4"}}, {}, 0, "Invalid uniform w"},
        {{{"w", "float[x]"}}, {}, 0, "Invalid uniform w"},
        {{{"w", "half[0]"}}, {}, 0, "Invalid uniform w"},
        {{{"h", "half"}}, {}, 0, "Unsupported Metal uniform type half"},
        {{{"h", "Float"}}, {}, 0, "Unsupported Metal uniform type Float"},
        {{{"h", "half[2]"}}, {}, 0, "Unsupported Metal uniform type half[2]"},
        {{{"e", ""}}, {}, 0, "Unsupported Metal uniform type "},
        {{{"big", "float"}}, {{"big", {1e39}}}, 0, "Non-finite Metal uniform big"},
        {{{"big", "vec2"}}, {{"big", {0, std::numeric_limits<double>::quiet_NaN()}}}, 0, "Non-finite Metal uniform big"},
        {{{"big", "float"}}, {{"big", {-std::numeric_limits<double>::infinity()}}}, 0, "Non-finite Metal uniform big"},
        // 65536 words are the most a pass takes.
        {{{"a", "float4x4[4096]"}, {"b", "float"}}, {}, 0, "Oversized Metal pass arguments"},
        // Later fields are still checked after the block is too large.
        {{{"a", "float4x4[16384]"}, {"b", "half"}}, {}, 0, "Unsupported Metal uniform type half"},
        {{}, {}, 32, "Oversized Metal pass arguments"},
    };
    for (const Case& c : cases) {
        ShaderPass pass;
        pass.fields = c.fields;
        pass.inputCount = c.inputCount;
        EXPECT_EQ(errorOf([&] { pass.arguments(c.values); }), c.message) << c.fields.size();
    }
    // Both limits at once: 4096 matrices of 16 words make 65536, together with 31 inputs, one
    // fewer than the count refused above.
    ShaderPass largest;
    largest.fields = {{"a", "float4x4[4096]"}};
    largest.inputCount = 31;
    EXPECT_EQ(largest.arguments({}).words.size(), 65536u);
    // The largest finite single still packs.
    ShaderPass edge;
    edge.fields = {{"x", "float"}};
    EXPECT_EQ(edge.arguments({{"x", {3.4028234663852886e38}}}).words[0], f(std::numeric_limits<float>::max()));
}

} // namespace
} // namespace velbo
