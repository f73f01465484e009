/*
 * Runs scripts in a JavaScriptCore context, builds values for them and lets them call C++
 * functions. Failures cross the border both ways: a script exception waits in `exception_` until
 * `checked` throws it as a C++ error, and a C++ exception from a host function becomes a script
 * Error. A timer set on the context's group regularly asks whether the running script must end.
 * The text helpers at the end convert between UTF-8 and the engine's UTF-16 strings.
 */
#include "JSContext.hpp"

#include "OwnedString.hpp"
#include "ScriptHeapWatch.hpp"

#include "engine/base/Interruption.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/Utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velbo {

namespace {

// The private data of one host function object, allocated in `JSContext::function` and deleted by
// `finalizeHost` when the engine collects that object. `context` is a plain pointer, so the
// context has to stay at the same address while its functions can still be called.
struct HostFunctionData {
    JSContext* context;
    JSContext::HostFunction body;
};

// The single entry point for host functions: it finds the C++ body through the object's private
// data and wraps the raw arguments in protected handles. A C++ exception must not unwind through
// the engine's C frames, so it is caught here and handed over through `exception`.
JSValueRef callHost(JSContextRef, JSObjectRef function, JSObjectRef thisObject, size_t argumentCount,
                    const JSValueRef arguments[], JSValueRef* exception) {
    auto* data = static_cast<HostFunctionData*>(JSObjectGetPrivate(function));
    JSContext& context = *data->context;
    try {
        std::vector<JSValue> args;
        args.reserve(argumentCount);
        for (size_t i = 0; i < argumentCount; ++i) args.emplace_back(&context, arguments[i]);
        JSValue self(&context, thisObject);
        JSValue result = data->body(context, self, args);
        // A body may return an empty handle; the script then sees undefined, as from a function
        // without a return statement.
        return result.ref() ? result.ref() : JSValueMakeUndefined(context.ref());
    } catch (const std::exception& error) {
        *exception = context.error(error.what()).ref();
        return JSValueMakeUndefined(context.ref());
    }
}

void finalizeHost(JSObjectRef object) { delete static_cast<HostFunctionData*>(JSObjectGetPrivate(object)); }

// Created on first use and kept for the life of the process, since a class definition belongs to
// no context and can serve them all.
JSClassRef hostFunctionClass() {
    static JSClassRef cls = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "HostFunction";
        definition.callAsFunction = callHost;
        definition.finalize = finalizeHost;
        return JSClassCreate(&definition);
    }();
    return cls;
}

// Not in the public headers, exported by the library all the same.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef, void*);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef, double, JSShouldTerminateCallback, void*);
}

constexpr double interruptPoll = 0.1;

// Asked once per period of script time; the engine does not ask again by itself, so
// a script allowed to go on is given another period.
bool shouldTerminate(JSContextRef context, void*) {
    // True makes the engine end the script with an exception. The heap limit is polled here too,
    // so a script that allocates in a loop is noticed without its cooperation.
    if (Interruption::requested() || ScriptHeapWatch::overLimit()) return true;
    JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(context), interruptPoll, shouldTerminate, nullptr);
    return false;
}

} // namespace

JSContext::JSContext() {
    JSContextGroupRef group = JSContextGroupCreate();
    // A script in an endless loop still stops when the run is interrupted: every
    // `interruptPoll` seconds of script time the engine asks whether to end it.
    JSContextGroupSetExecutionTimeLimit(group, interruptPoll, shouldTerminate, nullptr);
    // The new context retains its group, so the release below drops only this function's own
    // reference and the group goes away with the context.
    context_ = JSGlobalContextCreateInGroup(group, nullptr);
    JSContextGroupRelease(group);
}

JSContext::~JSContext() {
    // Members are destroyed after this body, and the handle's destructor unprotects its value
    // through `context_`. Left to that point it would use a released context. Other handles made
    // from this context must be gone before it for the same reason.
    exception_.reset();
    if (context_) JSGlobalContextRelease(context_);
}

