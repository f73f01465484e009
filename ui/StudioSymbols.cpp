/*
 * Turns a symbol name into tinted pixels, for an image, a menu icon or an existing painter. A
 * request goes from the name to its SVG text, then through recolouring and stroke scaling to an
 * opaque square of device pixels; opacity comes in only when that square is drawn. SVG text and
 * finished squares sit in two static caches without locks, so calls must come from one thread.
 */
#include "StudioSymbols.hpp"

#include "StudioShape.hpp"
#include "Theme.hpp"

#include "engine/base/ResourceBundle.hpp"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QWidget>

#include <cmath>

namespace velbo {

namespace {

constexpr const char* placeholderSVG = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
<g fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">
<rect x="2" y="2" width="12" height="12" rx="2.5" stroke-dasharray="2 2.2"/>
<path d="M6.25 6.5 A1.75 1.75 0 1 1 8.6 8.15 C8.2 8.35 8 8.7 8 9.1 V9.25"/>
<circle cx="8" cy="11.4" r="0.85" fill="currentColor" stroke="none"/>
</g>
</svg>)";

// Admits lowercase ASCII letters, digits and dots, with no leading dot: "a.b2" passes, "A", "a-b"
// and "../a" do not. Without a slash, a name cannot lead the path out of the icons folder.
bool plausibleName(const QString& symbol) {
    if (symbol.isEmpty() || symbol.startsWith(u'.')) return false;
    for (QChar c : symbol)
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.')) return false;
    return true;
}

QString iconsFolder() {
    const auto& root = ResourceBundle::studio().root();
    return root.empty() ? QString() : QString::fromStdString((root / "Icons").string());
}

// The SVG text of a symbol, empty when there is none. Read once per name.
const QByteArray& artwork(const QString& symbol) {
    // Misses are stored too, as empty text, so a file added later goes unseen. The returned
    // reference points into this hash and a later insert may move it, so use it before asking for
    // another symbol.
    static QHash<QString, QByteArray> cache;
    auto it = cache.find(symbol);
    if (it != cache.end()) return *it;
    QByteArray bytes;
    QString folder = iconsFolder();
    if (plausibleName(symbol) && !folder.isEmpty()) {
        QFile file(folder + u'/' + symbol + QStringLiteral(".svg"));
        if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    }
    return *cache.insert(symbol, bytes);
}

// Alpha is dropped because the hex form holds only red, green and blue. Stroke widths scale in
// proportion: bold gives 2.25 / 1.5 = 1.5, so a stroke of 1.5 becomes 2.25 and one of 1 becomes
// 1.5.
QByteArray tinted(QByteArray svg, const QColor& color, StudioWeight weight) {
    QString text = QString::fromUtf8(svg);
    text.replace(QStringLiteral("currentColor"), color.name(QColor::HexRgb));
    double factor = StudioSymbols::strokeWidth(weight) / StudioSymbols::strokeWidth(StudioWeight::regular);
    if (factor != 1) {
        static const QRegularExpression width(QStringLiteral(R"re(stroke-width="([0-9.]+)")re"));
        QString out;
        qsizetype last = 0;
        for (auto m = width.globalMatch(text); m.hasNext();) {
            auto match = m.next();
            out += QStringView(text).mid(last, match.capturedStart() - last);
            out += QStringLiteral("stroke-width=\"%1\"").arg(match.captured(1).toDouble() * factor);
            last = match.capturedEnd();
        }
        out += QStringView(text).mid(last);
        text = out;
    }
    return text.toUtf8();
}

// Opaque rendering of a symbol at a whole number of device pixels; opacity is applied
// when it is drawn.
QImage render(const QString& symbol, int pixels, StudioWeight weight, QRgb rgb) {
    static QHash<QString, QImage> cache;
    // Each input that changes the pixels must be in the key, or one variant would be served for
    // another.
    QString key = QStringLiteral("%1|%2|%3|%4").arg(symbol).arg(pixels).arg(static_cast<int>(weight)).arg(rgb, 8, 16);
    auto it = cache.find(key);
    if (it != cache.end()) return *it;

    const QByteArray& source = artwork(symbol);
    QSvgRenderer renderer(tinted(source.isEmpty() ? QByteArray(placeholderSVG) : source, QColor(rgb), weight));
    // Text that is not empty can still fail to parse as SVG; it then gets the placeholder as well.
    if (!renderer.isValid()) renderer.load(tinted(QByteArray(placeholderSVG), QColor(rgb), weight));

    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF box(0, 0, pixels, pixels);
        renderer.render(&painter, box);
        if (renderer.elementExists(QStringLiteral("knockout"))) {
            // Cut the knockout shape out of what was drawn under it.
            QRectF view = renderer.viewBoxF();
            QRectF element = renderer.boundsOnElement(QStringLiteral("knockout"));
            // Maps viewBox units to pixels: a 16-unit box at 32 pixels gives factors of 2, so an
            // element at 9, 9 of size 6 lands at 18, 18 with size 12.
            double sx = pixels / view.width(), sy = pixels / view.height();
            QRectF target((element.x() - view.x()) * sx, (element.y() - view.y()) * sy, element.width() * sx,
                          element.height() * sy);
            QImage mask(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
            mask.fill(Qt::transparent);
            {
                QPainter maskPainter(&mask);
                maskPainter.setRenderHint(QPainter::Antialiasing);
                renderer.render(&maskPainter, QStringLiteral("knockout"), target);
            }
            // Only the mask's alpha counts in this mode, so the colour of the knockout shape does
            // not matter.
            painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            painter.drawImage(0, 0, mask);
        }
    }
    // The variants in use are few (symbols × sizes × weights × palette colours); this
    // only guards against a caller that animates a colour.
    if (cache.size() > 2048) cache.clear();
    cache.insert(key, image);
    return image;
}

// 14 points at scale 1.5 give 21 pixels. A size of zero still gives 1, since an image of 0 pixels
// is null and cannot be painted on.
int devicePixels(double size, double scale) { return std::max(1, static_cast<int>(std::lround(size * scale))); }

} // namespace

