/*
 * Resolves calls to Metal's built-in functions, texture methods and the casts written with a type
 * in angle brackets into typed expression nodes carrying the GLSL name or method to print.
 * builtin() finds the function in a table whose rule decides how the arguments are brought to a
 * common type and what type results. Sampling options such as level() pass through builtin() first
 * and become void nodes, which textureMethod() then takes apart. Mismatches end in metalFail(),
 * and the code after each check relies on that call not returning.
 */
#include "engine/msl/MetalParser.hpp"

#include <map>

namespace velbo {

using Kind = MetalExpression::Kind;
using Base = MetalType::Base;
using Ref = MetalParser::Ref;

namespace {

// Selects the case in builtin() that checks and converts the arguments and sets the result type. A
// new rule needs a case there, or its node keeps the void type.
enum class Rule {
    floatUnary,   // genType f(genType), float
    anyUnary,     // abs, sign: int or float
    floatBinary,  // pow, atan2, fmod, step…
    anyBinary,    // min, max
    floatTernary, // mix, smoothstep, fma
    clampRule,    // clamp: any numeric
    toScalar,     // length, distance, dot…: float
    cross,
    refract,
    select,
    boolReduce,   // all, any
    floatTest,    // isnan, isinf
    transpose,
    determinant,
    saturate,
    option,       // level(), bias(): options of texture sampling
    gradient,
};

// The arity is the number of arguments in the Metal call, not in the GLSL one: saturate takes 1
// and is printed as clamp with 3. A glsl name starting with "_v_" means a helper function instead
// of a GLSL built-in.
struct Builtin {
    Rule rule;
    const char* glsl;
    int arity;
};

// Keyed by the Metal name. Entries may share a GLSL function and differ in rule: fmin turns
// integers into floats, min keeps them. fmod needs a helper since GLSL's mod rounds down:
// mod(-1.0, 3.0) is 2.0, where fmod gives -1.0. round needs one because GLSL leaves the direction
// of halves open.
const std::map<std::string, Builtin>& table() {
    static const std::map<std::string, Builtin> builtins = {
        {"fract", {Rule::floatUnary, "fract", 1}},     {"floor", {Rule::floatUnary, "floor", 1}},
        {"ceil", {Rule::floatUnary, "ceil", 1}},       {"round", {Rule::floatUnary, "_v_round", 1}},
        {"rint", {Rule::floatUnary, "roundEven", 1}},  {"trunc", {Rule::floatUnary, "trunc", 1}},
        {"sqrt", {Rule::floatUnary, "sqrt", 1}},       {"rsqrt", {Rule::floatUnary, "inversesqrt", 1}},
        {"exp", {Rule::floatUnary, "exp", 1}},         {"exp2", {Rule::floatUnary, "exp2", 1}},
        {"exp10", {Rule::floatUnary, "_v_exp10", 1}},  {"log", {Rule::floatUnary, "log", 1}},
        {"log2", {Rule::floatUnary, "log2", 1}},       {"log10", {Rule::floatUnary, "_v_log10", 1}},
        {"sin", {Rule::floatUnary, "sin", 1}},         {"cos", {Rule::floatUnary, "cos", 1}},
        {"tan", {Rule::floatUnary, "tan", 1}},         {"asin", {Rule::floatUnary, "asin", 1}},
        {"acos", {Rule::floatUnary, "acos", 1}},       {"atan", {Rule::floatUnary, "atan", 1}},       {"sinh", {Rule::floatUnary, "sinh", 1}},
        {"cosh", {Rule::floatUnary, "cosh", 1}},       {"tanh", {Rule::floatUnary, "tanh", 1}},
        {"asinh", {Rule::floatUnary, "asinh", 1}},     {"acosh", {Rule::floatUnary, "acosh", 1}},
        {"atanh", {Rule::floatUnary, "atanh", 1}},     {"normalize", {Rule::floatUnary, "normalize", 1}},
        {"dfdx", {Rule::floatUnary, "dFdx", 1}},       {"dfdy", {Rule::floatUnary, "dFdy", 1}},
        {"fwidth", {Rule::floatUnary, "fwidth", 1}},   {"fabs", {Rule::floatUnary, "abs", 1}},
        {"abs", {Rule::anyUnary, "abs", 1}},           {"sign", {Rule::anyUnary, "sign", 1}},
        {"pow", {Rule::floatBinary, "pow", 2}},        {"powr", {Rule::floatBinary, "pow", 2}},
        {"atan2", {Rule::floatBinary, "atan", 2}},     {"fmod", {Rule::floatBinary, "_v_fmod", 2}},
        {"step", {Rule::floatBinary, "step", 2}},      {"fmin", {Rule::floatBinary, "min", 2}},
        {"fmax", {Rule::floatBinary, "max", 2}},       {"min", {Rule::anyBinary, "min", 2}},
        {"max", {Rule::anyBinary, "max", 2}},          {"mix", {Rule::floatTernary, "mix", 3}},
        {"smoothstep", {Rule::floatTernary, "smoothstep", 3}}, {"fma", {Rule::floatTernary, "fma", 3}},
        {"faceforward", {Rule::floatTernary, "faceforward", 3}}, {"clamp", {Rule::clampRule, "clamp", 3}},
        {"dot", {Rule::toScalar, "dot", 2}},           {"length", {Rule::toScalar, "length", 1}},
        {"distance", {Rule::toScalar, "distance", 2}}, {"length_squared", {Rule::toScalar, "_v_length_squared", 1}},
        {"distance_squared", {Rule::toScalar, "_v_distance_squared", 2}}, {"cross", {Rule::cross, "cross", 2}},
        {"reflect", {Rule::floatBinary, "reflect", 2}}, {"refract", {Rule::refract, "refract", 3}},
        {"select", {Rule::select, "mix", 3}},          {"all", {Rule::boolReduce, "all", 1}},
        {"any", {Rule::boolReduce, "any", 1}},         {"isnan", {Rule::floatTest, "isnan", 1}},
        {"isinf", {Rule::floatTest, "isinf", 1}},      {"transpose", {Rule::transpose, "transpose", 1}},
        {"determinant", {Rule::determinant, "determinant", 1}}, {"saturate", {Rule::saturate, "clamp", 1}},
        {"level", {Rule::option, "level", 1}},         {"bias", {Rule::option, "bias", 1}},
        {"min_lod_clamp", {Rule::option, "min_lod_clamp", 1}}, {"gradient2d", {Rule::gradient, "gradient2d", 2}},
    };
    return builtins;
}

Ref floatLiteral(const char* text, const MetalSourcePosition& at) {
    auto e = MetalParser::node(Kind::literal, MetalType::scalar(Base::floatType), at);
    e->text = text;
    e->constant = true;
    return e;
}

} // namespace

// Returns null when the name is no built-in, so the caller must test the result. A known name with
// unsuitable arguments fails instead. The argument list is taken by value because the rules
// convert, remove and append entries in it.
Ref MetalParser::builtin(const std::string& name, std::vector<Ref> args, const MetalSourcePosition& at) {
    if (name == "min3" || name == "max3" || name == "median3") {
        if (args.size() != 3) metalFail(at, "no matching function for call to '" + name + "'");
        if (name == "median3") {
            // The median is max(min(a, b), min(max(a, b), c)). For 5, 1, 3: low is 1, high is 5,
            // min(5, 3) is 3 and max(1, 3) gives 3.
            Ref low = builtin("min", {args[0], args[1]}, at);
            Ref high = builtin("max", {args[0], args[1]}, at);
            return builtin("max", {low, builtin("min", {high, args[2]}, at)}, at);
        }
        const char* two = name == "min3" ? "min" : "max";
        // Each nested call unifies its own pair, so a float in any place makes the whole result
        // float: in min3(1, 2, 0.5) the inner call is float and the outer one then converts the 1.
        return builtin(two, {args[0], builtin(two, {args[1], args[2]}, at)}, at);
    }
    if (name == "pack_float_to_unorm4x8" || name == "unpack_unorm4x8_to_float" || name == "popcount" || name == "reverse_bits") {
        bool pack = name == "pack_float_to_unorm4x8";
        bool unpack = name == "unpack_unorm4x8_to_float";
        if (args.size() != 1) metalFail(at, "no matching function for call to '" + name + "'");
        const MetalType& t = args[0]->type;
        // Packing takes whatever converts to float4, unpacking one integer scalar, and the two bit
        // functions integers of any vector size.
        if ((pack && !implicitlyConvertible(t, MetalType::vector(Base::floatType, 4))) ||
            (unpack && !(t.isScalar() && t.isInteger())) || (!pack && !unpack && !t.isInteger()))
            metalFail(at, "no matching function for call to '" + name + "'");
        auto e = node(Kind::builtin, t, at);
        e->text = pack ? "packUnorm4x8" : unpack ? "unpackUnorm4x8" : name == "popcount" ? "bitCount" : "bitfieldReverse";
        e->constant = args[0]->constant;
        if (pack) {
            e->type = MetalType::scalar(Base::uintType);
            e->args = {convert(args[0], MetalType::vector(Base::floatType, 4), at)};
            return e;
        }
        if (unpack) {
            e->type = MetalType::vector(Base::floatType, 4);
            e->args = {convert(args[0], MetalType::scalar(Base::uintType), at)};
            return e;
        }
        e->args = {args[0]};
        // bitCount gives int: back to the argument's own type.
        return name == "popcount" && t.base == Base::uintType ? convert([&] { e->type = t.withBase(Base::intType); return e; }(), t, at) : e;
    }
    auto found = table().find(name);
    if (found == table().end()) return nullptr;
    const Builtin& b = found->second;
    auto noMatch = [&]() { metalFail(at, "no matching function for call to '" + name + "'"); };
    int arity = b.arity;
    // GLSL overloads atan by argument count, so the two-argument form is let through here and
    // shares the case that unifies all arguments to float.
    if (name == "atan" && args.size() == 2) arity = 2;
    if (static_cast<int>(args.size()) != arity) noMatch();
    // Bool has to count as numeric here, or all() and any() could not be reached. Options are
    // exempt because their case converts the argument itself.
    for (const auto& a : args)
        if (!a->type.isNumeric() && b.rule != Rule::option) noMatch();
    auto e = node(Kind::builtin, MetalType{}, at);
    e->text = b.glsl;
    e->constant = true;
    for (const auto& a : args) e->constant = e->constant && a->constant;
    // One type for all arguments: the widest base (or float) and the vector size.
    auto unify = [&](bool floatOnly, std::size_t count) -> MetalType {
        // Float beats uint and uint beats int. Starting from int means that bools become int
        // unless floats are asked for. Scalars widen to the vector size: min(2, v) with a uint3 v
        // converts both to uint3.
        Base base = floatOnly ? Base::floatType : Base::intType;
        int rows = 1;
        bool sawUint = false;
        for (std::size_t i = 0; i < count; ++i) {
            const MetalType& t = args[i]->type;
            if (t.isMatrix()) noMatch();
            if (t.base == Base::floatType) base = Base::floatType;
            if (t.base == Base::uintType) sawUint = true;
            if (t.rows > 1) {
                // Only scalars widen; float2 next to float3 is a mismatch.
                if (rows > 1 && rows != t.rows) noMatch();
                rows = t.rows;
            }
        }
        if (base != Base::floatType && sawUint) base = Base::uintType;
        MetalType u = rows > 1 ? MetalType::vector(base, rows) : MetalType::scalar(base);
        // The converted arguments replace the originals in args, which is how they reach the node
        // at the end.
        for (std::size_t i = 0; i < count; ++i) args[i] = convert(args[i], u, args[i]->position);
        return u;
    };
    // The translator's own helper functions are not constant expressions in GLSL.
    if (std::string(b.glsl).rfind("_v_", 0) == 0) e->constant = false;
    switch (b.rule) {
    case Rule::floatUnary:
    case Rule::floatBinary:
    case Rule::floatTernary:
        e->type = unify(true, args.size());
        // GLSL would also accept a scalar float for these three, so the vector requirement has to
        // be enforced here.
        if (name == "normalize" || name == "reflect" || name == "faceforward") {
            if (!e->type.isVector()) noMatch();
        }
        // Derivatives compare neighbouring fragments, so constant arguments do not make them
        // constant expressions.
        if (name == "dfdx" || name == "dfdy" || name == "fwidth") e->constant = false;
        if (name == "atan" && args.size() == 2) e->text = "atan";
        break;
    case Rule::anyUnary:
        e->type = unify(false, 1);
        // This must come before the next test, which would otherwise return an unsigned argument
        // of sign() unchanged.
        if (name == "sign" && e->type.base == Base::uintType) noMatch();
        if (e->type.base == Base::uintType) return args[0]; // abs of an unsigned value
        break;
    case Rule::anyBinary:
    case Rule::clampRule:
        // For clamp all three arguments take part: with a uint x, clamp(x, 0, 7) has its bounds
        // converted to uint.
        e->type = unify(false, args.size());
        break;
    case Rule::toScalar: {
        // Called for its conversion of the arguments; the result is a float whatever their size.
        MetalType u = unify(true, args.size());
        e->type = MetalType::scalar(Base::floatType);
        (void)u;
        break;
    }
    case Rule::cross:
        e->type = unify(true, 2);
        if (e->type != MetalType::vector(Base::floatType, 3)) noMatch();
        break;
    case Rule::refract: {
        // The ratio is set aside before unifying, which would widen it to a vector, while GLSL's
        // refract expects a plain float there.
        std::vector<Ref> eta = {args[2]};
        args.pop_back();
        e->type = unify(true, 2);
        if (!e->type.isVector()) noMatch();
        args.push_back(convert(eta[0], MetalType::scalar(Base::floatType), eta[0]->position));
        break;
    }
    case Rule::select: {
        // The condition is kept out of unify(), which would turn its bools into numbers.
        Ref condition = args[2];
        args.pop_back();
        e->type = unify(false, 2);
        if (args[0]->type.base == Base::intType && (args[0]->type != args[1]->type)) noMatch();
        if (condition->type.base != Base::boolType) noMatch();
        if (condition->type.isScalar() && e->type.isVector()) {
            // A scalar condition picks a whole vector.
            auto c = node(Kind::conditional, e->type, at);
            // select(a, b, c) yields b where c is true, so the branches swap places: c ? b : a.
            c->args = {condition, args[1], args[0]};
            c->constant = e->constant;
            return c;
        }
        // From here the choice is made per component, so a bool3 needs three-component operands.
        // GLSL's mix with a bool selector takes the second operand on true, the same order as
        // select.
        if (condition->type.rows != e->type.rows) noMatch();
        args.push_back(condition);
        break;
    }
    case Rule::boolReduce:
        if (args[0]->type.base != Base::boolType) noMatch();
        // GLSL's all and any take only vectors; a single bool is already the answer.
        if (args[0]->type.isScalar()) return args[0];
        e->type = MetalType::scalar(Base::boolType);
        break;
    case Rule::floatTest: {
        MetalType u = unify(true, 1);
        e->type = u.withBase(Base::boolType);
        break;
    }
    case Rule::transpose:
        if (!args[0]->type.isMatrix()) noMatch();
        // Rows and columns trade places: 2 columns of 3 rows become 3 columns of 2 rows.
        e->type = MetalType::matrix(args[0]->type.rows, args[0]->type.columns);
        break;
    case Rule::determinant:
        if (!args[0]->type.isMatrix() || args[0]->type.rows != args[0]->type.columns) noMatch();
        e->type = MetalType::scalar(Base::floatType);
        break;
    case Rule::saturate:
        e->type = unify(true, 1);
        // The bounds are added after unify() and stay scalars, a form GLSL's clamp accepts for
        // vectors too.
        args.push_back(floatLiteral("0.0", at));
        args.push_back(floatLiteral("1.0", at));
        break;
    case Rule::option:
        args[0] = convert(args[0], MetalType::scalar(Base::floatType), args[0]->position);
        e->type = MetalType{}; // only meaningful inside sample()
        break;
    case Rule::gradient:
        args[0] = convert(args[0], MetalType::vector(Base::floatType, 2), args[0]->position);
        args[1] = convert(args[1], MetalType::vector(Base::floatType, 2), args[1]->position);
        e->type = MetalType{};
        break;
    }
    // The list is moved only now because the cases above still edit it.
    e->args = std::move(args);
    return e;
}

// The texture is always args[0], followed by the method's own arguments in order. The type starts
// as float4 and the size queries replace it with uint.
Ref MetalParser::textureMethod(Ref texture, const MetalToken& method, std::vector<Ref> args) {
    const std::string& m = method.text;
    auto e = node(Kind::texture, MetalType::vector(Base::floatType, 4), method.position);
    auto noMatch = [&]() { metalFail(method.position, "no matching member function for call to '" + m + "'"); };
    e->args.push_back(texture);
    if (m == "sample") {
        if (args.size() < 2 || args.size() > 3) noMatch();
        if (!args[0]->type.isSampler()) noMatch();
        e->args.push_back(args[0]);
        e->args.push_back(convert(args[1], MetalType::vector(Base::floatType, 2), args[1]->position));
        e->text = "sample";
        if (args.size() == 3) {
            const Ref& option = args[2];
            // A real option is a built-in node of void type, as builtin() makes for level() and
            // its kind; an ordinary value fails here.
            if (option->kind != Kind::builtin || !option->type.isVoid()) {
                if (option->type.isVector() && option->type.isInteger()) metalFail(option->position, "texel offsets in sample() are not supported");
                noMatch();
            }
            if (option->text == "level") e->text = "sampleLevel";
            else if (option->text == "bias") e->text = "sampleBias";
            else if (option->text == "gradient2d") e->text = "sampleGrad";
            else metalFail(option->position, "unsupported sample option '" + option->text + "'");
            // The option node is dissolved: sample(s, uv, level(2)) becomes sampleLevel with
            // texture, s, uv and 2.0, and a gradient adds two arguments.
            for (const auto& a : option->args) e->args.push_back(a);
        }
        return e;
    }
    if (m == "read") {
        if (args.empty() || args.size() > 2) noMatch();
        if (!args[0]->type.isVector() || args[0]->type.rows != 2 || !args[0]->type.isInteger()) noMatch();
        // Metal code usually passes uint2, but GLSL's texelFetch takes signed coordinates. Without
        // a mip level the node has just two arguments, so whoever reads it must check the count.
        e->args.push_back(convert(args[0], MetalType::vector(Base::intType, 2), args[0]->position));
        if (args.size() == 2) {
            if (!args[1]->type.isScalar() || !args[1]->type.isInteger()) noMatch();
            e->args.push_back(convert(args[1], MetalType::scalar(Base::intType), args[1]->position));
        }
        e->text = "read";
        return e;
    }
    if (m == "get_width" || m == "get_height") {
        if (args.size() > 1) noMatch();
        if (args.size() == 1) e->args.push_back(convert(args[0], MetalType::scalar(Base::intType), args[0]->position));
        e->type = MetalType::scalar(Base::uintType);
        e->text = m == "get_width" ? "width" : "height";
        return e;
    }
    if (m == "get_num_mip_levels") {
        if (!args.empty()) noMatch();
        e->type = MetalType::scalar(Base::uintType);
        e->text = "levels";
        return e;
    }
    if (m == "write") metalFail(method.position, "writing to textures is not supported");
    metalFail(method.position, "texture member function '" + m + "' is not supported");
}

// Expects the parser to stand at the "<" after the name. Anything but static_cast is handled as
// as_type, which keeps the bits and changes the type.
Ref MetalParser::templateCall(const std::string& name, const MetalSourcePosition& at) {
    expect("<");
    MetalType target = parseType();
    if (peek().is(">>")) failHere("expected '>'");
    expect(">");
    expect("(");
    Ref value = expression();
    expect(")");
    if (name == "static_cast") return construct(target, {value}, at, false);
    const MetalType& from = value->type;
    if (!from.isNumeric() || !target.isNumeric() || from.isMatrix() || target.isMatrix() || from.rows != target.rows ||
        from.base == Base::boolType || target.base == Base::boolType || from.narrow || target.narrow)
        metalFail(at, "as_type from '" + from.metalName() + "' to '" + target.metalName() + "' is not supported");
    if (from.base == target.base) return value;
    // Between int and uint a GLSL conversion already keeps the bit pattern: -1 becomes 4294967295.
    if (from.base != Base::floatType && target.base != Base::floatType) return convert(value, target, at);
    auto e = node(Kind::builtin, target, at);
    e->constant = value->constant;
    // Exactly one side is float by now, so the two base types settle the function:
    // as_type<uint>(1.0) prints floatBitsToUint and yields 1065353216.
    if (from.base == Base::floatType) e->text = target.base == Base::uintType ? "floatBitsToUint" : "floatBitsToInt";
    else e->text = from.base == Base::uintType ? "uintBitsToFloat" : "intBitsToFloat";
    e->args = {value};
    return e;
}

} // namespace velbo
