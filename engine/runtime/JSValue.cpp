/*
 * Holds a script value on the C++ side and protects it from the garbage collector for as long as
 * the handle lives. Protection is counted by the engine, so each copy adds its own and each
 * destructor takes one away. Reads, writes, numeric conversions and calls go through the C API and
 * leave a script exception pending in the owning context, where `JSContext::checked` picks it up.
 * An empty handle, such as one moved from, has no value and mostly behaves like undefined.
 */
#include "JSValue.hpp"

#include "JSContext.hpp"
#include "OwnedString.hpp"
#include "ScriptHeapWatch.hpp"

#include <cmath>
#include <utility>

namespace velbo {

// The context is kept as a plain pointer and must outlive the handle. With either pointer null
// nothing is protected, and the destructor skips the release by the same test.
JSValue::JSValue(JSContext* context, JSValueRef value) : context_(context), value_(value) {
    if (context_ && value_) JSValueProtect(context_->ref(), value_);
}

JSValue::JSValue(const JSValue& other) : JSValue(other.context_, other.value_) {}

// The protection moves along with the pointers, so the engine's count stays as it is. The source
// is emptied, or its destructor would release the value a second time.
JSValue::JSValue(JSValue&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)), value_(std::exchange(other.value_, nullptr)) {}

JSValue& JSValue::operator=(const JSValue& other) {
    // The temporary protects the new value before the move assignment releases the old one, so a
    // value reachable only through the old one survives.
    if (this != &other) *this = JSValue(other);
    return *this;
}

