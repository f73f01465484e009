#pragma once

#include "studio/preview/ProjectInfo.hpp"
#include "studio/timeline/StudioMark.hpp"

#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QMenu;
class QProgressBar;

namespace velbo {

class FirstThatFits;
class StudioButton;
class StudioModel;
class ToolButton;

// The bar above the timeline: in and out points, the bookmark, the work-area and marks
// menu, the work area's span, the sound tracks popover and the zoom. It reads and calls
// the model only; the keys its help texts name are the window's.
class TimelineToolbar : public QWidget {
    Q_OBJECT
public:
    TimelineToolbar(StudioModel& model, ProjectInfo info, QWidget* parent = nullptr);
    // Follows a new description of the project; an open popover stays open.
    void setInfo(ProjectInfo info);

    static constexpr int barHeight = 38;

    // "00:01.00 – 00:10.00", or empty while the work area is the whole timeline.
    QString spanText() const;
    // The zoom readout: "1×", "1.5×", "64×" in the user's locale.
    static QString zoomText(double zoom, const QLocale& locale = QLocale());
    // The marks by frame, equal frames in list order.
    static std::vector<StudioMark> sortedMarks(std::vector<StudioMark> marks);
    // A mark's menu item: its time, " · " and the first 44 characters of its title, with
    // ampersands doubled so that none becomes a mnemonic.
    QString markItem(const StudioMark& mark) const;
    void fillWorkAreaMenu(QMenu& menu);

    StudioButton* workAreaButton() const { return workArea_; }
    ToolButton* zoomOutButton() const { return zoomOut_; }
    ToolButton* zoomInButton() const { return zoomIn_; }
    StudioButton* zoomReadout() const { return readout_; }
    StudioButton* soundButton() const { return sound_; }
    FirstThatFits* span() const { return span_; }
    // The sound preparation indicator (shown or not).
    QWidget* preparing() const { return preparingBox_; }
    // The sound tracks popover while shown.
    QWidget* popover() const { return popover_.data(); }

    void zoomBy(double factor);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void toggleSounds();

    StudioModel& model_;
    ProjectInfo info_;
    StudioButton* workArea_;
    FirstThatFits* span_;
    QWidget* spanLabel_;
    QProgressBar* preparing_;
    QWidget* preparingBox_;
    StudioButton* sound_;
    QWidget* soundSeparator_ = nullptr;
    ToolButton* zoomOut_;
    StudioButton* readout_;
    ToolButton* zoomIn_;
    QPointer<QWidget> popover_;
};

} // namespace velbo
