/*
 * Checks one library card against the record it shows and the browser and model around it. Tests
 * change the record's values or move a simulated pointer over the picture, then read back the
 * card's texts, accessibility data and menu. Hovering leads from a fraction of the picture's width
 * to a preview frame and on to a time, which opening the card passes to the model. Showing and
 * hiding the card is reported to the browser.
 */
#include "support/LibraryFakes.hpp"

#include "studio/model/LibraryBrowser.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/views/LibraryCard.hpp"
#include "tests/ui/UiTestSupport.hpp"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace velbo;
using namespace velbo::test;

namespace {

// The card is built on the model and the record, so it is declared last and destroyed first; the
// cache folder outlives them all.
struct CardFixture {
    TempDir cache;
    StudioModel model;
    std::shared_ptr<LibraryRecord> row;
    std::unique_ptr<LibraryCard> card;

    explicit CardFixture(LibraryItem item = LibraryItem{"/films/rain", std::nullopt, "rain"}, LibraryMetadata meta = {}) {
        model.library = std::make_shared<LibraryBrowser>(std::make_shared<FakeStore>(cache.path()));
        row = std::make_shared<LibraryRecord>(std::move(item), std::move(meta));
        card = std::make_unique<LibraryCard>(model, row);
        card->resize(320, card->heightForWidth(320));
    }
};

} // namespace

// The index is the fraction times the count, rounded down and held to the last frame: 0.5 × 15 =
// 7.5 gives 7, and 1.0 × 15 = 15 is held to 14. Without a fraction or without frames there is no
// index.
TEST(LibraryCard, ScrubIndex) {
    struct Case {
        std::optional<double> fraction;
        int count;
        std::optional<int> index;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, 15, std::nullopt}, {0.0, 15, 0}, {0.5, 15, 7}, {0.999, 15, 14},
                                           {1.0, 15, 14}, {0.5, 0, std::nullopt}}) {
        LibraryScrub scrub{0.0, c.fraction};
        EXPECT_EQ(scrub.index(c.count), c.index) << c.fraction.value_or(-1) << " of " << c.count;
    }
}

// The distance is measured from where the pointer entered, not from its last place. From 0.5, the
// moves to 0.51 and 0.514 stay under 1.5 percent; 0.52 is 2 percent away and starts the scrub,
// though it is only 0.6 percent from the move before.
TEST(LibraryCard, ScrubbingBeginsAfterOnePointFivePercent) {
    CardFixture f;
    f.row->install(previewOf("Rain"));
    const double w = f.card->picture().width();
    f.card->hoverPicture(0.5 * w);
    f.card->hoverPicture(0.51 * w);
    f.card->hoverPicture(0.514 * w);
    EXPECT_FALSE(f.card->scrub().fraction) << "hovering and small moves keep the poster";
    EXPECT_EQ(f.card->badge(), "00:08");
    EXPECT_FALSE(f.row->hoveredTime);
    f.card->hoverPicture(0.52 * w);
    ASSERT_TRUE(f.card->scrub().fraction);
    EXPECT_EQ(f.model.library->hovered(), "rain");
    f.card->hoverPicture(0.525 * w);
    EXPECT_DOUBLE_EQ(*f.card->scrub().fraction, 0.525) << "then even small moves follow";
    f.card->hoverPicture(w);
    EXPECT_EQ(f.card->scrub().index(15), 14);
    // Fifteen frames share 8 seconds, so frame 14 stands for 8 × 14 / 15 = 7.467 s, which the
    // badge writes as 00:07.47.
    EXPECT_EQ(f.row->hoveredTime, 8.0 * 14 / 15);
    EXPECT_EQ(f.card->badge(), "00:07.47");
    f.card->hoverPicture(std::nullopt);
    EXPECT_FALSE(f.card->scrub().origin);
    EXPECT_FALSE(f.row->hoveredTime);
    EXPECT_EQ(f.model.library->hovered(), "rain") << "leaving the picture keeps the card hovered";
}