// A thrown exception becomes the pending one and the result is absent, so pass the result to
// `checked` to tell the two apart from a plain value. Without a source URL the engine gets a null
// pointer rather than an empty name. Lines count from 1.
std::optional<JSValue> JSContext::evaluate(std::string_view script, std::string_view sourceURL) {
    OwnedString source(script);
    std::optional<OwnedString> url;
    if (!sourceURL.empty()) url.emplace(sourceURL);
    JSValueRef exception = nullptr;
    ScriptHeapWatch::Call call;
    JSValueRef result = JSEvaluateScript(context_, source.ref(), nullptr, url ? url->ref() : nullptr, 1, &exception);
    if (exception) {
        setException(exception);
        return std::nullopt;
    }
    if (!result) return std::nullopt;
    return JSValue(this, result);
}

JSValue JSContext::checked(const std::optional<JSValue>& value, std::string_view source) {
    // The pending exception is looked at before the value, so one left by an earlier property
    // access or conversion throws here even when `value` is present. For example, a pending
    // TypeError "x is not a function" with source "main" gives "main: TypeError: x is not a
    // function".
    if (exception_) {
        JSValue exception = *exception_;
        // Cleared before the text is made, so the context is usable again however the conversion
        // ends.
        exception_.reset();
        // A script ended for its memory reads as one whose allocation failed.
        std::string text = ScriptHeapWatch::exceeded() ? ScriptHeapWatch::message : exception.toString().value_or("");
        if (text.empty()) text = "JavaScript error";
        throw RuzodiError(std::string(source) + ": " + text);
    }
    // An empty handle counts as no result, while a script's undefined is a real value and passes.
    if (!value || !value->ref()) throw RuzodiError(std::string(source) + ": no JavaScript result");
    return *value;
}

void JSContext::setException(JSValueRef exception) { exception_ = JSValue(this, exception); }

JSValue JSContext::global() { return JSValue(this, JSContextGetGlobalObject(context_)); }
JSValue JSContext::undefined() { return JSValue(this, JSValueMakeUndefined(context_)); }
JSValue JSContext::null() { return JSValue(this, JSValueMakeNull(context_)); }
JSValue JSContext::boolean(bool value) { return JSValue(this, JSValueMakeBoolean(context_, value)); }
JSValue JSContext::number(double value) { return JSValue(this, JSValueMakeNumber(context_, value)); }

JSValue JSContext::string(std::string_view text) {
    OwnedString string(text);
    return JSValue(this, JSValueMakeString(context_, string.ref()));
}

JSValue JSContext::object() { return JSValue(this, JSObjectMake(context_, nullptr, nullptr)); }

JSValue JSContext::array(std::span<const JSValue> items) {
    std::vector<JSValueRef> refs;
    refs.reserve(items.size());
    // The C API takes no null elements, so empty handles turn into undefined. The raw pointers in
    // `refs` protect nothing; the handles in `items` keep the values alive during the call.
    for (const JSValue& item : items) refs.push_back(item.ref() ? item.ref() : JSValueMakeUndefined(context_));
    JSValueRef exception = nullptr;
    JSObjectRef array = JSObjectMakeArray(context_, refs.size(), refs.data(), &exception);
    take(exception);
    return JSValue(this, array);
}

// An exception raised while making the Error is dropped and does not become pending, because
// callers use this to report a failure of their own.
JSValue JSContext::error(std::string_view message) {
    JSValueRef argument = string(message).ref();
    JSValueRef exception = nullptr;
    JSObjectRef error = JSObjectMakeError(context_, 1, &argument, &exception);
    return JSValue(this, error);
}

JSValue JSContext::function(std::string_view name, HostFunction body) {
    // Ownership passes to the script object made on the next line; nothing else deletes this.
    auto* data = new HostFunctionData{this, std::move(body)};
    JSObjectRef function = JSObjectMake(context_, hostFunctionClass(), data);
    // Give it the name scripts see in stack traces and String(fn).
    JSValue value(this, function);
    // Function.prototype gives host functions call, apply and bind.
    JSValue prototype = global().property("Function").property("prototype");
    JSObjectSetPrototype(context_, function, prototype.ref());
    JSValueRef exception = nullptr;
    OwnedString key("name");
    // Read-only and not enumerable, like the name of an ordinary function. A failure to set it is
    // ignored, since the function works without it.
    JSObjectSetProperty(context_, function, key.ref(), string(name).ref(),
                        kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum, &exception);
    return value;
}

