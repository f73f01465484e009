#pragma once

#include "Theme.hpp"

#include <QLabel>

#include <optional>

namespace velbo {

// A text in a palette colour that follows the window's appearance; without a colour of
// its own it inherits the surrounding text colour.
class StudioLabel : public QLabel {
    Q_OBJECT
public:
    explicit StudioLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setColor(std::optional<ThemeColor> color);
    const std::optional<ThemeColor>& color() const { return color_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColor();
    std::optional<ThemeColor> color_;
};

} // namespace velbo
