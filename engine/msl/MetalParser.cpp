/*
 * Turns a list of Metal tokens into the functions, structs, variables and globals of a
 * MetalProgram by recursive descent, resolving names and types as it reads instead of in a later
 * pass. parse() calls topLevel() until the tokens run out; that hands structs, functions and
 * constants to their own methods, and function bodies go through block() and statement(). These
 * share a cursor into the token list, a stack of variable scopes, and tables of type names,
 * functions and namespaces, so a name has to be declared before its use. The loop, switch and
 * current-function state decides which jumps and returns are legal. Errors go through metalFail at
 * a source position, and the code after such a call relies on it not returning.
 */
#include "engine/msl/MetalParser.hpp"

#include "engine/msl/GLSLNames.hpp"

#include <cctype>
#include <cstdlib>
#include <functional>

namespace velbo {

using Kind = MetalExpression::Kind;
using Base = MetalType::Base;

MetalParser::MetalParser(std::vector<MetalToken> tokens, MetalProgram& program)
    : tokens_(std::move(tokens)), program_(program) {
    // The end token is a member so that peek() can return a reference to it. It sits just past the
    // last token: a last token at column 10 with 3 characters gives column 13, which is where
    // "expected ..." errors at the end of the text point.
    end_.kind = MetalToken::Kind::end;
    end_.position = tokens_.empty() ? MetalSourcePosition{} : tokens_.back().position;
    if (!tokens_.empty()) end_.position.column += static_cast<int>(tokens_.back().text.size());
    // This first scope is the program scope and stays for the parser's whole life. Other code
    // tests scopes_.size() == 1 to ask whether it is at program scope, so each push() needs its
    // matching pop().
    scopes_.emplace_back();
}

// ---- tokens

const MetalToken& MetalParser::peek(std::size_t ahead) const {
    // Looking past the last token yields the end token, so callers can test peek(1) or peek(2)
    // without checking bounds first.
    return at_ + ahead < tokens_.size() ? tokens_[at_ + ahead] : end_;
}

// At the end of the input the cursor stays where it is and the end token comes back again. Loops
// that wait for a closing bracket must therefore test for the end themselves, or they would spin
// forever. Callers keep the returned reference while reading on, which works because tokens_ is
// never resized after construction.
const MetalToken& MetalParser::next() {
    const MetalToken& t = peek();
    if (at_ < tokens_.size()) ++at_;
    return t;
}

bool MetalParser::accept(const char* text) {
    if (peek().is(text)) {
        ++at_;
        return true;
    }
    return false;
}

// Returns the matched token so that a caller can use its position, as block() does with its
// opening brace. On a mismatch the error points at the token found instead.
const MetalToken& MetalParser::expect(const char* text) {
    if (!peek().is(text)) failHere(std::string("expected '") + text + "'");
    return next();
}

const MetalToken& MetalParser::expectIdentifier(const char* what) {
    if (peek().kind != MetalToken::Kind::identifier) failHere(std::string("expected ") + what);
    return next();
}

void MetalParser::failHere(const std::string& message) const { metalFail(peek().position, message); }

// Counts one level of recursion, for statement() and braceList(), so that deeply nested input ends
// in an error rather than in an exhausted stack. Level 256 passes and level 257 fails.
MetalParser::Nesting::Nesting(MetalParser& parser) : parser_(parser) {
    if (++parser_.nesting_ > 256) {
        // The destructor of an object does not run when its constructor throws, so the count is
        // taken back here before the failure is raised.
        --parser_.nesting_;
        parser_.failHere("nesting is too deep");
    }
}

// ---- scopes

void MetalParser::push() { scopes_.emplace_back(); }
void MetalParser::pop() { scopes_.pop_back(); }

// Searches from the innermost scope outwards, so a local hides a parameter or global of the same
// name. Returns null for an unknown name. Functions live in functions_ and are not found here.
MetalVariable* MetalParser::lookup(const std::string& name) const {
    for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
        auto found = scope->find(name);
        if (found != scope->end()) return found->second;
    }
    return nullptr;
}

// Adds the variable to the innermost scope. A repeated name in that same scope is an error, while
// hiding a name of an outer scope is allowed.
void MetalParser::declare(MetalVariable* variable) {
    auto& scope = scopes_.back();
    if (scope.count(variable->name)) metalFail(variable->position, "redefinition of '" + variable->name + "'");
    // Variables and functions are kept in separate tables, so a clash between them has to be
    // looked for explicitly. parseFunction() makes the opposite check, for a function named like
    // an existing global.
    if (scopes_.size() == 1 && functions_.count(variable->name))
        metalFail(variable->position, "redefinition of '" + variable->name + "' as different kind of symbol");
    scope[variable->name] = variable;
}

// The program owns the variable; scopes, parameter lists and expressions only hold the pointer.
// The container behind program_.variables must therefore keep its elements in place when more are
// added.
MetalVariable* MetalParser::newVariable() {
    program_.variables.emplace_back();
    return &program_.variables.back();
}

std::string MetalParser::glslIdentifier(const std::string& name) const { return GLSLNames::identifier(name); }

// ---- types

bool MetalParser::builtinTypeName(const std::string& word, MetalType& type, bool& narrow) const {
    // half, short and char types share the base of their 32-bit counterparts; the narrow flag is
    // all that remembers the difference.
    static const std::pair<const char*, Base> scalars[] = {
        {"bool", Base::boolType},   {"float", Base::floatType}, {"half", Base::floatType},  {"int", Base::intType},
        {"uint", Base::uintType},   {"short", Base::intType},   {"ushort", Base::uintType}, {"char", Base::intType},
        {"uchar", Base::uintType},  {"size_t", Base::uintType}, {"int32_t", Base::intType}, {"uint32_t", Base::uintType}};
    // Each entry is tried as a prefix and what follows decides. "uint3" leaves "3" after "uint"
    // and is a vector of three. "int32_t" leaves "32_t" after "int", which matches no form, so the
    // loop goes on until the entry "int32_t" leaves nothing. The outputs are written only on a
    // match.
    for (const auto& [name, base] : scalars) {
        std::string n(name);
        if (word.compare(0, n.size(), n) != 0) continue;
        std::string rest = word.substr(n.size());
        bool small = n == "half" || n == "short" || n == "ushort" || n == "char" || n == "uchar";
        if (rest.empty()) {
            type = MetalType::scalar(base);
            narrow = small;
            return true;
        }
        // Only plain names take a vector size: "size_t2" has the right shape but is turned down
        // because of the underscore in "size_t".
        if (rest.size() == 1 && rest[0] >= '2' && rest[0] <= '4' && n.find('_') == std::string::npos && n.find("32") == std::string::npos) {
            type = MetalType::vector(base, rest[0] - '0');
            narrow = small;
            return true;
        }
        if (rest.size() == 3 && rest[1] == 'x' && rest[0] >= '2' && rest[0] <= '4' && rest[2] >= '2' && rest[2] <= '4' &&
            (n == "float" || n == "half")) {
            // Metal writes columns first, so "float3x4" is three columns of four rows.
            type = MetalType::matrix(rest[0] - '0', rest[2] - '0');
            narrow = small;
            return true;
        }
    }
    return false;
}

namespace {

// vector_float4, matrix_float4x4, simd_float3, simd_float1, simd_packed_float2: the simd
// header's names, as the plain type name; empty for any other word.
std::string simdTypeName(const std::string& w) {
    // For instance, "simd_packed_float2" becomes "packed_float2", which typeAt() then handles like
    // the Metal spelling.
    std::string name;
    if (w.rfind("simd_", 0) == 0) name = w.substr(5);
    else if (w.rfind("vector_", 0) == 0 || w.rfind("matrix_", 0) == 0) name = w.substr(7);
    else return name;
    // A trailing 1 after a letter marks a one-element vector, which is simply the scalar:
    // "simd_float1" becomes "float". The letter test leaves names alone whose 1 belongs to a
    // longer number.
    if (name.size() > 1 && name.back() == '1' && std::isalpha(static_cast<unsigned char>(name[name.size() - 2]))) name.pop_back();
    return name;
}

// double, long, ulong and bfloat with their vectors and matrices.
bool wideOrBrainFloat(const std::string& name) {
    // The first prefix that matches settles the answer by its remainder. "long3" is refused as a
    // type, while a user's own name such as "longitude" leaves "itude" and can still be looked up
    // as a struct or alias.
    for (const char* scalar : {"double", "ulong", "long", "bfloat"}) {
        std::string n(scalar);
        if (name.rfind(n, 0) != 0) continue;
        std::string rest = name.substr(n.size());
        return rest.empty() || rest == "2" || rest == "3" || rest == "4" || (rest.size() == 3 && rest[1] == 'x');
    }
    return false;
}

} // namespace

