/*
 * Exercises the library browser over a fake store that logs the lookups and generations asked of
 * it. Showing a card starts a worker on the main loop; the tests run that loop until the worker is
 * gone, then compare the order of the store's calls with the state of the records. Other tests
 * cover how records notify and describe themselves, what a folder load keeps, and how exports,
 * stops and the browser's own destruction cancel work.
 */
#include "support/LibraryFakes.hpp"
#include "support/MainLoop.hpp"

#include "studio/model/LibraryBrowser.hpp"
#include "studio/runtime/MainExecutor.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>

using namespace velbo;
using namespace velbo::test;

namespace {

using RecordField = LibraryRecord::Property;

// Gives each test its own configuration, library and cache folders, with the projects already
// loaded into the browser. Nothing is shown yet, so the worker has not started.
struct Fixture {
    ConfigHome config;
    TempDir library;
    TempDir cache;
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>(cache.path());
    LibraryBrowser browser{store};

    explicit Fixture(const std::vector<std::string>& projects = {"a", "b", "c"}) {
        writeProjects(library, projects);
        loadNow(browser, library.path());
    }
    // Dereferences the lookup unchecked, so the id must be one of the loaded projects, written as
    // its path below the library.
    LibraryRecord& at(const std::string& id) { return *browser.record(id); }
    void show(const std::string& id) { browser.display(at(id), true); }
    bool idle() const { return !browser.worker; }
    // A failed ASSERT_TRUE here returns from settle alone. The test is marked as failed, but its
    // remaining lines still run.
    void settle() { ASSERT_TRUE(runMainUntil([&] { return idle(); })); }
};

// The connection keeps a reference to counts, so the map has to stay alive for as long as the
// record can still change.
void countChanges(LibraryRecord& record, std::map<RecordField, int>& counts) {
    QObject::connect(&record, &LibraryRecord::changed, [&counts](RecordField property) { ++counts[property]; });
}

} // namespace

TEST(LibraryBrowser, EqualWritesNotifyNobodyButRecordsAndPreviewAlways) {
    LibraryRecord record(LibraryItem{"/l/a", std::nullopt, "a"}, LibraryMetadata{});
    std::map<RecordField, int> counts;
    countChanges(record, counts);
    // The three values equal what a new record holds, so no notification may follow.
    record.title.set("");
    record.building.set(false);
    record.error.set(std::nullopt);
    EXPECT_TRUE(counts.empty());
    record.preview.set(std::nullopt);
    record.preview.set(std::nullopt);
    EXPECT_EQ(counts[RecordField::preview], 2);

    LibraryBrowser browser(std::make_shared<LibraryPreviewStore>("/nonexistent"));
    int records = 0, hovered = 0;
    QObject::connect(&browser, &LibraryBrowser::changed, [&](LibraryBrowser::Property property) {
        // Each comparison adds 0 or 1, which counts the two properties separately from one signal.
        records += property == LibraryBrowser::Property::records;
        hovered += property == LibraryBrowser::Property::hovered;
    });
    browser.records.set({});
    browser.records.set({});
    browser.hovered.set(std::nullopt);
    EXPECT_EQ(records, 2);
    EXPECT_EQ(hovered, 0);
}

TEST(LibraryBrowser, InstallTakesThePreviewsFactsAndClearsTheError) {
    LibraryMetadata meta;
    meta.width = 1080;
    meta.height = 1080;
    meta.fps = 24;
    LibraryRecord record(LibraryItem{"/l/a", std::nullopt, "a"}, meta);
    EXPECT_EQ(record.aspect(), "1:1");
    EXPECT_EQ(record.fps(), 24);
    record.error.set("old");
    record.building.set(true);
    // The preview's size replaces the square one from the metadata, so the aspect goes from 1:1 to
    // 9:16. The entry must follow too, because filtering matches against it, as the last check
    // shows.
    record.install(previewOf("Rain", 1080, 1920, 83.456, 29.97));
    EXPECT_EQ(record.title(), "Rain");
    EXPECT_EQ(record.entry().title, "Rain");
    EXPECT_EQ(record.aspect(), "9:16");
    EXPECT_EQ(record.entry().aspect, "9:16");
    EXPECT_EQ(record.duration(), 83.456);
    EXPECT_EQ(record.fps(), 29.97);
    EXPECT_FALSE(record.error());
    // Installing a preview does not end the building state; that flag is left as it was.
    EXPECT_TRUE(record.building());
    EXPECT_TRUE(record.entry().matches("rain", LibraryAspect::tall));
}

