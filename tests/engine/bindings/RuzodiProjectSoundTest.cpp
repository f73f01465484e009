// A project's declared sound read into plans: which lists each plan reads, narration,
// lanes, effects and mastering targets, and the three small questions about its sound.
#include "engine/bindings/RuzodiProject.hpp"

#include "engine/audio/AudioFile.hpp"

#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using test::TempDir;

// "<file> <file>… | effects N | mastered", or the error.
std::string summary(const AudioPlan& plan) {
    std::string out;
    // Only the file name is kept, so the expected texts do not depend on the temporary folder.
    for (const AudioPlan::Clip& c : plan.clips) out += (out.empty() ? "" : " ") + c.url.filename().string();
    // The separator is added even when no clip precedes it, which is why a plan of effects alone
    // reads " | effects 1" with a leading space.
    if (!plan.effects.empty()) out += " | effects " + std::to_string(plan.effects.size());
    if (plan.mastering) out += " | mastered";
    return out;
}

// The arguments of audioPlan. The defaults ask for the programme with no reference folder; an
// absent role means the plan is not limited to one lane.
struct Request {
    bool reference = false;
    bool withRoot = false;
    std::optional<AudioLane> role;
    bool synthesize = false;
};

// A 2-second project whose film takes the keys of `keys.json`: the script stays the
// same, so it is compiled once for all cases.
void writeProject(const TempDir& dir, const std::string& folder, const std::string& keys) {
    dir.write(folder + "/project.ts", "import keys from './keys.json';\n" +
                                          test::rawFilm("...keys", "({ tSecs: t, width: 320, height: 180, layers: [] })"));
    // The braces are added here, so callers pass bare members, and an empty string becomes the
    // valid object {}.
    dir.write(folder + "/keys.json", "{" + keys + "}");
}

// The plan of a project with the film keys `keys` and a tone.wav of 1 s.
std::string planOf(const std::string& keys, const Request& request = {}) {
    TempDir dir;
    writeProject(dir, "p", keys);
    test::writeConstantWav(dir.path() / "p" / "tone.wav", 2, 48000, 48000, 0.25f);
    // The reference folder has an empty subfolder named like the project, so a narration file
    // looked up there is not found.
    fs::create_directories(dir.path() / "refs" / "p");
    std::string out;
    // Opening the project happens inside errorOf as well, so a failure there comes back as text
    // like one from audioPlan. An empty string means nothing was thrown.
    std::string error = errorOf([&] {
        RuzodiProject project(dir.path() / "p", std::nullopt);
        std::optional<fs::path> root;
        if (request.withRoot) root = dir.path() / "refs";
        out = summary(project.audioPlan(request.reference, root, request.role, request.synthesize));
    });
    return error.empty() ? out : "error: " + error;
}

