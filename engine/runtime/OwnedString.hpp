#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <string_view>

namespace velbo {

// A JavaScriptCore string, released when it goes: every JSStringRef the engine makes or
// is handed lives in one of these.
class OwnedString {
public:
    // From UTF-8 text (bad bytes become U+FFFD, NUL bytes stay).
    explicit OwnedString(std::string_view text);
    // Takes over a string the engine returned (null allowed).
    explicit OwnedString(JSStringRef adopted) noexcept : ref_(adopted) {}
    ~OwnedString();
    OwnedString(const OwnedString&) = delete;
    OwnedString& operator=(const OwnedString&) = delete;

    JSStringRef ref() const { return ref_; }

private:
    JSStringRef ref_;
};

} // namespace velbo
