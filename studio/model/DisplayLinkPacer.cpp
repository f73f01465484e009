/*
 * Turns display ticks into playback times for one handler. A link calls the step made in attach,
 * which drops ticks while paused or stopped and passes the others through align to the handler.
 * Window and application events arrive in handle, which rebuilds the link on a screen change and
 * checks again whether the window can be seen. The pause flag lives in the pacer, so a rebuilt
 * link takes it over.
 */
#include "DisplayLinkPacer.hpp"

#include "TickSchedule.hpp"

#include "studio/runtime/MediaClock.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

// The display link stand-in: a precise single-shot timer on the main loop, set each time
// for the next tick of an absolute schedule (a repeating timer of whole milliseconds
// would run at 1000/17 = 58.8 ticks a second for 60).
class TimerLink final : public DisplayLink {
public:
    // The timer stays idle until setRange gives it an interval.
    TimerLink(double refresh, std::function<double()> now, Step step)
        : refresh_(refresh), now_(std::move(now)), timer_(new QTimer) {
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(true);
        QObject::connect(timer_, &QTimer::timeout, timer_, [this, step = std::move(step)] {
            const double timestamp = now_();
            // The frame is seen one interval after the tick it was due at.
            const double target = schedule_.due() + schedule_.interval();
            // Advanced only after the target was read, since the target belongs to the tick that
            // just fired.
            schedule_.advance(timestamp);
            // Armed before the step runs, so a step that pauses or destroys the link has the last
            // word.
            timer_->start(schedule_.delayMs(now_()));
            step(target, timestamp); // may destroy this link: nothing after it
        });
    }
    ~TimerLink() override {
        timer_->stop();
        QObject::disconnect(timer_, nullptr, nullptr, nullptr);
        timer_->deleteLater(); // it may be the one emitting right now
    }
    void setRange(Range range) override {
        // Only the preferred rate counts here: 120 on a 60 Hz screen gives 60, 24 stays 24. The
        // floor of 1 keeps the division below defined.
        const double rate = std::max(1.0, std::min<double>(range.preferred, refresh_));
        interval_ = 1 / rate;
        // While paused only the interval is kept; setPaused(false) starts the timer with it.
        if (!paused_) restart();
    }
    void setPaused(bool paused) override {
        paused_ = paused;
        if (paused) timer_->stop();
        else if (interval_ > 0) restart();
    }

private:
    // The schedule begins anew at the present time, so ticks missed during a pause are not made
    // up.
    void restart() {
        const double now = now_();
        schedule_ = TickSchedule(now, interval_);
        timer_->start(schedule_.delayMs(now));
    }

    double refresh_;
    std::function<double()> now_;
    QTimer* timer_;
    TickSchedule schedule_;
    double interval_ = 0;
    bool paused_ = false;
};

double refreshRate(QWindow* window) {
    QScreen* screen = window ? window->screen() : nullptr;
    // The primary screen exists only with a GUI application, hence the cast before asking for it.
    if (!screen && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) screen = QGuiApplication::primaryScreen();
    double rate = screen ? screen->refreshRate() : 0;
    return std::isfinite(rate) && rate >= 1 ? rate : 60;
}

} // namespace

std::unique_ptr<DisplayLink> DisplayLinkPacer::timerLink(QWindow* window, std::function<double()> now, DisplayLink::Step step) {
    return std::make_unique<TimerLink>(refreshRate(window), std::move(now), std::move(step));
}

bool DisplayLinkPacer::windowHidden(QWindow* window) {
    if (window->visibility() == QWindow::Minimized || !window->isExposed()) return true;
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
           QGuiApplication::applicationState() == Qt::ApplicationHidden;
}

DisplayLinkPacer::DisplayLinkPacer(QWindow* window, std::function<double()> now, std::function<bool(QWindow*)> isWindowPaused,
                                   LinkFactory makeLink)
    : window_(window), now_(std::move(now)), pausedCheck_(std::move(isWindowPaused)), makeLink_(std::move(makeLink)) {
    if (!now_) {
        auto clock = MediaClock::system();
        now_ = [clock] { return clock->now(); };
    }
    if (!pausedCheck_) pausedCheck_ = &DisplayLinkPacer::windowHidden;
    if (!makeLink_) {
        makeLink_ = [this](QWindow* w, DisplayLink::Step step) { return timerLink(w, now_, std::move(step)); };
    }
    observeWindow();
    updatePauseState();
}

