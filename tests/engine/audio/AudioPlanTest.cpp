/*
 * Checks how JSON audio tracks and effects become typed values, and how a plan made of clips and
 * effects is split by lane. Track JSON is decoded first and its lane is then worked out from the
 * decoded fields. The plan tests build clips by hand and ask for the lanes in use, for the
 * sub-plan of one lane and for whether a clip is direct. The last test starts from real files on
 * disk, so it needs a temporary folder and ffmpeg. Failures are compared through the text that
 * errorOf returns.
 */
#include "engine/audio/AudioPlan.hpp"
#include "engine/audio/AudioTrack.hpp"
#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using test::decodedTrack;

// The rows fix the precedence: "MixDown" in the file name beats the id "voice", a known role beats
// the label "bgm", and after that keywords decide. Role text matches in either case, a keyword may
// sit inside a longer word ("xbgm2"), and a track that matches nothing lands in master.
TEST(AudioTrack, LaneRule) {
    struct Case {
        const char* json;
        AudioLane lane;
    } cases[] = {
        {R"({"src":"v.wav","label":"旁白 1"})", AudioLane::voice},
        {R"({"src":"a.wav","id":"xbgm2"})", AudioLane::music},
        {R"({"src":"a.wav","role":"VOICE"})", AudioLane::voice},
        {R"({"src":"a.wav","role":"Effects","label":"bgm"})", AudioLane::effects},
        {R"({"src":"a.wav","role":"drums","label":"bgm"})", AudioLane::music}, // another role text falls through
        {R"({"src":"stems/MixDown.WAV","id":"voice"})", AudioLane::master},    // the file name comes first
        {R"({"src":"film.mp3"})", AudioLane::master},
        {R"({"src":"audio/score.m4a"})", AudioLane::music},
        {R"({"src":"hits.wav","label":"UI SFX"})", AudioLane::effects},
        {R"({"src":"a.wav","label":"人声"})", AudioLane::voice},
        {R"({"src":"a.wav","id":"music","label":"narration"})", AudioLane::voice}, // voice keywords are tried first
        {R"({"src":"a.wav","id":null,"role":null})", AudioLane::master},
        {R"({"src":"sounds/ambience.wav"})", AudioLane::master},
        {R"({"src":"x/配乐.flac"})", AudioLane::music},
    };
    for (const Case& c : cases) EXPECT_EQ(decodedTrack(c.json).lane(), c.lane) << c.json;
}

TEST(AudioTrack, Decoding) {
    // A negative start is kept as given, not clamped to 0, and an explicit null reads the same as
    // a missing key, so fadeIn stays empty just like length.
    AudioTrack t = decodedTrack(R"({"src":"a.wav","start":-1.5,"gainDb":-6,"trim":[1,2.5],"scoreLoop":true,"scoreDuck":12,"fadeIn":null})");
    EXPECT_EQ(t.src, "a.wav");
    EXPECT_EQ(t.start, -1.5);
    EXPECT_EQ(t.gainDb, -6.0);
    EXPECT_EQ(t.trim, (std::vector<double>{1, 2.5}));
    EXPECT_EQ(t.scoreLoop, true);
    EXPECT_EQ(t.scoreDuck, 12.0);
    EXPECT_FALSE(t.fadeIn);
    EXPECT_FALSE(t.length);

    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"([{"start":1}])", "Missing key \"src\" at [0]"},
        {R"([{"src":"a.wav"},{"src":3}])", "Expected a text at [1].src"},
        {R"([{"src":"a.wav","trim":[1,"2"]}])", "trim"},
        {R"([{"src":"a.wav","scoreLoop":1}])", "scoreLoop"},
    };
    // The expected text is searched for inside the message. The first two rows therefore pin the
    // path down to the list index, while "trim" and "scoreLoop" require no more than that the
    // field is mentioned.
    for (const Case& c : cases) {
        auto document = JSONDocument::parse(c.json);
        std::string error = errorOf([&] { AudioTrack::decodeList(document->root(), {}); });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.json << ": " << error;
    }

    auto effects = JSONDocument::parse(R"([{"kind":"chime","atSecs":2,"pan":-1},{"kind":"pop","atSecs":0}])");
    auto decoded = AudioEffect::decodeList(effects->root(), {});
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].pan, -1.0);
    EXPECT_FALSE(decoded[1].gain);
    // Both kind and atSecs are required, and a number written as text is refused. The wording is
    // left open here: a nonempty error is enough.
    for (const char* bad : {R"([{"atSecs":1}])", R"([{"kind":"pop"}])", R"([{"kind":"pop","atSecs":"1"}])"}) {
        auto document = JSONDocument::parse(bad);
        EXPECT_NE(errorOf([&] { AudioEffect::decodeList(document->root(), {}); }), "") << bad;
    }

    auto lanes = JSONDocument::parse(R"(["music","voice"])");
    EXPECT_EQ(decodeAudioLanes(lanes->root(), {}), (std::vector<AudioLane>{AudioLane::music, AudioLane::voice}));
    // Lane names are matched exactly, unlike the role text above, where "VOICE" is accepted.
    auto wrong = JSONDocument::parse(R"(["music","Voice"])");
    EXPECT_NE(errorOf([&] { decodeAudioLanes(wrong->root(), {}); }).find("a sound lane"), std::string::npos);
    EXPECT_EQ(audioLaneNamed("effects"), AudioLane::effects);
    EXPECT_FALSE(audioLaneNamed("Effects"));
}

