/*
 * Draws the editing timeline and turns pointer, pinch, wheel and assistive input into changes of
 * the model's frame, loop range and viewport. Input handlers write to the model, whose changed
 * signal comes back to schedule a repaint and to let the viewport follow the playhead. Painting
 * has two stages: lanes go into cached pixmaps that are redrawn when their key changes, and the
 * playhead, marks, handles and hover details are drawn over them at each paint. A scrub runs from
 * dragStep to dragEnd, and resume_ holds a value for just that time, which other methods test to
 * keep out of its way.
 */
#include "StudioTimeline.hpp"

#include "LaneIcons.hpp"

#include "studio/model/StudioModel.hpp"
#include "studio/runtime/MainExecutor.hpp"
#include "studio/timeline/TimelineScroll.hpp"
#include "studio/timeline/Timestamp.hpp"
#include "ui/StudioAccessibility.hpp"
#include "ui/StudioRadius.hpp"
#include "ui/StudioShape.hpp"
#include "ui/StudioSymbols.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/Theme.hpp"

#include <QAccessibleWidget>
#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <functional>

namespace velbo {

namespace {

QColor faded(QColor color, double opacity) {
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

QFont captionMono() { return studioMonospacedFont(spec(StudioTextStyle::caption).size); }

// The frame of a pointer time: halves away from zero; of a snapped time: the frame that
// starts at or after it.
std::int64_t pointerFrame(double t, double fps) { return static_cast<std::int64_t>(std::llround(t * fps)); }
// The small subtraction absorbs floating-point noise: a product of 3.0000000004 still gives frame
// 3 instead of 4, while 3.2 gives 4.
std::int64_t snappedFrame(double t, double fps) { return static_cast<std::int64_t>(std::ceil(t * fps - 0.000001)); }

// The scrollbar for assistive technologies: one element with the visible span as its
// value and increment and decrement actions.
class ScrollbarAccess : public QAccessibleWidget {
public:
    explicit ScrollbarAccess(QWidget* bar) : QAccessibleWidget(bar, QAccessible::ScrollBar, QStringLiteral("时间轴水平滚动")) {}
    // The cast is unchecked. It holds because the factory accepts only the object name that the
    // timeline's constructor gives to its own direct child.
    StudioTimeline* timeline() const { return static_cast<StudioTimeline*>(widget()->parentWidget()); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return timeline()->scrollbarValue();
        if (t == QAccessible::Help) return QStringLiteral("左右拖动或双指横滑平移时间轴，Ctrl+0 显示全片");
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 0; }
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
    }
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::increaseAction()) timeline()->adjustScroll(true);
        if (name == QAccessibleActionInterface::decreaseAction()) timeline()->adjustScroll(false);
    }
};

// Matches by object name, so the name here and the one set in the constructor must change
// together. Null for other objects leaves them to Qt's other factories.
QAccessibleInterface* scrollbarFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || widget->objectName() != QLatin1String("timelineScrollbar")) return nullptr;
    return new ScrollbarAccess(widget);
}

} // namespace

