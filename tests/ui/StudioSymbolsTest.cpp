/*
 * Renders symbols to images and judges them by their pixels, since the artwork itself is what has
 * to be right. An unknown name gives a placeholder image, which serves as the reference for
 * telling real artwork from a fallback. Further tests sample chosen points for cut-outs and tint,
 * add up alpha to compare weights, and crop painted output to compare its shape at different
 * positions. The last test checks the frame that the icon widget asks for.
 */
#include "UiTestSupport.hpp"

#include "ui/StudioIcon.hpp"
#include "ui/StudioSymbols.hpp"

#include <QPainter>

namespace velbo {
namespace {

// Every symbol name the Studio's views ask for.
const char* const studioSymbols[] = {
    "xmark", "xmark.circle.fill", "exclamationmark.triangle", "exclamationmark.triangle.fill", "info.circle",
    "magnifyingglass", "plus.magnifyingglass", "minus.magnifyingglass", "square.grid.2x2", "square.grid.2x2.fill",
    "arrow.clockwise", "arrow.counterclockwise", "square.and.arrow.up", "chevron.down", "chevron.up",
    "chevron.left", "chevron.right", "chevron.backward", "film", "film.stack", "sidebar.right",
    "rectangle.on.rectangle", "square.on.square", "play.fill", "pause.fill", "backward.end", "forward.end",
    "backward.frame", "forward.frame", "repeat", "speaker.wave.2", "speaker.slash", "waveform", "mic",
    "music.note", "bolt.fill", "bookmark", "bookmark.fill", "bookmark.slash", "flag", "movieclapper",
    "captions.bubble", "text.bubble", "text.bubble.fill", "headphones", "scope", "location.fill", "list.bullet",
    "line.3.horizontal.decrease", "arrow.up.arrow.down", "arrow.right.to.line", "arrow.left.to.line",
    "arrow.up.left", "arrow.down.right", "checkmark", "trash", "viewfinder", "camera", "slider.horizontal.3",
    "play.rectangle",
};

// Counts the pixels with any opacity at all, so faint edge pixels weigh as much as solid ones.
// Each comparison adds 0 or 1.
int inked(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0;
    return n;
}

TEST(StudioSymbols, EverySymbolOfTheStudioHasItsOwnArtwork) {
    // Drawn at the same size, weight, colour and scale as the images compared with it below.
    // Images of different dimensions are unequal whatever they show, so a mismatch here would make
    // that check pass for nothing.
    QImage placeholder = StudioSymbols::image(QStringLiteral("no.such.symbol"), 16, StudioWeight::regular, Qt::white, 1);
    for (const char* name : studioSymbols) {
        QString symbol = QString::fromLatin1(name);
        EXPECT_TRUE(StudioSymbols::known(symbol)) << name;
        QImage image = StudioSymbols::image(symbol, 16, StudioWeight::regular, Qt::white, 2);
        // The size is given in points and the image in device pixels: 16 points at scale 2 make 32
        // by 32.
        EXPECT_EQ(image.size(), QSize(32, 32)) << name;
        EXPECT_GT(inked(image), 20) << name;
    }
    // Each file in the bundle is valid artwork, not the placeholder standing in for it.
    for (const QString& symbol : StudioSymbols::names())
        EXPECT_NE(StudioSymbols::image(symbol, 16, StudioWeight::regular, Qt::white, 1), placeholder)
            << symbol.toStdString();
}

TEST(StudioSymbols, UnknownAndMalformedNamesDrawThePlaceholder) {
    QImage placeholder = StudioSymbols::image(QStringLiteral("no.such.symbol"), 14, StudioWeight::regular, Qt::white, 1);
    // The placeholder must be visible itself; otherwise the comparisons below could pass on blank
    // images.
    EXPECT_GT(inked(placeholder), 20);
    // Lookup is by exact name, not by path: relative and absolute paths, a file suffix with a
    // fragment, a capital letter and a leading dot are all unknown and fall back to the same
    // placeholder.
    for (const char* name : {"", "../Icons/xmark", "/etc/passwd", "xmark.svg#x", "Xmark", ".xmark"}) {
        EXPECT_FALSE(StudioSymbols::known(QString::fromLatin1(name))) << name;
        EXPECT_EQ(StudioSymbols::image(QString::fromLatin1(name), 14, StudioWeight::regular, Qt::white, 1),
                  placeholder)
            << name;
    }
}

TEST(StudioSymbols, FilledSymbolsCutTheirMarksOutOfTheShape) {
    struct Case {
        const char* symbol;
        QPointF hole;   // in grid units: a point of the cut-out mark
        QPointF solid;  // a point of the filled shape
    };
    const Case cases[] = {
        {"xmark.circle.fill", {8, 8}, {8, 2.5}},
        {"exclamationmark.triangle.fill", {8, 7.5}, {5, 12}},
        {"text.bubble.fill", {6, 5.5}, {12.5, 9.5}},
    };
    for (const Case& c : cases) {
        QImage image = StudioSymbols::image(QString::fromLatin1(c.symbol), 16, StudioWeight::regular, Qt::white, 4);
        // Converts grid units to pixels. A 16-point image at scale 4 is 64 pixels wide, so the
        // point (8, 2.5) is read at pixel (32, 10). The high scale keeps the sampled points clear
        // of soft edges, which lets the checks ask for exactly 0 and 255.
        auto at = [&](QPointF p) { return qAlpha(image.pixel(static_cast<int>(p.x() * 4), static_cast<int>(p.y() * 4))); };
        EXPECT_EQ(at(c.hole), 0) << c.symbol;
        EXPECT_EQ(at(c.solid), 255) << c.symbol;
    }
}

TEST(StudioSymbols, TintsWithTheColourAndItsOpacityAndThickensWithWeight) {
    QColor danger = Theme::danger.resolve(Appearance::light);
    QImage image = StudioSymbols::image(QStringLiteral("square.grid.2x2.fill"), 16, StudioWeight::regular, danger, 1);
    EXPECT_EQ(image.pixelColor(4, 4), danger);
    QColor faint = danger;
    faint.setAlphaF(0.5f);
    // The tolerance covers 8-bit alpha, which cannot hold one half exactly: 128 of 255 is about
    // 0.502.
    EXPECT_NEAR(StudioSymbols::image(QStringLiteral("square.grid.2x2.fill"), 16, StudioWeight::regular, faint, 1)
                    .pixelColor(4, 4)
                    .alphaF(),
                0.5, 0.01);

    int previous = 0;
    // The weights must stay in rising order, because each image is compared with the one before
    // it.
    for (StudioWeight weight : {StudioWeight::regular, StudioWeight::medium, StudioWeight::semibold, StudioWeight::bold}) {
        QImage xmark = StudioSymbols::image(QStringLiteral("xmark"), 14, weight, Qt::black, 2);
        int ink = 0;
        // Sums alpha instead of counting pixels, so a stroke that only darkens its edge pixels
        // still registers as heavier.
        for (int y = 0; y < xmark.height(); ++y)
            for (int x = 0; x < xmark.width(); ++x) ink += qAlpha(xmark.pixel(x, y));
        EXPECT_GT(ink, previous);
        previous = ink;
    }
}

TEST(StudioSymbols, LandOnWholeDevicePixelsWhereverTheirFrameFalls) {
    QImage reference;
    // At scale 2 these offsets fall at 0, 0.6, 1.5 and 2 device pixels, so both whole and
    // fractional positions are covered.
    for (double offset : {0.0, 0.3, 0.75, 1.0}) {
        // The canvas is 40 device pixels, or 20 points, wide. The 18-point frame at the largest
        // offset ends at 19 points and still fits.
        QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(2);
        // A new QImage holds uninitialised memory, and stray pixels would widen the box found
        // below.
        canvas.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the canvas is read.
            QPainter painter(&canvas);
            // A 14-point icon in its 18-point frame, the frame at a fractional position.
            StudioSymbols::paint(painter, QRectF(offset, offset, 18, 18), QStringLiteral("chevron.down"), 14,
                                 StudioWeight::medium, Qt::black, 2);
        }
        // The artwork is copied pixel for pixel: shifting the frame moves it by whole pixels.
        QRect box;
        // Grows the box around each inked pixel, in device pixels. Cropping to it discards the
        // position and leaves just the shape, so artwork resampled at a fractional offset would
        // differ from the reference.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (qAlpha(canvas.pixel(x, y))) box |= QRect(x, y, 1, 1);
        QImage art = canvas.copy(box);
        art.setDevicePixelRatio(1);
        // The first pass, at offset 0, supplies the reference for the later ones.
        if (reference.isNull()) reference = art;
        EXPECT_EQ(art, reference) << offset;
    }
}

TEST(StudioIcon, TakesAFrameFourPointsLargerThanItsSize) {
    // The margin is a constant and not a proportion: sizes 9 and 34 both grow by 4.
    EXPECT_EQ(StudioIcon(QStringLiteral("waveform"), 14).sizeHint(), QSize(18, 18));
    EXPECT_EQ(StudioIcon(QStringLiteral("chevron.down"), 9).sizeHint(), QSize(13, 13));
    EXPECT_EQ(StudioIcon(QStringLiteral("film.stack"), 34).sizeHint(), QSize(38, 38));
}

} // namespace
} // namespace velbo
