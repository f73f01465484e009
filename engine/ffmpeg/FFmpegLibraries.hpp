#pragma once

namespace velbo {

// FFmpeg's libraries, loaded on the first call into them rather than when velbo starts:
// with their hundred dependencies they cost every start a sixth of a second of CPU, and
// most commands (inspect, check, render) never touch a movie or a sound file. Calls reach
// them through the entry points beside this file, which have FFmpeg's own names.
struct FFmpegLibraries {
    enum Library { avutil, avcodec, avformat, swscale };

    // The function `name` of `library`, loading the library the first time. Throws
    // RuzodiError when the library or the function cannot be found.
    static void* function(Library library, const char* name);
};

} // namespace velbo
