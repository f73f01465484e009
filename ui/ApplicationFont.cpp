#include "ApplicationFont.hpp"

#include "StudioTextStyle.hpp"

#include <QApplication>
#include <QToolTip>

namespace velbo {

void applyApplicationFont() {
    QFont body = font(StudioTextStyle::body);
    QApplication::setFont(body);
    // Tooltips and menus keep fonts of their own class unless set by name.
    QApplication::setFont(body, "QTipLabel");
    QApplication::setFont(body, "QMenu");
    QToolTip::setFont(body);
}

} // namespace velbo
