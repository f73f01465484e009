#pragma once

#include <string>

namespace velbo {

// The scene list beside the stage. Its view comes with the stage; the naming rule it
// shares with the story panel is here.
struct SceneRail {
    // A scene name without a leading copy of its card's ordinal and the separators after
    // it: "01 开场" at "01" gives "开场"; "01.5 秒", "012 Intro" and a bare "01" stay whole.
    static std::string displayName(const std::string& name, const std::string& ordinal);
};

} // namespace velbo
