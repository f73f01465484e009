#include "StudioInterruption.hpp"

#include "engine/base/Interruption.hpp"

#include <QSocketNotifier>

#include <unistd.h>

namespace velbo {

StudioInterruption::StudioInterruption(std::function<void(int)> stop, QObject* parent)
    : QObject(parent), stop_(std::move(stop)) {
    const int fd = Interruption::notifier();
    if (fd < 0) return;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this, fd] {
        char byte = 0;
        while (::read(fd, &byte, 1) == 1) {
        }
        // The first signal decides; a second one ends the process in its handler.
        notifier_->setEnabled(false);
        if (int signal = Interruption::signal()) stop_(signal);
    });
}

} // namespace velbo
