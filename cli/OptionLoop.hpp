#pragma once

#include "UsageError.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

// Walks a command's options left to right: duplicates, flags, then values. `handle`
// gets every value option with its value and throws its own unknown-option error.
// With `strictValues`, an empty value or one starting with "--" counts as missing.
// Returns every option seen.
template <typename Handle>
std::set<std::string> optionLoop(const std::vector<std::string>& rest, const std::set<std::string_view>& flags,
                                 bool strictValues, Handle handle) {
    std::set<std::string> seen;
    for (size_t i = 0; i < rest.size();) {
        const std::string& name = rest[i];
        if (!seen.insert(name).second) throw UsageError("Duplicate option " + name);
        if (flags.count(name)) {
            ++i;
            continue;
        }
        if (i + 1 >= rest.size()) throw UsageError("Missing value for " + name);
        const std::string& value = rest[i + 1];
        if (strictValues && (value.empty() || value.starts_with("--"))) throw UsageError("Missing value for " + name);
        handle(name, value);
        i += 2;
    }
    return seen;
}

} // namespace velbo
