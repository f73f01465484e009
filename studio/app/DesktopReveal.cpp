/*
 * Tries the file manager over the session bus first and keeps the folder URL ready as the
 * fallback. The reply arrives after reveal has returned, so the second fallback runs from the
 * event loop.
 */
#include "DesktopReveal.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QUrl>

namespace velbo {

void DesktopReveal::reveal(const std::filesystem::path& file) {
    const QUrl item = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string()));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{item.toString()} << QString();
    // Not blocking: a file manager that has to start first may take a moment.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // The folder is captured by value because the caller's path may be gone by then. No answer
    // within 5000 ms also counts as an error. The watcher has no parent and deletes itself here.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* done) {
        if (done->isError()) QDesktopServices::openUrl(folder);
        done->deleteLater();
    });
}

} // namespace velbo
