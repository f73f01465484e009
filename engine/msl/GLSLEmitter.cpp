/*
 * Turns one Metal entry function and the functions it calls into GLSL 4.50 text for Vulkan, and
 * records the resource bindings that text needs. emit() starts with mainFunction(), which prints
 * the entry through function(), statement() and expression(); on the way these collect helpers,
 * function bodies and the sets of used resources and globals. Only then can emit() write the
 * declarations, because it reads those sets. Buffers are reached by name instead of being passed,
 * so a function is printed once for each combination of buffers it is called with, and
 * substitution_ says which buffer a parameter currently stands for. The collected text and
 * bindings are appended to and not cleared here, so one emitter suits one emit() call.
 */
#include "engine/msl/GLSLEmitter.hpp"

#include <algorithm>
#include <functional>

namespace velbo {

using Kind = MetalExpression::Kind;
using Base = MetalType::Base;
using SK = MetalStatement::Kind;

namespace {

// Higher numbers bind tighter, and expressionText() adds parentheses when the result is below what
// the surrounding text demands. The numbers must stay in step with the contexts passed there: 2
// for an argument, 14 for a unary operand, 15 for something followed by a dot, an index or a
// postfix operator.
int precedence(const MetalExpression& e) {
    switch (e.kind) {
    case Kind::comma: return 1;
    case Kind::assign: return 2;
    case Kind::conditional: return 3;
    case Kind::binary: {
        const std::string& op = e.text;
        // Comparisons of vectors are printed as calls such as lessThan(a, b), so they rank with
        // primaries. expressionText() also relies on this 16 to recognise them, so no other binary
        // operator may return it here.
        if (e.args[0]->type.isVector() && (op == "<" || op == ">" || op == "<=" || op == ">=" || op == "==" || op == "!=")) return 16;
        if (op == "||") return 4;
        if (op == "&&") return 5;
        if (op == "|") return 6;
        if (op == "^") return 7;
        if (op == "&") return 8;
        if (op == "==" || op == "!=") return 9;
        if (op == "<" || op == ">" || op == "<=" || op == ">=") return 10;
        if (op == "<<" || op == ">>") return 11;
        if (op == "+" || op == "-") return 12;
        return 13;
    }
    case Kind::unary: return 14;
    case Kind::postfix: case Kind::member: case Kind::swizzle: case Kind::index: return 15;
    // A negative literal is really a unary minus followed by a number, so it needs parentheses
    // wherever a primary is expected.
    case Kind::literal: return e.text.size() && e.text[0] == '-' ? 14 : 16;
    default: return 16;
    }
}

std::string indent(int depth) { return std::string(static_cast<std::size_t>(depth) * 4, ' '); }

std::string join(const std::vector<std::string>& parts) {
    std::string s;
    for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? ", " : "") + parts[i];
    return s;
}

bool isEntryResource(const MetalVariable* v) { return v->attribute == "buffer" || v->attribute == "texture"; }

} // namespace

GLSLEmitter::GLSLEmitter(const MetalProgram& program, const MetalFunction& entry, std::map<std::string, GLSLVarying> varyings)
    : program_(program), entry_(entry), varyings_(std::move(varyings)) {}

// Follows a parameter to the buffer or global it was bound to. One lookup is enough, because
// function() resolves bindings through the caller's map before installing a new one. A variable
// without an entry, or one bound to null, comes back unchanged.
const MetalVariable* GLSLEmitter::root(const MetalVariable* v) const {
    auto found = substitution_.find(v);
    return found == substitution_.end() || !found->second ? v : found->second;
}

// A null entry is not the same as no entry: null marks a buffer parameter that received a copy of
// a value and so exists as an ordinary GLSL parameter.
bool GLSLEmitter::byValue(const MetalVariable* v) const {
    auto found = substitution_.find(v);
    return found != substitution_.end() && !found->second;
}

// Returns 0 for normalised coordinates, 1 for pixel coordinates with nearest filtering and 2 for
// pixel coordinates with linear filtering. A sampler parameter has no settings of its own, so its
// mode is whatever function() noted for the instance being printed.
int GLSLEmitter::samplerMode(const MetalExpression& s) const {
    if (s.kind != Kind::variable) return 0;
    const MetalVariable* v = s.variable;
    if (v->kind == MetalVariable::Kind::sampler) return v->pixelCoordinates ? (v->sampler.linear ? 2 : 1) : 0;
    auto found = samplerModes_.find(v);
    return found == samplerModes_.end() ? 0 : found->second;
}

// Array dimensions follow the name, and a packed vector adds its component count as the innermost
// one. A packed float vector of 3 called p becomes "float p[3]", and an array of 4 of them "float
// p[4][3]".
std::string GLSLEmitter::declaration(const MetalType& type, const std::string& name) const {
    if (type.packed) return MetalType::scalar(type.base).glslName() + " " + name + type.glslDims() + "[" + std::to_string(type.rows) + "]";
    return type.glslName() + " " + name + type.glslDims();
}

// Zero of a type; a packed type's zero is in its storage form.
std::string GLSLEmitter::zero(const MetalType& type) {
    // Zeros are spelled out element by element, as a GLSL array constructor needs one argument per
    // element. The recursion also covers arrays of structs and arrays of arrays.
    if (type.isArray()) {
        std::vector<std::string> items(static_cast<std::size_t>(type.dims[0]), zero(type.element()));
        return storageName(type, true) + "(" + join(items) + ")";
    }
    if (type.isStruct()) {
        std::vector<std::string> items;
        for (const auto& m : type.record->members) {
            items.push_back(zero(m.type));
            // structText() declares a float after such a member, so the constructor needs a value
            // in the same place or its arguments no longer line up.
            if (type.record->padded && m.padAfter) items.push_back("0.0");
        }
        return type.glslName() + "(" + join(items) + ")";
    }
    std::string scalar = type.base == Base::boolType ? "false" : type.base == Base::intType ? "0" : type.base == Base::uintType ? "0u" : "0.0";
    if (type.isScalar()) return scalar;
    if (type.packed) return storageName(type, true) + "(" + join(std::vector<std::string>(static_cast<std::size_t>(type.rows), scalar)) + ")";
    // A single scalar is enough here: GLSL copies it to every component of a vector, and for a
    // matrix it fills the diagonal and sets the rest to zero, which is also zero.
    return type.glslName() + "(" + scalar + ")";
}

