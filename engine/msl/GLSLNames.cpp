/*
 * Turns names of the program into identifiers that GLSL accepts. A name passes unchanged unless
 * reserved() finds it taken; identifier() then prefixes it and breaks up double underscores. Both
 * functions depend on nothing but their argument, so a name gives the same result on each call and
 * a declaration stays in step with its uses.
 */
#include "engine/msl/GLSLNames.hpp"

#include <set>

namespace velbo {

bool GLSLNames::reserved(const std::string& name) {
    // The match is exact and case-sensitive: "sample" is taken, "Sample" is not. The set is built
    // once, on the first call, and drops repeated words. "main" has to stay in it because the
    // emitter writes a main() of its own.
    static const std::set<std::string> words = {
        // keywords and reserved words
        "attribute", "const", "uniform", "varying", "buffer", "shared", "coherent", "volatile", "restrict", "readonly",
        "writeonly", "atomic_uint", "layout", "centroid", "flat", "smooth", "noperspective", "patch", "sample", "subroutine",
        "in", "out", "inout", "invariant", "precise", "discard", "lowp", "mediump", "highp", "precision", "input", "output",
        "common", "partition", "active", "filter", "asm", "class", "union", "enum", "typedef", "template", "this",
        "resource", "goto", "inline", "noinline", "public", "static", "extern", "external", "interface", "long", "short",
        "half", "fixed", "unsigned", "superp", "namespace", "using", "sizeof", "cast", "double", "main", "demote",
        "vec2", "vec3", "vec4", "ivec2", "ivec3", "ivec4", "uvec2", "uvec3", "uvec4", "bvec2", "bvec3", "bvec4",
        "dvec2", "dvec3", "dvec4", "hvec2", "hvec3", "hvec4", "fvec2", "fvec3", "fvec4", "mat2", "mat3", "mat4",
        "mat2x2", "mat2x3", "mat2x4", "mat3x2", "mat3x3", "mat3x4", "mat4x2", "mat4x3", "mat4x4", "dmat2", "dmat3", "dmat4",
        "sampler1D", "sampler2D", "sampler3D", "samplerCube", "sampler2DShadow", "texture1D", "texture2D", "texture3D",
        "textureCube", "image1D", "image2D", "image3D", "samplerBuffer", "subpassInput", "struct", "void", "while",
        "break", "continue", "do", "else", "for", "if", "return", "switch", "case", "default", "true", "false",
        "float", "int", "uint", "bool", "samplerShadow", "atomic_uint",
        // built-in functions
        "radians", "degrees", "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "asinh", "acosh",
        "atanh", "pow", "exp", "log", "exp2", "log2", "sqrt", "inversesqrt", "abs", "sign", "floor", "trunc", "round",
        "roundEven", "ceil", "fract", "mod", "modf", "min", "max", "clamp", "mix", "step", "smoothstep", "isnan", "isinf",
        "floatBitsToInt", "floatBitsToUint", "intBitsToFloat", "uintBitsToFloat", "fma", "frexp", "ldexp",
        "packUnorm2x16", "packSnorm2x16", "packUnorm4x8", "packSnorm4x8", "unpackUnorm2x16", "unpackSnorm2x16",
        "unpackUnorm4x8", "unpackSnorm4x8", "packHalf2x16", "unpackHalf2x16", "length", "distance", "dot", "cross",
        "normalize", "faceforward", "reflect", "refract", "matrixCompMult", "outerProduct", "transpose", "determinant",
        "inverse", "lessThan", "lessThanEqual", "greaterThan", "greaterThanEqual", "equal", "notEqual", "any", "all",
        "not", "uaddCarry", "usubBorrow", "umulExtended", "imulExtended", "bitfieldExtract", "bitfieldInsert",
        "bitfieldReverse", "bitCount", "findLSB", "findMSB", "textureSize", "textureQueryLod", "textureQueryLevels",
        "texture", "textureProj", "textureLod", "textureOffset", "texelFetch", "texelFetchOffset", "textureProjOffset",
        "textureLodOffset", "textureProjLod", "textureGrad", "textureGather", "dFdx", "dFdy", "fwidth", "dFdxFine",
        "dFdyFine", "fwidthFine", "dFdxCoarse", "dFdyCoarse", "interpolateAtCentroid", "interpolateAtSample",
        "interpolateAtOffset", "emitVertex", "endPrimitive", "barrier", "memoryBarrier", "groupMemoryBarrier",
        "imageLoad", "imageStore", "atomicAdd", "atomicMin", "atomicMax", "atomicAnd", "atomicOr", "atomicXor",
        "atomicExchange", "atomicCompSwap", "noise1", "noise2", "noise3", "noise4"};
    if (words.count(name)) return true;
    // With position 0, rfind can match only at the start, so these are prefix tests. Names with
    // "_v_" count as taken because the translator uses them for its own helpers, for instance
    // "_v_round".
    if (name.rfind("gl_", 0) == 0 || name.rfind("_v_", 0) == 0) return true;
    // The pair counts wherever it stands: "a__b" is caught, "a_b" passes.
    return name.find("__") != std::string::npos;
}

std::string GLSLNames::identifier(const std::string& name) {
    if (!reserved(name)) return name;
    // The prefix goes on before the clean-up because joining it can create a new pair: "_v_round"
    // becomes "_v__v_round", which the loop turns into "_v_uv_round".
    std::string out = "_v_" + name;
    // GLSL reserves names with two underscores in a row.
    for (std::size_t i; (i = out.find("__")) != std::string::npos;) out.replace(i, 2, "_u");
    // Each replacement leaves one underscore fewer, so the loop is bound to end; "a___b" comes out
    // as "_v_a_u_b".
    return out;
}

} // namespace velbo
