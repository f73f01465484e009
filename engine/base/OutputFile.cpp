/*
 * Puts files at their targets without replacing what is already there. The callback route checks
 * the target, lets the caller fill a file in a fresh hidden folder beside it, and then moves that
 * file into place. The direct route opens the target exclusively and writes the bytes straight to
 * it. Failures detected here are thrown as RuzodiError.
 */
#include "OutputFile.hpp"

#include "RuzodiError.hpp"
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

// Changes ASCII letters only, so the result does not depend on the locale and UTF-8 bytes stay as
// they are.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

} // namespace

void OutputFile::moveNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int error = errno;
    // Only errors that mean the flag is unsupported lead to the fallback; EEXIST goes straight to
    // the throws below.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        // No atomic no-replace rename here: a hard link also refuses an existing name.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return;
        }
        // The link's error replaces the rename's, so an existing target gets the same message on
        // both routes.
        error = errno;
    }
    if (error == EEXIST) throw RuzodiError("Output already exists: " + to.string());
    throw RuzodiError("Cannot move " + from.string() + " to " + to.string() + ": " + std::strerror(error));
}

// A bare file name has an empty parent, which stands for the current folder. path_ must stay
// declared before guard_, because the guard is built from the finished path.
OutputFile::WorkingFolder::WorkingFolder(const fs::path& parent)
    : path_(velbo::WorkingFolder::make(parent.empty() ? fs::path(".") : parent, ".velbo-")),
      guard_(std::make_unique<Interruption::Guard>(path_)) {}

OutputFile::WorkingFolder::~WorkingFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void OutputFile::create(const fs::path& target, const void* bytes, std::size_t size) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) throw RuzodiError("Output already exists: " + target.string());
        throw RuzodiError("Cannot write " + target.string() + ": " + std::strerror(errno));
    }
    const auto* at = static_cast<const char*>(bytes);
    int error = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; EINTR
    // repeats the same call.
    while (size > 0) {
        ssize_t written = ::write(fd, at, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    // close can report a delayed write error. An earlier error from write is kept, as it is the
    // first cause.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        // Never leave a half-written file where the whole one was expected.
        ::unlink(target.c_str());
        throw RuzodiError("Cannot write " + target.string() + ": " + std::strerror(error));
    }
}

void OutputFile::write(const fs::path& target, std::string_view extension,
                       const std::function<void(const fs::path&)>& write) {
    std::string ext(extension);
    // "a.MP4" matches "mp4", but a file named just ".mp4" has no extension for std::filesystem and
    // is refused.
    if (target.empty() || lowered(target.extension().string()) != "." + lowered(ext))
        throw RuzodiError("Expected a local ." + ext + " output file");
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link also counts as existing. This check
    // only saves work early; the final move decides.
    if (::lstat(target.c_str(), &st) == 0) throw RuzodiError("Output already exists: " + target.string());

    WorkingFolder folder(target.parent_path());
    fs::path file = folder.path() / ("output." + ext);
    write(file);
    // An interrupted run leaves nothing, not even a finished file.
    if (Interruption::requested()) throw RuzodiError("Cancelled");
    moveNoReplace(file, target);
}

} // namespace velbo
