#pragma once

#include <atomic>
#include <filesystem>

namespace velbo {

// How a command-line run stops on SIGINT, SIGTERM or SIGHUP. The first signal fires
// the cancellation token: scripts are terminated at their next step (the script
// engine watches `requested`), long loops look at the token between steps, and the
// run unwinds, removing what it made, to exit with 128 + the signal. A second signal,
// or a run still going after `gracePeriod`, ends the process at once; the folders
// held by a Guard are removed first even then.
class Interruption {
public:
    // Seconds a run has to unwind after the first signal.
    static constexpr int gracePeriod = 3;

    // Installs the handlers; called once, by the command line, before any work.
    static void install();
    static bool installed();

    // The signal received, or 0.
    static int signal();
    static bool requested() { return signal() != 0; }
    // Fires with the first signal: the cancellation token handed to long work.
    static const std::atomic<bool>& token();
    // A descriptor that turns readable with the first signal (one byte, the signal's
    // number), for an event loop to wait on; -1 before install().
    static int notifier();

    // Registers a folder to remove when the process must end at once; at most
    // `guardSlots` at a time (later ones are not registered, and are removed by the
    // unwinding only).
    class Guard {
    public:
        explicit Guard(const std::filesystem::path& folder);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        int slot_ = -1;
    };
    static constexpr int guardSlots = 16;
};

} // namespace velbo