// Besides the two built-in namespaces, a word counts as a qualifier once topLevel() has opened a
// namespace of that name.
bool MetalParser::namedQualifier(const MetalToken& t) const {
    return t.is("metal") || t.is("simd") || (t.kind == MetalToken::Kind::identifier && namespaces_.count(t.text));
}

// Reads qualifiers-free type text at `at`: a built-in name, a struct or alias, a texture,
// sampler, array<T, N> or vec<T, N>. Without `report` it only looks.
bool MetalParser::typeAt(std::size_t& at, MetalType& type, bool report) {
    // Positions here are absolute indices, unlike the offsets that peek() takes, because the
    // caller may be looking ahead with a cursor of its own.
    auto token = [&](std::size_t k) -> const MetalToken& { return k < tokens_.size() ? tokens_[k] : end_; };
    // With report set this ends in metalFail; without it the caller just gets false. Qualifiers
    // may already have been stepped over by then, so a caller that only looks must pass a copy of
    // the cursor, as declarationAhead() does.
    auto fail = [&](const MetalToken& t, const std::string& message) -> bool {
        if (report) metalFail(t.position, message);
        return false;
    };
    while (qualifierAt(at)) at += 2;
    const MetalToken& t = token(at);
    if (t.kind != MetalToken::Kind::identifier) return fail(t, "expected a type");
    const std::string& w = t.text;
    bool narrow = false;
    // The simd header's names for the same types, which shaders share with host code.
    std::string alias = simdTypeName(w);
    // Only the built-in tests use the shortened spelling. A struct that the shader itself calls
    // "simd_thing" is still looked up under its full name at the end.
    const std::string& spelled = alias.empty() ? w : alias;
    bool packed = spelled.rfind("packed_", 0) == 0;
    std::string unpacked = packed ? spelled.substr(7) : std::string();
    // Built-in names are tried before typeNames_, so an alias or struct with the name of a
    // built-in type does not replace it.
    if (builtinTypeName(packed ? unpacked : spelled, type, narrow)) {
        if (packed && !type.isVector()) return fail(t, "type '" + w + "' is not supported");
        // Both flags travel with the type because they matter for buffers: parseParameter()
        // refuses narrow buffer types and keeps the packed layout for buffers alone.
        type.narrow = narrow;
        type.packed = packed;
        ++at;
        return true;
    }
    if (w == "unsigned") {
        ++at;
        if (token(at).is("int")) ++at;
        type = MetalType::scalar(Base::uintType);
        return true;
    }
    if (w == "void") {
        ++at;
        type = MetalType{};
        return true;
    }
    // Reached by a packed_ name that is not built in, and by 64-bit and bfloat types. Failing here
    // gives "not supported" instead of the less helpful "unknown type name" below.
    if (packed || wideOrBrainFloat(spelled)) return fail(t, "type '" + w + "' is not supported");
    if (w == "sampler") {
        ++at;
        type = MetalType::scalar(Base::sampler);
        return true;
    }
    auto templateClose = [&](std::size_t& k) -> bool {
        if (token(k).is(">")) {
            ++k;
            return true;
        }
        if (token(k).is(">>")) {
            // Split ">>" closing two template lists.
            tokens_[k].text = ">";
            tokens_[k].position.column += 1;
            return true;
        }
        return false;
    };
    if (w == "texture2d") {
        // The template forms advance a local cursor and store it in `at` only once the closing
        // bracket has been read.
        std::size_t k = at + 1;
        if (!token(k).is("<")) return fail(token(k), "expected '<' after 'texture2d'");
        ++k;
        MetalType element;
        const MetalToken& elementToken = token(k);
        if (!typeAt(k, element, report)) return false;
        // texture2d<half> reads as float, like every half value.
        if (element != MetalType::scalar(Base::floatType))
            return fail(elementToken, "textures of '" + elementToken.text + "' are not supported; use texture2d<float> or texture2d<half>");
        if (token(k).is(",")) {
            ++k;
            // The access can be written access::sample or just sample. No access at all is
            // accepted too.
            if (token(k).is("access") && token(k + 1).is("::")) k += 2;
            const MetalToken& access = token(k);
            if (!(access.is("sample") || access.is("read"))) {
                if (access.is("write") || access.is("read_write")) return fail(access, "writing to textures is not supported");
                return fail(access, "expected a texture access");
            }
            ++k;
        }
        if (!templateClose(k)) return fail(token(k), "expected '>'");
        at = k;
        type = MetalType::scalar(Base::texture);
        return true;
    }
    if (w.rfind("texture", 0) == 0 || w.rfind("depth", 0) == 0 || w == "atomic_int" || w == "atomic_uint" || w == "atomic_float" ||
        w == "atomic" || w == "imageblock" || w == "patch_control_point" || w == "visible_function_table" || w == "command_buffer")
        return fail(t, "type '" + w + "' is not supported");
    if (w == "array" || w == "vec") {
        std::size_t k = at + 1;
        if (!token(k).is("<")) return fail(token(k), "expected '<' after '" + w + "'");
        ++k;
        MetalType element;
        if (!typeAt(k, element, report)) return false;
        if (!token(k).is(",")) return fail(token(k), "expected ','");
        ++k;
        const MetalToken& count = token(k);
        if (count.kind != MetalToken::Kind::number) return fail(count, "expected a constant size");
        int n = std::atoi(count.text.c_str());
        ++k;
        if (!templateClose(k)) return fail(token(k), "expected '>'");
        if (w == "vec") {
            if (!element.isScalar() || n < 2 || n > 4) return fail(count, "invalid vector type");
            type = MetalType::vector(element.base, n);
        } else {
            if (n < 1) return fail(count, "array size must be positive");
            type = element;
            // The outer size goes in front of the element's own sizes. For an array of 2 whose
            // element is an array of 3 floats, the element has dims {3} and the result is {2, 3},
            // the same order that float a[2][3] gives.
            type.dims.insert(type.dims.begin(), n);
        }
        at = k;
        return true;
    }
    auto found = typeNames_.find(w);
    if (found == typeNames_.end()) {
        if (report) metalFail(t.position, "unknown type name '" + w + "'");
        return false;
    }
    type = found->second;
    ++at;
    return true;
}

// Moves the real cursor and reports errors, so a call that returns has read a complete type.
MetalType MetalParser::parseType() {
    MetalType type;
    typeAt(at_, type, true);
    return type;
}

