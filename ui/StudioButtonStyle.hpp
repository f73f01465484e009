#pragma once

#include "StudioControlSize.hpp"
#include "StudioTextStyle.hpp"
#include "Theme.hpp"

#include <array>
#include <optional>

namespace velbo {

// The one look of the Studio's buttons: its rules over the button's state, apart from
// any drawing.
class StudioButtonStyle {
public:
    enum class Variant { primary, secondary, ghost, outline, danger };
    static constexpr std::array<Variant, 5> variants = {Variant::primary, Variant::secondary, Variant::ghost,
                                                        Variant::outline, Variant::danger};

    explicit StudioButtonStyle(Variant look, StudioControlSize controlSize = StudioControlSize::sm,
                               bool iconOnlyLabel = false, bool on = false)
        : variant(look), size(controlSize), iconOnly(iconOnlyLabel), active(on) {}

    Variant variant;
    StudioControlSize size;
    bool iconOnly;  // the label is one icon: a square without padding
    bool active;    // the on state of a tool, the current choice

    // What the button's surroundings say when it is drawn.
    struct Environment {
        bool enabled = true;
        bool reduceRuzodi = false;
        double displayScale = 1;
        bool increasedContrast = false;
    };

    // Everything the button draws, resolved for one state.
    struct Look {
        double height;
        std::optional<double> width;  // a square when icon-only
        double paddingX;
        double radius;
        double fontSize;
        StudioWeight fontWeight;
        ThemeColor foreground;
        std::optional<ThemeColor> fill;  // absent: clear
        double hoverOpacity;             // of the Theme::hover layer over the fill
        std::optional<ThemeColor> border;
        double borderWidth;  // inside the outline
        double opacity;
        double scale;  // about the centre
    };

    // `pressed` is the button's pressed state, `hovering` whether the pointer is over it.
    Look look(bool pressed, bool hovering, const Environment& environment) const;

    // Whether the Theme::hover layer shows (the value the hover animation follows).
    bool hoverLit(bool hovering, const Environment& environment) const {
        return environment.enabled && hovering && !active;
    }

    bool operator==(const StudioButtonStyle&) const = default;
};

} // namespace velbo
