#pragma once

#include <exception>
#include <string>

namespace velbo {

// The error of every failing graph operation; its description is its printed form.
class AudioGraphError : public std::exception {
public:
    explicit AudioGraphError(std::string description) : description_(std::move(description)) {}
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

} // namespace velbo
