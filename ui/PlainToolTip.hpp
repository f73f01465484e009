#pragma once

#include <QString>

namespace velbo {

// Help text that shows `text` as written, spaces and line breaks kept: a tooltip whose
// text looks like markup is drawn as rich text, so project texts (names, titles, paths,
// error texts) go through here. Empty stays empty (no tooltip).
QString plainToolTip(const QString& text);

} // namespace velbo