// A value of the type (a packed type gives its plain value); struct members take their storage form.
std::string GLSLEmitter::construct(const MetalExpression& e) {
    // The copy lives outside the condition so that the reference below stays valid for the whole
    // method.
    MetalType copy;
    if (e.type.packed) copy = e.type.unpacked();
    const MetalType& type = e.type.packed ? copy : e.type;
    if (e.args.empty()) return zero(type);
    std::vector<std::string> items;
    if (type.isArray()) {
        // Context 2 puts a comma expression in parentheses, so that it stays one argument. The
        // loop after this fills the elements that were not given with zeros.
        for (const auto& a : e.args) items.push_back(expression(*a, 2));
        for (std::size_t i = e.args.size(); i < static_cast<std::size_t>(type.dims[0]); ++i) items.push_back(zero(type.element()));
        return type.glslName() + type.glslDims() + "(" + join(items) + ")";
    }
    if (type.isStruct()) {
        const auto& members = type.record->members;
        for (std::size_t i = 0; i < members.size(); ++i) {
            // Members past the end of the argument list become zero. A packed member has to be
            // given as a scalar array, and the constant flag is handed on so that a constant
            // initialiser gets spelled-out components instead of a helper call.
            const MetalType& m = members[i].type;
            if (i >= e.args.size()) items.push_back(zero(m));
            else if (m.packed) items.push_back(pack(m, expression(*e.args[i], 2), e.args[i]->constant));
            else items.push_back(expression(*e.args[i], 2));
            if (type.record->padded && members[i].padAfter) items.push_back("0.0");
        }
        return type.glslName() + "(" + join(items) + ")";
    }
    // Counts the components supplied so far. A two-component argument for a four-component vector
    // gives 2, so two zeros are added below. For a matrix the arguments count as columns and whole
    // zero columns are added, except when a lone scalar or matrix is given, which GLSL's own
    // constructor handles.
    int given = 0;
    for (const auto& a : e.args) {
        items.push_back(expression(*a, 2));
        given += a->type.rows;
    }
    if (type.isVector() && given < type.rows) {
        // A brace list shorter than the vector: the rest are zero.
        for (int i = given; i < type.rows; ++i) items.push_back(zero(type.scalarType()));
    } else if (type.isMatrix() && given < type.components() && !(e.args.size() == 1 && !e.args[0]->type.isVector())) {
        for (int c = static_cast<int>(e.args.size()); c < type.columns; ++c) items.push_back(zero(MetalType::vector(Base::floatType, type.rows)));
    }
    return type.glslName() + "(" + join(items) + ")";
}

// Adds a small GLSL function to helpers_ the first time it is needed for a pair of operand types
// and returns its name. GLSL overloads on parameter types, so the same name can serve float and
// vec3. The bodies call only GLSL built-ins, so the order in which helpers are added does not
// matter.
std::string GLSLEmitter::helper(const std::string& name, const MetalType& type, const MetalType& second, const MetalType& result) {
    std::string t = type.glslName();
    std::string key = name + "|" + t + "|" + second.glslName();
    // The key leaves out the result type, as GLSL cannot overload on it. In the bodies below,
    // _v_round moves halves away from zero, which GLSL's round does not promise: for 2.5, t is 2
    // and step(0.5, 0.5) is 1, giving 3, while -2.5 gives -3.
    if (helperKeys_.insert(key).second) {
        std::string body;
        // C++ remainders take the dividend's sign; GLSL's % on signed integers does not promise it.
        if (name == "_v_rem")
            body = result.glslName() + " _v_rem(" + t + " a, " + second.glslName() + " b) { return a - b * (a / b); }\n";
        else if (name == "_v_fmod") body = t + " _v_fmod(" + t + " x, " + t + " y) { return x - y * trunc(x / y); }\n";
        else if (name == "_v_round") body = t + " _v_round(" + t + " x) { " + t + " t = trunc(x); return t + sign(x) * step(0.5, abs(x - t)); }\n";
        else if (name == "_v_exp10") body = t + " _v_exp10(" + t + " x) { return exp2(x * 3.321928094887362); }\n";
        else if (name == "_v_log10") body = t + " _v_log10(" + t + " x) { return log2(x) * 0.30102999566398120; }\n";
        else if (name == "_v_length_squared") body = "float _v_length_squared(" + t + " x) { return dot(x, x); }\n";
        else if (name == "_v_distance_squared") body = "float _v_distance_squared(" + t + " a, " + t + " b) { return dot(a - b, a - b); }\n";
        else if (name == "_v_pixel_nearest")
            body = "vec4 _v_pixel_nearest(texture2D t, vec2 p) { ivec2 n = textureSize(t, 0); "
                   "return texelFetch(t, clamp(ivec2(floor(p)), ivec2(0), n - 1), 0); }\n";
        else if (name == "_v_pixel_linear")
            body = "vec4 _v_pixel_linear(texture2D t, sampler s, vec2 p) { return textureLod(sampler2D(t, s), p / vec2(textureSize(t, 0)), 0.0); }\n";
        helpers_ += body;
    }
    return name;
}

// Gives the GLSL text for a buffer or texture and notes its use, which is what makes emit()
// declare it. Printing a resource by any other route would leave the name undeclared.
std::string GLSLEmitter::resource(const MetalVariable* v) {
    if (byValue(v)) return v->glslName;
    const MetalVariable* r = root(v);
    if (r->kind == MetalVariable::Kind::global) {
        usedGlobals_.insert(r);
        return r->glslName;
    }
    usedResources_.insert(r);
    if (r->attribute == "texture") return "_v_texture" + std::to_string(r->attributeIndex);
    std::string block = "_v_buffer" + std::to_string(r->attributeIndex);
    // These member names must match those written by bufferBlock(). A struct has no such wrapper:
    // its members sit directly in the block, so the block name alone is returned and a member
    // access adds ".name" to it.
    if (r->pointer) return block + "._v_data";
    if (!r->type.isStruct()) return block + "._v_value";
    return block;
}

