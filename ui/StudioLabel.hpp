#pragma once

#include "Theme.hpp"

#include <QLabel>

#include <optional>
#include <vector>

namespace velbo {

// A text in a palette colour that follows the window's appearance; without a colour of
// its own it inherits the surrounding text colour.
class StudioLabel : public QLabel {
    Q_OBJECT
public:
    explicit StudioLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setColor(std::optional<ThemeColor> color);
    const std::optional<ThemeColor>& color() const { return color_; }

    // Wrapped texts are laid out once per width: a long list's layout asks every label for
    // its height at a few widths in turn.
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColor();
    std::optional<ThemeColor> color_;
    struct Measured {
        int width;
        QString text;
        QFont font;
        QMargins margins;
        bool wrap;
        int height;
    };
    mutable std::vector<Measured> heights_;
};

} // namespace velbo
