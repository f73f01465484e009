#pragma once

#include "engine/review/WaveformBin.hpp"