JSValue& JSValue::operator=(JSValue&& other) noexcept {
    // Without this test a self-move would release the protection and then go on using the value.
    if (this != &other) {
        if (context_ && value_) JSValueUnprotect(context_->ref(), value_);
        context_ = std::exchange(other.context_, nullptr);
        value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
}

JSValue::~JSValue() {
    if (context_ && value_) JSValueUnprotect(context_->ref(), value_);
}

// Null for anything but an object, which the accessors below use as their type test. The cast only
// removes const: both reference types point to the same opaque struct.
JSObjectRef JSValue::objectRef() const {
    if (!isObject()) return nullptr;
    return const_cast<JSObjectRef>(reinterpret_cast<const OpaqueJSValue*>(value_));
}

// A missing value counts as undefined here and fails the other type tests, `isNull` included.
bool JSValue::isUndefined() const { return !value_ || JSValueIsUndefined(context_->ref(), value_); }
bool JSValue::isNull() const { return value_ && JSValueIsNull(context_->ref(), value_); }
bool JSValue::isBoolean() const { return value_ && JSValueIsBoolean(context_->ref(), value_); }
bool JSValue::isNumber() const { return value_ && JSValueIsNumber(context_->ref(), value_); }
bool JSValue::isString() const { return value_ && JSValueIsString(context_->ref(), value_); }
bool JSValue::isObject() const { return value_ && JSValueIsObject(context_->ref(), value_); }
bool JSValue::isArray() const { return value_ && JSValueIsArray(context_->ref(), value_); }

bool JSValue::isFunction() const {
    JSObjectRef object = objectRef();
    return object && JSObjectIsFunction(context_->ref(), object);
}

// Converts as String(value) does for most values, which may run a script's own toString. A failure
// gives an absent result and is not left pending, unlike in `toNumber`; `checked` relies on this
// when it turns an exception into text.
std::optional<std::string> JSValue::toString() const {
    if (!value_) return std::nullopt;
    JSValueRef exception = nullptr;
    OwnedString string(JSValueToStringCopy(context_->ref(), value_, &exception));
    if (exception || !string.ref()) return std::nullopt;
    return JSContext::toUTF8(string.ref());
}

std::optional<JSValue::TypedBytes> JSValue::typedArrayBytes() const {
    if (!context_ || !value_) return std::nullopt;
    JSContextRef context = context_->ref();
    JSValueRef exception = nullptr;
    JSTypedArrayType type = JSValueGetTypedArrayType(context, value_, &exception);
    // A bare ArrayBuffer is refused as well: it has bytes but no element type or view.
    if (exception || type == kJSTypedArrayTypeNone || type == kJSTypedArrayTypeArrayBuffer) return std::nullopt;
    JSObjectRef object = objectRef();
    size_t length = JSObjectGetTypedArrayByteLength(context, object, &exception);
    // The offset counts bytes from the start of the buffer. A Float32Array of 3 elements placed at
    // byte 8 gives a length of 12 and a pointer to base + 8.
    size_t offset = JSObjectGetTypedArrayByteOffset(context, object, &exception);
    // The buffer's base plus the view's offset, whatever the bytes pointer of the view
    // itself includes in this engine version.
    JSObjectRef buffer = JSObjectGetTypedArrayBuffer(context, object, &exception);
    if (exception || !buffer) return std::nullopt;
    auto* base = static_cast<const std::byte*>(JSObjectGetArrayBufferBytesPtr(context, buffer, &exception));
    // A view of zero bytes may have no base; it is returned with a null pointer and length 0.
    // Otherwise the pointer is into script memory and is usable only while the array keeps that
    // buffer.
    if (exception || (!base && length > 0)) return std::nullopt;
    return TypedBytes{type, base ? base + offset : nullptr, length};
}

double JSValue::toNumber() const {
    // NaN, which is also what Number(undefined) gives.
    if (!value_) return 0.0 / 0.0;
    JSValueRef exception = nullptr;
    double number = JSValueToNumber(context_->ref(), value_, &exception);
    context_->take(exception);
    return number;
}

// Follows the script rule for `n | 0`: drop the fraction, wrap modulo 2^32, then read the upper
// half as negative. 4294967295 becomes -1, and 2147483648.5 becomes -2147483648. The wrapping is
// done in doubles because casting an out-of-range double to an integer is undefined in C++. NaN
// and the infinities give 0.
std::int32_t JSValue::toInt32() const {
    double n = toNumber();
    if (!std::isfinite(n)) return 0;
    double m = std::fmod(std::trunc(n), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<std::int32_t>(m >= 2147483648.0 ? m - 4294967296.0 : m);
}

bool JSValue::toBool() const { return value_ && JSValueToBoolean(context_->ref(), value_); }

// Returns undefined for a non-object, so lookups can be chained and tested once at the end.
// Primitives are not boxed: "length" of a string value is undefined here. A getter that throws
// leaves its exception pending and also reads as undefined.
JSValue JSValue::property(std::string_view name) const {
    JSObjectRef object = objectRef();
    if (!object) return JSValue(context_, context_ ? JSValueMakeUndefined(context_->ref()) : nullptr);
    OwnedString key(name);
    JSValueRef exception = nullptr;
    JSValueRef result = JSObjectGetProperty(context_->ref(), object, key.ref(), &exception);
    context_->take(exception);
    return JSValue(context_, result ? result : JSValueMakeUndefined(context_->ref()));
}

// Works on any object, with the same fallbacks as `property`; an index past the end of an array
// reads as undefined.
JSValue JSValue::at(unsigned index) const {
    JSObjectRef object = objectRef();
    if (!object) return JSValue(context_, context_ ? JSValueMakeUndefined(context_->ref()) : nullptr);
    JSValueRef exception = nullptr;
    JSValueRef result = JSObjectGetPropertyAtIndex(context_->ref(), object, index, &exception);
    context_->take(exception);
    return JSValue(context_, result ? result : JSValueMakeUndefined(context_->ref()));
}

void JSValue::setProperty(std::string_view name, const JSValue& value) const {
    JSObjectRef object = objectRef();
    // Writing to a non-object does nothing and raises no error. On an object, an empty `value` is
    // stored as undefined and a throwing setter leaves its exception pending.
    if (!object) return;
    OwnedString key(name);
    JSValueRef exception = nullptr;
    JSObjectSetProperty(context_->ref(), object, key.ref(), value.ref() ? value.ref() : JSValueMakeUndefined(context_->ref()),
                        kJSPropertyAttributeNone, &exception);
    context_->take(exception);
}

bool JSValue::hasProperty(std::string_view name) const {
    JSObjectRef object = objectRef();
    if (!object) return false;
    OwnedString key(name);
    return JSObjectHasProperty(context_->ref(), object, key.ref());
}

unsigned JSValue::length() const {
    // Only real arrays have a length here; typed arrays and objects with a length property give 0.
    // An array's length is at most 2^32 - 1, so it fits the cast below.
    if (!isArray()) return 0;
    double n = property("length").toNumber();
    return n > 0 ? static_cast<unsigned>(n) : 0;
}

// All or nothing: ["a", "b"] gives both strings, ["a", 1] gives an absent result, and an empty
// array gives an empty vector. Numbers are not converted, and a hole fails because it reads as
// undefined.
std::optional<std::vector<std::string>> JSValue::toStringArray() const {
    if (!isArray()) return std::nullopt;
    std::vector<std::string> items;
    unsigned n = length();
    items.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        JSValue item = at(i);
        if (!item.isString()) return std::nullopt;
        items.push_back(item.toString().value_or(""));
    }
    return items;
}

namespace {

// Raw pointers for a C API call, with undefined in place of empty handles. They are not protected,
// so `values` must stay alive until the call is over.
std::vector<JSValueRef> refs(JSContext* context, std::span<const JSValue> values) {
    std::vector<JSValueRef> out;
    out.reserve(values.size());
    for (const JSValue& v : values) out.push_back(v.ref() ? v.ref() : JSValueMakeUndefined(context->ref()));
    return out;
}

} // namespace

std::optional<JSValue> JSValue::call(std::span<const JSValue> arguments, const JSValue& thisValue) const {
    JSObjectRef function = objectRef();
    if (!function || !JSObjectIsFunction(context_->ref(), function)) {
        // Made pending like a script exception, so `checked` reports both in the same way. The
        // handle needs a context even on this path.
        context_->setException(context_->error("Value is not a function").ref());
        return std::nullopt;
    }
    auto args = refs(context_, arguments);
    JSValueRef exception = nullptr;
    ScriptHeapWatch::Call call;
    // A `thisValue` that is not an object becomes a null pointer, for which the engine uses the
    // global object as `this`.
    JSValueRef result = JSObjectCallAsFunction(context_->ref(), function, thisValue.objectRef(), args.size(),
                                               args.data(), &exception);
    if (exception) {
        context_->setException(exception);
        return std::nullopt;
    }
    if (!result) return std::nullopt;
    return JSValue(context_, result);
}

std::optional<JSValue> JSValue::construct(std::span<const JSValue> arguments) const {
    JSObjectRef constructor = objectRef();
    // Not every function can be used with `new`; an arrow function, for one, is turned away here.
    if (!constructor || !JSObjectIsConstructor(context_->ref(), constructor)) {
        context_->setException(context_->error("Value is not a constructor").ref());
        return std::nullopt;
    }
    auto args = refs(context_, arguments);
    JSValueRef exception = nullptr;
    ScriptHeapWatch::Call call;
    JSObjectRef result = JSObjectCallAsConstructor(context_->ref(), constructor, args.size(), args.data(), &exception);
    // As in `call`, the exception is stored before returning, so an absent result can be explained
    // by `checked`.
    if (exception) {
        context_->setException(exception);
        return std::nullopt;
    }
    if (!result) return std::nullopt;
    return JSValue(context_, result);
}

} // namespace velbo
