#pragma once

#include "engine/base/RuzodiError.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace velbo {

// The failure of an audio file: the description names the file; `reason` is the
// same text without it, for callers that put the name their own way.
class AudioFileError : public RuzodiError {
public:
    AudioFileError(std::string description, std::string reason)
        : RuzodiError(std::move(description)), reason_(std::move(reason)) {}
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

// An audio file read as 32-bit float planar samples at its own rate and channel
// count, with an exact length: the container's duration is only an estimate for
// compressed files, so each file is decoded once to count its frames (encoder delay
// and padding removed), and the count is kept for the file's identity (device,
// inode, size, modification time). Files up to `memoryLimit` bytes of float are
// decoded whole into memory; longer ones decode forward and seek back to an earlier
// packet, decoding a few packets ahead of the wanted one so the decoder's state is
// the same as in a read from the start: reads are sample-exact at any position.
//
// Reads WAV (and RF64, W64), AIFF, CAF, FLAC, MP3, raw AAC, MPEG-4 audio (M4A, MP4,
// MOV) and Ogg (Opus, Vorbis, FLAC). Used by one thread at a time.
class AudioFile {
public:
    static constexpr std::size_t defaultMemoryLimit = std::size_t{64} << 20;

    // Throws AudioFileError: "Cannot read audio file <name>: <reason>", "Not a
    // supported audio file: <name>", "Unsupported audio codec <codec> in <name>",
    // "No audio in <name>", "Truncated audio file <name>", ...
    explicit AudioFile(const std::filesystem::path& path, std::size_t memoryLimit = defaultMemoryLimit);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    const std::filesystem::path& path() const;
    double sampleRate() const;
    int channels() const;
    // Frames in the file.
    std::int64_t length() const;

    // The frame the next read starts at; 0 after opening.
    std::int64_t position() const;
    // Moves the read position; clamped to [0, length].
    void seek(std::int64_t frame);
    // Reads up to `frames` frames from the position into one array per channel and
    // advances the position; returns the frames read, fewer only at the end.
    std::int64_t read(float* const* channels, std::int64_t frames);

    // The whole sound of channel `channel` when the file is held in memory, else null.
    const float* memory(int channel) const;

    // Drops the kept lengths and decoded sounds (for tests and benchmarks).
    static void forgetCachedFiles();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velbo