TEST(RuzodiProjectSound, PlansReadTheirOwnLists) {
    const std::string tone = R"("audio": [{"src": "tone.wav"}], "sfx": [{"kind": "pop", "atSecs": 1}, {"kind": "pop", "atSecs": 2}])";
    const std::string badNarration = R"("narrationAudio": [{"role": "voice"}])"; // no src: fails when read
    Request reference{.reference = true};
    // Many cases prove that a list is read, or is not, by putting a mistake in it: the error
    // appears only if the plan reaches that list. The narration cases show when a missing file
    // counts. Without a reference folder, narration with no file in the project is left out
    // quietly, but once one file is there, or a folder is given, a missing one is an error.
    // Mastering targets are checked only for a whole programme that is not itself a reference
    // sound, so the refused loudness of -4.9 passes unnoticed elsewhere.
    struct Case {
        const char* name;
        std::string keys;
        Request request;
        std::string expected;
    } cases[] = {
        {"nothing declared", "", {}, ""},
        {"programme", tone, {}, "tone.wav | effects 1"}, // an effect at the end is dropped
        {"programme, one lane", tone, {.role = AudioLane::effects}, " | effects 1"},
        {"programme, a missing src", R"("audio": [{"start": 1}])", {}, "error: Missing key \"src\" at audio[0]"},
        {"programme, not a list", R"("audio": "tone.wav")", {}, ""},
        {"reference: no effects", tone + R"(, "referenceAudio": [{"src": "tone.wav", "role": "music"}])", reference, "tone.wav"},
        {"voice reference: narration not read", R"("referenceAudio": [{"src": "tone.wav", "role": "voice"}], )" + badNarration,
         reference, "tone.wav"},
        {"music role: narration not read", R"("referenceAudio": [{"src": "tone.wav", "role": "music"}], )" + badNarration,
         {.reference = true, .role = AudioLane::music}, "tone.wav"},
        {"voice role: narration read", R"("referenceAudio": [{"src": "tone.wav", "role": "music"}], )" + badNarration,
         {.reference = true, .role = AudioLane::voice}, "error: Missing key \"src\" at narrationAudio[0]"},
        {"narration missing from the project", R"("narrationAudio": [{"src": "a.wav"}, {"src": "../p/tone.wav/x"}])", reference, ""},
        {"narration partly in the project", R"("narrationAudio": [{"src": "tone.wav"}, {"src": "gone.wav"}])", reference,
         "error: 找不到音频文件 gone.wav"},
        {"narration with a reference folder", R"("narrationAudio": [{"src": "gone.wav"}])",
         {.reference = true, .withRoot = true}, "error: 找不到音频文件 gone.wav"},
        {"narration escaping the project", R"("narrationAudio": [{"src": "../../tone.wav"}])", reference, ""},
        {"mastered", tone + R"(, "sound": {"master": {}})", {}, "tone.wav | effects 1 | mastered"},
        {"targets refused", tone + R"(, "sound": {"master": {"loudness": -4.9}})", {},
         "error: Invalid sound.master loudness or peak"},
        {"targets ignored for one lane", tone + R"(, "sound": {"master": {"loudness": -4.9}})", {.role = AudioLane::effects},
         " | effects 1"},
        {"targets of a reference sound ignored", tone + R"(, "soundReference": true, "sound": {"master": {"loudness": -4.9}})", {},
         "tone.wav | effects 1"},
        {"targets not an object", tone + R"(, "sound": {"master": 3})", {}, "tone.wav | effects 1"},
        {"targets of the wrong type", tone + R"(, "sound": {"master": {"peak": "0"}})", {},
         "error: Expected a number at sound.master.peak, found a text"},
        {"synthesis lanes read", R"("sound": {}, "synthesis": ["drums"])", {}, "error: Expected a sound lane (master, voice, music or effects) at synthesis[0], found a text"},
        {"synthesis of the reference sound not read", R"("sound": {}, "synthesis": ["drums"])", reference, ""},
        {"synthesis of a reference sound read", R"("soundReference": 1, "sound": {}, "synthesis": ["drums"])",
         {.reference = true, .synthesize = true}, "error: Expected a sound lane (master, voice, music or effects) at synthesis[0], found a text"},
        {"synthesis of another lane not read", R"("sound": {}, "synthesis": ["voice"])", {.role = AudioLane::music}, ""},
    };
    // A new folder and project are made for the case, so no declaration carries over to the next.
    for (const Case& c : cases) EXPECT_EQ(planOf(c.keys, c.request), c.expected) << c.name;
}

