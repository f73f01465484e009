/*
 * Cuts a piece of source text into tokens in one forward scan, and defines the error function that
 * the tokenizer, preprocessor and translator share. Each pass of the loop either skips white
 * space, a continuation or a comment, or reads one token; the skipping branches only leave marks
 * in lineStart and space, which the next token picks up and clears. The preprocessor relies on
 * those marks to find directives and to tell F(x) from F (x).
 */
#include "engine/msl/MetalTokenizer.hpp"

#include "engine/base/RuzodiError.hpp"

#include <cctype>
#include <string_view>

namespace velbo {

void metalFail(const MetalSourcePosition& position, const std::string& message) {
    // A position without a piece is reported under program_source, so an error at the default
    // position begins with program_source:1:1.
    std::string piece = position.piece ? *position.piece : std::string("program_source");
    throw RuzodiError(piece + ":" + std::to_string(position.line) + ":" + std::to_string(position.column) +
                      ": error: " + message);
}

namespace {

// The cast matters because the ctype functions are undefined for negative values, which bytes
// above 127 can be where char is signed.
bool identifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identifierPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Longest first, so that "<<=" wins over "<<" and "<".
constexpr std::string_view punctuators[] = {"<<=", ">>=", "...", "::", "->", "++", "--", "<<", ">>", "<=", ">=", "==", "!=",
                                            "&&", "||", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "##"};

} // namespace

std::vector<MetalToken> MetalTokenizer::tokenize(const MetalSourcePiece& piece) {
    std::vector<MetalToken> tokens;
    const std::string& s = piece.text;
    std::size_t i = 0;
    int line = 1;
    int column = 1;
    bool lineStart = true;
    bool space = false;
    // All movement goes through here so that line and column stay in step with i. It stops at the
    // end of the text, so callers may ask for more than is left.
    auto advance = [&](std::size_t n) {
        for (std::size_t k = 0; k < n && i < s.size(); ++k, ++i) {
            if (s[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
    };
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n') {
            advance(1);
            lineStart = true;
            space = true;
            continue;
        }
        // Skips 2 characters, or 3 with a carriage return. The lineStart mark is not set, which
        // keeps a continued directive on one logical line.
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\n' || (s[i + 1] == '\r' && i + 2 < s.size() && s[i + 2] == '\n'))) {
            advance(s[i + 1] == '\n' ? 2 : 3);
            space = true;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            advance(1);
            space = true;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            // Stops in front of the newline, so that the newline branch above marks the next token
            // as a line start. A backslash right before a newline carries the comment on to the
            // next line.
            while (i < s.size() && s[i] != '\n') {
                if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') advance(1);
                advance(1);
            }
            space = true;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            MetalSourcePosition start{&piece.name, line, column};
            std::size_t close = s.find("*/", i + 2);
            if (close == std::string::npos) metalFail(start, "unterminated /* comment");
            advance(close + 2 - i);
            space = true;
            continue;
        }
        MetalToken token;
        // Points at the piece's own name, so the piece must outlive its tokens.
        token.position = {&piece.name, line, column};
        token.lineStart = lineStart;
        token.spaceBefore = space;
        lineStart = false;
        space = false;
        std::size_t start = i;
        if (identifierStart(c)) {
            while (i < s.size() && identifierPart(s[i])) advance(1);
            token.kind = MetalToken::Kind::identifier;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            // A pp-number: digits, letters, dots and signed exponents.
            while (i < s.size()) {
                char d = s[i];
                // A sign belongs to the number only after an exponent letter, and in hexadecimal e
                // is a digit: 1e+5 and 0x1p-3 are one token each, while 0x1e+5 is three.
                if ((d == '+' || d == '-') && i > start && (s[i - 1] == 'e' || s[i - 1] == 'E' || s[i - 1] == 'p' || s[i - 1] == 'P') &&
                    !(s[start] == '0' && start + 1 < s.size() && (s[start + 1] == 'x' || s[start + 1] == 'X') && (s[i - 1] == 'e' || s[i - 1] == 'E'))) {
                    advance(1);
                } else if (identifierPart(d) || d == '.') {
                    advance(1);
                } else {
                    break;
                }
            }
            token.kind = MetalToken::Kind::number;
        } else if (c == '"' || c == '\'') {
            advance(1);
            while (i < s.size() && s[i] != c && s[i] != '\n') advance(s[i] == '\\' ? 2 : 1);
            // A literal may not cross a line end. Its text keeps the quotes and escapes as
            // written.
            if (i >= s.size() || s[i] != c) metalFail(token.position, "missing terminating " + std::string(1, c) + " character");
            advance(1);
            token.kind = MetalToken::Kind::text;
        } else {
            std::size_t length = 1;
            // The first match wins, hence the order of the table. Any character not matched here
            // becomes a punctuation token of length 1.
            for (std::string_view candidate : punctuators) {
                if (s.compare(i, candidate.size(), candidate) == 0) {
                    length = candidate.size();
                    break;
                }
            }
            advance(length);
            token.kind = MetalToken::Kind::punctuation;
        }
        token.text = s.substr(start, i - start);
        tokens.push_back(std::move(token));
    }
    return tokens;
}

} // namespace velbo
