#pragma once

#include "studio/model/EditorActions.hpp"
#include "studio/preview/ClosedRange.hpp"

#include "ui/WindowDragArea.hpp"

#include <QAction>
#include <QPointer>

#include <functional>

class QHBoxLayout;
class QMenu;

namespace velbo {

class BusyIndicator;
class StudioButton;
class StudioModel;
class StudioTaskProgress;
class ToolButton;

// The editor's 48-point title bar, which drags the window: the library button, the load
// status and project title with reload, and the export menu or a running export.
class StudioHeader final : public WindowDragArea {
    Q_OBJECT

public:
    static constexpr int barHeight = 48;
    StudioHeader(StudioModel& model, EditorActions actions, QWidget* parent = nullptr);

    // The window's commands the header's controls stand for. The window's menu bar owns
    // them and their keys (a key bound twice in one window runs neither); the header's
    // buttons and export items trigger them and only name their keys.
    struct Commands {
        QPointer<QAction> library;
        QPointer<QAction> reload;
        QPointer<QAction> exportMovie;
        QPointer<QAction> exportFrame;
    };
    void useCommands(Commands commands);

    // Compact below 1024 points.
    static int spacing(double width);
    static QString workAreaItem(ClosedRange area);
    // The project's title, else its folder's name, else "Velbo".
    QString titleText() const;

    QString title() const;
    QString titleHelp() const;
    StudioButton* exportButton() const { return export_; }
    QMenu* exportMenu() const { return menu_; }
    StudioTaskProgress* progress() const { return progress_; }
    // Whether the dot shows the danger colour.
    bool danger() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    // Triggers the window's command when there is one, else does `fallback`.
    void run(QAction* command, const std::function<void()>& fallback);

    StudioModel& model_;
    EditorActions actions_;
    Commands commands_;
    QHBoxLayout* row_;
    StudioButton* library_;
    BusyIndicator* busy_;
    QWidget* dot_;
    QWidget* titleLabel_;
    ToolButton* reload_;
    StudioButton* export_;
    QMenu* menu_;
    QAction* whole_;
    QAction* workArea_;
    QAction* still_;
    QAction* separator_;
    QAction* reveal_;
    StudioTaskProgress* progress_ = nullptr;
};

} // namespace velbo
