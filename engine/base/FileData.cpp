/*
 * Reads files whole or in part under a size limit, and inflates raw DEFLATE data. A path is opened
 * first and its type and size taken from the open descriptor, so the checks apply to the very file
 * that is then read. read, readText and readHead share readRegular and throw on refusal, while
 * readBounded returns nothing for an unsuitable item. Errors are worded in one place, cannotRead.
 */
#include "FileData.hpp"

#include "ErrorText.hpp"
#include "RuzodiError.hpp"
#include "Utf8.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velbo {

namespace {

RuzodiError cannotRead(const std::filesystem::path& path, const std::string& why) {
    return RuzodiError("Cannot read " + ErrorText::shown(path.string()) + ": " + why);
}

// Appends at most `limit` bytes read from `fd`.
template <class Fail>
void readInto(std::string& bytes, int fd, std::uint64_t limit, const Fail& fail) {
    char buffer[1 << 16];
    while (bytes.size() < limit) {
        // Asking for no more than the remaining allowance means that bytes never grows past the
        // limit.
        size_t want = static_cast<size_t>(std::min<std::uint64_t>(sizeof buffer, limit - bytes.size()));
        ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fail(errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// A file opened non-blocking (so that a FIFO returns at once to be refused) and its
// status as opened.
struct Opened {
    explicit Opened(int descriptor) : fd(descriptor) {}
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    // Closes the descriptor on every way out, including the exceptions thrown after opening.
    ~Opened() { ::close(fd); }
    int fd;
    struct stat st {};
};

std::unique_ptr<Opened> openForReading(const std::filesystem::path& path, int flags) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    if (fd < 0) throw cannotRead(path, std::strerror(errno));
    auto opened = std::make_unique<Opened>(fd);
    if (::fstat(fd, &opened->st) != 0) throw cannotRead(path, std::strerror(errno));
    return opened;
}

// Reads a regular file, at most `limit` bytes; with `whole`, a longer file is an error
// rather than cut.
std::string readRegular(const std::filesystem::path& path, int flags, std::uint64_t limit, bool whole) {
    auto fail = [&](int error) { return cannotRead(path, std::strerror(error)); };
    auto opened = openForReading(path, flags);
    const struct stat& st = opened->st;
    if (S_ISDIR(st.st_mode)) throw fail(EISDIR);
    if (!S_ISREG(st.st_mode)) throw cannotRead(path, "not a regular file");
    auto tooLarge = [&] { return cannotRead(path, "larger than 1 GiB"); };
    if (whole && static_cast<std::uint64_t>(st.st_size) > limit) throw tooLarge();
    std::string bytes;
    // The reported size only reserves memory. Reading runs to the end of the file, so one that
    // reports 0 bytes yet delivers some is still read.
    if (st.st_size > 0) bytes.reserve(static_cast<size_t>(std::min<std::uint64_t>(st.st_size, limit)));
    // A whole read goes one byte past the limit to notice a file grown while read.
    readInto(bytes, opened->fd, whole ? limit + 1 : limit, fail);
    if (whole && bytes.size() > limit) throw tooLarge();
    return bytes;
}

} // namespace

std::string FileData::read(const std::filesystem::path& path) { return readRegular(path, 0, maxBytes, true); }

std::string FileData::readHead(const std::filesystem::path& path, std::size_t limit) {
    return readRegular(path, O_NOFOLLOW, limit, false);
}

std::optional<std::string> FileData::readBounded(const std::filesystem::path& path, std::uint64_t limit) {
    auto opened = openForReading(path, 0);
    const struct stat& st = opened->st;
    // Type and size are settled before reading, so an unsuitable item gives nothing, whereas a
    // failed open has already thrown.
    if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) return std::nullopt;
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    // The extra byte tells a file of exactly limit bytes, which is returned, from one that has
    // grown beyond it, which is not.
    readInto(bytes, opened->fd, limit + 1, [&](int error) { return cannotRead(path, std::strerror(error)); });
    if (bytes.size() > limit) return std::nullopt;
    return bytes;
}

// Checks by path without opening, so the answer holds only for the moment of the call; the other
// library opens the file itself afterwards.
void FileData::requireRegular(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return; // the library reports a missing file its own way
    if (S_ISDIR(st.st_mode)) throw cannotRead(path, std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) throw cannotRead(path, "not a regular file");
}

std::string FileData::readText(const std::filesystem::path& path) {
    std::string bytes = read(path);
    if (!Utf8::valid(bytes)) throw cannotRead(path, "not UTF-8 text");
    return bytes;
}

std::string FileData::inflateRaw(std::string_view compressed, std::string_view what) {
    z_stream z{};
    // Negative window bits tell zlib to expect raw DEFLATE without header or checksum; 15 allows
    // the full 32 KiB window.
    if (inflateInit2(&z, -15) != Z_OK) throw RuzodiError("Cannot inflate " + std::string(what));
    std::string out;
    // A first guess at the output size. The added 1024 keeps the buffer non-empty for empty input,
    // which the doubling below depends on.
    out.resize(compressed.size() * 4 + 1024);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    while (status == Z_OK) {
        if (z.total_out == out.size()) out.resize(out.size() * 2);
        // Resizing may move the buffer, so the output pointer is worked out afresh from total_out
        // on each round.
        z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        status = inflate(&z, Z_NO_FLUSH);
        // No progress with no input left means the stream was cut short. The loop ends without
        // Z_STREAM_END, and the check below reports the data as damaged.
        if (status == Z_BUF_ERROR && z.avail_in == 0) break;
        if (status == Z_BUF_ERROR) status = Z_OK;
    }
    out.resize(z.total_out);
    // Runs before the status check so that zlib's state is released on the error path too.
    inflateEnd(&z);
    if (status != Z_STREAM_END) throw RuzodiError("Cannot inflate " + std::string(what) + ": the data is damaged");
    return out;
}

} // namespace velbo
