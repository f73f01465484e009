#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velbo {

// The modal file choosers the model asks for a folder or a new file. The window's are
// Qt's own dialogs (studio/app); tests answer with scripted fakes. Each call returns one
// chosen path, or nothing when the person cancelled.
class FilePanels {
public:
    using Path = std::filesystem::path;
    // What a new file may be.
    enum class Content { png, movie, any };

    virtual ~FilePanels() = default;
    // An existing folder.
    virtual std::optional<Path> chooseFolder(const std::string& title, const std::string& message,
                                             const std::optional<Path>& start) = 0;
    // A path for something new; the dialog itself does not refuse existing ones.
    virtual std::optional<Path> chooseNewPath(const std::string& title, const std::string& message,
                                              const std::string& proposedName, const std::string& buttonTitle,
                                              Content content) = 0;
};

} // namespace velbo