// An error outranks building, and building outranks a missing preview. A missing preview is
// reported only once the record has been checked, so a card nobody has asked about yet stays
// quiet.
TEST(LibraryCard, Status) {
    struct Case {
        const char* name;
        bool error, building, checked, preview;
        std::optional<std::string> status;
    };
    for (const Case& c : std::vector<Case>{{"failed", true, true, true, false, "生成失败"},
                                           {"building", false, true, true, true, "正在生成"},
                                           {"not yet asked", false, false, false, false, std::nullopt},
                                           {"asked, nothing yet", false, false, true, false, "待更新"},
                                           {"shown", false, false, true, true, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        CardFixture f;
        if (c.preview) f.row->install(previewOf("Rain"));
        // Set after the preview is installed, so the case's own values are the ones that stand.
        if (c.error) f.row->error.set("Cannot capture preview at 3.0s");
        f.row->building.set(c.building);
        f.row->checked.set(c.checked);
        EXPECT_EQ(f.card->status(), c.status);
        if (c.error) {
            EXPECT_EQ(f.card->accessibilityValue(), "生成失败，Cannot capture preview at 3.0s");
        }
    }
}

// The subtitle falls back step by step: description, then a title that says something, then the
// path of a nested project, then the modification date. A stock title, or one that repeats the
// folder's name, counts as saying nothing.
TEST(LibraryCard, SubtitleAndDetails) {
    struct Case {
        const char* name;
        std::string path, description, title;
        std::string subtitle; // "date" = the modification date
    };
    for (const Case& c : std::vector<Case>{
             {"description first", "rain", "A storm.", "Rain", "A storm."},
             {"a telling title", "rain", "", "Night Rain", "Night Rain"},
             {"a stock title of a nested project", "set/rain", "", "Untitled Ruzodi", "set/rain"},
             {"a title equal to the name of a nested project", "set/rain", "", "rain", "set/rain"},
             {"a stock title at the top", "rain", "", "Nurvo Film", "date"}}) {
        SCOPED_TRACE(c.name);
        LibraryMetadata meta;
        meta.description = c.description;
        meta.modified = std::chrono::system_clock::now();
        CardFixture f(LibraryItem{"/films/" + c.path, std::nullopt, c.path}, meta);
        f.row->title.set(c.title);
        if (c.subtitle == "date") {
            // The date's text depends on when the test runs, so it is only checked to be there.
            EXPECT_FALSE(f.card->subtitle().empty());
        } else {
            EXPECT_EQ(f.card->subtitle(), c.subtitle);
        }
    }

    struct Details {
        std::optional<std::string> aspect;
        std::optional<double> fps;
        std::optional<std::string> output;
        std::string text;
    };
    // Missing parts leave no separator behind. Rates keep at most two decimals: 23.976 becomes
    // 23.98, and 60 has none.
    for (const Details& d : std::vector<Details>{{std::nullopt, std::nullopt, std::nullopt, ""},
                                                 {std::nullopt, 29.97, std::nullopt, "29.97 fps"},
                                                 {std::nullopt, 60, std::nullopt, "60 fps"},
                                                 {"16:9", 23.976, "已导出 05-03 12.3 MB", "16:9  ·  23.98 fps  ·  已导出 05-03 12.3 MB"}}) {
        CardFixture f;
        f.row->aspect.set(d.aspect);
        f.row->fps.set(d.fps);
        f.row->outputDetails.set(d.output);
        EXPECT_EQ(f.card->details(), d.text);
    }
}

TEST(LibraryCard, DurationBadgeAndAccessibility) {
    CardFixture f(LibraryItem{"/films/rain", std::nullopt, "rain"});
    // For 83.456 s the badge drops the fraction and shows 01:23, while the spoken label rounds to
    // hundredths, 01:23.46.
    f.row->install(previewOf("Rain", 1920, 1080, 83.456, 30));
    EXPECT_EQ(f.card->badge(), "01:23");
    EXPECT_EQ(f.card->accessibilityLabel(), "rain，Rain，01:23.46，16:9  ·  30 fps");
    // The card counts as current when the model's open directory is its own project. Its spoken
    // value then joins that with the building status.
    f.model.directory.set(std::filesystem::path("/films/rain"));
    EXPECT_TRUE(f.card->current());
    f.row->building.set(true);
    EXPECT_EQ(f.card->accessibilityValue(), "当前工程，正在生成");
}

TEST(LibraryCard, OneAccessibleButtonWithNamedActions) {
    CardFixture f;
    f.model.library->records.set({f.row});
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(f.card.get());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->role(), QAccessible::Button);
    EXPECT_EQ(card->text(QAccessible::Name), f.card->accessibilityLabel());
    QAccessibleActionInterface* actions = card->actionInterface();
    ASSERT_TRUE(actions);
    EXPECT_EQ(actions->actionNames(), (QStringList{QAccessibleActionInterface::pressAction(), "重新生成预览"}));
    // Asking for a new preview clears the old error and sets `force` on the record.
    f.row->error.set("Cannot capture preview at 3.0s");
    actions->doAction("重新生成预览");
    EXPECT_TRUE(f.row->force());
    EXPECT_FALSE(f.row->error());
    f.row->output.set(std::filesystem::path("/films/rain/out/gone.mp4"));
    // While building, the action to regenerate is withdrawn, and the recorded output brings in the
    // one for a quick look. That file doesn't exist, so the action ends in a notice.
    f.row->building.set(true);
    EXPECT_EQ(actions->actionNames(), (QStringList{QAccessibleActionInterface::pressAction(), "快速查看上次导出"}));
    actions->doAction("快速查看上次导出");
    EXPECT_EQ(f.model.notice(), "找不到可预览的成片，请重新导出。");
}

TEST(LibraryCard, MenuEntriesFollowTheState) {
    CardFixture f;
    auto enabled = [&] {
        std::vector<bool> out;
        // Entries without a title are left out here, but they still count in the index into
        // menuEntries() below.
        for (const auto& [title, on] : f.card->menuEntries())
            if (!title.isEmpty()) out.push_back(on);
        return out;
    };
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false, true, true, true}));
    // Three changes are made together, so the next check shows their joint effect: the first two
    // entries and the last go off, and the third goes on.
    f.model.progress.set(0.2);
    f.row->output.set(std::filesystem::path("/films/rain/out/rain.mp4"));
    f.row->building.set(true);
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, true, true, true, false}));
    EXPECT_EQ(f.card->menuEntries()[4].first, "在文件管理器中显示");
}

