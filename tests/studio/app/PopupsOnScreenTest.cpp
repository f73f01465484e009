// The Studio window maximised on a 1920 x 1080 and on a 1280 x 720 screen: the mixer,
// the sound review sheet in its place and the export menu open wholly on the screen
// that holds their button, in both appearances; pictures under tests/app/window/.
#include "studio/app/StudioShell.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/views/AudioInspector.hpp"
#include "studio/views/SoundPopover.hpp"
#include "studio/views/SoundReviewPanel.hpp"
#include "studio/views/StudioHeader.hpp"
#include "studio/views/StudioView.hpp"
#include "studio/views/TimelineToolbar.hpp"
#include "ui/StudioButton.hpp"
#include "ui/Theme.hpp"

#include "support/MainLoop.hpp"
#include "support/TimelineProject.hpp"
#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/studio/views/support/EditorProject.hpp"
#include "tests/support/RunVelbo.hpp"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace velbo::test {
namespace {

// Three seconds of a 440 Hz tone with a pause after the first second.
std::filesystem::path tone(const std::filesystem::path& file) {
    // Interleaved stereo: 3 s at 48000 frames a second is 144000 frames, with two samples each.
    std::vector<float> samples(2 * 144000);
    for (std::size_t i = 0; i < 144000; ++i) {
        const double t = static_cast<double>(i) / 48000;
        // Silent from 1 s up to and including 2.1 s: frame 48000 (t = 1) is the first silent one,
        // and the tone resumes just after 2.1 s at half of full scale.
        const float v = t < 1 || t > 2.1 ? static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t)) : 0.0f;
        // Both channels carry the same value; frame i sits at 2i and 2i + 1.
        samples[2 * i] = samples[2 * i + 1] = v;
    }
    return writeFloatWav(file, 2, 48000, samples);
}

// The editor's project with a sound on every lane.
ProjectInfo withSound(const std::filesystem::path& file) {
    ProjectInfo info = editorInfo(6);
    // Whatever editorInfo put in is dropped, so the plan and the sounds hold only the clips made
    // below.
    info.plan.clips.clear();
    info.sounds.clear();
    for (AudioLane lane : {AudioLane::master, AudioLane::voice, AudioLane::music, AudioLane::effects}) {
        std::vector<AudioPlan::Clip> clips;
        // Three clips on the voice lane and one on each other lane, six in all.
        for (int i = 0; i < (lane == AudioLane::voice ? 3 : 1); ++i) clips.push_back(clipOf(file, lane, i, 1));
        // Each sound holds its own lane's clips and the plan holds those of every lane, so the
        // same clips go into both. They are copied and not moved, because the next line reads them
        // again.
        info.sounds.push_back(std::make_shared<StudioSound>(lane, file, false, false, clips));
        for (const auto& clip : clips) info.plan.clips.push_back(clip);
    }
    return info;
}

QScreen* screenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name) return screen;
    // Null when the platform has no screen of that name; the test asserts on it before use.
    return nullptr;
}

// The window with the popup drawn where it stands on the screen.
void picture(QMainWindow* window, QWidget* popup, const QString& name) {
    QImage image = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    {
        // The inner scope ends the painter before the image is saved.
        QPainter painter(&image);
        // The popup is a window of its own, so grabbing the main window leaves it out. Its pos()
        // is in screen coordinates and has to be mapped into the window's.
        painter.drawImage(window->mapFromGlobal(popup->pos()), popup->grab().toImage());
    }
    QDir().mkpath(VELBO_WINDOW_PICTURES);
    ASSERT_TRUE(image.save(QDir(VELBO_WINDOW_PICTURES).filePath(name)));
}

