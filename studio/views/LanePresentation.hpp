#pragma once

#include "engine/audio/AudioLane.hpp"
#include "ui/Theme.hpp"

#include <QString>

namespace velbo {

// How a sound lane shows throughout the Studio: its symbol, colour and label.
struct LanePresentation {
    const char* symbol;
    ThemeColor color;
    QString label;

    static LanePresentation of(AudioLane lane);
};

} // namespace velbo