// layout_ is built from the member info_, as the parameter has been moved from by then. This needs
// info_ to be declared before layout_ in the class.
StudioTimeline::StudioTimeline(StudioModel& model, ProjectInfo info, QWidget* parent)
    : QWidget(parent), model_(model), info_(std::move(info)), layout_(info_) {
    // Without tracking, move events arrive only while a button is held, and the hover details
    // would not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    icons_ = new LaneIcons(model_, info_, layout_, this);
    StudioAccessibility::installFactory(scrollbarFactory);
    scrollbar_ = new QWidget(this);
    scrollbar_->setObjectName(QStringLiteral("timelineScrollbar"));
    // The child exists for its accessible element and geometry. Presses fall through to the
    // timeline, which draws the bar and handles its drags itself.
    scrollbar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    scrollbar_->setToolTip(QStringLiteral("左右拖动或双指横滑平移时间轴，Ctrl+0 显示全片"));
    connect(&model_, &StudioModel::changed, this, [this](StudioModel::Property property) {
        using P = StudioModel::Property;
        switch (property) {
        case P::thumbs: case P::detailThumbs: case P::waveforms: case P::mutedLanes: case P::solo: case P::muted:
        // content_ is part of the static key, so raising it makes the next paint redraw the cached
        // lanes. A property that changes what the lanes show belongs in this list as well as in
        // the repaint list below.
        case P::info: case P::loading: case P::failure: case P::preparingSound: ++content_; break;
        default: break;
        }
        // During a scrub the frame follows the pointer; moving the viewport too would shift the
        // time under a pointer that stands still.
        if (property == StudioModel::Property::index && !resume_) follow(false);
        if (property == StudioModel::Property::playing && model_.playing()) follow(true);
        // Only what the panel shows repaints it; playback writes many other properties.
        switch (property) {
        // A new frame does not raise content_: the playhead is an overlay, and the static key
        // changes only if the frame enters another scene.
        case P::index: describeCanvas(); [[fallthrough]];
        case P::thumbs: case P::detailThumbs: case P::waveforms: case P::mutedLanes: case P::solo: case P::muted:
        case P::info: case P::loading: case P::failure: case P::preparingSound: case P::viewport: case P::loop:
        case P::area: case P::marks: case P::prepared: update(); break;
        default: break;
        }
    });
    describeCanvas();
}

void StudioTimeline::describeCanvas() {
    if (info_.scenes.empty()) return;
    auto active = static_cast<std::size_t>(StudioModel::activeScene(info_.scenes, model_.time()));
    // An active index past the end names the last scene. With no scenes at all the method has
    // already returned and the former name stays.
    QString name = QStringLiteral("时间线，当前场景 ") + QString::fromStdString(info_.scenes[std::min(active, info_.scenes.size() - 1)].name);
    // This runs at each frame change, so the name is set only when the scene differs, which spares
    // assistive technologies repeated notices.
    if (name != accessibleName()) setAccessibleName(name);
}

std::optional<QString> StudioTimeline::help(QPointF point) const {
    // cachedRect is relative to the lane area, while the point is in widget coordinates, hence the
    // translation before the test.
    QRectF cached = cachedRect(window());
    // The bar is 3 points high: a point either side still finds it.
    if (!cached.isEmpty() && cached.adjusted(0, -1, 0, 1).translated(areaRect().topLeft()).contains(point))
        return QStringLiteral("已缓存 · 60 fps");
    return std::nullopt;
}

// Gives the prepared clip's span in lane-area coordinates, cut to the visible width. The upper
// frame counts as exclusive here: frames 30 to 90 at 30 fps cover seconds 1 to 3. A clip wholly
// out of view gets width zero, which help treats as empty and painting leaves blank.
QRectF StudioTimeline::cachedRect(const TimelineWindow& window) const {
    double fps = info_.timeline.fps;
    const auto& clip = model_.prepared();
    if (!clip || fps <= 0) return {};
    double a = std::max(window.x(static_cast<double>(clip->frames().lower) / fps), 0.0);
    double b = std::min(window.x(static_cast<double>(clip->frames().upper) / fps), window.width);
    return {a, 26, std::max(b - a, 0.0), 3};
}

void StudioTimeline::setInfo(ProjectInfo info) {
    // A drag under way ends: its frames, handles and snap points belong to the old
    // description. Playback resumes as the drag's own end would have it.
    pressAt_.reset();
    // With both points cleared, further moves of the still-pressed button do not start a new
    // scrub, and its release selects nothing.
    selectAt_.reset();
    dragEnd();
    // Compared before the move on the next line, which empties the argument and replaces the old
    // description.
    const bool sameLanes = info.sounds == info_.sounds && info.textTiming == info_.textTiming;
    info_ = std::move(info);
    LaneLayout layout(info_);
    if (!sameLanes || !(layout == layout_)) {
        layout_ = std::move(layout);
        delete icons_;
        icons_ = new LaneIcons(model_, info_, layout_, this);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        icons_->show();
        updateGeometry();
        // Called directly to place the new icons, since the widget's own size may not change. The
        // handler ignores its argument, so null is fine.
        resizeEvent(nullptr);
    }
    // The key does not include the project description. With size and window unchanged, the next
    // paint would otherwise reuse pixmaps of the old one.
    staticKey_.reset();
    update();
}

