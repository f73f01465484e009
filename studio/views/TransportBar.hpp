#pragma once

#include "studio/preview/ProjectInfo.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QMenu;

namespace velbo {

class FirstThatFits;
class StudioButton;
class StudioLabel;
class StudioModel;
class ToolButton;

// The strip under the preview: the clock, the playback buttons and the tools (smooth
// play, loop, mute, guides, save still, playback and preview settings). It holds no
// state: every control reads and calls the model. Narrower than 620 points it drops the
// scene-boundary buttons; the clock and the tools fall back to shorter forms as it
// narrows.
class TransportBar : public QWidget {
    Q_OBJECT
public:
    TransportBar(StudioModel& model, ProjectInfo info, QWidget* parent = nullptr);
    // Follows a new description of the project: the bar stays, with its open menus.
    void setInfo(ProjectInfo info);

    static constexpr double narrowBelow = 620;
    static constexpr double barHeight = 46;

    bool narrow() const { return width() < narrowBelow; }
    FirstThatFits* clock() const { return clock_; }
    FirstThatFits* controls() const { return controls_; }
    // Every button of the bar, shown or not, for its accessible name or help text.
    std::vector<QAbstractButton*> buttons() const;

    // The settings menu's label text: "4K · 60 fps".
    static QString settingsText(const StudioModel& model, const ProjectInfo& info, bool measured = true);
    // The measured presentation rate with one decimal, else "60".
    static QString rateText(const StudioModel& model);
    // A measured rate below 57 fps turns the settings label to the warning colour.
    static bool settingsWarning(const StudioModel& model);
    // Fills a settings menu as the bar shows it.
    void fillSettings(QMenu& menu, bool compact);

    void playOrPause();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeClock(int form);
    QWidget* makeTools(bool showTitle, bool showRate, bool compact);
    void refresh();

    StudioModel& model_;
    ProjectInfo info_;
    QHBoxLayout* row_;
    FirstThatFits* clock_;
    FirstThatFits* controls_;
    std::vector<QWidget*> boundaryButtons_;
    std::vector<std::function<void()>> refreshers_;
};

} // namespace velbo
