#pragma once

// The timeline's events and text timing are the engine's.
#include "engine/story/TextTiming.hpp"
#include "engine/story/TimeEvent.hpp"
