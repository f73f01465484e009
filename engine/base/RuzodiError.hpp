#pragma once

#include <exception>
#include <string>

namespace velbo {

// The engine's one error type: a finished message for a person, shown unchanged
// by the command line, the Studio and the MCP tools.
class RuzodiError : public std::exception {
public:
    explicit RuzodiError(std::string description) : description_(std::move(description)) {}

    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

} // namespace velbo
