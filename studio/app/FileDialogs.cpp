#include "FileDialogs.hpp"

#include "ui/Theme.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>
#include <QTreeView>

namespace velbo {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The dialog every chooser starts from: application-modal over the active window, with
// the message as a line under the file list. Existing files are not questioned here: the
// model answers them with its own notice.
void prepare(QFileDialog& dialog, const std::string& title, const std::string& message) {
    dialog.setOption(QFileDialog::DontUseNativeDialog, !FileDialogs::desktopDialogs());
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setWindowTitle(qt(title));
    // A dialog is a window of its own: it takes the Studio window's appearance.
    if (QWidget* window = QApplication::activeWindow()) dialog.setPalette(Theme::palette(Theme::appearance(window)));
    if (!dialog.testOption(QFileDialog::DontUseNativeDialog)) return;
    auto* line = new QLabel(qt(message), &dialog);
    line->setTextFormat(Qt::PlainText); // it may name files
    line->setObjectName(FileDialogs::messageName);
    line->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) grid->addWidget(line, grid->rowCount(), 0, 1, -1);
    // Room for the whole type and modification date, and a size that shows the list.
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView")))
        for (int column : {2, 3}) details->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    QSize size(860, 520);
    if (QScreen* screen = dialog.screen()) size = size.boundedTo(screen->availableSize() * 0.9);
    dialog.resize(size.expandedTo(dialog.minimumSizeHint()));
}

// Runs the dialog once its mode is set (setting the mode resets the labels). The labels
// Qt's translations word otherwise (查找范围, 文件名称) are set to the Studio's words here.
std::optional<FilePanels::Path> chosen(QFileDialog& dialog, const QString& acceptTitle) {
    dialog.setLabelText(QFileDialog::LookIn, "位置：");
    dialog.setLabelText(QFileDialog::FileName, "名称：");
    dialog.setLabelText(QFileDialog::FileType, "类型：");
    dialog.setLabelText(QFileDialog::Accept, acceptTitle);
    dialog.setLabelText(QFileDialog::Reject, "取消");
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
    return FilePanels::Path(files.first().toStdString());
}

} // namespace

bool FileDialogs::translateQt() {
    static bool installed = false;
    if (installed) return true;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = true;
    return true;
}

bool FileDialogs::desktopDialogs() {
    static const bool offered = [] {
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
        // Only a bus that is already there: asking for one may start a bus daemon.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
            (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"))))
            return false;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface()) return false;
        const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
        if (bus.interface()->isServiceRegistered(portal).value()) return true;
        return bus.interface()->activatableServiceNames().value().contains(portal);
    }();
    return offered;
}

std::optional<FilePanels::Path> FileDialogs::chooseFolder(const std::string& title, const std::string& message,
                                                          const std::optional<Path>& start) {
    QFileDialog dialog(QApplication::activeWindow());
    prepare(dialog, title, message);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (start) dialog.setDirectory(QString::fromStdString(start->string()));
    return chosen(dialog, "打开");
}

std::optional<FilePanels::Path> FileDialogs::chooseNewPath(const std::string& title, const std::string& message,
                                                           const std::string& proposedName, const std::string& buttonTitle,
                                                           Content content) {
    QFileDialog dialog(QApplication::activeWindow());
    prepare(dialog, title, message);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    switch (content) {
    case Content::png:
        dialog.setNameFilter("PNG 图像 (*.png)");
        dialog.setDefaultSuffix("png");
        break;
    case Content::movie:
        dialog.setNameFilter("MPEG-4 影片 (*.mp4)");
        dialog.setDefaultSuffix("mp4");
        break;
    case Content::any: break;
    }
    dialog.selectFile(qt(proposedName));
    return chosen(dialog, qt(buttonTitle));
}

} // namespace velbo
