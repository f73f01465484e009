#pragma once

#include "studio/model/FilePanels.hpp"

namespace velbo {

// The model's file choosers as Qt's own file dialogs rather than the desktop's, so they
// look and behave the same on every desktop and under the offscreen platform.
// Application-modal; the caller's thread runs a nested event loop until one is closed.
class FileDialogs final : public FilePanels {
public:
    // The object name of the message line added to each dialog.
    static constexpr const char* messageName = "message";

    std::optional<Path> chooseFolder(const std::string& title, const std::string& message,
                                     const std::optional<Path>& start) override;
    std::optional<Path> chooseNewPath(const std::string& title, const std::string& message, const std::string& proposedName,
                                      const std::string& buttonTitle, Content content) override;
};

} // namespace velbo
