/*
 * Opens sound files of many formats and checks that length, rate, channel count and samples come
 * out exactly. Files are made on the spot, either as tones from the ffmpeg command or as ramps
 * whose value names the frame it belongs to. AudioFile is exercised in two modes, decoded whole
 * into memory and, with a memory limit of 0, streamed, and both must deliver the same frames.
 * Reading follows one pattern throughout: seek to a frame, read into one pointer per channel, and
 * compare the returned count, which is short only at the end. The last test covers files that must
 * be refused on opening, each with a message naming the file.
 */
#include "engine/audio/AudioFile.hpp"
#include "engine/base/FileData.hpp"
#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <random>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

// The whole file read from the start, one vector per channel.
std::vector<std::vector<float>> readAll(AudioFile& file) {
    // The buffers hold exactly length() frames, while the read below asks for ten more, so it also
    // proves that read stops at the end by itself.
    std::vector<std::vector<float>> out(static_cast<std::size_t>(file.channels()), std::vector<float>(static_cast<std::size_t>(file.length())));
    std::vector<float*> to;
    for (auto& v : out) to.push_back(v.data());
    // The caller may have moved the position already, so reading starts with an explicit seek to
    // the first frame.
    file.seek(0);
    EXPECT_EQ(file.read(to.data(), file.length() + 10), file.length());
    return out;
}

// A file to encode and what must be found in it after decoding.
struct Compressed {
    const char* name;
    int rate;
    double seconds;
    int channels;
    const char* codec;
    // Rate times seconds: 2.5 s at 44100 is 110250. Where that is no whole number the last frame
    // counts, so 0.75 s at 22050, or 16537.5, is 16538.
    std::int64_t frames;
};

// Containers state estimates; the decoded count is the truth: an MP3's encoder delay
// and padding, an M4A's priming and the frames past its edit list, an Opus pre-skip.
const Compressed compressed[] = {
    {"tone.mp3", 44100, 1.0, 2, "-c:a libmp3lame -b:a 128k", 44100},
    {"tone.m4a", 48000, 1.0, 2, "-c:a aac -b:a 128k", 48000},
    {"mono.m4a", 44100, 2.5, 1, "-c:a aac", 110250},
    {"tone.opus", 48000, 1.0, 2, "-c:a libopus", 48000},
    {"tone.flac", 48000, 1.5, 2, "-c:a flac", 72000},
    {"tone.aiff", 22050, 0.75, 1, "-c:a pcm_s16be", 16538},
    {"tone.caf", 48000, 0.5, 2, "-c:a pcm_s24le", 24000},
    {"tone.wav", 44100, 1.0, 2, "-c:a pcm_s16le", 44100},
    {"tone.ogg", 48000, 1.0, 2, "-c:a libopus", 48000},
};

TEST(AudioFile, CompressedFilesHaveTheirDecodedLength) {
    test::TempDir dir;
    for (const Compressed& c : compressed) {
        SCOPED_TRACE(c.name);
        fs::path file = test::toneFile(dir.path() / c.name, c.rate, c.seconds, c.channels, c.codec);
        AudioFile audio(file);
        EXPECT_EQ(audio.length(), c.frames);
        EXPECT_EQ(audio.sampleRate(), c.rate);
        EXPECT_EQ(audio.channels(), c.channels);
        auto all = readAll(audio);
        // The sound is there to its last frame: no silent padding was counted.
        float tail = 0;
        // At 48000 Hz the 441 Hz tone needs about 109 frames for a cycle, so 64 frames span more
        // than half of one and must contain a peak. A low result therefore means silence and not
        // an unlucky phase.
        for (const auto& ch : all)
            for (std::int64_t i = c.frames - 64; i < c.frames; ++i) tail = std::max(tail, std::fabs(ch[static_cast<std::size_t>(i)]));
        EXPECT_GT(tail, 0.01f);
    }
}

