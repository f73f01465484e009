#include "FileDialogs.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

namespace velbo {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The dialog every chooser starts from: application-modal over the active window, with
// the message as a line under the file list. Existing files are not questioned here: the
// model answers them with its own notice.
void prepare(QFileDialog& dialog, const std::string& title, const std::string& message) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setWindowTitle(qt(title));
    auto* line = new QLabel(qt(message), &dialog);
    line->setTextFormat(Qt::PlainText); // it may name files
    line->setObjectName(FileDialogs::messageName);
    line->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) grid->addWidget(line, grid->rowCount(), 0, 1, -1);
}

// Runs the dialog once its mode is set (setting the mode resets the labels). Qt brings
// no Chinese texts of its own, so the dialog's labels are set here.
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