DisplayLinkPacer::~DisplayLinkPacer() {
    // The link goes first, so no tick comes while the window is let go.
    link_.reset();
    forgetWindow();
}

void DisplayLinkPacer::setWindow(QWindow* window) {
    if (window_ == window) return;
    window_ = window;
    observeWindow();
    updatePauseState();
}

void DisplayLinkPacer::start(int fps, std::function<void(double)> onTick) {
    stop();
    activeFPS_ = fps;
    activeOnTick_ = std::move(onTick);
    timestampOffset_.reset();
    lastDelivered_.reset();
    attach();
    // stop cleared the pause flag, so the window is checked again and a hidden one pauses the new
    // link at once.
    updatePauseState();
}

void DisplayLinkPacer::stop() {
    link_.reset();
    activeFPS_.reset();
    activeOnTick_ = nullptr;
    timestampOffset_.reset();
    lastDelivered_.reset();
    paused_ = false;
}

void DisplayLinkPacer::attach() {
    // The old link is dropped before the new one is made, so two never tick for one handler.
    link_.reset();
    if (!activeFPS_) return;
    QPointer<DisplayLinkPacer> self(this);
    link_ = makeLink_(window_, [self](double target, double timestamp) {
        if (!self || self->paused_ || !self->activeOnTick_) return;
        auto handler = self->activeOnTick_; // the handler may stop the pacer
        handler(self->align(target, timestamp));
    });
    // A factory may return no link; the run then stays active without ticks.
    if (!link_) return;
    const int rate = std::clamp(*activeFPS_, 24, 120);
    link_->setRange({rate, 120, rate});
    link_->setPaused(paused_);
}

double DisplayLinkPacer::align(double targetTimestamp, double timestamp) {
    const double clock = now_();
    double t = targetTimestamp > 0 ? targetTimestamp : timestamp;
    if (!timestampOffset_) timestampOffset_ = std::min(0.1, std::max(0.0, t - clock));
    t -= *timestampOffset_;
    // A newly measured lead can be larger than the last one, which would step time back; the last
    // delivered time is repeated instead.
    if (lastDelivered_ && *lastDelivered_ > t) t = *lastDelivered_;
    lastDelivered_ = t;
    return t;
}

void DisplayLinkPacer::updatePauseState() {
    const bool paused = window_ ? pausedCheck_(window_) : false;
    // On resuming, the lead is measured afresh, while the last delivered time stays as the lower
    // bound.
    if (paused_ && !paused) timestampOffset_.reset();
    paused_ = paused;
    if (link_) link_->setPaused(paused);
}

void DisplayLinkPacer::handle(WindowEvent event) {
    if (event == WindowEvent::screenChanged) {
        // Without a run there is no link to rebuild, and start checks the window itself.
        if (!activeFPS_ || !activeOnTick_) return;
        ++rebuildCount_;
        timestampOffset_.reset();
        attach();
    }
    updatePauseState();
}

void DisplayLinkPacer::observeWindow() {
    forgetWindow();
    if (!window_) return;
    QWindow* window = window_;
    observers_.push_back(connect(window, &QWindow::screenChanged, this, [this] { handle(WindowEvent::screenChanged); }));
    observers_.push_back(connect(window, &QWindow::visibilityChanged, this, [this] { handle(WindowEvent::visibilityChanged); }));
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        observers_.push_back(connect(app, &QGuiApplication::applicationStateChanged, this,
                                     [this] { handle(WindowEvent::visibilityChanged); }));
    // QWindow has no signal for exposure, so expose events are caught with a filter.
    window->installEventFilter(this);
    // Kept apart from window_, which setWindow has already changed when forgetWindow must take the
    // filter off the former window.
    filtered_ = window;
}

void DisplayLinkPacer::forgetWindow() {
    for (auto& connection : observers_) disconnect(connection);
    observers_.clear();
    if (filtered_) filtered_->removeEventFilter(this);
    filtered_ = nullptr;
}

bool DisplayLinkPacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Expose) handle(WindowEvent::visibilityChanged);
    // The event is only watched; returning true would keep it from the window.
    return false;
}

} // namespace velbo
