#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace velbo {

// Hears SIGINT, SIGTERM and SIGHUP on the main loop: the signal handler only writes a
// byte to the interruption's pipe; reading it here calls `stop` with the signal on the
// main thread, where the model may be closed. Nothing happens when the command line
// installed no handlers.
class StudioInterruption final : public QObject {
    Q_OBJECT
public:
    explicit StudioInterruption(std::function<void(int signal)> stop, QObject* parent = nullptr);

private:
    std::function<void(int)> stop_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace velbo
