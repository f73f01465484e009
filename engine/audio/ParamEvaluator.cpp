#include "engine/audio/ParamEvaluator.hpp"

#include "engine/audio/AudioParam.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

using Kind = AutomationEvent::Kind;

namespace {

bool isRamp(Kind kind) { return kind == Kind::linearRamp || kind == Kind::exponentialRamp; }
bool isTargetCurve(const AutomationEvent& e) { return e.kind == Kind::setTarget && e.timeConstant > 0; }

void fill(float* out, std::int64_t n, double value) {
    std::fill(out, out + n, static_cast<float>(value));
}

} // namespace

ParamEvaluator::ParamEvaluator(double defaultValue_, std::vector<AutomationEvent> events_, bool isStaticConstant_,
                               bool hasModulators_, AudioParam* owner_)
    : defaultValue(defaultValue_), events(std::move(events_)), isStaticConstant(isStaticConstant_),
      staticValue(events.empty() ? defaultValue_ : events[0].value), hasModulators(hasModulators_), owner(owner_) {
    justBefore_.resize(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i == 0) {
            justBefore_[i] = defaultValue;
            continue;
        }
        const AutomationEvent& prev = events[i - 1];
        justBefore_[i] = isTargetCurve(prev)
            ? prev.value + (justBefore_[i - 1] - prev.value) * std::exp(-(events[i].time - prev.time) / prev.timeConstant)
            : prev.value;
    }
}

std::size_t ParamEvaluator::lookup(double t) {
    const std::size_t n = events.size();
    std::size_t e;
    if (cursor >= 0 && static_cast<std::size_t>(cursor) < n && events[static_cast<std::size_t>(cursor)].time <= t) {
        e = static_cast<std::size_t>(cursor);
        while (e + 1 < n && events[e + 1].time <= t) ++e;
    } else {
        auto after = std::upper_bound(events.begin(), events.end(), t,
                                      [](double time, const AutomationEvent& ev) { return time < ev.time; });
        e = static_cast<std::size_t>(after - events.begin()) - 1;
    }
    cursor = static_cast<std::int64_t>(e);
    return e;
}

double ParamEvaluator::valueAfter(std::size_t e, double t) const {
    const AutomationEvent& ev = events[e];
    if (isTargetCurve(ev)) return ev.value + (justBefore_[e] - ev.value) * std::exp(-(t - ev.time) / ev.timeConstant);
    return ev.value;
}

double ParamEvaluator::computedValue(double t) {
    const std::size_t n = events.size();
    if (n == 0 || t < events[0].time) return defaultValue;
    if (t >= events[n - 1].time) {
        cursor = static_cast<std::int64_t>(n - 1);
        return valueAfter(n - 1, t);
    }
    const std::size_t e = lookup(t);
    if (e == n - 1) return valueAfter(e, t);
    const AutomationEvent& next = events[e + 1];
    if (!isRamp(next.kind)) return valueAfter(e, t);

    // The ramp runs from this event's time; after a target it starts from the value just before it.
    const double t0 = events[e].time, t1 = next.time, v1 = next.value;
    const double v0 = events[e].kind == Kind::setTarget ? justBefore_[e] : events[e].value;
    if (t >= t1) return v1;
    const double p = t0 < t1 ? (t - t0) / (t1 - t0) : 1.0;
    if (next.kind == Kind::linearRamp) return v0 + (v1 - v0) * p;
    if (v0 == 0 || ((v0 < 0) != (v1 < 0))) return v0;
    return v0 * std::pow(v1 / v0, p);
}

double ParamEvaluator::kRateValue(double t) {
    double value = isStaticConstant ? staticValue : computedValue(t);
    if (hasModulators && owner && owner->hasModulators && owner->modulationCount >= 1)
        value += owner->modulationBuffer[0];
    return value;
}

void ParamEvaluator::render(double t0, std::int64_t n, double sampleRate, float* out) {
    if (n < 1) return;
    if (isStaticConstant) {
        fill(out, n, staticValue);
        return;
    }
    const double dt = 1.0 / sampleRate;
    const double tLast = t0 + dt * static_cast<double>(n - 1);
    const std::size_t count = events.size();
    auto perFrame = [&] {
        for (std::int64_t k = 0; k < n; ++k) out[k] = static_cast<float>(computedValue(t0 + dt * static_cast<double>(k)));
    };
    auto targetCurve = [&](std::size_t e) {
        const AutomationEvent& ev = events[e];
        double distance = (justBefore_[e] - ev.value) * std::exp(-(t0 - ev.time) / ev.timeConstant);
        const double decay = std::exp(-dt / ev.timeConstant);
        for (std::int64_t k = 0; k < n; ++k) {
            out[k] = static_cast<float>(ev.value + distance);
            distance *= decay;
        }
    };

    if (count == 0 || events[0].time > tLast) {
        fill(out, n, defaultValue);
    } else if (t0 < events[0].time) {
        perFrame();
    } else {
        const std::size_t e = lookup(t0);
        const AutomationEvent& ev = events[e];
        if (e == count - 1) {
            if (isTargetCurve(ev)) targetCurve(e);
            else fill(out, n, ev.value);
        } else if (tLast >= events[e + 1].time) {
            perFrame();
        } else {
            // The whole block lies inside one segment: one or two transcendentals, then a recurrence.
            const AutomationEvent& next = events[e + 1];
            const double segStart = ev.time, segEnd = next.time, v1 = next.value;
            const double v0 = ev.kind == Kind::setTarget ? justBefore_[e] : ev.value;
            if (next.kind == Kind::exponentialRamp) {
                if (v0 != 0 && ((v0 < 0) == (v1 < 0))) {
                    if (segEnd > segStart) {
                        const double ratio = v1 / v0;
                        double v = v0 * std::pow(ratio, (t0 - segStart) / (segEnd - segStart));
                        const double step = std::pow(ratio, dt / (segEnd - segStart));
                        for (std::int64_t k = 0; k < n; ++k) {
                            out[k] = static_cast<float>(v);
                            v *= step;
                        }
                    } else {
                        fill(out, n, v1);
                    }
                } else {
                    fill(out, n, v0);
                }
            } else if (next.kind == Kind::linearRamp) {
                if (segEnd > segStart) {
                    const double slope = (v1 - v0) / (segEnd - segStart);
                    double v = v0 + (t0 - segStart) * slope;
                    const double step = dt * slope;
                    for (std::int64_t k = 0; k < n; ++k) {
                        out[k] = static_cast<float>(v);
                        v += step;
                    }
                } else {
                    fill(out, n, v1);
                }
            } else if (isTargetCurve(ev)) {
                targetCurve(e);
            } else {
                fill(out, n, ev.value);
            }
        }
    }

    if (hasModulators && owner && owner->hasModulators && owner->modulationCount >= n) {
        const float* mod = owner->modulationBuffer.data();
        for (std::int64_t k = 0; k < n; ++k) out[k] += mod[k];
    }
}

} // namespace velbo
