#pragma once

#include <filesystem>

namespace velbo {

// Shows a file in the desktop's file manager. The window's goes through the session
// bus, else opens the file's folder (studio/app); tests record the calls.
class FileReveal {
public:
    // The menu item's text.
    static constexpr const char* menuTitle = "在文件管理器中显示上次导出";

    virtual ~FileReveal() = default;
    virtual void reveal(const std::filesystem::path& file) = 0;
};

} // namespace velbo