// Accepts qualifiers in any order and number until a token is none of them, which is normally the
// first token of the type. An empty list is fine; the position is then that of the type.
MetalParser::Qualifiers MetalParser::parseQualifiers() {
    Qualifiers q;
    q.position = peek().position;
    for (;;) {
        const MetalToken& t = peek();
        if (t.is("const")) q.isConst = true;
        else if (t.is("constexpr")) q.isConstexpr = true;
        else if (t.is("constant")) q.constantSpace = true;
        else if (t.is("device")) q.deviceSpace = true;
        else if (t.is("thread")) q.threadSpace = true;
        else if (t.is("__attribute__") && peek(1).is("(")) {
            // GNU attributes (always_inline, unused…) change nothing a shader computes.
            next();
            skipParenthesised();
            // The parentheses are already consumed, so the loop must skip the next() at its end,
            // which would otherwise swallow the token after the attribute. The attribute branch
            // below continues for the same reason.
            continue;
        }
        else if (t.is("static") || t.is("inline") || t.is("METAL_FUNC")) {
        } else if (t.is("vertex")) q.stage = MetalFunction::Stage::vertex;
        else if (t.is("fragment")) q.stage = MetalFunction::Stage::fragment;
        else if (t.is("kernel")) failHere("kernel functions are not supported");
        else if (t.is("threadgroup") || t.is("threadgroup_imageblock")) failHere("threadgroup memory is not supported");
        else if (t.is("volatile") || t.is("extern") || t.is("object_data") || t.is("ray_data")) failHere("'" + t.text + "' is not supported");
        else if (t.is("[") && peek(1).is("[")) {
            // Only attributes known to change the meaning are refused here; other unknown names
            // are dropped without an error.
            for (const Attribute& a : parseAttributes()) {
                if (a.name == "early_fragment_tests") q.earlyFragmentTests = true;
                else if (!ignorable(a.name) && unsupportedDeclarationAttribute(a.name))
                    metalFail(a.position, "attribute '" + a.name + "' is not supported");
            }
            continue;
        } else break;
        next();
    }
    return q;
}

// Reads the array sizes that follow a declarator's name. It stops at a double bracket, so the
// attributes in "x [[buffer(0)]]" are left for parseAttributes().
void MetalParser::parseDims(MetalType& type) {
    std::vector<int> dims;
    while (peek().is("[") && !peek(1).is("[")) {
        const MetalToken& open = next();
        if (peek().is("]")) {
            next();
            // The -1 has to be resolved by whoever declares the variable: initialiser() replaces a
            // leading one with the real size, and declarationStatement() refuses a local that
            // still has one.
            dims.push_back(-1); // sized by the initialiser
            continue;
        }
        Ref size = conditional();
        expect("]");
        int n = constantInteger(size, open.position);
        if (n < 1) metalFail(size->position, "array size must be positive");
        dims.push_back(n);
    }
    // Sizes after the name are the outer ones, so they go before those the type already has. With
    // using Row = float[4], the declaration Row m[2] gives dims {2, 4}.
    type.dims.insert(type.dims.begin(), dims.begin(), dims.end());
}

// The value of an integer constant expression: literals, constants and arithmetic on them.
int MetalParser::constantInteger(const Ref& value, const MetalSourcePosition& at) const {
    // Walks the expression tree in 64-bit arithmetic. A node it cannot evaluate breaks out of the
    // switch and reaches the metalFail at the end, so adding an operator means adding a return.
    std::function<long long(const MetalExpression&)> eval = [&](const MetalExpression& e) -> long long {
        switch (e.kind) {
        case Kind::literal: {
            if (e.type.base == Base::floatType) break;
            if (e.text == "true") return 1;
            if (e.text == "false") return 0;
            // Base 0 lets the prefix choose the radix and parsing stops at a suffix, so "0x10"
            // gives 16 and "4u" gives 4.
            return std::strtoll(e.text.c_str(), nullptr, 0);
        }
        case Kind::variable:
            // Follows a named constant to its initialiser. With constant int N = 4, the size in
            // float a[N * 2] evaluates as 4 * 2 = 8. A variable that can be written to has no
            // fixed value and falls through to the error.
            if (e.variable && e.variable->initialiser && e.variable->readOnly) return eval(*e.variable->initialiser);
            break;
        case Kind::convert: return eval(*e.args[0]);
        case Kind::unary:
            if (e.text == "-") return -eval(*e.args[0]);
            if (e.text == "+") return eval(*e.args[0]);
            if (e.text == "~") return ~eval(*e.args[0]);
            if (e.text == "!") return !eval(*e.args[0]);
            break;
        case Kind::binary: {
            long long a = eval(*e.args[0]);
            long long b = eval(*e.args[1]);
            if (e.text == "+") return a + b;
            if (e.text == "-") return a - b;
            if (e.text == "*") return a * b;
            // Must come before the two divisions below, since an integer division by zero is
            // undefined behaviour in this program too, not just in the shader.
            if ((e.text == "/" || e.text == "%") && b == 0) metalFail(e.position, "division by zero in constant expression");
            if (e.text == "/") return a / b;
            if (e.text == "%") return a % b;
            if (e.text == "<<") return a << b;
            if (e.text == ">>") return a >> b;
            if (e.text == "&") return a & b;
            if (e.text == "|") return a | b;
            if (e.text == "^") return a ^ b;
            break;
        }
        default: break;
        }
        metalFail(at, "array size is not an integer constant expression");
    };
    // The type is checked before evaluating, so a bool, a float or a vector is refused even where
    // its value would be known.
    if (!value->type.isInteger() || !value->type.isScalar()) metalFail(value->position, "array size is not an integer constant expression");
    return static_cast<int>(eval(*value));
}

// Reads any number of attribute lists, each with one or more names, into one flat vector, and
// returns an empty one if there are none. [[buffer(2)]] becomes the name "buffer" with index 2.
std::vector<MetalParser::Attribute> MetalParser::parseAttributes() {
    std::vector<Attribute> attributes;
    while (peek().is("[") && peek(1).is("[")) {
        next();
        next();
        do {
            Attribute a;
            a.position = peek().position;
            a.name = expectIdentifier("an attribute").text;
            while (accept("::")) a.name += "::" + expectIdentifier("an attribute").text;
            if (peek().is("(")) {
                // Only a number directly after the parenthesis is kept as the index. Other
                // arguments, such as the name in user(name), are skipped, so the index stays at
                // its default.
                if (peek(1).kind == MetalToken::Kind::number) a.index = std::atoi(peek(1).text.c_str());
                skipParenthesised();
            }
            attributes.push_back(a);
        } while (accept(","));
        expect("]");
        expect("]");
    }
    return attributes;
}

// Expects the cursor on the opening parenthesis. The body runs before the test so that this first
// one raises the depth to 1; the loop then ends after the parenthesis that matches it, however
// many pairs lie between.
void MetalParser::skipParenthesised() {
    int depth = 0;
    do {
        if (peek().kind == MetalToken::Kind::end) failHere("expected ')'");
        if (peek().is("(")) ++depth;
        if (peek().is(")")) --depth;
        next();
    } while (depth > 0);
}

// Attributes that change nothing here: C++'s own, and Metal's for linking and function
// stitching ([[stitchable]], [[visible]]…). Metal ignores unknown ones too.
bool MetalParser::ignorable(const std::string& name) {
    static const std::set<std::string> names = {"stitchable", "visible", "host_name", "maybe_unused", "nodiscard", "deprecated",
                                                "noinline", "always_inline", "likely", "unlikely", "fallthrough", "noreturn"};
    return names.count(name) || name.find("::") != std::string::npos;
}

// Attributes of functions and variables whose meaning the translator cannot keep.
bool MetalParser::unsupportedDeclarationAttribute(const std::string& name) {
    static const std::set<std::string> names = {"function_constant", "object", "mesh", "intersection", "patch",
                                                "max_total_threads_per_threadgroup", "raster_order_group", "imageblock_data"};
    return names.count(name) > 0;
}

// ---- declarations

void MetalParser::parse() {
    while (peek().kind != MetalToken::Kind::end) topLevel();
}

