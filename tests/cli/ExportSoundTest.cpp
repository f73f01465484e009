// End-to-end: `velbo export` with a sound track, its refusals, `--mute`, and sound that
// stays in step with the pictures over a minute.
#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/engine/media/MediaFiles.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// A silent 2-second film with `keys` added to its default export, and a 1-second
// 440 Hz tone beside it.
void writeProject(const TempDir& dir, const std::string& keys) {
    dir.write("p/project.ts", rawFilm(keys, "({ tSecs: t, width: 320, height: 180, layers: [] })"));
    // Interleaved stereo, so 48000 sample pairs make one second; both channels carry the same
    // sine, which peaks at 0.5.
    std::vector<float> tone(2 * 48000);
    for (std::size_t i = 0; i < 48000; ++i)
        tone[2 * i] = tone[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * double(i) / 48000));
    writeFloatWav(dir.path() / "p" / "tone.wav", 2, 48000, tone);
}

// The movie's sound decoded to 48 kHz mono floats.
std::vector<float> decodedSound(const fs::path& movie) {
    // The output is raw little-endian floats without a header, so it can be copied straight into
    // memory. -nostdin keeps ffmpeg from reading the test's own input, and -ac 1 mixes the two
    // channels into one.
    std::string raw = shell("ffmpeg -nostdin -v error -i " + quoted(movie) + " -map 0:a -f f32le -ac 1 -ar 48000 -");
    // Four bytes make a sample. Should ffmpeg fail, its output is empty and so is the result,
    // which the callers notice through their checks on length or loudness.
    std::vector<float> out(raw.size() / 4);
    std::memcpy(out.data(), raw.data(), out.size() * 4);
    return out;
}

