/*
 * Turns the palette's dark and light pairs into concrete colours, and carries the chosen
 * appearance inside the QPalette itself. apply gives a window the palette built here; a colour
 * resolved later for a widget reads the appearance back from the window colour that widget
 * inherited. This round trip holds only while the dark window colour stays below half lightness
 * and the light one does not.
 */
#include "Theme.hpp"

#include <QPalette>
#include <QWidget>

namespace velbo {

QColor ThemeColor::resolve(Appearance appearance) const {
    bool inDark = appearance == Appearance::dark;
    std::uint32_t value = inDark ? dark : light;
    // Shifts and masks split 0xRRGGBB into channels: 0xD97757 gives 217, 119 and 87, each divided
    // by 255. Red goes unmasked, so the top byte must be zero.
    return QColor::fromRgbF(static_cast<float>((value >> 16) / 255.0),
                            static_cast<float>(((value >> 8) & 0xFF) / 255.0),
                            static_cast<float>((value & 0xFF) / 255.0),
                            static_cast<float>(inDark ? darkAlpha : lightAlpha));
}

QColor ThemeColor::in(const QWidget* widget) const { return resolve(Theme::appearance(widget)); }

Appearance Theme::appearance(std::string_view name, const QPalette& platform) {
    // Names match exactly, case included: "Dark" would give light.
    if (name == "dark") return Appearance::dark;
    if (name == "light") return Appearance::light;
    if (name == "system") return appearance(platform);
    return Appearance::light;
}

Appearance Theme::appearance(const QPalette& palette) {
    // The palette's own window colours lie far from the threshold: 0x0B0B0A has a lightness of
    // about 0.04, 0xF5F5F3 about 0.96.
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5 ? Appearance::dark
                                                                                 : Appearance::light;
}

Appearance Theme::appearance(const QWidget* widget) {
    return widget ? appearance(widget->palette()) : Appearance::light;
}

namespace {

// Colour `top` laid over the opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom) {
    // White at opacity 0.14 over a channel of 18 gives 255 * 0.14 + 18 * 0.86, about 51. The
    // result has no alpha of its own.
    double a = top.alphaF();
    auto mix = [a](double t, double b) { return static_cast<float>(t * a + b * (1 - a)); };
    return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                            mix(top.blueF(), bottom.blueF()));
}

} // namespace

QPalette Theme::palette(Appearance appearance) {
    auto c = [appearance](const ThemeColor& color) { return color.resolve(appearance); };
    QColor windowColour = c(window);
    QPalette p;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // Only the ink roles differ when disabled; the window colour must be the same in each
        // group.
        bool disabled = group == QPalette::Disabled;
        QColor ink = disabled ? c(quaternary) : c(text);
        p.setColor(group, QPalette::Window, windowColour);
        p.setColor(group, QPalette::WindowText, ink);
        p.setColor(group, QPalette::Base, c(card));
        p.setColor(group, QPalette::AlternateBase, c(raised));
        p.setColor(group, QPalette::ToolTipBase, c(floating));
        p.setColor(group, QPalette::ToolTipText, c(text));
        p.setColor(group, QPalette::PlaceholderText, c(tertiary));
        p.setColor(group, QPalette::Text, ink);
        p.setColor(group, QPalette::Button, c(raised));
        p.setColor(group, QPalette::ButtonText, ink);
        p.setColor(group, QPalette::BrightText, c(onAccent));
        // The accent border is translucent, so it is flattened onto the card to give an opaque
        // selection.
        p.setColor(group, QPalette::Highlight, over(c(activeBorder), c(card)));
        p.setColor(group, QPalette::HighlightedText, c(text));
        p.setColor(group, QPalette::Link, c(accentInk));
        p.setColor(group, QPalette::LinkVisited, c(accentInk));
        // The bevel roles, for the standard styles' frames and scroll bars.
        p.setColor(group, QPalette::Light, over(c(hairlineStrong), c(floating)));
        p.setColor(group, QPalette::Midlight, over(c(hairline), c(raised)));
        p.setColor(group, QPalette::Mid, over(c(hairlineStrong), windowColour));
        p.setColor(group, QPalette::Dark, over(c(hairlineStrong), c(card)));
        p.setColor(group, QPalette::Shadow, appearance == Appearance::dark ? QColor(0, 0, 0) : QColor(0x80, 0x80, 0x80));
    }
    return p;
}

void Theme::apply(QWidget* window, Appearance appearance) { window->setPalette(palette(appearance)); }

} // namespace velbo
