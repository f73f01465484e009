#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

class JSContext;

// A script value kept alive while this handle lives. A handle must not outlive
// its context. Failing operations leave the exception pending on the context,
// like the engine's own context object does, for `JSContext::checked` to report.
class JSValue {
public:
    JSValue() noexcept : context_(nullptr), value_(nullptr) {}
    JSValue(JSContext* context, JSValueRef value);
    JSValue(const JSValue& other);
    JSValue(JSValue&& other) noexcept;
    JSValue& operator=(const JSValue& other);
    JSValue& operator=(JSValue&& other) noexcept;
    ~JSValue();

    JSContext* context() const { return context_; }
    JSValueRef ref() const { return value_; }
    JSObjectRef objectRef() const; // null when not an object

    bool isUndefined() const;
    bool isNull() const;
    bool isUndefinedOrNull() const { return isUndefined() || isNull(); }
    bool isBoolean() const;
    bool isNumber() const;
    bool isString() const;
    bool isObject() const;
    bool isArray() const;
    bool isFunction() const;

    // JavaScript's String(value); absent when the conversion throws.
    std::optional<std::string> toString() const;
    double toNumber() const;
    // The script engine's ToInt32: ToNumber, truncated, wrapped into 32 bits (NaN is 0).
    std::int32_t toInt32() const;
    bool toBool() const;

    JSValue property(std::string_view name) const;
    JSValue at(unsigned index) const;
    void setProperty(std::string_view name, const JSValue& value) const;
    bool hasProperty(std::string_view name) const;
    // The length of an array, or 0.
    unsigned length() const;
    // An array of texts; absent when this is not an array of strings.
    std::optional<std::vector<std::string>> toStringArray() const;

    // The bytes a typed array views (its own offset and length) and its kind; absent
    // when this is not a typed array or its storage is not available.
    struct TypedBytes {
        JSTypedArrayType type;
        const std::byte* bytes;
        size_t length;
    };
    std::optional<TypedBytes> typedArrayBytes() const;

    // Absent when the call throws (the exception is then pending on the context).
    std::optional<JSValue> call(std::span<const JSValue> arguments = {}, const JSValue& thisValue = {}) const;
    std::optional<JSValue> construct(std::span<const JSValue> arguments = {}) const;

private:
    JSContext* context_;
    JSValueRef value_;
};

} // namespace velbo
