// The real file dialogs, offscreen: opened by the model's calls, inspected and answered
// from a timer while they run.
#include "studio/app/FileDialogs.hpp"
#include "ui/Theme.hpp"

#include "tests/support/RunVelbo.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QFileDialog>
#include <QHeaderView>
#include <QToolButton>
#include <QTreeView>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;
using Content = FilePanels::Content;

// Opens each dialog through a blocking FileDialogs call and plays the person from inside that
// call. whenShown has to be armed first, because the call returns only after its dialog is
// accepted or rejected. The callback inspects the dialog, types a name and presses a button, or
// rejects it, and the test then compares the path that comes back. Where the dialog's contents are
// checked, an `inspected` flag proves that the callback ran. The helpers find Qt's own child
// widgets by object name, which works because the dialogs are not native ones.
QString qt(const fs::path& path) { return QString::fromStdString(path.string()); }

// Runs `answer` on the dialog once it is up (the call's nested loop runs the timer).
void whenShown(std::function<void(QFileDialog&)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    // The timer and `answer` are captured by copy, since whenShown has returned long before the
    // first tick.
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            // Passes over other top-level widgets, such as the Studio-like window of the
            // appearance test, and a dialog that exists but is not up yet; the next tick looks
            // again.
            if (!dialog || !dialog->isVisible()) continue;
            // Stopped before the answer runs: an answer may spin the event loop itself, and
            // another tick would then answer the same dialog twice.
            timer->stop();
            // A plain delete here would destroy the connected lambda, and `answer` with it, while
            // it is still running.
            timer->deleteLater();
            answer(*dialog);
            return;
        }
    });
    timer->start();
}

// The button a person presses to accept.
QPushButton* acceptButton(QFileDialog& dialog) {
    auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
    if (!box) return nullptr;
    // Chosen by role and not by text, because the label changes with the call: 打开 for a folder, 导出
    // for an export.
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) return qobject_cast<QPushButton*>(button);
    return nullptr;
}

void press(QFileDialog& dialog) {
    QPushButton* button = acceptButton(dialog);
    // A failed ASSERT returns from this helper only, not from the callback that called it.
    ASSERT_TRUE(button);
    button->click();
}

// Types a name into the dialog's name field, as a person would.
void type(QFileDialog& dialog, const QString& name) {
    auto* field = dialog.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(field);
    // The field may already hold a suggested name, and key clicks would be added to it.
    field->clear();
    QTest::keyClicks(field, name);
}

QString message(QFileDialog& dialog) {
    // A missing label and a hidden one both read as an empty text.
    auto* line = dialog.findChild<QLabel*>(FileDialogs::messageName);
    return line && line->isVisible() ? line->text() : QString();
}

TEST(FileDialogs, AFolderChooserStartsWhereAskedAndReturnsTheFolder) {
    TempDir dir;
    fs::create_directories(dir.path() / "start" / "inner");
    FileDialogs dialogs;
    bool inspected = false;
    // Capturing locals by reference is sound because the callback runs inside chooseFolder, while
    // they are all still alive.
    whenShown([&](QFileDialog& dialog) {
        inspected = true;
        EXPECT_EQ(dialog.windowTitle(), QString("选择参考音轨库"));
        EXPECT_EQ(message(dialog), QString("选择包含同名工程的文件夹。"));
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
        EXPECT_TRUE(dialog.isModal());
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
        ASSERT_TRUE(acceptButton(dialog));
        EXPECT_EQ(acceptButton(dialog)->text(), QString("打开"));
        EXPECT_EQ(dialog.directory().absolutePath(), qt(dir.path() / "start"));
        // A relative name is resolved against the dialog's folder, so "inner" comes back as
        // start/inner.
        type(dialog, "inner");
        press(dialog);
    });
    auto chosen = dialogs.chooseFolder("选择参考音轨库", "选择包含同名工程的文件夹。", dir.path() / "start");
    EXPECT_TRUE(inspected);
    EXPECT_EQ(chosen, dir.path() / "start" / "inner");
}

