#pragma once

#include "engine/review/TimeEvent.hpp"

namespace velbo {

// The kind of timed text a project carries.
enum class TextTiming { captions, lyrics, storyboard, chapterScript };

} // namespace velbo
