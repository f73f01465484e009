#pragma once

#include <exception>
#include <string>

namespace velbo {

// A complaint about the command line; main prints it with the usage text and exits 2.
struct UsageError : std::exception {
    explicit UsageError(std::string text) : message(std::move(text)) {}
    const char* what() const noexcept override { return message.c_str(); }
    std::string message;
};

} // namespace velbo