TEST(LibraryBrowser, ExportDetails) {
    std::tm local{};
    // tm counts years from 1900 and months from 0, so 4 is May. At 23:30 the date in UTC is
    // already the next day for zones west of it, which would expose a date formatted in UTC there.
    // The −1 lets mktime work out daylight saving time.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 3;
    local.tm_hour = 23;
    local.tm_min = 30;
    local.tm_isdst = -1;
    auto may3 = std::chrono::system_clock::from_time_t(std::mktime(&local));
    struct Case {
        std::optional<std::chrono::system_clock::time_point> modified;
        std::optional<std::uintmax_t> size;
        std::string text;
    };
    // Sizes are in millions of bytes with one rounded decimal: 12,345,678 gives 12.3 and 960,000
    // gives 1.0. Dividing by 1024 twice would give 11.8 and 0.9. A missing date or size drops its
    // part of the text.
    for (const Case& c : std::vector<Case>{{may3, 12'345'678, "已导出 05-03 12.3 MB"},
                                           {may3, std::nullopt, "已导出 05-03"},
                                           {std::nullopt, 960'000, "已导出 1.0 MB"},
                                           {std::nullopt, std::nullopt, "已导出"}})
        EXPECT_EQ(LibraryRecord::details(c.modified, c.size), c.text);

    // The same from a movie on disk, dated in the local time zone.
    ConfigHome config;
    TempDir library;
    writeProjects(library, {"a"});
    auto movie = library.write("a/out/a.mp4", "x");
    std::filesystem::resize_file(movie, 12'345'678);
    // Comes after the resize, which would otherwise set the modification time to now.
    std::filesystem::last_write_time(movie, std::chrono::file_clock::from_sys(may3));
    LibraryRecord record(LibraryItem{library.path() / "a", std::nullopt, "a"}, LibraryMetadata{});
    record.updateOutput();
    EXPECT_EQ(record.output(), movie);
    EXPECT_EQ(record.outputDetails(), "已导出 05-03 12.3 MB");
}

TEST(LibraryBrowser, LoadKeepsFiltersForTheSameFolderAndFocusesTheOpenProject) {
    Fixture f({"a", "b", "z/nested"});
    ASSERT_EQ(f.browser.records().size(), 3u);
    EXPECT_TRUE(f.browser.active);
    EXPECT_FALSE(f.browser.loading());
    EXPECT_FALSE(f.browser.worker) << "loading does not start the worker";

    // All three settings are moved off their defaults so that a reload that reset any of them
    // would show.
    f.browser.query.set("b");
    f.browser.aspect.set(LibraryAspect::wide);
    f.browser.expanded.set(true);
    loadNow(f.browser, f.library.path());
    EXPECT_EQ(f.browser.query(), "b");
    EXPECT_EQ(f.browser.aspect(), LibraryAspect::wide);
    EXPECT_TRUE(f.browser.expanded());

    // The open project is nested: expanded turns on; focused only when it passes the filter.
    f.browser.expanded.set(false);
    // The query is still "b", which the nested project does not match. It is therefore revealed by
    // expanding but not focused, until the query is cleared below.
    loadNow(f.browser, f.library.path(), f.library.path() / "z" / "nested");
    EXPECT_TRUE(f.browser.expanded());
    EXPECT_EQ(f.browser.focus(), std::nullopt);
    f.browser.query.set("");
    loadNow(f.browser, f.library.path(), f.library.path() / "z" / "nested");
    EXPECT_EQ(f.browser.focus(), "z/nested");

    TempDir other;
    writeProjects(other, {"x"});
    // This query would match the new folder's project, so its disappearance comes from the change
    // of folder and not from a lack of results.
    f.browser.query.set("x");
    loadNow(f.browser, other.path());
    EXPECT_EQ(f.browser.query(), "");
    EXPECT_EQ(f.browser.aspect(), LibraryAspect::all);
    EXPECT_FALSE(f.browser.expanded());
    EXPECT_EQ(f.browser.focus(), std::nullopt);
}

TEST(LibraryBrowser, AFailedLoadShowsItsReasonAndACancelledOneChangesNothing) {
    Fixture f;
    loadNow(f.browser, f.library.path() / "missing");
    EXPECT_TRUE(f.browser.records().empty());
    EXPECT_FALSE(f.browser.active);
    EXPECT_FALSE(f.browser.loading());
    ASSERT_TRUE(f.browser.failure());
    EXPECT_NE(f.browser.failure()->find("Cannot list"), std::string::npos);

    // Cancelled before it starts, a load touches nothing: the browser may be gone by then.
    auto handle = spawn(MainExecutor::shared(), f.browser.load(f.library.path(), std::nullopt, std::nullopt, false));
    handle.cancel();
    runMainUntil([&] { return handle.isDone(); });
    EXPECT_TRUE(f.browser.records().empty());
    EXPECT_FALSE(f.browser.loading());
    EXPECT_TRUE(f.browser.failure());
}

// A browser freed while its load waits to start or scans: freeing it cancels the load and
// waits for the scan, and what is left of the load on the main thread leaves it alone.
TEST(LibraryBrowser, ALoadEndsWithoutTheBrowserItWasFor) {
    Fixture f;
    // Each count lets the load get a little further before the browser is freed, from not started
    // at 0 turns to some steps in.
    for (int turns : {0, 1, 2, 3}) {
        auto browser = std::make_unique<LibraryBrowser>(f.store);
        browser->startLoad(f.library.path(), std::nullopt, std::nullopt, false);
        // The handle is copied out because the browser's own one goes with it, and the wait below
        // needs it.
        TaskHandle<> load = browser->loadTask;
        for (int i = 0; i < turns; ++i) QCoreApplication::processEvents();
        browser.reset();
        EXPECT_TRUE(runMainUntil([&] { return load.isDone(); })) << turns;
    }
}

TEST(LibraryBrowser, WorkerOrder) {
    // Each case shows cards, maybe hovers or forces one, and reads the store's calls.
    struct Case {
        const char* name;
        std::vector<std::string> shown;
        std::optional<std::string> hovered;
        std::vector<std::string> cachedOnDisk;
        std::vector<std::string> calls;
    };
    // Lookups are cheap, so they run for the shown cards before any generation, and a card found
    // on disk, like b in the first case, needs none. A hovered card jumps ahead with both its
    // lookup and its generation.
    const std::vector<Case> cases = {
        {"lookups before generations", {"a", "b", "c"}, std::nullopt, {"b"},
         {"cached:a", "cached:b", "cached:c", "generate:a", "generate:c"}},
        {"the hovered card right after its miss", {"a", "b", "c"}, "c", {},
         {"cached:c", "generate:c", "cached:a", "cached:b", "generate:a", "generate:b"}},
        {"hidden cards get nothing", {"b"}, std::nullopt, {}, {"cached:b", "generate:b"}},
        {"nothing shown, nothing done", {}, std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (const std::string& id : c.cachedOnDisk) f.store->stored[id] = previewOf(id);
        // Set before the cards are shown. The worker makes no call until settle runs the main
        // loop, so it sees the hover and the whole set of cards when it first chooses.
        f.browser.hovered.set(c.hovered);
        for (const std::string& id : c.shown) f.show(id);
        f.browser.schedule();
        f.settle();
        EXPECT_EQ(f.store->calls, c.calls);
        for (const std::string& id : c.shown) {
            EXPECT_TRUE(f.at(id).preview());
            EXPECT_TRUE(f.at(id).checked());
            EXPECT_FALSE(f.at(id).building());
        }
    }
}

TEST(LibraryBrowser, RegenerationGoesFirstAndSkipsTheCache) {
    Fixture f;
    f.store->stored["a"] = previewOf("Old");
    f.show("a");
    f.settle();
    EXPECT_EQ(f.at("a").title(), "Old");
    f.store->calls.clear();
    // Writing to visible directly leaves the worker idle, so it is regenerate that starts it. The
    // expected calls then show the forced card going ahead of b's waiting lookup.
    f.browser.visible.insert("b"); // on screen, not yet scheduled
    f.browser.regenerate(f.at("a"));
    f.settle();
    EXPECT_EQ(f.store->calls, (std::vector<std::string>{"generate:a", "cached:b", "generate:b"}));
    EXPECT_EQ(f.at("a").title(), "Made a");
    // The request is used up by the generation; a flag left on would ask for the same work again.
    EXPECT_FALSE(f.at("a").force());
}

TEST(LibraryBrowser, AFailureIsKeptUntilARegenerationRequest) {
    Fixture f;
    f.store->failures["a"] = "Cannot capture preview at 3.0s";
    f.show("a");
    f.settle();
    EXPECT_EQ(f.at("a").error(), "Cannot capture preview at 3.0s");
    EXPECT_FALSE(f.at("a").building());
    // Showing the failed card again must add no calls, or a broken project would be rebuilt
    // whenever it scrolled into view.
    f.show("a");
    f.settle();
    EXPECT_EQ(f.store->calls, (std::vector<std::string>{"cached:a", "generate:a"})) << "not retried by itself";
    f.store->failures.clear();
    f.browser.regenerate(f.at("a"));
    f.settle();
    EXPECT_FALSE(f.at("a").error());
    EXPECT_TRUE(f.at("a").preview());
}

TEST(LibraryBrowser, ACardScrolledAwayDuringItsGenerationGetsItFromTheCacheLater) {
    Fixture f;
    f.store->holding = true;
    f.show("a");
    // Waits until the store is really inside the generation, so that the card is hidden in the
    // middle of it and not before.
    ASSERT_TRUE(runMainUntil([&] { return f.store->generating.load(); }));
    EXPECT_TRUE(f.at("a").building());
    f.show("b"); // joins the running worker
    f.browser.display(f.at("a"), false);
    f.store->holding = false;
    f.settle();
    // The finished preview is not put on a hidden card, and checked stays false so that the card
    // is looked up again when it returns.
    EXPECT_FALSE(f.at("a").preview());
    EXPECT_FALSE(f.at("a").checked());
    EXPECT_TRUE(f.at("b").preview());
    f.store->calls.clear();
    f.show("a");
    f.settle();
    // A single lookup is enough, because the held generation still ended up in the store although
    // its card was gone.
    EXPECT_EQ(f.store->calls, (std::vector<std::string>{"cached:a"}));
    EXPECT_EQ(f.at("a").title(), "Made a");
}

TEST(LibraryBrowser, AnExportOrStopCancelsTheGeneration) {
    for (bool byExport : {true, false}) {
        SCOPED_TRACE(byExport ? "export" : "stop");
        Fixture f;
        f.store->holding = true;
        f.show("a");
        ASSERT_TRUE(runMainUntil([&] { return f.store->generating.load(); }));
        // Taken before the cancel, since stop empties the browser's records while this one is
        // still examined below.
        auto a = f.browser.record("a");
        if (byExport) f.browser.setExporting(true);
        else f.browser.stop();
        EXPECT_FALSE(f.browser.worker);
        // The worker is dropped at once, but the generation ends a little later. The short run
        // after it gives a late result or error time to reach the record, where it would be seen.
        ASSERT_TRUE(runMainUntil([&] { return !f.store->generating.load(); }));
        runMainFor(0.05);
        EXPECT_FALSE(a->building());
        EXPECT_FALSE(a->error()) << "cancellation is quiet";
        f.store->holding = false;
        if (byExport) {
            f.browser.schedule();
            EXPECT_FALSE(f.browser.worker) << "no preview work during an export";
            // Ending the export resumes the work by itself: the card is still visible, and no
            // schedule call follows here.
            f.browser.setExporting(false);
            f.settle();
            EXPECT_TRUE(a->preview());
        } else {
            EXPECT_TRUE(f.browser.records().empty());
            EXPECT_TRUE(f.browser.visible.empty());
        }
    }
}