struct FailureCase {
    std::string name;
    // Script text placed among the film's own keys, so it has to be valid object syntax without a
    // trailing comma.
    std::string keys;
    // All of standard error except the final newline, prefix included.
    std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ExportSoundFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ExportSoundFailures, ReachTheUserAndWriteNothing) {
    const FailureCase& c = GetParam();
    TempDir dir;
    writeProject(dir, c.keys);
    Result r = runVelbo({"export", "p", "-o", "clip.mp4"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Comparing the whole stream also proves that no progress line was printed before the refusal.
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_FALSE(fs::exists(dir.path() / "clip.mp4"));
    EXPECT_FALSE(leftWorkingFolders(dir.path()));
    // Without sound the same project exports.
    EXPECT_EQ(runVelbo({"export", "p", "-o", "mute.mp4", "--mute", "--duration", "0.1"}, dir.path()).status, 0);
}

// Each case spoils one thing. Trim ends before it begins. NotSound names project.ts, which exists
// inside the project, so it is the decoding that refuses it. Loudness has a good track, leaving
// the master setting as the only thing to complain about. NoSrc expects the position of the track
// in the message, counted from zero.
INSTANTIATE_TEST_SUITE_P(ExportCommand, ExportSoundFailures, ::testing::Values(
    FailureCase{"Escapes", "audio: [{ src: '../x.wav' }]", "velbo: Path escapes project: x.wav"},
    FailureCase{"Missing", "audio: [{ src: 'missing.wav' }]", "velbo: 找不到音频文件 missing.wav"},
    FailureCase{"Trim", "audio: [{ src: 'tone.wav', trim: [2, 1] }]", "velbo: Invalid audio track tone.wav"},
    FailureCase{"Length", "audio: [{ src: 'tone.wav', length: 0 }]", "velbo: Invalid audio length tone.wav"},
    FailureCase{"NotSound", "audio: [{ src: 'project.ts' }]", "velbo: Audio project.ts: Not a supported audio file"},
    FailureCase{"Loudness", "audio: [{ src: 'tone.wav' }], sound: { master: { loudness: -4.9 } }",
                "velbo: Invalid sound.master loudness or peak"},
    FailureCase{"NoSrc", "audio: [{ start: 1 }]", "velbo: Missing key \"src\" at audio[0]"}),
    [](const auto& p) { return p.param.name; });

TEST(ExportCommand, SoundTrackBesideThePictures) {
    TempDir dir;
    // The tone sounds from 0.5 to 1.5 s and the pop comes at 1.8 s, so the second case below cuts
    // out exactly the tone.
    writeProject(dir, "audio: [{ src: 'tone.wav', start: 0.5 }], sfx: [{ kind: 'pop', atSecs: 1.8 }]");
    // One export of the same project: the options added to the command, and what the movie should
    // then hold.
    struct Case {
        std::vector<std::string> options;
        double seconds; // of the movie
        bool sound;
    } cases[] = {
        {{}, 2, true},
        {{"--from", "0.5", "--duration", "1"}, 1, true},
        {{"--mute"}, 2, false},
    };
    // Numbers the movies, because export refuses to write over an existing file.
    int n = 0;
    for (const Case& c : cases) {
        fs::path movie = dir.path() / ("clip" + std::to_string(n++) + ".mp4");
        std::vector<std::string> args{"export", "p", "-o", movie.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = runVelbo(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::string streams = shell("ffprobe -v error -of flat -show_streams " + quoted(movie));
        if (!c.sound) {
            // probeValue gives an empty string for a key that ffprobe did not print, so this means
            // there is no second stream.
            EXPECT_EQ(probeValue(streams, "streams.stream.1.codec_type"), "");
            continue;
        }
        EXPECT_EQ(probeValue(streams, "streams.stream.1.codec_type"), "audio");
        EXPECT_EQ(probeValue(streams, "streams.stream.1.codec_name"), "aac");
        EXPECT_EQ(probeValue(streams, "streams.stream.1.sample_rate"), "48000");
        EXPECT_EQ(probeValue(streams, "streams.stream.1.channels"), "2");
        EXPECT_EQ(probeValue(streams, "streams.stream.1.start_time"), "0.000000");
        // No third stream: one of pictures and one of sound is all.
        EXPECT_EQ(probeValue(streams, "streams.stream.2.codec_type"), "");
        double video = std::stod(probeValue(streams, "streams.stream.0.duration"));
        double audio = std::stod(probeValue(streams, "streams.stream.1.duration"));
        EXPECT_NEAR(video, c.seconds, 1e-6);
        // AAC codes sound in frames of 1024 samples, about 21 ms, so the track may differ from the
        // pictures by up to one such frame.
        EXPECT_NEAR(audio, video, 1024.0 / 48000);
        // The tone starts at 0.5 s of the project: the movie's own time when it starts there.
        std::vector<float> sound = decodedSound(movie);
        // The threshold skips faint coding noise before the tone. At the level written by
        // writeProject the sine passes 0.1 at its fifth sample, far inside the 2 ms allowed below.
        auto loud = std::find_if(sound.begin(), sound.end(), [](float x) { return std::fabs(x) > 0.1f; });
        ASSERT_NE(loud, sound.end());
        // Only the case without options starts at the beginning of the project. The muted one has
        // already been left, and the remaining one starts at 0.5 s, together with the tone.
        double start = c.options.empty() ? 0.5 : 0.0;
        EXPECT_NEAR(static_cast<double>(loud - sound.begin()) / 48000, start, 0.002);
    }
}

TEST(ExportCommand, SilentTrackWhenTheSoundLiesOutsideTheRange) {
    TempDir dir;
    writeProject(dir, "audio: [{ src: 'tone.wav', start: 1.5 }]");
    // The range ends at 1 s, before the tone starts at 1.5 s. The movie must still get a sound
    // track of full length.
    Result r = runVelbo({"export", "p", "-o", "early.mp4", "--duration", "1"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    fs::path movie = dir.path() / "early.mp4";
    std::string streams = shell("ffprobe -v error -of flat -show_streams " + quoted(movie));
    EXPECT_EQ(probeValue(streams, "streams.stream.1.codec_name"), "aac");
    EXPECT_NEAR(std::stod(probeValue(streams, "streams.stream.1.duration")), 1.0, 1024.0 / 48000);
    std::vector<float> sound = decodedSound(movie);
    EXPECT_NEAR(static_cast<double>(sound.size()) / 48000, 1.0, 1024.0 / 48000);
    // Silence has to decode to exact zeros. Stopping at the first other sample avoids one failure
    // message for each of some 48000.
    for (float x : sound) ASSERT_EQ(x, 0.0f);
}

// Clicks at two cue frames, 0.5 s and 60.5 s in, and the same frames drawn white: in the
// decoded movie each click starts within one frame of its white frame.
TEST(ExportCommand, SoundStaysInStepWithThePictures) {
    TempDir dir;
    const int fps = 30;
    // These frame numbers, and fps, are repeated as literals in the script below and must be
    // changed together with it. 15 / 30 is 0.5 s and 1815 / 30 is 60.5 s.
    const std::vector<int> cues{15, 1815};
    dir.write("p/project.ts",
              "export default { title: 'Sync', width: 32, height: 18, duration: 61, fps: 30,\n"
              "  scenes: [{ id: 'a', name: 'A', start: 0, duration: 61 }],\n"
              "  sfx: [{ kind: 'click', atSecs: 15 / 30 }, { kind: 'click', atSecs: 1815 / 30 }] };\n"
              "(globalThis as any).__velboEvalFrame = (t: number) => {\n"
              "  const frame = Math.round(t * 30), cue = frame === 15 || frame === 1815;\n"
              "  return { tSecs: t, width: 32, height: 18, layers: [{ sceneId: 'a', root:\n"
              "    { kind: 'rect', x: 0, y: 0, w: 32, h: 18, fill: cue ? '#fff' : '#000' } }] }; };\n");
    Result r = runVelbo({"export", "p", "-o", "sync.mp4"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    fs::path movie = dir.path() / "sync.mp4";

    // One byte a pixel and no header, so frame n starts at byte n * 576.
    std::string pictures = shell("ffmpeg -nostdin -v error -i " + quoted(movie) + " -map 0:v -f rawvideo -pix_fmt gray -");
    const std::size_t size = 32 * 18;
    std::vector<double> white;
    // Walks the pictures a frame at a time. One pixel is enough because the whole frame has one
    // colour, and at / size is the frame number. The byte is read as unsigned because plain char
    // may be signed, which would make white negative.
    for (std::size_t at = 0; at + size <= pictures.size(); at += size)
        if (static_cast<unsigned char>(pictures[at + size / 2]) > 128) white.push_back(static_cast<double>(at / size) / fps);
    // Both this count and that of the clicks must match before the loop at the end may index the
    // lists by cue.
    ASSERT_EQ(white.size(), cues.size());

    std::vector<float> sound = decodedSound(movie);
    std::vector<double> clicks;
    // Holds the index of the latest sample that was loud, not the start of the quiet.
    std::size_t quietSince = 0;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        if (std::fabs(sound[i]) < 0.02f) continue;
        // A loud sample opens a new click only after more than 4800 samples, 0.1 s, without
        // another, so the swings of one click count once. The test for an empty list lets the
        // first click count however early it comes.
        if (clicks.empty() || i - quietSince > 4800) clicks.push_back(static_cast<double>(i) / 48000);
        quietSince = i;
    }
    ASSERT_EQ(clicks.size(), cues.size());
    for (std::size_t k = 0; k < cues.size(); ++k) {
        // The pictures must sit on their exact frames, while a click may be off by one frame,
        // about 33 ms. Since the second cue lies a minute later, a small difference in rate would
        // have added up by then and show there.
        EXPECT_NEAR(white[k], cues[k] / double(fps), 1e-9);
        EXPECT_NEAR(clicks[k], white[k], 1.0 / fps) << "cue at frame " << cues[k];
    }
}

} // namespace
} // namespace velbo::test
