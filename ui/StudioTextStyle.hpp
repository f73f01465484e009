#pragma once

#include <QFont>

#include <array>
#include <optional>

class QWidget;

namespace velbo {

// Weights the Studio asks of its fonts and symbols.
enum class StudioWeight { regular, medium, semibold, bold };

QFont::Weight qtWeight(StudioWeight weight);

// The six text styles of the Studio.
enum class StudioTextStyle { sectionTitle, title, body, control, caption, timecode };

inline constexpr std::array<StudioTextStyle, 6> studioTextStyles = {
    StudioTextStyle::sectionTitle, StudioTextStyle::title,   StudioTextStyle::body,
    StudioTextStyle::control,      StudioTextStyle::caption, StudioTextStyle::timecode};

// The system interface font: Inter for Latin text, with the Simplified Chinese face of
// Noto Sans CJK named after it (fontconfig would otherwise fall back to the Japanese
// face). Sizes are in points, which are Qt's device-independent pixels.
QFont studioSystemFont(double size, std::optional<StudioWeight> weight = std::nullopt);

// The monospaced face, with digits of one width (Qt 6.4 cannot switch on the tabular
// figures of the interface font).
QFont studioMonospacedFont(double size, std::optional<StudioWeight> weight = std::nullopt);

struct StudioTextStyleSpec {
    double size;
    std::optional<StudioWeight> weight;  // absent: the face's default (regular)
    bool monospaced;
};

StudioTextStyleSpec spec(StudioTextStyle style);
QFont font(StudioTextStyle style);

// Sets the widget's font to the style's font and changes nothing else.
void studioText(QWidget* widget, StudioTextStyle style);

} // namespace velbo
