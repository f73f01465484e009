// End-to-end: the script audio bridge as a project meets it, and the Pulse template's
// synthesised sound in an exported movie.
#include "engine/base/FileData.hpp"
#include "tests/engine/media/MediaFiles.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// A module that calls the host function while it loads and hands its error message to
// the film's title, so that `inspect` shows what the script caught.
TEST(InspectCommand, AudioBridgeMessagesReachTheScript) {
    struct Case {
        const char* calls;
        const char* title;
    } cases[] = {
        {"A('createNode', [A('newContext', [1, 128, 48000]).id, 8])", "Audio createNode: Invalid NodeKind"},
        {"A('createNode', [A('newContext', [1, 128, 48000]).id, 2.5])", "Audio createNode: Expected an integer at argument 1"},
        {"A('newContext', [0, 128, 48000])", "Audio newContext: newContext: numberOfChannels (0) must be in 1...32"},
        {"A('nosuch', [A('newContext', [2, 128, 48000]).id, 1])", "Audio nosuch: Unknown audio operation"},
        {"new OfflineAudioContext(1, 128, 48000).createGain().gain.setValueAtTime(1, -1)", "setValueAtTime: time -1 is negative"},
        {"A('render', [A('newContext', [1, 128, 48000]).id]); throw new Error('rendered')", "rendered"},
    };
    // All cases in one module, each caught on its own: one run, one transpiled project.
    std::string module = "const A = (globalThis as any).__velboAudioNative;\n"
                         "export const messages: string[] = [];\n"
                         "const caught = (f: () => void) => { try { f(); messages.push('no error'); }"
                         " catch (e) { messages.push((e as Error).message); } };\n";
    for (const Case& c : cases) module += std::string("caught(() => { ") + c.calls + "; });\n";
    TempDir dir;
    dir.write("p/audio.ts", module);
    // The raw film's title is the caught messages, one a line.
    std::string project = "import { messages } from './audio';\n" + rawFilm();
    project.replace(project.find("'Raw'"), 5, "messages.join('\\n')");
    dir.write("p/project.ts", project);
    Result r = runVelbo({"inspect", "p", "--json"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string titles = nlohmann::json::parse(r.out).at("title").get<std::string>() + "\n";
    for (const Case& c : cases) {
        size_t end = titles.find('\n');
        ASSERT_NE(end, std::string::npos) << c.calls;
        EXPECT_EQ(titles.substr(0, end), c.title) << c.calls;
        titles.erase(0, end + 1);
    }
    EXPECT_EQ(titles, "");
}

// Onsets of a mono 48 kHz signal: 5 ms windows whose energy is four times that of the
// 50 ms before, at least 100 ms apart.
std::vector<double> onsets(const std::vector<float>& samples) {
    constexpr std::size_t hop = 240;
    std::vector<double> energy;
    for (std::size_t at = 0; at + hop <= samples.size(); at += hop) {
        double sum = 0;
        for (std::size_t i = at; i < at + hop; ++i) sum += double(samples[i]) * samples[i];
        energy.push_back(sum / hop);
    }
    std::vector<double> out;
    std::size_t last = 0;
    for (std::size_t i = 10; i < energy.size(); ++i) {
        double before = 0;
        for (std::size_t k = i - 10; k < i; ++k) before += energy[k] / 10;
        if (energy[i] > 1e-5 && energy[i] > 4 * before && (out.empty() || i - last > 20)) {
            out.push_back(double(i * hop) / 48000);
            last = i;
        }
    }
    return out;
}

std::string audioStreams(const fs::path& movie) {
    return shell("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " + quoted(movie));
}

TEST(ExportCommand, PulseTemplateSoundHitsItsCues) {
    TempDir dir;
    ASSERT_EQ(runVelbo({"init", "pulse", "--template", "pulse"}, dir.path()).status, 0);
    // The sound is what is looked at: the smallest pictures keep the export quick.
    Result r = runVelbo({"export", "pulse", "-o", "pulse.mp4", "--width", "64"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path movie = dir.path() / "pulse.mp4";
    EXPECT_EQ(audioStreams(movie), "aac\n");

    std::string raw = shell("ffmpeg -nostdin -v error -i " + quoted(movie) + " -map 0:a -f f32le -ac 1 -ar 48000 -");
    std::vector<float> sound(raw.size() / 4);
    std::memcpy(sound.data(), raw.data(), sound.size() * 4);
    ASSERT_GE(sound.size(), std::size_t(15.9 * 48000));
    double power = 0;
    for (float s : sound) power += double(s) * s / double(sound.size());
    EXPECT_GT(10 * std::log10(power), -30) << "the sound track is nearly silent";

    // A kick on every beat (120 bpm), and the cues (lights, rise, the drop, the outro) all on beats.
    const double frame = 1.0 / 30;
    std::vector<double> found = onsets(sound);
    auto near = [&](double t) {
        for (double o : found)
            if (std::fabs(o - t) <= frame) return true;
        return false;
    };
    for (double cue : {4.0, 6.0, 8.0, 14.0}) EXPECT_TRUE(near(cue)) << "no onset at the cue at " << cue << " s";
    for (int beat = 1; beat < 16; ++beat) EXPECT_TRUE(near(beat * 0.5)) << "no onset on beat " << beat;

    Result mute = runVelbo({"export", "pulse", "-o", "mute.mp4", "--width", "64", "--duration", "1", "--mute"}, dir.path());
    ASSERT_EQ(mute.status, 0) << mute.err;
    EXPECT_EQ(audioStreams(dir.path() / "mute.mp4"), "");
}

} // namespace
} // namespace velbo::test
