/*
 * Turns pieces of Metal source into one macro-expanded token list. Ordinary tokens of a piece
 * collect in pending_ until a directive or the end of the piece, when they are expanded and
 * appended to output_; directive lines change macros_ or the conditionals_ stack instead.
 * Conditions pass through the same expansion and then a recursive-descent evaluator that works in
 * long long. Macros and open conditionals carry over from one add() to the next, so pieces must
 * come in program order, and finish() goes last because it checks the stack and moves the output
 * away.
 */
#include "engine/msl/MetalPreprocessor.hpp"

#include "engine/msl/MetalTokenizer.hpp"

#include <cstdlib>
#include <functional>

namespace velbo {

namespace {

using Tokens = std::vector<MetalToken>;

// A small evaluator for #if: integers, defined, unary and binary operators, parentheses.
class ConditionEvaluator {
public:
    // Keeps a reference to the token list, so the list must outlive the evaluator. The position at
    // serves for errors once the tokens have run out.
    ConditionEvaluator(const Tokens& tokens, const MetalSourcePosition& at) : tokens_(tokens), at_(at) {}

    long long evaluate() {
        long long value = ternary();
        // One full expression must use up every token, so "1 2" fails on the 2 instead of yielding
        // 1.
        if (index_ < tokens_.size()) metalFail(tokens_[index_].position, "token is not a valid binary operator in a preprocessor subexpression");
        return value;
    }

private:
    const MetalToken* peek() const { return index_ < tokens_.size() ? &tokens_[index_] : nullptr; }
    bool accept(const char* text) {
        if (peek() && peek()->is(text)) {
            ++index_;
            return true;
        }
        return false;
    }
    long long ternary() {
        // The depth counter is shared with unary(), and a nested parenthesis costs one step in
        // each, which bounds the recursion on long runs of "(".
        if (++depth_ > 256) metalFail(position(), "preprocessor expression is nested too deeply");
        long long value = conditional();
        --depth_;
        return value;
    }
    long long conditional() {
        // Both branches are parsed, since their tokens must be consumed either way, and the result
        // is picked afterwards. Reading the last operand through ternary() groups to the right: 1
        // ? 2 : 0 ? 3 : 4 gives 2.
        long long c = binary(0);
        if (accept("?")) {
            long long a = ternary();
            if (!accept(":")) metalFail(position(), "expected ':' in preprocessor expression");
            long long b = ternary();
            return c ? a : b;
        }
        return c;
    }
    MetalSourcePosition position() const { return peek() ? peek()->position : at_; }
    // The level indexes the table from the loosest operators to the tightest, and each operand is
    // read one level tighter, so 1 + 2 * 3 gives 7. The loop folds operators of one level from the
    // left, so 8 - 3 - 2 gives 3.
    long long binary(int level) {
        static const std::vector<std::vector<std::string>> levels = {
            {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
        if (level == static_cast<int>(levels.size())) return unary();
        long long left = binary(level + 1);
        for (;;) {
            std::string op;
            // An operator of another level leaves op empty and ends this loop, so that a caller at
            // a looser level can take it.
            for (const auto& candidate : levels[level])
                if (peek() && peek()->kind == MetalToken::Kind::punctuation && peek()->text == candidate) op = candidate;
            if (op.empty()) return left;
            // Saved before the right operand is read, so that a division by zero is reported at
            // the operator.
            MetalSourcePosition at = position();
            ++index_;
            long long right = binary(level + 1);
            if (op == "||") left = left || right;
            else if (op == "&&") left = left && right;
            else if (op == "|") left |= right;
            else if (op == "^") left ^= right;
            else if (op == "&") left &= right;
            else if (op == "==") left = left == right;
            else if (op == "!=") left = left != right;
            else if (op == "<") left = left < right;
            else if (op == ">") left = left > right;
            else if (op == "<=") left = left <= right;
            else if (op == ">=") left = left >= right;
            else if (op == "<<") left <<= right;
            else if (op == ">>") left >>= right;
            else if (op == "+") left += right;
            else if (op == "-") left -= right;
            else if (op == "*") left *= right;
            else {
                if (right == 0) metalFail(at, "division by zero in preprocessor expression");
                left = op == "/" ? left / right : left % right;
            }
        }
    }
    long long unary() {
        // Chains such as !!!!1 recurse here without passing through ternary(), so they have to be
        // counted too.
        if (++depth_ > 256) metalFail(position(), "preprocessor expression is nested too deeply");
        long long value = unaryValue();
        --depth_;
        return value;
    }
    long long unaryValue() {
        if (accept("!")) return !unary();
        if (accept("-")) return -unary();
        if (accept("+")) return unary();
        if (accept("~")) return ~unary();
        if (accept("(")) {
            long long value = ternary();
            if (!accept(")")) metalFail(position(), "expected ')' in preprocessor expression");
            return value;
        }
        const MetalToken* token = peek();
        if (!token) metalFail(at_, "expected value in preprocessor expression");
        ++index_;
        if (token->kind == MetalToken::Kind::number) {
            // Integer suffixes are stripped first because strtoll stops at them. Base 0 then reads
            // 0x10 as 16 and 010 as 8, and anything left over, as in 1.5, is an error.
            std::string digits = token->text;
            while (!digits.empty() && (digits.back() == 'u' || digits.back() == 'U' || digits.back() == 'l' || digits.back() == 'L'))
                digits.pop_back();
            char* end = nullptr;
            long long value = std::strtoll(digits.c_str(), &end, 0);
            if (!end || *end) metalFail(token->position, "invalid integer in preprocessor expression");
            return value;
        }
        // Macros were expanded before evaluation, so a name still here has no value and counts as
        // 0, as in C.
        if (token->kind == MetalToken::Kind::identifier) return token->text == "true" ? 1 : 0;
        metalFail(token->position, "invalid token at start of a preprocessor expression");
    }

    const Tokens& tokens_;
    MetalSourcePosition at_;
    std::size_t index_ = 0;
    int depth_ = 0;
};

} // namespace

// Headers shared with host code test __METAL_VERSION__ to pick their Metal side.
MetalPreprocessor::MetalPreprocessor() {
    // A token position holds a pointer to the piece name and not a copy, so the name needs static
    // lifetime.
    static const std::string builtIn = "built-in";
    MetalToken version;
    version.kind = MetalToken::Kind::number;
    version.text = "310";
    version.position.piece = &builtIn;
    macros_["__METAL_VERSION__"].body.push_back(version);
}

void MetalPreprocessor::add(const MetalSourcePiece& piece) {
    Tokens tokens = MetalTokenizer::tokenize(piece);
    std::size_t i = 0;
    while (i < tokens.size()) {
        // A # counts only as the first token of its line. The directive runs up to the next token
        // with lineStart set, and a backslash continuation does not set it, so a continued #define
        // arrives here as one line.
        if (tokens[i].lineStart && tokens[i].is("#")) {
            std::size_t end = i + 1;
            while (end < tokens.size() && !tokens[end].lineStart) ++end;
            Tokens line(tokens.begin() + static_cast<long>(i), tokens.begin() + static_cast<long>(end));
            // Text before the directive must be expanded with the macros as they stood there: a
            // use of A followed by #undef A still gets its value. Waiting until now, rather than
            // going line by line, lets the arguments of a macro call span lines.
            if (!pending_.empty()) {
                Tokens expanded = expand(pending_, {});
                output_.insert(output_.end(), expanded.begin(), expanded.end());
                pending_.clear();
            }
            directive(line);
            i = end;
            continue;
        }
        if (on()) pending_.push_back(tokens[i]);
        ++i;
    }
    // Flushing at the end of each piece means that a macro call must close its parentheses in the
    // piece where it opened.
    if (!pending_.empty()) {
        Tokens expanded = expand(pending_, {});
        output_.insert(output_.end(), expanded.begin(), expanded.end());
        pending_.clear();
    }
}

std::vector<MetalToken> MetalPreprocessor::finish() {
    // Checked here and not in add(), because a conditional may open in one piece and close in a
    // later one. The innermost open one is reported.
    if (!conditionals_.empty()) metalFail(conditionals_.back().position, "unterminated conditional directive");
    return std::move(output_);
}

void MetalPreprocessor::directive(const Tokens& line) {
    const MetalSourcePosition& at = line[0].position;
    if (line.size() == 1) return; // the null directive
    const MetalToken& name = line[1];
    std::string word = name.text;
    auto needName = [&]() -> const MetalToken& {
        if (line.size() < 3 || line[2].kind != MetalToken::Kind::identifier) metalFail(name.position, "macro name must be an identifier");
        return line[2];
    };
    if (word == "ifdef" || word == "ifndef") {
        bool defined = macros_.count(needName().text) > 0;
        bool value = word == "ifdef" ? defined : !defined;
        // The surrounding state is read before the push, since on() looks at the top of the stack.
        // It is kept in parentOn so that a later #elif or #else cannot switch on text inside a
        // skipped region.
        Conditional c{on() && value, value, on(), false, at};
        conditionals_.push_back(c);
        return;
    }
    if (word == "if") {
        bool parent = on();
        // Testing parent first leaves the expression in a skipped region unevaluated, so it raises
        // no errors.
        bool value = parent && condition(Tokens(line.begin() + 2, line.end()), name.position);
        conditionals_.push_back({value, value, parent, false, at});
        return;
    }
    if (word == "elif" || word == "else" || word == "endif") {
        if (conditionals_.empty()) metalFail(name.position, "#" + word + " without #if");
        Conditional& c = conditionals_.back();
        if (word == "endif") {
            // Popping is enough to restore the outer state, because each group's taking already
            // includes its parent's.
            conditionals_.pop_back();
            return;
        }
        if (c.sawElse) metalFail(name.position, "#" + word + " after #else");
        if (word == "else") {
            c.sawElse = true;
            // After #if 0 and #elif 1, taken is true and #else stays off; after #if 0 alone, #else
            // turns on, provided the parent is on.
            c.taking = c.parentOn && !c.taken;
            c.taken = true;
            return;
        }
        // Once a branch was taken, the expression of a later #elif is not evaluated at all.
        bool value = !c.taken && c.parentOn && condition(Tokens(line.begin() + 2, line.end()), name.position);
        c.taking = value;
        c.taken = c.taken || value;
        return;
    }
    // The conditionals are handled above this check so that nesting stays balanced in skipped
    // text. Other directives there, even unknown ones, are ignored.
    if (!on()) return;
    if (word == "define") {
        const MetalToken& macroName = needName();
        Macro macro;
        std::size_t k = 3;
        // Only a parenthesis touching the name starts a parameter list: F(x) has one parameter,
        // while F (x) is an object-like macro whose body is (x).
        if (k < line.size() && line[k].is("(") && !line[k].spaceBefore) {
            macro.function = true;
            ++k;
            while (k < line.size() && !line[k].is(")")) {
                if (line[k].kind != MetalToken::Kind::identifier) metalFail(line[k].position, "invalid token in macro parameter list");
                macro.parameters.push_back(line[k].text);
                ++k;
                if (k < line.size() && line[k].is(",")) ++k;
            }
            if (k >= line.size()) metalFail(macroName.position, "missing ')' in macro parameter list");
            ++k;
        }
        macro.body.assign(line.begin() + static_cast<long>(k), line.end());
        // A second definition replaces the first without complaint. A macro with an empty body
        // still has an entry, so it counts as defined.
        macros_[macroName.text] = std::move(macro);
        return;
    }
    if (word == "undef") {
        macros_.erase(needName().text);
        return;
    }
    if (word == "include" || word == "pragma" || word == "line") return; // the standard headers are built in
    if (word == "error") metalFail(name.position, "#error");
    metalFail(name.position, "invalid preprocessing directive");
}

bool MetalPreprocessor::condition(Tokens line, const MetalSourcePosition& at) {
    // Uses of defined are settled before expansion, which would otherwise replace the very name
    // being asked about. With A defined as 3, defined(A) && A > 2 first becomes 1 && A > 2 and
    // then 1 && 3 > 2.
    Tokens resolved;
    for (std::size_t k = 0; k < line.size(); ++k) {
        if (line[k].kind == MetalToken::Kind::identifier && line[k].text == "defined") {
            bool parenthesised = k + 1 < line.size() && line[k + 1].is("(");
            std::size_t n = parenthesised ? k + 2 : k + 1;
            if (n >= line.size() || line[n].kind != MetalToken::Kind::identifier) metalFail(line[k].position, "macro name must be an identifier");
            MetalToken value;
            value.kind = MetalToken::Kind::number;
            value.position = line[k].position;
            value.text.assign(1, macros_.count(line[n].text) ? '1' : '0');
            resolved.push_back(std::move(value));
            k = parenthesised ? n + 1 : n;
            continue;
        }
        resolved.push_back(line[k]);
    }
    Tokens expanded = expand(resolved, {});
    // Reached also when the line had tokens but they all expanded to nothing, as with a macro
    // whose body is empty.
    if (expanded.empty()) metalFail(at, "#if with no expression");
    return ConditionEvaluator(expanded, at).evaluate() != 0;
}

std::vector<MetalToken> MetalPreprocessor::expand(const Tokens& input, const std::set<std::string>& active) const {
    // An empty input has no position to report and cannot recurse further, so it is let through.
    if (expansionDepth_ > 256 && !input.empty()) metalFail(input[0].position, "macro expansion is nested too deeply");
    ++expansionDepth_;
    Tokens out = expandTokens(input, active);
    --expansionDepth_;
    return out;
}

std::vector<MetalToken> MetalPreprocessor::expandTokens(const Tokens& input, const std::set<std::string>& active) const {
    Tokens out;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const MetalToken& token = input[i];
        auto found = token.kind == MetalToken::Kind::identifier ? macros_.find(token.text) : macros_.end();
        // The active set holds the macros being expanded around this token. A name in it is copied
        // unchanged, so with A defined as A + 1, a use of A yields A + 1 once and stops.
        if (found == macros_.end() || active.count(token.text)) {
            out.push_back(token);
            continue;
        }
        const Macro& macro = found->second;
        // Each use gets its own copy of the set, so a second A beside the first is still expanded.
        std::set<std::string> inner = active;
        inner.insert(token.text);
        if (!macro.function) {
            Tokens expanded = expand(substitute(macro, {}, token.position, active), inner);
            out.insert(out.end(), expanded.begin(), expanded.end());
            // The nested expand() has returned by now, so a depth of 1 means that out holds the
            // program's own tokens, which are not limited.
            limitExpansion(out, token.position, expansionDepth_ > 1);
            continue;
        }
        if (i + 1 >= input.size() || !input[i + 1].is("(")) {
            out.push_back(token); // a function-like macro's name without arguments is left alone
            continue;
        }
        // Starts with one empty argument, and each comma outside nested parentheses opens another:
        // F((a, b), c) has two arguments. Only parentheses nest; brackets and braces do not
        // protect a comma.
        std::vector<Tokens> arguments(1);
        int depth = 0;
        std::size_t k = i + 2;
        for (; k < input.size(); ++k) {
            const MetalToken& t = input[k];
            // Must come before the depth is lowered, since the parenthesis closing the call is the
            // one met at depth 0.
            if (t.is(")") && depth == 0) break;
            if (t.is("(")) ++depth;
            if (t.is(")")) --depth;
            if (t.is(",") && depth == 0) {
                arguments.emplace_back();
                continue;
            }
            arguments.back().push_back(t);
        }
        if (k >= input.size()) metalFail(token.position, "unterminated function-like macro invocation");
        // F() gives one empty argument. That is right for a macro with one parameter, but one
        // without parameters must receive none.
        if (macro.parameters.empty() && arguments.size() == 1 && arguments[0].empty()) arguments.clear();
        if (arguments.size() != macro.parameters.size())
            metalFail(token.position, std::string(arguments.size() > macro.parameters.size() ? "too many" : "too few") +
                                          " arguments provided to function-like macro invocation");
        Tokens expanded = expand(substitute(macro, arguments, token.position, active), inner);
        out.insert(out.end(), expanded.begin(), expanded.end());
        limitExpansion(out, token.position, expansionDepth_ > 1);
        // Leaves i on the closing parenthesis, and the loop's increment steps past it.
        i = k;
    }
    return out;
}

std::vector<MetalToken> MetalPreprocessor::substitute(const Macro& macro, const std::vector<Tokens>& arguments,
                                                      const MetalSourcePosition& at, const std::set<std::string>& active) const {
    Tokens out;
    // Gives the parameter's index, or -1 for a token to copy as it is. An object-like macro has no
    // parameters, so its empty argument list is never indexed.
    auto parameter = [&](const MetalToken& t) -> int {
        if (t.kind != MetalToken::Kind::identifier) return -1;
        for (std::size_t p = 0; p < macro.parameters.size(); ++p)
            if (macro.parameters[p] == t.text) return static_cast<int>(p);
        return -1;
    };
    for (std::size_t k = 0; k < macro.body.size(); ++k) {
        const MetalToken& t = macro.body[k];
        bool pasteNext = k + 1 < macro.body.size() && macro.body[k + 1].is("##");
        bool pastedPrevious = k > 0 && macro.body[k - 1].is("##");
        if (t.is("##")) continue;
        Tokens piece;
        int p = parameter(t);
        // Arguments are expanded with the caller's active set, which lacks this macro, so calls
        // can nest: with F(x) defined as x + 1, F(F(1)) gives 1 + 1 + 1.
        if (p >= 0) {
            // Operands of ## are used as written, other arguments fully expanded first.
            piece = (pasteNext || pastedPrevious) ? arguments[static_cast<std::size_t>(p)] : expand(arguments[static_cast<std::size_t>(p)], active);
        } else {
            piece.push_back(t);
        }
        // The piece is a copy, so changing positions and removing its first token leaves the macro
        // body and the arguments intact.
        for (auto& q : piece) q.position = at;
        // Only the touching tokens join; the rest of the piece follows unchanged. In tex ## 0 the
        // result is tex0, and it stays an identifier because the left side was one.
        if (pastedPrevious && !out.empty() && !piece.empty()) {
            out.back().text += piece.front().text;
            if (out.back().kind != MetalToken::Kind::identifier) out.back().kind = piece.front().kind;
            piece.erase(piece.begin());
        }
        out.insert(out.end(), piece.begin(), piece.end());
        // Checked after every body token, so a large argument used many times stops early and not
        // after the whole body is built.
        limitExpansion(out, at, true);
    }
    return out;
}

void MetalPreprocessor::limitExpansion(const Tokens& tokens, const MetalSourcePosition& at, bool inMacro) const {
    // Exactly 65536 tokens still pass. In a chain where each macro uses the previous one twice,
    // starting from two tokens, the 16th macro just fits and the 17th fails.
    if (inMacro && tokens.size() > maxExpandedTokens) metalFail(at, "macro expansion is too large");
}

} // namespace velbo
