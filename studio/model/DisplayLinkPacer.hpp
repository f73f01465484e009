#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velbo {

// What the model asks of its ticking: start at a rate with a handler of tick times, stop.
class PlaybackPacer {
public:
    virtual ~PlaybackPacer() = default;
    virtual void start(int fps, std::function<void(double)> onTick) = 0;
    virtual void stop() = 0;
};

// A source of display ticks: calls its step with the time the coming frame will be
// seen and the time of this tick (media clock seconds).
class DisplayLink {
public:
    struct Range {
        int minimum = 0, maximum = 0, preferred = 0;
        bool operator==(const Range&) const = default;
    };
    using Step = std::function<void(double targetTimestamp, double timestamp)>;

    virtual ~DisplayLink() = default;
    virtual void setRange(Range range) = 0;
    virtual void setPaused(bool paused) = 0;
};

// Delivers playback ticks in step with the screen showing the window: monotonic media
// times, never decreasing, with the link's lead over the clock (at most 0.1 s) taken
// off. Ticks stop while the window cannot be seen and the link is rebuilt when the
// window moves to another screen. Main thread only.
class DisplayLinkPacer final : public QObject, public PlaybackPacer {
    Q_OBJECT

public:
    using LinkFactory = std::function<std::unique_ptr<DisplayLink>(QWindow* window, DisplayLink::Step step)>;
    enum class WindowEvent { screenChanged, visibilityChanged };

    // Defaults: the system media clock, the visibility check below, and a precise timer
    // at the window's screen rate (the primary screen's without a window, else 60).
    explicit DisplayLinkPacer(QWindow* window = nullptr, std::function<double()> now = {},
                              std::function<bool(QWindow*)> isWindowPaused = {}, LinkFactory makeLink = {});
    ~DisplayLinkPacer() override;

    QWindow* window() const { return window_; }
    // Follows another window; the same one again changes nothing.
    void setWindow(QWindow* window);

    void start(int fps, std::function<void(double)> onTick) override;
    void stop() override;

    // What the window's observers report; called by them (and by tests standing in for
    // a window system).
    void handle(WindowEvent event);

    bool isPaused() const { return paused_; }
    int rebuildCount() const { return rebuildCount_; }
    std::optional<int> activeFPS() const { return activeFPS_; }
    DisplayLink* link() const { return link_.get(); }

    // Minimised, not exposed, or the application hidden. X11 reports no occlusion:
    // exposure stands in for it (a covered or unmapped window gets no expose).
    static bool windowHidden(QWindow* window);
    // A precise timer at min(preferred rate, the screen's refresh rate).
    static std::unique_ptr<DisplayLink> timerLink(QWindow* window, std::function<double()> now, DisplayLink::Step step);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach();
    double align(double targetTimestamp, double timestamp);
    void updatePauseState();
    void observeWindow();
    void forgetWindow();

    QPointer<QWindow> window_;
    QPointer<QWindow> filtered_;
    std::function<double()> now_;
    std::function<bool(QWindow*)> pausedCheck_;
    LinkFactory makeLink_;
    std::unique_ptr<DisplayLink> link_;
    std::optional<int> activeFPS_;
    std::function<void(double)> activeOnTick_;
    std::vector<QMetaObject::Connection> observers_;
    std::optional<double> timestampOffset_;
    std::optional<double> lastDelivered_;
    int rebuildCount_ = 0;
    bool paused_ = false;
};

} // namespace velbo
