#pragma once

#include <utility>

namespace velbo {

// Told after an observed property of its owner changed.
class ObservationRegistrar {
public:
    virtual void didChange(int property) = 0;

protected:
    ~ObservationRegistrar() = default;
};

// When an observed property notifies: only when a write changes its value, or on every
// write (for values without a meaningful equality, or whose every assignment matters).
enum class Notify { onChange, always };

// An observed property: reads return the stored value; writes store it and tell the
// owner's registrar, which emits the owner's change signal. In-place changes through
// mutate() notify once, without comparing.
template <class T, Notify rule = Notify::onChange>
class Observed {
public:
    Observed(ObservationRegistrar& registrar, int property, T initial = T{})
        : registrar_(registrar), property_(property), value_(std::move(initial)) {}
    Observed(const Observed&) = delete;
    Observed& operator=(const Observed&) = delete;

    const T& operator()() const { return value_; }
    const T& get() const { return value_; }

    void set(T value) {
        if constexpr (rule == Notify::onChange) {
            bool same = value_ == value;
            value_ = std::move(value);
            if (same) return;
        } else {
            value_ = std::move(value);
        }
        registrar_.didChange(property_);
    }

    template <class F>
    void mutate(F&& change) {
        std::forward<F>(change)(value_);
        registrar_.didChange(property_);
    }

private:
    ObservationRegistrar& registrar_;
    int property_;
    T value_;
};

} // namespace velbo
