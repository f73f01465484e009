#pragma once

#include "TimelineViewport.hpp"

#include <QPoint>
#include <Qt>

namespace velbo {

// What one scroll-wheel or trackpad event over the timeline does to the viewport: pass
// on to the rest of the window, zoom about a point, or pan. A pure decision; the view
// that receives the event gathers the input.
struct TimelineScroll {
    // The modifier keys by their role: `command` is Ctrl, `option` Alt, `control` Meta.
    struct Modifiers {
        bool command = false;
        bool option = false;
        bool control = false;
        bool shift = false;
        static Modifiers of(Qt::KeyboardModifiers keys);
    };
    // Scroll deltas: points for precise devices (trackpads), else wheel lines.
    struct Delta {
        double dx = 0;
        double dy = 0;
        bool precise = false;
        // Precise when the event carries a pixel delta or comes from a touchpad; a wheel
        // line is 120 units of angle (a touchpad reporting only angles moves as many
        // points as a wheel line would).
        static Delta of(QPoint pixelDelta, QPoint angleDelta, bool touchpad);
    };
    struct Input {
        TimelineViewport viewport;
        bool inWindow = true;      // the surface is in the event's window
        bool modal = false;        // a modal dialog is up over that window
        bool visible = true;       // the surface and its ancestors are shown
        bool previewReady = false; // the model's
        bool scrubbing = false;    // the playhead is being dragged
        bool inside = false;       // the pointer is over the surface's visible part
        double x = 0;              // the pointer, points from the surface's left edge
        double width = 0;          // the surface's, lane column included
        Delta delta;
        Modifiers modifiers;
    };
    struct Decision {
        enum class Action { pass, zoom, pan };
        Action action = Action::pass;
        double zoom = 1;   // zoom: the wanted zoom ...
        double x = 0;      // ... about this x of the track area ...
        double width = 0;  // ... this wide
        double center = 0; // pan: the new centre
        bool operator==(const Decision&) const = default;

        // The viewport after the decision; unchanged for pass.
        TimelineViewport applied(TimelineViewport viewport) const;
    };

    // The lane column and its gap lie left of the track area.
    static constexpr double inset = 36;

    static Decision decide(const Input& input);
};

} // namespace velbo
