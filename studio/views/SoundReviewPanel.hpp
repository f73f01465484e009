#pragma once

#include "studio/preview/ClosedRange.hpp"
#include "studio/preview/ProjectInfo.hpp"
#include "studio/runtime/Task.hpp"

#include "engine/review/SoundReview.hpp"

#include "CardSurface.hpp"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace velbo {

class LazyRows;
class StudioButton;
class StudioLabel;
class StudioModel;

// The work area's sound review in the mixer's place: the programme and lane stems of the
// work area analysed on the pool, then loudness, true peak, near-full-scale samples,
// silences, the chart and a list of silences and cue alignments. A tap on the chart or a
// row moves the playhead there and closes the popover. The analysis starts again whenever
// the work area or the project's revision changes; a superseded run shows nothing.
class SoundReviewPanel : public CardSurface {
    Q_OBJECT
public:
    // `back` brings the mixer back; `dismiss` closes the popover.
    SoundReviewPanel(StudioModel& model, ProjectInfo info, std::function<void()> back, std::function<void()> dismiss,
                     QWidget* parent = nullptr);
    ~SoundReviewPanel() override;

    // The chart's width in points, which taps are mapped against, and the padding around.
    static constexpr int contentWidth = 600;
    static constexpr int padding = 16;
    // Left edge and width of the chart's time axis, in chart pixels.
    static constexpr double axisLeft = 154;
    static constexpr double axisWidth = SoundReview::chartColumns;

    // Starts the analysis of the model's work area, or hands back to the mixer while the
    // model is not ready.
    void start();

    // What shows: the analysing row, the failure or the result.
    enum class State { analysing, failed, result };
    State state() const;
    const std::optional<SoundReview>& review() const { return review_; }
    const QImage& chart() const { return chart_; }
    const std::optional<QString>& error() const { return error_; }
    // "00:00.00 – 00:01.00"
    QString rangeText() const;
    // The result's parts while shown.
    QWidget* chartView() const { return chartView_; }
    LazyRows* list() const { return list_; }
    QWidget* body() const { return body_; }
    StudioButton* backButton() const { return back_; }
    StudioButton* doneButton() const { return done_; }
    // Analyses started so far.
    int runs() const { return runs_; }
    // The time a tap at `x` points into the chart asks for; none off the time axis.
    std::optional<double> timeAt(double x) const;
    // Moves the playhead to `seconds` and closes the popover, when the model lets it.
    void go(double seconds);
    // Shows a finished analysis: its chart and figures, or why the chart failed.
    void present(SoundReview review);

    static QString loudnessText(const SoundReview::Report& report);
    static QString peakText(const SoundReview::Report& report);
    static QString alignmentText(const SoundReview::Alignment& entry);

private:
    struct Selection {
        std::int64_t generation;
        ClosedRange area;
        bool operator==(const Selection&) const = default;
    };
    static Task<> analyse(QPointer<SoundReviewPanel> panel, int run, AudioPlan plan,
                          std::vector<std::shared_ptr<StudioSound>> sounds, double from, double to,
                          std::vector<TimeEvent> cues, std::vector<std::string> warnings);
    void finish(int run, std::optional<SoundReview> review, std::optional<std::string> error);
    void showState();
    QWidget* resultView();
    QWidget* listRow(int index);
    Selection selection() const;

    StudioModel& model_;
    ProjectInfo info_;
    std::function<void()> back_fn_;
    std::function<void()> dismiss_;
    std::optional<Selection> running_;
    int runs_ = 0;
    TaskHandle<> task_;
    std::optional<SoundReview> review_;
    QImage chart_;
    std::optional<QString> error_;
    StudioLabel* range_;
    StudioButton* back_;
    StudioButton* done_;
    QVBoxLayout* bodyLayout_;
    QWidget* body_ = nullptr;
    QWidget* chartView_ = nullptr;
    LazyRows* list_ = nullptr;
};

} // namespace velbo
