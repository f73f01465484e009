#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velbo {

// Whole-file reads with errors worded for a person.
struct FileData {
    // The file's bytes; throws RuzodiError "Cannot read <path>: <reason>".
    static std::string read(const std::filesystem::path& path);

    // The file as UTF-8 text; a file that is not valid UTF-8 is an error.
    static std::string readText(const std::filesystem::path& path);

    // Raw DEFLATE (no zlib or gzip header) to bytes; throws RuzodiError naming `what`.
    static std::string inflateRaw(std::string_view compressed, std::string_view what);
};

} // namespace velbo
