/*
 * Tests the path from a file change to one debounced callback. Changes on disk arrive as inotify
 * events, a filter drops those that don't matter, and each remaining one schedules a call on the
 * clock that replaces the one before it. Most cases use a manual clock, so they first wait in real
 * time for the events to be scheduled and only then advance the clock past the quiet period. The
 * filter is also tested directly with paths and flags, and the stream is flooded to see that lost
 * events are reported.
 */
#include "studio/model/InotifyStream.hpp"
#include "studio/runtime/ManualClock.hpp"
#include "studio/model/SourceEventWatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <thread>
#include <vector>

using namespace velbo;
namespace fs = std::filesystem;

namespace {

// Polls every 2 ms and returns at once if the condition already holds. At the deadline it asks one
// last time, so a condition met during the final sleep still counts.
bool waitFor(const std::function<bool()>& done, double seconds = 120) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Creates missing parent folders, then truncates and rewrites the file, which is closed at the end
// of the statement. One save can therefore raise several events, and tests must not expect exactly
// one.
void save(const fs::path& file, const std::string& text = "export default 1;\n") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A project folder in the temporary directory, watched with a manual clock.
struct WatchedProject : testing::Test {
    fs::path root;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Atomic because the callback may run on another thread while the test polls the count.
    std::atomic<int> calls{0};
    std::unique_ptr<SourceEventWatcher> watcher;

    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters in place, so it needs a writable
        // string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "velbo-watch-XXXXXX").string();
        root = mkdtemp(pattern.data());
        save(root / "project.tsx");
        save(root / "src" / "a.tsx");
        fs::create_directories(root / "node_modules" / "pkg");
        fs::create_directories(root / ".cache");
        // Started after the folders and files above exist, so creating them does not count as a
        // change.
        watcher = std::make_unique<SourceEventWatcher>(std::vector<fs::path>{root}, 0.25, [this] { ++calls; }, clock);
        ASSERT_TRUE(watcher->isWatching());
    }
    void TearDown() override {
        // The watcher goes first, so deleting the tree cannot trigger a callback into a fixture
        // that is being torn down.
        watcher.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Waits until the watcher has scheduled `count` debounced calls in all.
    bool scheduled(std::uint64_t count) {
        // The count is a running total that never drops when a timer fires or is replaced. At
        // least is the right test, since one save may schedule more than once.
        return waitFor([&] { return clock->scheduledCount() >= count; });
    }
    // Waits until the events of what was just done have all arrived: nothing new for a while.
    void settle() {
        // Each newly scheduled call starts another 150 ms window; the loop ends after one window
        // without any.
        for (auto seen = clock->scheduledCount();;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            auto now = clock->scheduledCount();
            if (now == seen) return;
            seen = now;
        }
    }
    // Passes the quiet period once things settled and waits for the call it lets through.
    bool firesAfterQuiet(int expectedCalls) {
        // Events have to be in before the clock moves. One that arrived after the advance would
        // start a new quiet period at the later time, and the call would not come.
        settle();
        clock->advance(0.25);
        // expectedCalls counts from SetUp, so a test's second burst expects 2.
        return waitFor([&] { return calls.load() == expectedCalls; });
    }
    // Nothing reaches the watcher's debounce in a generous while.
    bool staysQuiet() {
        auto before = clock->scheduledCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return clock->scheduledCount() == before;
    }
};

} // namespace

TEST(SourceEventWatcherFilter, RelevantEvents) {
    std::vector<std::string> roots{"/p/demo", "/p/other"};
    struct Case {
        std::string path;
        std::uint32_t flags;
        bool relevant;
    };
    // Each row is a path, its flags and the expected answer. Extensions match in either case, as
    // clip.MOV shows, while ignored folders match by whole name: x/out/y.png is dropped but
    // outline/y.png counts.
    for (const Case& c : std::vector<Case>{
             {"/p/demo/src/a.tsx", 0x1000, true},
             {"/p/demo/clip.MOV", 0x1000, true},
             {"/p/demo/sound/take.flac", 0x1000, true},
             {"/p/demo/sound/take.ogg", 0x1000, true},
             {"/p/demo/sound/take.AIF", 0x1000, true},
             {"/p/demo/README.md", 0x1000, false},
             {"/p/demo/notes.txt", 0x100, false},
             {"/p/demo/.hidden.ts", 0x1000, false},
             {"/p/demo/.git/x.json", 0x1000, false},
             {"/p/demo/a/node_modules/b/c.js", 0x1000, false},
             {"/p/demo/dist/x.js", 0x100, false},
             {"/p/demo/x/out/y.png", 0x100, false},
             {"/p/demo/outline/y.png", 0x100, true},
             {"/p/demo/scenes", 0x20000 | 0x100, true},
             {"/p/demo/scenes", 0x20000 | 0x1000, false}, // a folder only modified
             {"/p/demo", 0x800, true},                    // the root renamed
             {"/p/demo", 0x1000, false},
             {"/p/demo-old/a.ts", 0x1000, false},         // a sibling sharing the prefix
             {"/p/other/b.ts", 0x1000, true},
             {"/elsewhere/a.ts", 0x1000, false},
             {"", 0x4, true},                             // events lost
             {"/elsewhere", 0x20, true},                  // a root moved
             {"/p/demo/a.ts", 0x10, false},               // history done alone
             {"/p/demo/noextension", 0x1000, false},
         }) {
        // The flags print in decimal on a failure, so 0x1000 shows as 4096.
        EXPECT_EQ(SourceEventWatcher::isRelevant(c.path, c.flags, roots), c.relevant) << c.path << " " << c.flags;
    }
}