double StudioSymbols::strokeWidth(StudioWeight weight) {
    switch (weight) {
    case StudioWeight::regular: return 1.5;
    case StudioWeight::medium: return 1.75;
    case StudioWeight::semibold: return 2.0;
    case StudioWeight::bold: return 2.25;
    }
    return 1.5;
}

bool StudioSymbols::known(const QString& symbol) { return !artwork(symbol).isEmpty(); }

QStringList StudioSymbols::names() {
    QStringList names;
    QString folder = iconsFolder();
    if (folder.isEmpty()) return names;
    for (const QString& file : QDir(folder).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        names << file.chopped(4);
    return names;
}

QImage StudioSymbols::image(const QString& symbol, double size, StudioWeight weight, const QColor& color,
                            double scale) {
    scale = StudioShape::deviceScale(scale);
    QImage opaque = render(symbol, devicePixels(size, scale), weight, color.rgb());
    QImage image(opaque.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setOpacity(color.alphaF());
        painter.drawImage(0, 0, opaque);
    }
    // Set after painting, because the painter above works in pixels and would scale its drawing by
    // a ratio already in place.
    image.setDevicePixelRatio(scale);
    return image;
}

void StudioSymbols::paint(QPainter& painter, const QRectF& frame, const QString& symbol, double size,
                          StudioWeight weight, const QColor& color, double scale) {
    scale = StudioShape::deviceScale(scale);
    int pixels = devicePixels(size, scale);
    QImage opaque = render(symbol, pixels, weight, color.rgb());
    // Detaches this copy, so the cached image keeps ratio 1, which image() relies on to draw it
    // pixel for pixel.
    opaque.setDevicePixelRatio(scale);
    // Taken from the rounded pixel count, not from size: 13 points at 1.25 become 16 pixels, a
    // side of 12.8.
    double side = pixels / scale;
    QPointF corner = frame.center() - QPointF(side / 2, side / 2);
    // At scale 2 a corner at 3.3 becomes 6.6, rounds to 7 and lands at 3.5. This meets the pixel
    // grid only if the painter's own origin does.
    corner = QPointF(std::round(corner.x() * scale) / scale, std::round(corner.y() * scale) / scale);
    painter.save();
    painter.setOpacity(painter.opacity() * color.alphaF());
    painter.drawImage(corner, opaque);
    painter.restore();
}

// The widget must not be null. Colour and pixel ratio are fixed at the call, so a change of either
// needs a new icon.
QIcon StudioSymbols::menuIcon(const char* symbol, const QWidget* widget) {
    return QIcon(QPixmap::fromImage(image(QString::fromLatin1(symbol), 14, StudioWeight::regular, Theme::text.in(widget),
                                          widget->devicePixelRatioF())));
}

} // namespace velbo
