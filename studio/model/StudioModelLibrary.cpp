/*
 * Runs the project library as the window shows it: choosing its folder, showing and leaving it,
 * steering it by keyboard, and opening, previewing or exporting the project picked there. browse()
 * settles on a folder and falls back to chooseLibrary(), which calls browse() again with the
 * user's choice. libraryKey() turns key presses into focus moves or into calls to pick(),
 * quickLook() and leaveLibrary(). A set progress means an export is running, and both pick() and
 * exportFromLibrary() then refuse to act.
 */
#include "StudioModel.hpp"

#include "LibraryBrowser.hpp"
#include "LibraryDesktop.hpp"
#include "LibraryOutput.hpp"
#include "SourceEventWatcher.hpp"
#include "StudioDefaults.hpp"

#include "engine/library/LibraryText.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <unistd.h>

namespace velbo {

namespace {

constexpr const char* libraryKeyName = "studio.libraryDirectory";

// Compares whole path components, not characters: /a/b contains /a/b/c and itself, but not /a/bc.
// Nothing is looked up on disk, so links must be resolved beforehand.
bool within(const std::filesystem::path& folder, const std::filesystem::path& inner) {
    auto [end, at] = std::mismatch(folder.begin(), folder.end(), inner.begin(), inner.end());
    return end == folder.end();
}

bool readableFolder(const std::filesystem::path& folder) {
    std::error_code failed;
    // Listing a folder needs read permission and reaching its entries needs execute permission, so
    // both are tested. The error_code overload reports a missing folder as false instead of
    // throwing.
    return std::filesystem::is_directory(folder, failed) && ::access(folder.c_str(), R_OK | X_OK) == 0;
}

} // namespace

// A given folder is taken as the library and, if remembersLibrary is set, saved. Without one, the
// current library is kept or the remembered one restored, and then checked against the open
// project.
void StudioModel::browse(std::optional<Path> folder) {
    if (folder) {
        Path resolved = LibraryItem::resolved(*folder);
        if (remembersLibrary) StudioDefaults().setText(libraryKeyName, resolved.string());
        libraryDirectory.set(resolved);
    } else {
        if (remembersLibrary && !libraryDirectory()) {
            // A remembered folder that is gone or unreadable is passed over.
            if (auto remembered = StudioDefaults().text(libraryKeyName); remembered && readableFolder(*remembered))
                libraryDirectory.set(Path(*remembered));
        }
        if (directory()) {
            Path project = LibraryItem::resolved(*directory());
            std::optional<Path> examples;
            if (auto example = RuzodiProject::studioExample()) examples = LibraryItem::resolved(example->parent_path());
            // A project lying directly in the examples folder never replaces a library already
            // chosen. Any other open project outside the library makes its own folder the library.
            if (examples && project.parent_path() == *examples) {
                if (!libraryDirectory()) libraryDirectory.set(*examples);
            } else if (!libraryDirectory() || !within(*libraryDirectory(), project)) {
                libraryDirectory.set(project);
            }
        }
    }
    if (!libraryDirectory()) {
        // A choice comes back through browse() with a folder, so this cannot loop; a cancelled
        // panel leaves showLibrary as it was.
        chooseLibrary();
        return;
    }
    pause();
    showLibrary.set(true);
}

void StudioModel::chooseLibrary() {
    std::optional<Path> start = libraryDirectory();
    if (!start && directory()) start = directory()->parent_path();
    if (!panels) return;
    std::optional<Path> chosen = panels->chooseFolder("选择工程库", "仅选择可信目录。生成预览会在本机运行工程代码。", start);
    if (chosen) browse(*chosen);
}

void StudioModel::leaveLibrary() {
    if (!showLibrary()) return;
    library->stop();
    showLibrary.set(false);
}

void StudioModel::pick(LibraryItem item, std::optional<double> at) {
    if (progress()) return;
    library->focus.set(item.id());
    leaveLibrary();
    // The project already open without a failure is not reopened, only moved to the asked time.
    // One that failed goes on to open() and is tried again.
    if (item.matches(directory(), entry()) && !failure()) {
        if (!loading()) {
            if (at && info()) {
                const FrameTimeline& timeline = info()->timeline;
                double frame = std::round(*at * timeline.fps);
                // Clamped while still a double, so a huge time cannot overflow the cast. At 30
                // fps, 2.5 s is frame 75, which a 60-frame timeline limits to 59; the inner max
                // keeps the bounds valid when the count is 0.
                seek(static_cast<std::int64_t>(std::clamp(frame, 0.0, static_cast<double>(std::max<std::int64_t>(timeline.count - 1, 0)))));
            }
            return;
        }
        // The same project is still loading: with no time asked, that load is left to finish,
        // otherwise the project is opened anew at the time.
        if (!at) return;
    }
    open(item.directory, item.entry, at.value_or(0));
}

bool StudioModel::libraryKey(const KeyPress& press) {
    if (!libraryHost || !press.stageWindow || press.modal || press.composing) return false;
    LibraryBrowser& browser = *library;
    if (press.command) {
        switch (press.code) {
        case KeyPress::l: leaveLibrary(); return true;
        case KeyPress::r: browser.refresh.set(browser.refresh() + 1); return true;
        case KeyPress::f: browser.searchRequest.set(browser.searchRequest() + 1); return true;
        default: return false;
        }
    }
    if (press.code == KeyPress::escape) {
        // With filters on, the first Escape clears them and a second one leaves the library.
        if (browser.filtering()) browser.resetFilters();
        else leaveLibrary();
        return true;
    }
    // Placed after the command keys and Escape, so those still work while a text field or control
    // has the focus.
    if (browser.controlsFocused || press.textFocus || press.control) return false;
    std::vector<LibraryBrowser::Record> ordered = browser.ordered();
    if (ordered.empty()) return false;
    // The card under the pointer outranks the focused one. If neither is in the filtered list,
    // current stays empty and the first record is used.
    std::optional<std::string> wanted = browser.hovered() ? browser.hovered() : browser.focus();
    std::optional<std::size_t> current;
    for (std::size_t i = 0; wanted && i < ordered.size(); ++i)
        if (ordered[i]->id == *wanted) {
            current = i;
            break;
        }
    const LibraryBrowser::Record& record = ordered[current.value_or(0)];
    auto move = [&](std::int64_t step) {
        std::int64_t last = static_cast<std::int64_t>(ordered.size()) - 1;
        // With 10 cards in 4 columns, down from index 8 aims at 12 and stops at 9. With no current
        // card, each arrow goes to the first one.
        std::int64_t to = current ? std::clamp(static_cast<std::int64_t>(*current) + step, std::int64_t{0}, last) : 0;
        // Left set, the hovered card would win over the new focus at the next key press.
        browser.hovered.set(std::nullopt);
        browser.focus.set(ordered[static_cast<std::size_t>(to)]->id);
        return true;
    };
    switch (press.code) {
    case KeyPress::returnKey:
    case KeyPress::keypadEnter: {
        std::optional<double> at;
        // Only a hovered card passes on a time; one reached by keyboard opens without it.
        if (browser.hovered() && *browser.hovered() == record->id) at = record->hoveredTime;
        LibraryItem item = record->item();
        pick(item, at);
        return true;
    }
    case KeyPress::space:
        if (record->output()) quickLook(*record->output());
        else if (desktop) desktop->beep();
        return true;
    case KeyPress::left: return move(-1);
    case KeyPress::right: return move(1);
    case KeyPress::down: return move(browser.columns());
    case KeyPress::up: return move(-browser.columns());
    default: return false;
    }
}

void StudioModel::quickLook(const Path& movie) {
    std::error_code failed;
    if (!std::filesystem::exists(movie, failed) || !LibraryOutput::modificationDate(movie)) {
        notice.set("找不到可预览的成片，请重新导出。");
        return;
    }
    if (desktop) desktop->showMovie(movie);
}

void StudioModel::exportFromLibrary(LibraryItem item) {
    if (progress()) return;
    std::optional<Path> destination = exportDestination(item.name(), false, false, std::nullopt);
    // Checked again because the panel's event loop may have let another export start in the
    // meantime.
    if (!destination || progress()) return;
    // From here one export runs: the progress band with its cancel, no second export, no
    // closing or quitting, and the library's preview worker paused until it ends.
    progress.set(0.0);
    output.set(std::nullopt);
    notice.set(std::nullopt);
    if (watcher) watcher->expectPublication(*destination);
    // The job reports progress, remembers the movie for the item and posts its end.
    exportJob(item.directory, item.entry, *destination, std::nullopt, std::nullopt);
}

} // namespace velbo
