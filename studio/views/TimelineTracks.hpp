#pragma once

#include "studio/timeline/LaneLayout.hpp"
#include "studio/timeline/TimelineWindow.hpp"
#include "studio/timeline/WaveformCache.hpp"

#include "studio/preview/StudioSound.hpp"

#include <QFont>
#include <QRectF>
#include <QString>

#include <optional>

#include <vector>

class QColor;
class QPainter;
class QWidget;

namespace velbo {

struct ProjectInfo;
class StudioModel;
struct VisibleStrip;

// The bottom layer of the timeline area, painted in one pass from top to bottom: the
// ruler, the filmstrip, the scene rows, the cue and timed-text lanes, the beat grid and
// the sound lanes with their waveforms and clips. It keeps the waveform paths between
// paints; everything else is read from the model and the window on every paint. Painted
// with nothing played, it is the part of the canvas that stays while the playhead moves.
class TimelineTracks {
public:
    struct Tick {
        double x = 0;
        bool major = false;
        QString label; // empty: no label
    };
    // The ruler's ticks in a window: a step from 0.01 s to 300 s giving at most one label
    // per 104 points, ticks every fifth of it, labels kept 60 points off the right edge.
    static std::vector<Tick> ruler(const TimelineWindow& window);

    // Strength of a sound lane: 1 heard, 0.76 an unheard reference, else 0.42.
    static double strength(bool audible, bool reference);

    // The scene rows' labels: caption size, medium weight, digits of one width.
    static QFont sceneFont();

    // A clip's name badge in a sound lane.
    struct Badge {
        QRectF box;
        QString text;
    };
    // The name badges of a sound's clips in its lane rectangle `lane`: names show zoomed
    // in or when the sound has several clips, and only with 84 points of room.
    static std::vector<Badge> clipNames(const StudioSound& sound, const TimelineWindow& window, const QRectF& lane);
    // The file's name, or "合成" and the lane's label for a synthesised clip.
    static QString clipName(const StudioSound& sound, const AudioPlan::Clip& clip);

    // `strip` may be null (no filmstrip cells). The sound lanes show as played up to x =
    // `playedTo` (none: the playhead).
    void paint(QPainter& painter, const QWidget* widget, const StudioModel& model, const ProjectInfo& info,
               const TimelineWindow& window, const LaneLayout& layout, const VisibleStrip* strip,
               std::optional<double> playedTo = std::nullopt);
    // Only what lies from `layout.sounds` down: the beat grid and the sound lanes, played
    // up to x = `playedTo`. Left of it, the same pixels as paint() with that playhead.
    void paintLanes(QPainter& painter, const QWidget* widget, const StudioModel& model, const ProjectInfo& info,
                    const TimelineWindow& window, const LaneLayout& layout, double playedTo);

    // What a draw of the sound lanes reused or rebuilt.
    const WaveformCache& waves() const { return waves_; }

private:
    void paintSounds(QPainter& painter, const QWidget* widget, const StudioModel& model, const ProjectInfo& info,
                     const TimelineWindow& window, const LaneLayout& layout, double playheadX);

    WaveformCache waves_;
};

} // namespace velbo
