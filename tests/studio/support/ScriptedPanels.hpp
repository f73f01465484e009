#pragma once

#include "studio/model/FilePanels.hpp"
#include "tests/support/RunVelbo.hpp"

#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace velbo::test {

// File panels answering from a script: each call takes the next answer (none when the
// script is used up, as a cancelled panel) and is recorded with what it showed.
class ScriptedPanels final : public FilePanels {
public:
    struct Shown {
        std::string title;
        std::string message;
        std::optional<Path> start;       // folder choosers
        std::string proposedName;        // new paths
        std::string buttonTitle;
        std::optional<Content> content;  // new paths
    };

    std::optional<Path> chooseFolder(const std::string& title, const std::string& message,
                                     const std::optional<Path>& start) override {
        shown.push_back({title, message, start, "", "", std::nullopt});
        return next();
    }
    std::optional<Path> chooseNewPath(const std::string& title, const std::string& message, const std::string& proposedName,
                                      const std::string& buttonTitle, Content content) override {
        shown.push_back({title, message, std::nullopt, proposedName, buttonTitle, content});
        return next();
    }

    std::deque<std::optional<Path>> answers;
    std::vector<Shown> shown;

private:
    std::optional<Path> next() {
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Points the user defaults at a fresh folder for the life of the object.
class TemporaryConfig {
public:
    TemporaryConfig() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) previous_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    }
    ~TemporaryConfig() {
        if (previous_) ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }
    TemporaryConfig(const TemporaryConfig&) = delete;
    TemporaryConfig& operator=(const TemporaryConfig&) = delete;

    std::filesystem::path file() const { return dir_.path() / "velbo" / "studio.conf"; }

private:
    TempDir dir_;
    std::optional<std::string> previous_;
};

} // namespace velbo::test
