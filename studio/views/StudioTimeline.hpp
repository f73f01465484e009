#pragma once

#include "TimelineTracks.hpp"

#include "studio/model/VisibleStrip.hpp"
#include "studio/preview/ProjectInfo.hpp"
#include "studio/runtime/Task.hpp"
#include "studio/timeline/LaneLayout.hpp"
#include "studio/timeline/TimelineWindow.hpp"

#include "ui/Theme.hpp"

#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace velbo {

class LaneIcons;
class StudioModel;

// The timeline panel: the lane column beside the track area with its overlays (cached
// range, work area and handles, marks, playhead, snap guide, hover bubble) and the
// scrollbar under it. Pointer input turns into model calls: scrubbing with snapping,
// dragging the work-area handles, double-click selection, pinch zoom and panning; wheel
// events anywhere over it pan or zoom through an application-wide filter held while the
// panel is shown in a window.
class StudioTimeline : public QWidget {
    Q_OBJECT
public:
    enum class Handle { lower, upper };

    StudioTimeline(StudioModel& model, ProjectInfo info, QWidget* parent = nullptr);
    ~StudioTimeline() override;
    // Follows a new description of the project. A playhead or handle drag under way ends
    // cleanly (scrubbing off, the drag's resume honoured).
    void setInfo(ProjectInfo info);
    const LaneIcons* laneIcons() const { return icons_; }

    // Geometry, in the panel's coordinates.
    static constexpr double padding = 16;
    static constexpr double gap = 8;
    static constexpr double scrollbarHeight = 12;
    QRectF areaRect() const;
    QRectF scrollbarRect() const;
    // The lane column and the track area: where wheel events count.
    QRectF surfaceRect() const;

    TimelineWindow window() const;
    const LaneLayout& layout() const { return layout_; }
    std::optional<Handle> handle() const { return handle_; }
    std::optional<double> guide() const { return guide_; }
    // Whether the work-area bar and handles are shown.
    bool workAreaShown() const;

    // The help text at a point of the panel: the cached range's, or none.
    std::optional<QString> help(QPointF point) const;

    // The scrollbar's value for assistive technologies: "00:02.00 – 00:04.50".
    QString scrollbarValue() const;
    // The scrollbar's adjustable action: a quarter of the view either way.
    void adjustScroll(bool increment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // How many times the canvas's unchanging layers were drawn: once per change of size,
    // window, appearance, filmstrip, waveforms, monitoring or active scene; never for a
    // playhead move alone.
    int staticDraws() const { return staticDraws_; }
    // The finer thumbnails asked of the model for the strip in view, and the task
    // rendering them: replaced when the request changes, cancelled when the view goes.
    const std::optional<VisibleStrip::Request>& stripRequest() const { return request_; }
    const TaskHandle<>& refinement() const { return refinement_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // What the cached layers were drawn for.
    struct StaticKey {
        QSize size;
        qreal scale = 1;
        Appearance appearance = Appearance::dark;
        double zoom = 1;
        double origin = 0;
        int revision = -1;
        int active = 0;
        std::uint64_t content = 0;
        bool operator==(const StaticKey&) const = default;
    };
    // The track canvas without the played part, and the sound lanes played across the
    // whole width; the playhead only chooses how much of the second is shown.
    void drawStatic(const StaticKey& key, const TimelineWindow& window, const VisibleStrip* strip);
    void refine(const VisibleStrip* strip);
    // Names the canvas for assistive technologies after the scene under the playhead.
    void describeCanvas();
    // The cached preview range's bar in the area; empty without a cached clip.
    QRectF cachedRect(const TimelineWindow& window) const;
    void paintOverlays(QPainter& painter, const TimelineWindow& window);
    void paintScrollbar(QPainter& painter, const TimelineWindow& window);
    // One step of a playhead or handle drag; the first one begins it.
    // `keys`: the modifiers the event carried (Alt turns snapping off).
    void dragStep(QPointF start, QPointF point, Qt::KeyboardModifiers keys);
    void dragEnd();
    void scrollbarStep(double x);
    void follow(bool restart);
    bool wheel(QWheelEvent* event, bool inWindow);
    void watchWheels(bool on);

    StudioModel& model_;
    ProjectInfo info_;
    LaneLayout layout_;
    TimelineTracks tracks_;
    LaneIcons* icons_;
    QWidget* scrollbar_; // the scrollbar's accessible element

    std::optional<bool> resume_;
    std::optional<QPointF> hover_;
    std::optional<double> pinch_;
    double pinchScale_ = 1;  // the product of (1 + step) so far
    double pinchAnchor_ = 0; // the pinch's start, points into the area
    std::optional<double> thumbGrab_;
    std::optional<Handle> handle_;
    std::optional<double> guide_;
    std::optional<QPointF> pressAt_; // area coordinates of the drag's start
    std::optional<QPointF> selectAt_; // a double-click's point, selected at its release
    bool wheelsWatched_ = false;

    std::optional<StaticKey> staticKey_;
    QPixmap base_;
    QPixmap played_;
    std::uint64_t content_ = 0; // moves on with every model change the cached layers show
    int staticDraws_ = 0;
    std::optional<VisibleStrip::Request> request_;
    TaskHandle<> refinement_;
};

} // namespace velbo