// Text for something that is about to be followed by a dot or an index. Going through expression()
// would turn a struct buffer into a constructor call that copies every member, just to read one of
// them.
std::string GLSLEmitter::base(const MetalExpression& e) {
    if (e.kind == Kind::variable && (e.variable->passing == MetalVariable::Passing::buffer || isEntryResource(e.variable)))
        return resource(e.variable);
    return expression(e, 15);
}

// Prints an expression, with parentheses if it binds more loosely than the context allows. A
// packed vector read from its storage is turned into a plain vector unless asStored is set, so
// ordinary callers only deal with vec values.
std::string GLSLEmitter::expression(const MetalExpression& e, int context, bool asStored) {
    // Printing recurses once per level of the expression tree, so the limit turns extreme nesting
    // into an error message before the native stack runs out.
    if (depth_ > 2000) metalFail(e.position, "expression is too deeply nested");
    ++depth_;
    std::string s = expressionText(e, context);
    --depth_;
    if (!asStored && packedStorage(e)) return unpack(e.type, s, e.constant);
    return s;
}

// Leaves a packed vector as its scalar array. Needed for assignment targets, for indexing single
// components and for copies passed to buffer parameters, which are declared in storage form.
std::string GLSLEmitter::stored(const MetalExpression& e, int context) { return expression(e, context, true); }

// A packed vector held in a struct or buffer: GLSL keeps it as an array of scalars.
bool GLSLEmitter::packedStorage(const MetalExpression& e) {
    if (!e.type.packed) return false;
    if (e.kind == Kind::member || e.kind == Kind::index) return true;
    // A pointer is left out because it is not a vector itself; indexing it yields the packed
    // element, which the line above catches.
    return e.kind == Kind::variable && e.variable->passing == MetalVariable::Passing::buffer && !e.variable->pointer;
}

// The text that turns a packed vector (or array of them) from its storage into a value, or
// back. Constant expressions are spelled out, as GLSL constants cannot call functions.
std::string GLSLEmitter::repack(const MetalType& type, const std::string& text, bool constant, bool toStorage) {
    // A std::function is used because the lambda calls itself for arrays. A plain vector is read
    // with .x, .y and so on, storage with [0], [1]: unpacking v with three rows gives "vec3(v[0],
    // v[1], v[2])".
    std::function<std::string(const MetalType&, const std::string&)> spell = [&](const MetalType& t, const std::string& v) {
        std::vector<std::string> items;
        if (t.isArray()) {
            for (int i = 0; i < t.dims[0]; ++i) items.push_back(spell(t.element(), v + "[" + std::to_string(i) + "]"));
            return storageName(t, toStorage) + "(" + join(items) + ")";
        }
        for (int i = 0; i < t.rows; ++i) items.push_back(v + (toStorage ? std::string(".") + "xyzw"[i] : "[" + std::to_string(i) + "]"));
        return storageName(t, toStorage) + "(" + join(items) + ")";
    };
    // The text is repeated for each component and followed by an index or a swizzle, so anything
    // but a simple name or number goes into parentheses first.
    if (constant) return spell(type, text.find_first_of("([ ") == std::string::npos ? text : "(" + text + ")");
    // Outside constants a helper call is used, so the operand's text appears once and is evaluated
    // once. Dimensions are part of the name: an array of 4 vec3 gives "_v_unpack_vec3_4". These
    // names share helperKeys_ with helper(), whose keys contain "|" and so cannot clash.
    std::string name = std::string(toStorage ? "_v_pack_" : "_v_unpack_") + type.glslName();
    for (int d : type.dims) name += "_" + std::to_string(d);
    if (helperKeys_.insert(name).second) {
        std::string from = toStorage ? declaration(type.unpacked(), "v") : declaration(type, "v");
        helpers_ += storageName(type, toStorage) + " " + name + "(" + from + ") { return " + spell(type, "v") + "; }\n";
    }
    return name + "(" + text + ")";
}

std::string GLSLEmitter::unpack(const MetalType& type, const std::string& text, bool constant) { return repack(type, text, constant, false); }
std::string GLSLEmitter::pack(const MetalType& type, const std::string& text, bool constant) { return repack(type, text, constant, true); }

// The GLSL type of a value of `type` (dimensions included), or of its storage when packed.
std::string GLSLEmitter::storageName(const MetalType& type, bool storage) {
    if (!storage || !type.packed) return type.glslName() + type.glslDims();
    return MetalType::scalar(type.base).glslName() + type.glslDims() + "[" + std::to_string(type.rows) + "]";
}

