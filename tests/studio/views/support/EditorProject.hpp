/*
 * Supplies a project of equally long scenes and a log that stands in for the editor's heavier
 * actions. The log takes the normal action set of a model and replaces play, open, reload, close
 * and save with functions that append a line of text, so a view can be operated without starting
 * that work.
 */
#pragma once

#include "studio/model/EditorActions.hpp"
#include "studio/model/StudioModel.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace velbo::test {

// A described project on the 60 fps Studio timeline: `scenes` scenes of 2.5 s each,
// previews of `width` × `height` for a 1920 × 1080 project at 29.97 fps.
inline ProjectInfo editorInfo(int scenes = 12, int width = 1920, int height = 1080) {
    static const char* names[] = {"开场", "城市清晨", "Opening", "雨中的门", "骨架", "The long road",
                                  "回声", "夜市", "对话", "转折", "告别", "尾声"};
    ProjectInfo info;
    info.title = "门骨 Demo";
    info.duration = 2.5 * scenes;
    // 2.5 s at 60 fps are 150 frames a scene. The source count is cut to a whole number: 12 scenes
    // last 30 s, and 30 × 29.97 = 899.1 gives 899.
    info.timeline = {60, static_cast<std::int64_t>(150 * scenes)};
    info.source = {29.97, static_cast<std::int64_t>(info.duration * 29.97)};
    info.width = width;
    info.height = height;
    info.nativeWidth = 1920;
    info.nativeHeight = 1080;
    for (int i = 0; i < scenes; ++i) {
        char ordinal[16];
        std::snprintf(ordinal, sizeof ordinal, "%02d ", i + 1);
        // Names repeat after twelve scenes, but the ordinal goes on, so the thirteenth is "13 开场".
        info.scenes.push_back({"s" + std::to_string(i), ordinal + std::string(names[i % 12]), 2.5 * i, 2.5});
    }
    return info;
}

// Records the calls of the actions that would start background work.
struct ActionLog {
    std::vector<std::string> calls;
    // The replaced actions keep a pointer to this log, so it must outlive the returned object and
    // stay where it is.
    EditorActions bind(StudioModel& model) {
        EditorActions actions = EditorActions::of(model);
        actions.play = [this](bool) { calls.push_back("play"); };
        actions.open = [this](std::optional<EditorActions::Path> folder, std::optional<std::string> entry, double at) {
            // A missing folder or entry is logged as "-", and the time keeps its first three
            // characters: 2.5 stays "2.5", while 12.5 becomes "12.".
            calls.push_back("open " + (folder ? folder->filename().string() : std::string("-")) + " " +
                            entry.value_or("-") + " " + std::to_string(at).substr(0, 3));
        };
        actions.reload = [this](std::optional<double>) { calls.push_back("reload"); };
        actions.close = [this] { calls.push_back("close"); };
        actions.save = [this](bool still, bool selection) {
            calls.push_back(std::string("save") + (still ? " still" : "") + (selection ? " selection" : ""));
        };
        return actions;
    }
};

} // namespace velbo::test
