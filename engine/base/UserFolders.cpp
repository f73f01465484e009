/*
 * Reads the environment anew on each call and neither creates the folders nor checks that they
 * exist.
 */
#include "UserFolders.hpp"

#include <cstdlib>

namespace velbo {

namespace {

// An empty variable fails the '/' test as well and falls back to HOME; underHome is appended only
// there.
std::optional<std::filesystem::path> base(const char* variable, const char* underHome) {
    if (const char* set = std::getenv(variable); set && *set == '/') return std::filesystem::path(set);
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home) / underHome;
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> UserFolders::cache() { return base("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> UserFolders::config() { return base("XDG_CONFIG_HOME", ".config"); }

} // namespace velbo
