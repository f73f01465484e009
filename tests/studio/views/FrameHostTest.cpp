// The frame host on the offscreen platform: a known 16:9 frame fitted on black in a
// wide and in a tall host, painted from the frame's own buffer.
#include "studio/views/FrameHost.hpp"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

namespace velbo::test {
namespace {

// 320 × 180, left half red and right half blue (BGRA, opaque).
DrawnFrame halves(std::int64_t index = 0) {
    auto pixels = std::make_shared<PixelBuffer>(320, 180);
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) {
            std::uint8_t* p = pixels->row(y) + 4 * x;
            p[0] = x < 160 ? 0 : 255; // blue
            p[2] = x < 160 ? 255 : 0; // red
            p[3] = 255;
        }
    return DrawnFrame{pixels, {}, index, false};
}

QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

TEST(FrameHost, FitsTheFrameWithItsAspectOnBlack) {
    struct Case {
        const char* name;
        QSize host;
        QRect fitted;
    };
    const Case cases[] = {
        {"wide", {640, 200}, QRect(142, 0, 356, 200)},
        {"tall", {200, 400}, QRect(0, 143, 200, 113)},
        {"exact", {640, 360}, QRect(0, 0, 640, 360)},
    };
    auto view = std::make_shared<FrameView>();
    view->show(halves());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameHost host(view);
        host.resize(c.host);
        EXPECT_EQ(host.fitted(), c.fitted);
        const QImage grab = host.grab().toImage();
        ASSERT_EQ(grab.size(), c.host);
        const QRect f = c.fitted;
        // Outside the frame, black.
        for (QPoint p : {QPoint(0, 0), QPoint(c.host.width() - 1, c.host.height() - 1)}) {
            if (!f.contains(p)) {
                EXPECT_EQ(at(grab, p.x(), p.y()), QColor(Qt::black));
            }
        }
        EXPECT_EQ(at(grab, f.left() + 3, f.center().y()), QColor(Qt::red));
        EXPECT_EQ(at(grab, f.right() - 3, f.center().y()), QColor(Qt::blue));
        if (f.left() > 2) {
            EXPECT_EQ(at(grab, f.left() - 2, f.center().y()), QColor(Qt::black));
        }
        if (f.top() > 2) {
            EXPECT_EQ(at(grab, f.center().x(), f.top() - 2), QColor(Qt::black));
        }
    }
}

TEST(FrameHost, PaintsTheShownBufferWithoutCopyingIt) {
    auto view = std::make_shared<FrameView>();
    FrameHost host(view);
    host.resize(320, 180);
    EXPECT_TRUE(host.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_TRUE(host.image().isNull());
    EXPECT_EQ(at(host.grab().toImage(), 160, 90), QColor(Qt::black));

    DrawnFrame first = halves(1);
    std::weak_ptr<const PixelBuffer> firstPixels = first.buffer;
    view->show(std::move(first));
    EXPECT_EQ(host.image().constBits(), firstPixels.lock()->bytes.data());

    // The next frame replaces the image and lets the old pixels go.
    DrawnFrame second = halves(2);
    const std::uint8_t* secondBytes = second.buffer->bytes.data();
    view->show(std::move(second));
    EXPECT_EQ(host.image().constBits(), secondBytes);
    EXPECT_TRUE(firstPixels.expired());
    EXPECT_EQ(view->shown()->index, 2);
}

TEST(FrameHost, PaintsTheStageCopyAtItsSizeAndTellsTheViewItsSize) {
    auto view = std::make_shared<FrameView>();
    FrameHost host(view);
    host.resize(200, 120);
    host.show();
    EXPECT_EQ(view->stage()->get(), std::make_pair(200, 120));
    host.resize(160, 90);
    EXPECT_EQ(view->stage()->get(), std::make_pair(160, 90));

    // A stage copy of the fitted size is painted as it is: green, where the full frame
    // is red and blue.
    DrawnFrame frame = halves(1);
    auto copy = std::make_shared<PixelBuffer>(160, 90);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x) {
            copy->row(y)[4 * x + 1] = 255;
            copy->row(y)[4 * x + 3] = 255;
        }
    frame.display = copy;
    view->show(frame);
    EXPECT_EQ(host.displayed().constBits(), copy->bytes.data());
    QImage grab = host.grab().toImage();
    EXPECT_EQ(at(grab, 10, 45), QColor(Qt::green));
    EXPECT_EQ(at(grab, 150, 45), QColor(Qt::green));

    // At another size the copy does not fit: the full frame is shrunk instead.
    host.resize(80, 45);
    grab = host.grab().toImage();
    EXPECT_EQ(at(grab, 5, 22), QColor(Qt::red));
    EXPECT_EQ(at(grab, 75, 22), QColor(Qt::blue));
}

} // namespace
} // namespace velbo::test