StudioTimeline::~StudioTimeline() {
    watchWheels(false);
    refinement_.cancel();
}

// The lane area, right of the icons. Drag, hover and overlay positions are relative to its top
// left corner. In a very narrow widget its width stops at zero and does not turn negative.
QRectF StudioTimeline::areaRect() const {
    double left = padding + LaneLayout::iconWidth + gap;
    return {left, 0, std::max(width() - left - padding, 0.0), layout_.height};
}

QRectF StudioTimeline::scrollbarRect() const {
    QRectF area = areaRect();
    return {area.left(), area.bottom() + 1, area.width(), scrollbarHeight};
}

// Icons, lanes and scrollbar together, without the outer padding: the region in which wheel events
// count as inside.
QRectF StudioTimeline::surfaceRect() const {
    QRectF area = areaRect();
    return {padding, 0, area.right() - padding, area.height() + 1 + scrollbarHeight};
}

QSize StudioTimeline::sizeHint() const { return {800, minimumSizeHint().height()}; }

// At this minimum width nothing is left for the lane area, so the painting and dragging code must
// cope with a width of zero.
QSize StudioTimeline::minimumSizeHint() const {
    return {static_cast<int>(2 * padding + LaneLayout::iconWidth + gap),
            static_cast<int>(std::ceil(layout_.height + 13 + 4))};
}

// Built afresh from the model's viewport at each call, so it cannot go stale. It hides
// QWidget::window(), which has to be named in full where the top-level widget is meant.
TimelineWindow StudioTimeline::window() const {
    return TimelineWindow::make(info_.timeline, areaRect().width(), model_.viewport());
}

// A range over the whole film is hidden unless looping is on. With 300 frames, 0 to 299 stays
// hidden and 0 to 298 is shown.
bool StudioTimeline::workAreaShown() const {
    std::int64_t last = info_.timeline.count - 1;
    return model_.loop() || !(model_.area().lower == 0 && model_.area().upper == last);
}

QString StudioTimeline::scrollbarValue() const {
    TimelineWindow window = this->window();
    return QString::fromStdString(timestamp(std::max(window.origin, 0.0))) + QStringLiteral(" – ") +
           QString::fromStdString(timestamp(std::min(window.origin + window.span(), window.duration)));
}

// The step is a quarter divided by the zoom, so it shrinks as the view gets closer: at zoom 5 the
// centre moves by 0.05 of its 0 to 1 range.
void StudioTimeline::adjustScroll(bool increment) {
    TimelineViewport viewport = model_.viewport();
    viewport.center = std::clamp(viewport.center + (increment ? 0.25 : -0.25) / viewport.zoom, 0.0, 1.0);
    viewport.browsing = true;
    model_.viewport.set(viewport);
}

void StudioTimeline::resizeEvent(QResizeEvent*) {
    scrollbar_->setGeometry(scrollbarRect().toRect());
    icons_->setGeometry(static_cast<int>(padding), 0, static_cast<int>(LaneLayout::iconWidth),
                        static_cast<int>(std::ceil(layout_.height)));
}