namespace {

// A new typed array of `length` elements and the start of its storage.
std::optional<std::pair<JSValue, std::byte*>> makeTypedArray(JSContext& context, JSTypedArrayType type, size_t length) {
    JSValueRef exception = nullptr;
    JSObjectRef array = JSObjectMakeTypedArray(context.ref(), type, length, &exception);
    if (exception || !array) return std::nullopt;
    JSValue value(&context, array);
    auto typed = value.typedArrayBytes();
    // An empty array may have no storage, so a null pointer is a failure only when elements were
    // asked for.
    if (!typed || (!typed->bytes && length > 0)) return std::nullopt;
    // Writing through the pointer is allowed because the array was just made here. The storage
    // belongs to the array, so the caller must keep the handle for as long as it uses the pointer.
    return std::pair{value, const_cast<std::byte*>(typed->bytes)};
}

} // namespace

std::optional<std::pair<JSValue, std::uint8_t*>> JSContext::uint8ClampedArray(size_t length) {
    auto made = makeTypedArray(*this, kJSTypedArrayTypeUint8ClampedArray, length);
    if (!made) return std::nullopt;
    return std::pair{made->first, reinterpret_cast<std::uint8_t*>(made->second)};
}

std::optional<std::pair<JSValue, float*>> JSContext::float32Array(size_t length) {
    auto made = makeTypedArray(*this, kJSTypedArrayTypeFloat32Array, length);
    if (!made) return std::nullopt;
    // `length` counts elements, so the storage holds 4 * `length` bytes: 256 elements take 1024.
    return std::pair{made->first, reinterpret_cast<float*>(made->second)};
}

std::optional<JSValue> JSContext::parseJSON(std::string_view json) {
    OwnedString text(json);
    // Bad JSON gives a null pointer and no pending exception. The text "null" is valid and gives a
    // script null, not an absent result.
    JSValueRef value = JSValueMakeFromJSONString(context_, text.ref());
    if (!value) return std::nullopt;
    return JSValue(this, value);
}

JSStringRef JSContext::makeString(std::string_view text) {
    // ASCII without NUL (most script text, the whole bundled compiler) becomes an 8-bit
    // string, which the engine copies and lexes at half the cost of UTF-16.
    bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte != 0 && byte < 0x80;
    });
    // The copy supplies the terminating NUL that a string_view does not promise. Empty text takes
    // this path too.
    if (plain) return JSStringCreateWithUTF8CString(std::string(text).c_str());
    // Decoded here so that NUL bytes survive and bad bytes become U+FFFD.
    std::vector<JSChar> units;
    // Enough for well-formed text: sequences of one to three bytes give one unit, and four bytes
    // give two.
    units.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto [cp, length] = Utf8::next(text, i);
        if (cp >= 0x10000) {
            // Splits the code point into a surrogate pair. U+1F600 leaves 0xF600, whose upper bits
            // 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
            cp -= 0x10000;
            units.push_back(static_cast<JSChar>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<JSChar>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<JSChar>(cp));
        }
        i += length;
    }
    return JSStringCreateWithCharacters(units.data(), units.size());
}

std::string JSContext::toUTF8(JSStringRef string) {
    const JSChar* units = JSStringGetCharactersPtr(string);
    size_t n = JSStringGetLength(string);
    std::string out;
    // A starting size that is exact for ASCII; other characters need more bytes and let the string
    // grow.
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        std::uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The extra step of `i` keeps the low half from being read again as a lone surrogate.
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD; // a lone surrogate
        }
        Utf8::append(out, u);
    }
    return out;
}

} // namespace velbo
