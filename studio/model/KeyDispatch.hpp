#pragma once

#include "EditorActions.hpp"
#include "KeyPress.hpp"

namespace velbo {

class StudioModel;

// The editor window's own keys, read before menus, shortcuts and text fields: transport,
// marking, zoom and panel keys. Headless, so the whole table is tested without a window.
struct KeyDispatch {
    // True when the press was handled (the window then swallows it).
    static bool key(StudioModel& model, const EditorActions& actions, const KeyPress& press);
    // One end of the work area at the playhead, looping on.
    static void markIn(StudioModel& model, const EditorActions& actions);
    static void markOut(StudioModel& model, const EditorActions& actions);
    // To the next or previous scene or cue boundary.
    static void jump(StudioModel& model, const EditorActions& actions, bool next);
};

} // namespace velbo