std::string GLSLEmitter::expressionText(const MetalExpression& e, int context) {
    std::string s;
    // Starts as the rank of the source operator. Cases that print something else, such as a
    // function call in place of an operator, must raise it to match the text they produce.
    int own = precedence(e);
    switch (e.kind) {
    case Kind::literal: s = e.text; break;
    case Kind::variable: {
        const MetalVariable* v = e.variable;
        if (v->passing == MetalVariable::Passing::buffer || isEntryResource(v)) {
            std::string r = resource(v);
            const MetalVariable* rv = root(v);
            // A GLSL block is not a value and cannot be copied or passed whole. A by-value
            // parameter, a global and a pointer do not need rebuilding, so they keep their plain
            // text. Packed members need no conversion here, as block and struct both hold them as
            // scalar arrays.
            if (!byValue(v) && rv->kind != MetalVariable::Kind::global && rv->attribute == "buffer" && !rv->pointer && rv->type.isStruct()) {
                // The whole struct as a value: rebuild it from the block's members.
                std::vector<std::string> items;
                for (const auto& m : rv->type.record->members) {
                    items.push_back(r + "." + m.glslName);
                    if (rv->type.record->padded && m.padAfter) items.push_back("0.0");
                }
                s = rv->type.glslName() + "(" + join(items) + ")";
            } else {
                s = r;
            }
        } else {
            // Noting the use makes emit() declare the constant or sampler; unused ones are left
            // out of the output.
            if (v->kind == MetalVariable::Kind::global || v->kind == MetalVariable::Kind::sampler) usedGlobals_.insert(v);
            s = v->glslName;
        }
        break;
    }
    case Kind::member: s = base(*e.args[0]) + "." + e.args[0]->type.record->members[static_cast<std::size_t>(e.memberIndex)].glslName; break;
    case Kind::swizzle:
        // One component can be read or written straight in the scalar array, so ".z" becomes
        // "[2]". A letter is found in only one of the two strings, and as a failed find gives the
        // largest size_t, the minimum is the real position: ".b" also gives 2.
        if (packedStorage(*e.args[0]) && e.text.size() == 1)
            s = stored(*e.args[0], 15) + "[" + std::to_string(std::min(std::string("xyzw").find(e.text[0]), std::string("rgba").find(e.text[0]))) + "]";
        else
            s = base(*e.args[0]) + "." + e.text;
        break;
    case Kind::index:
        // Indexing stays in storage form, so reading one component does not unpack the whole
        // vector first, and the result can still be assigned to.
        s = (packedStorage(*e.args[0]) ? stored(*e.args[0], 15) : base(*e.args[0])) + "[" + expression(*e.args[1]) + "]";
        break;
    case Kind::call: {
        const MetalFunction& f = *e.function;
        // The instance describes what the callee is bound to. Its lists are filled in parameter
        // order, and function() consumes them in that same order, so the two loops have to change
        // together.
        Instance instance;
        std::vector<std::string> args;
        for (std::size_t i = 0; i < f.parameters.size(); ++i) {
            const MetalVariable* p = f.parameters[i];
            const MetalExpression& a = *e.args[i];
            if (p->passing == MetalVariable::Passing::buffer) {
                // A buffer handed on by name stays that buffer; a value read from one
                // (u.time for a constant float&) is passed as a copy, as buffers are read-only.
                bool named = a.kind == Kind::variable && !byValue(a.variable);
                instance.buffers.push_back(named ? root(a.variable) : nullptr);
                // The parameter is declared in storage form, so a packed vector is passed as its
                // scalar array and unpacked inside the callee.
                if (!named) args.push_back(stored(a));
                continue;
            }
            if (p->type.isSampler()) instance.samplerModes.push_back(samplerMode(a));
            args.push_back(expression(a, 2));
        }
        // This prints the callee first if this instance is new. Its text goes to functions_, not
        // into the expression being built here.
        s = function(f, instance, e.position) + "(" + join(args) + ")";
        break;
    }
    case Kind::construct: s = construct(e); break;
    case Kind::builtin: {
        std::vector<std::string> args;
        for (const auto& a : e.args) args.push_back(expression(*a, 2));
        std::string name = e.text;
        // Built-ins with this prefix have no direct GLSL equivalent, so the matching function must
        // be in helpers_ before the call is of any use.
        if (name.rfind("_v_", 0) == 0) helper(name, e.args[0]->type, e.args.size() > 1 ? e.args[1]->type : MetalType{}, e.type);
        if (vertexStage() && (name == "dFdx" || name == "dFdy" || name == "fwidth"))
            metalFail(e.position, "derivatives are only available in fragment functions");
        s = name + "(" + join(args) + ")";
        break;
    }
    case Kind::texture: {
        // For the sampling calls rest[0] is the sampler and rest[1] the coordinates; for read it
        // is the coordinates and then an optional level, and for width and height just the
        // optional level.
        std::string t = base(*e.args[0]);
        std::vector<std::string> rest;
        for (std::size_t i = 1; i < e.args.size(); ++i) rest.push_back(expression(*e.args[i], 2));
        int mode = e.text.rfind("sample", 0) == 0 ? samplerMode(*e.args[1]) : 0;
        // Nearest pixel reads use texelFetch and take no sampler. The sampler's text was still
        // printed into rest above, so a sampler global counts as used and is declared and bound
        // all the same.
        if (mode != 0) {
            // Coordinates in texels (coord::pixel): a mip filter is not allowed, so level 0 is read.
            s = mode == 1 ? helper("_v_pixel_nearest", MetalType{}, MetalType{}, e.type) + "(" + t + ", " + rest[1] + ")"
                          : helper("_v_pixel_linear", MetalType{}, MetalType{}, e.type) + "(" + t + ", " + rest[0] + ", " + rest[1] + ")";
        } else if (e.text.rfind("sample", 0) == 0) {
            std::string sampled = "sampler2D(" + t + ", " + rest[0] + ")";
            std::vector<std::string> args = {sampled};
            args.insert(args.end(), rest.begin() + 1, rest.end());
            // Both sample and sampleBias map to texture, which accepts the bias as an optional
            // last argument.
            const char* fn = e.text == "sampleLevel" ? "textureLod" : e.text == "sampleGrad" ? "textureGrad" : "texture";
            if (vertexStage() && e.text == "sampleBias") metalFail(e.position, "bias() is only available in fragment functions");
            if (vertexStage() && e.text == "sample") {
                // Without derivatives a vertex function reads the first level.
                fn = "textureLod";
                args.push_back("0.0");
            }
            s = std::string(fn) + "(" + join(args) + ")";
        } else if (e.text == "read") {
            s = "texelFetch(" + t + ", " + rest[0] + ", " + (rest.size() > 1 ? rest[1] : "0") + ")";
        } else if (e.text == "width" || e.text == "height") {
            // GLSL returns signed sizes where Metal's are unsigned, hence the uint conversion;
            // without it, arithmetic with other unsigned values could change type.
            s = "uint(textureSize(" + t + ", " + (rest.empty() ? "0" : rest[0]) + ")." + (e.text == "width" ? "x" : "y") + ")";
        } else {
            s = "uint(textureQueryLevels(" + t + "))";
        }
        break;
    }
    case Kind::unary: {
        std::string operand = expression(*e.args[0], 14);
        // Without the parentheses, negating -x would print "--x", which GLSL reads as a decrement.
        // Precedence does not catch this, as both operators have rank 14.
        if (!operand.empty() && (operand[0] == '-' || operand[0] == '+') && (e.text == "-" || e.text == "+")) operand = "(" + operand + ")";
        s = e.text + operand;
        break;
    }
    case Kind::postfix: s = expression(*e.args[0], 15) + e.text; break;
    case Kind::binary: {
        const std::string& op = e.text;
        // A constant expression keeps the plain operator, since a GLSL constant cannot call a
        // user-defined function. The other form is a call, so its rank rises to 16.
        if (op == "%" && e.type.base == Base::intType && !e.constant) {
            s = helper("_v_rem", e.args[0]->type, e.args[1]->type, e.type) + "(" + expression(*e.args[0], 2) + ", " + expression(*e.args[1], 2) + ")";
            own = 16;
        } else if (own == 16) {
            const char* fn = op == "<" ? "lessThan" : op == ">" ? "greaterThan" : op == "<=" ? "lessThanEqual" : op == ">=" ? "greaterThanEqual" : op == "==" ? "equal" : "notEqual";
            s = std::string(fn) + "(" + expression(*e.args[0], 2) + ", " + expression(*e.args[1], 2) + ")";
        } else {
            // The right side must bind tighter than the operator, as these operators group to the
            // left: a - (b - c) keeps its parentheses, while (a - b) - c prints without them.
            s = expression(*e.args[0], own) + " " + op + " " + expression(*e.args[1], own + 1);
        }
        break;
    }
    case Kind::assign:
        if (packedStorage(*e.args[0])) {
            // Stored as an array: the whole vector is computed, then packed into it.
            const MetalType& type = e.args[0]->type;
            std::string target = stored(*e.args[0], 15);
            std::string value = expression(*e.args[1], 2);
            if (e.text != "=") {
                // A scalar array has no arithmetic, so a compound assignment is written out. For
                // "+=" the operator is "+", and s.p += x becomes "s.p =
                // _v_pack_vec3(_v_unpack_vec3(s.p) + (x))". The value needs its parentheses
                // because it was printed for an argument position, so it may bind more loosely
                // than the operator.
                std::string op = e.text.substr(0, e.text.size() - 1);
                std::string current = unpack(type, target, false);
                value = op == "%" && type.base == Base::intType ? helper("_v_rem", type.unpacked(), e.args[1]->type, type.unpacked()) + "(" + current + ", " + value + ")"
                                                               : current + " " + op + " (" + value + ")";
            }
            s = target + " = " + pack(type, value, false);
        } else if (e.text == "%=" && e.type.base == Base::intType) {
            std::string target = expression(*e.args[0], 15);
            s = target + " = " + helper("_v_rem", e.args[0]->type, e.args[1]->type, e.type) + "(" + target + ", " + expression(*e.args[1], 2) + ")";
        } else {
            s = expression(*e.args[0], 15) + " " + e.text + " " + expression(*e.args[1], 2);
        }
        break;
    case Kind::conditional:
        // The condition needs a higher rank, so a conditional inside it gets parentheses. One in
        // the last branch does not, because the operator groups to the right.
        s = expression(*e.args[0], 4) + " ? " + expression(*e.args[1], 2) + " : " + expression(*e.args[2], 3);
        break;
    case Kind::convert: {
        const MetalExpression& v = *e.args[0];
        // Accepts only plain decimal literals, which can be rewritten as text. A leading zero is
        // refused because 010 is octal and means 8; hexadecimal fails on its x.
        bool decimalInteger = v.kind == Kind::literal && v.type.isInteger() && !v.text.empty() &&
                              v.text.find_first_not_of("0123456789u") == std::string::npos && (v.text[0] != '0' || v.text.size() == 1 || v.text == "0u");
        // Literals change their spelling instead of gaining a constructor: 3 or 3u becomes 3.0 for
        // float, and 3 becomes 3u for uint. Dropping the u for int is limited to texts under 11
        // characters, that is at most nine digits and the suffix, so the number surely fits a
        // signed 32-bit integer.
        if (decimalInteger && e.type == MetalType::scalar(Base::floatType)) {
            std::string digits = v.text;
            if (!digits.empty() && digits.back() == 'u') digits.pop_back();
            s = digits + ".0";
        } else if (decimalInteger && e.type == MetalType::scalar(Base::uintType)) {
            s = v.text.back() == 'u' ? v.text : v.text + "u";
        } else if (decimalInteger && e.type == MetalType::scalar(Base::intType) && v.text.back() == 'u' && v.text.size() < 11) {
            s = v.text.substr(0, v.text.size() - 1);
        } else {
            s = e.type.glslName() + "(" + expression(v, 2) + ")";
        }
        own = 16;
        break;
    }
    case Kind::comma: s = expression(*e.args[0], 1) + ", " + expression(*e.args[1], 2); break;
    }
    if (own < context) return "(" + s + ")";
    return s;
}

