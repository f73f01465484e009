#pragma once

#include <string>

namespace velbo {

// Random (version 4) UUIDs for names that must not collide.
struct UUID {
    // The standard 36-character text in upper case, e.g. 1B4E28BA-2FA1-11D2-883F-0016D3CCA427.
    static std::string random();
};

} // namespace velbo
