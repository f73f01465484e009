#pragma once

#include <memory>
#include <optional>

namespace velbo {

// An optional value kept on the heap: reads like std::optional, but costs one
// pointer while absent. Large, rarely present sub-records use it so that nodes
// and commands stay small and cheap to allocate by the thousand.
template <class T>
class Indirect {
public:
    Indirect() = default;
    Indirect(std::nullopt_t) {}
    Indirect(T value) : value_(std::make_unique<T>(std::move(value))) {}
    Indirect(std::optional<T> value) {
        if (value) value_ = std::make_unique<T>(std::move(*value));
    }
    Indirect(const Indirect& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Indirect(Indirect&&) noexcept = default;
    Indirect& operator=(const Indirect& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    Indirect& operator=(Indirect&&) noexcept = default;

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_.get(); }
    T& operator*() { return *value_; }
    T* operator->() { return value_.get(); }
    std::optional<T> optional() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

    friend bool operator==(const Indirect& a, const Indirect& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }

private:
    std::unique_ptr<T> value_;
};

} // namespace velbo
