#include "Interruption.hpp"

#include "WorkingFolder.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <semaphore.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace velbo {

namespace {

constexpr std::size_t pathBytes = 4096;

std::atomic<int> received{0};
std::atomic<bool> cancelled{false};
std::atomic<bool> ready{false};
sem_t wake;
// The self-pipe an event loop hears the first signal on.
int pipeEnds[2] = {-1, -1};

// Slots of folders to remove on an abrupt end: a slot is claimed (1), filled, then
// published (2); the signal path reads published slots only.
struct Slot {
    std::atomic<int> state{0};
    char path[pathBytes];
};
std::array<Slot, Interruption::guardSlots> slots;

[[noreturn]] void endNow(int signal) {
    for (Slot& slot : slots)
        if (slot.state.load() == 2) WorkingFolder::removeTree(AT_FDCWD, slot.path);
    ::_exit(128 + signal);
}

void onSignal(int signal) {
    int none = 0;
    if (!received.compare_exchange_strong(none, signal)) endNow(received.load());
    cancelled.store(true);
    ::sem_post(&wake);
    if (pipeEnds[1] >= 0) {
        const int saved = errno;
        const char byte = static_cast<char>(signal);
        (void)!::write(pipeEnds[1], &byte, 1);
        errno = saved;
    }
}

// Waits for the first signal, then gives the run its grace period.
void watchdog() {
    while (::sem_wait(&wake) != 0 && errno == EINTR) {
    }
    timespec rest{Interruption::gracePeriod, 0};
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
    endNow(received.load());
}

} // namespace

void Interruption::install() {
    bool expected = false;
    if (!ready.compare_exchange_strong(expected, true)) return;
    ::sem_init(&wake, 0, 0);
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) pipeEnds[0] = pipeEnds[1] = -1;
    // The watchdog takes no signals itself: they go to the threads doing the work.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread(watchdog).detach();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

bool Interruption::installed() { return ready.load(); }

int Interruption::signal() { return received.load(); }

const std::atomic<bool>& Interruption::token() { return cancelled; }

int Interruption::notifier() { return pipeEnds[0]; }

Interruption::Guard::Guard(const std::filesystem::path& folder) {
    const std::string& text = folder.native();
    if (text.size() >= pathBytes) return;
    for (int i = 0; i < guardSlots; ++i) {
        int free = 0;
        if (!slots[static_cast<std::size_t>(i)].state.compare_exchange_strong(free, 1)) continue;
        Slot& slot = slots[static_cast<std::size_t>(i)];
        std::memcpy(slot.path, text.c_str(), text.size() + 1);
        slot.state.store(2);
        slot_ = i;
        return;
    }
}

Interruption::Guard::~Guard() {
    if (slot_ >= 0) slots[static_cast<std::size_t>(slot_)].state.store(0);
}

} // namespace velbo
