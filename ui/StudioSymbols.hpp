#pragma once

#include "StudioTextStyle.hpp"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;

namespace velbo {

// The Studio's symbol artwork: one SVG per symbol name in the Studio bundle's Icons
// folder, drawn on a 16-unit grid with 1.5-unit strokes in `currentColor`. A shape with
// the id "knockout" is cut out of what lies under it. Heavier weights thicken the
// strokes. A name without artwork draws a dashed placeholder, never nothing.
class StudioSymbols {
public:
    static bool known(const QString& symbol);
    static QStringList names();

    // The symbol filling a square of `size` points, at `scale` device pixels per point,
    // in `color` (its opacity included).
    static QImage image(const QString& symbol, double size, StudioWeight weight, const QColor& color, double scale);

    // Draws the symbol's `size`-point square centred in `frame`, its corner on a device
    // pixel so that the artwork is not resampled.
    static void paint(QPainter& painter, const QRectF& frame, const QString& symbol, double size, StudioWeight weight,
                      const QColor& color, double scale);

    // A menu item's icon: the symbol at 14 points, regular, in the text colour of the
    // widget's appearance and at its pixel ratio.
    static QIcon menuIcon(const char* symbol, const QWidget* widget);

    // The stroke width of a weight, in grid units.
    static double strokeWidth(StudioWeight weight);
};

} // namespace velbo