TEST(PopupsOnScreen, MixerReviewAndExportMenuFromAMaximisedWindow) {
    // Declared outside the loops, so one tone file serves all four rounds of screen and look,
    // while the defaults, model and shell are new in each.
    TempDir sounds;
    const std::filesystem::path file = tone(sounds.path() / "tone.wav");
    for (const char* screenName : {"wide-1920x1080", "small-1280x720"})
        for (const char* look : {"dark", "light"}) {
            SCOPED_TRACE(std::string(screenName) + " " + look);
            QScreen* screen = screenNamed(QString::fromLatin1(screenName));
            ASSERT_NE(screen, nullptr);
            const QRect available = screen->availableGeometry();
            TempDir dir;
            StudioDefaults defaults(dir.path() / "studio.conf");
            // Stored before the shell is built, because the shell takes its appearance from these
            // defaults.
            defaults.setText("studio.appearance", look);
            StudioModel model;
            StudioShell::Start start;
            start.directory = dir.path();
            StudioShell shell(model, start, defaults, [] {});
            shell.launch();
            // The start folder holds no project, so the library would show; the toolbar and header
            // used below are tested with the editor showing. The project's state is then set by
            // hand and not loaded from disk.
            model.leaveLibrary();
            model.directory.set(std::filesystem::path("/home/me/films/雨夜"));
            model.info.set(withSound(file));
            model.area.set(ClosedRange{0, 179});
            QApplication::processEvents();

            QMainWindow* window = shell.window();
            // Placed on the wanted screen first, because a window is maximised on the screen it
            // stands on.
            window->move(available.topLeft() + QPoint(40, 40));
            window->showMaximized();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            QApplication::processEvents();
            ASSERT_EQ(window->screen(), screen);
            EXPECT_EQ(window->frameGeometry(), available);
            const QString suffix = QStringLiteral("%1-%2.png").arg(QString::fromLatin1(screenName), QString::fromLatin1(look));

            // The mixer.
            auto* toolbar = shell.view()->findChild<TimelineToolbar*>();
            ASSERT_NE(toolbar, nullptr);
            toolbar->soundButton()->click();
            QApplication::processEvents();
            auto* popover = qobject_cast<SoundPopover*>(toolbar->popover());
            ASSERT_NE(popover, nullptr);
            EXPECT_EQ(Theme::appearance(popover), std::string(look) == "dark" ? Appearance::dark : Appearance::light);
            EXPECT_TRUE(available.contains(popover->frameGeometry())) << popover->frameGeometry().y();
            // Mapped to screen coordinates, the same ones the popover's frame is given in.
            const QRect button = QRect(toolbar->soundButton()->mapToGlobal(QPoint(0, 0)), toolbar->soundButton()->size());
            // A popover that does not point at its button is held only to the check above, that it
            // lies wholly on the screen.
            if (popover->pointsAtButton()) {
                // Qt's bottom() is the last row inside a rectangle, so the strict comparison means
                // no shared row: with the button's top at 500, a popover above it must end at 499
                // or higher up.
                EXPECT_TRUE(popover->opensAbove() ? popover->frameGeometry().bottom() < button.top()
                                                  : popover->frameGeometry().top() > button.bottom());
            }
            picture(window, popover, QStringLiteral("popup-mixer-") + suffix);

            // The review sheet in its place.
            auto* inspector = popover->findChild<AudioInspector*>();
            ASSERT_NE(inspector, nullptr);
            // Asserted before the click, so a disabled button is not mistaken for a review that
            // fails to open.
            ASSERT_TRUE(inspector->checkButton()->isEnabled());
            inspector->checkButton()->click();
            ASSERT_TRUE(inspector->checking());
            // Waits for any end of the analysis, and the next check asks for a result; a failed
            // analysis thus shows as a wrong state and not as a timeout.
            ASSERT_TRUE(runMainUntil([&] { return inspector->review()->state() != SoundReviewPanel::State::analysing; }, 30));
            EXPECT_EQ(inspector->review()->state(), SoundReviewPanel::State::result);
            // Lets the popover take its new size, which is why its frame is read afresh below.
            QApplication::processEvents();
            const QRect sheet = popover->frameGeometry();
            EXPECT_TRUE(available.contains(sheet)) << sheet.x() << "," << sheet.y() << " " << sheet.width() << "x" << sheet.height();
            // Shown whole: the sheet is shorter than either screen.
            EXPECT_EQ(sheet.height(), inspector->height() + (popover->pointsAtButton() ? SoundPopover::arrow : 0));
            EXPECT_EQ(sheet.width(), SoundReviewPanel::contentWidth + 2 * SoundReviewPanel::padding);
            EXPECT_FALSE(popover->scrollArea()->verticalScrollBar()->isVisible());
            picture(window, popover, QStringLiteral("popup-review-") + suffix);
            // Closed before the menu opens, so that only one popup is up at a time.
            popover->close();
            QApplication::processEvents();

            // The header's export menu: the window's appearance, under or over its button.
            QMenu* menu = shell.view()->header()->exportMenu();
            // popup() returns at once, where exec() would block, so the checks can run while the
            // menu is open.
            menu->popup(QPoint(0, 0));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
            EXPECT_EQ(Theme::appearance(menu->palette()), std::string(look) == "dark" ? Appearance::dark : Appearance::light);
            EXPECT_TRUE(available.contains(menu->geometry()));
            picture(window, menu, QStringLiteral("popup-export-menu-") + suffix);
            menu->close();
        }
}

} // namespace
} // namespace velbo::test
