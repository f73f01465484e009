// The Studio's user defaults: one settings file under XDG_CONFIG_HOME, and the keys of
// remembered movies for any folder path.
#include "support/ScriptedPanels.hpp"

#include "studio/model/LibraryOutput.hpp"
#include "studio/model/StudioDefaults.hpp"

#include <QSettings>

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

TEST(UserDefaults, LiveInTheConfigFolder) {
    TemporaryConfig config;
    EXPECT_EQ(StudioDefaults::userFile(), config.file());
    StudioDefaults defaults;
    EXPECT_FALSE(defaults.text("studio.appearance"));
    defaults.setText("studio.appearance", "light");
    EXPECT_TRUE(fs::exists(config.file()));
    EXPECT_EQ(StudioDefaults().text("studio.appearance"), "light");
    defaults.remove("studio.appearance");
    EXPECT_FALSE(StudioDefaults().text("studio.appearance"));
}

// Folders whose paths the settings file would otherwise read as groups, escapes or
// other keys: each gives one key that a fresh reader of the file finds again.
TEST(UserDefaults, MovieKeysSurviveAnyFolderPath) {
    const struct Case {
        std::string folder;
        std::optional<std::string> entry;
    } cases[] = {
        {"a b/Spring ü: 100%", std::nullopt},
        {"%2F;=#[x]\\y", std::nullopt},
        {"lib", "examples/a b/project.tsx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        TemporaryConfig config;
        TempDir dir;
        fs::path folder = dir.path() / c.folder;
        fs::create_directories(folder);
        const std::string key = LibraryOutput::key(folder, c.entry);
        fs::path expected = fs::canonical(folder);
        if (c.entry) expected /= *c.entry;
        EXPECT_EQ(key, StudioDefaults::pathKey("studio.movie.", expected));
        StudioDefaults().setText(key, "/movies/ü 1.mp4");

        QSettings fresh(QString::fromStdString(config.file().string()), QSettings::IniFormat);
        EXPECT_EQ(fresh.allKeys(), QStringList{QString::fromStdString(key)});
        EXPECT_EQ(fresh.value(QString::fromStdString(key)).toString(), QString("/movies/ü 1.mp4"));
        // Reached through a link, the folder has the same key.
        fs::create_directory_symlink(folder, dir.path() / "link");
        EXPECT_EQ(LibraryOutput::key(dir.path() / "link" / ".", c.entry), key);
    }
}

} // namespace
} // namespace velbo::test
