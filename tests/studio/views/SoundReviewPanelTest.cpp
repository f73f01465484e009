// The work area's sound review offscreen, analysing small sound files for real: handing
// back to the mixer, restarts on a new work area, the figures, the list's height, taps on
// the chart, alignment texts and failures; and its pictures.
#include "ViewsFixture.hpp"
#include "support/MainLoop.hpp"

#include "studio/views/AudioInspector.hpp"
#include "studio/views/LazyRows.hpp"
#include "studio/views/SoundReviewPanel.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioHairline.hpp"
#include "ui/StudioLabel.hpp"

#include "engine/review/SoundChart.hpp"
#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/RunVelbo.hpp"

#include <QMouseEvent>
#include <QScrollBar>

#include <cmath>

namespace velbo {
namespace {

using test::clipOf;

// Three seconds at 48 kHz stereo: a 440 Hz tone at half scale wherever `loud` says.
std::filesystem::path toneWav(const std::filesystem::path& file, const std::function<bool(double)>& loud) {
    // Samples are interleaved, two floats for each of the 144000 frames.
    std::vector<float> samples(2 * 144000);
    for (std::size_t i = 0; i < 144000; ++i) {
        const double t = static_cast<double>(i) / 48000;
        // The phase comes from the time in the file, so silencing a stretch does not shift the
        // tone after it. Half scale keeps the peaks well away from full scale, which the count of
        // zero near-full samples relies on.
        const float v = loud(t) ? static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t)) : 0.0f;
        samples[2 * i] = samples[2 * i + 1] = v;
    }
    return test::writeFloatWav(file, 2, 48000, samples);
}

// The 10 s views project whose music lane is one file of three seconds.
ProjectInfo soundInfo(const std::filesystem::path& file) {
    // The same clip goes into the plan and into the sound list. The plan is what the analysis
    // depends on: emptying it alone makes a run fail.
    ProjectInfo info = test::viewsInfo(false);
    AudioPlan::Clip clip = clipOf(file, AudioLane::music, 0, 3);
    info.plan.clips = {clip};
    info.sounds = {std::make_shared<StudioSound>(AudioLane::music, file, false, false, std::vector{clip})};
    return info;
}

// A project, its model and a review panel on a real sound file. Member order matters: the
// directory must exist before the file is written into it for the project, and the panel, declared
// last, goes before the model it refers to. The panel's callbacks capture this object's address,
// so it must stay where it was built. The default area of frames 0 to 59 includes both ends and
// makes one second.
struct Review {
    test::TempDir dir;
    ProjectInfo info;
    std::unique_ptr<StudioModel> model;
    int backs = 0, dismissed = 0;
    std::unique_ptr<SoundReviewPanel> panel;