void StudioTimeline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    TimelineWindow window = this->window();
    QRectF area = areaRect();
    // While the preview is not ready the revision is -1, so both losing and regaining it change
    // the key and redraw the lanes.
    int revision = model_.previewReady() ? static_cast<int>(model_.sourceRevision) : -1;
    // Whatever the cached layers depend on must be in this key, or be counted in content_. The
    // exact playhead time is left out on purpose: only its scene matters to the layers, so
    // playback within a scene repaints just the overlays.
    StaticKey key{area.size().toSize(), devicePixelRatioF(), Theme::appearance(this), window.zoom, window.origin, revision,
                  StudioModel::activeScene(info_.scenes, model_.time()), content_};
    if (key != staticKey_) {
        std::optional<VisibleStrip> strip;
        if (info_.timeline.count > 0 && !info_.strip.tiles.empty()) strip.emplace(info_, window, revision);
        drawStatic(key, window, strip ? &*strip : nullptr);
        refine(strip ? &*strip : nullptr);
    }
    painter.save();
    painter.translate(area.topLeft());
    painter.setClipRect(QRectF(0, 0, area.width(), area.height()));
    // Left of the playhead the sound lanes show as played: there the played layer takes
    // the place of the base, never lies over it (the band would be tinted twice). The
    // seam sits on a device pixel, so neither layer blends into the other along it.
    double scale = devicePixelRatioF();
    // At a scale of 2, x = 10.3 becomes 20.6 device pixels, rounds to 21 and gives a seam at 10.5.
    double playedTo = std::round(std::clamp(window.x(model_.time()), 0.0, area.width()) * scale) / scale;
    if (playedTo > 0 && !info_.sounds.empty()) {
        double lanes = layout_.height - layout_.sounds;
        // The base fills two parts: everything above the sound lanes, and the sound lanes right of
        // the seam. The gap left over is what the played layer fills.
        for (QRectF part : {QRectF(0, 0, area.width(), layout_.sounds),
                            QRectF(playedTo, layout_.sounds, area.width() - playedTo, lanes)}) {
            // Intersecting clips add up, so each part needs its own save and restore. Otherwise
            // the second part would be cut by the first and nothing of it would appear.
            painter.save();
            painter.setClipRect(part, Qt::IntersectClip);
            painter.drawPixmap(QPointF(0, 0), base_);
            painter.restore();
        }
        painter.save();
        painter.setClipRect(QRectF(0, layout_.sounds, playedTo, lanes), Qt::IntersectClip);
        painter.drawPixmap(QPointF(0, 0), played_);
        painter.restore();
    } else {
        painter.drawPixmap(QPointF(0, 0), base_);
    }
    paintOverlays(painter, window);
    painter.restore();
    painter.save();
    painter.translate(scrollbarRect().topLeft());
    paintScrollbar(painter, window);
    painter.restore();
}