// Sets lane, url and duration and leaves the other fields at their defaults. DirectClips depends
// on such a clip being direct, so a changed default in Clip shows up there.
AudioPlan::Clip clip(AudioLane lane) {
    AudioPlan::Clip c;
    c.lane = lane;
    c.url = "/x.wav";
    c.duration = 1;
    return c;
}

TEST(AudioPlan, LanesAndSubPlans) {
    AudioPlan plan;
    EXPECT_TRUE(plan.empty());
    EXPECT_TRUE(AudioPlan::silent().empty());
    EXPECT_TRUE(AudioPlan::silent().lanes().empty());
    plan.clips = {clip(AudioLane::music), clip(AudioLane::voice), clip(AudioLane::music)};
    plan.speech = std::make_shared<Speech>(Speech{{{0, 48000}}});
    plan.mastering = std::make_shared<MasterGain>();
    // Each lane is listed once and voice precedes music, although a music clip comes first in the
    // plan and there are two of them.
    EXPECT_EQ(plan.lanes(), (std::vector<AudioLane>{AudioLane::voice, AudioLane::music}));
    AudioPlan music = plan.lane(AudioLane::music);
    EXPECT_EQ(music.clips.size(), 2u);
    // Comparing shared pointers compares addresses, so the music sub-plan has to hold the same
    // Speech object, not an equal copy. The voice sub-plan gets none.
    EXPECT_EQ(music.speech, plan.speech);
    EXPECT_FALSE(music.mastering); // two lanes: no single programme to master
    EXPECT_FALSE(plan.lane(AudioLane::voice).speech);
    EXPECT_TRUE(plan.lane(AudioLane::effects).empty());

    AudioPlan single;
    single.clips = {clip(AudioLane::master)};
    single.mastering = plan.mastering;
    // With one lane in use the sub-plan is the whole programme, so the mastering object is handed
    // on.
    EXPECT_EQ(single.lane(AudioLane::master).mastering, plan.mastering);

    AudioPlan effects;
    // No clips at all: an effect alone makes the plan nonempty and puts the effects lane in use.
    effects.effects = {AudioEffect{"pop", 1, {}, {}, {}}};
    EXPECT_FALSE(effects.empty());
    EXPECT_EQ(effects.lanes(), std::vector<AudioLane>{AudioLane::effects});
    EXPECT_EQ(effects.lane(AudioLane::effects).effects.size(), 1u);
    EXPECT_TRUE(effects.lane(AudioLane::master).effects.empty());
}

TEST(AudioPlan, DirectClips) {
    EXPECT_TRUE(clip(AudioLane::voice).direct());
    // Changes one field of a direct clip at a time, so a failing line points at the field
    // responsible.
    auto with = [](auto change) {
        AudioPlan::Clip c = clip(AudioLane::voice);
        change(c);
        return c.direct();
    };
    EXPECT_TRUE(with([](AudioPlan::Clip& c) { c.duration = 5; }));
    EXPECT_FALSE(with([](AudioPlan::Clip& c) { c.loop = true; }));
    // Setting the duck to 0 dB is enough to lose directness; the amount need not be audible.
    EXPECT_FALSE(with([](AudioPlan::Clip& c) { c.duckDB = 0; }));
    EXPECT_FALSE(with([](AudioPlan::Clip& c) { c.mastered = true; }));
    EXPECT_FALSE(with([](AudioPlan::Clip& c) { c.start = 0.5; }));
    EXPECT_FALSE(with([](AudioPlan::Clip& c) { c.offset = 0.5; }));
    EXPECT_FALSE(with([](AudioPlan::Clip& c) { c.gain = 0.5; }));
    EXPECT_FALSE(with([](AudioPlan::Clip& c) { c.fadeIn = 0.1; }));
    EXPECT_FALSE(with([](AudioPlan::Clip& c) { c.fadeOut = 0.1; }));
    EXPECT_FALSE(clip(AudioLane::voice).peak());
}

TEST(AudioPlan, RenderedTrack) {
    test::TempDir dir;
    // 22050 frames at 44100 Hz last 0.5 s, which a double holds exactly, so the duration can be
    // compared with EXPECT_EQ.
    fs::path mono = test::writeConstantWav(dir.path() / "voice.wav", 1, 44100, 22050, 0.1f);
    AudioPlan plan = AudioPlan::renderedTrack(mono, AudioLane::voice);
    ASSERT_EQ(plan.clips.size(), 1u);
    const AudioPlan::Clip& c = plan.clips[0];
    EXPECT_EQ(c.lane, AudioLane::voice);
    EXPECT_EQ(c.url, mono);
    EXPECT_EQ(c.duration, 0.5);
    EXPECT_TRUE(c.direct());
    EXPECT_TRUE(plan.effects.empty());

    // Three channels and zero frames are both well-formed files, yet both are refused with the
    // same message. A missing file fails earlier, with its own error that gives the file name
    // without the folder.
    fs::path three = test::ffmpeg(dir.path() / "three.wav", "-f lavfi -i 'sine=d=0.1' -ac 3 -c:a pcm_s16le");
    fs::path nothing = test::writeFloatWav(dir.path() / "nothing.wav", 2, 48000, {});
    EXPECT_EQ(errorOf([&] { AudioPlan::renderedTrack(three, AudioLane::music); }), "Invalid rendered audio track");
    EXPECT_EQ(errorOf([&] { AudioPlan::renderedTrack(nothing, AudioLane::music); }), "Invalid rendered audio track");
    EXPECT_EQ(errorOf([&] { AudioPlan::renderedTrack(dir.path() / "gone.wav", AudioLane::music); }),
              "Cannot read audio file gone.wav: No such file or directory");
}

} // namespace
} // namespace velbo
