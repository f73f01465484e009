/*
 * Parses expressions by recursive descent and returns them as a typed tree. Control runs from
 * expression() down through assignment, the conditional operator, the binary levels and the prefix
 * operators to primary(), whose result postfix() wraps in subscripts, members and calls to texture
 * methods. Two flags travel up the tree: lvalue starts in variableNode() and passes through index
 * and member nodes to assign(), while constant survives an operation when its operands are
 * constant. The methods share the token position at_, the scopes behind lookup() and the counters
 * that bound depth. Errors leave through metalFail, which does not return.
 */
#include "engine/msl/MetalParser.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <map>
#include <cstdlib>

namespace velbo {

using Kind = MetalExpression::Kind;
using Base = MetalType::Base;
using Ref = MetalParser::Ref;

namespace {

// The operand type for arithmetic on mixed bases: float wins over uint, and uint over int. Two
// bools give int, so callers that want bool kept for bool operands test for that before they come
// here.
Base commonBase(Base a, Base b) {
    if (a == Base::floatType || b == Base::floatType) return Base::floatType;
    if (a == Base::uintType || b == Base::uintType) return Base::uintType;
    return Base::intType;
}

// Copies the type with another component base but the same shape, so a float3 asked for int
// becomes an int3. The record and narrow are reset because they belong to the type being replaced.
MetalType shaped(const MetalType& t, Base base) {
    MetalType s = t;
    s.base = base;
    s.record = nullptr;
    s.narrow = false;
    return s;
}

// Takes the operands as they were before any conversion, so the message names the types in the
// source.
[[noreturn]] void invalidOperands(const Ref& l, const Ref& r, const MetalSourcePosition& at) {
    metalFail(at, "invalid operands to binary expression ('" + l->type.metalName() + "' and '" + r->type.metalName() + "')");
}

bool isComparison(const std::string& op) { return op == "<" || op == ">" || op == "<=" || op == ">=" || op == "==" || op == "!="; }

// A literal's GLSL text and type; C++ suffixes go, 'u' stays on unsigned integers.
Ref literal(const MetalToken& t) {
    // Works on a copy of the token text: suffixes are cut from its end, and what is left must
    // parse as a whole number.
    std::string s = t.text;
    bool hex = s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    bool floating = !hex && (s.find('.') != std::string::npos || s.find('e') != std::string::npos || s.find('E') != std::string::npos);
    std::string suffix;
    // In a hexadecimal literal a trailing f is a digit and ends the loop. 0xFFu gives the suffix
    // "u" and leaves 0xFF, while 2.0f gives "f" and leaves 2.0.
    while (!s.empty() && std::string("uUlLfFhH").find(s.back()) != std::string::npos && !(hex && std::string("fF").find(s.back()) != std::string::npos)) {
        suffix += static_cast<char>(std::tolower(static_cast<unsigned char>(s.back())));
        s.pop_back();
    }
    // The suffix alone can make a number floating: 1f has neither point nor exponent.
    if (suffix.find('f') != std::string::npos || suffix.find('h') != std::string::npos) floating = true;
    if (suffix.find('l') != std::string::npos) metalFail(t.position, "64-bit integer literals are not supported");
    auto e = MetalParser::node(Kind::literal, MetalType::scalar(Base::intType), t.position);
    e->constant = true;
    if (floating) {
        if (suffix.find('u') != std::string::npos) metalFail(t.position, "invalid suffix on floating constant");
        char* end = nullptr;
        // strtod only checks the spelling here; the value is dropped and the digits are passed on
        // as written, so no precision is lost on the way.
        std::strtod(s.c_str(), &end);
        if (!end || *end) metalFail(t.position, "invalid floating constant '" + t.text + "'");
        // GLSL must see a floating literal even when the source relied on its suffix: "1." becomes
        // "1.0", and "1f", now "1", becomes "1.0" by the next line. An exponent is enough by
        // itself, so 1e5 stays.
        if (s.back() == '.') s += "0";
        if (s.find('.') == std::string::npos && s.find('e') == std::string::npos && s.find('E') == std::string::npos) s += ".0";
        e->type = MetalType::scalar(Base::floatType);
        e->text = s;
        return e;
    }
    char* end = nullptr;
    // errno must be cleared first, since strtoull sets it on overflow but does not reset it on
    // success.
    errno = 0;
    // Base 0 reads the prefix, so 0x10 is 16 and 010 is 8.
    unsigned long long value = std::strtoull(s.c_str(), &end, 0);
    if (!end || *end) metalFail(t.position, "invalid digit in integer constant '" + t.text + "'");
    if (errno == ERANGE || value > 0xFFFFFFFFull) metalFail(t.position, "integer literal is too large");
    // A value above INT_MAX is unsigned even without a suffix: 2147483648 becomes a uint and is
    // written as 2147483648u.
    bool isUnsigned = suffix.find('u') != std::string::npos || value > static_cast<unsigned long long>(INT_MAX);
    e->type = MetalType::scalar(isUnsigned ? Base::uintType : Base::intType);
    // Octal is rewritten in decimal, so 010 comes out as 8. Hexadecimal text, a single 0 and
    // ordinary decimals keep their spelling.
    e->text = hex || s.size() < 2 || s[0] != '0' ? s : std::to_string(value);
    if (isUnsigned) e->text += "u";
    return e;
}

// Constants of the standard library. Each M_… constant comes as float (_F) and half (_H);
// half is computed as float, so both have the same value.
Ref predefinedConstant(const MetalToken& name) {
    // Keys are without the _F or _H ending, which is cut off before the search.
    static const std::map<std::string, const char*> mathConstants = {
        {"M_PI", "3.14159265358979323846"},  {"M_PI_2", "1.57079632679489661923"}, {"M_PI_4", "0.78539816339744830962"},
        {"M_1_PI", "0.31830988618379067154"}, {"M_2_PI", "0.63661977236758134308"}, {"M_2_SQRTPI", "1.12837916709551257390"},
        {"M_SQRT2", "1.41421356237309504880"}, {"M_SQRT1_2", "0.70710678118654752440"}, {"M_E", "2.71828182845904523536"},
        {"M_LOG2E", "1.44269504088896340736"}, {"M_LOG10E", "0.43429448190325182765"}, {"M_LN2", "0.69314718055994530942"},
        {"M_LN10", "2.30258509299404568402"}};
    // Complete names with the GLSL text that replaces them. Infinity and NaN are built from their
    // bit patterns because GLSL has no literal for them. INT_MIN is a subtraction because
    // 2147483648 does not fit an int before the minus is applied, and its parentheses keep
    // neighbouring operators from splitting it.
    static const std::map<std::string, std::pair<const char*, Base>> constants = {
        {"FLT_MAX", {"3.402823466e+38", Base::floatType}},         {"MAXFLOAT", {"3.402823466e+38", Base::floatType}},
        {"FLT_MIN", {"1.175494351e-38", Base::floatType}},         {"FLT_EPSILON", {"1.1920928955e-7", Base::floatType}},
        {"HALF_MAX", {"65504.0", Base::floatType}},                {"MAXHALF", {"65504.0", Base::floatType}},
        {"HALF_MIN", {"6.103515625e-5", Base::floatType}},         {"HALF_EPSILON", {"9.765625e-4", Base::floatType}},
        {"HUGE_VALF", {"uintBitsToFloat(0x7F800000u)", Base::floatType}}, {"HUGE_VALH", {"uintBitsToFloat(0x7F800000u)", Base::floatType}},
        {"INFINITY", {"uintBitsToFloat(0x7F800000u)", Base::floatType}}, {"NAN", {"uintBitsToFloat(0x7FC00000u)", Base::floatType}},
        {"INT_MAX", {"2147483647", Base::intType}},                {"INT_MIN", {"(-2147483647 - 1)", Base::intType}},
        {"UINT_MAX", {"4294967295u", Base::uintType}}};
    const std::string& n = name.text;
    const char* text = nullptr;
    Base base = Base::floatType;
    // M_PI_2_H loses its last two characters and is looked up as M_PI_2. A name with such an
    // ending that is not in the table still gets its chance in the second one.
    if (n.size() > 2 && n[n.size() - 2] == '_' && (n.back() == 'F' || n.back() == 'H')) {
        auto found = mathConstants.find(n.substr(0, n.size() - 2));
        if (found != mathConstants.end()) text = found->second;
    }
    if (!text) {
        auto found = constants.find(n);
        // Null means that the name is no constant of the library, and primary() goes on to try it
        // as a variable or function.
        if (found == constants.end()) return nullptr;
        text = found->second.first;
        base = found->second.second;
    }
    auto e = MetalParser::node(Kind::literal, MetalType::scalar(base), name.position);
    e->text = text;
    e->constant = true;
    return e;
}

} // namespace

// The starting point of lvalue: member, index and swizzle nodes take it over from their base.
// Read-only variables, buffer parameters, globals and opaque types such as textures start out
// unassignable, so nothing reached through them can be assigned either.
Ref MetalParser::variableNode(const MetalVariable* v, const MetalSourcePosition& at) {
    auto e = node(Kind::variable, v->type, at);
    e->variable = v;
    e->lvalue = !v->readOnly && v->passing != MetalVariable::Passing::buffer && v->kind != MetalVariable::Kind::global &&
                !v->type.isOpaque();
    e->constant = v->constantValue;
    return e;
}

// Sets only what every node has. Callers fill in text, operands and flags afterwards, and a node
// is not assignable or constant unless its maker says so.
Ref MetalParser::node(Kind kind, const MetalType& type, const MetalSourcePosition& at) {
    auto e = std::make_shared<MetalExpression>();
    e->kind = kind;
    e->type = type;
    e->position = at;
    return e;
}

// Decides which conversions happen without a cast; convert() and overload selection both rely on
// it. Bool counts as numeric here, and the base type does not matter, so float to int passes as
// well as int to float.
bool MetalParser::implicitlyConvertible(const MetalType& from, const MetalType& to) {
    if (from == to) return true;
    if (!from.isNumeric() || !to.isNumeric()) return false;
    // Matrices convert only to the same shape. A scalar is not spread into a matrix here;
    // construct() handles that case itself.
    if (from.isMatrix() || to.isMatrix()) return from.rows == to.rows && from.columns == to.columns;
    // A scalar goes to any vector size, so 1 can become a float3. The reverse fails: a vector
    // matches only a vector with as many components.
    if (from.isScalar()) return true;
    return from.isVector() && to.isVector() && from.rows == to.rows;
}

// A pointer variable has the type of its element, so a type check alone would take it for a value.
// The kind of node and the variable's pointer flag tell the two apart.
void MetalParser::requireValue(const Ref& value) {
    if (value->kind == Kind::variable && value->variable->pointer)
        metalFail(value->position, "pointer arithmetic is not supported; index the buffer instead");
}

// Gives value the target type or fails with the error at the given position. When the types
// already match, the same node comes back rather than a copy; assign() and construct() compare
// pointers to learn whether a conversion took place.
Ref MetalParser::convert(Ref value, const MetalType& target, const MetalSourcePosition& at) {
    requireValue(value);
    if (value->type == target) return value;
    if (target.isArray() && value->type.isArray() && value->type.dims.size() == target.dims.size()) {
        // A brace list of an unsized array already took its size.
        bool same = value->type.element() == target.element() || value->type.base == target.base;
        // For an array declared without a size, dims[0] of the target is negative while the value
        // already carries the real count, so the value is kept with its own type.
        if (same && target.dims[0] < 0) return value;
    }
    if (!implicitlyConvertible(value->type, target))
        metalFail(at, "cannot convert '" + value->type.metalName() + "' to '" + target.metalName() + "'");
    // The new node stands at the value's position; the position passed in serves only the error
    // above. It does not take over lvalue, so a converted value cannot be assigned to.
    auto e = node(Kind::convert, target, value->position);
    e->constant = value->constant;
    e->args.push_back(value);
    return e;
}

// Vectors are refused rather than reduced: a condition on a bool3 has to go through a built-in
// that yields one bool.
Ref MetalParser::toBool(Ref value, const MetalSourcePosition& at) {
    if (!value->type.isScalar())
        metalFail(at, "value of type '" + value->type.metalName() + "' is not contextually convertible to 'bool'");
    return convert(value, MetalType::scalar(Base::boolType), at);
}

// Groups to the left: in a, b, c the node for a, b becomes the left operand of the second comma.
// The type is that of the right operand, since that is the value of the whole.
Ref MetalParser::expression() {
    Ref left = assignment();
    while (peek().is(",")) {
        const MetalToken& comma = next();
        Ref right = assignment();
        auto e = node(Kind::comma, right->type, comma.position);
        e->args = {left, right};
        left = e;
    }
    return left;
}

// Recursion on the right side makes assignment group to the right: a = b = c is read as a = (b =
// c). The nesting guard counts these levels, as well as those entered through parentheses,
// arguments and subscripts.
Ref MetalParser::assignment() {
    Nesting nesting(*this);
    Ref left = conditional();
    static const char* const ops[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="};
    for (const char* op : ops) {
        if (peek().is(op)) {
            const MetalToken& t = next();
            // A brace list is no expression of its own and needs the type of the target to be
            // understood, so it is accepted only after a plain "=".
            Ref right = std::string(op) == "=" && peek().is("{") ? braceList(left->type, peek().position) : assignment();
            return assign(op, left, right, t.position);
        }
    }
    return left;
}

// The middle operand may hold a comma, as in C++, while the last is an assignment, so a ? b : c ?
// d : e puts the second choice inside the last operand of the first.
Ref MetalParser::conditional() {
    Ref c = binary(0);
    if (!peek().is("?")) return c;
    const MetalToken& q = next();
    Ref a = expression();
    expect(":");
    Ref b = assignment();
    Ref condition = toBool(c, c->position);
    if (a->type.isOpaque() || b->type.isOpaque()) metalFail(q.position, "choosing a texture or sampler with '?:' is not supported");
    MetalType type;
    if (a->type == b->type) {
        type = a->type;
    } else if (a->type.isNumeric() && b->type.isNumeric() && !a->type.isMatrix() && !b->type.isMatrix()) {
        if (a->type.isVector() && b->type.isVector() && a->type.rows != b->type.rows)
            metalFail(q.position, "incompatible operand types ('" + a->type.metalName() + "' and '" + b->type.metalName() + "')");
        // Two bools stay bool, which commonBase() would turn into int.
        Base base = (a->type.base == Base::boolType && b->type.base == Base::boolType) ? Base::boolType : commonBase(a->type.base, b->type.base);
        // A scalar takes the size of the other operand: c ? 1 : v with a float3 v gives float3,
        // and convert() spreads the 1. With two scalars the size is 1, which stands for the scalar
        // type.
        type = MetalType::vector(base, std::max(a->type.rows, b->type.rows));
    } else {
        metalFail(q.position, "incompatible operand types ('" + a->type.metalName() + "' and '" + b->type.metalName() + "')");
    }
    auto e = node(Kind::conditional, type, q.position);
    e->args = {condition, convert(a, type, a->position), convert(b, type, b->position)};
    e->constant = condition->constant && a->constant && b->constant;
    return e;
}

// Parses one level of precedence, where 0 binds loosest. Operands come from the next level, so in
// a + b * c the product is complete before the sum is built. The loop adds operators to the left
// side, so a - b - c is (a - b) - c.
Ref MetalParser::binary(int level) {
    static const std::vector<std::vector<std::string>> levels = {
        {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
    if (level == static_cast<int>(levels.size())) return unary();
    Ref left = binary(level + 1);
    // The count on entry is put back when this chain ends, so chains side by side do not add up
    // while nested ones do. In a + (b + c) the first plus makes it 1 and the inner one 2, and both
    // ends restore what they found.
    int outer = chain_;
    for (;;) {
        std::string op;
        for (const auto& candidate : levels[static_cast<std::size_t>(level)])
            if (peek().kind == MetalToken::Kind::punctuation && peek().text == candidate) op = candidate;
        if (op.empty()) {
            chain_ = outer;
            return left;
        }
        // Keep the tree's depth to a sane size (an error unwinds the whole parse).
        if (++chain_ > 1000) failHere("expression is too long");
        const MetalToken& t = next();
        Ref right = binary(level + 1);
        left = arithmetic(op, left, right, t.position);
    }
}

// Checks the operands of a binary operator, converts them and picks the result type. Compound
// assignment comes here too, so a rule changed here also changes +=, <<= and the like. Matrices
// are settled first because their shapes follow rules of their own.
Ref MetalParser::arithmetic(const std::string& op, Ref l, Ref r, const MetalSourcePosition& at) {
    auto make = [&](const MetalType& type, Ref a, Ref b) {
        auto e = node(Kind::binary, type, at);
        e->text = op;
        e->args = {a, b};
        e->constant = a->constant && b->constant;
        return e;
    };
    // Must come before the type checks: for a buffer pointer p, p + 1 would otherwise look like
    // arithmetic on its element type.
    requireValue(l);
    requireValue(r);
    const MetalType& lt = l->type;
    const MetalType& rt = r->type;
    if (!lt.isNumeric() || !rt.isNumeric()) invalidOperands(l, r, at);
    if (op == "&&" || op == "||") {
        // Logical operators work on one bool a side, so vectors are refused.
        if (!lt.isScalar() || !rt.isScalar()) invalidOperands(l, r, at);
        return make(MetalType::scalar(Base::boolType), toBool(l, l->position), toBool(r, r->position));
    }
    if (lt.isMatrix() || rt.isMatrix()) {
        if (op == "*" && lt.isMatrix() && rt.isMatrix()) {
            // The columns on the left must match the rows on the right. A float4x3 has 4 columns
            // and 3 rows; times a float2x4 it gives 2 columns and 3 rows, a float2x3.
            if (lt.columns != rt.rows) invalidOperands(l, r, at);
            return make(MetalType::matrix(rt.columns, lt.rows), l, r);
        }
        if (op == "*" && lt.isMatrix() && rt.isVector()) {
            // The vector needs one component for each column and the result has one for each row:
            // float4x3 times float4 is float3.
            if (rt.rows != lt.columns) invalidOperands(l, r, at);
            return make(MetalType::vector(Base::floatType, lt.rows), l, convert(r, shaped(rt, Base::floatType), r->position));
        }
        if (op == "*" && lt.isVector() && rt.isMatrix()) {
            // With the vector on the left the roles swap: float3 times float4x3 matches the 3 rows
            // and gives a float4. An integer vector is converted to float in both orders.
            if (lt.rows != rt.rows) invalidOperands(l, r, at);
            return make(MetalType::vector(Base::floatType, rt.columns), convert(l, shaped(lt, Base::floatType), l->position), r);
        }
        if ((op == "*" || op == "/" || op == "+" || op == "-") && (lt.isScalar() || rt.isScalar())) {
            // The scalar becomes a float but keeps its shape, and the result has the type of the
            // matrix whichever side it is on.
            MetalType m = lt.isMatrix() ? lt : rt;
            Ref a = lt.isScalar() ? convert(l, MetalType::scalar(Base::floatType), l->position) : l;
            Ref b = rt.isScalar() ? convert(r, MetalType::scalar(Base::floatType), r->position) : r;
            return make(m, a, b);
        }
        // Two matrices of the same type are added or subtracted element by element. Whatever gets
        // past this, such as comparing or dividing two matrices, is an error.
        if ((op == "+" || op == "-") && lt == rt) return make(lt, l, r);
        invalidOperands(l, r, at);
    }
    // Vectors must agree in size, but a scalar may meet any vector, and the larger size is that of
    // the result.
    if (lt.isVector() && rt.isVector() && lt.rows != rt.rows) invalidOperands(l, r, at);
    int rows = std::max(lt.rows, rt.rows);
    bool integerOnly = op == "%" || op == "&" || op == "|" || op == "^" || op == "<<" || op == ">>";
    // Floats are turned away here. Bools pass and become integers further down, so the bitwise
    // operators and % then use the general conversion at the end.
    if (integerOnly) {
        bool lb = lt.base == Base::boolType;
        bool rb = rt.base == Base::boolType;
        if ((!lt.isInteger() && !lb) || (!rt.isInteger() && !rb)) invalidOperands(l, r, at);
        // Shifts do not use the common type: the result follows the left operand alone, so an int
        // shifted by a uint stays int where commonBase() would say uint. A vector may be shifted
        // by a scalar, which stays a scalar, but not the other way round.
        if (op == "<<" || op == ">>") {
            if (lt.isScalar() && rt.isVector()) invalidOperands(l, r, at);
            Base lbase = lb ? Base::intType : lt.base;
            Ref a = convert(l, shaped(lt, lbase), l->position);
            Ref b = convert(r, shaped(rt, lbase), r->position);
            return make(a->type, a, b);
        }
    }
    if (isComparison(op)) {
        // Two bools are compared as bools; otherwise both sides take the common type, so an int
        // against a uint is compared as uint.
        Base base = (lt.base == Base::boolType && rt.base == Base::boolType) ? Base::boolType : commonBase(lt.base, rt.base);
        // For vectors both sides are brought to the same size, since GLSL's component-wise
        // comparison functions take two vectors: v < 0.5 with a float3 v spreads 0.5 to a float3
        // and gives a bool3.
        if (rows == 1) {
            return make(MetalType::scalar(Base::boolType), convert(l, MetalType::scalar(base), l->position),
                        convert(r, MetalType::scalar(base), r->position));
        }
        // Component-wise comparisons give a bool vector.
        return make(MetalType::vector(Base::boolType, rows), convert(l, MetalType::vector(base, rows), l->position),
                    convert(r, MetalType::vector(base, rows), r->position));
    }
    // Each side changes its base but keeps its own shape, because GLSL can combine a vector with a
    // scalar directly. For a float3 v, v * 2 keeps a single 2, now a float, and the result is
    // float3.
    Base base = commonBase(lt.base, rt.base);
    Ref a = convert(l, shaped(lt, base), l->position);
    Ref b = convert(r, shaped(rt, base), r->position);
    return make(MetalType::vector(base, rows), a, b);
}

// Builds an assignment for a target that must be an lvalue. In a compound form the operator is
// split off and run through arithmetic(), so its operands are checked as in the plain expression.
Ref MetalParser::assign(const std::string& op, Ref target, Ref value, const MetalSourcePosition& at) {
    if (!target->lvalue) {
        // The target is already refused; the walk down to the variable at its root only finds the
        // most telling message. For b.items[2].x it ends at b, and if b is a buffer the error
        // names it.
        const MetalExpression* root = target.get();
        while (root->kind == Kind::member || root->kind == Kind::swizzle || root->kind == Kind::index) root = root->args[0].get();
        if (root->kind == Kind::variable && root->variable->passing == MetalVariable::Passing::buffer)
            metalFail(at, "cannot assign to '" + root->variable->name + "': writing to buffers is not supported");
        if (root->kind == Kind::variable && root->variable->readOnly)
            metalFail(at, "cannot assign to variable '" + root->variable->name + "' with const-qualified type 'const " +
                              root->variable->type.metalName() + "'");
        // The base of such a swizzle is assignable, and member() cleared the flag only for the
        // swizzle, so neither of the checks above applies.
        if (target->kind == Kind::swizzle && target->args[0]->type.packed && target->args[0]->lvalue)
            metalFail(at, "cannot assign to several components of a packed vector at once");
        metalFail(at, "expression is not assignable");
    }
    auto e = node(Kind::assign, target->type, at);
    e->text = op;
    if (op == "=") {
        // The value takes the type of the target, so assigning a scalar to a vector fills its
        // components.
        e->args = {target, convert(value, target->type, value->position)};
        return e;
    }
    // Cutting the last character turns "<<=" into "<<".
    Ref combined = arithmetic(op.substr(0, op.size() - 1), target, value, at);
    // The compound form is kept only if the target took part unconverted and the result has its
    // type. For a float3 v, v *= 2 stays as it is with a float 2 on the right. An int i in i *=
    // 0.5 is computed as float, so it becomes i = int(float(i) * 0.5).
    if (combined->type == target->type && combined->args[0] == target) {
        e->args = {target, combined->args[1]};
        return e;
    }
    // Mixed types (an int scaled by a float): target = T(target op value).
    e->text = "=";
    e->args = {target, convert(combined, target->type, at)};
    return e;
}

// Handles prefix operators, which apply from the inside out: -!x reads the ! first. The nesting
// guard also counts runs of such operators, which would otherwise recurse without passing through
// assignment().
Ref MetalParser::unary() {
    Nesting nesting(*this);
    const MetalToken& t = peek();
    if (t.is("-") || t.is("+") || t.is("!") || t.is("~")) {
        next();
        Ref value = unary();
        requireValue(value);
        const MetalType& vt = value->type;
        if (!vt.isNumeric()) metalFail(t.position, "invalid argument type '" + vt.metalName() + "' to unary expression");
        auto e = node(Kind::unary, vt, t.position);
        e->text = t.text;
        e->constant = value->constant;
        if (t.is("!")) {
            // GLSL's ! takes one bool only, so a bool vector is negated component by component
            // through its not() function. Other vectors fail in toBool() below.
            if (vt.isVector() && vt.base == Base::boolType) {
                e->kind = Kind::builtin;
                e->text = "not";
                e->args = {value};
                return e;
            }
            value = toBool(value, value->position);
            e->type = value->type;
        } else if (t.is("~")) {
            if (!vt.isInteger()) metalFail(t.position, "invalid argument type '" + vt.metalName() + "' to unary expression");
        } else if (vt.base == Base::boolType) {
            // As in C++, a bool is promoted to int before a sign is applied, so -true is the int
            // -1.
            value = convert(value, shaped(vt, Base::intType), value->position);
            // vt refers into the node that value held before, so the type has to be read from the
            // new one.
            e->type = value->type;
        }
        e->args = {value};
        return e;
    }
    if (t.is("++") || t.is("--")) {
        next();
        Ref value = unary();
        // Needed on its own because a packed vector can be assigned as a whole and would pass the
        // next check.
        if (value->type.packed && value->lvalue) metalFail(t.position, "incrementing a whole packed vector is not supported");
        if (!value->lvalue || !value->type.isNumeric() || value->type.base == Base::boolType) metalFail(t.position, "expression is not assignable");
        auto e = node(Kind::unary, value->type, t.position);
        e->text = t.text;
        e->args = {value};
        return e;
    }
    if (t.is("*")) {
        next();
        Ref value = unary();
        // Only a plain buffer pointer can be dereferenced, and *p is then built as p[0], which
        // leaves index() as the one place that gives access to a buffer's elements.
        if (!(value->kind == Kind::variable && value->variable->pointer)) metalFail(t.position, "indirection requires pointer operand");
        auto zero = node(Kind::literal, MetalType::scalar(Base::intType), t.position);
        zero->text = "0";
        zero->constant = true;
        return index(value, zero, t.position);
    }
    if (t.is("&")) failHere("taking addresses is not supported");
    if (t.is("sizeof")) failHere("sizeof is not supported");
    // An opening parenthesis starts either a cast or a grouped expression; without a type and its
    // closing parenthesis, nothing has been consumed and primary() takes over.
    if (t.is("(")) {
        // A C-style cast when a type follows.
        std::size_t k = at_ + 1;
        MetalType type;
        // A variable hides a type of the same name, so lookup() is asked first. typeAt() only
        // looks ahead: it moves k past the type, and at_ stays until the parenthesis after it is
        // confirmed.
        if (peek(1).kind == MetalToken::Kind::identifier && !lookup(peek(1).text) && typeAt(k, type, false) && k < tokens_.size() && tokens_[k].is(")")) {
            next();
            parseType();
            expect(")");
            // The operand is a unary expression, so (float)a * b casts a and then multiplies.
            Ref value = unary();
            return construct(type, {value}, t.position, false);
        }
    }
    return postfix(primary());
}

// Applies suffixes from left to right until none follows; the result of one is the base of the
// next, so a.b[1].c builds the member b, then the index, then the member c.
Ref MetalParser::postfix(Ref base) {
    for (;;) {
        const MetalToken& t = peek();
        // Two opening brackets in a row start an attribute, not a subscript.
        if (t.is("[") && !peek(1).is("[")) {
            next();
            Ref subscript = expression();
            expect("]");
            base = index(base, subscript, t.position);
        } else if (t.is(".")) {
            next();
            const MetalToken& name = expectIdentifier("a member name");
            // Only a texture followed by an argument list has methods; any other name after a dot
            // is left to member().
            if (base->type.isTexture() && peek().is("(")) {
                std::vector<Ref> args = callArguments();
                base = textureMethod(base, name, std::move(args));
            } else {
                base = member(base, name);
            }
        } else if (t.is("->")) {
            next();
            // p->x is built as p[0].x. The pointer has to go through index() because member()
            // refuses a bare pointer.
            if (!(base->kind == Kind::variable && base->variable->pointer)) metalFail(t.position, "member reference type '" + base->type.metalName() + "' is not a pointer");
            auto zero = node(Kind::literal, MetalType::scalar(Base::intType), t.position);
            zero->text = "0";
            zero->constant = true;
            base = member(index(base, zero, t.position), expectIdentifier("a member name"));
        } else if (t.is("++") || t.is("--")) {
            next();
            if (base->type.packed && base->lvalue) metalFail(t.position, "incrementing a whole packed vector is not supported");
            if (!base->lvalue || !base->type.isNumeric() || base->type.base == Base::boolType) metalFail(t.position, "expression is not assignable");
            // Unlike the prefix form this yields the old value, hence a node kind of its own.
            auto e = node(Kind::postfix, base->type, t.position);
            e->text = t.text;
            e->args = {base};
            base = e;
        } else {
            return base;
        }
    }
}

// Arguments are parsed as assignments, not full expressions, so that a comma separates them
// instead of acting as an operator.
std::vector<Ref> MetalParser::callArguments() {
    expect("(");
    std::vector<Ref> args;
    while (!accept(")")) {
        args.push_back(assignment());
        if (!peek().is(")")) expect(",");
    }
    return args;
}

// Builds an access to one element and takes lvalue from the base, so an element can be written
// exactly when the whole is assignable.
Ref MetalParser::index(Ref base, Ref subscript, const MetalSourcePosition& at) {
    if (!subscript->type.isInteger() || !subscript->type.isScalar()) {
        // A single bool is accepted and becomes 0 or 1; floats and vectors are not subscripts.
        if (subscript->type == MetalType::scalar(Base::boolType)) subscript = convert(subscript, MetalType::scalar(Base::intType), at);
        else metalFail(subscript->position, "array subscript is not an integer");
    }
    MetalType type;
    // Pointers are tested first because the type of a pointer variable is already that of its
    // element. If that element is itself a vector, p[0] is the whole vector, not its first
    // component.
    bool pointer = base->kind == Kind::variable && base->variable->pointer;
    if (pointer) type = base->type;
    else if (base->type.isArray()) type = base->type.element();
    else if (base->type.isMatrix()) type = MetalType::vector(Base::floatType, base->type.rows);
    else if (base->type.isVector()) type = base->type.scalarType();
    else metalFail(at, "subscripted value is not an array, pointer, vector or matrix");
    auto e = node(Kind::index, type, at);
    e->args = {base, subscript};
    e->lvalue = base->lvalue;
    e->constant = base->constant && subscript->constant;
    return e;
}

// Resolves a name after a dot, either as a member of a structure or as a selection of vector
// components.
Ref MetalParser::member(Ref base, const MetalToken& name) {
    const MetalType& bt = base->type;
    if (base->kind == Kind::variable && base->variable->pointer)
        metalFail(name.position, "member reference type '" + bt.metalName() + " *' is a pointer; did you mean to use '->'?");
    if (bt.isStruct()) {
        int i = bt.record->memberIndex(name.text);
        if (i < 0) metalFail(name.position, "no member named '" + name.text + "' in '" + bt.record->name + "'");
        auto e = node(Kind::member, bt.record->members[static_cast<std::size_t>(i)].type, name.position);
        // Stores the position in the record, so later passes need not search for the name again.
        e->memberIndex = i;
        e->args = {base};
        e->lvalue = base->lvalue;
        e->constant = base->constant;
        return e;
    }
    if (bt.isVector()) {
        const std::string& s = name.text;
        static const std::string sets[] = {"xyzw", "rgba"};
        bool valid = s.size() >= 1 && s.size() <= 4;
        int set = -1;
        bool repeated = false;
        // Letters must come from one set and lie within the size of the vector. On a float2, "xy"
        // passes, "z" fails because its position 2 is not below 2, and "xg" fails because it mixes
        // the sets.
        for (std::size_t k = 0; valid && k < s.size(); ++k) {
            int found = -1;
            for (int q = 0; q < 2; ++q) {
                std::size_t p = sets[q].find(s[k]);
                if (p != std::string::npos && static_cast<int>(p) < bt.rows) found = q;
            }
            if (found < 0 || (set >= 0 && found != set)) valid = false;
            set = found;
            // find() returns the first place of a letter, so a different place means that it
            // occurred before. v.xx can be read but not assigned.
            if (s.find(s[k]) != k) repeated = true;
        }
        if (!valid) metalFail(name.position, "illegal vector component name '" + s + "'");
        // A single letter gives a scalar and not a vector of one: v.x of a float3 is a float.
        auto e = node(Kind::swizzle, s.size() == 1 ? bt.scalarType() : MetalType::vector(bt.base, static_cast<int>(s.size())), name.position);
        e->text = s;
        e->args = {base};
        // One component of a packed vector is an element of its array; several are not.
        e->lvalue = base->lvalue && !repeated && !(bt.packed && s.size() > 1);
        e->constant = base->constant;
        return e;
    }
    metalFail(name.position, "member reference base type '" + bt.metalName() + "' is not a structure or union");
}

// Builds a value of the type from arguments. The braces flag separates float3{1} from float3(1):
// the first sets one component and leaves the rest zero, the second spreads the value.
Ref MetalParser::construct(const MetalType& type, std::vector<Ref> args, const MetalSourcePosition& at, bool braces) {
    auto e = node(Kind::construct, type, at);
    e->constant = true;
    // With no arguments the value counts as constant, since it is all zero.
    for (const auto& a : args) e->constant = e->constant && a->constant;
    std::string name = type.metalName();
    auto noMatch = [&]() { metalFail(at, "no matching constructor for initialization of '" + name + "'"); };
    if (type.isOpaque() || type.isVoid()) noMatch();
    if (type.isArray()) {
        // Fewer elements than the array holds are accepted. Too many are reported at the first one
        // beyond the end.
        if (static_cast<int>(args.size()) > type.dims[0]) metalFail(args[static_cast<std::size_t>(type.dims[0])]->position, "excess elements in array initializer");
        for (auto& a : args) a = convert(a, type.element(), a->position);
        e->args = std::move(args);
        return e;
    }
    if (type.isStruct()) {
        if (args.size() > type.record->members.size()) metalFail(args[type.record->members.size()]->position, "excess elements in struct initializer");
        // Arguments match the members in order and take their types; members left over get no
        // argument.
        for (std::size_t i = 0; i < args.size(); ++i) args[i] = convert(args[i], type.record->members[i].type, args[i]->position);
        e->args = std::move(args);
        return e;
    }
    if (args.empty()) return e; // zero
    // One value in parentheses is a conversion. One in braces must not take this path, or
    // float3{1} would fill all three components.
    if (args.size() == 1 && !braces) {
        const MetalType& at1 = args[0]->type;
        auto explicitConversion = [&]() {
            Ref c = convert(args[0], type, args[0]->position);
            // Only a node made by the conversion is moved to the position of the type name; if
            // convert() handed back the argument itself, its position stays.
            if (c != args[0]) c->position = at;
            return c;
        };
        if (type.isScalar() && at1.isScalar()) return explicitConversion();
        if (type.isVector() && (at1.isScalar() || (at1.isVector() && at1.rows == type.rows))) return explicitConversion();
        // A matrix from a scalar or from another matrix stays a construct node, because convert()
        // accepts only matrices of equal shape.
        if (type.isMatrix() && (at1.isScalar() || at1.isMatrix())) {
            if (at1.isScalar()) args[0] = convert(args[0], MetalType::scalar(Base::floatType), args[0]->position);
            e->args = std::move(args);
            return e;
        }
        // A scalar cannot be made from a vector or matrix, so float(v) with a float3 v ends here.
        if (type.isScalar()) noMatch();
    }
    // Reached with a value in braces or with several arguments; only a single value can initialise
    // a scalar.
    if (type.isScalar()) {
        if (args.size() != 1) noMatch();
        return convert(args[0], type, args[0]->position);
    }
    // Counts components, not arguments: float4(v, 0, 1) with a float2 v has 2 + 1 + 1 = 4.
    // Matrices and structures cannot be parts of such a list.
    int total = 0;
    for (const auto& a : args) {
        if (!a->type.isNumeric() || a->type.isMatrix()) noMatch();
        total += a->type.rows;
    }
    if (braces && type.isVector() && total < type.rows) {
        // float3 v = {1, 2}: the rest are zero.
        e->args = std::move(args);
        return e;
    }
    if (total != type.components()) {
        // A brace list may stop before the last column of a matrix. Two float3 values for a
        // float3x3 count 6 of 9 components, but two values are no more than the three columns.
        if (type.isMatrix() && static_cast<int>(args.size()) <= type.columns && braces) {
            e->args = std::move(args);
            return e;
        }
        noMatch();
    }
    // The arguments keep their own types, since a GLSL constructor converts components itself.
    e->args = std::move(args);
    return e;
}

// Picks the overload with the lowest total conversion cost among the program's functions and falls
// back on the built-ins. The arguments are already parsed and typed.
Ref MetalParser::callFunction(const MetalToken& name, std::vector<Ref> args) {
    auto found = functions_.find(name.text);
    if (found == functions_.end()) {
        // builtin() gives null for a name it does not know, which leaves the error to the lines
        // below.
        if (Ref b = builtin(name.text, args, name.position)) return b;
        if (name.text == "discard_fragment") metalFail(name.position, "discard_fragment() must be a statement of its own");
        metalFail(name.position, "use of undeclared identifier '" + name.text + "'");
    }
    struct Candidate {
        MetalFunction* function;
        int cost;
    };
    std::vector<Candidate> viable;
    for (MetalFunction* f : found->second) {
        if (args.size() > f->parameters.size()) continue;
        bool ok = true;
        int cost = 0;
        for (std::size_t i = 0; i < f->parameters.size() && ok; ++i) {
            const MetalVariable* p = f->parameters[i];
            // Parameters beyond the arguments need a default; one without it rules the function
            // out.
            if (i >= args.size()) {
                if (!f->defaults[i]) ok = false;
                continue;
            }
            const Ref& a = args[i];
            if (p->passing == MetalVariable::Passing::buffer) {
                // Buffers pass on by name: another buffer parameter of the same type.
                bool named = a->kind == Kind::variable && a->type == p->type && a->variable->pointer == p->pointer &&
                             (a->variable->passing == MetalVariable::Passing::buffer || (!p->pointer && a->variable->kind == MetalVariable::Kind::global));
                // A reference also binds to a value inside a buffer or constant (u.time, vertices[i]).
                bool inside = !p->pointer && a->type == p->type && a->type.packed == p->type.packed && readFromBuffer(*a);
                if (!named && !inside) ok = false;
            } else if (p->passing == MetalVariable::Passing::inout) {
                // The function writes back through this parameter, so the argument must be
                // assignable and of exactly its type; a converted copy would lose the result.
                if (a->type != p->type || !a->lvalue || a->type.packed) ok = false;
            } else if (a->type == p->type) {
            } else if (implicitlyConvertible(a->type, p->type)) {
                // An exact match costs nothing, int to float 1, another change of base 2, and
                // spreading a scalar over a vector 3. Given an int, f(float) at 1 is therefore
                // chosen over f(uint) at 2.
                cost += a->type.isScalar() && !p->type.isScalar() ? 3 : (a->type.base == Base::intType && p->type.base == Base::floatType ? 1 : 2);
            } else {
                ok = false;
            }
        }
        if (ok) viable.push_back({f, cost});
    }
    if (viable.empty()) {
        // Functions of the program do not hide a built-in of the same name: if none of them takes
        // the arguments, the built-in is tried.
        if (Ref b = builtin(name.text, args, name.position)) return b;
        std::string message = "no matching function for call to '" + name.text + "'";
        // With several candidates there is no single reason to give, so the note is added only
        // when there is one.
        if (found->second.size() == 1) message += "\n" + whyNotViable(*found->second[0], args);
        metalFail(name.position, message);
    }
    std::sort(viable.begin(), viable.end(), [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });
    // After sorting, a tie can be seen in the first two. Costs are sums, so two conversions at 1
    // tie with one at 2, and the call is refused rather than settled by order.
    if (viable.size() > 1 && viable[0].cost == viable[1].cost) metalFail(name.position, "call to '" + name.text + "' is ambiguous");
    MetalFunction* f = viable[0].function;
    if (f == current_) metalFail(name.position, "recursive function calls are not supported ('" + name.text + "' calls itself)");
    if (f->stage != MetalFunction::Stage::none) metalFail(name.position, "entry point '" + name.text + "' cannot be called");
    auto e = node(Kind::call, f->result, name.position);
    e->function = f;
    // The node gets one argument for each parameter, so defaults are filled in here and the call
    // is complete. References are passed on unconverted: convert() refuses a pointer, and a
    // conversion node would no longer name the original variable.
    for (std::size_t i = 0; i < f->parameters.size(); ++i) {
        const MetalVariable* p = f->parameters[i];
        if (i >= args.size()) e->args.push_back(f->defaults[i]);
        else if (p->passing == MetalVariable::Passing::value) e->args.push_back(convert(args[i], p->type, args[i]->position));
        else e->args.push_back(args[i]);
    }
    return e;
}

// A value in a buffer or a program-scope constant: what a constant or device reference binds to.
bool MetalParser::readFromBuffer(const MetalExpression& e) {
    // Follows members and subscripts down to the variable at the root: u.lights[2].color goes
    // through a member, an index and another member to u.
    if (e.kind == Kind::member) return readFromBuffer(*e.args[0]);
    if (e.kind == Kind::index) {
        const MetalExpression& base = *e.args[0];
        // Indexing is what turns a pointer into a value inside the buffer.
        return (base.kind == Kind::variable && base.variable->pointer) || readFromBuffer(base);
    }
    // Any other kind of node, such as a sum, a call or a swizzle, yields a value without a place
    // in a buffer.
    if (e.kind != Kind::variable) return false;
    // A bare pointer does not count, because it names the buffer and not a value in it.
    return (e.variable->passing == MetalVariable::Passing::buffer && !e.variable->pointer) || e.variable->kind == MetalVariable::Kind::global;
}

// Why the one function of a name cannot take these arguments, as a note under the error.
std::string MetalParser::whyNotViable(const MetalFunction& f, const std::vector<Ref>& args) {
    const MetalSourcePosition& at = f.position;
    std::string place = (at.piece ? *at.piece : std::string("program_source")) + ":" + std::to_string(at.line) + ":" +
                        std::to_string(at.column) + ": note: candidate function not viable: ";
    // Counts the leading parameters without a default, the fewest arguments a call can have.
    std::size_t required = 0;
    while (required < f.parameters.size() && !f.defaults[required]) ++required;
    if (args.size() < required || args.size() > f.parameters.size()) {
        std::size_t wanted = args.size() < required ? required : f.parameters.size();
        // "At least" and "at most" are used only when defaults make the count flexible. With three
        // parameters, the last of them optional, a call with one argument reads "requires at least
        // 2 arguments, but 1 was provided".
        bool atLeast = args.size() < required && required < f.parameters.size();
        bool atMost = args.size() > f.parameters.size() && required < f.parameters.size();
        return place + "requires " + (atLeast ? "at least " : atMost ? "at most " : "") + std::to_string(wanted) + " argument" +
               (wanted == 1 ? "" : "s") + ", but " + std::to_string(args.size()) + (args.size() == 1 ? " was" : " were") + " provided";
    }
    static const char* const ordinals[] = {"1st", "2nd", "3rd"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const MetalVariable* p = f.parameters[i];
        const MetalType& from = args[i]->type;
        // A parameter taken by value allows implicit conversions, while a reference needs the
        // exact type, so an int does not fit a float reference.
        bool fits = p->passing == MetalVariable::Passing::value ? implicitlyConvertible(from, p->type) : from == p->type && !from.packed;
        if (fits && p->passing == MetalVariable::Passing::inout && !args[i]->lvalue)
            return place + "expects an lvalue for " + (i < 3 ? ordinals[i] : std::to_string(i + 1) + "th") + " argument";
        if (p->passing == MetalVariable::Passing::buffer) {
            std::string wanted = p->addressSpace + " " + p->type.metalName() + (p->pointer ? " *" : " &");
            if (from == p->type && from.packed == p->type.packed && !p->pointer)
                return place + "address space mismatch in " + (i < 3 ? ordinals[i] : std::to_string(i + 1) + "th") + " argument ('" +
                       from.metalName() + "'), parameter type must be '" + wanted + "'";
            return place + "no known conversion from '" + from.metalName() + "' to '" + wanted + "' for " +
                   (i < 3 ? ordinals[i] : std::to_string(i + 1) + "th") + " argument";
        }
        if (!fits)
            return place + "no known conversion from '" + from.metalName() + "' to '" + p->type.metalName() + "' for " +
                   (i < 3 ? ordinals[i] : std::to_string(i + 1) + "th") + " argument";
    }
    return place + "the arguments do not match";
}

// Parses the innermost part of an expression: a literal, a group in parentheses, a type
// construction, a name or a call. Names are tried in a fixed order, with variables ahead of types,
// library constants and functions, so a local name hides the others.
Ref MetalParser::primary() {
    const MetalToken& t = peek();
    if (t.kind == MetalToken::Kind::number) return literal(next());
    if (t.is("true") || t.is("false")) {
        next();
        auto e = node(Kind::literal, MetalType::scalar(Base::boolType), t.position);
        e->text = t.text;
        e->constant = true;
        return e;
    }
    if (t.is("(")) {
        next();
        Ref inner = expression();
        expect(")");
        // Parentheses leave no node behind, so a variable inside them stays assignable and a
        // pointer can still be indexed.
        return inner;
    }
    if (t.kind != MetalToken::Kind::identifier) failHere(t.kind == MetalToken::Kind::end ? "expected expression" : "expected expression");
    // Namespaces of the standard library.
    while (((peek().is("precise") || peek().is("fast")) && peek(1).is("::")) || qualifierAt(at_)) {
        // Drops the qualifier and its "::" without recording them. The loop takes several in a
        // row, as in metal::precise::sin, and "fast" without "::" remains an ordinary name.
        next();
        next();
    }
    const MetalToken& word = peek();
    // These take a type in angle brackets, which would otherwise be read as comparisons, so
    // templateCall() parses the rest.
    if (word.is("as_type") || word.is("static_cast")) {
        next();
        return templateCall(word.text, word.position);
    }
    if (word.is("reinterpret_cast") || word.is("const_cast") || word.is("dynamic_cast"))
        failHere("'" + word.text + "' is not supported");
    if (!lookup(word.text)) {
        // k runs ahead over the type while at_ stays, so a name that is no type can still be read
        // as a constant or function below.
        std::size_t k = at_;
        MetalType type;
        if (typeAt(k, type, false)) {
            // The type may be the last thing in the program, and then end_ stands in for the token
            // after it.
            const MetalToken& after = k < tokens_.size() ? tokens_[k] : end_;
            if (after.is("(") || after.is("{")) {
                parseType();
                // Sampler arguments are settings rather than expressions, so they must not reach
                // callArguments().
                if (type.isSampler()) return temporarySampler(word.position);
                if (peek().is("{")) return braceList(type, word.position);
                std::vector<Ref> args = callArguments();
                return construct(type, std::move(args), word.position, false);
            }
            metalFail(after.position, "expected '(' for function-style cast or type construction");
        }
    }
    const MetalToken& name = next();
    // Asked only when no variable has the name, so a program may declare its own variable called
    // NAN or INFINITY.
    if (!lookup(name.text)) {
        if (Ref c = predefinedConstant(name)) return c;
    }
    if (MetalVariable* v = lookup(name.text)) {
        if (peek().is("(")) metalFail(peek().position, "called object type '" + v->type.metalName() + "' is not a function");
        return variableNode(v, name.position);
    }
    // A function name has meaning only when it is called; without an argument list it falls
    // through to the error.
    if (peek().is("(")) {
        std::vector<Ref> args = callArguments();
        return callFunction(name, std::move(args));
    }
    metalFail(name.position, "use of undeclared identifier '" + name.text + "'");
}

} // namespace velbo
