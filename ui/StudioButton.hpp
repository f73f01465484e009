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
    // Room before the text in place of a leading symbol, for something laid over the
    // button there (a progress ring).
    void setLeadingSpace(std::optional<double> width);
    // Where the leading symbol or room sits, in the button's coordinates; empty without.
    QRectF leadingFrame() const;
    // The text's part keeps at least the width of `text`, so that a readout changing in
    // place leaves the button's width and its trailing symbol where they are.
    void setWidestText(const QString& text);
    void setTrailingSymbol(std::optional<Symbol> symbol);
    const std::optional<Symbol>& leadingSymbol() const { return leading_; }
    // Space between the label's parts; the size's gap unless set.
    void setLabelGap(double gap);

    // Digits of one width, for numbers that change in place (a zoom, a rate).
    void setMonospacedDigits(bool on);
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
    double leadingWidth() const;
    double textWidth(const QFont& font) const;
    // The left edge of the centred label.
    double labelStart(const StudioButtonStyle::Look& look, const QRectF& plate, double scale) const;
    QFont labelFont(const StudioButtonStyle::Look& look) const;

    StudioButtonStyle style_;
    std::optional<Symbol> leading_;
    std::optional<Symbol> trailing_;
    std::optional<double> leadingSpace_;
    QString widest_;
    std::optional<double> gap_;
    bool hovering_ = false;
    bool monospaced_ = false;
    Qt::TextElideMode elide_ = Qt::ElideRight;
    std::optional<ThemeColor> foreground_;
    StudioTween hoverLayer_;
    StudioTween scale_;
};

} // namespace velbo
