#pragma once

#include "studio/model/FileReveal.hpp"

namespace velbo {

// Asks the desktop's file manager to show the file (org.freedesktop.FileManager1
// ShowItems on the session bus); without a bus or a file manager answering, opens the
// file's folder instead.
class DesktopReveal final : public FileReveal {
public:
    void reveal(const std::filesystem::path& file) override;
};

} // namespace velbo
