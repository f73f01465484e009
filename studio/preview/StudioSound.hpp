#pragma once

// The Studio plays, draws and compares the engine's sound lanes and their revisions.
#include "engine/review/SoundRevision.hpp"
#include "engine/review/StudioSound.hpp"
