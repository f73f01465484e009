/*
 * Passes files on to the desktop by turning local paths into file URLs. Each call stands alone
 * with no state kept, and the file manager's reply is handled later from the event loop.
 */
#include "SystemDesktop.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QUrl>

namespace velbo {

namespace {

QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

} // namespace

void SystemDesktop::showMovie(const Path& movie) { QDesktopServices::openUrl(fileUrl(movie)); }

void SystemDesktop::reveal(const Path& item) {
    std::error_code failed;
    // The error code overload keeps a missing path from throwing; it then counts as no folder and
    // its parent is used.
    const QUrl folder = fileUrl(std::filesystem::is_directory(item, failed) ? item : item.parent_path());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{fileUrl(item).toString()} << QString();
    // Not blocking: a file manager that has to start first may take a moment.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // By the time this runs reveal() has returned, so the folder is captured by value. A reply
    // later than 5000 ms counts as an error.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* done) {
        if (done->isError()) QDesktopServices::openUrl(folder);
        done->deleteLater();
    });
}

void SystemDesktop::beep() { QApplication::beep(); }

} // namespace velbo
