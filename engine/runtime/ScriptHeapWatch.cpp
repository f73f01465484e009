#include "ScriptHeapWatch.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace velbo {

namespace {

struct Watch {
    int depth = 0;
    std::size_t baseline = 0; // 0 until the first look within the outermost call
    bool exceeded = false;
};

thread_local Watch watch;

// The resident bytes the script engine holds: the process's resident size less what
// the C library's allocator holds for the rest of the program (the script engine maps
// its heap itself), so that images, sound and GPU memory made by host functions during
// a call are not counted against the script. 0 when it cannot be read.
std::size_t scriptBytes() {
    int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    char* end = nullptr;
    std::strtoull(text, &end, 10); // total size, then resident pages
    std::size_t resident = static_cast<std::size_t>(std::strtoull(end, nullptr, 10)) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    struct mallinfo2 host = ::mallinfo2();
    std::size_t held = host.arena + host.hblkhd;
    return resident > held ? resident - held : 1;
}

} // namespace

ScriptHeapWatch::Call::Call() {
    if (watch.depth++ == 0) {
        // The size is read at the first interruption point, not here: calls are many
        // and short, and only a long one reaches that point.
        watch.baseline = 0;
        watch.exceeded = false;
    }
}

ScriptHeapWatch::Call::~Call() { --watch.depth; }

bool ScriptHeapWatch::overLimit() {
    if (watch.exceeded) return true;
    std::size_t now = scriptBytes();
    if (now == 0) return false;
    if (watch.baseline == 0 || watch.depth == 0) {
        watch.baseline = now;
        return false;
    }
    watch.exceeded = now > watch.baseline + limit;
    return watch.exceeded;
}

bool ScriptHeapWatch::exceeded() { return watch.exceeded; }

} // namespace velbo
