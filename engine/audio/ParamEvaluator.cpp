/*
 * Turns a time-ordered list of automation events into parameter values, either one at a time or as
 * a block of floats. For a block, curve first decides whether it is a constant, a recurrence
 * inside one segment, or a mix of segments that must be computed frame by frame; render then
 * carries that out and adds modulation. Single values and the frame-by-frame case go through
 * computedValue. Lookups share a cursor that moves with time, so even reading a value changes the
 * object. Recurrences of several parameters can also be run together in vector lanes.
 */
#include "engine/audio/ParamEvaluator.hpp"

#include "engine/audio/AudioParam.hpp"
#include "engine/audio/LaneFrames.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velbo {

using Kind = AutomationEvent::Kind;

namespace {

bool isRamp(Kind kind) { return kind == Kind::linearRamp || kind == Kind::exponentialRamp; }
// A target whose time constant is not positive has no curve: it counts as a plain jump to its
// value.
bool isTargetCurve(const AutomationEvent& e) { return e.kind == Kind::setTarget && e.timeConstant > 0; }

void fill(float* out, std::int64_t n, double value) {
    std::fill(out, out + n, static_cast<float>(value));
}

} // namespace

// staticValue reads the member events, not the moved-from parameter, which works because events is
// declared before it in the class.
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
        // Each entry builds on the one before, so the order matters. With a default of 0, a target
        // of 1 at time 0 and a time constant of 1, an event at time 1 gets 1 + (0 - 1) * exp(-1),
        // about 0.632.
        justBefore_[i] = isTargetCurve(prev)
            ? prev.value + (justBefore_[i - 1] - prev.value) * std::exp(-(events[i].time - prev.time) / prev.timeConstant)
            : prev.value;
    }
}

