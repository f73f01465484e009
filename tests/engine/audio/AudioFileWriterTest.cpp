/*
 * Writes sound files in pieces, then reads them back by three routes: the magic bytes, ffprobe's
 * view of the format, and the samples through both AudioFile and the ffmpeg command. A writer is
 * created for a path and container, receives interleaved frames through append and must be
 * finished before the file is read. The second test covers what happens before writing, namely
 * refusing an existing file and choosing the container from the extension.
 */
#include "engine/audio/AudioFile.hpp"
#include "engine/audio/AudioFileWriter.hpp"
#include "engine/base/FileData.hpp"
#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

// Written files read back sample for sample, by FFmpeg's command too; a WAVE file past
// its RIFF limit (4 GiB, lowered here) becomes RF64.
TEST(AudioFileWriter, WritesFilesThatReadBackExactly) {
    test::TempDir dir;
    auto ramp = test::rampSamples(5000, 2, 8192.0f);
    struct Case {
        const char* name;
        // The size at which a WAVE file has to switch format. The ramp takes 5000 * 2 * 4 = 40000
        // bytes, well past the 1000 of the second case, so no file of 4 GiB is needed.
        std::uint64_t riffLimit;
        const char* magic;
        const char* probe;
    } cases[] = {
        {"plain.wav", 0xFFFFFFFFu, "RIFF", "wav,pcm_f32le,48000,2"},
        {"big.wav", 1000, "RF64", "wav,pcm_f32le,48000,2"},
        {"lane.caf", 0xFFFFFFFFu, "caff", "caf,pcm_f32le,48000,2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir.path() / c.name;
        {
            // The inner block ends the writer's life before anything reads the file.
            AudioFileWriter writer(file, *AudioFileWriter::containerFor(file), 2, 48000, c.riffLimit);
            writer.append(ramp.data(), 3000);
            // append counts frames while the pointer moves in floats: 3000 stereo frames are 6000
            // values. Splitting the ramp checks that the second piece joins on without a gap.
            writer.append(ramp.data() + 6000, 2000);
            writer.finish();
        }
        EXPECT_EQ(FileData::read(file).substr(0, 4), c.magic);
        std::string probe = test::shell("ffprobe -v error -show_entries format=format_name:stream=codec_name,sample_rate,channels -of csv=p=0 " +
                                        test::quoted(file));
        // ffprobe prints the stream line, then the format line.
        std::string expected = c.probe;
        // The table lists the container first. Cutting at the first comma turns
        // wav,pcm_f32le,48000,2 into the line pcm_f32le,48000,2 followed by the line wav.
        auto comma = expected.find(',');
        EXPECT_EQ(probe, expected.substr(comma + 1) + "\n" + expected.substr(0, comma) + "\n");
        AudioFile back(file);
        ASSERT_EQ(back.length(), 5000);
        EXPECT_EQ(back.sampleRate(), 48000);
        std::vector<float> l(5000), r(5000);
        float* both[] = {l.data(), r.data()};
        back.read(both, 5000);
        for (std::size_t i = 0; i < 5000; ++i) {
            ASSERT_EQ(l[i], ramp[2 * i]) << i;
            ASSERT_EQ(r[i], ramp[2 * i + 1]) << i;
        }
        std::string raw = test::shell("ffmpeg -v error -i " + test::quoted(file) + " -f f32le -");
        // Checked before memcmp, which would read beyond the shorter buffer if ffmpeg returned
        // fewer samples.
        ASSERT_EQ(raw.size(), ramp.size() * 4);
        EXPECT_EQ(std::memcmp(raw.data(), ramp.data(), raw.size()), 0);
    }
}

// Opening a path that is taken must fail in the constructor and leave the old content alone.
TEST(AudioFileWriter, NeverReplacesAFile) {
    test::TempDir dir;
    fs::path taken = dir.write("taken.wav", "keep me");
    EXPECT_EQ(errorOf([&] { AudioFileWriter(taken, AudioFileWriter::Container::wav, 2, 48000); }),
              "Cannot write audio file taken.wav: File exists");
    EXPECT_EQ(FileData::read(taken), "keep me");
    // The extension decides, whatever its case; an unknown one gives an empty result, not a
    // default.
    EXPECT_EQ(AudioFileWriter::containerFor("a/B.CAF"), AudioFileWriter::Container::caf);
    EXPECT_EQ(AudioFileWriter::containerFor("mix.Wav"), AudioFileWriter::Container::wav);
    EXPECT_FALSE(AudioFileWriter::containerFor("mix.aiff"));
}

} // namespace
} // namespace velbo