void MetalParser::topLevel() {
    // Stray semicolons are legal between declarations, for example after a function body.
    if (accept(";")) return;
    const MetalToken& first = peek();
    if (first.is("using")) {
        next();
        // Neither form needs to record anything, because the members of a namespace are stored
        // under their plain names. The tokens are only skipped up to the semicolon.
        if (accept("namespace") || qualifierAt(at_)) {
            // using namespace N; using N::name;
            while (!peek().is(";") && peek().kind != MetalToken::Kind::end) next();
            expect(";");
            return;
        }
        const MetalToken& name = expectIdentifier("an alias name");
        expect("=");
        MetalType type = parseType();
        parseDims(type);
        expect(";");
        typeNames_[name.text] = type;
        return;
    }
    if (first.is("typedef")) {
        next();
        // Looks one or two tokens ahead for the brace to tell a struct definition, with or without
        // a tag, from a typedef that merely names a type.
        if (peek().is("struct") && (peek(1).is("{") || peek(2).is("{"))) {
            // typedef struct [Tag] { … } Name;
            parseStruct();
            const MetalToken& alias = expectIdentifier("a type name");
            // parseStruct() appends exactly one struct, as nested definitions are refused, so
            // back() is the one just read. If it had a tag, the tag and the alias now both lead to
            // the same struct.
            typeNames_[alias.text] = MetalType{Base::structType, 1, 0, {}, &program_.structs.back(), false, false};
            // Without a tag, parseStruct() had no name to store or register, so the struct takes
            // the alias as its own name for the output.
            if (program_.structs.back().name.empty()) {
                program_.structs.back().name = alias.text;
                program_.structs.back().glslName = glslIdentifier(alias.text);
            }
            expect(";");
            return;
        }
        parseQualifiers();
        MetalType type = parseType();
        const MetalToken& name = expectIdentifier("a type name");
        parseDims(type);
        expect(";");
        typeNames_[name.text] = type;
        return;
    }
    if (first.is("struct")) {
        parseStruct();
        expect(";");
        return;
    }
    if (first.is("template")) failHere("templates are not supported");
    if (first.is("namespace")) {
        // Members of a namespace are declared as they are named inside it; a qualified
        // use (N::f) finds the same declaration.
        next();
        std::vector<std::string> names;
        while (peek().kind == MetalToken::Kind::identifier) {
            names.push_back(next().text);
            if (!accept("::")) break;
        }
        if (peek().is("=")) failHere("namespace aliases are not supported");
        expect("{");
        // All parts of namespace A::B become usable as qualifiers, and they must be known before
        // the members are read so that these can refer to themselves by qualified names.
        namespaces_.insert(names.begin(), names.end());
        while (!accept("}")) {
            if (peek().kind == MetalToken::Kind::end) failHere("expected '}'");
            // The recursion pushes no scope, so members land in the program scope and the checks
            // for scopes_.size() == 1 keep holding inside a namespace.
            topLevel();
        }
        return;
    }
    if (first.is("enum") || first.is("union") || first.is("class")) failHere("'" + first.text + "' declarations are not supported");
    if (first.is("static_assert")) failHere("static_assert is not supported");
    Qualifiers q = parseQualifiers();
    MetalType type = parseType();
    if (peek().is("&") || peek().is("*")) failHere(peek().is("*") ? "pointers are only supported as buffer parameters" : "references are not supported here");
    const MetalToken& name = expectIdentifier("an identifier");
    // A sampler followed by a parenthesis is a variable with its arguments, as in constexpr
    // sampler s(filter::linear), and must not be taken for a function.
    if (peek().is("(") && !type.isSampler()) {
        parseFunction(q, type, name);
        return;
    }
    if (q.stage != MetalFunction::Stage::none) metalFail(name.position, "expected a function");
    if (type.isSampler()) {
        if (!q.isConstexpr) metalFail(name.position, "program-scope samplers must be constexpr");
        MetalVariable* s = parseSampler(name, false);
        declare(s);
        expect(";");
        return;
    }
    // Program-scope constants; several declarators may share one type.
    const MetalToken* declName = &name;
    for (;;) {
        // Tested for each declarator, and before the initialiser is read, so that a mutable global
        // is reported for its missing qualifier and not for its value.
        if (!(q.constantSpace || q.isConstexpr || q.isConst))
            metalFail(declName->position, "program-scope variable must reside in constant address space");
        if (q.deviceSpace) metalFail(declName->position, "program-scope variable must reside in constant address space");
        MetalVariable* v = newVariable();
        v->kind = MetalVariable::Kind::global;
        v->name = declName->text;
        v->glslName = glslIdentifier(v->name);
        v->position = declName->position;
        v->readOnly = true;
        // Each declarator starts from its own copy of the shared type, because parseDims() changes
        // it: in constant float a[2] = {1, 2}, b = 3; only a is an array.
        MetalType vt = type;
        parseDims(vt);
        for (const Attribute& a : parseAttributes())
            if (!ignorable(a.name)) metalFail(a.position, "attribute '" + a.name + "' is not supported");
        if (vt.isOpaque()) metalFail(declName->position, "type '" + vt.metalName() + "' cannot be a constant");
        if (!accept("=") && !peek().is("{"))
            metalFail(declName->position, "default initialization of an object of const type '" + vt.metalName() + "'");
        v->type = vt;
        Ref init = initialiser(vt);
        // Takes the type back from the initialiser because that one has its size filled in:
        // constant float k[] = {1, 2, 3} goes in with dims {-1} and comes out with {3}.
        v->type = init->type;
        v->type.packed = false;
        if (!init->constant) metalFail(init->position, "initializer of '" + v->name + "' is not a constant expression");
        v->initialiser = init;
        v->constantValue = true;
        // Declared after its initialiser has been read, so the name is not in scope there. The
        // order in program_.globals follows the source, which puts a constant after those its
        // value uses.
        declare(v);
        program_.globals.push_back(v);
        if (!accept(",")) break;
        declName = &expectIdentifier("an identifier");
    }
    expect(";");
}

void MetalParser::parseStruct() {
    const MetalToken& keyword = expect("struct");
    program_.structs.emplace_back();
    MetalStruct& s = program_.structs.back();
    if (peek().kind == MetalToken::Kind::identifier) {
        const MetalToken& name = next();
        s.name = name.text;
        s.glslName = glslIdentifier(name.text);
        if (typeNames_.count(name.text)) metalFail(name.position, "redefinition of '" + name.text + "'");
    }
    // A semicolon here means a forward declaration, which gets its own message at the struct
    // keyword; anything else is reported where the brace was expected.
    if (!peek().is("{")) metalFail(peek().is(";") ? keyword.position : peek().position,
                                   peek().is(";") ? "forward declarations of structs are not supported" : "expected '{'");
    next();
    // The type table keeps a pointer to the struct, which gets its members only afterwards.
    // Structs must therefore stay at their address in program_.structs as more are added.
    if (!s.name.empty()) typeNames_[s.name] = MetalType{Base::structType, 1, 0, {}, &s, false, false};
    while (!accept("}")) {
        if (peek().kind == MetalToken::Kind::end) failHere("expected '}'");
        if (peek().is("struct")) failHere("nested struct definitions are not supported");
        Qualifiers q = parseQualifiers();
        (void)q;
        const MetalToken& typeToken = peek();
        MetalType type = parseType();
        if (type.isVoid()) metalFail(typeToken.position, "field has incomplete type 'void'");
        do {
            const MetalToken& name = expectIdentifier("a member name");
            if (peek().is("(")) metalFail(name.position, "member functions are not supported");
            MetalStructMember m;
            m.name = name.text;
            m.position = name.position;
            m.glslName = glslIdentifier(name.text);
            // As with variables, each name in float a, b[2]; gets a copy of the type before its
            // own sizes are added.
            m.type = type;
            parseDims(m.type);
            if (m.type.isOpaque()) metalFail(name.position, "textures and samplers in structs are not supported");
            for (const auto& a : parseAttributes()) {
                if (ignorable(a.name)) continue;
                // A member keeps one attribute, and the last one read wins. Skipping user(name)
                // when another is already stored keeps [[flat, user(x)]] as flat; in the opposite
                // order flat simply overwrites user.
                if (a.name == "user" && !m.attribute.empty()) continue; // user(name) only names the member
                // Targets have one sample a pixel: centroid and sample locations are the centre.
                m.attribute = a.name == "centroid_perspective" || a.name == "sample_perspective"           ? "center_perspective"
                              : a.name == "centroid_no_perspective" || a.name == "sample_no_perspective" ? "center_no_perspective"
                                                                                                       : a.name;
                m.attributeIndex = a.index;
            }
            if (peek().is("=")) failHere("default member initializers are not supported");
            if (s.member(m.name)) metalFail(name.position, "duplicate member '" + m.name + "'");
            s.members.push_back(m);
        } while (accept(","));
        expect(";");
    }
    if (s.members.empty()) metalFail(keyword.position, "empty structs are not supported");
}

