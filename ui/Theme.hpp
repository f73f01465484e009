#pragma once

#include <QColor>

#include <cstdint>
#include <string_view>

class QPalette;
class QWidget;

namespace velbo {

// The two looks a Studio window can take.
enum class Appearance { dark, light };

// A colour of the palette: an sRGB value and an opacity for each appearance. Fixed
// colours carry the same pair twice.
struct ThemeColor {
    std::uint32_t dark;   // 0xRRGGBB
    std::uint32_t light;  // 0xRRGGBB
    double lightAlpha;
    double darkAlpha;

    // A dark and a light sRGB value with opacities given as (light, dark).
    static constexpr ThemeColor adaptive(std::uint32_t dark, std::uint32_t light, double lightAlpha = 1,
                                         double darkAlpha = 1) {
        return {dark, light, lightAlpha, darkAlpha};
    }
    static constexpr ThemeColor fixed(std::uint32_t rgb, double alpha = 1) { return {rgb, rgb, alpha, alpha}; }

    QColor resolve(Appearance appearance) const;
    // Resolved against the appearance the widget is drawn in.
    QColor in(const QWidget* widget) const;

    bool operator==(const ThemeColor&) const = default;
};

// The Studio's one palette. Views take every colour from here and resolve it against the
// appearance of the window they are drawn in, so none of them asks which is active.
//
// The appearance travels with Qt's palette: a window shows the palette `palette(a)`,
// children inherit it, and a colour resolves by the lightness of the palette's window
// colour. Switching a window's palette repaints everything below it.
class Theme {
public:
    static constexpr ThemeColor window = ThemeColor::adaptive(0x0B0B0A, 0xF5F5F3);
    static constexpr ThemeColor card = ThemeColor::adaptive(0x121211, 0xF9F9F7);
    static constexpr ThemeColor raised = ThemeColor::adaptive(0x191918, 0xFCFCFB);
    static constexpr ThemeColor floating = ThemeColor::adaptive(0x20201E, 0xFFFFFF);
    static constexpr ThemeColor stage = ThemeColor::fixed(0x080808);
    static constexpr ThemeColor text = ThemeColor::adaptive(0xF4F3EE, 0x22211F);
    static constexpr ThemeColor secondary = ThemeColor::adaptive(0xBFBBB4, 0x565651);
    static constexpr ThemeColor tertiary = ThemeColor::adaptive(0xA19F98, 0x696863);
    static constexpr ThemeColor quaternary = ThemeColor::adaptive(0x474744, 0xB2B1AD);
    static constexpr ThemeColor hover = ThemeColor::adaptive(0xFFFFFF, 0x000000, 0.05, 0.065);
    static constexpr ThemeColor hairline = ThemeColor::adaptive(0xFFFFFF, 0x000000, 0.08, 0.075);
    static constexpr ThemeColor hairlineStrong = ThemeColor::adaptive(0xFFFFFF, 0x000000, 0.15, 0.14);
    static constexpr ThemeColor accent = ThemeColor::fixed(0xD97757);
    static constexpr ThemeColor onAccent = ThemeColor::fixed(0x181714);
    static constexpr ThemeColor accentInk = ThemeColor::adaptive(0xF49A7B, 0x9C442B);
    static constexpr ThemeColor activeFill = ThemeColor::fixed(0xD97757, 0.14);
    static constexpr ThemeColor activeBorder = ThemeColor::fixed(0xD97757, 0.32);
    static constexpr ThemeColor ok = ThemeColor::adaptive(0x7BCE98, 0x1F7045);
    static constexpr ThemeColor warning = ThemeColor::adaptive(0xF5BC69, 0x825300);
    static constexpr ThemeColor danger = ThemeColor::adaptive(0xFF8982, 0xAD302B);
    static constexpr ThemeColor voice = ThemeColor::adaptive(0x8DC7B0, 0x376D64);
    static constexpr ThemeColor music = ThemeColor::adaptive(0x99ADE6, 0x425F97);
    static constexpr ThemeColor effects = ThemeColor::adaptive(0xE0A3A3, 0x904F70);

    // The appearance an appearance name asks for: "dark" and "light" as named; "system"
    // guesses from the platform palette's lightness, because Qt 6.4 has no colour-scheme
    // interface; any other name finds no match and gives light.
    static Appearance appearance(std::string_view name, const QPalette& platform);

    // The appearance a palette stands for: dark when its window colour is dark.
    static Appearance appearance(const QPalette& palette);
    static Appearance appearance(const QWidget* widget);

    // A palette in the Studio's colours for the standard widgets (text fields, menus,
    // tooltips, scroll bars) that also tells the kit which appearance is in force.
    static QPalette palette(Appearance appearance);

    // Shows the window, and everything in it, in the appearance.
    static void apply(QWidget* window, Appearance appearance);
};

} // namespace velbo
