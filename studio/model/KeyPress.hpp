#pragma once

#include <cstdint>

namespace velbo {

// One key-down as the Studio's dispatcher sees it: the key's position on the ANSI layout
// (the codes of the Studio's key tables, whatever the keyboard layout types), the four
// modifiers, and where the press happened.
struct KeyPress {
    std::uint16_t code = 0;
    bool shift = false;
    bool control = false;
    bool option = false;
    bool command = false;
    bool repeat = false;
    // The press reached the window that shows the stage.
    bool stageWindow = true;
    // A text field or text editor of that window has the focus.
    bool textFocus = false;
    // A modal dialog is up over it.
    bool modal = false;
    // An input method is composing text in the focused field.
    bool composing = false;

    // Position codes the dispatcher names.
    enum Code : std::uint16_t {
        x = 7, r = 15, equal = 24, minus = 27, zero = 29, o = 31, i = 34, l = 37, backslash = 42, m = 46,
        space = 49, escape = 53, home = 115, end = 119, left = 123, right = 124, down = 125, up = 126,
        f = 3, returnKey = 36, keypadEnter = 76,
        // Keys read only by the menus and the header: never handled here.
        e = 14, s = 1,
    };
};

} // namespace velbo
