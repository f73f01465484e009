/*
 * Makes a JavaScriptCore string from text and releases it, skipping null.
 */
#include "OwnedString.hpp"

#include "JSContext.hpp"

namespace velbo {

OwnedString::OwnedString(std::string_view text) : ref_(JSContext::makeString(text)) {}

OwnedString::~OwnedString() {
    if (ref_) JSStringRelease(ref_);
}

} // namespace velbo