// Each kind of new file: its filter, and the suffix a bare name gets.
TEST(FileDialogs, ANewPathCarriesTheNameButtonAndFilter) {
    const struct Case {
        Content content;
        QStringList filters;
        std::string typed, result;
    } cases[] = {
        {Content::movie, {"MPEG-4 影片 (*.mp4)"}, "clip", "clip.mp4"},
        {Content::png, {"PNG 图像 (*.png)"}, "frame", "frame.png"},
        {Content::any, {}, "Ruzodi-Dot", "Ruzodi-Dot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        TempDir dir;
        FileDialogs dialogs;
        bool inspected = false;
        whenShown([&](QFileDialog& dialog) {
            inspected = true;
            EXPECT_EQ(dialog.windowTitle(), QString("导出全片"));
            EXPECT_EQ(message(dialog), QString("1920 × 1080  ·  请选择新文件名，已有文件不会被覆盖。"));
            ASSERT_TRUE(acceptButton(dialog));
            EXPECT_EQ(acceptButton(dialog)->text(), QString("导出"));
            EXPECT_EQ(dialog.labelText(QFileDialog::Reject), QString("取消"));
            EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
            EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
            auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
            ASSERT_TRUE(name);
            EXPECT_EQ(name->text(), QString("Promo- Spring-Summer.mp4"));
            // Content::any lists no filter of its own in the table, so whatever the dialog holds
            // then is left unchecked.
            if (!c.filters.isEmpty()) {
                EXPECT_EQ(dialog.nameFilters(), c.filters);
            }
            // chooseNewPath is given no folder, so the dialog is moved to the temporary one;
            // "clip" then comes back as clip.mp4 inside it.
            dialog.setDirectory(qt(dir.path()));
            // For a look at the dialog as the window shows it.
            if (c.content == Content::movie) {
                QDir().mkpath(VELBO_WINDOW_PICTURES);
                EXPECT_TRUE(dialog.grab().save(QDir(VELBO_WINDOW_PICTURES).filePath("export-dialog.png")));
            }
            type(dialog, QString::fromStdString(c.typed));
            press(dialog);
        });
        auto chosen = dialogs.chooseNewPath("导出全片", "1920 × 1080  ·  请选择新文件名，已有文件不会被覆盖。",
                                            "Promo- Spring-Summer.mp4", "导出", c.content);
        EXPECT_TRUE(inspected);
        EXPECT_EQ(chosen, dir.path() / c.result);
    }
}

// Over a Studio window: the dialog in the window's appearance, Qt's own texts (the list's
// column heads) in Chinese, the modification date given its room; a picture of each.
TEST(FileDialogs, TheExportDialogSpeaksChineseInTheWindowsAppearance) {
    // Comes before any dialog is made, and stops the test on failure, since the Chinese column
    // heads below depend on it.
    ASSERT_TRUE(FileDialogs::translateQt()) << "Qt's translations are missing: run scripts/setup.sh";
    TempDir dir;
    // Gives the list one row, whose date can be measured against its column.
    dir.write("earlier.mp4", "x");
    for (Appearance look : {Appearance::dark, Appearance::light}) {
        QWidget window;
        window.resize(900, 600);
        Theme::apply(&window, look);
        window.show();
        window.activateWindow();
        // chooseNewPath takes no window argument, so this window is made the active one, and
        // waited for, before the dialog opens.
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        FileDialogs dialogs;
        bool inspected = false;
        whenShown([&](QFileDialog& dialog) {
            inspected = true;
            EXPECT_EQ(Theme::appearance(dialog.palette()), look);
            dialog.setDirectory(qt(dir.path()));
            auto* details = dialog.findChild<QTreeView*>("treeView");
            ASSERT_TRUE(details);
            QAbstractItemModel* columns = details->model();
            QStringList heads;
            for (int i = 0; i < columns->columnCount(); ++i) heads << columns->headerData(i, Qt::Horizontal).toString();
            EXPECT_EQ(heads, (QStringList{"名称", "体积", "类型", "修改日期"}));
            // Columns count from 0, so 3 is 修改日期, the last of the four heads.
            EXPECT_EQ(details->header()->sectionResizeMode(3), QHeaderView::ResizeToContents);
            // The details view, for a look at every column, once the folder is read.
            if (auto* detailButton = dialog.findChild<QToolButton*>("detailModeButton")) detailButton->click();
            // The file model reads folders in the background, so the row appears some time after
            // setDirectory; the wait allows five seconds.
            EXPECT_TRUE(QTest::qWaitFor([&] { return columns->rowCount(details->rootIndex()) > 0; }, 5000));
            // Lets pending layout work finish, so that the column is measured at its final width.
            QApplication::processEvents();
            // The EXPECT above does not stop the callback, and without a row index(0, 3) would be
            // invalid.
            if (columns->rowCount(details->rootIndex()) > 0) {
                const QString date = columns->index(0, 3, details->rootIndex()).data().toString();
                // A section narrower than the date's text would cut it short.
                EXPECT_GE(details->header()->sectionSize(3), details->fontMetrics().horizontalAdvance(date)) << date.toStdString();
            }
            QDir().mkpath(VELBO_WINDOW_PICTURES);
            const QString name = QStringLiteral("export-dialog-%1.png").arg(look == Appearance::dark ? "dark" : "light");
            EXPECT_TRUE(dialog.grab().save(QDir(VELBO_WINDOW_PICTURES).filePath(name)));
            // Ends the nested loop; the call then returns no path, which the EXPECT_FALSE below
            // requires.
            dialog.reject();
        });
        EXPECT_FALSE(dialogs.chooseNewPath("导出全片", "1920 × 1080  ·  请选择新文件名，已有文件不会被覆盖。", "雨夜.mp4",
                                           "导出", Content::movie));
        EXPECT_TRUE(inspected);
    }
}

// An existing file is returned as chosen: the model, not the dialog, refuses it.
TEST(FileDialogs, RejectingReturnsNothingAndExistingFilesAreNotQuestioned) {
    TempDir dir;
    dir.write("taken.mp4", "x");
    FileDialogs dialogs;
    whenShown([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(dialogs.chooseFolder("打开 Velbo 工程", "", dir.path()));
    // Armed again for each call, because a whenShown timer serves one dialog and is gone.
    whenShown([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(dialogs.chooseNewPath("新建工程", "", "Ruzodi-Dot", "创建", Content::any));
    whenShown([&](QFileDialog& dialog) {
        dialog.setDirectory(qt(dir.path()));
        type(dialog, "taken.mp4");
        press(dialog);
    });
    // The typed name already ends in .mp4, so it comes back as it is and not as taken.mp4.mp4.
    EXPECT_EQ(dialogs.chooseNewPath("导出全片", "", "x.mp4", "导出", Content::movie), dir.path() / "taken.mp4");
}

} // namespace
} // namespace velbo::test