// Returns the GLSL name of f for the given bindings and prints the function if that combination is
// new. A GLSL function cannot take a buffer block as a parameter, so a call with other buffers
// needs its own copy with their names written in.
std::string GLSLEmitter::function(const MetalFunction& f, const Instance& instance, const MetalSourcePosition& at) {
    std::string key = f.name + "@" + std::to_string(reinterpret_cast<std::uintptr_t>(&f));
    for (const auto* b : instance.buffers) key += "|" + std::to_string(reinterpret_cast<std::uintptr_t>(b));
    for (int mode : instance.samplerModes)
        if (mode != 0) key += "|s" + std::to_string(mode);
    auto found = instances_.find(key);
    if (found != instances_.end()) return found->second;
    // instances_ is filled only once a body is finished, so a recursive call does not find itself
    // there and would print without end. The stack catches it, whatever the bindings; GLSL does
    // not allow recursion in any case.
    if (std::find(stack_.begin(), stack_.end(), &f) != stack_.end())
        metalFail(at, "recursive function calls are not supported ('" + f.name + "')");
    if (!f.body) metalFail(at, "function '" + f.name + "' is declared but never defined");
    // Counted per GLSL name: the first instance keeps the plain name, the second of blend becomes
    // "_v1_blend".
    int count = instanceCounts_[f.glslName]++;
    std::string name = count == 0 ? f.glslName : "_v" + std::to_string(count) + "_" + f.glslName;
    // A callee is printed in the middle of its caller's body, so the caller's bindings are saved
    // here and put back afterwards.
    Substitution saved = substitution_;
    std::map<const MetalVariable*, int> savedModes = samplerModes_;
    Substitution inner;
    std::map<const MetalVariable*, int> modes;
    std::vector<std::string> params;
    std::size_t b = 0;
    std::size_t sampler = 0;
    for (const MetalVariable* p : f.parameters) {
        if (p->passing == MetalVariable::Passing::buffer) {
            // The entry's buffers are global blocks, and mainFunction() passes an empty Instance,
            // so there is nothing to look up in its list. Without an entry in the map, root()
            // returns the parameter itself.
            if (&f == &entry_) continue;
            const MetalVariable* bound = instance.buffers[b++];
            inner[p] = bound;
            if (bound) continue;
            params.push_back("const " + declaration(p->type, p->glslName)); // a copy of what was read
            continue;
        }
        // Textures of the entry are global uniforms reached by name, so they get no parameter.
        // mainFunction() leaves out the same arguments.
        if (&f == &entry_ && isEntryResource(p)) continue;
        if (p->type.isSampler() && sampler < instance.samplerModes.size()) modes[p] = instance.samplerModes[sampler++];
        std::string text = declaration(p->type, p->glslName);
        if (p->passing == MetalVariable::Passing::inout) text = "inout " + text;
        else if (p->readOnly && !p->type.isOpaque()) text = "const " + text;
        params.push_back(text);
    }
    // Buffers of the caller's own parameters resolve to what the caller was handed.
    for (auto& [param, bound] : inner)
        if (bound) bound = root(bound);
    // Must come after the loop above, because root() still needs the caller's map there.
    substitution_ = inner;
    samplerModes_ = modes;
    stack_.push_back(&f);
    std::string body;
    statement(*f.body, 0, body);
    stack_.pop_back();
    substitution_ = saved;
    samplerModes_ = savedModes;
    // Appended only when the body is complete. Callees finish before their callers, so they come
    // first in functions_, and GLSL needs a function declared before it is called.
    functions_ += declaration(f.result, name) + "(" + join(params) + ") " + body + "\n";
    instances_[key] = name;
    return name;
}