TEST(AudioFile, ReadsExactSamples) {
    test::TempDir dir;
    // Left holds i / 4096 and right its negative. Even 16 bits store this without rounding: frame
    // 1234 becomes 1234 * 8 = 9872. A result that is off by one frame is thus off by a visible 1 /
    // 4096.
    auto ramp = test::rampSamples(3000, 2, 4096.0f);
    fs::path raw = dir.write("ramp.raw", std::string(reinterpret_cast<const char*>(ramp.data()), ramp.size() * 4));
    // Every one of these holds i / 4096 exactly.
    const char* encodings[] = {"wav:-c:a pcm_f32le", "wav:-c:a pcm_s16le", "wav:-c:a pcm_s24le", "wav:-c:a pcm_s32le",
                               "wav:-c:a pcm_f64le", "aiff:-c:a pcm_s16be", "flac:-c:a flac", "caf:-c:a pcm_f32le"};
    // Numbers the files, because five of the encodings share the wav extension and would otherwise
    // land on one path.
    int at = 0;
    for (std::string encoding : encodings) {
        SCOPED_TRACE(encoding);
        // Left of the colon is the file extension, right of it the encoder options.
        auto colon = encoding.find(':');
        fs::path file = dir.path() / ("ramp" + std::to_string(at++) + "." + encoding.substr(0, colon));
        // The raw file has no header, so format, rate and channel count have to be given before
        // the input.
        test::ffmpeg(file, "-f f32le -ar 32000 -ac 2 -i " + test::quoted(raw) + " " + encoding.substr(colon + 1));
        // The default limit lets a file this small be decoded into memory; 0 forces streaming.
        // Both must pass the same checks.
        for (std::size_t memory : {AudioFile::defaultMemoryLimit, std::size_t{0}}) {
            AudioFile audio(file, memory);
            ASSERT_EQ(audio.length(), 3000);
            float left[10], right[10];
            float* both[] = {left, right};
            audio.seek(1234);
            ASSERT_EQ(audio.read(both, 10), 10);
            for (int i = 0; i < 10; ++i) {
                EXPECT_EQ(left[i], static_cast<float>(1234 + i) / 4096.0f);
                EXPECT_EQ(right[i], -static_cast<float>(1234 + i) / 4096.0f);
            }
            EXPECT_EQ(audio.position(), 1244);
            // Five frames remain from 2995 to 3000, so a request for ten returns 5 and the next
            // one 0.
            audio.seek(2995);
            EXPECT_EQ(audio.read(both, 10), 5); // short only at the end
            EXPECT_EQ(audio.read(both, 10), 0);
            // Still frame 2999 from the short read: the empty read after it must leave the buffer
            // untouched.
            EXPECT_EQ(left[4], 2999.0f / 4096.0f);
        }
    }
}

// Reads at scattered positions, forwards, backwards and across packet edges, must give
// the samples of a read from the start, whether the file is decoded whole into memory
// or streamed with seeks. Only AAC's substituted noise may differ after a seek (its
// generator never restarts), by far less than a one-frame slip would make.
TEST(AudioFile, SeeksAreSampleExactInEveryFormat) {
    test::TempDir dir;
    // The fixed seed repeats the same positions on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(7);
    for (const Compressed& c : compressed) {
        SCOPED_TRACE(c.name);
        // Four times the table's length makes room for the fixed offsets further down. The
        // shortest file, tone.aiff, then has 66150 frames, so n / 2 - 30000 is 3075; at its
        // original length it would be negative.
        fs::path file = test::toneFile(dir.path() / c.name, c.rate, c.seconds * 4, c.channels, c.codec);
        bool noisy = std::string(c.codec).find("aac") != std::string::npos;
        AudioFile whole(file);
        // The reference must really come from memory, or the test would compare streaming with
        // streaming.
        ASSERT_NE(whole.memory(0), nullptr);
        auto expected = readAll(whole);
        std::int64_t n = whole.length();
        std::vector<std::vector<float>> got(static_cast<std::size_t>(c.channels), std::vector<float>(5000));
        std::vector<float*> to;
        for (auto& v : got) to.push_back(v.data());
        // Checks the first count frames in got against the reference from start on. An ASSERT
        // inside a lambda leaves only the lambda, so after a mismatch the loops outside carry on
        // with the next position.
        auto compare = [&](std::int64_t start, std::int64_t count, float tolerance) {
            for (int ch = 0; ch < c.channels; ++ch)
                for (std::int64_t i = 0; i < count; ++i) {
                    float a = got[static_cast<std::size_t>(ch)][static_cast<std::size_t>(i)];
                    float b = expected[static_cast<std::size_t>(ch)][static_cast<std::size_t>(start + i)];
                    ASSERT_LE(std::fabs(a - b), tolerance) << "frame " << start + i << " channel " << ch << ": " << a << " for " << b;
                }
        };

        // The mixer's pattern: blocks of 4096 frames, each read two frames longer.
        AudioFile forward(file, 0);
        ASSERT_EQ(forward.memory(0), nullptr);
        ASSERT_EQ(forward.length(), n);
        for (std::int64_t start = 0; start < n; start += 4096) {
            // Each read ends two frames past the next block's start, so from the second block on
            // this steps back by two: from 4098 to 4096, for instance.
            forward.seek(start);
            std::int64_t count = std::min<std::int64_t>(4098, n - start);
            ASSERT_EQ(forward.read(to.data(), 4098), count);
            // No tolerance even for AAC: the small step back between blocks may not alter its
            // substituted noise.
            compare(start, count, 0.0f);
        }

        AudioFile streamed(file, 0);
        // Mixes long jumps both ways with awkward spots: the very first frames, neighbours in
        // falling order (2048, then 2047), a start 700 frames before the end and the last frame
        // alone. The order matters, since each seek begins where the previous read stopped.
        std::vector<std::int64_t> starts = {0, 1, n / 2, n - 700, n / 3, 5, n / 2 + 4000, 2048, 2047, n - 1, n / 2 - 30000};
        for (int i = 0; i < 12; ++i) starts.push_back(std::uniform_int_distribution<std::int64_t>(0, n - 1)(random));
        for (std::int64_t start : starts) {
            streamed.seek(start);
            std::int64_t count = std::min<std::int64_t>(5000, n - start);
            ASSERT_EQ(streamed.read(to.data(), 5000), count) << start;
            compare(start, count, noisy ? 2e-3f : 0.0f);
        }
    }
}

