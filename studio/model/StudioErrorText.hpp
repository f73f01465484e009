#pragma once

#include <exception>
#include <string>

namespace velbo {

// The text a failure shows in the window: an error's own description (a RuzodiError's
// message), else a plain fallback.
inline std::string errorText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return thrown.what();
    } catch (...) {
    }
    return "Unknown error";
}

} // namespace velbo