// Appends the statement's GLSL at the given depth. Text ends with a newline, except that an empty
// statement adds nothing; branch and do loops depend on this when they remove the last newline.
void GLSLEmitter::statement(const MetalStatement& s, int depth, std::string& out) {
    std::string pad = indent(depth);
    // Prints the body of a branch or loop after its header. A block is printed separately so its
    // leading indentation can be cut and the brace stays on the header's line. Any other statement
    // gets braces of its own, so an else cannot attach to an inner if.
    auto nested = [&](const MetalStatement& inner) {
        if (inner.kind == SK::block) {
            std::string text;
            statement(inner, depth, text);
            out += " " + text.substr(pad.size());
        } else {
            out += " {\n";
            statement(inner, depth + 1, out);
            out += pad + "}\n";
        }
    };
    // Splits a declaration into one text per variable, each with its full type, because variables
    // declared together can differ in array dimensions.
    auto declare = [&](const MetalStatement& d) {
        std::vector<std::string> parts;
        for (const auto& [v, init] : d.declarations) {
            std::string text = (d.constDeclaration ? "const " : "") + declaration(v->type, v->glslName);
            if (init) text += " = " + expression(*init, 2);
            parts.push_back(text);
        }
        return parts;
    };
    switch (s.kind) {
    case SK::block:
        out += pad + "{\n";
        for (const auto& b : s.body) statement(*b, depth + 1, out);
        out += pad + "}\n";
        break;
    case SK::declare:
        for (const auto& d : declare(s)) out += pad + d + ";\n";
        break;
    case SK::expression: out += pad + expression(*s.expression) + ";\n"; break;
    case SK::branch:
        out += pad + "if (" + expression(*s.expression) + ")";
        nested(*s.then);
        if (s.otherwise) {
            // Brings else onto the line of the closing brace.
            if (out.back() == '\n') out.pop_back();
            out += " else";
            nested(*s.otherwise);
        }
        break;
    case SK::forLoop: {
        std::string init;
        if (s.init && s.init->kind == SK::declare) {
            // One declaration: the first declarator carries the type, the rest only names.
            auto parts = declare(*s.init);
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (i == 0) {
                    init = parts[i];
                } else {
                    const auto& [v, value] = s.init->declarations[i];
                    // The initialiser was already printed once by declare(). Printing it again
                    // adds no second helper or function, because helperKeys_, instances_ and the
                    // use sets absorb repeats.
                    init += ", " + v->glslName + v->type.glslDims() + (value ? " = " + expression(*value, 2) : "");
                }
            }
        } else if (s.init && s.init->kind == SK::expression) {
            init = expression(*s.init->expression);
        }
        out += pad + "for (" + init + "; " + (s.expression ? expression(*s.expression) : "") + "; " +
               (s.step ? expression(*s.step) : "") + ")";
        nested(*s.then);
        break;
    }
    case SK::whileLoop:
        out += pad + "while (" + expression(*s.expression) + ")";
        nested(*s.then);
        break;
    case SK::doLoop:
        out += pad + "do";
        nested(*s.then);
        if (out.back() == '\n') out.pop_back();
        out += " while (" + expression(*s.expression) + ");\n";
        break;
    case SK::switchBlock: {
        // Case labels need the type of the switch they belong to. A stack keeps the outer type
        // available after a nested switch ends.
        switchTypes_.push_back(s.expression->type);
        out += pad + "switch (" + expression(*s.expression) + ") {\n";
        for (const auto& b : s.body) statement(*b, depth + 1, out);
        // GLSL requires a statement after the last label, so a switch ending in a bare label gets
        // a break.
        if (!s.body.empty() && (s.body.back()->kind == SK::caseLabel || s.body.back()->kind == SK::defaultLabel))
            out += indent(depth + 1) + "break;\n";
        out += pad + "}\n";
        switchTypes_.pop_back();
        break;
    }
    case SK::caseLabel: {
        std::string value = expression(*s.expression, 2);
        // The label must have the same type as the switch value: a uint switch with the label 3
        // prints "case uint(3):".
        if (s.expression->type != switchTypes_.back()) value = switchTypes_.back().glslName() + "(" + value + ")";
        out += indent(depth - 1) + "case " + value + ":\n";
        break;
    }
    case SK::defaultLabel: out += indent(depth - 1) + "default:\n"; break;
    case SK::breakJump: out += pad + "break;\n"; break;
    case SK::continueJump: out += pad + "continue;\n"; break;
    case SK::returnJump: out += pad + (s.expression ? "return " + expression(*s.expression) + ";\n" : "return;\n"); break;
    case SK::discard:
        if (vertexStage()) metalFail(s.position, "discard_fragment() can only be used in fragment functions");
        out += pad + "discard;\n";
        break;
    case SK::empty: break;
    }
}