TEST(SourceEventWatcherFilter, QuietPeriodInNanoseconds) {
    // A negative period becomes 0. The 2.5 s case gives 2500000000, which does not fit in a signed
    // 32-bit integer.
    for (auto [seconds, ns] : std::vector<std::pair<double, std::int64_t>>{{0.25, 250000000}, {-1, 0}, {2.5, 2500000000}}) {
        SourceEventWatcher watcher({}, seconds, [] {});
        EXPECT_EQ(watcher.debounceNanoseconds(), ns);
        EXPECT_FALSE(watcher.isWatching());
    }
}

TEST_F(WatchedProject, OneSaveCallsOnceAfterTheQuietPeriod) {
    save(root / "src" / "a.tsx", "export default 2;\n");
    ASSERT_TRUE(scheduled(1));
    settle();
    // Stops 0.01 s short of the quiet period; the short real wait after it lets a premature call
    // show itself.
    clock->advance(0.24);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls.load(), 0);
    clock->advance(0.01);
    EXPECT_TRUE(waitFor([&] { return calls.load() == 1; }));
}

TEST_F(WatchedProject, TenSavesApartByLessThanTheQuietPeriodCallOnce) {
    for (int i = 1; i <= 10; ++i) {
        save(root / "src" / "a.tsx", "export default " + std::to_string(i) + ";\n");
        ASSERT_TRUE(scheduled(static_cast<std::uint64_t>(i)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the save's later events arrive too
        // Ten steps of 0.1 s add up to a full second, four times the quiet period. No call comes
        // because each save restarts the period before 0.25 s have passed.
        clock->advance(0.1);
    }
    EXPECT_EQ(calls.load(), 0);
    EXPECT_TRUE(firesAfterQuiet(1));
    // Leaves time for an unwanted second call to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(WatchedProject, IgnoredPlacesAndKindsStayQuiet) {
    save(root / "README.md", "notes");
    save(root / ".secret.ts");
    save(root / ".cache" / "x.ts");
    save(root / "node_modules" / "pkg" / "index.js");
    save(root / "dist" / "x.js");
    // The dist and out folders are new here, so their own creation has to be ignored as well as
    // the files in them.
    save(root / "out" / "frame.png");
    EXPECT_TRUE(staysQuiet());
    save(root / "media" / "clip.MOV", "movie");
    EXPECT_TRUE(scheduled(clock->scheduledCount() + 1));
}

TEST_F(WatchedProject, NewFoldersCountAndTheirFilesAreWatched) {
    // An empty new folder is a change in itself, without a file in it.
    fs::create_directories(root / "scenes");
    ASSERT_TRUE(scheduled(1));
    EXPECT_TRUE(firesAfterQuiet(1));
    // The folder and its file appear almost together, so the file may be there before the new
    // folder is being watched. The change that follows checks that later writes inside it are
    // seen.
    save(root / "scenes" / "deep" / "b.ts");
    ASSERT_TRUE(scheduled(2));
    save(root / "scenes" / "deep" / "b.ts", "changed");
    ASSERT_TRUE(scheduled(3));
    EXPECT_TRUE(firesAfterQuiet(2));
}

TEST_F(WatchedProject, DeletingTheRootCalls) {
    // TearDown removes the root again, which is harmless when it is already gone.
    fs::remove_all(root);
    ASSERT_TRUE(scheduled(1));
    EXPECT_TRUE(firesAfterQuiet(1));
}

TEST_F(WatchedProject, AnnouncedPublicationIsSkippedOnce) {
    watcher->expectPublication(root / "movie.mp4");
    save(root / "movie.mp4", "frames"); // created: skipped; its writes still count
    ASSERT_TRUE(scheduled(1));
    EXPECT_TRUE(firesAfterQuiet(1));
    // Removing the announced file counts as a change, since the expectation covered only its
    // creation.
    fs::remove(root / "movie.mp4");
    ASSERT_TRUE(scheduled(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto before = clock->scheduledCount();
    // The expectation is used up: a second creation counts.
    std::ofstream(root / "movie.mp4").close();
    EXPECT_TRUE(scheduled(before + 1));
}

TEST_F(WatchedProject, AnnouncedPublicationAloneStaysQuiet) {
    watcher->expectPublication(root / "clip.mov");
    // Created by a rename, as an export's finished file arrives: one event, skipped.
    std::string pattern = (root / ".velbo-XXXXXX").string();
    // The dot in the name keeps this folder ignored while the file is written. It lies inside the
    // root, so the rename below is a plain move and not a copy with writes of its own.
    fs::path hidden = mkdtemp(pattern.data());
    std::ofstream(hidden / "clip.mov") << "movie";
    EXPECT_TRUE(staysQuiet());
    fs::rename(hidden / "clip.mov", root / "clip.mov");
    EXPECT_TRUE(staysQuiet());
    watcher->expectPublication(std::nullopt);
}

TEST(SourceEventWatcher, WatchesTheRealPathBehindALinkAndCallsOnTheRealClock) {
    std::string pattern = (fs::temp_directory_path() / "velbo-link-XXXXXX").string();
    fs::path base = mkdtemp(pattern.data());
    fs::create_directories(base / "real" / "src");
    fs::create_directory_symlink(base / "real", base / "link");
    // Guards the list, which the watcher's callback fills while the test thread polls it.
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> calls;
    {
        // The inner scope ends the watcher before its folder is removed. The guard taken later in
        // the scope is released before the watcher is destroyed, so a callback waiting for the
        // lock can still finish.
        SourceEventWatcher watcher({base / "link"}, 0.25, [&] {
            std::lock_guard guard(lock);
            calls.push_back(std::chrono::steady_clock::now());
        });
        ASSERT_TRUE(watcher.isWatching());
        // Taken before the save, so the measured time can only be longer than the quiet period and
        // the lower bound holds.
        auto saved = std::chrono::steady_clock::now();
        save(base / "link" / "src" / "a.tsx");
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard guard(lock);
            return !calls.empty();
        }));
        std::lock_guard guard(lock);
        // Not before the quiet period; the upper margin only catches a stuck timer.
        EXPECT_GE(calls.front() - saved, std::chrono::milliseconds(250));
        EXPECT_LT(calls.front() - saved, std::chrono::seconds(5));
    }
    // The file does not exist, so the link is resolved in its parent folder and the name is
    // appended.
    EXPECT_EQ(SourceEventWatcher::realPath(base / "link" / "later.mp4"), SourceEventWatcher::realPath(base / "real") + "/later.mp4");
    fs::remove_all(base);
}

TEST(SourceEventWatcher, UpdatingRootsStopsAndRetries) {
    std::string pattern = (fs::temp_directory_path() / "velbo-roots-XXXXXX").string();
    fs::path base = mkdtemp(pattern.data());
    SourceEventWatcher watcher({base / "missing"}, 0.25, [] {});
    EXPECT_FALSE(watcher.isWatching());
    fs::create_directory(base / "missing");
    watcher.update({base / "missing"}); // the same roots after a failed start: tried again
    EXPECT_TRUE(watcher.isWatching());
    // Another spelling of the same folder, which must leave the watcher running.
    watcher.update({base / "missing" / "."});
    EXPECT_TRUE(watcher.isWatching());
    watcher.update({});
    EXPECT_FALSE(watcher.isWatching());
    watcher.expectPublication(base / "x.mp4"); // nothing watched: nothing to do
    fs::remove_all(base);
}

TEST(InotifyStream, OverflowIsReportedAsLostEvents) {
    std::string pattern = (fs::temp_directory_path() / "velbo-flood-XXXXXX").string();
    fs::path base = mkdtemp(pattern.data());
    save(base / "a.ts");
    // Constructed but not started: the watch already collects events in the kernel while nothing
    // reads them, which is what lets the queue overflow.
    InotifyStream stream({base.string()});
    ASSERT_TRUE(stream.valid());
    // More events than the kernel queues (16384 by default) before anyone reads them.
    // Alternating files, since the kernel merges an event identical to the one before it.
    save(base / "b.ts");
    std::string files[2] = {(base / "a.ts").string(), (base / "b.ts").string()};
    for (int i = 0; i < 40000; ++i) {
        // A new time on each pass, changing only the file's metadata and not its content.
        timeval times[2] = {{i, 0}, {i, 0}};
        utimes(files[i % 2].c_str(), times);
    }
    std::atomic<bool> lost{false};
    ASSERT_TRUE(stream.start([&](InotifyStream::Batch batch) {
        for (const auto& event : batch) {
            // Tested as a bit, since an event may carry other flags too.
            if (event.flags & InotifyStream::kernelDropped) {
                // The filter has to let the loss through, or the watcher would never learn that it
                // missed changes.
                EXPECT_TRUE(SourceEventWatcher::isRelevant(event.path, event.flags, {base.string()}));
                lost = true;
            }
        }
    }));
    EXPECT_TRUE(waitFor([&] { return lost.load(); }));
    // The callback refers to the local flag, which is destroyed before the stream, so the stream
    // must stop first.
    stream.stop();
    fs::remove_all(base);
}
