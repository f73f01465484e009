#include "SystemDesktop.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

namespace velbo {

namespace {

QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

} // namespace

void SystemDesktop::showMovie(const Path& movie) { QDesktopServices::openUrl(fileUrl(movie)); }

void SystemDesktop::reveal(const Path& item) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{fileUrl(item).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage) return;
    std::error_code failed;
    QDesktopServices::openUrl(fileUrl(std::filesystem::is_directory(item, failed) ? item : item.parent_path()));
}

void SystemDesktop::beep() { QApplication::beep(); }

} // namespace velbo