void StudioTimeline::drawStatic(const StaticKey& key, const TimelineWindow& window, const VisibleStrip* strip) {
    staticKey_ = key;
    ++staticDraws_;
    auto layer = [&](QPixmap& pixmap, const std::function<void(QPainter&)>& draw) {
        // Rounded up so that a fractional size loses no edge: 801 points at a scale of 1.25 need
        // 1002 pixels. At least one pixel is kept, because a painter cannot open on a null pixmap.
        QSize pixels(std::max(1, static_cast<int>(std::ceil(key.size.width() * key.scale))),
                     std::max(1, static_cast<int>(std::ceil(key.size.height() * key.scale))));
        if (pixmap.size() != pixels) pixmap = QPixmap(pixels);
        // Must be set before the painter opens, so that drawing code works in points whatever the
        // screen's scale.
        pixmap.setDevicePixelRatio(key.scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setClipRect(QRectF(QPointF(0, 0), QSizeF(key.size)));
        draw(painter);
    };
    // The layers differ in the last argument, 0.0 here and the full width for the played one.
    // Neither depends on the playhead; paintEvent picks between them at its seam.
    layer(base_, [&](QPainter& painter) { tracks_.paint(painter, this, model_, info_, window, layout_, strip, 0.0); });
    if (info_.sounds.empty()) {
        // paintEvent tests the same condition and draws only the base in this case, so the
        // pixmap's memory can be released.
        played_ = QPixmap();
        return;
    }
    layer(played_, [&](QPainter& painter) {
        tracks_.paintLanes(painter, this, model_, info_, window, layout_, window.width);
    });
}

// Keeps at most one refinement current. An unchanged request leaves the earlier task alone,
// whether running or finished, so redraws for other reasons do not restart it. A different request
// cancels it first, and no strip or no missing frames leaves an empty handle.
void StudioTimeline::refine(const VisibleStrip* strip) {
    std::optional<VisibleStrip::Request> request;
    if (strip && !strip->request.frames.empty()) request = strip->request;
    if (request == request_) return;
    request_ = request;
    refinement_.cancel();
    refinement_ = request ? spawn(MainExecutor::shared(), model_.refineStrip(*request)) : TaskHandle<>();
}

void StudioTimeline::paintOverlays(QPainter& painter, const TimelineWindow& window) {
    double width = window.width;
    double height = layout_.height;
    double fps = info_.timeline.fps;
    painter.setRenderHint(QPainter::Antialiasing);

    // The cached preview range.
    if (model_.prepared() && fps > 0) painter.fillRect(cachedRect(window), Theme::ok.in(this));

    // The work area and its handles.
    if (workAreaShown() && fps > 0) {
        QColor color = faded((model_.loop() ? Theme::accentInk : Theme::secondary).in(this), 0.85);
        double x0 = window.x(static_cast<double>(model_.area().lower) / fps);
        // The work area's upper frame is inclusive, so its bar ends where the next frame starts: 0
        // to 29 at 30 fps ends at second 1.
        double x1 = window.x(static_cast<double>(model_.area().upper + 1) / fps);
        painter.fillRect(QRectF(x0, 22, std::max(x1 - x0, 0.0), 3), color);
        for (double x : {x0, x1}) painter.fillPath(StudioShape::roundedRect(QRectF(x - 2.5, 14, 5, 13), 2), color);
    }

    // Marks.
    for (const StudioMark& mark : model_.marks()) {
        // Without a frame rate a mark has no time; this also avoids dividing by zero below.
        if (fps <= 0) break;
        const ThemeColor& tint = mark.kind == StudioMark::Kind::bookmark     ? Theme::accentInk
                                 : mark.kind == StudioMark::Kind::inspection ? Theme::voice
                                                                             : Theme::danger;
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint.in(this));
        painter.drawEllipse(QRectF(window.x(static_cast<double>(mark.frame) / fps) - 3.5, 14, 7, 7));
    }

    // The playhead and its head.
    QColor ink = Theme::accentInk.in(this);
    double playhead = window.x(model_.time());
    painter.fillRect(QRectF(playhead, 0, 1.5, height), ink);
    // The symbol is 17 points wide and the playhead 1.5, so it starts half its width left of the
    // line's middle.
    StudioSymbols::paint(painter, QRectF(playhead + 0.75 - 8.5, 0, 17, 17), QStringLiteral("bookmark.fill"), 13,
                         StudioWeight::regular, ink, devicePixelRatioF());

    auto badge = [&](const QRectF& frame, const QString& text, int flags) {
        painter.fillPath(StudioShape::roundedRect(frame, StudioRadius::badge), Theme::floating.in(this));
        painter.setPen(Theme::text.in(this));
        painter.drawText(frame, flags, text);
    };
    painter.setFont(captionMono());
    QFontMetricsF metrics(painter.font());

    // The snap guide.
    if (guide_) {
        double x = window.x(*guide_);
        painter.fillRect(QRectF(x, 0, 1.5, height), Theme::ok.in(this));
        QString text = QString::fromStdString(timestamp(*guide_));
        // The label sits right of the guide but is held back at the edge: in a width of 800, a
        // guide at 760 puts it at 720. It does not start left of zero.
        QRectF frame(std::max(std::min(x + 5, width - 80), 0.0), 6, metrics.horizontalAdvance(text) + 8,
                     metrics.height() + 8);
        badge(frame, text, Qt::AlignCenter);
    }

    // Hover details, never during a drag.
    if (hover_ && !resume_) {
        QPointF p = *hover_;
        // The window can reach beyond the film, so the details appear only where there is a time
        // to describe.
        if (p.x() >= std::max(window.x(0), 0.0) && p.x() <= std::min(window.x(window.duration), width)) {
            painter.fillRect(QRectF(p.x(), 0, 1, height), faded(Theme::secondary.in(this), 0.6));
            QString text = QString::fromStdString(window.detail({p.x(), p.y()}, info_, layout_, model_.marks()));
            double w = std::min(width, 440.0);
            // The box is centred on the pointer and pushed back inside the area: with a width of
            // 1000 and a box of 440, a pointer at 100 gives 0 and one at 950 gives 560.
            double left = std::min(std::max(p.x() - w / 2, 0.0), width - w);
            QRectF bound = metrics.boundingRect(QRectF(0, 0, w - 10, 2 * metrics.lineSpacing()),
                                                Qt::TextWordWrap, text);
            double bw = std::min(bound.width(), w - 10) + 10;
            double bh = std::min(bound.height(), 2 * metrics.lineSpacing()) + 10;
            // Near the top the box moves below the first rows so that it does not cover the
            // pointer: at y = 20 it starts at 32, at y = 60 it starts at 0.
            QRectF frame(left + (w - bw) / 2, p.y() < 40 ? 32 : 0, bw, bh);
            painter.save();
            painter.fillPath(StudioShape::roundedRect(frame, StudioRadius::badge), Theme::floating.in(this));
            painter.setPen(Theme::text.in(this));
            painter.setClipRect(frame.adjusted(5, 5, -5, -5));
            painter.drawText(frame.adjusted(5, 5, -5, -5), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
            painter.restore();
        }
    }
}

void StudioTimeline::paintScrollbar(QPainter& painter, const TimelineWindow& window) {
    double width = window.width;
    // scrollbarStep repeats this thumb and travel calculation. The two must stay equal, or the
    // thumb drawn would drift from the one being grabbed.
    double thumb = std::max(width / (window.zoom + 1), 24.0);
    double travel = std::max(width - thumb, 1.0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(StudioShape::capsule(QRectF(0, 3.5, width, 5)), Theme::raised.in(this));
    painter.fillPath(StudioShape::capsule(QRectF(travel * model_.viewport().center, 3.5, thumb, 5)),
                     faded(Theme::tertiary.in(this), thumbGrab_ ? 1 : 0.65));
}

// Handles the press and each later move of a scrub; s is the press point and p the current one,
// both relative to the lane area. The first call opens the scrub and decides whether a work area
// handle is held, and that choice lasts until dragEnd.
void StudioTimeline::dragStep(QPointF s, QPointF p, Qt::KeyboardModifiers keys) {
    TimelineWindow window = this->window();
    double fps = info_.timeline.fps;
    std::int64_t count = info_.timeline.count;
    if (!resume_) {
        // Must be read before pause() changes it. A value of false still marks a scrub as open;
        // only an empty optional means there is none.
        resume_ = model_.playing();
        model_.scrubbing.set(true);
        model_.pause();
        if (s.y() <= 28 && workAreaShown() && fps > 0) {
            double dL = std::abs(window.x(static_cast<double>(model_.area().lower) / fps) - s.x());
            double dU = std::abs(window.x(static_cast<double>(model_.area().upper + 1) / fps) - s.x());
            // The nearer edge within 7 points is taken. If both are equally near, as when a short
            // area shrinks to one spot, the upper one wins.
            if (std::min(dL, dU) < 7) handle_ = dL < dU ? Handle::lower : Handle::upper;
        }
    }
    if (fps <= 0 || count <= 0) return;

    std::vector<double> candidates = info_.snapTimes;
    for (double t : model_.markTimes()) candidates.push_back(t);
    for (const auto& beat : window.beats(info_.tempo)) candidates.push_back(beat.time);

    double t = std::clamp(window.time(p.x()), 0.0, window.duration);
    bool option = keys.testFlag(Qt::AltModifier);
    std::optional<double> snap;
    if (!option && window.duration > 0 && window.width * window.zoom > 0) {
        // The limit is in points, so snapping reaches over less time when zoomed in: at 100 points
        // a second, 0.05 s away snaps and 0.07 s does not. On a tie the later candidate wins,
        // which puts beats before marks and marks before the project's own snap times.
        double best = 6;
        for (double c : candidates) {
            double distance = std::abs(c - t) * window.scale();
            if (distance <= best) best = distance, snap = c;
        }
    }
    guide_ = snap;
    std::int64_t J = snap ? snappedFrame(*snap, fps) : pointerFrame(t, fps);
    // A snap to the very end of the film would give the frame count itself, one past the last
    // frame.
    J = std::clamp<std::int64_t>(J, 0, count - 1);
    ClosedRange area = model_.area();
    if (handle_ == Handle::upper) {
        // The upper handle stands at the end of its frame, so dropping it at the start of frame 30
        // means an upper frame of 29. At the film's end J is already clamped to the last frame,
        // and subtracting again would make that frame unreachable.
        J = p.x() >= window.x(window.duration) ? count - 1 : J - 1;
        // Neither handle can pass the other; the area keeps at least one frame.
        J = std::max(J, area.lower);
        model_.changeLoop(true, ClosedRange{area.lower, J});
        model_.seek(J);
    } else if (handle_ == Handle::lower) {
        J = std::min(J, area.upper);
        model_.changeLoop(true, ClosedRange{J, area.upper});
        model_.seek(J);
    } else if (J != model_.index()) {
        model_.seek(J);
    }
    update();
}

// Does nothing without an open scrub, so setInfo can call it at any time.
void StudioTimeline::dragEnd() {
    if (!resume_) return;
    model_.scrubbing.set(false);
    if (*resume_)
        model_.play(false);
    else
        model_.seek(model_.index());
    // Cleared only after play or seek: follow returns early while it is set, so changes signalled
    // during those calls do not move the viewport.
    resume_.reset();
    handle_.reset();
    guide_.reset();
    update();
}

void StudioTimeline::scrollbarStep(double x) {
    TimelineWindow window = this->window();
    double thumb = std::max(window.width / (window.zoom + 1), 24.0);
    double travel = std::max(window.width - thumb, 1.0);
    if (!thumbGrab_) {
        double g = x - travel * model_.viewport().center;
        // A press on the thumb keeps its offset, one beside it centres the thumb there. With width
        // 600, zoom 5 and centre 0.5, the thumb covers 250 to 350: a press at 270 stores 20, and
        // one at 500 stores 50 and moves the centre to 0.9.
        thumbGrab_ = g >= 0 && g <= thumb ? g : thumb / 2;
    }
    TimelineViewport viewport = model_.viewport();
    viewport.center = std::clamp((x - *thumbGrab_) / travel, 0.0, 1.0);
    viewport.browsing = true;
    model_.viewport.set(viewport);
    update();
}

void StudioTimeline::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    QPointF at = event->position();
    if (scrollbarRect().contains(at)) {
        scrollbarStep(at.x() - scrollbarRect().left());
    } else if (areaRect().contains(at)) {
        pressAt_ = at - areaRect().topLeft();
        // The press itself is the first step, so a plain click already pauses and seeks without
        // any move.
        dragStep(*pressAt_, *pressAt_, event->modifiers());
    }
}

void StudioTimeline::mouseMoveEvent(QMouseEvent* event) {
    QPointF at = event->position();
    // A held thumb or scrub goes on when the pointer leaves its rectangle; the area is tested only
    // for hovering.
    if (thumbGrab_) {
        scrollbarStep(at.x() - scrollbarRect().left());
    } else if (pressAt_) {
        dragStep(*pressAt_, at - areaRect().topLeft(), event->modifiers());
    } else {
        std::optional<QPointF> hover;
        if (areaRect().contains(at)) hover = at - areaRect().topLeft();
        if (hover != hover_) hover_ = hover, update();
    }
}

void StudioTimeline::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    if (thumbGrab_) {
        thumbGrab_.reset();
        update();
    }
    if (pressAt_) {
        pressAt_.reset();
        dragEnd();
    }
    if (selectAt_) {
        // Runs after dragEnd, so the selection's seek has the last word over the one that ends the
        // scrub. The point is cleared as it is taken.
        QPointF p = *std::exchange(selectAt_, std::nullopt);
        if (auto range = window().selection({p.x(), p.y()}, info_, layout_)) {
            model_.changeLoop(true, *range);
            model_.seek(range->lower);
        }
    }
}

