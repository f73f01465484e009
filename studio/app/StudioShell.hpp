#pragma once

#include "engine/library/LibraryItem.hpp"
#include "studio/model/EditorActions.hpp"
#include "studio/model/StudioDefaults.hpp"

#include <QObject>
#include <QPointer>
#include <QKeySequence>
#include <QMainWindow>
#include <QSizeF>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QMenu;

namespace velbo {

class StudioModel;
class StudioView;

// The Studio window's shell: builds the menu bar and the one window around the root
// view, answers the menus by calling the model, switches the window's appearance and
// guards closing and quitting while an export runs. Main thread only.
class StudioShell final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;
    enum class Appearance { dark, light, system };
    static constexpr Appearance appearances[] = {Appearance::dark, Appearance::light, Appearance::system};
    static std::string_view name(Appearance appearance);
    // Exact names only.
    static std::optional<Appearance> appearance(std::string_view name);

    // What the command line asked for.
    struct Start {
        std::optional<Path> directory;
        std::optional<std::string> entry;
        double seconds = 0;
        std::optional<std::int64_t> measure;
        bool cached = false;
        bool mcp = false;
        std::vector<LibraryItem> catalog;
    };

    // Reads the appearance from `defaults` ("studio.appearance"; anything but the three
    // names is dark). `terminate` ends the application (its quit by default).
    StudioShell(StudioModel& model, Start start, StudioDefaults defaults, std::function<void()> terminate = {});
    ~StudioShell() override;

    // The window's content size on a screen's available size: 0.92 of it, at most
    // 1280 × 810; 1177.6 × 736 without a screen.
    static QSizeF contentSize(std::optional<QSizeF> available);

    // Builds the menus and the window, centred, and brings it up as the start asks:
    // active and in front; in front without activation beside the MCP server; or, to
    // measure, without focus, transparent to input, with the probe started.
    void launch();

    QMainWindow* window() const { return window_; }
    StudioView* view() const { return view_; }
    Appearance appearanceInForce() const { return appearance_; }
    // A menu item by its title; none when there is no such item.
    QAction* item(const QString& title) const;
    // Sets the export items' enabled states and the appearance check mark (as a menu
    // opens, and as the model changes, so that shortcuts follow too).
    void validate();

    // Quitting (the menu, and the MCP server's end of input beside the window): refused
    // with the notice while an export runs, leaving the export, the model and the window
    // as they are; otherwise the model is closed and the application ends.
    void quit();
    // The close guard: whether the window may close or the application end now; while
    // an export runs it sets the notice and refuses.
    bool mayClose();

    // Menu actions.
    void newProject();
    void openProject();
    void openLibrary();
    void reloadProject();
    void exportMovie();
    void exportFrame();
    void changeAppearance(const QString& name);

    static constexpr const char* busyNotice = "请等待导出完成，或先取消导出。";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void applyAppearance();
    QAction* add(QMenu* menu, const QString& title, std::optional<QKeySequence> key, std::function<void()> act);

    StudioModel& model_;
    Start start_;
    StudioDefaults defaults_;
    std::function<void()> terminate_;
    EditorActions actions_;
    Appearance appearance_ = Appearance::dark;
    QPointer<QMainWindow> window_;
    StudioView* view_ = nullptr;
    std::map<QString, QAction*> items_;
    QAction* exportMovie_ = nullptr;
    QAction* exportFrame_ = nullptr;
    std::vector<QAction*> appearanceItems_;
};

} // namespace velbo
