#pragma once

#include "ui/StudioLabel.hpp"
#include "ui/StudioTextStyle.hpp"

#include <optional>
#include <string>

namespace velbo {

// A label of plain text (project names are never markup) in a text style and an optional
// palette colour.
inline StudioLabel* plainLabel(const QString& text, StudioTextStyle style, std::optional<ThemeColor> color = std::nullopt) {
    auto* label = new StudioLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont face = font(style);
    // A style without a weight is regular, not the weight of the panel around it.
    if (!spec(style).weight) face.setWeight(QFont::Normal);
    label->setFont(face);
    label->setColor(color);
    return label;
}

inline QString qtext(const std::string& text) { return QString::fromStdString(text); }

} // namespace velbo