void StudioTimeline::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double-click scrubs like the first; the selection follows at
    // its release.
    mousePressEvent(event);
    // pressAt_ is empty when the press fell on the scrollbar or outside the lanes, and then there
    // is nothing to select.
    if (pressAt_) selectAt_ = pressAt_;
}

void StudioTimeline::leaveEvent(QEvent*) {
    if (hover_) hover_.reset(), update();
}

bool StudioTimeline::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* tip = static_cast<QHelpEvent*>(event);
        if (auto text = help(tip->pos())) QToolTip::showText(tip->globalPos(), *text, this);
        else QToolTip::hideText();
        return true;
    }
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        QRectF area = areaRect();
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            pinch_ = model_.viewport().zoom;
            pinchScale_ = 1;
            pinchAnchor_ = std::clamp(gesture->position().x() - area.left(), 0.0, area.width());
            return true;
        case Qt::ZoomNativeGesture: {
            // A zoom step that comes without a begin event starts the pinch itself, with the same
            // three values.
            if (!pinch_) pinch_ = model_.viewport().zoom, pinchScale_ = 1,
                         pinchAnchor_ = std::clamp(gesture->position().x() - area.left(), 0.0, area.width());
            // Steps are relative and multiply up: two of 0.1 give 1.21, so a pinch begun at zoom 2
            // asks for 2.42. The anchor stays where the pinch began.
            pinchScale_ *= 1 + gesture->value();
            TimelineViewport viewport = model_.viewport();
            viewport.magnify(*pinch_ * pinchScale_, pinchAnchor_, area.width());
            model_.viewport.set(viewport);
            return true;
        }
        case Qt::EndNativeGesture:
            pinch_.reset();
            return true;
        default: break;
        }
    }
    return QWidget::event(event);
}

