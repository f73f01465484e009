#include "OutputFile.hpp"

#include "RuzodiError.hpp"
#include "ScopeExit.hpp"
#include "Interruption.hpp"
#include "WorkingFolder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velbo {

namespace fs = std::filesystem;

namespace {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

} // namespace

void OutputFile::moveNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        // No atomic no-replace rename here: a hard link also refuses an existing name.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return;
        }
        error = errno;
    }
    if (error == EEXIST) throw RuzodiError("Output already exists: " + to.string());
    throw RuzodiError("Cannot move " + from.string() + " to " + to.string() + ": " + std::strerror(error));
}

void OutputFile::write(const fs::path& target, std::string_view extension,
                       const std::function<void(const fs::path&)>& write) {
    std::string ext(extension);
    if (target.empty() || lowered(target.extension().string()) != "." + lowered(ext))
        throw RuzodiError("Expected a local ." + ext + " output file");
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) throw RuzodiError("Output already exists: " + target.string());

    fs::path folder = WorkingFolder::make(target.parent_path(), ".velbo-");
    ScopeExit cleanup([&folder] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    });
    Interruption::Guard guard(folder);
    fs::path file = folder / ("output." + ext);
    write(file);
    // An interrupted run leaves nothing, not even a finished file.
    if (Interruption::requested()) throw RuzodiError("Cancelled");
    moveNoReplace(file, target);
}

} // namespace velbo
