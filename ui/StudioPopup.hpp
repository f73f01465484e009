#pragma once

#include <QRect>
#include <QSize>

class QMenu;
class QStyle;
class QWidget;

namespace velbo {

// Where the Studio's popups open. Every menu, popover and sheet is placed here: on the
// screen that holds its button, below the button when it fits there and above it when it
// fits there instead, always inside the screen's available area.
class StudioPopup {
public:
    struct Placement {
        QRect frame;
        // Above the button rather than below it.
        bool above = false;
        // Over the button: it fits on the screen but on neither side of the button.
        bool covers = false;
    };

    // A popup of `size` for the button at `anchor` (global coordinates) on a screen whose
    // available area is `available`: below the button, or above it when it does not fit
    // below but does above; when it fits on neither side, over the button, held to the
    // side with more room. Level with the button's left edge, or centred on it, and moved
    // sideways to stay on screen. Never larger than the area: what is taller than the
    // screen gets the screen's height (its content has to scroll).
    static Placement place(QSize size, const QRect& anchor, const QRect& available, bool centred);

    // The available area of the screen under the middle of `widget` (its own screen when
    // none is found there).
    static QRect availableArea(const QWidget* widget);
    // `widget`'s frame in global coordinates.
    static QRect globalFrame(const QWidget* widget);

    // Gives `menu` the look of the window `anchor` sits in (a palette of every role, so
    // no platform menu palette shows through; separators drawn in the hairline colour),
    // for its submenus too, each time it opens; and places it for `anchor` as it shows.
    // Without an anchor the menu keeps the place it was given, moved onto the screen, and
    // takes the look of its parent widget.
    static void dress(QMenu* menu, QWidget* anchor = nullptr);

    // The style the dressed menus draw with: the application's, with visible separators.
    static QStyle* menuStyle();
};

} // namespace velbo