    explicit Review(std::function<bool(double)> loud = [](double) { return true; }, ClosedRange area = {0, 59})
        : info(soundInfo(toneWav(dir.path() / "tone.wav", loud))), model(test::openModel(info)) {
        model->area.set(area);
        panel = std::make_unique<SoundReviewPanel>(*model, info, [this] { ++backs; }, [this] { ++dismissed; });
    }
    // Runs the main loop until the analysis ends or the limit passes. A failed analysis also
    // counts as finished, so callers check the state afterwards.
    bool finished() {
        return test::runMainUntil([&] { return panel->state() != SoundReviewPanel::State::analysing; }, 120);
    }
    // Visibility is asked relative to the panel, which works even when the panel itself has not
    // been shown.
    QStringList figures() const {
        QStringList texts;
        for (auto* label : panel->findChildren<StudioLabel*>(QStringLiteral("figure")))
            if (label->isVisibleTo(panel.get())) texts << label->text();
        return texts;
    }
    // Sends press and release straight to the chart, in its own coordinates, so no shown window is
    // needed. The release lists no held button because the left one is already up.
    void tap(double x) {
        QWidget* chart = panel->chartView();
        QPointF at(x, 20);
        QMouseEvent press(QEvent::MouseButtonPress, at, chart->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, chart->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(chart, &press);
        QApplication::sendEvent(chart, &release);
    }
};

TEST(SoundReviewPanel, OpenedWhileTheSoundIsPreparedTheMixerComesBack) {
    Review review;
    review.model->preparingSound.set(true);
    AudioInspector inspector(*review.model, review.info, [] {});
    // Both ways in are refused while the sound is being prepared: the inspector keeps its mixer,
    // and the panel calls back once without counting a run.
    inspector.setChecking(true);
    EXPECT_FALSE(inspector.checking());
    EXPECT_FALSE(inspector.mixer()->isHidden());

    review.panel->start();
    EXPECT_EQ(review.backs, 1);
    EXPECT_EQ(review.panel->runs(), 0);
}

TEST(SoundReviewPanel, TheWorkAreaOfOneSecondIsAnalysedAndTapsSeekThere) {
    Review review;
    review.panel->start();
    EXPECT_EQ(review.panel->rangeText(), "00:00.00 – 00:01.00");
    EXPECT_EQ(review.panel->state(), SoundReviewPanel::State::analysing);
    ASSERT_TRUE(review.finished());
    ASSERT_EQ(review.panel->state(), SoundReviewPanel::State::result) << review.panel->error().value_or("").toStdString();
    const SoundReview::Report& report = review.panel->review()->report;
    // The area's last frame is included, so the range ends where frame 60 begins, at 1.0 s and not
    // at 59/60.
    EXPECT_EQ(report.from, 0.0);
    EXPECT_EQ(report.to, 1.0);
    ASSERT_EQ(review.figures().size(), 4);
    EXPECT_TRUE(review.figures()[0].endsWith(" LUFS")) << review.figures()[0].toStdString();
    EXPECT_TRUE(review.figures()[1].endsWith(" dBTP"));
    EXPECT_EQ(review.figures()[2], "0 个近满幅样本");
    EXPECT_EQ(review.figures()[3], "0 段静音");
    EXPECT_EQ(review.panel->chartView()->width(), SoundReviewPanel::contentWidth);
    EXPECT_EQ(review.panel->width(), 632);
    EXPECT_EQ(review.panel->list(), nullptr);

    struct Tap {
        const char* name;
        double x;
        bool ready;
        std::optional<std::int64_t> frame; // none: ignored, the popover stays
    };
    // The axis is given in the chart's drawing units; the factor converts them to the width the
    // chart has in the panel.
    const double axisEnd = (SoundReviewPanel::axisLeft + SoundReviewPanel::axisWidth) * SoundReviewPanel::contentWidth / SoundChart::width;
    // The axis spans frames 0 to 60, so its middle gives 30 and its very end gives 60, one past
    // the area's last frame. Taps outside the axis, or made while the sound is prepared, must
    // change nothing.
    const Tap taps[] = {
        {"the left margin", 10, true, std::nullopt},
        {"while the sound is prepared", 321.7, false, std::nullopt},
        {"half way", 321.7, true, 30},
        {"the axis's end: the frame after the area", axisEnd, true, 60},
        {"past the axis", axisEnd + 2, true, std::nullopt},
    };
    for (const Tap& tap : taps) {
        SCOPED_TRACE(tap.name);
        // Frame 200 lies outside the area, so no accepted tap can land on it and an ignored one is
        // recognised by the index staying there.
        review.model->index.set(200);
        review.model->preparingSound.set(!tap.ready);
        const int dismissed = review.dismissed;
        review.tap(tap.x);
        EXPECT_EQ(review.model->index(), tap.frame.value_or(200));
        // A tap that seeks also dismisses the popover exactly once; an ignored tap leaves it open.
        EXPECT_EQ(review.dismissed, dismissed + (tap.frame ? 1 : 0));
    }
}

TEST(SoundReviewPanel, AWorkAreaChangedDuringTheAnalysisShowsOnlyTheNewResult) {
    Review review;
    review.panel->start();
    // Changing the area restarts at once, with the first run still unfinished: the run count and
    // range text are new before the main loop turns. Frames 60 to 119 cover 1.0 s to 2.0 s.
    review.model->area.set(ClosedRange{60, 119});
    EXPECT_EQ(review.panel->runs(), 2);
    EXPECT_EQ(review.panel->rangeText(), "00:01.00 – 00:02.00");
    ASSERT_TRUE(review.finished());
    ASSERT_TRUE(review.panel->review());
    EXPECT_EQ(review.panel->review()->report.from, 1.0);
    // The first run, had it finished anyway, writes nothing.
    test::runMainFor(0.3);
    EXPECT_EQ(review.panel->review()->report.from, 1.0);
    // A reload's new revision starts again as well; a model that is not ready then
    // hands back to the mixer.
    review.model->sourceRevision += 1;
    review.model->loading.set(true);
    EXPECT_EQ(review.backs, 1);
}

TEST(SoundReviewPanel, ASilentAreaHasNeitherLoudnessNorPeak) {
    Review review([](double) { return false; });
    review.panel->start();
    ASSERT_TRUE(review.finished());
    ASSERT_EQ(review.panel->state(), SoundReviewPanel::State::result);
    const QStringList figures = review.figures();
    ASSERT_EQ(figures.size(), 4);
    // Digital silence has no finite level in decibels, as the logarithm of zero is unbounded, so
    // words stand in for both figures. The whole area counts as a single silence.
    EXPECT_EQ(figures[0], "响度不足");
    EXPECT_EQ(figures[1], "静音");
    EXPECT_EQ(figures[3], "1 段静音");
}

TEST(SoundReviewPanel, TheListHoldsSilencesThenAlignmentsAndScrollsPastFive) {
    Review review;
    review.panel->start();
    ASSERT_TRUE(review.finished());
    ASSERT_TRUE(review.panel->review());
    // A real result serves as the base for every case, with only the silences and alignments
    // replaced, so the remaining fields stay consistent.
    const SoundReview analysed = *review.panel->review();
    struct Case {
        int silences, alignments;
        int height; // 0: no list and no hairline
        bool scrolls;
    };
    // Three rows fit into 78 points without scrolling. Five and seven rows both get 112 points and
    // scroll, so the height no longer follows the count.
    for (const Case& c : {Case{0, 0, 0, false}, Case{2, 1, 78, false}, Case{3, 2, 112, true}, Case{4, 3, 112, true}}) {
        SCOPED_TRACE(c.silences + c.alignments);
        SoundReview shown = analysed;
        shown.report.silences.clear();
        for (int i = 0; i < c.silences; ++i) shown.report.silences.push_back({0.1 * i, 0.1 * i + 0.55});
        shown.report.alignment.reset();
        // Without alignments the optional stays empty, which differs from holding an empty list.
        if (c.alignments) shown.report.alignment.emplace();
        for (int i = 0; i < c.alignments; ++i)
            shown.report.alignment->push_back({"鼓点 & 拍", 0.5, 0.51, i == 0 ? std::optional<double>() : 12.34});
        review.panel->present(shown);
        review.panel->show();
        QApplication::processEvents();
        LazyRows* list = review.panel->list();
        EXPECT_EQ(review.panel->body()->findChildren<StudioHairline*>().size(), c.height ? 1u : 0u);
        if (!c.height) {
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->height(), c.height);
        EXPECT_EQ(list->count(), c.silences + c.alignments);
        EXPECT_EQ(list->verticalScrollBar()->maximum() > 0, c.scrolls);
        // The first alignment row names its event as written and has no onset.
        QWidget* row = list->row(c.silences);
        ASSERT_NE(row, nullptr);
        QStringList texts;
        for (auto* label : row->findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.contains("鼓点 & 拍")) << texts.join('|').toStdString();
        EXPECT_TRUE(texts.contains("未检测到起音")) << texts.join('|').toStdString();
        // A row jumps to its time and closes the popover.
        const int dismissed = review.dismissed;
        // Row 0 is the first silence, which starts at 0 s and therefore leads to frame 0.
        qobject_cast<QAbstractButton*>(list->row(0))->click();
        EXPECT_EQ(review.model->index(), 0);
        EXPECT_EQ(review.dismissed, dismissed + 1);
    }
}

TEST(SoundReviewPanel, AlignmentTextsSignTheOffset) {
    struct Case {
        std::optional<double> deltaMs;
        const char* text;
    };
    // Offsets carry one decimal and an explicit sign, zero included: 12.34 becomes +12.3, -4.56
    // becomes -4.6 and 0 becomes +0.0. A missing offset is a separate text, not a zero.
    for (const Case& c : {Case{std::nullopt, "未检测到起音"}, Case{12.34, "最近起音  +12.3 ms"}, Case{-4.56, "最近起音  -4.6 ms"},
                          Case{0.0, "最近起音  +0.0 ms"}}) {
        SoundReview::Alignment entry{"hit", 1, std::nullopt, c.deltaMs};
        EXPECT_EQ(SoundReviewPanel::alignmentText(entry), QString::fromUtf8(c.text));
    }
}

TEST(SoundReviewPanel, AFailedAnalysisShowsItsSelectableError) {
    Review review;
    // Only this project copy loses its plan; the model was opened with the full one. A second
    // panel is built from the emptied copy, so the failure comes from the project handed to the
    // panel.
    review.info.plan = AudioPlan();
    SoundReviewPanel panel(*review.model, review.info, [] {}, [] {});
    panel.start();
    ASSERT_TRUE(test::runMainUntil([&] { return panel.state() != SoundReviewPanel::State::analysing; }));
    ASSERT_EQ(panel.state(), SoundReviewPanel::State::failed);
    EXPECT_EQ(panel.error(), "工程没有可分析的音轨");
    // After a failure the body is the label itself, in place of the chart and figures.
    auto* text = qobject_cast<QLabel*>(panel.body());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "工程没有可分析的音轨");
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST(SoundReviewPanel, Screenshots) {
    // Each of the four combinations gets its own fixture and analysis, over frames 0 to 179, the
    // file's full three seconds. The test checks that the pictures can be saved, not how they
    // look.
    for (Appearance appearance : {Appearance::dark, Appearance::light}) {
        for (double scale : {1.0, 2.0}) {
            // Tone, a pause with the cue at 2 s, tone again.
            Review review([](double t) { return t < 1 || t > 2.1; }, ClosedRange{0, 179});
            test::showOn(review.panel.get(), scale, appearance);
            review.panel->start();
            ASSERT_TRUE(review.finished());
            ASSERT_EQ(review.panel->state(), SoundReviewPanel::State::result);
            // Lets pending layout and paint events run, so the grab shows the result in its final
            // arrangement.
            QApplication::processEvents();
            EXPECT_TRUE(test::grab(review.panel.get())
                            .save(test::shotPath("review", appearance, scale, QStringLiteral(VELBO_SOUND_SHOTS_DIR))));
        }
    }
}

} // namespace
} // namespace velbo
