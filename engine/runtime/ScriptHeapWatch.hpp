#pragma once

#include <cstddef>

namespace velbo {

// The bound on what one call into a script may take. JavaScriptCore has no heap cap
// that ends a script cleanly (its one heap-size option exits the process), so the
// engine watches the memory the script engine holds where it already asks whether to
// end a script: a call that grows it by more than `limit` is terminated, and its error
// reads "Out of memory" like the engine's own failed allocations. One thread runs a
// context at a time, so the watch is per thread.
class ScriptHeapWatch {
public:
    // Growth of the script engine's resident memory within one outermost call.
    static constexpr std::size_t limit = std::size_t(512) << 20;
    // The error text of a call ended by the watch.
    static constexpr const char* message = "RangeError: Out of memory";

    // Marks a call into a script while it lives; the outermost one starts a new watch.
    class Call {
    public:
        Call();
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
    };

    // Asked at the engine's interruption points: true when the running call is over
    // the limit (and from then on `exceeded`).
    static bool overLimit();
    // Whether the current or last outermost call was ended by the watch.
    static bool exceeded();
};

} // namespace velbo
