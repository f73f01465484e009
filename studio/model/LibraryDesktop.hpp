#pragma once

#include <filesystem>

namespace velbo {

// What the library asks of the desktop: a viewer for a movie, the file manager showing a
// folder, and the beep. The window's are the desktop's own (studio/views); tests record.
class LibraryDesktop {
public:
    using Path = std::filesystem::path;

    virtual ~LibraryDesktop() = default;
    // Shows the movie in a viewer brought to the front.
    virtual void showMovie(const Path& movie) = 0;
    // Shows the file manager with the item selected.
    virtual void reveal(const Path& item) = 0;
    virtual void beep() = 0;
};

} // namespace velbo