// Writes the struct with explicit padding floats named _v_pad0, _v_pad1 and so on in member order.
// Constructors supply a 0.0 for each in the same place, and mainFunction() assigns them by the
// same numbering.
std::string GLSLEmitter::structText(const MetalStruct& s) const {
    std::string out = "struct " + s.glslName + " {\n";
    int pads = 0;
    for (const auto& m : s.members) {
        out += "    " + declaration(m.type, m.glslName) + ";\n";
        if (s.padded && m.padAfter) out += "    float _v_pad" + std::to_string(pads++) + ";\n";
    }
    return out + "};\n";
}

// A small buffer of fixed size becomes a uniform block, the rest read-only storage blocks. A
// pointer has no known length, so it is always storage. emit() reports the same choice in the
// binding, so the pipeline layout can agree with the shader.
bool GLSLEmitter::uniformBlock(const MetalVariable* v) {
    return !v->pointer && v->type.metalSize() <= MetalBinding::uniformBlockLimit;
}

// Declares the block under the names resource() refers to. The std430 layout on a uniform block is
// what needs the scalar block layout extension enabled in emit().
std::string GLSLEmitter::bufferBlock(const MetalVariable* v) const {
    std::string n = std::to_string(v->attributeIndex);
    std::string out = "layout(std430, set = 0, binding = " + n + ") " + (uniformBlock(v) ? "uniform" : "readonly buffer") + " _vBuffer" + n + " {\n";
    if (v->pointer) {
        std::string element = declaration(v->type.unpacked(), "_v_data[]");
        // A vec3 array would step by 16 bytes. An array of float[3] under std430 steps by 12,
        // which matches Metal's packed layout.
        if (v->type.packed) element = declaration(MetalType::scalar(v->type.base), "_v_data[][" + std::to_string(v->type.rows) + "]");
        out += "    " + element + ";\n";
    } else if (v->type.isStruct()) {
        // Each member is placed at its Metal offset, so the padding floats of the struct are not
        // needed in the block.
        auto offsets = v->type.record->metalOffsets();
        for (std::size_t i = 0; i < v->type.record->members.size(); ++i) {
            const auto& m = v->type.record->members[i];
            out += "    layout(offset = " + std::to_string(offsets[i]) + ") " + declaration(m.type, m.glslName) + ";\n";
        }
    } else {
        out += "    " + declaration(v->type, "_v_value") + ";\n";
    }
    return out + "} _v_buffer" + n + ";\n";
}

// Writes main() with its inputs and outputs, and starts the printing of everything the entry
// reaches. The argument list follows the entry's parameters in order without the resources, and
// must skip the same ones as function() does.
std::string GLSLEmitter::mainFunction() {
    bool vertex = entry_.stage == MetalFunction::Stage::vertex;
    std::string decl;
    std::string body;
    std::vector<std::string> args;
    for (const MetalVariable* p : entry_.parameters) {
        if (isEntryResource(p)) continue;
        const std::string& a = p->attribute;
        if (a == "vertex_id") args.push_back(p->type.glslName() + "(gl_VertexIndex)");
        else if (a == "instance_id") args.push_back(p->type.glslName() + "(gl_InstanceIndex)");
        else if (a == "position") args.push_back("gl_FragCoord");
        else if (a == "front_facing") args.push_back("gl_FrontFacing");
        else if (a == "stage_in") {
            std::string name = "_v_stage_in";
            // Stage inputs arrive as separate variables in GLSL, so a local struct is filled from
            // them member by member and passed to the entry.
            body += "    " + declaration(p->type, name) + ";\n";
            for (const auto& m : p->type.record->members) {
                if (m.attribute == "position") {
                    body += "    " + name + "." + m.glslName + " = gl_FragCoord;\n";
                    continue;
                }
                // Inputs are matched to vertex outputs by their source name and must have the same
                // type. The location comes from the shared table, so both stages agree on it.
                auto found = varyings_.find(m.name);
                if (found == varyings_.end() || found->second.type != m.type)
                    metalFail(p->position, "fragment input '" + m.name + "' is not an output of the vertex function");
                std::string var = "_v_varying_" + m.glslName;
                decl += "layout(location = " + std::to_string(found->second.location) + ") " +
                        (found->second.interpolation.empty() ? "" : found->second.interpolation + " ") + "in " +
                        declaration(m.type, var) + ";\n";
                body += "    " + name + "." + m.glslName + " = " + var + ";\n";
            }
            if (p->type.record->padded) {
                for (std::size_t i = 0, pads = 0; i < p->type.record->members.size(); ++i)
                    if (p->type.record->members[i].padAfter) body += "    " + name + "._v_pad" + std::to_string(pads++) + " = 0.0;\n";
            }
            args.push_back(name);
        }
    }
    // This call prints the entry and, through it, each function it uses. After it the helpers and
    // the resource sets are filled for emit().
    std::string call = function(entry_, Instance{}, entry_.position) + "(" + join(args) + ")";
    const MetalType& r = entry_.result;
    if (vertex) {
        if (r.isStruct()) {
            // The result is kept in a local, so the entry runs once even though several outputs
            // are copied from it.
            body += "    " + declaration(r, "_v_out") + " = " + call + ";\n";
            for (const auto& m : r.record->members) {
                if (m.attribute == "position") {
                    body += "    gl_Position = _v_out." + m.glslName + ";\n";
                    continue;
                }
                // The lookup throws if the name is absent, so the table given to the constructor
                // must hold every vertex output except the position.
                const GLSLVarying& v = varyings_.at(m.name);
                std::string var = "_v_varying_" + m.glslName;
                decl += "layout(location = " + std::to_string(v.location) + ") " + (v.interpolation.empty() ? "" : v.interpolation + " ") +
                        "out " + declaration(m.type, var) + ";\n";
                body += "    " + var + " = _v_out." + m.glslName + ";\n";
            }
        } else {
            body += "    gl_Position = " + call + ";\n";
        }
        // Metal's clip space has y up; Vulkan's has it down.
        body += "    gl_Position.y = -gl_Position.y;\n";
    } else if (r.isStruct()) {
        body += "    " + declaration(r, "_v_out") + " = " + call + ";\n";
        colourOutputs_ = 0;
        for (const auto& m : r.record->members) {
            if (m.attribute == "depth") {
                body += "    gl_FragDepth = _v_out." + m.glslName + ";\n";
                continue;
            }
            std::string var = "_v_colour" + std::to_string(m.attributeIndex);
            decl += "layout(location = " + std::to_string(m.attributeIndex) + ") out " + m.type.glslName() + " " + var + ";\n";
            body += "    " + var + " = _v_out." + m.glslName + ";\n";
            // Holds the highest index plus one, not the number of outputs: colours 0 and 2 give 3.
            colourOutputs_ = std::max(colourOutputs_, static_cast<std::uint32_t>(m.attributeIndex + 1));
        }
    } else if (r.isVoid()) {
        body += "    " + call + ";\n";
        colourOutputs_ = 0;
    } else {
        decl += "layout(location = 0) out vec4 _v_colour0;\n";
        body += "    _v_colour0 = " + call + ";\n";
    }
    if (!vertex && entry_.earlyFragmentTests) decl = "layout(early_fragment_tests) in;\n" + decl;
    return decl + "\nvoid main() {\n" + body + "}\n";
}

