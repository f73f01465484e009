#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velbo {

// Writes 32-bit float interleaved audio as WAVE or as Core Audio Format. A new file
// only: an existing one is never replaced. A WAVE file that passes 4 GiB becomes
// RF64 when it is finished (its header keeps room for that).
class AudioFileWriter {
public:
    enum class Container { wav, caf };

    // The container named by the path's extension (.wav or .caf, any letter case).
    static std::optional<Container> containerFor(const std::filesystem::path& path);

    // Throws RuzodiError "Cannot write audio file <name>: <reason>".
    // `riffLimit`: the largest RIFF size written as plain WAVE (lowered by tests).
    AudioFileWriter(const std::filesystem::path& path, Container container, int channels, double sampleRate,
                    std::uint64_t riffLimit = 0xFFFFFFFFu);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    void append(const float* interleaved, std::int64_t frames);
    // Writes the sizes into the header and closes the file.
    void finish();

    std::int64_t frames() const { return frames_; }

private:
    void put(const void* bytes, std::size_t size);
    void putAt(std::uint64_t at, const void* bytes, std::size_t size);
    [[noreturn]] void fail(int error) const;

    std::filesystem::path path_;
    Container container_;
    int channels_;
    int fd_ = -1;
    std::uint64_t riffLimit_;
    std::uint64_t dataStart_ = 0;
    std::int64_t frames_ = 0;
};

} // namespace velbo
