#pragma once

#include <string>

namespace velbo {

// Where a token came from: the piece's name and a 1-based line and column inside it.
struct MetalSourcePosition {
    const std::string* piece = nullptr;
    int line = 1;
    int column = 1;
};

struct MetalToken {
    enum class Kind { identifier, number, punctuation, text, end };

    Kind kind = Kind::end;
    std::string text;
    MetalSourcePosition position;
    bool lineStart = false; // first token of its line: directives begin here
    bool spaceBefore = false;

    bool is(const char* value) const { return kind != Kind::end && kind != Kind::text && text == value; }
};

// Throws the translator's error "<piece>:<line>:<column>: error: <message>".
[[noreturn]] void metalFail(const MetalSourcePosition& position, const std::string& message);

} // namespace velbo
