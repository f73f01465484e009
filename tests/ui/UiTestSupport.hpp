#pragma once

#include "ui/Theme.hpp"

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace velbo::test {

// What a tooltip shows for its text: rich text when it looks like markup, else as is.
inline QString tooltipText(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// The test screen with the given device pixel ratio (1 or 2).
inline QScreen* screenAt(double scale) {
    for (QScreen* screen : QApplication::screens())
        if (screen->devicePixelRatio() == scale) return screen;
    return nullptr;
}

// Shows a top-level widget on the screen of the given scale, in an appearance, and
// waits until it is drawn.
inline void showOn(QWidget* window, double scale, Appearance appearance = Appearance::dark) {
    QScreen* screen = screenAt(scale);
    ASSERT_NE(screen, nullptr) << "no test screen at " << scale << "x";
    Theme::apply(window, appearance);
    window->setScreen(screen);
    window->move(screen->geometry().topLeft() + QPoint(40, 40));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_EQ(window->devicePixelRatioF(), scale);
}

inline void activate(QWidget* window) {
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

// Device pixels of a widget as it is drawn on its screen.
inline QImage grab(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// `top` laid over the opaque `bottom`.
inline QColor over(const QColor& top, const QColor& bottom) {
    double a = top.alphaF();
    auto mix = [a](double t, double b) { return static_cast<int>(std::lround((t * a + b * (1 - a)) * 255)); };
    return QColor(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()), mix(top.blueF(), bottom.blueF()));
}

// Colours equal within `tolerance` per channel (blending rounds).
inline ::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 2) {
    bool ok = std::abs(actual.red() - expected.red()) <= tolerance &&
              std::abs(actual.green() - expected.green()) <= tolerance &&
              std::abs(actual.blue() - expected.blue()) <= tolerance &&
              std::abs(actual.alpha() - expected.alpha()) <= tolerance;
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name(QColor::HexArgb).toStdString() << " is not "
                                         << expected.name(QColor::HexArgb).toStdString();
}

} // namespace velbo::test