TEST(RuzodiProjectSound, QuestionsAboutTheSound) {
    struct Case {
        std::string keys;
        // Score rendering needs sound to be an object and soundReference to be falsy in the
        // script's sense: 0 counts as not set, "yes" as set. Reference clips need an entry in
        // either list, and the file need not exist, as a.wav is not written here.
        bool scoreRendering, referenceClips;
        // Filled only when soundReference is set, in the order the project lists the lanes;
        // synthesis alone gives nothing.
        std::vector<AudioLane> referenceScores;
    } cases[] = {
        {"", false, false, {}},
        {R"("sound": {})", true, false, {}},
        {R"("sound": {}, "soundReference": 0)", true, false, {}},
        {R"("sound": 3)", false, false, {}},
        {R"("sound": {}, "soundReference": "yes", "synthesis": ["music", "voice"])", false, false, {AudioLane::music, AudioLane::voice}},
        {R"("synthesis": ["music"])", false, false, {}},
        {R"("referenceAudio": [], "narrationAudio": [{"src": "a.wav"}])", false, true, {}},
        {R"("referenceAudio": [{"src": "a.wav"}])", false, true, {}},
        {R"("referenceAudio": [], "narrationAudio": [])", false, false, {}},
        {R"("referenceAudio": "a.wav")", false, false, {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeProject(dir, "p", c.keys);
        RuzodiProject project(dir.path() / "p", std::nullopt);
        EXPECT_EQ(project.requiresScoreRendering(), c.scoreRendering) << c.keys;
        EXPECT_EQ(project.hasReferenceClips(), c.referenceClips) << c.keys;
        EXPECT_EQ(project.referenceScores(), c.referenceScores) << c.keys;
    }
    TempDir dir;
    writeProject(dir, "p", R"("soundReference": true, "synthesis": [1])");
    RuzodiProject project(dir.path() / "p", std::nullopt);
    // The wrong entry does not stop the project from opening; it is reported when the lanes are
    // asked for.
    EXPECT_EQ(errorOf([&] { project.referenceScores(); }), "Expected a text at synthesis[0], found 1");
}

// Every hit of the score library placed at 0.5 s and again 6 s later, and elsewhere on
// a longer film: each gives the same samples wherever it is (apart from rounding of the
// effects track's room, whose blocks fall differently), its pitch ramps from its own start.
TEST(RuzodiProjectSound, HitsSoundTheSameWhereverTheyArePlaced) {
    // The order matters: the names are compared with the library's own error message, which lists
    // them in this order. A hit added to the library has to be added here at the same place.
    const std::vector<std::string> names{"riser", "impact", "sweep", "sparkle", "boom", "zap"};
    // Within a 12 s slot the two copies take 0.5 to 5 s and 6.5 to 11 s, so they do not overlap
    // each other or the next slot. The shift is 288000 frames, exactly 2250 quanta of 128, so both
    // copies begin at the same point of a quantum.
    constexpr double slot = 12, first = 0.5, shift = 6, span = 4.5; // a hit and its ring fit in 4.5 s
    std::string list;
    for (std::size_t k = 0; k < names.size(); ++k)
        for (double at : {first, first + shift})
            list += "hit('" + names[k] + "', " + std::to_string(at + slot * static_cast<double>(k)) + "), ";
    TempDir dir;
    // The script provokes the error for an unknown hit and passes its text out as the title, where
    // the test can read it.
    dir.write("p/project.tsx",
              "import { defineRuzodi, hit } from 'velbo';\n"
              "let known = '';\ntry { hit('none', 0); } catch (e) { known = String(e); }\n"
              "export default defineRuzodi({ title: known, width: 64, height: 36, fps: 30, duration: " +
                  std::to_string(slot * static_cast<double>(names.size())) +
                  ",\n  scenes: [{ id: 'a', name: 'A', duration: 1 }], sound: { effects: [" + list +
                  "] },\n  frame: () => <group /> });\n");
    RuzodiProject project(dir.path() / "p", std::nullopt);
    std::string known = "Error: Unknown hit \"none\" (one of ";
    // The last name is found by address, which works because the loop variable is a reference into
    // names and not a copy.
    for (const std::string& name : names) known += name + (&name == &names.back() ? ")" : ", ");
    EXPECT_EQ(project.title(), known); // the table holds every hit of the library

    AudioPlan plan = project.audioPlan(false, std::nullopt, AudioLane::effects, false);
    // Asked for the effects lane alone, the plan holds a single clip, the rendered track with the
    // hits mixed into it.
    ASSERT_EQ(plan.clips.size(), 1u);
    AudioFile track(plan.clips[0].url);
    ASSERT_EQ(track.channels(), 2);
    const float* left = track.memory(0);
    ASSERT_NE(left, nullptr);
    for (std::size_t k = 0; k < names.size(); ++k) {
        // Starts such as 12.5 s are exact in binary, so the cast cuts nothing off. The last read
        // is near 60.5 + 6 + 4.5 = 71 s, inside the 72 s film.
        const auto a = static_cast<std::int64_t>((first + slot * static_cast<double>(k)) * 48000);
        const auto b = a + static_cast<std::int64_t>(shift * 48000);
        float peak = 0, worst = 0;
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(span * 48000); ++i) {
            peak = std::max(peak, std::fabs(left[a + i]));
            worst = std::max(worst, std::fabs(left[a + i] - left[b + i]));
        }
        // Guards the next check: two silent copies would not differ either.
        EXPECT_GT(peak, 0.01f) << names[k];
        // The tolerance is relative to the hit's own peak, about 100 dB below it, so quiet and
        // loud hits are held to the same standard.
        EXPECT_LT(worst, 1e-5f * peak) << names[k] << ": the hit changes with its place";
    }
}

// A hit placed anywhere within a 128-frame render quantum starts from silence: its
// first two samples stay under a twentieth of its peak (a step there is a click).
TEST(RuzodiProjectSound, HitsStartFromSilenceAnywhereInAQuantum) {
    const std::vector<std::string> names{"impact", "boom"};
    const std::vector<std::int64_t> offsets{0, 37, 64, 101};
    // 288000 frames is 2250 quanta of 128, so a start lies exactly its offset into a quantum.
    constexpr std::int64_t slot = 6 * 48000; // a whole number of quanta
    std::string list;
    std::vector<std::int64_t> starts;
    for (const std::string& name : names)
        for (std::int64_t offset : offsets) {
            // The number of starts so far picks the slot, counted from 1, so the start is worked
            // out before it is added. The first hit begins at frame 288000 and the second at
            // 576000 + 37.
            std::int64_t start = slot * (static_cast<std::int64_t>(starts.size()) + 1) + offset;
            starts.push_back(start);
            // The division is left to the script, which does it in full double precision; seconds
            // written by std::to_string would be cut to six decimals and could miss the intended
            // frame.
            list += "hit('" + name + "', " + std::to_string(start) + " / 48000), ";
        }
    TempDir dir;
    dir.write("p/project.tsx", "import { defineRuzodi, hit } from 'velbo';\n"
                               "export default defineRuzodi({ title: 'h', width: 64, height: 36, fps: 30, duration: " +
                                   std::to_string((starts.size() + 1) * slot / 48000) +
                                   ",\n  scenes: [{ id: 'a', name: 'A', duration: 1 }], sound: { effects: [" + list +
                                   "] },\n  frame: () => <group /> });\n");
    RuzodiProject project(dir.path() / "p", std::nullopt);
    AudioPlan plan = project.audioPlan(false, std::nullopt, AudioLane::effects, false);
    ASSERT_EQ(plan.clips.size(), 1u);
    AudioFile track(plan.clips[0].url);
    const float* left = track.memory(0);
    ASSERT_NE(left, nullptr);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        // Undoes the nested loops above: index 5 is names[1] and offsets[1], "boom at 37".
        std::string what = names[k / offsets.size()] + " at " + std::to_string(offsets[k % offsets.size()]);
        const std::int64_t a = starts[k];
        float peak = 0;
        // The peak is taken over the first second after the start, well before the next hit 6 s
        // later.
        for (std::int64_t i = 0; i < 48000; ++i) peak = std::max(peak, std::fabs(left[a + i]));
        // Stops the test on a hit that is nearly silent, since a twentieth of its peak would then
        // be no useful limit.
        ASSERT_GT(peak, 0.01f) << what;
        EXPECT_LT(std::fabs(left[a]), peak / 20) << what;
        EXPECT_LT(std::fabs(left[a + 1]), peak / 20) << what;
    }
}

} // namespace
} // namespace velbo
