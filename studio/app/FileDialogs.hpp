#pragma once

#include "studio/model/FilePanels.hpp"

namespace velbo {

// The model's file choosers: the desktop's own dialog where the desktop offers one
// through its portal, otherwise Qt's widget dialog in the window's appearance with its
// texts in Simplified Chinese. Application-modal; the caller's thread runs a nested
// event loop until one is closed.
class FileDialogs final : public FilePanels {
public:
    // The object name of the message line added to each dialog.
    static constexpr const char* messageName = "message";

    // Qt's own texts (the file dialog's columns and places, the standard buttons) in
    // Simplified Chinese, from Qt's translations; false when they are not installed.
    static bool translateQt();
    // Whether the desktop offers its own file dialog: a session bus with the desktop
    // portal on it, on a platform with windows on screen. Asked once.
    static bool desktopDialogs();

    std::optional<Path> chooseFolder(const std::string& title, const std::string& message,
                                     const std::optional<Path>& start) override;
    std::optional<Path> chooseNewPath(const std::string& title, const std::string& message, const std::string& proposedName,
                                      const std::string& buttonTitle, Content content) override;
};

} // namespace velbo