// Assembles the final shader. mainFunction() has to run first, although its text goes last,
// because it decides which resources, constants and helpers are declared.
std::string GLSLEmitter::emit() {
    std::string mainText = mainFunction();
    // Samplerless texture functions are needed because textures are declared apart from samplers,
    // and texelFetch and textureSize are called on them directly.
    std::string out = "#version 450\n#extension GL_EXT_samplerless_texture_functions : require\n"
                      "#extension GL_EXT_scalar_block_layout : require\n\n";
    for (const auto& s : program_.structs) out += structText(s) + "\n";
    // Resources, in binding order.
    std::vector<const MetalVariable*> resources(usedResources_.begin(), usedResources_.end());
    for (const MetalVariable* g : program_.globals)
        if (g->kind == MetalVariable::Kind::sampler && usedGlobals_.count(g)) resources.push_back(g);
    // Metal numbers buffers, textures and samplers separately, while one Vulkan set has a single
    // range. The bases shift textures and samplers, so buffer 0 and texture 0 get different
    // bindings.
    auto bindingOf = [](const MetalVariable* v) -> std::uint32_t {
        if (v->kind == MetalVariable::Kind::sampler) return MetalBinding::samplerBase + static_cast<std::uint32_t>(v->samplerOrder);
        if (v->attribute == "texture") return MetalBinding::textureBase + static_cast<std::uint32_t>(v->attributeIndex);
        return static_cast<std::uint32_t>(v->attributeIndex);
    };
    // The set is ordered by pointer value, which can change between runs; sorting by binding makes
    // the output repeatable. It also puts equal bindings next to each other, so the check below
    // only compares neighbours.
    std::sort(resources.begin(), resources.end(), [&](const MetalVariable* a, const MetalVariable* b) { return bindingOf(a) < bindingOf(b); });
    for (std::size_t i = 0; i + 1 < resources.size(); ++i)
        if (bindingOf(resources[i]) == bindingOf(resources[i + 1]))
            metalFail(resources[i + 1]->position, "'" + resources[i + 1]->name + "' uses the same " + resources[i + 1]->attribute + " index as '" +
                                                      resources[i]->name + "'");
    bool vertex = entry_.stage == MetalFunction::Stage::vertex;
    for (const MetalVariable* v : resources) {
        // The record and the GLSL declaration use the same number, so a caller can build its
        // descriptor layout from bindings_.
        MetalBinding b;
        b.binding = bindingOf(v);
        b.vertex = vertex;
        b.fragment = !vertex;
        if (v->kind == MetalVariable::Kind::sampler) {
            b.kind = MetalBinding::Kind::sampler;
            b.index = static_cast<std::uint32_t>(v->samplerOrder);
            b.sampler = v->sampler;
            out += "layout(set = 0, binding = " + std::to_string(b.binding) + ") uniform sampler " + v->glslName + ";\n";
        } else if (v->attribute == "texture") {
            b.kind = MetalBinding::Kind::texture;
            b.index = static_cast<std::uint32_t>(v->attributeIndex);
            out += "layout(set = 0, binding = " + std::to_string(b.binding) + ") uniform texture2D _v_texture" + std::to_string(v->attributeIndex) + ";\n";
        } else {
            b.kind = MetalBinding::Kind::buffer;
            b.index = static_cast<std::uint32_t>(v->attributeIndex);
            b.uniformBlock = uniformBlock(v);
            out += bufferBlock(v);
        }
        bindings_.push_back(b);
    }
    // Constants: each one may use earlier ones, so walk backwards to find them all.
    std::vector<std::string> constants;
    // Printing an initialiser can add earlier globals to usedGlobals_, and the backward walk
    // reaches those next. If b uses a, then b is printed first and marks a. The list is therefore
    // in reverse order, and the loop below turns it round so that a is declared before b.
    for (auto g = program_.globals.rbegin(); g != program_.globals.rend(); ++g) {
        const MetalVariable* v = *g;
        if (v->kind != MetalVariable::Kind::global || !usedGlobals_.count(v)) continue;
        constants.push_back("const " + declaration(v->type, v->glslName) + " = " + expression(*v->initialiser, 2) + ";\n");
    }
    out += "\n";
    for (auto c = constants.rbegin(); c != constants.rend(); ++c) out += *c;
    if (!constants.empty()) out += "\n";
    out += helpers_;
    if (!helpers_.empty()) out += "\n";
    // The order matters, as GLSL needs names declared before use: helpers may be called by
    // functions, and those by main.
    return out + functions_ + mainText;
}

} // namespace velbo
