/*
 * Writes interleaved float samples straight to a file descriptor, behind a header whose size
 * fields start as placeholders. The constructor creates the file and lays down the whole header,
 * `append` adds samples after it and counts the frames, and `finish` derives the sizes from that
 * count and goes back to patch them in place. `finish` must come last, since it moves the file
 * offset into the header and then closes the descriptor.
 */
#include "AudioFileWriter.hpp"

#include "engine/base/AsciiCase.hpp"
#include "engine/base/RuzodiError.hpp"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace velbo {

// Header fields are built byte by byte, but `append` passes the caller's floats to write()
// unswapped, and both headers declare little-endian samples.
static_assert(std::endian::native == std::endian::little, "samples are written as they lie in memory");

namespace {

// Little-endian and big-endian fields of the headers.
struct Bytes {
    std::string b;
    Bytes& tag(const char* t) { b.append(t, 4); return *this; }
    Bytes& le(std::uint64_t v, int size) {
        for (int i = 0; i < size; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Bytes& be(std::uint64_t v, int size) {
        for (int i = size - 1; i >= 0; --i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
};

constexpr std::uint64_t junkAt = 12;    // "JUNK", later "ds64" in an RF64 file
// Skips the 12-byte RIFF preamble, the JUNK chunk (8 + 28) and the fmt chunk (8 + 16): `fact`
// starts at 72 and its frame count at 80. A change to the header's layout must be matched here.
constexpr std::uint64_t factAt = 12 + 36 + 24;

} // namespace

std::optional<AudioFileWriter::Container> AudioFileWriter::containerFor(const std::filesystem::path& path) {
    std::string ext = asciiLowered(path.extension().string());
    if (ext == ".wav") return Container::wav;
    if (ext == ".caf") return Container::caf;
    return std::nullopt;
}

AudioFileWriter::AudioFileWriter(const std::filesystem::path& path, Container container, int channels, double sampleRate,
                                 std::uint64_t riffLimit)
    : path_(path), container_(container), channels_(channels), riffLimit_(riffLimit) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) fail(errno);
    Bytes h;
    auto bytesPerFrame = static_cast<std::uint64_t>(channels) * 4;
    if (container == Container::wav) {
        // WAVE stores a whole-number rate, so a fraction is cut off; the CAF branch keeps the full
        // double.
        auto rate = static_cast<std::uint64_t>(sampleRate);
        h.tag("RIFF").le(0, 4).tag("WAVE");
        h.tag("JUNK").le(28, 4).le(0, 28); // room for the RF64 sizes
        h.tag("fmt ").le(16, 4).le(3, 2).le(static_cast<std::uint64_t>(channels), 2).le(rate, 4).le(rate * bytesPerFrame, 4)
            .le(bytesPerFrame, 2).le(32, 2);
        h.tag("fact").le(4, 4).le(0, 4);
        h.tag("data").le(0, 4);
    } else {
        h.tag("caff").be(1, 2).be(0, 2);
        h.tag("desc").be(32, 8).be(std::bit_cast<std::uint64_t>(sampleRate), 8).tag("lpcm");
        h.be(3, 4); // float, little-endian
        h.be(bytesPerFrame, 4).be(1, 4).be(static_cast<std::uint64_t>(channels), 4).be(32, 4);
        h.tag("data").be(~std::uint64_t{0}, 8).be(0, 4); // size unknown until finished; no edits
    }
    put(h.b.data(), h.b.size());
    dataStart_ = h.b.size();
}

// Closing without `finish` leaves the placeholder sizes in the header.
AudioFileWriter::~AudioFileWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void AudioFileWriter::fail(int error) const {
    throw RuzodiError("Cannot write audio file " + path_.filename().string() + ": " + std::strerror(error));
}

void AudioFileWriter::put(const void* bytes, std::size_t size) {
    const char* p = static_cast<const char*>(bytes);
    // write() may take only part of the bytes, so the loop resumes where it stopped; a return of 0
    // becomes EIO instead of looping forever.
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errno : EIO);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void AudioFileWriter::putAt(std::uint64_t at, const void* bytes, std::size_t size) {
    if (::lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0) fail(errno);
    put(bytes, size);
}

void AudioFileWriter::append(const float* interleaved, std::int64_t frames) {
    if (frames <= 0) return;
    put(interleaved, static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_) * sizeof(float));
    frames_ += frames;
}

void AudioFileWriter::finish() {
    if (fd_ < 0) return;
    std::uint64_t data = static_cast<std::uint64_t>(frames_) * static_cast<std::uint64_t>(channels_) * 4;
    if (container_ == Container::wav) {
        // The RIFF size leaves out its own first 8 bytes. With the 92-byte header, 48000 stereo
        // frames give data = 384000 and riff = 384084.
        std::uint64_t riff = dataStart_ - 8 + data;
        auto frames = static_cast<std::uint64_t>(frames_);
        if (riff <= riffLimit_) {
            putAt(4, Bytes().le(riff, 4).b.data(), 4);
            putAt(factAt + 8, Bytes().le(frames, 4).b.data(), 4);
            putAt(dataStart_ - 4, Bytes().le(data, 4).b.data(), 4);
        } else {
            // RF64: the 32-bit sizes say "see ds64", which holds the real ones.
            putAt(0, Bytes().tag("RF64").le(0xFFFFFFFFu, 4).b.data(), 8);
            Bytes ds64;
            ds64.tag("ds64").le(28, 4).le(riff, 8).le(data, 8).le(frames, 8).le(0, 4);
            // These 36 bytes cover exactly the JUNK chunk, so the fmt chunk behind it stays
            // intact.
            putAt(junkAt, ds64.b.data(), ds64.b.size());
            putAt(factAt + 8, Bytes().le(0xFFFFFFFFu, 4).b.data(), 4);
            putAt(dataStart_ - 4, Bytes().le(0xFFFFFFFFu, 4).b.data(), 4);
        }
    } else {
        // The CAF data size includes the 4-byte edit count, and its field starts 12 bytes before
        // the samples.
        putAt(dataStart_ - 12, Bytes().be(data + 4, 8).b.data(), 8);
    }
    // Cleared before close() so that the destructor does not close the descriptor again when this
    // throws; it also makes a second `finish` do nothing.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
}

} // namespace velbo