std::size_t ParamEvaluator::lookup(double t) {
    const std::size_t n = events.size();
    std::size_t e;
    // While time advances, the search resumes from the last segment found; if time went back, a
    // binary search replaces it. Both choose the last of several events at the same time.
    if (cursor >= 0 && static_cast<std::size_t>(cursor) < n && events[static_cast<std::size_t>(cursor)].time <= t) {
        e = static_cast<std::size_t>(cursor);
        while (e + 1 < n && events[e + 1].time <= t) ++e;
    } else {
        auto after = std::upper_bound(events.begin(), events.end(), t,
                                      [](double time, const AutomationEvent& ev) { return time < ev.time; });
        // A t before the first event would make this subtraction wrap around, so callers rule that
        // out first.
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
    // With sorted events and t below the last event's time, only a NaN t ends up here; without
    // this check the next line would read past the end.
    if (e == n - 1) return valueAfter(e, t);
    const AutomationEvent& next = events[e + 1];
    if (!isRamp(next.kind)) return valueAfter(e, t);

    // The ramp runs from this event's time; after a target it starts from the value just before it.
    const double t0 = events[e].time, t1 = next.time, v1 = next.value;
    const double v0 = events[e].kind == Kind::setTarget ? justBefore_[e] : events[e].value;
    if (t >= t1) return v1;
    const double p = t0 < t1 ? (t - t0) / (t1 - t0) : 1.0;
    if (next.kind == Kind::linearRamp) return v0 + (v1 - v0) * p;
    // No exponential path leads from zero or across it, so the start value is held until the
    // ramp's end time, when the value jumps to v1. Otherwise a ramp from 1 to 4 passes through 1 *
    // 4^0.5 = 2 at its midpoint.
    if (v0 == 0 || ((v0 < 0) != (v1 < 0))) return v0;
    return v0 * std::pow(v1 / v0, p);
}

double ParamEvaluator::kRateValue(double t) {
    double value = isStaticConstant ? staticValue : computedValue(t);
    if (hasModulators && owner && owner->hasModulators && owner->modulationCount >= 1)
        value += owner->modulationBuffer[0];
    return value;
}

// Expects n of at least 1, which render checks itself. Modulation is not included, so whoever runs
// the result directly has to add it.
ParamEvaluator::Curve ParamEvaluator::curve(double t0, std::int64_t n, double sampleRate) {
    using C = Curve::Kind;
    using R = Recurrence::Kind;
    if (isStaticConstant) return {C::fill, staticValue, {}};
    const double dt = 1.0 / sampleRate;
    const double tLast = t0 + dt * static_cast<double>(n - 1);
    const std::size_t count = events.size();
    auto targetCurve = [&](std::size_t e) {
        const AutomationEvent& ev = events[e];
        // The distance to the target is computed exactly at t0 and then shrinks by the same factor
        // each frame, which gives target + distance * decay^k at frame k.
        const double distance = (justBefore_[e] - ev.value) * std::exp(-(t0 - ev.time) / ev.timeConstant);
        const double decay = std::exp(-dt / ev.timeConstant);
        return Curve{C::recurrence, 0, {R::target, distance, decay, ev.value}};
    };

    if (count == 0 || events[0].time > tLast) return {C::fill, defaultValue, {}};
    // The first event falls inside this block, so its early frames hold the default and the later
    // ones do not.
    if (t0 < events[0].time) return {C::perFrame, 0, {}};
    const std::size_t e = lookup(t0);
    const AutomationEvent& ev = events[e];
    if (e == count - 1) return isTargetCurve(ev) ? targetCurve(e) : Curve{C::fill, ev.value, {}};
    // At 48 kHz, a block of 128 frames from t0 = 0 has its last frame at about 2.65 ms: an event
    // at 2 ms forces the frame-by-frame path, one at 3 ms does not.
    if (tLast >= events[e + 1].time) return {C::perFrame, 0, {}};
    // The whole block lies inside one segment: one or two transcendentals, then a recurrence.
    const AutomationEvent& next = events[e + 1];
    const double segStart = ev.time, segEnd = next.time, v1 = next.value;
    const double v0 = ev.kind == Kind::setTarget ? justBefore_[e] : ev.value;
    if (next.kind == Kind::exponentialRamp) {
        if (v0 == 0 || ((v0 < 0) != (v1 < 0))) return {C::fill, v0, {}};
        if (!(segEnd > segStart)) return {C::fill, v1, {}};
        const double ratio = v1 / v0;
        const double v = v0 * std::pow(ratio, (t0 - segStart) / (segEnd - segStart));
        const double step = std::pow(ratio, dt / (segEnd - segStart));
        return {C::recurrence, 0, {R::multiply, v, step, 0}};
    }
    if (next.kind == Kind::linearRamp) {
        if (!(segEnd > segStart)) return {C::fill, v1, {}};
        const double slope = (v1 - v0) / (segEnd - segStart);
        // For a ramp from 0 to 1 over one second, a block starting halfway begins at 0.5 and adds
        // 1/48000 per frame at 48 kHz.
        return {C::recurrence, 0, {R::add, v0 + (t0 - segStart) * slope, dt * slope, 0}};
    }
    if (isTargetCurve(ev)) return targetCurve(e);
    return {C::fill, ev.value, {}};
}

namespace {

// The running value stays in double and is rounded only when stored, so float rounding never feeds
// back. What double error builds up ends with the block, as curve computes a fresh start for the
// next one.
void runRecurrence(const ParamEvaluator::Recurrence& r, std::int64_t n, float* out) {
    using R = ParamEvaluator::Recurrence::Kind;
    double v = r.start;
    switch (r.kind) {
    case R::add:
        for (std::int64_t k = 0; k < n; ++k) {
            out[k] = static_cast<float>(v);
            v += r.step;
        }
        break;
    case R::multiply:
        for (std::int64_t k = 0; k < n; ++k) {
            out[k] = static_cast<float>(v);
            v *= r.step;
        }
        break;
    case R::target:
        for (std::int64_t k = 0; k < n; ++k) {
            out[k] = static_cast<float>(r.target + v);
            v *= r.step;
        }
        break;
    }
}

using lanes::kWidth;

// Up to V * kWidth recurrences, V vectors in flight so that their waits overlap. Each
// lane takes its kind's step and value by selection, so it computes exactly its own
// recurrence; lanes past n write to discard.
template <int V>
__attribute__((always_inline)) inline void runChunk(const ParamEvaluator::RecurrenceLane* group, std::size_t n,
                                                    std::int64_t count, double* buf, float* discard) {
    using R = ParamEvaluator::Recurrence::Kind;
    constexpr int kStride = V * kWidth;
    lanes::Doubles v[V]{}, step[V]{}, target[V]{};
    lanes::Wide adds[V]{}, targets[V]{};
    float* out[kStride] = {};
    for (int j = 0; j < kStride; ++j) {
        // Unused lanes all share discard; their start and step stay zero, so they only ever
        // produce zeros.
        out[j] = discard;
        if (static_cast<std::size_t>(j) >= n) continue;
        const ParamEvaluator::Recurrence& r = group[j].recurrence;
        const int c = j / kWidth, l = j % kWidth;
        v[c][l] = r.start;
        step[c][l] = r.step;
        target[c][l] = r.target;
        // These are lane masks: in a vector selection, a nonzero element picks the first operand
        // for that lane and zero the second.
        adds[c][l] = r.kind == R::add ? -1 : 0;
        targets[c][l] = r.kind == R::target ? -1 : 0;
        out[j] = group[j].out;
    }
    for (std::int64_t k = 0; k < count; ++k)
        for (int c = 0; c < V; ++c) {
            const lanes::Doubles value = targets[c] ? target[c] + v[c] : v[c];
            // Values are stored frame by frame, with kStride doubles per frame, and only after the
            // loop are they spread to each lane's own output.
            std::memcpy(buf + k * kStride + c * kWidth, &value, sizeof value);
            v[c] = adds[c] ? v[c] + step[c] : v[c] * step[c];
        }
    for (int c = 0; c < V; ++c) lanes::framesToPlanes(buf + c * kWidth, kStride, count, out + c * kWidth);
}

// The function is built once per listed instruction set and the match for the processor is picked
// at run time. runChunk must be inlined here so that it is built for the same set.
__attribute__((target_clones("avx512f", "avx2", "default"))) void runLanes(
    const ParamEvaluator::RecurrenceLane* group, std::size_t laneCount, std::int64_t count, double* buf,
    float* discard) {
    for (std::size_t done = 0; done < laneCount;) {
        // The narrowest chunk that holds the remaining lanes is used. If kWidth were 8, 40 lanes
        // would run as 32 and then 8, while 20 would run as one chunk of 32 with 12 lanes
        // discarded.
        const std::size_t n = std::min<std::size_t>(laneCount - done, 4 * kWidth);
        if (n > 2 * kWidth) runChunk<4>(group + done, n, count, buf, discard);
        else if (n > kWidth) runChunk<2>(group + done, n, count, buf, discard);
        else runChunk<1>(group + done, n, count, buf, discard);
        done += n;
    }
}

} // namespace

void ParamEvaluator::renderLanes(const RecurrenceLane* lanes, std::size_t laneCount, std::int64_t count) {
    // The stack buffers below hold kQuantum frames, so a longer run must take the scalar loop.
    if (laneCount == 1 || count > kQuantum) {
        for (std::size_t i = 0; i < laneCount; ++i) runRecurrence(lanes[i].recurrence, count, lanes[i].out);
        return;
    }
    alignas(64) double buf[kQuantum * 4 * kWidth];
    alignas(64) float discard[kQuantum];
    runLanes(lanes, laneCount, count, buf, discard);
}

void ParamEvaluator::render(double t0, std::int64_t n, double sampleRate, float* out) {
    if (n < 1) return;
    const Curve c = curve(t0, n, sampleRate);
    switch (c.kind) {
    case Curve::Kind::fill: fill(out, n, c.value); break;
    case Curve::Kind::recurrence: runRecurrence(c.recurrence, n, out); break;
    case Curve::Kind::perFrame: {
        const double dt = 1.0 / sampleRate;
        // Time is derived from k rather than accumulated, so rounding does not drift across the
        // block.
        for (std::int64_t k = 0; k < n; ++k) out[k] = static_cast<float>(computedValue(t0 + dt * static_cast<double>(k)));
        break;
    }
    }
    // Modulation is added only when the buffer covers all n frames; a shorter one is left out
    // entirely.
    if (hasModulators && owner && owner->hasModulators && owner->modulationCount >= n) {
        const float* mod = owner->modulationBuffer.data();
        for (std::int64_t k = 0; k < n; ++k) out[k] += mod[k];
    }
}

} // namespace velbo
