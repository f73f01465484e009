/*
 * Resolves a variant, size and button state into the values to draw, without changing the style.
 */
#include "StudioButtonStyle.hpp"

#include "StudioShape.hpp"

namespace velbo {

StudioButtonStyle::Look StudioButtonStyle::look(bool pressedState, bool hovering, const Environment& env) const {
    StudioControlMetrics m = metrics(size);
    bool pressed = env.enabled && pressedState;
    bool lit = hoverLit(hovering, env);
    // In normal contrast only the outline variant has a border; increased contrast adds one to
    // secondary and to an active button of any variant.
    bool bordered = variant == Variant::outline ||
                    (env.increasedContrast && (variant == Variant::secondary || active));

    Look look{};
    look.height = m.height;
    if (iconOnly) look.width = m.height;
    look.paddingX = iconOnly ? 0 : m.paddingX;
    look.radius = m.radius;
    look.fontSize = m.font;
    look.fontWeight = variant == Variant::primary ? StudioWeight::semibold : StudioWeight::medium;

    // The first match wins: an active danger or primary button keeps its own ink, while the other
    // variants take accentInk when active.
    if (variant == Variant::danger) look.foreground = Theme::danger;
    else if (variant == Variant::primary) look.foreground = Theme::onAccent;
    else if (active) look.foreground = Theme::accentInk;
    else if (variant == Variant::ghost) look.foreground = env.enabled && hovering ? Theme::text : Theme::secondary;
    else look.foreground = Theme::text;

    if (variant == Variant::primary) look.fill = Theme::accent;
    else if (active) look.fill = Theme::activeFill;
    else if (variant == Variant::secondary) look.fill = Theme::raised;

    // A press shows the layer on an active button too, which hoverLit() leaves out.
    look.hoverOpacity = pressed || lit ? 1 : 0;
    if (bordered) {
        look.border = env.increasedContrast ? Theme::tertiary : Theme::hairlineStrong;
        look.borderWidth = StudioShape::devicePixel(env.displayScale);
    } else {
        look.borderWidth = 0;
    }
    look.opacity = env.enabled ? 1 : 0.45;
    // A pressed button 100 wide is drawn 98 wide.
    look.scale = pressed && !env.reduceRuzodi ? 0.98 : 1;
    return look;
}

} // namespace velbo