// Stores the sampler in program_.globals even when it was written inside a function, so samplers
// are always emitted at program level. The caller still declares it, which keeps the name visible
// only in its own scope.
MetalVariable* MetalParser::parseSampler(const MetalToken& name, bool local) {
    MetalVariable* v = newVariable();
    v->kind = MetalVariable::Kind::sampler;
    v->name = name.text;
    v->position = name.position;
    v->readOnly = true;
    v->type = MetalType::scalar(Base::sampler);
    v->samplerOrder = samplers_++;
    // Since local samplers move to program level, two functions that each have an s would clash.
    // The running number keeps them apart, as in _v_sampler0_s and _v_sampler1_s.
    v->glslName = local ? "_v_sampler" + std::to_string(v->samplerOrder) + "_" + name.text : glslIdentifier(name.text);
    // s; s(…); s{…}; s = sampler(…).
    if (accept("=")) {
        expect("sampler");
        if (!peek().is("(") && !peek().is("{")) failHere("expected '('");
    }
    if (peek().is("(") || peek().is("{")) samplerArguments(*v);
    else samplerArguments(*v, false);
    program_.globals.push_back(v);
    return v;
}

// sampler(…) in an expression: a sampler of the program without a name. Equal ones share one.
MetalParser::Ref MetalParser::temporarySampler(const MetalSourcePosition& at) {
    // The arguments are read into a variable that never joins the program, so nothing has to be
    // removed again when an equal sampler already exists.
    MetalVariable probe;
    samplerArguments(probe);
    for (MetalVariable* known : temporarySamplers_) {
        const MetalSamplerState& a = known->sampler;
        const MetalSamplerState& b = probe.sampler;
        // Compares what samplerArguments() can set. A new sampler setting has to be added here as
        // well, or two samplers that differ only in it would be merged.
        if (a.linear == b.linear && a.mipLinear == b.mipLinear && a.repeatS == b.repeatS && a.repeatT == b.repeatT &&
            known->pixelCoordinates == probe.pixelCoordinates)
            return variableNode(known, at);
    }
    MetalVariable* v = newVariable();
    v->kind = MetalVariable::Kind::sampler;
    v->position = at;
    v->readOnly = true;
    v->type = MetalType::scalar(Base::sampler);
    v->samplerOrder = samplers_++;
    v->name = "sampler";
    v->glslName = "_v_sampler" + std::to_string(v->samplerOrder);
    v->sampler = probe.sampler;
    v->pixelCoordinates = probe.pixelCoordinates;
    program_.globals.push_back(v);
    temporarySamplers_.push_back(v);
    return variableNode(v, at);
}

// The arguments of a sampler in parentheses or braces (none at all without `listed`).
// What they leave out takes Metal's defaults: nearest filtering without mipmaps, clamp
// to edge, normalized coordinates.
void MetalParser::samplerArguments(MetalVariable& v, bool listed) {
    bool magLinear = false;
    bool minLinear = false;
    bool magGiven = false;
    bool repeatS = false;
    bool repeatT = false;
    v.sampler.mipLinear = false;
    const MetalToken* repeatAt = nullptr;
    const MetalToken* mipAt = nullptr;
    // The opening character decides the closing one. Without a list there is no closing text, so
    // the loop below does not run and only the defaults are stored.
    const char* close = !listed ? nullptr : peek().is("(") ? ")" : "}";
    if (listed) next();
    while (close && !accept(close)) {
        const MetalToken& group = expectIdentifier("a sampler argument");
        if (accept("(")) {
            // max_anisotropy(n), lod_clamp(a, b): no effect here.
            if (!(group.is("max_anisotropy") || group.is("lod_clamp"))) metalFail(group.position, "unsupported sampler argument '" + group.text + "'");
            while (!accept(")")) {
                if (peek().kind == MetalToken::Kind::end) failHere("expected ')'");
                next();
            }
        } else {
            expect("::");
            const MetalToken& value = expectIdentifier("a sampler value");
            const std::string& g = group.text;
            const std::string& val = value.text;
            if (g == "filter" || g == "mag_filter" || g == "min_filter") {
                if (val != "linear" && val != "nearest") metalFail(value.position, "unsupported sampler filter '" + val + "'");
                bool linear = val == "linear";
                // The plain filter argument passes both this test and the one below, so it sets
                // both directions, while mag_filter and min_filter each set one.
                if (g != "min_filter") {
                    magLinear = linear;
                    magGiven = true;
                }
                if (g != "mag_filter") minLinear = linear;
            } else if (g == "mip_filter") {
                if (val != "linear" && val != "nearest" && val != "none") metalFail(value.position, "unsupported mip filter '" + val + "'");
                v.sampler.mipLinear = val != "none";
                // Remembers where a mip filter was asked for, for the error at the end. A later
                // mip_filter::none clears it again.
                mipAt = v.sampler.mipLinear ? &value : nullptr;
            } else if (g == "address" || g == "s_address" || g == "t_address" || g == "r_address") {
                if (val != "repeat" && val != "clamp_to_edge") metalFail(value.position, "unsupported sampler address mode '" + val + "'");
                bool repeat = val == "repeat";
                if (g == "address" || g == "s_address") repeatS = repeat;
                if (g == "address" || g == "t_address") repeatT = repeat;
                // The r direction has no effect on a 2D texture, so repeating there must not count
                // against pixel coordinates.
                if (repeat && g != "r_address") repeatAt = &value;
            } else if (g == "coord") {
                if (val != "normalized" && val != "pixel") metalFail(value.position, "unsupported sampler coordinates '" + val + "'");
                v.pixelCoordinates = val == "pixel";
            } else if (g == "border_color" || g == "compare_func") {
            } else {
                metalFail(group.position, "unsupported sampler argument '" + g + "'");
            }
        }
        // The comma is required between arguments and tolerated after the last one, because the
        // loop looks for the closing character first.
        if (!peek().is(close)) expect(",");
    }
    // One filter serves both directions: the magnifying one, as draws read their inputs
    // at their own size or larger.
    v.sampler.linear = magGiven ? magLinear : minLinear;
    v.sampler.repeatS = repeatS;
    v.sampler.repeatT = repeatT;
    // Checked after the whole list because the arguments come in any order. If either repeat flag
    // is still set, repeatAt has been set too, so reading its position is valid.
    if (v.pixelCoordinates && (repeatS || repeatT)) metalFail(repeatAt->position, "samplers with pixel coordinates must clamp to edge");
    if (v.pixelCoordinates && mipAt) metalFail(mipAt->position, "samplers with pixel coordinates cannot filter between mipmaps");
}

