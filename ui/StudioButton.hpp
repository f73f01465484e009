#pragma once

#include "StudioButtonStyle.hpp"
#include "StudioTween.hpp"

#include <QPushButton>

#include <optional>

namespace velbo {

// A push button drawn through StudioButtonStyle. Its label is an optional leading
// symbol, the text and an optional trailing symbol (a menu's chevron), a gap apart; a
// menu set with setMenu() opens below it on press. The whole frame is the hit and hover
// area; hover and press animate with the Studio's curves, not at all under reduced
// motion.
class StudioButton : public QPushButton {
    Q_OBJECT
public:
    struct Symbol {
        QString name;
        double size;
        StudioWeight weight = StudioWeight::regular;
    };

    explicit StudioButton(const StudioButtonStyle& style, QWidget* parent = nullptr);
    StudioButton(const QString& text, const StudioButtonStyle& style, QWidget* parent = nullptr);

    const StudioButtonStyle& buttonStyle() const { return style_; }
    void setButtonStyle(const StudioButtonStyle& style);
    void setActive(bool active);

    void setLeadingSymbol(std::optional<Symbol> symbol);
    void setTrailingSymbol(std::optional<Symbol> symbol);
    const std::optional<Symbol>& leadingSymbol() const { return leading_; }
    // Space between the label's parts; the size's gap unless set.
    void setLabelGap(double gap);

    // Digits of one width, for numbers that change in place (a zoom, a rate).
    void setMonospacedDigits(bool on);
    // A text whose width the label keeps even while its own is narrower (a rate that is
    // measured later); the text stands at the trailing end of that width.
    void setReservedText(const QString& text);
    // Where a label too long for the button loses characters (the end by default).
    void setElideMode(Qt::TextElideMode mode);
    // Draws the label in this colour instead of the style's (a warning), or the style's.
    void setForeground(std::optional<ThemeColor> color);

    bool hovering() const { return hovering_; }
    StudioButtonStyle::Environment environment() const;
    // The look for the current state, before animation.
    StudioButtonStyle::Look look() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class Cause { press, hover, other };
    void refresh(Cause cause);
    double labelWidth(const StudioButtonStyle::Look& look) const;
    // The width the text takes in the label: its own, or the reserved text's when wider.
    double textWidth(const QFontMetricsF& metrics) const;
    QFont labelFont(const StudioButtonStyle::Look& look) const;

    StudioButtonStyle style_;
    std::optional<Symbol> leading_;
    std::optional<Symbol> trailing_;
    std::optional<double> gap_;
    bool hovering_ = false;
    bool monospaced_ = false;
    Qt::TextElideMode elide_ = Qt::ElideRight;
    QString reserved_;
    std::optional<ThemeColor> foreground_;
    StudioTween hoverLayer_;
    StudioTween scale_;
};

} // namespace velbo
