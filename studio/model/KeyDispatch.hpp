#pragma once

#include "EditorActions.hpp"
#include "KeyPress.hpp"

namespace velbo {

class StudioModel;

// The editor window's own keys, read before menus, shortcuts and text fields: transport,
// marking, zoom and panel keys. StudioModel::key runs it on the model's own operations;
// headless, so the whole table is tested without a window.
struct KeyDispatch {
    // True when the press was handled (the window then swallows it).
    static bool key(StudioModel& model, const EditorActions& actions, const KeyPress& press);
};

} // namespace velbo
