/*
 * Runs a program as a child process, gathers its standard output and error through two pipes and
 * reports how it ended. The public run functions all lead to one spawn-and-poll routine; with a
 * watch it also samples memory and time while reading, and kills the child once a limit is passed.
 * The temporary folder type gives tests a directory that is removed with the object.
 */
#include "RunVelbo.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velbo::test {

namespace fs = std::filesystem;

namespace {

// Copies this process's environment, leaving out the variables that changes sets again, then
// appends the changes. Each change has the form NAME=value.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& change : changes) {
            // The '=' is kept in the name so that PATH= does not also match PATHEXT=.
            auto name = change.substr(0, change.find('=') + 1);
            if (entry.substr(0, name.size()) == name) replaced = true;
        }
        if (!replaced) out.emplace_back(entry);
    }
    out.insert(out.end(), changes.begin(), changes.end());
    return out;
}

// Reads the resident size from Linux's /proc, which gives it in kB: 2048 becomes 2097152 bytes.
// Returns 0 when the file or the line is missing, as for a child that has already exited, and 0
// exceeds no limit.
std::size_t residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

Result run(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& cwd,
           const std::vector<std::string>& environment = {}, const Watch* watch = nullptr) {
    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 as
    // descriptors 1 and 2 stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its input gets end of file at once instead of waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    // These pointers refer into argv's strings, so argv must not change from here until the spawn.
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);

    std::vector<std::string> env = environmentWith(environment);
    std::vector<char*> rawEnv;
    for (auto& e : env) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, raw.data(), rawEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write ends, or the pipes would never report end of file and the
    // loop below would not finish.
    close(out[1]);
    close(err[1]);
    if (rc != 0) throw std::runtime_error("cannot start velbo");

    Result result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    auto start = std::chrono::steady_clock::now();
    bool killed = false;
    while (open > 0) {
        // Checked before each poll, so at least about every 50 ms. After a kill the checks and
        // ticks stop, but the loop goes on until the pipes are drained.
        if (watch && !killed) {
            double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::size_t bytes = residentBytes(pid);
            result.peakBytes = std::max(result.peakBytes, bytes);
            // A limit of 0 means no limit.
            if ((watch->residentBytes && bytes > watch->residentBytes) || (watch->seconds && elapsed > watch->seconds)) {
                result.overLimit = killed = true;
                ::kill(pid, SIGKILL);
            } else if (watch->tick) {
                watch->tick(pid, result, elapsed);
            }
        }
        if (poll(fds, 2, watch ? 50 : -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // A hangup counts as readable: leftover output is read first, and then read returns 0
            // and the pipe is closed.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP))) continue;
            char buffer[65536];
            ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[k]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[k].fd);
                // poll skips entries with a negative descriptor.
                fds[k].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // Reaped only after both pipes are done, since a child blocked on a full pipe could not exit.
    waitpid(pid, &status, 0);
    // A child ended by a signal, including the kill above, reports -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace

Result runVelbo(const std::vector<std::string>& arguments, const fs::path& cwd) { return run(VELBO_EXE, arguments, cwd); }

Result runVelbo(const std::vector<std::string>& arguments, const Watch& watch) {
    return run(VELBO_EXE, arguments, {}, watch.environment, &watch);
}

Result runProgram(const fs::path& program, const std::vector<std::string>& arguments, const Watch& watch) {
    return run(program, arguments, {}, watch.environment, &watch);
}

Result runProgram(const fs::path& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment) {
    return run(program, arguments, {}, environment);
}

// The program runs on the first call only; later calls return the stored text.
std::string usageText() {
    static const std::string text = [] {
        Result r = runVelbo({});
        return r.out.substr(0, r.out.size() - 1); // without the final line break
    }();
    return text;
}

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "velbo-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& name, const std::string& bytes) const {
    fs::path file = path_ / name;
    // Lets name contain folders, such as "a/b.txt".
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

} // namespace velbo::test
