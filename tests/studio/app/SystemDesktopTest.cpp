// Revealing a file without a session bus: its folder is opened instead.
#include "studio/views/SystemDesktop.hpp"

#include "tests/support/RunVelbo.hpp"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

TEST(SystemDesktop, OpensTheFoldersWithoutAFileManager) {
    // A bus that is not there: the first use of the session bus reads this.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velbo-bus");
    if (QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "a session bus was connected before this test";
    TempDir dir;
    std::filesystem::path file = dir.write("a b/ü.mp4", "x");
    OpenedUrls opened;
    QDesktopServices::setUrlHandler("file", &opened, "open");
    SystemDesktop().reveal(file);
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QString::fromStdString((dir.path() / "a b").string())));
}

} // namespace
} // namespace velbo::test

#include "SystemDesktopTest.moc"
