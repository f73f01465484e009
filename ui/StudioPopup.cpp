/*
 * Works out where popups go and dresses menus to match the window they open from. place() is plain
 * arithmetic on global rectangles. dress() attaches an event filter to the menu, which applies
 * palette and position each time the menu shows and attaches further filters to its submenus. A
 * property on the menu marks it as dressed, so it gets one filter however often dress() is called,
 * and the dressed menus share one style object.
 */
#include "StudioPopup.hpp"

#include "Theme.hpp"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleOptionMenuItem>

#include <algorithm>

namespace velbo {

namespace {

// The application's style with menu separators in the hairline colour: the standard
// style draws them as a faint black line, lost on a dark menu.
class MenuStyle final : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        // A separator with a text is a section heading and keeps the standard drawing.
        if (element != CE_MenuItem || !item || item->menuItemType != QStyleOptionMenuItem::Separator || !item->text.isEmpty()) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        painter->save();
        // The style is shared by menus of different windows, so the appearance comes from the
        // palette of the item being drawn.
        const QColor line = Theme::hairlineStrong.resolve(Theme::appearance(option->palette));
        painter->setPen(QPen(line, 1));
        // The half point centres the line on a pixel row: a 9-point item at 0 has its integer
        // centre at 4, and a line at 4.5 covers 4 to 5.
        const double y = option->rect.center().y() + 0.5;
        painter->drawLine(QPointF(option->rect.left() + 6, y), QPointF(option->rect.right() - 6, y));
        painter->restore();
    }
};

constexpr const char* mark = "studioPopupDressed";

bool dressed(const QMenu* menu) { return menu->property(mark).toBool(); }

// Dresses its menu and the menu's submenus as they show, and places the menu.
class MenuDresser final : public QObject {
public:
    // The menu is the parent, so the filter is deleted with it. setStyle() does not take ownership
    // of the style, which is why one can serve many menus.
    MenuDresser(QMenu* menu, QWidget* anchor, bool places) : QObject(menu), anchor_(anchor), places_(places) {
        menu->setProperty(mark, true);
        menu->installEventFilter(this);
        menu->setStyle(StudioPopup::menuStyle());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || event->type() != QEvent::Show) return false;
        // The anchor may be gone by the time the menu opens; its parent widget then gives the
        // look.
        const QWidget* look = anchor_ ? anchor_.data() : menu->parentWidget();
        dress(menu, look);
        QRect frame = menu->geometry();
        const QRect available = StudioPopup::availableArea(anchor_ ? anchor_.data() : menu);
        if (places_ && anchor_) {
            // Only the position of the result is used below; the menu keeps its own size.
            frame = StudioPopup::place(frame.size(), StudioPopup::globalFrame(anchor_), available, false).frame;
        } else if (!available.isEmpty()) {
            // The inner max keeps the clamp's upper bound from falling below its lower one when
            // the menu is larger than the area; the menu then starts at the area's left or top
            // edge.
            frame.moveLeft(std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() - frame.width() + 1)));
            frame.moveTop(std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() - frame.height() + 1)));
        }
        if (frame.topLeft() != menu->pos()) menu->move(frame.topLeft());
        // The event goes on to the menu, which still has to handle its own showing.
        return false;
    }

private:
    // The window's look for the menu and every submenu, which open later from it.
    void dress(QMenu* menu, const QWidget* look) {
        // Runs at each opening, so a changed appearance and submenus added since the last time are
        // picked up. Submenus are dressed without placing: they stay where Qt opened them, apart
        // from being moved onto the screen.
        if (look) menu->setPalette(Theme::palette(Theme::appearance(look)));
        for (QAction* action : menu->actions())
            if (QMenu* sub = action->menu(); sub && !dressed(sub)) new MenuDresser(sub, anchor_ ? anchor_.data() : menu, false);
    }

    QPointer<QWidget> anchor_;
    bool places_;
};

} // namespace

// For an area 800 high from 0 and an anchor from 700 to 727, 72 rows are free below and 700 above.
// A popup 300 high goes above with its top at 400; one 750 high fits on neither side, so it covers
// the anchor from the top of the area.
StudioPopup::Placement StudioPopup::place(QSize size, const QRect& anchor, const QRect& available, bool centred) {
    int left = centred ? anchor.center().x() - size.width() / 2 : anchor.left();
    // Without a known area there is nothing to clamp to, so the popup goes below at its full size.
    if (available.isEmpty()) return {QRect(QPoint(left, anchor.bottom() + 1), size)};
    const int width = std::min(size.width(), available.width());
    const int height = std::min(size.height(), available.height());
    const int below = available.bottom() - anchor.bottom();
    const int above = anchor.top() - available.top();
    Placement placement;
    int top = 0;
    if (height <= below) {
        top = anchor.bottom() + 1;
    } else if (height <= above) {
        placement.above = true;
        top = anchor.top() - height;
    } else {
        placement.covers = true;
        placement.above = above > below;
        top = placement.above ? available.top() : available.bottom() - height + 1;
    }
    // Centred again because the width may have been cut to the area's.
    if (centred) left = anchor.center().x() - width / 2;
    left = std::clamp(left, available.left(), available.right() - width + 1);
    placement.frame = QRect(left, top, width, height);
    return placement;
}

QRect StudioPopup::globalFrame(const QWidget* widget) {
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

QRect StudioPopup::availableArea(const QWidget* widget) {
    if (!widget) return {};
    QScreen* screen = QGuiApplication::screenAt(globalFrame(widget).center());
    // The widget's middle can lie off every screen, for instance when its window is dragged partly
    // out of view.
    if (!screen) screen = widget->screen();
    return screen ? screen->availableGeometry() : QRect();
}

void StudioPopup::dress(QMenu* menu, QWidget* anchor) {
    // A second call with another anchor changes nothing: the first anchor stays.
    if (!menu || dressed(menu)) return;
    new MenuDresser(menu, anchor, true);
}

QStyle* StudioPopup::menuStyle() {
    // The application owns the style, and the QPointer turns null when it is deleted, so a later
    // call builds a new one instead of returning a dangling pointer.
    static QPointer<QStyle> style;
    if (!style) {
        style = new MenuStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace velbo