MetalVariable* MetalParser::parseParameter(MetalFunction& function) {
    Qualifiers q = parseQualifiers();
    const MetalToken& typeToken = peek();
    MetalType type = parseType();
    if (type.isVoid()) metalFail(typeToken.position, "parameter has incomplete type 'void'");
    bool reference = false;
    bool pointer = false;
    if (accept("&")) reference = true;
    else if (accept("*")) pointer = true;
    // Allows a const after the pointer or reference sign, as in constant float4* const p. It adds
    // nothing, since the pointer itself counts as read-only anyway.
    if (peek().is("const")) next();
    if (peek().is("&&") || peek().is("&") || peek().is("*")) failHere("unsupported parameter declarator");
    MetalVariable* v = newVariable();
    v->kind = MetalVariable::Kind::parameter;
    v->position = peek().kind == MetalToken::Kind::identifier ? peek().position : typeToken.position;
    if (peek().kind == MetalToken::Kind::identifier) v->name = next().text;
    else v->name = "_v_unnamed" + std::to_string(function.parameters.size());
    v->glslName = glslIdentifier(v->name);
    parseDims(type);
    if (type.isOpaque() && type.isArray()) metalFail(v->position, "arrays of textures and samplers are not supported");
    // The address space and the declarator together choose how the argument is passed. constant T&
    // and device T* are buffers, const T& is a plain value that cannot be written, thread T& is
    // copied in and out, and a bare T is a value. Buffers are read-only even in the device space.
    bool bufferSpace = q.constantSpace || q.deviceSpace;
    v->addressSpace = q.deviceSpace ? "device" : "constant";
    if (pointer) {
        if (!bufferSpace) metalFail(v->position, "pointers are only supported as buffer parameters");
        v->passing = MetalVariable::Passing::buffer;
        v->pointer = true;
        v->readOnly = true;
    } else if (reference) {
        if (bufferSpace) {
            v->passing = MetalVariable::Passing::buffer;
            v->readOnly = true;
        } else if (q.isConst) {
            v->passing = MetalVariable::Passing::value;
            v->readOnly = true;
        } else {
            v->passing = MetalVariable::Passing::inout;
        }
    } else {
        if (bufferSpace && !type.isOpaque()) metalFail(v->position, "parameter may not be qualified with an address space");
        v->readOnly = q.isConst;
    }
    // Only buffers keep a packed layout; a packed value elsewhere is the plain vector.
    v->type = type;
    v->type.packed = type.packed && v->passing == MetalVariable::Passing::buffer;
    // These checks need the passing mode, so they come after it is chosen. The narrow check beside
    // them exists because a half or short is handled as a 32-bit value, which would not match the
    // layout of the data in the buffer.
    if (v->passing == MetalVariable::Passing::buffer && (type.isOpaque() || type.base == Base::boolType))
        metalFail(v->position, "buffers of '" + type.metalName() + "' are not supported");
    if (v->passing == MetalVariable::Passing::buffer && type.narrow)
        metalFail(typeToken.position, "buffers of 16-bit and 8-bit types are not supported");
    for (const auto& a : parseAttributes()) {
        if (ignorable(a.name)) continue;
        // The stage is known before the parameters are read, so an attribute on a helper
        // function's parameter can be refused on the spot.
        if (function.stage == MetalFunction::Stage::none) metalFail(a.position, "attribute '" + a.name + "' is only allowed on entry point parameters");
        v->attribute = a.name;
        v->attributeIndex = a.index;
    }
    MetalExpressionRef defaultValue;
    if (accept("=")) {
        Ref value = assignment();
        defaultValue = convert(value, type, value->position);
    }
    function.parameters.push_back(v);
    // Pushed for each parameter, as a null reference where no default was written, so that
    // defaults and parameters can be read with the same index.
    function.defaults.push_back(defaultValue);
    return v;
}

void MetalParser::parseFunction(const Qualifiers& q, const MetalType& result, const MetalToken& name) {
    program_.functions.emplace_back();
    MetalFunction* f = &program_.functions.back();
    f->name = name.text;
    f->glslName = glslIdentifier(name.text);
    f->result = result;
    f->result.packed = false;
    f->stage = q.stage;
    f->earlyFragmentTests = q.earlyFragmentTests;
    f->position = name.position;
    // Has to run before push() below, while the program scope is still the only one. It refuses a
    // function named like an existing global.
    if (lookup(name.text) && scopes_.size() == 1 && scopes_[0].count(name.text))
        metalFail(name.position, "redefinition of '" + name.text + "' as different kind of symbol");
    if (result.isOpaque()) metalFail(name.position, "functions cannot return '" + result.metalName() + "'");
    if (result.isArray()) metalFail(name.position, "function cannot return array type '" + result.metalName() + "'");
    expect("(");
    // Opens the parameter scope. It stays open until the body is read, and both ways out of this
    // function have to close it.
    push();
    if (!(peek().is("void") && peek(1).is(")"))) {
        while (!peek().is(")")) {
            MetalVariable* p = parseParameter(*f);
            if (p->name.rfind("_v_unnamed", 0) != 0) declare(p);
            if (!peek().is(")")) expect(",");
        }
    } else {
        next();
    }
    expect(")");
    // Once one parameter has a default, all later ones need it too: f(int a, int b = 1, int c)
    // fails at c, because a call with fewer arguments could not fill it.
    bool defaults = false;
    for (const auto& d : f->defaults) {
        if (d) defaults = true;
        else if (defaults) metalFail(f->position, "missing default argument on parameter");
    }
    // A definition may complete an earlier declaration with the same parameter types.
    MetalFunction* earlier = nullptr;
    // Two functions are the same if their parameters agree in number, type and passing mode.
    // f(float) and f(thread float&) are therefore separate overloads. Looking up the name also
    // creates its list if this is the first function so called.
    for (MetalFunction* g : functions_[f->name]) {
        if (g->parameters.size() != f->parameters.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < g->parameters.size(); ++i)
            if (g->parameters[i]->type != f->parameters[i]->type || g->parameters[i]->passing != f->parameters[i]->passing) same = false;
        if (same) earlier = g;
    }
    if (earlier && earlier->result != f->result)
        metalFail(name.position, "functions that differ only in their return type cannot be overloaded");
    if (earlier && earlier->body && peek().is("{")) metalFail(name.position, "redefinition of '" + f->name + "'");
    // Runs for mere declarations as well as definitions, once the parameters and the result are
    // known and before the body is read.
    if (f->stage != MetalFunction::Stage::none) checkEntry(*f);
    if (accept(";")) {
        pop();
        if (!earlier) functions_[f->name].push_back(f);
        return;
    }
    MetalFunction* target = f;
    if (earlier) {
        // Keep the first declaration's identity (calls already point at it) with these parameters.
        earlier->parameters = f->parameters;
        for (std::size_t i = 0; i < f->defaults.size(); ++i)
            if (f->defaults[i]) earlier->defaults[i] = f->defaults[i];
        target = earlier;
    } else {
        // Registered before the body is read, so the function's name is already known inside it.
        functions_[f->name].push_back(f);
    }
    MetalFunction* outer = current_;
    // statement() takes the result type from here to check and convert return values. It must be
    // the surviving function, not the entry that f leaves behind without a body.
    current_ = target;
    if (!peek().is("{")) failHere("expected function body");
    target->body = block();
    current_ = outer;
    pop();
}

