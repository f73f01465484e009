#pragma once

#include <string>

namespace velbo {

// Seconds as minutes, seconds and hundredths for display ("01:02.50"); minutes are not
// wrapped. A time that is not a finite number reads "--:--.--".
std::string timestamp(double seconds);

} // namespace velbo