TEST(AudioFile, ReadsAFileAgainAfterItChanged) {
    test::TempDir dir;
    fs::path file = test::writeConstantWav(dir.path() / "a.wav", 1, 48000, 480, 0.25f);
    // The temporary reader is gone at the end of this line, before the file is removed.
    EXPECT_EQ(AudioFile(file).length(), 480);
    fs::remove(file);
    test::writeConstantWav(dir.path() / "a.wav", 1, 48000, 960, 0.5f);
    AudioFile again(file);
    // Same path, new content: anything remembered by path alone would still answer 480.
    EXPECT_EQ(again.length(), 960);
    EXPECT_EQ(again.memory(0)[959], 0.5f);
}

// Each file is broken in a different way, and constructing the reader must already fail; no read
// is attempted.
TEST(AudioFile, BadFilesFailNamingTheFile) {
    test::TempDir dir;
    fs::path wav = test::toneFile(dir.path() / "cut.wav", 48000, 1.0, 2, "-c:a pcm_s16le");
    std::string bytes = FileData::read(wav);
    dir.write("cut.wav", bytes.substr(0, bytes.size() / 2));
    dir.write("short.wav", bytes.substr(0, 44 + 4 * 1000)); // cut between two frames
    fs::path flac = test::toneFile(dir.path() / "cut.flac", 48000, 1.0, 2, "-c:a flac");
    bytes = FileData::read(flac);
    dir.write("cut.flac", bytes.substr(0, bytes.size() / 2));
    // With faststart the index stands ahead of the sound, so cutting off the last third loses
    // samples and keeps the index. Otherwise the cut would remove the index, and the file could
    // not be recognised as truncated sound.
    fs::path m4a = test::toneFile(dir.path() / "cut.m4a", 48000, 2.0, 2, "-c:a aac -movflags +faststart");
    bytes = FileData::read(m4a);
    dir.write("cut.m4a", bytes.substr(0, bytes.size() * 2 / 3));
    dir.write("notes.txt", "just some words, not sound at all\n");
    // A valid container holding only a video stream, to tell missing sound apart from an unknown
    // format.
    test::ffmpeg(dir.path() / "picture.mp4", "-f lavfi -i color=c=red:s=32x32:d=0.2 -c:v libx264");
    // A WAV header that claims no channels.
    const unsigned char zero[] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 0, 0,
                                  0x80, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    // The length is passed explicitly because the header contains zero bytes, at which a plain C
    // string would end.
    dir.write("none.wav", std::string(reinterpret_cast<const char*>(zero), sizeof zero));
    fs::create_directory(dir.path() / "folder.wav");

    struct Case {
        const char* name;
        const char* error;
    } cases[] = {
        {"missing.wav", "Cannot read audio file missing.wav: No such file or directory"},
        {"folder.wav", "Cannot read audio file folder.wav: Is a directory"},
        {"cut.wav", "Truncated audio file cut.wav"},
        {"cut.m4a", "Truncated audio file cut.m4a"},
        {"short.wav", "Truncated audio file short.wav"},
        {"cut.flac", "Truncated audio file cut.flac"},
        {"notes.txt", "Not a supported audio file: notes.txt"},
        {"picture.mp4", "No audio in picture.mp4"},
        {"none.wav", "No audio channels in none.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error = errorOf([&] { AudioFile(dir.path() / c.name); });
        // Looks for the text within the message, so more detail around it is allowed.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

} // namespace
} // namespace velbo
