#include "TemporaryMedia.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/base/UUID.hpp"
#include "engine/base/Interruption.hpp"
#include "engine/base/WorkingFolder.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <variant>

namespace velbo {

namespace fs = std::filesystem;

namespace {

// Set once, before the handlers are registered; read by the exit and signal handlers.
char folderPath[4096];
pid_t folderOwner = 0;
struct sigaction previousInt, previousTerm;

void removeFolder() {
    // A forked child that exits must not take its parent's folder with it.
    if (folderPath[0] && ::getpid() == folderOwner) WorkingFolder::removeTree(AT_FDCWD, folderPath);
}

void atExit() { removeFolder(); }

void onSignal(int signal) {
    removeFolder();
    const struct sigaction& previous = signal == SIGINT ? previousInt : previousTerm;
    ::sigaction(signal, &previous, nullptr);
    ::raise(signal);
}

// Only signals whose default action ends the process are taken over; a handler the
// program installed itself keeps the signal (the exit path still cleans up).
void watch(int signal, struct sigaction& previous) {
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO)) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
}

std::variant<fs::path, RuzodiError> makeFolder() {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) return RuzodiError("Cannot find the temporary folder: " + error.message());
    fs::path folder;
    try {
        folder = WorkingFolder::make(base, "velbo-");
    } catch (const RuzodiError& failure) {
        return RuzodiError("Cannot create temporary media folder: " + failure.description());
    }
    if (folder.string().size() >= sizeof folderPath) {
        fs::remove_all(folder, error);
        return RuzodiError("Temporary folder path too long: " + folder.string());
    }
    std::strcpy(folderPath, folder.c_str());
    folderOwner = ::getpid();
    if (std::atexit(atExit) != 0) {
        folderPath[0] = 0;
        fs::remove_all(folder, error);
        return RuzodiError("Cannot register temporary media cleanup");
    }
    // The command line's own handlers, when installed, end the run; this folder goes
    // with it even when it must end at once.
    static Interruption::Guard guard(folder);
    watch(SIGINT, previousInt);
    watch(SIGTERM, previousTerm);
    return folder;
}

const std::variant<fs::path, RuzodiError>& outcome() {
    static std::once_flag once;
    static std::variant<fs::path, RuzodiError> value{RuzodiError("")};
    std::call_once(once, [] { value = makeFolder(); });
    return value;
}

} // namespace

std::optional<TemporaryMedia::Format> TemporaryMedia::format(std::string_view raw) {
    if (raw == "caf") return Format::caf;
    if (raw == "mp4") return Format::mp4;
    return std::nullopt;
}

std::string_view TemporaryMedia::raw(Format format) { return format == Format::caf ? "caf" : "mp4"; }

const fs::path& TemporaryMedia::directory() {
    const auto& value = outcome();
    if (const auto* error = std::get_if<RuzodiError>(&value)) throw *error;
    return std::get<fs::path>(value);
}

fs::path TemporaryMedia::url(Format format) {
    return directory() / (UUID::random() + "." + std::string(raw(format)));
}

} // namespace velbo