// Passes the playhead as a fraction of the film: second 2 of 300 frames at 30 fps is 0.2. The
// early return also rules out a division by zero, and an unchanged viewport is not written back.
void StudioTimeline::follow(bool restart) {
    if (resume_ || info_.timeline.count <= 0 || info_.timeline.fps <= 0) return;
    double fraction = model_.time() / (static_cast<double>(info_.timeline.count) / info_.timeline.fps);
    TimelineViewport next = model_.viewport().following(fraction, model_.playing(), restart);
    if (!(next == model_.viewport())) model_.viewport.set(next);
}

void StudioTimeline::showEvent(QShowEvent*) { watchWheels(true); }
void StudioTimeline::hideEvent(QHideEvent*) { watchWheels(false); }

// The filter sits on the whole application, so it is installed only while the timeline is shown.
// The flag makes repeated calls harmless, and the qApp test covers a timeline destroyed after the
// application object.
void StudioTimeline::watchWheels(bool on) {
    if (on == wheelsWatched_ || !qApp) return;
    wheelsWatched_ = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool StudioTimeline::eventFilter(QObject* watched, QEvent* event) {
    // Every event of the application passes through here, so anything but a wheel must be let go
    // at once.
    if (event->type() != QEvent::Wheel) return false;
    // Seen first for the window, then for each widget it propagates to while unused; the
    // decision is the same each time.
    QWidget* top = QWidget::window();
    bool ours = false;
    if (auto* widget = qobject_cast<QWidget*>(watched))
        ours = widget->window() == top;
    else if (auto* handle = qobject_cast<QWindow*>(watched))
        ours = handle == top->windowHandle();
    return wheel(static_cast<QWheelEvent*>(event), ours);
}

bool StudioTimeline::wheel(QWheelEvent* event, bool inWindow) {
    QRectF surface = surfaceRect();
    QPointF global = event->globalPosition();
    // Mapped from the global position because the event's own one is relative to whichever object
    // received it.
    QPointF local = mapFromGlobal(global);
    TimelineScroll::Input input;
    input.viewport = model_.viewport();
    input.inWindow = inWindow;
    input.modal = QApplication::activeModalWidget() != nullptr;
    input.visible = isVisible();
    input.previewReady = model_.previewReady();
    input.scrubbing = model_.scrubbing();
    // The visible region leaves out parts cut off by a parent, which the plain rectangle would
    // still count as inside.
    input.inside = surface.contains(local) && visibleRegion().contains(local.toPoint());
    input.x = local.x() - surface.left();
    input.width = surface.width();
    bool touchpad = event->device() && event->device()->type() == QInputDevice::DeviceType::TouchPad;
    input.delta = TimelineScroll::Delta::of(event->pixelDelta(), event->angleDelta(), touchpad);
    input.modifiers = TimelineScroll::Modifiers::of(event->modifiers());
    TimelineScroll::Decision decision = TimelineScroll::decide(input);
    // False lets the event go on to its usual receiver; once the viewport has been changed, true
    // stops it there so that nothing else scrolls as well.
    if (decision.action == TimelineScroll::Decision::Action::pass) return false;
    model_.viewport.set(decision.applied(model_.viewport()));
    return true;
}

} // namespace velbo
