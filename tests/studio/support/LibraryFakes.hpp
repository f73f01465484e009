#pragma once

#include "support/MainLoop.hpp"

#include "studio/library/LibraryPreviewStore.hpp"
#include "studio/model/LibraryBrowser.hpp"
#include "studio/model/LibraryDesktop.hpp"
#include "studio/runtime/MainExecutor.hpp"
#include "tests/support/RunVelbo.hpp"

#include "engine/base/RuzodiError.hpp"

#include <QImage>
#include <QPainter>

#include <atomic>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velbo::test {

// A preview of `width` x `height` with fifteen frames a tenth of the duration apart.
inline LibraryPreview previewOf(std::string title, int width = 1920, int height = 1080, double duration = 8, double fps = 30,
                                QColor colour = QColor(40, 90, 160)) {
    LibraryPreview preview;
    preview.width = width;
    preview.height = height;
    preview.fps = fps;
    preview.duration = duration;
    preview.title = std::move(title);
    const bool portrait = height > width;
    // A gradient with a dot that moves along the frames, so a scrubbed frame shows.
    auto picture = [&](QSize size, double at) {
        QImage image(size, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, size.width(), size.height());
        gradient.setColorAt(0, colour.lighter(130));
        gradient.setColorAt(1, colour.darker(250));
        painter.fillRect(image.rect(), gradient);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(255, 255, 255, 220));
        painter.setPen(Qt::NoPen);
        double r = size.height() / 10.0;
        painter.drawEllipse(QPointF(r + at * (size.width() - 2 * r), size.height() * 0.6), r, r);
        return image;
    };
    preview.poster = picture(portrait ? QSize(288, 512) : QSize(512, 288), 0.3);
    for (int i = 0; i < 15; ++i) {
        preview.frames.push_back(picture(portrait ? QSize(144, 256) : QSize(256, 144), i / 14.0));
        preview.times.push_back(duration * i / 15.0);
    }
    return preview;
}

// A preview store answering from tables and logging each call as "cached:<path>" or
// "generate:<path>". While `holding` is set a generation waits (of `heldPath` only, when
// that is set before the worker starts), until the test lets it go or the caller is cancelled.
class FakeStore final : public LibraryPreviewStore {
public:
    explicit FakeStore(const std::filesystem::path& root) : LibraryPreviewStore(root) {}

    std::map<std::string, LibraryPreview> stored;
    std::map<std::string, std::string> failures;
    std::atomic<bool> holding{false};
    std::string heldPath;
    std::vector<std::string> calls;
    std::atomic<bool> generating{false};

    Task<std::optional<LibraryPreview>> cached(LibraryItem item) override {
        co_await resumeOn(executor_);
        calls.push_back("cached:" + item.path);
        auto found = stored.find(item.path);
        if (found == stored.end()) co_return std::nullopt;
        co_return found->second;
    }

    Task<LibraryPreview> generate(LibraryItem item) override {
        co_await resumeOn(executor_);
        calls.push_back("generate:" + item.path);
        generating = true;
        while (holding && (heldPath.empty() || heldPath == item.path)) {
            try {
                co_await sleepFor(0.002);
            } catch (...) {
                generating = false;
                throw;
            }
        }
        generating = false;
        if (auto failed = failures.find(item.path); failed != failures.end()) throw RuzodiError(failed->second);
        LibraryPreview made = previewOf("Made " + item.path);
        stored[item.path] = made;
        co_return made;
    }
};

// What the library asked of the desktop.
struct DesktopLog final : LibraryDesktop {
    std::vector<std::string> events;
    void showMovie(const Path& movie) override { events.push_back("show " + movie.string()); }
    void reveal(const Path& item) override { events.push_back("reveal " + item.string()); }
    void beep() override { events.push_back("beep"); }
};

// XDG_CONFIG_HOME in a fresh folder while it lives, so the user defaults start empty.
class ConfigHome {
public:
    ConfigHome() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) previous_ = old;
        setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    }
    ~ConfigHome() {
        if (previous_) setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::optional<std::string> previous_;
};

// A library folder of projects named by their relative folders ("a", "b/c", ...).
inline void writeProjects(const TempDir& library, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders)
        library.write(folder + "/project.tsx", "export default defineRuzodi({ title: \"" + folder + "\", width: 1920, height: 1080, fps: 30 });\n");
}

// Spawns a browser load and runs the main loop until it ends.
inline void loadNow(LibraryBrowser& browser, const std::filesystem::path& folder,
                    std::optional<std::filesystem::path> current = std::nullopt, std::optional<std::string> entry = std::nullopt) {
    auto handle = spawn(MainExecutor::shared(), browser.load(folder, std::move(current), std::move(entry), false));
    runMainUntil([&] { return handle.isDone(); });
}

} // namespace velbo::test
