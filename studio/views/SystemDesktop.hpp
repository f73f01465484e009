#pragma once

#include "studio/model/LibraryDesktop.hpp"

namespace velbo {

// The desktop's own: movies open in the default viewer, the file manager shows items
// through its FileManager1 service (else the folder opens), and the application beeps.
class SystemDesktop final : public LibraryDesktop {
public:
    void showMovie(const Path& movie) override;
    void reveal(const Path& item) override;
    void beep() override;
};

} // namespace velbo
