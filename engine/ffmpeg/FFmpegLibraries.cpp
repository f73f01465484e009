/*
 * Loads FFmpeg's shared libraries on demand and finds functions in them by name. A lookup first
 * silences FFmpeg's log, which loads libavutil ahead of the others, then opens the requested
 * library and searches it. Handles and load errors are kept for the life of the process.
 */
#include "engine/ffmpeg/FFmpegLibraries.hpp"

#include "engine/base/RuzodiError.hpp"

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/log.h>
#include <libavutil/version.h>
#include <libswscale/version.h>
}

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace velbo {

namespace {

// The major versions velbo was built against: another one is another interface.
std::string fileName(FFmpegLibraries::Library library) {
    switch (library) {
    case FFmpegLibraries::avutil: return "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
    case FFmpegLibraries::avcodec: return "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
    case FFmpegLibraries::avformat: return "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR);
    case FFmpegLibraries::swscale: return "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR);
    }
    return {};
}

// The once flag guards the other two fields, which do not change afterwards.
struct Loaded {
    std::once_flag once;
    void* handle = nullptr;
    std::string error;
};

void* open(FFmpegLibraries::Library library) {
    static Loaded loaded[4];
    Loaded& slot = loaded[library];
    // A failed load still completes the flag, so it is not retried: later calls throw the stored
    // error.
    std::call_once(slot.once, [&] {
        std::string name = fileName(library);
        // RTLD_NOW makes unresolved symbols fail here rather than in a later call.
        slot.handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!slot.handle) {
            const char* why = ::dlerror();
            slot.error = "Cannot load " + name + (why ? ": " + std::string(why) : std::string());
        }
    });
    if (!slot.handle) throw RuzodiError(slot.error);
    return slot.handle;
}

} // namespace

void* FFmpegLibraries::function(Library library, const char* name) {
    static std::once_flag quiet;
    // The libraries' own log stays off standard error: failures reach the caller as errors.
    std::call_once(quiet, [] {
        using SetLevel = void (*)(int);
        // Looked up directly, because the entry point of that name would re-enter this function
        // and wait on the same flag.
        auto set = reinterpret_cast<SetLevel>(::dlsym(open(avutil), "av_log_set_level"));
        if (set) set(AV_LOG_QUIET);
    });
    void* found = ::dlsym(open(library), name);
    if (!found) throw RuzodiError("Cannot find " + std::string(name) + " in " + fileName(library));
    return found;
}

} // namespace velbo