// Checks that an entry point has a form the translator can carry over. The allowed attributes
// depend on the stage; helper functions never come here.
void MetalParser::checkEntry(MetalFunction& f) {
    bool vertex = f.stage == MetalFunction::Stage::vertex;
    for (MetalVariable* p : f.parameters) {
        const std::string& a = p->attribute;
        if (a.empty()) metalFail(p->position, "entry point parameter '" + p->name + "' needs an attribute");
        if (a == "buffer") {
            if (p->passing != MetalVariable::Passing::buffer) metalFail(p->position, "a [[buffer]] parameter must be a constant or device reference or pointer");
            // The range is inclusive: buffer(30) passes and buffer(31) is refused.
            if (p->attributeIndex < 0 || p->attributeIndex > 30) metalFail(p->position, "invalid buffer index");
        } else if (a == "texture") {
            if (!p->type.isTexture()) metalFail(p->position, "a [[texture]] parameter must be a texture2d<float>");
            if (p->attributeIndex < 0 || p->attributeIndex > 31) metalFail(p->position, "invalid texture index");
        } else if (a == "sampler") {
            metalFail(p->position, "sampler parameters of entry points are not supported; use constexpr samplers");
        } else if (vertex && (a == "vertex_id" || a == "instance_id")) {
            if (!p->type.isInteger() || !p->type.isScalar()) metalFail(p->position, "[[" + a + "]] must be an integer");
        } else if (vertex && a == "stage_in") {
            metalFail(p->position, "vertex inputs with [[stage_in]] are not supported; read the vertex buffers by [[vertex_id]]");
        } else if (!vertex && a == "stage_in") {
            if (!p->type.isStruct()) metalFail(p->position, "a [[stage_in]] parameter must be a struct");
            // Safe to read the record here because the line above has established that the type is
            // a struct.
            for (const auto& m : p->type.record->members)
                if (m.type.packed) metalFail(m.position, "fragment input member '" + m.name + "' has an unsupported type");
        } else if (!vertex && a == "position") {
            if (p->type != MetalType::vector(Base::floatType, 4)) metalFail(p->position, "[[position]] must be a float4");
        } else if (!vertex && a == "front_facing") {
            if (p->type != MetalType::scalar(Base::boolType)) metalFail(p->position, "[[front_facing]] must be a bool");
        } else {
            metalFail(p->position, "unsupported attribute '" + a + "' on an entry point parameter");
        }
    }
    const MetalType& r = f.result;
    auto isFloat4 = [](const MetalType& t) { return t == MetalType::vector(Base::floatType, 4); };
    if (vertex) {
        if (isFloat4(r)) return;
        if (!r.isStruct()) metalFail(f.position, "a vertex function must return a float4 or a struct with a [[position]] member");
        int positions = 0;
        for (const auto& m : r.record->members) {
            if (m.attribute == "position") {
                if (!isFloat4(m.type)) metalFail(f.position, "[[position]] must be a float4");
                ++positions;
            } else if (!m.attribute.empty() && m.attribute != "flat" && m.attribute != "user" && m.attribute != "center_perspective" &&
                       m.attribute != "center_no_perspective" && m.attribute != "invariant") {
                metalFail(f.position, "unsupported attribute '" + m.attribute + "' in vertex output");
            } else if (m.type.base == Base::boolType || m.type.isStruct() || m.type.isArray() || m.type.packed) {
                metalFail(f.position, "vertex output member '" + m.name + "' has an unsupported type");
            }
        }
        // Both a missing and a second position are errors, which is why they are counted and not
        // just noted.
        if (positions != 1) metalFail(f.position, "a vertex function's output needs one [[position]] member");
        return;
    }
    // A fragment function may return nothing, for instance when it only discards.
    if (isFloat4(r) || r.isVoid()) return;
    if (!r.isStruct()) metalFail(f.position, "a fragment function must return a float4 or a struct of [[color(n)]] members");
    for (const auto& m : r.record->members) {
        if (m.attribute == "color") {
            // Colour outputs must be vectors with an index from 0 to 7, so [[color(0)]] on a plain
            // float is refused.
            if (!m.type.isVector() || m.attribute.empty() || m.attributeIndex < 0 || m.attributeIndex > 7)
                metalFail(f.position, "invalid colour output '" + m.name + "'");
        } else if (m.attribute == "depth") {
            if (m.type != MetalType::scalar(Base::floatType)) metalFail(f.position, "[[depth]] must be a float");
        } else {
            metalFail(f.position, "fragment output member '" + m.name + "' needs a [[color(n)]] attribute");
        }
    }
}

// ---- statements

MetalStatementRef MetalParser::block() {
    auto s = std::make_unique<MetalStatement>();
    s->kind = MetalStatement::Kind::block;
    s->position = expect("{").position;
    push();
    while (!accept("}")) {
        // next() does not move at the end of the input, so without this test an unclosed block
        // would never finish.
        if (peek().kind == MetalToken::Kind::end) failHere("expected '}'");
        s->body.push_back(statement());
    }
    pop();
    return s;
}

// Decides, without moving the cursor, whether a statement declares something or is an expression.
// The tests go from cheap to costly: a qualifier, then a known variable, then two names in a row,
// then a trial run of typeAt().
bool MetalParser::declarationAhead() {
    const MetalToken& t = peek();
    if (t.is("const") || t.is("constexpr") || t.is("thread") || t.is("constant") || t.is("static") || t.is("device") ||
        t.is("threadgroup"))
        return true;
    std::size_t k = at_;
    MetalType type;
    if (t.kind != MetalToken::Kind::identifier) return false;
    // A variable hides a type of the same name, so a statement starting with it is an expression,
    // even for "a * b".
    if (lookup(t.text)) return false;
    // "a b" can only declare b, so an unsupported type name is reported as such.
    if (peek(1).kind == MetalToken::Kind::identifier) return true;
    if (!typeAt(k, type, false)) {
        // Type names the translator refuses still start declarations, to be reported as such.
        const std::string& w = t.text;
        return w.rfind("texture", 0) == 0 || w.rfind("depth", 0) == 0 || w.rfind("atomic", 0) == 0 || w == "array" || w == "vec";
    }
    const MetalToken& after = k < tokens_.size() ? tokens_[k] : end_;
    // What follows the type decides: "metal::float2 x" is a declaration, while "float2(1)" is a
    // constructor call and thus an expression. A * or & counts as a declaration so that
    // declarationStatement() can report it.
    return after.kind == MetalToken::Kind::identifier || after.is("&") || after.is("*");
}

MetalStatementRef MetalParser::declarationStatement() {
    auto s = std::make_unique<MetalStatement>();
    s->kind = MetalStatement::Kind::declare;
    s->position = peek().position;
    Qualifiers q = parseQualifiers();
    if (q.deviceSpace) metalFail(q.position, "variables in the device address space must be declared at program scope");
    MetalType type = parseType();
    if (peek().is("&") || peek().is("*")) failHere(peek().is("*") ? "pointers are only supported as buffer parameters" : "local references are not supported");
    if (type.isVoid()) metalFail(s->position, "variable has incomplete type 'void'");
    // A constant-space local (constexpr constant float k[] = {…}) is a constant like one at program scope.
    s->constDeclaration = q.isConst || q.isConstexpr || q.constantSpace;
    do {
        const MetalToken& name = expectIdentifier("an identifier");
        if (type.isSampler()) {
            if (!q.isConstexpr) metalFail(name.position, "local samplers must be constexpr");
            MetalVariable* sampler = parseSampler(name, true);
            declare(sampler);
            // The sampler already lives in program_.globals, so nothing is left to do at this
            // place. All declarators share the sampler type, so no other variable is lost. The
            // continue goes to the loop condition, which reads the comma.
            s->kind = MetalStatement::Kind::empty;
            continue;
        }
        if (type.isTexture()) metalFail(name.position, "local texture variables are not supported");
        MetalVariable* v = newVariable();
        v->kind = MetalVariable::Kind::local;
        v->name = name.text;
        v->glslName = glslIdentifier(name.text);
        v->position = name.position;
        v->type = type;
        v->type.packed = false;
        v->readOnly = s->constDeclaration;
        parseDims(v->type);
        Ref init;
        if (accept("=") || peek().is("{")) {
            init = initialiser(v->type);
            v->type = init->type; // unsized arrays take the initialiser's size
            v->type.packed = false;
        } else if (s->constDeclaration) {
            metalFail(name.position, "default initialization of an object of const type '" + v->type.metalName() + "'");
        }
        // Runs after the initialiser has had its chance to fill in a size, so float a[]; fails
        // here and float a[] = {1, 2}; passes with 2.
        for (int d : v->type.dims)
            if (d < 0) metalFail(name.position, "definition of variable with array type needs an explicit size or an initializer");
        // init is set here: a constant-space local counts as a const declaration, and those
        // without an initialiser were refused above.
        if (q.constantSpace && !init->constant) metalFail(init->position, "initializer of '" + v->name + "' is not a constant expression");
        // A const local may also have a value known only at run time. Then it is still read-only
        // but keeps no initialiser, so constantInteger() will not accept it as an array size.
        if (init && s->constDeclaration && init->constant) {
            v->initialiser = init;
            v->constantValue = true;
        }
        declare(v);
        s->declarations.emplace_back(v, init);
    } while (accept(","));
    expect(";");
    return s;
}