TEST(LibraryCard, FileActionsNameTheExamplesOwnFolder) {
    CardFixture f(LibraryItem{"/films/show", "examples/teaser/project.tsx", "show/examples/teaser"});
    // The folder is the project's root joined with the directory of its project file, not the root
    // itself.
    EXPECT_EQ(f.card->folder(), std::filesystem::path("/films/show/examples/teaser"));
    f.card->copyPath();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "/films/show/examples/teaser");
}

TEST(LibraryCard, ClickOpensAtTheScrubbedTime) {
    for (bool scrubbing : {true, false}) {
        SCOPED_TRACE(scrubbing ? "scrubbing" : "resting");
        TempDir films;
        // open() needs a project on disk. `films` is declared before the fixture, so the folder
        // lasts until the card and the model are gone.
        writeProjects(films, {"rain"});
        CardFixture f(LibraryItem{films.path() / "rain", std::nullopt, "rain"});
        f.row->install(previewOf("Rain"));
        const double w = f.card->picture().width();
        f.card->hoverPicture(0.1 * w);
        // The first hover only sets the starting point at 0.1. This one is 40 percent away, so it
        // scrubs to frame 7 of 15, and the card opens at 8 × 7 / 15 ≈ 3.73 s. Without it the card
        // opens at 0.
        if (scrubbing) f.card->hoverPicture(0.5 * w);
        f.card->open();
        EXPECT_EQ(f.model.directory(), films.path() / "rain");
        EXPECT_EQ(f.model.requestedTime, scrubbing ? 8.0 * 7 / 15 : 0.0);
        f.model.close();
    }
}

TEST(LibraryCard, ShowingAndHidingReportsToTheBrowser) {
    CardFixture f;
    f.model.library->records.set({f.row});
    // The browser's hovered card is this one, so hiding it has to clear that as well; otherwise it
    // would name a card no longer on screen.
    f.model.library->hovered.set("rain");
    f.card->show();
    EXPECT_TRUE(f.model.library->visible.count("rain"));
    f.row->install(previewOf("Rain"));
    f.card->hide();
    EXPECT_FALSE(f.model.library->visible.count("rain"));
    EXPECT_FALSE(f.row->preview()) << "hidden cards give their frames back";
    EXPECT_FALSE(f.model.library->hovered());
}
