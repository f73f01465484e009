/*
 * Gives each sound lane the symbol and colour it is drawn with, beside the label that StudioSound
 * holds for it.
 */
#include "LanePresentation.hpp"

#include "engine/review/StudioSound.hpp"

namespace velbo {

LanePresentation LanePresentation::of(AudioLane lane) {
    std::string_view label = StudioSound::label(lane);
    QString text = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
    switch (lane) {
    case AudioLane::master: return {"waveform", Theme::accentInk, text};
    case AudioLane::voice: return {"mic", Theme::voice, text};
    case AudioLane::music: return {"music.note", Theme::music, text};
    case AudioLane::effects: return {"bolt.fill", Theme::effects, text};
    }
    // Reached for a value outside the cases, which looks like master but keeps its own label.
    return {"waveform", Theme::accentInk, text};
}

} // namespace velbo