MetalStatementRef MetalParser::statement() {
    // Statements nest without braces too, as in a long chain of else if, so each call counts as
    // one level.
    Nesting nesting(*this);
    while (peek().is("[") && peek(1).is("[")) parseAttributes(); // [[maybe_unused]], [[likely]]…: nothing to keep
    auto s = std::make_unique<MetalStatement>();
    const MetalToken& t = peek();
    s->position = t.position;
    using SK = MetalStatement::Kind;
    if (t.is("{")) return block();
    if (accept(";")) return s;
    if (accept("if")) {
        s->kind = SK::branch;
        expect("(");
        Ref c = expression();
        s->expression = toBool(c, c->position);
        expect(")");
        // A branch without braces gets a scope of its own, so a declaration as its only statement
        // does not leak into the code after the if.
        push();
        s->then = statement();
        pop();
        if (accept("else")) {
            push();
            s->otherwise = statement();
            pop();
        }
        return s;
    }
    if (accept("for")) {
        s->kind = SK::forLoop;
        expect("(");
        // One scope covers the header and the body, so the loop variable is visible in the
        // condition, the step and the body and is gone afterwards.
        push();
        if (accept(";")) {
        } else if (declarationAhead()) {
            s->init = declarationStatement();
        } else {
            auto e = std::make_unique<MetalStatement>();
            e->kind = SK::expression;
            e->position = peek().position;
            e->expression = expression();
            expect(";");
            s->init = std::move(e);
        }
        // An omitted condition or step leaves its reference null in the statement.
        if (!peek().is(";")) {
            Ref c = expression();
            s->expression = toBool(c, c->position);
        }
        expect(";");
        if (!peek().is(")")) s->step = expression();
        expect(")");
        // Counts only around the body, so break and continue are accepted there and not in the
        // header. The count is a number because loops nest.
        ++loops_;
        s->then = statement();
        --loops_;
        pop();
        return s;
    }
    if (accept("while")) {
        s->kind = SK::whileLoop;
        expect("(");
        Ref c = expression();
        s->expression = toBool(c, c->position);
        expect(")");
        ++loops_;
        push();
        s->then = statement();
        pop();
        --loops_;
        return s;
    }
    if (accept("do")) {
        s->kind = SK::doLoop;
        ++loops_;
        push();
        s->then = statement();
        pop();
        --loops_;
        expect("while");
        expect("(");
        // Read after the body's scope is closed, so variables declared in the body cannot be used
        // in the condition.
        Ref c = expression();
        s->expression = toBool(c, c->position);
        expect(")");
        expect(";");
        return s;
    }
    if (accept("switch")) {
        s->kind = SK::switchBlock;
        expect("(");
        Ref c = expression();
        if (!c->type.isInteger() || !c->type.isScalar()) {
            // A bool is the one other type accepted, converted to int so that the switch always
            // works on an integer.
            if (c->type.isScalar() && c->type.base == Base::boolType) c = convert(c, MetalType::scalar(Base::intType), c->position);
            else metalFail(c->position, "statement requires expression of integer type ('" + c->type.metalName() + "' invalid)");
        }
        s->expression = c;
        expect(")");
        expect("{");
        ++switches_;
        push();
        while (!accept("}")) {
            if (peek().kind == MetalToken::Kind::end) failHere("expected '}'");
            // Labels are ordinary entries in one flat list: case 1: x = 2; break; yields a label,
            // an expression and a jump. Falling through to the next label is thus simply the order
            // of the list, and all cases share one scope.
            s->body.push_back(statement());
        }
        pop();
        --switches_;
        return s;
    }
    if (t.is("case") || t.is("default")) {
        if (switches_ == 0) failHere("'" + t.text + "' statement not in switch statement");
        next();
        if (t.is("case")) {
            s->kind = SK::caseLabel;
            Ref v = conditional();
            // Called only for its check that the label is an integer constant; the value is
            // dropped and the expression itself is kept.
            constantInteger(v, v->position);
            s->expression = v;
        } else {
            s->kind = SK::defaultLabel;
        }
        expect(":");
        return s;
    }
    if (accept("break")) {
        // A break fits either kind of block, while continue below looks at loops alone, so a
        // continue inside a switch is valid only if a loop surrounds it.
        if (loops_ == 0 && switches_ == 0) metalFail(t.position, "'break' statement not in loop or switch statement");
        s->kind = SK::breakJump;
        expect(";");
        return s;
    }
    if (accept("continue")) {
        if (loops_ == 0) metalFail(t.position, "'continue' statement not in loop statement");
        s->kind = SK::continueJump;
        expect(";");
        return s;
    }
    if (accept("return")) {
        s->kind = SK::returnJump;
        if (!peek().is(";")) {
            if (current_->result.isVoid()) failHere("void function '" + current_->name + "' should not return a value");
            // Going through initialiser() converts the value to the result type and also allows a
            // brace list, as in return {a, b};.
            s->expression = initialiser(current_->result);
        } else if (!current_->result.isVoid()) {
            metalFail(t.position, "non-void function '" + current_->name + "' should return a value");
        }
        expect(";");
        return s;
    }
    if (t.is("goto")) failHere("goto is not supported");
    if (t.is("using") && (peek(1).is("namespace") || qualifierAt(at_ + 1))) {
        // using namespace N; using N::name; — names are found unqualified already.
        while (!peek().is(";") && peek().kind != MetalToken::Kind::end) next();
        expect(";");
        return s;
    }
    if (t.is("discard_fragment") && peek(1).is("(")) {
        next();
        expect("(");
        expect(")");
        expect(";");
        s->kind = SK::discard;
        return s;
    }
    // Tried after the keywords, so that none of them can be mistaken for a type name. Whatever is
    // left must be an expression.
    if (declarationAhead()) return declarationStatement();
    s->kind = SK::expression;
    s->expression = expression();
    expect(";");
    return s;
}

// An initialiser for a value of `type`: a brace list or an expression converted to it.
MetalParser::Ref MetalParser::initialiser(const MetalType& type) {
    if (peek().is("{")) return braceList(type, peek().position);
    Ref value = assignment();
    // An unsized array takes the sizes of an array value with the same number of dimensions: dims
    // {-1} with a value of {3} become {3}, and the conversion then has a complete type to aim at.
    if (type.isArray() && value->type.isArray() && type.dims.size() == value->type.dims.size() && type.dims[0] < 0) {
        MetalType sized = type;
        sized.dims = value->type.dims;
        return convert(value, sized, value->position);
    }
    return convert(value, type, value->position);
}

// Reads the items one by one, converting each to the type expected at its place, and lets
// construct() build the value. Nested braces recurse with the element type as their target.
MetalParser::Ref MetalParser::braceList(const MetalType& type, const MetalSourcePosition& at) {
    Nesting nesting(*this);
    expect("{");
    std::vector<Ref> items;
    std::size_t index = 0;
    // Gives the type expected at the current index: the element of an array, the next member of a
    // struct or a column of a matrix. It is empty for scalars, vectors and places past a struct's
    // last member; a nested list is refused there, and a plain item goes to construct()
    // unconverted.
    auto elementType = [&]() -> std::optional<MetalType> {
        if (type.isArray()) return type.element();
        if (type.isStruct()) {
            if (index < type.record->members.size()) return type.record->members[index].type;
            return std::nullopt;
        }
        if (type.isMatrix()) return MetalType::vector(Base::floatType, type.rows);
        return std::nullopt;
    };
    while (!accept("}")) {
        std::optional<MetalType> et = elementType();
        if (peek().is("{")) {
            if (!et) failHere("excess elements in initializer");
            items.push_back(braceList(*et, peek().position));
        } else {
            Ref value = assignment();
            // A matrix can be listed by columns or by scalars. A scalar must not be converted to a
            // column here, so it is passed on as it is.
            if (et && !(type.isMatrix() && value->type.isScalar())) value = convert(value, *et, value->position);
            items.push_back(value);
        }
        ++index;
        if (!peek().is("}")) expect(",");
    }
    MetalType target = type;
    // Only the first size can come from the list. For int k[][2] = {{1, 2}, {3, 4}} there are two
    // items, so dims {-1, 2} become {2, 2}.
    if (target.isArray() && target.dims[0] < 0) target.dims[0] = static_cast<int>(items.size());
    return construct(target, std::move(items), at, true);
}

} // namespace velbo
