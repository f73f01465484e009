/*
 * Paints the timeline's content from back to front: ruler, filmstrip, scene rows, cue and subtitle
 * rows, then the beat grid and the sound lanes. The window turns seconds into x positions and the
 * layout gives the rows their y positions, so the two must belong to the same state. paint() ends
 * in paintLanes(), which draws the grid and goes on to paintSounds(). ruler() and clipNames() only
 * compute what is to be drawn and need no painter. Waveform paths come from the cache in waves_.
 */
#include "TimelineTracks.hpp"


#include "studio/model/StudioModel.hpp"
#include "studio/model/VisibleStrip.hpp"
#include "studio/timeline/Timestamp.hpp"
#include "ui/StudioRadius.hpp"
#include "ui/StudioShape.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/Theme.hpp"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>

namespace velbo {

namespace {

// The opacity multiplies the alpha already there: a colour at 0.5 faded by 0.13 ends at 0.065.
QColor faded(QColor color, double opacity) {
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

ThemeColor laneColor(AudioLane lane) {
    switch (lane) {
    case AudioLane::master: return Theme::accentInk;
    case AudioLane::voice: return Theme::voice;
    case AudioLane::music: return Theme::music;
    case AudioLane::effects: return Theme::effects;
    }
    return Theme::accentInk;
}

QFont captionFont(std::optional<StudioWeight> weight = std::nullopt, bool monospaced = false) {
    double size = spec(StudioTextStyle::caption).size;
    return monospaced ? studioMonospacedFont(size, weight) : studioSystemFont(size, weight);
}

void paintEvents(QPainter& painter, const QWidget* widget, const std::vector<TimeEvent>& events, double y,
                 const ThemeColor& tint, const TimelineWindow& window) {
    QColor color = tint.in(widget);
    painter.setFont(captionFont());
    for (const TimeEvent& event : events) {
        double x0 = window.x(event.time);
        // An event without an end is given 2 pixels, the width of the start bar drawn below.
        double x1 = event.end ? window.x(*event.end) : x0 + 2;
        if (x1 < 0 || x0 >= window.width) continue;
        double l = std::max(x0, 0.0);
        // The box is cut to the window and ends 1 pixel early to leave a gap before the next
        // event. From -20 to 100 it starts at 0 and is 99 wide; an event without an end would get
        // 2 - 1 = 1 and is raised to 1.5.
        double w = std::max(std::min(x1, window.width) - l - 1, 1.5);
        QRectF box(l, y, w, 17);
        painter.fillPath(StudioShape::roundedRect(box, 2), faded(color, 0.13));
        // The bar marks the true start, so it is left out when the event begins before the
        // window's left edge.
        if (x0 >= 0) painter.fillRect(QRectF(x0, y, 2, 17), color);
        if (w > 34) {
            painter.save();
            painter.setClipRect(box.adjusted(3, 0, -3, 0));
            painter.setPen(color);
            painter.drawText(QRectF(l + 5, y, w - 5, 17), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::fromStdString(event.name));
            painter.restore();
        }
    }
}

} // namespace

std::vector<TimelineTracks::Tick> TimelineTracks::ruler(const TimelineWindow& window) {
    static constexpr std::array<double, 15> steps = {0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2,
                                                     5,    10,    15,   30,  60,   120, 300};
    std::vector<Tick> ticks;
    // Written as negated comparisons so that NaN is turned away along with zero and negative
    // values.
    if (!(window.duration > 0) || !(window.width > 0)) return ticks;
    double span = window.span();
    // Allows one major tick per 104 pixels and at least one, which also keeps the division below
    // from using zero.
    double fit = std::max(std::floor(window.width / 104), 1.0);
    double wanted = span / fit;
    auto found = std::find_if(steps.begin(), steps.end(), [wanted](double s) { return s >= wanted; });
    // Takes the smallest listed step that is not finer than wanted, or wanted itself beyond 300 s.
    // With 1040 pixels for 60 s, fit is 10, wanted is 6 and the step becomes 10 s.
    double step = found == steps.end() ? wanted : *found;
    // Indices count fifths of a step, so a 10 s step has a tick every 2 s and each fifth one is
    // major. Rounding down starts at or just before the left edge: an origin of 3 s gives 1.5, so
    // index 1, at 2 s.
    auto i0 = static_cast<std::int64_t>(std::max(window.origin, 0.0) / step * 5);
    auto i1 = static_cast<std::int64_t>(std::min(window.origin + span, window.duration) / step * 5);
    for (std::int64_t i = i0; i <= i1; ++i) {
        double x = window.x(step * static_cast<double>(i) / 5);
        Tick tick{x, i % 5 == 0, {}};
        // Labels stop 60 pixels short of the right edge, where they might be cut off. The 1 pixel
        // of slack on the left keeps the label of a tick lying on the edge.
        if (tick.major && x >= -1 && x < window.width - 60)
            tick.label = QString::fromStdString(timestamp(step * static_cast<double>(i) / 5));
        ticks.push_back(std::move(tick));
    }
    return ticks;
}

QFont TimelineTracks::sceneFont() { return captionFont(StudioWeight::medium, true); }

// Being audible comes first: a reference track is held at 0.76 only while it is not heard, and
// other silent tracks drop to 0.42.
double TimelineTracks::strength(bool audible, bool reference) { return audible ? 1 : reference ? 0.76 : 0.42; }

QString TimelineTracks::clipName(const StudioSound& sound, const AudioPlan::Clip& clip) {
    if (!clip.peak()) return QString::fromStdString(clip.url.filename().string());
    std::string_view label = StudioSound::label(sound.lane());
    // The length is passed along because a string view need not end in a null character.
    return QStringLiteral("合成") + QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
}

std::vector<TimelineTracks::Badge> TimelineTracks::clipNames(const StudioSound& sound, const TimelineWindow& window,
                                                             const QRectF& lane) {
    std::vector<Badge> badges;
    // At low zoom a sound with a single clip gets no name; several clips are named at any zoom, if
    // each has the room.
    if (!(window.zoom >= 2 || sound.clips().size() > 1)) return badges;
    for (const auto& clip : sound.clips()) {
        double G = window.x(clip.start), H = window.x(clip.start + clip.duration);
        if (H < 0 || G >= window.width) continue;
        double v = std::min(H, lane.right()) - std::max(G, 0.0);
        // The badge is placed from the visible part, so a clip scrolled partly out keeps its name
        // in view. From -40 to 100 in a wide enough lane, 100 pixels are visible and the badge
        // starts at 3 and is 94 wide; it never exceeds 150.
        if (v > 84) badges.push_back({QRectF(std::max(G, 0.0) + 3, lane.top() + 2, std::min(150.0, v - 6), 15), clipName(sound, clip)});
    }
    return badges;
}

void TimelineTracks::paint(QPainter& painter, const QWidget* widget, const StudioModel& model, const ProjectInfo& info,
                           const TimelineWindow& window, const LaneLayout& layout, const VisibleStrip* strip,
                           std::optional<double> playedTo) {
    double width = window.width;
    painter.setRenderHint(QPainter::Antialiasing);

    // Ruler.
    QColor tickColor = Theme::quaternary.in(widget);
    painter.setFont(studioMonospacedFont(10));
    painter.setPen(Theme::secondary.in(widget));
    for (const Tick& tick : ruler(window)) {
        // Both kinds end at y = 23, so the long and short ticks share a baseline.
        painter.fillRect(tick.major ? QRectF(tick.x, 14, 1, 9) : QRectF(tick.x, 19, 1, 4), tickColor);
        if (!tick.label.isEmpty())
            painter.drawText(QRectF(tick.x + 3, 0, 80, 16), Qt::AlignLeft | Qt::AlignVCenter, tick.label);
    }

    // Filmstrip: each image fills its slot, cropped to the cell's visible part.
    if (strip) {
        const auto& thumbs = model.thumbs();
        const auto& details = model.detailThumbs();
        for (const VisibleStrip::Cell& cell : strip->cells) {
            const QImage* image = nullptr;
            // The detail image is preferred. Until the model has it the tile's image stands in,
            // and with neither the cell stays unpainted.
            if (cell.detail)
                if (auto it = details.find(*cell.detail); it != details.end()) image = &it->second;
            if (!image)
                if (auto it = thumbs.find(cell.tile); it != thumbs.end()) image = &it->second;
            if (!image || image->isNull()) continue;
            double a = static_cast<double>(image->width()) / image->height();
            // Scales to cover the slot, which is 38 high around y = 46. A 16:9 image in a slot 50
            // wide is drawn about 67.6 by 38 and loses its sides; in a slot 100 wide it is 100 by
            // 56.25 and loses top and bottom.
            double dw = std::max(cell.width, a * 38);
            double dh = dw / a;
            painter.save();
            painter.setClipRect(QRectF(cell.left, 27, cell.right - cell.left, 38));
            painter.drawImage(QRectF(cell.origin + (cell.width - dw) / 2, 46 - dh / 2, dw, dh), *image);
            painter.restore();
        }
    }

    // Scene rows.
    auto active = static_cast<std::size_t>(StudioModel::activeScene(info.scenes, model.time()));
    for (std::size_t j = 0; j < info.scenes.size(); ++j) {
        const auto& scene = info.scenes[j];
        double x0 = std::max(window.x(scene.start), 0.0);
        // The 2 pixels taken off separate adjoining scenes. The test below then skips scenes
        // outside the window as well as those too narrow to leave anything.
        double x1 = std::min(window.x(scene.start + scene.duration) - 2, width);
        if (x0 >= x1) continue;
        // A scene for which the layout has no row falls back to the first row.
        int row = j < layout.rows.size() ? layout.rows[j] : 0;
        QRectF r(x0, LaneLayout::rowsTop + LaneLayout::rowHeight * row, x1 - x0, 18);
        QPainterPath shape = StudioShape::roundedRect(r, StudioRadius::badge);
        // A negative index from activeScene() would wrap to a huge value in the cast, so no scene
        // would be highlighted.
        bool current = j == active;
        painter.fillPath(shape, (current ? Theme::activeFill : Theme::raised).in(widget));
        if (r.width() >= 18) {
            // Under 68 pixels the name gives way to the scene's number, counted from 1, so the
            // third shows "03". Under 18 there is no label.
            bool narrow = r.width() < 68;
            QString label = narrow ? QString::asprintf("%02d", static_cast<int>(j + 1)) : QString::fromStdString(scene.name);
            painter.save();
            painter.setClipRect(r.adjusted(0, 0, -3, 0));
            painter.setFont(sceneFont());
            painter.setPen((current ? Theme::accentInk : Theme::secondary).in(widget));
            if (narrow)
                painter.drawText(r, Qt::AlignCenter, label);
            else
                painter.drawText(QRectF(x0 + 7, r.y(), r.width() - 7, r.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
            painter.restore();
        }
        // A hairline one device pixel wide, on the pixel grid.
        painter.setPen(QPen((current ? Theme::accentInk : Theme::hairlineStrong).in(widget), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(StudioShape::roundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), StudioRadius::badge));
    }

    if (layout.events) paintEvents(painter, widget, info.cues, *layout.events, Theme::music, window);
    if (layout.subtitles) paintEvents(painter, widget, info.subtitles, *layout.subtitles, Theme::voice, window);

    // Without a given position the model's time is used, clamped so that a playhead left of the
    // window marks nothing as played and one to the right marks the full width.
    paintLanes(painter, widget, model, info, window, layout, playedTo ? *playedTo : std::clamp(window.x(model.time()), 0.0, width));
}

void TimelineTracks::paintLanes(QPainter& painter, const QWidget* widget, const StudioModel& model, const ProjectInfo& info,
                                const TimelineWindow& window, const LaneLayout& layout, double playedTo) {
    painter.setRenderHint(QPainter::Antialiasing);
    // Beat grid.
    QColor music = Theme::music.in(widget);
    for (const auto& beat : window.beats(info.tempo))
        painter.fillRect(QRectF(window.x(beat.time), layout.sounds, 1, layout.height - layout.sounds),
                         faded(music, beat.downbeat ? 0.2 : 0.075));

    // The sounds go on after the grid, so their translucent bands lie over the beat lines.
    paintSounds(painter, widget, model, info, window, layout, playedTo);
}

void TimelineTracks::paintSounds(QPainter& painter, const QWidget* widget, const StudioModel& model,
                                 const ProjectInfo& info, const TimelineWindow& window, const LaneLayout& layout,
                                 double playheadX) {
    auto pen = [](QColor color) {
        QPen p(color, WaveformPath::line.width);
        p.setCapStyle(Qt::RoundCap);
        p.setJoinStyle(Qt::MiterJoin);
        return p;
    };
    auto stroke = [&](const std::vector<WaveformPath::Segment>& segments, QColor color) {
        painter.setPen(pen(color));
        for (const auto& s : segments) painter.drawLine(QPointF(s.x, s.top), QPointF(s.x, s.bottom));
    };
    double D = window.duration;
    double P = window.scale();
    for (std::size_t i = 0; i < info.sounds.size(); ++i) {
        const StudioSound& sound = *info.sounds[i];
        QColor color = laneColor(sound.lane()).in(widget);
        // Dims the band, centre line and waveform together. The clip edges and fades below do not
        // use it and stay at full strength.
        double f = strength(model.audible(sound), sound.reference());
        double L = std::max(window.x(0), 0.0);
        QRectF R(L, layout.sounds + LaneLayout::soundLaneHeight * static_cast<double>(i),
                 std::min(window.x(D), window.width) - L, 30);
        const WaveformPath* path = nullptr;
        // While the model has no samples for the lane, path stays null and only the band, centre
        // line and clips are drawn.
        if (auto it = model.waveforms().find(sound.lane()); it != model.waveforms().end() && !it->second.empty())
            path = &waves_.path(sound.lane(), WaveformCache::key(sound.id(), i, window, layout), it->second);

        QPainterPath band = StudioShape::roundedRect(R, StudioRadius::badge);
        painter.fillPath(band, faded(color, 0.075 * f));
        painter.fillRect(QRectF(R.left(), R.center().y() - 0.5, R.width(), 1), faded(color, 0.19 * f));
        if (path) {
            stroke(path->peaks, faded(color, 0.42 * f));
            stroke(path->body, faded(color, 0.45 * f));
            // The played part is painted a second time over the first, clipped at the playhead, so
            // the opacities add up. For an opaque colour at full strength the body goes from 0.45
            // to 1 - 0.55 × 0.05, about 0.97.
            if (playheadX > 0) {
                painter.save();
                painter.setClipRect(QRectF(0, R.top(), playheadX, R.height()));
                painter.fillPath(band, faded(color, 0.06 * f));
                stroke(path->peaks, faded(color, 0.34 * f));
                stroke(path->body, faded(color, 0.95 * f));
                painter.restore();
            }
        }

        // Clips: boundaries, fades and, with room, names.
        painter.save();
        painter.setClipRect(R);
        for (const auto& clip : sound.clips()) {
            double G = window.x(clip.start), H = window.x(clip.start + clip.duration);
            if (H < 0 || G >= window.width) continue;
            // Each edge is drawn only where it lies inside the window, so a clip running past the
            // side shows no false boundary there.
            if (G >= 0) painter.fillRect(QRectF(G, R.top(), 1, R.height()), faded(color, 0.8));
            if (H < window.width) painter.fillRect(QRectF(H, R.top(), 1, R.height()), faded(color, 0.8));
            painter.setPen(QPen(color, 1));
            if (P * std::abs(clip.fadeIn) >= 3)
                painter.drawLine(QPointF(G, R.center().y()), QPointF(G + P * clip.fadeIn, R.top() + 1));
            if (P * std::abs(clip.fadeOut) >= 3)
                painter.drawLine(QPointF(H, R.center().y()), QPointF(H - P * clip.fadeOut, R.top() + 1));
        }
        for (const Badge& name : clipNames(sound, window, R)) {
            painter.save();
            QPainterPath badge = StudioShape::roundedRect(name.box, StudioRadius::badge);
            // Intersecting keeps the lane's clip in force; the default would replace it. The save
            // and restore around each badge bring the lane's clip back for the next one.
            painter.setClipPath(badge, Qt::IntersectClip);
            painter.fillPath(badge, faded(Theme::stage.in(widget), 0.78));
            painter.setFont(captionFont());
            painter.setPen(Qt::white);
            painter.drawText(name.box.adjusted(3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, name.text);
            painter.restore();
        }
        painter.restore();
    }
}

} // namespace velbo
