#pragma once

#include <string_view>

namespace velbo {

// The one order of names in the library, as a file browser sorts them: runs of digits
// compare by value, letters by the process locale's collation, and letter case only
// breaks ties. So 2-b, 10-a, demo2, Demo10, Dist/q in every locale.
struct LibraryCollation {
    // Negative, zero or positive as `a` sorts before, with or after `b` (both UTF-8).
    static int compare(std::string_view a, std::string_view b);
    static bool before(std::string_view a, std::string_view b) { return compare(a, b) < 0; }
};

} // namespace velbo
