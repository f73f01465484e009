#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <sys/types.h>
#include <string>
#include <vector>

namespace velbo::test {

struct Result {
    int status = -1; // exit status, or -1 when killed by a signal
    std::string out;
    std::string err;
    bool overLimit = false;     // killed by the watch for its memory or time
    std::size_t peakBytes = 0;  // highest resident size seen by the watch
};

// Limits and a hook for a run watched from outside, about every 50 ms.
struct Watch {
    std::size_t residentBytes = 0; // killed (SIGKILL) above this resident size; 0: none
    double seconds = 0;            // killed past this time; 0: none
    // Called on every look with the process, its output so far and the seconds since it started.
    std::function<void(pid_t, const Result&, double)> tick;
    // "NAME=value" entries that replace or join the test's own environment.
    std::vector<std::string> environment;
};

// Runs the built velbo binary with `arguments`, in `cwd` when given.
Result runVelbo(const std::vector<std::string>& arguments, const std::filesystem::path& cwd = {});
Result runVelbo(const std::vector<std::string>& arguments, const Watch& watch);
// The same binary started under another path (a link), which becomes its argv[0].
// `environment` holds "NAME=value" entries that replace or join the test's own.
Result runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment = {});
Result runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments, const Watch& watch);

// The usage text as main prints it.
std::string usageText();

// A fresh folder under the system temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

} // namespace velbo::test
