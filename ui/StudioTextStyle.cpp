/*
 * Turns the Studio's text styles and weights into Qt fonts. A style is looked up in spec, whose
 * size, optional weight and monospaced flag then choose and feed one of two font builders; both
 * share makeFont and can also be called directly.
 */
#include "StudioTextStyle.hpp"

#include <QWidget>

namespace velbo {

QFont::Weight qtWeight(StudioWeight weight) {
    switch (weight) {
    case StudioWeight::regular: return QFont::Normal;
    case StudioWeight::medium: return QFont::Medium;
    case StudioWeight::semibold: return QFont::DemiBold;
    case StudioWeight::bold: return QFont::Bold;
    }
    return QFont::Normal;
}

namespace {

QFont makeFont(const QStringList& families, QFont::StyleHint hint, double size,
               std::optional<StudioWeight> weight) {
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(hint);
    // Points here are logical pixels, as on the platform the sizes were chosen for; a
    // point size would grow with the logical DPI instead.
    font.setPixelSize(static_cast<int>(size + 0.5));
    // An absent weight stays unset, so a widget given this font can inherit the weight of its
    // parent.
    if (weight) font.setWeight(qtWeight(*weight));
    // Crisp horizontal stems without rounding the advances, so text widths stay true.
    font.setHintingPreference(QFont::PreferVerticalHinting);
    return font;
}

} // namespace

QFont studioSystemFont(double size, std::optional<StudioWeight> weight) {
    // Qt tries the families in order, so characters the first one lacks can come from the second.
    return makeFont({QStringLiteral("Inter"), QStringLiteral("Noto Sans CJK SC")}, QFont::SansSerif,
                    size, weight);
}

QFont studioMonospacedFont(double size, std::optional<StudioWeight> weight) {
    QFont font = makeFont({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono CJK SC")},
                          QFont::Monospace, size, weight);
    font.setFixedPitch(true);
    return font;
}

// Body and caption carry no weight of their own. A value outside the enum gets the same result as
// body.
StudioTextStyleSpec spec(StudioTextStyle style) {
    switch (style) {
    case StudioTextStyle::sectionTitle: return {20, StudioWeight::semibold, false};
    case StudioTextStyle::title: return {13, StudioWeight::semibold, false};
    case StudioTextStyle::body: return {13, std::nullopt, false};
    case StudioTextStyle::control: return {12, StudioWeight::medium, false};
    case StudioTextStyle::caption: return {11, std::nullopt, false};
    case StudioTextStyle::timecode: return {12, StudioWeight::medium, true};
    }
    return {13, std::nullopt, false};
}

QFont font(StudioTextStyle style) {
    StudioTextStyleSpec s = spec(style);
    return s.monospaced ? studioMonospacedFont(s.size, s.weight) : studioSystemFont(s.size, s.weight);
}

void studioText(QWidget* widget, StudioTextStyle style) { widget->setFont(font(style)); }

} // namespace velbo
