#pragma once

#include "JSValue.hpp"

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace velbo {

// A JavaScriptCore global context with a virtual machine of its own, used by one
// thread at a time. Script exceptions are kept as the pending exception, as the
// engine's object API does, until `checked` turns them into a RuzodiError.
class JSContext {
public:
    // A host function. Throwing RuzodiError (or any std::exception) raises a script
    // Error carrying its description.
    using HostFunction = std::function<JSValue(JSContext&, const JSValue& thisValue, std::span<const JSValue> arguments)>;

    JSContext();
    ~JSContext();
    JSContext(const JSContext&) = delete;
    JSContext& operator=(const JSContext&) = delete;

    JSGlobalContextRef ref() const { return context_; }

    // Evaluates a plain script; absent when it throws.
    std::optional<JSValue> evaluate(std::string_view script, std::string_view sourceURL = {});

    // The check after every call into the context: a pending exception becomes
    // RuzodiError "<source>: <String(exception)>" and is cleared; a missing result
    // becomes "<source>: no JavaScript result".
    JSValue checked(const std::optional<JSValue>& value, std::string_view source);

    const std::optional<JSValue>& exception() const { return exception_; }
    void setException(JSValueRef exception);
    void clearException() { exception_.reset(); }
    // Keeps `exception` as pending when it is set; used after raw C API calls.
    void take(JSValueRef exception) {
        if (exception) setException(exception);
    }

    JSValue global();
    JSValue undefined();
    JSValue null();
    JSValue boolean(bool value);
    JSValue number(double value);
    JSValue string(std::string_view text);
    JSValue object();
    JSValue array(std::span<const JSValue> items);
    JSValue error(std::string_view message);
    JSValue function(std::string_view name, HostFunction body);
    // A zero-filled Uint8ClampedArray of `length` bytes and its storage; absent when
    // the engine cannot make it.
    std::optional<std::pair<JSValue, std::uint8_t*>> uint8ClampedArray(size_t length);
    // A zero-filled Float32Array of `length` elements and its storage; absent when the
    // engine cannot make it.
    std::optional<std::pair<JSValue, float*>> float32Array(size_t length);
    // A JSON text parsed into a value; absent when it is not JSON.
    std::optional<JSValue> parseJSON(std::string_view json);

    // A new JSString from UTF-8 text, owned by the caller (OwnedString holds one).
    static JSStringRef makeString(std::string_view text);
    // JSString to UTF-8 text.
    static std::string toUTF8(JSStringRef string);

private:
    JSGlobalContextRef context_ = nullptr;
    std::optional<JSValue> exception_;
};

} // namespace velbo
