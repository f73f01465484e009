#pragma once

#include "engine/msl/MetalAST.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velbo {

// Recursive descent over the preprocessed tokens. Names are resolved and types
// checked while parsing (declarations come before use), and implicit conversions
// become explicit nodes, so the emitter only prints.
class MetalParser {
public:
    MetalParser(std::vector<MetalToken> tokens, MetalProgram& program);
    void parse();

    // Shared with the expression and built-in halves.
    using Ref = MetalExpressionRef;
    static Ref node(MetalExpression::Kind kind, const MetalType& type, const MetalSourcePosition& at);
    static Ref convert(Ref value, const MetalType& target, const MetalSourcePosition& at);
    static Ref toBool(Ref value, const MetalSourcePosition& at);
    static bool implicitlyConvertible(const MetalType& from, const MetalType& to);
    static void requireValue(const Ref& value); // refuses a buffer pointer used as a value

private:
    struct Qualifiers {
        bool isConst = false;
        bool isConstexpr = false;
        bool constantSpace = false;
        bool deviceSpace = false;
        bool threadSpace = false;
        bool earlyFragmentTests = false;
        MetalFunction::Stage stage = MetalFunction::Stage::none;
        MetalSourcePosition position;
    };
    struct Attribute {
        std::string name;
        int index = -1;
        MetalSourcePosition position;
    };

    // Tokens.
    const MetalToken& peek(std::size_t ahead = 0) const;
    const MetalToken& next();
    bool accept(const char* text);
    const MetalToken& expect(const char* text);
    const MetalToken& expectIdentifier(const char* what);
    [[noreturn]] void failHere(const std::string& message) const;

    // Types.
    bool typeAt(std::size_t& at, MetalType& type, bool report);
    // "metal::", "simd::" or a namespace of the program at token k.
    bool qualifierAt(std::size_t k) const { return k + 1 < tokens_.size() && tokens_[k + 1].is("::") && namedQualifier(tokens_[k]); }
    bool namedQualifier(const MetalToken& t) const;
    bool builtinTypeName(const std::string& word, MetalType& type, bool& narrow) const;
    MetalType parseType();
    Qualifiers parseQualifiers();
    void parseDims(MetalType& type);
    int constantInteger(const Ref& value, const MetalSourcePosition& at) const;
    std::vector<Attribute> parseAttributes();
    void skipParenthesised();
    static bool ignorable(const std::string& attribute);
    static bool unsupportedDeclarationAttribute(const std::string& attribute);

    // Declarations.
    void topLevel();
    void parseStruct();
    void parseFunction(const Qualifiers& qualifiers, const MetalType& result, const MetalToken& name);
    MetalVariable* parseParameter(MetalFunction& function);
    void checkEntry(MetalFunction& function);
    MetalVariable* parseSampler(const MetalToken& name, bool local);
    void samplerArguments(MetalVariable& sampler, bool listed = true);
    Ref temporarySampler(const MetalSourcePosition& at);
    static Ref variableNode(const MetalVariable* v, const MetalSourcePosition& at);
    std::string glslIdentifier(const std::string& name) const;

    // Statements.
    MetalStatementRef statement();
    MetalStatementRef block();
    MetalStatementRef declarationStatement();
    bool declarationAhead();
    Ref initialiser(const MetalType& type);
    Ref braceList(const MetalType& type, const MetalSourcePosition& at);

    // Expressions.
    Ref expression();
    Ref assignment();
    Ref conditional();
    Ref binary(int level);
    Ref unary();
    Ref postfix(Ref base);
    Ref primary();
    std::vector<Ref> callArguments();
    Ref construct(const MetalType& type, std::vector<Ref> args, const MetalSourcePosition& at, bool braces);
    Ref callFunction(const MetalToken& name, std::vector<Ref> args);
    static std::string whyNotViable(const MetalFunction& f, const std::vector<Ref>& args);
    static bool readFromBuffer(const MetalExpression& e);
    Ref member(Ref base, const MetalToken& name);
    Ref index(Ref base, Ref subscript, const MetalSourcePosition& at);
    Ref arithmetic(const std::string& op, Ref left, Ref right, const MetalSourcePosition& at);
    Ref assign(const std::string& op, Ref target, Ref value, const MetalSourcePosition& at);
    Ref builtin(const std::string& name, std::vector<Ref> args, const MetalSourcePosition& at);
    Ref textureMethod(Ref texture, const MetalToken& method, std::vector<Ref> args);
    Ref templateCall(const std::string& name, const MetalSourcePosition& at);

    // Scopes.
    void push();
    void pop();
    MetalVariable* lookup(const std::string& name) const;
    void declare(MetalVariable* variable);
    MetalVariable* newVariable();

    // Bounds the parser's recursion so that absurd nesting fails cleanly instead of overflowing the stack.
    struct Nesting {
        explicit Nesting(MetalParser& parser);
        ~Nesting() { --parser_.nesting_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        MetalParser& parser_;
    };
    int nesting_ = 0;
    // Operators in the chains open around the one being parsed: each deepens the tree
    // the emitter walks, also when the chains sit inside each other.
    int chain_ = 0;

    std::vector<MetalToken> tokens_;
    std::size_t at_ = 0;
    MetalToken end_;
    MetalProgram& program_;
    std::map<std::string, MetalType> typeNames_;
    std::set<std::string> namespaces_; // their members are declared unqualified
    std::map<std::string, std::vector<MetalFunction*>> functions_;
    std::vector<std::map<std::string, MetalVariable*>> scopes_;
    MetalFunction* current_ = nullptr;
    int loops_ = 0;
    int switches_ = 0;
    int samplers_ = 0;
    std::vector<MetalVariable*> temporarySamplers_;
};

} // namespace velbo
