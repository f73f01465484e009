// The library's preview store on tiny projects: the signature's text and what changes it,
// the record file as another reader sees it and what the strict reader refuses, the poster
// rules, the stored file's replacement and the failures that keep the old file.
#include "studio/library/LibraryPreviewImages.hpp"
#include "studio/library/LibraryPreviewStore.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/Sha256.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// A film of `width` × `height` lasting 2 s whose whole stage is filled with the colour the
// TypeScript expression `fill` (of t) gives.
std::string film(int width, int height, const std::string& fill = "'#3080ff'", const std::string& title = "Tiny") {
    // The sizes go into the film's description, the evaluated frame and both nodes, so the filled
    // node covers the stage exactly. The title and fill are pasted in unescaped and must be valid
    // TypeScript where they land.
    std::string w = std::to_string(width), h = std::to_string(height);
    return "export default { title: '" + title + "', width: " + w + ", height: " + h + ", duration: 2, fps: 30,\n"
           "  scenes: [{ id: 'a', name: 'A', start: 0, duration: 2 }] };\n"
           "(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: " + w + ", height: " + h + ",\n"
           "  layers: [{ sceneId: 'a', root: { kind: 'node', x: 0, y: 0, w: " + w + ", h: " + h + ", children: [\n"
           "    { kind: 'node', x: 0, y: 0, w: " + w + ", h: " + h + ", fill: " + fill + " }] } }] });\n";
}

// The folder is resolved, while the id is just its last component. Error messages name the id,
// which is why they read "Cannot inspect p" and not a full path.
LibraryItem itemAt(const fs::path& folder, std::optional<std::string> entry = std::nullopt) {
    return LibraryItem{LibraryItem::resolved(folder), std::move(entry), folder.filename().string()};
}

// Runs the task on the shared pool and blocks until it ends. An error or a cancellation inside the
// task comes out of wait().
std::optional<LibraryPreview> cachedOf(LibraryPreviewStore& store, const LibraryItem& item) {
    return spawn(ThreadPool::shared(), store.cached(item)).wait();
}
LibraryPreview generated(LibraryPreviewStore& store, const LibraryItem& item) {
    return spawn(ThreadPool::shared(), store.generate(item)).wait();
}
// Passes a fresh token that nobody cancels, so the walk runs to its end or fails on its own.
std::string signatureOf(const LibraryPreviewStore& store, const LibraryItem& item) {
    return store.signature(item, CancellationToken());
}

// Sets both the access and the modification time, to the nanosecond. With the no-follow flag a
// link would get the time itself and its target would keep its own. It returns nothing because a
// fatal gtest assertion needs a void function.
void setTime(const fs::path& file, std::int64_t seconds, long nanoseconds) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// What python3's plistlib makes of a file: types, values and the JPEG sizes.
nlohmann::json plistlibRead(const fs::path& file) {
    // The JPEG size is read by stepping over segments from byte 2, after the start marker, until a
    // frame header appears. That header holds the height before the width, so the script swaps
    // them and returns width first.
    static const std::string script = R"(
import json, plistlib, struct, sys
def size(jpeg):
    i = 2
    while i < len(jpeg):
        marker = jpeg[i + 1]
        length = struct.unpack('>H', jpeg[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xC3:
            h, w = struct.unpack('>HH', jpeg[i + 5:i + 9])
            return [w, h]
        i += 2 + length
with open(sys.argv[1], 'rb') as f:
    head = f.read(8)
    f.seek(0)
    p = plistlib.load(f, fmt=plistlib.FMT_BINARY)
print(json.dumps({'head': head.decode(), 'keys': sorted(p.keys()),
    'types': {k: type(v).__name__ for k, v in p.items()},
    'timeTypes': sorted(set(type(t).__name__ for t in p['times'])),
    'width': p['width'], 'height': p['height'], 'fps': p['fps'], 'duration': p['duration'],
    'title': p['title'], 'signature': p['signature'], 'times': p['times'],
    'poster': size(p['poster']), 'atlas': size(p['atlas'])}))
)";
    Result r = runProgram("/usr/bin/python3", {"-c", script, file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // A failed run gives a null value and no parse error, so the caller can stop on is_null().
    return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
}

// Writes a property list made by python3's plistlib from `python` (a dict expression over
// `base`, the fields of a good record) and returns its bytes.
std::string plistlibWrite(const TempDir& dir, const std::string& python) {
    // The expression is pasted into the script as code and can start from `base` or ignore it.
    // With key sorting off, the fields keep the order of the dict.
    std::string script = "import plistlib, sys\n"
                         "base = dict(signature='0' * 64, width=320, height=180, fps=30.0, duration=2.0, title='T',\n"
                         "    times=[2.0 * (i + 0.5) / 15 for i in range(15)], poster=b'p', atlas=b'a')\n"
                         "record = " + python + "\n"
                         "open(sys.argv[1], 'wb').write(plistlib.dumps(record, fmt=plistlib.FMT_BINARY, sort_keys=False))\n";
    fs::path out = dir.path() / "written.plist";
    // Each case writes to the same path. Removing the file first means that a failed run cannot
    // hand back the record of an earlier case.
    fs::remove(out);
    Result r = runProgram("/usr/bin/python3", {"-c", script, out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return FileData::read(out);
}

QImage solid(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A good record of `item` made without running it: its current signature and small images.
LibraryPreviewRecord handMade(const LibraryPreviewStore& store, const LibraryItem& item) {
    LibraryPreviewRecord record;
    // True for the project as it is now: a file added, removed or rewritten afterwards makes the
    // record stale, unless it lies in a skipped place.
    record.signature = signatureOf(store, item);
    // This size need not agree with the film. The tests use it with a 32 × 18 project and the
    // record still counts as good, as cached() does not run the project to compare.
    record.width = 320;
    record.height = 180;
    record.fps = 30;
    record.duration = 2;
    record.title = "Tiny";
    // The middles of fifteen equal slots over 2 s: the first is 2 × 0.5 / 15, about 0.067, and the
    // last 2 × 14.5 / 15, about 1.933.
    for (int i = 0; i < 15; ++i) record.times.push_back(2.0 * (i + 0.5) / 15);
    record.poster = LibraryPreviewImages::jpeg(solid(16, 9, qRgb(200, 40, 40)), 92);
    // Five columns by three rows of tiles, so 40 × 18 pixels give tiles of 8 × 6. Green sets it
    // apart from the red poster.
    record.atlas = LibraryPreviewImages::jpeg(solid(40, 18, qRgb(40, 200, 40)), 84);
    return record;
}

// A JPEG file whose header claims another size than its data holds.
std::string claimingSize(std::string jpeg, int width, int height) {
    // Looks for the baseline frame header. After its two marker bytes come two of length and one
    // of precision, so the height starts at offset 5 and the width at 7, high byte first. A claim
    // of 16000 is written as 0x3E, 0x80.
    size_t at = jpeg.find("\xff\xc0");
    EXPECT_NE(at, std::string::npos);
    jpeg[at + 5] = static_cast<char>(height >> 8), jpeg[at + 6] = static_cast<char>(height & 0xff);
    jpeg[at + 7] = static_cast<char>(width >> 8), jpeg[at + 8] = static_cast<char>(width & 0xff);
    return jpeg;
}

// Puts bytes straight into the item's file, past the store's own writing, so broken records can be
// placed there too.
void writeRecord(const LibraryPreviewStore& store, const LibraryItem& item, const std::string& bytes) {
    // The store creates its folder only when it has something to write, so it may not exist yet.
    fs::create_directories(store.root());
    std::ofstream(store.file(item), std::ios::binary) << bytes;
}

TEST(LibraryPreviewStore, SignatureTextIsPathSizeAndTimeBitsSortedByComposedForm) {
    TempDir dir;
    // "e" + combining acute sorts after "f" once composed (U+00E9), before it as bytes.
    fs::path decomposed = dir.write("p/e\xcc\x81.txt", "abc");
    fs::path plain = dir.write("p/f.txt", "");
    setTime(decomposed, 978307201, 500000000); // 1.5 s after 2001
    setTime(plain, 978307200 - 10, 0);         // before 2001: negative seconds
    LibraryPreviewStore store(dir.path() / "cache");
    LibraryItem item = itemAt(dir.path() / "p");
    // One file's part of the text: path, size and time, parted by NUL characters. The time is a
    // double of seconds since the start of 2001, and its bits are written as a decimal integer, so
    // no rounding can hide a small change.
    auto lineOf = [](const fs::path& file, int size, double seconds) {
        return file.string() + '\0' + std::to_string(size) + '\0' + std::to_string(std::bit_cast<std::uint64_t>(seconds));
    };
    // Lines name the files under the item's folder as given.
    const fs::path first = item.directory / "f.txt", second = item.directory / "e\xcc\x81.txt";
    // 1.5 is 0x3FF8000000000000.
    std::string text = std::string("v1\0", 3) + lineOf(first, 0, -10.0) + '\0' + second.string() + std::string("\0" "3\0", 3) +
                       "4609434218613702656";
    // Entries are joined by NUL with none at the end. The text above splits "\0" from "3\0"
    // because "\03" would be read as a single octal escape, and it gives "v1\0" a length because
    // the string would otherwise stop before the NUL.
    EXPECT_EQ(signatureOf(store, item), Sha256::hex(Sha256::digest(text)));

    // A folder without files is the three characters alone.
    fs::create_directories(dir.path() / "empty" / "sub");
    // The empty folder `sub` adds nothing, since only files and links make entries.
    EXPECT_EQ(signatureOf(store, itemAt(dir.path() / "empty")), Sha256::hex(Sha256::digest(std::string("v1\0", 3))));
}

TEST(LibraryPreviewStore, WhatChangesTheSignature) {
    struct Case {
        const char* what;
        // Receives the project folder and a folder outside it that the project links to, and makes
        // one change between two signatures.
        std::function<void(const fs::path& project, const fs::path& outside)> change;
        bool changes;
    };
    // An entry's path, size and time count, so a change to any of them in a listed file shows. The
    // cases expected to leave the signature alone touch skipped folders, skipped files, the dates
    // of folders or what lies behind a link.
    const std::vector<Case> cases = {
        {"new content and time", [](const fs::path& p, const fs::path&) { std::ofstream(p / "src/a.ts") << "changed"; }, true},
        {"only the time", [](const fs::path& p, const fs::path&) { setTime(p / "src/a.ts", 1700000000, 1); }, true},
        {"a new file", [](const fs::path& p, const fs::path&) { std::ofstream(p / "b.ts") << ""; }, true},
        {"a new hidden file", [](const fs::path& p, const fs::path&) { std::ofstream(p / ".env") << ""; }, true},
        {"a deleted file", [](const fs::path& p, const fs::path&) { fs::remove(p / "src/a.ts"); }, true},
        {"a renamed file", [](const fs::path& p, const fs::path&) { fs::rename(p / "src/a.ts", p / "src/c.ts"); }, true},
        {"a new link", [](const fs::path& p, const fs::path& o) { fs::create_directory_symlink(o, p / "linked"); }, true},
        {"inside .git", [](const fs::path& p, const fs::path&) { std::ofstream(p / ".git/HEAD") << "x"; }, false},
        {"inside node_modules", [](const fs::path& p, const fs::path&) { std::ofstream(p / "node_modules/m/i.js") << "x"; }, false},
        {"inside nested dist", [](const fs::path& p, const fs::path&) { std::ofstream(p / "src/dist/o.js") << "x"; }, false},
        {"a new out, target and .build", [](const fs::path& p, const fs::path&) {
             for (const char* name : {"out", "target", ".build"}) {
                 fs::create_directories(p / name);
                 // The file matters here: an empty new folder would leave the signature alone
                 // whatever its name, so the skipped names would go untested.
                 std::ofstream(p / name / "f") << "x";
             }
         }, false},
        {".DS_Store files", [](const fs::path& p, const fs::path&) { std::ofstream(p / "src/.DS_Store") << "x"; }, false},
        {"a folder's own date", [](const fs::path& p, const fs::path&) { setTime(p / "src", 1600000000, 0); }, false},
        {"an empty new folder", [](const fs::path& p, const fs::path&) { fs::create_directories(p / "assets/more"); }, false},
        {"the cache folder inside the project", [](const fs::path& p, const fs::path&) { std::ofstream(p / "cache/x.plist") << "x"; }, false},
        {"behind a followed-looking link", [](const fs::path&, const fs::path& o) { std::ofstream(o / "more.txt") << "x"; }, false},
        {"Dist is not dist", [](const fs::path& p, const fs::path&) {
             fs::create_directories(p / "Dist");
             std::ofstream(p / "Dist/f") << "x";
         }, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::path project = dir.path() / "p";
        // The skipped folders are filled beforehand, so the cases that touch them change or add a
        // file in a folder that was already there.
        writeFiles(dir, {{"p/project.ts", film(32, 18)}, {"p/src/a.ts", "a"}, {"p/.git/HEAD", "h"}, {"p/node_modules/m/i.js", "i"},
                         {"p/src/dist/o.js", "o"}, {"p/cache/old.plist", "c"}, {"outside/x.txt", "x"}});
        // Present in both signatures. A link counts as an entry of its own, but what lies behind
        // it does not, so a file added outside must not show.
        fs::create_directory_symlink(dir.path() / "outside", project / "link");
        // The cache lies inside the project on purpose. If its files counted, storing a preview
        // would itself make that preview stale.
        LibraryPreviewStore store(project / "cache");
        LibraryItem item = itemAt(project);
        std::string before = signatureOf(store, item);
        c.change(project, dir.path() / "outside");
        EXPECT_EQ(signatureOf(store, item) != before, c.changes) << c.what;
    }
}

TEST(LibraryPreviewStore, UnlistableFoldersArePassedOver) {
    if (::geteuid() == 0) GTEST_SKIP() << "every folder is listable for root";
    TempDir dir;
    writeFiles(dir, {{"p/project.ts", film(32, 18)}, {"p/locked/secret.ts", "s"}});
    LibraryPreviewStore store(dir.path() / "cache");
    LibraryItem item = itemAt(dir.path() / "p");
    // Taken while the folder can still be read, to show below that locking it removes its file
    // from the signature.
    const std::string open = signatureOf(store, item);
    fs::permissions(dir.path() / "p/locked", fs::perms::none);
    std::string locked = signatureOf(store, item);
    // Access is given back before the checks, so that the folder can be moved and the temporary
    // directory can be removed.
    fs::permissions(dir.path() / "p/locked", fs::perms::owner_all);
    EXPECT_NE(locked, open);
    fs::rename(dir.path() / "p/locked", dir.path() / "locked");
    // Moving the folder out of the project gives the same signature as locking it did: an
    // unreadable folder adds no entry and raises no error.
    EXPECT_EQ(locked, signatureOf(store, item)) << "as if the folder's files were not there";
}

TEST(LibraryPreviewStore, SignatureFailures) {
    TempDir dir;
    LibraryPreviewStore store(dir.path() / "cache");
    // The id differs from the folder's name here, which shows that the message takes the id.
    LibraryItem missing{dir.path() / "gone", std::nullopt, "lib/gone"};
    EXPECT_EQ(errorOf([&] { signatureOf(store, missing); }), "Cannot inspect lib/gone");
    // cached() hands the signature's error on rather than answering "nothing".
    writeFiles(dir, {{"p/project.ts", film(32, 18)}});
    LibraryItem item = itemAt(dir.path() / "p");
    // A good record is stored first, so cached() has a file to answer from and must still report
    // that the project is gone.
    writeRecord(store, item, handMade(store, item).encode());
    fs::rename(dir.path() / "p", dir.path() / "q");
    EXPECT_EQ(errorOf([&] { cachedOf(store, item); }), "Cannot inspect p");
    CancellationToken cancelled;
    // Cancelled before the walk begins. The folder `q` exists, so a missing project cannot be the
    // cause of the exception.
    cancelled.cancel();
    EXPECT_THROW(store.signature(itemAt(dir.path() / "q"), cancelled), CancellationError);
}

TEST(LibraryPreviewStore, CachedRefusesInconsistentRecords) {
    TempDir dir;
    writeFiles(dir, {{"p/project.ts", film(32, 18)}});
    LibraryPreviewStore store(dir.path() / "cache");
    LibraryItem item = itemAt(dir.path() / "p");
    const LibraryPreviewRecord good = handMade(store, item);
    // The largest double under 2, the last time that is still within a film of 2 s.
    const double below = std::nextafter(2.0, 0.0);
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::function<void(LibraryPreviewRecord&)> change;
        bool usable;
    };
    // A usable record has exactly fifteen times, each at least 0 and below the duration, finite
    // positive numbers, and an atlas that divides into 5 × 3 tiles. A width of 2^40 fits the
    // record's 64-bit field but not an int. Images are judged by both the size they claim and the
    // data they hold.
    const std::vector<Case> cases = {
        {"good", [](LibraryPreviewRecord&) {}, true},
        {"a time just below the duration", [&](LibraryPreviewRecord& r) { r.times[14] = below; }, true},
        {"descending times are not checked", [](LibraryPreviewRecord& r) { std::swap(r.times[0], r.times[1]); }, true},
        {"14 times", [](LibraryPreviewRecord& r) { r.times.pop_back(); }, false},
        {"16 times", [](LibraryPreviewRecord& r) { r.times.push_back(1); }, false},
        {"a time equal to the duration", [](LibraryPreviewRecord& r) { r.times[14] = 2; }, false},
        {"a negative time", [](LibraryPreviewRecord& r) { r.times[0] = -0.01; }, false},
        {"fps 0", [](LibraryPreviewRecord& r) { r.fps = 0; }, false},
        {"fps infinite", [&](LibraryPreviewRecord& r) { r.fps = infinity; }, false},
        {"fps not a number", [](LibraryPreviewRecord& r) { r.fps = std::nan(""); }, false},
        {"duration infinite", [&](LibraryPreviewRecord& r) { r.duration = infinity; }, false},
        {"width 0", [](LibraryPreviewRecord& r) { r.width = 0; }, false},
        {"height -1", [](LibraryPreviewRecord& r) { r.height = -1; }, false},
        {"width beyond an int", [](LibraryPreviewRecord& r) { r.width = std::int64_t(1) << 40; }, false},
        {"another signature", [](LibraryPreviewRecord& r) { r.signature[0] = r.signature[0] == 'a' ? 'b' : 'a'; }, false},
        {"atlas width not a multiple of 5",
         [](LibraryPreviewRecord& r) { r.atlas = LibraryPreviewImages::jpeg(solid(41, 18, qRgb(0, 0, 0)), 84); }, false},
        {"atlas height not a multiple of 3",
         [](LibraryPreviewRecord& r) { r.atlas = LibraryPreviewImages::jpeg(solid(40, 19, qRgb(0, 0, 0)), 84); }, false},
        {"a poster that is no image", [](LibraryPreviewRecord& r) { r.poster = "not a JPEG"; }, false},
        {"a poster claiming 16000 × 16000 pixels", [](LibraryPreviewRecord& r) { r.poster = claimingSize(r.poster, 16000, 16000); }, false},
        {"an atlas claiming 5000 × 3", [](LibraryPreviewRecord& r) { r.atlas = claimingSize(r.atlas, 5000, 3); }, false},
        {"an atlas cut short", [](LibraryPreviewRecord& r) { r.atlas.resize(r.atlas.size() / 2); }, false},
    };
    for (const Case& c : cases) {
        // Each case changes its own copy, so the faults do not add up and a refusal can be put
        // down to one field.
        LibraryPreviewRecord record = good;
        c.change(record);
        // encode() takes the inconsistent values as they are, so the refusal has to come from
        // cached() on reading them back.
        writeRecord(store, item, record.encode());
        auto preview = cachedOf(store, item);
        EXPECT_EQ(preview.has_value(), c.usable) << c.what;
        if (preview) {
            EXPECT_EQ(preview->frames.size(), 15u);
            // The sheet of 40 × 18 is cut into five columns and three rows, giving 8 × 6 for each
            // tile, the last one included.
            EXPECT_EQ(preview->frames[14].size(), QSize(8, 6));
            EXPECT_EQ(preview->times, record.times);
            EXPECT_EQ(preview->title, "Tiny");
            // Tiles are cut from the decoded sheet: green, as drawn.
            EXPECT_NEAR(qGreen(preview->frames[7].pixel(4, 3)), 200, 4) << c.what;
        }
    }
    // Files that are no record at all, and no file.
    std::string bytes = good.encode();
    // An empty file, a bare header, a record without its last byte and a list in XML form. A
    // binary list ends in a trailer that locates its objects, so losing even one byte breaks it.
    for (const std::string& broken : {std::string(), std::string("bplist00"), bytes.substr(0, bytes.size() - 1),
                                      std::string("<?xml version=\"1.0\"?><plist/>")}) {
        writeRecord(store, item, broken);
        // Prints the length, which is enough to tell the four inputs apart.
        EXPECT_FALSE(cachedOf(store, item)) << broken.size();
    }
    // A file that is not there counts as no preview, just like an unreadable one, and is not an
    // error.
    fs::remove(store.file(item));
    EXPECT_FALSE(cachedOf(store, item));
}

TEST(LibraryPreviewStore, RecordsReadByAnotherReaderAndRefusedWhenNotOurShape) {
    TempDir dir;
    // Our record through plistlib: a UTF-16 title, a width that needs more than one byte.
    LibraryPreviewRecord record;
    // Decoding checks only the shape. With two times and an atlas of two bytes this record would
    // be refused by cached(), yet it must survive encode() and decode() unchanged.
    record.signature = std::string(64, 'f');
    // Above 65535, so two bytes are not enough for it.
    record.width = 70000;
    record.height = 1;
    record.fps = 29.97;
    record.duration = 1e-3;
    // Includes a character outside the basic plane, which UTF-16 stores as two units. Its length
    // must therefore be counted in units and not in characters.
    record.title = "预览 🎬 ok";
    record.times = {0.25, 0.5};
    // A binary list keeps lengths below 15 in the type byte. 300 needs a separate count, and one
    // wider than a byte.
    record.poster = std::string(300, 'p');
    record.atlas = "\xff\xd8";
    fs::path file = dir.write("ours.plist", record.encode());
    Result r = runProgram("/usr/bin/python3", {"-c",
        "import plistlib, sys, json\n"
        "p = plistlib.load(open(sys.argv[1], 'rb'))\n"
        "print(json.dumps([p['width'], p['fps'], p['duration'], p['title'], p['times'], len(p['poster']), p['atlas'].hex()]))",
        file.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(R"([70000, 29.97, 0.001, "预览 🎬 ok", [0.25, 0.5], 300, "ffd8"])"));
    // Equality covers the whole record, so a field lost or rounded on the way would show here.
    EXPECT_EQ(LibraryPreviewRecord::decode(record.encode()), record);

    // plistlib's own layout of the same nine keys reads; anything else does not.
    struct Case {
        const char* python;
        bool reads;
    };
    // Types are strict in both directions: 320.0 is refused for the width, and a whole 30 for the
    // rate, as is one integer among the times. The long title, the forty equal times and the 70000
    // bytes make a foreign writer use wider counts and possibly shared objects, and these must
    // still read.
    for (const Case& c : std::vector<Case>{
             {"base", true},
             {"dict(base, title='é' * 20, times=[0.1] * 40, poster=b'x' * 70000)", true},
             {"dict(base, extra=1)", false},
             {"{k: v for k, v in base.items() if k != 'atlas'}", false},
             {"dict(base, width=320.0)", false},
             {"dict(base, fps=30)", false},
             {"dict(base, times=[0.5, 1])", false},
             {"dict(base, title=b'T')", false},
             {"dict(base, poster='p')", false},
             {"[base]", false},
         }) {
        EXPECT_EQ(LibraryPreviewRecord::decode(plistlibWrite(dir, c.python)).has_value(), c.reads) << c.python;
    }
    EXPECT_EQ(LibraryPreviewRecord::decode(plistlibWrite(dir, "dict(base, title='预览')"))->title, "预览");
}

TEST(LibraryPreviewStore, AreaAveragingIntoTiles) {
    // Four columns 0, 100, 200, 40 into two: the means of each pair; into three: thirds
    // of the middle columns shared.
    QImage frame(4, 1, QImage::Format_RGB32);
    const int values[] = {0, 100, 200, 40};
    // Blue is always 255 minus red, so the two channels must still add up to 255 after averaging.
    // The loop below uses this as a second check on every pixel.
    for (int x = 0; x < 4; ++x) frame.setPixel(x, 0, qRgb(values[x], 0, 255 - values[x]));
    struct Case {
        int width;
        std::vector<int> red;
    };
    // With three columns each target covers 4/3 source columns. The first is (0 + 100/3) / (4/3) =
    // 25, the second (200/3 + 400/3) / (4/3) = 150 and the third (200/3 + 40) / (4/3) = 80. One
    // column gives 340 / 4 = 85, and four copy the source.
    for (const Case& c : {Case{2, {50, 120}}, Case{3, {25, 150, 80}}, Case{1, {85}}, Case{4, {0, 100, 200, 40}}}) {
        // Two pixels wider than the tile and three rows high, so the tile at (1, 1) has a border
        // of one pixel that must keep its colour.
        QImage sheet = solid(c.width + 2, 3, qRgb(1, 2, 3));
        LibraryPreviewImages::shrinkInto(frame, sheet, QRect(1, 1, c.width, 1));
        for (int x = 0; x < c.width; ++x) {
            EXPECT_EQ(qRed(sheet.pixel(1 + x, 1)), c.red[static_cast<size_t>(x)]) << c.width << " " << x;
            EXPECT_EQ(qRed(sheet.pixel(1 + x, 1)) + qBlue(sheet.pixel(1 + x, 1)), 255) << c.width << " " << x;
        }
        // Nothing outside the tile is touched.
        EXPECT_EQ(sheet.pixel(0, 1), qRgb(1, 2, 3));
        EXPECT_EQ(sheet.pixel(c.width + 1, 1), qRgb(1, 2, 3));
        EXPECT_EQ(sheet.pixel(1, 0), qRgb(1, 2, 3));
    }
}

TEST(LibraryPreviewStore, WrittenFilesAsPlistlibReadsThem) {
    struct Case {
        int width, height;
        std::array<int, 2> poster, atlas;
    };
    // The poster's long side is 512 and a tile's is 256, both in the film's proportions. For 320 ×
    // 180 the atlas is thus 5 × 256 by 3 × 144, which is 1280 × 432; for the upright film it is 5
    // × 144 by 3 × 256. The small film is scaled up to reach these sizes.
    for (const Case& c : {Case{320, 180, {512, 288}, {1280, 432}}, Case{180, 320, {288, 512}, {720, 768}}}) {
        TempDir dir;
        writeFiles(dir, {{"p/project.ts", film(c.width, c.height)}});
        LibraryPreviewStore store(dir.path() / "cache");
        LibraryItem item = itemAt(dir.path() / "p");
        LibraryPreview preview = generated(store, item);
        EXPECT_EQ(fileNames(store.root()), std::set<std::string>{store.file(item).filename().string()}) << "no temporary file stays";

        nlohmann::json read = plistlibRead(store.file(item));
        // A null value means the Python reader failed, and the lookups below would have nothing to
        // work on.
        ASSERT_FALSE(read.is_null());
        EXPECT_EQ(read["head"], "bplist00");
        EXPECT_EQ(read["keys"], nlohmann::json({"atlas", "duration", "fps", "height", "poster", "signature", "times", "title", "width"}));
        // The rate and the duration are whole numbers here but must be stored as floats, because
        // the reader refuses an integer in their place.
        EXPECT_EQ(read["types"], nlohmann::json({{"signature", "str"}, {"width", "int"}, {"height", "int"}, {"fps", "float"},
                                                 {"duration", "float"}, {"title", "str"}, {"times", "list"}, {"poster", "bytes"},
                                                 {"atlas", "bytes"}}));
        EXPECT_EQ(read["timeTypes"], nlohmann::json({"float"}));
        EXPECT_EQ(read["width"], c.width);
        EXPECT_EQ(read["height"], c.height);
        EXPECT_EQ(read["fps"], 30.0);
        EXPECT_EQ(read["duration"], 2.0);
        EXPECT_EQ(read["title"], "Tiny");
        EXPECT_EQ(read["signature"], signatureOf(store, item));
        std::vector<double> times = read["times"];
        ASSERT_EQ(times.size(), 15u);
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        EXPECT_GE(times.front(), 0);
        EXPECT_LT(times.back(), 2.0);
        // The poster time, a third of the film, takes the place of a slot's middle. Slots are 2/15
        // s long and 2/3 s falls in slot 5, whose middle would have been 11/15.
        EXPECT_EQ(times[5], 2.0 / 3);
        // The other slots keep their middles: half a slot, 1/15 s, for the first.
        EXPECT_EQ(times[0], 2.0 * 0.5 / 15);
        EXPECT_EQ(read["poster"], nlohmann::json(c.poster));
        EXPECT_EQ(read["atlas"], nlohmann::json(c.atlas));

        // The preview handed back, and the same again from the file.
        EXPECT_EQ(preview.poster.size(), QSize(c.poster[0], c.poster[1]));
        ASSERT_EQ(preview.frames.size(), 15u);
        // An atlas of 1280 × 432 gives tiles of 256 × 144, and one of 720 × 768 gives 144 × 256.
        EXPECT_EQ(preview.frames[3].size(), QSize(c.atlas[0] / 5, c.atlas[1] / 3));
        EXPECT_EQ(preview.times, times);
        QRgb middle = preview.frames[9].pixel(preview.frames[9].width() / 2, preview.frames[9].height() / 2);
        // The film is filled with #3080ff. The margin of 4 leaves room for the loss in JPEG
        // compression.
        EXPECT_NEAR(qRed(middle), 0x30, 4);
        EXPECT_NEAR(qGreen(middle), 0x80, 4);
        EXPECT_NEAR(qBlue(middle), 0xff, 4);
        // Reads the file back with no change to the project in between, so the signature still
        // fits and the same times must return.
        auto again = cachedOf(store, item);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->times, times);
        EXPECT_EQ(again->width, c.width);
    }
}

TEST(LibraryPreviewStore, PosterRules) {
    // The stage is black before 1.2 s and then green by 100 per second, so a poster's green
    // tells its time; times[5] is 2/3 s, times[9] 19/15 s.
    const std::string lateGreen = "t < 1.2 ? '#000000' : 'rgb(0,' + Math.round(t * 100) + ',0)'";
    const double below = std::nextafter(2.0, 0.0);
    struct Case {
        const char* what;
        std::string fill;
        std::string meta; // project.meta; "" for none
        int slot;         // the slot that holds the poster time
        double slotTime;
        int posterGreen;  // the poster's green, -1: black
    };
    // Without a valid wish the poster time is a third of the way, and a black frame there starts a
    // search for the nearest one that is not black. With lateGreen, slot 8 at 17/15 s is still
    // black and slot 9 at 19/15 s is the first to show, with green 127. A requested time is used
    // as it stands, even if black: 0.5 s falls in slot 3, as 0.5 / (2/15) = 3.75.
    const std::vector<Case> cases = {
        {"a third of the way, not blank", "'rgb(0,' + Math.round(t * 100) + ',0)'", "", 5, 2.0 / 3, 67},
        {"black at the slot: the nearest non-black frame", lateGreen, "", 5, 2.0 / 3, 127},
        {"black throughout: the slot's frame", "'#000000'", "", 5, 2.0 / 3, -1},
        {"asked for, even black", lateGreen, R"({"preview": {"poster": 0.5}})", 3, 0.5, -1},
        {"asked for at the duration: slot 14, just below", lateGreen, R"({"preview": {"poster": 2}})", 14, below, 200},
        {"negative: a third with the search", lateGreen, R"({"preview": {"poster": -1}})", 5, 2.0 / 3, 127},
        {"above the duration: the same", lateGreen, R"({"preview": {"poster": 2.5}, "other": [1]})", 5, 2.0 / 3, 127},
        {"not a number: the same", lateGreen, R"({"preview": {"poster": "1.5"}})", 5, 2.0 / 3, 127},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFiles(dir, {{"p/project.ts", film(64, 36, c.fill)}});
        // An empty text leaves the file out altogether, the ordinary case of a project that asks
        // for nothing.
        if (!c.meta.empty()) dir.write("p/project.meta", c.meta);
        LibraryPreviewStore store(dir.path() / "cache");
        LibraryItem item = itemAt(dir.path() / "p");
        LibraryPreview preview = generated(store, item);
        // The search changes only the poster's picture. Slot 5 stays at 2/3 s even when the poster
        // was taken from slot 9.
        EXPECT_EQ(preview.times[static_cast<size_t>(c.slot)], c.slotTime) << c.what;
        EXPECT_TRUE(std::is_sorted(preview.times.begin(), preview.times.end())) << c.what;
        QRgb middle = preview.poster.pixel(preview.poster.width() / 2, preview.poster.height() / 2);
        // The marker -1 is raised to 0, the green of a black frame. The margin of 3 covers
        // compression.
        EXPECT_NEAR(qGreen(middle), std::max(c.posterGreen, 0), 3) << c.what;
        // What generate() writes must pass the reader's own rules. A poster asked for at exactly 2
        // s would fail them, which is why its slot is set just below.
        EXPECT_TRUE(cachedOf(store, item)) << c.what;
    }
}

TEST(LibraryPreviewStore, PosterTimeFromTheMetadataBesideTheEntry) {
    TempDir dir;
    writeFiles(dir, {{"p/project.ts", film(32, 18)}, {"p/project.meta", R"({"preview": {"poster": 1}})"},
                     {"p/examples/e/project.ts", film(32, 18)}, {"p/examples/e/project.meta", R"({"preview": {"poster": 0.25}})"},
                     {"p/examples/f/project.ts", film(32, 18)}, {"secret/project.meta", R"({"preview": {"poster": 1.5}})"},
                     {"p/examples/g/project.ts", film(32, 18)}, {"p/examples/g/real.meta", R"({"preview": {"poster": 0.75}})"}});
    // This link leads out of the project, so the time behind it is not taken and the example has
    // no poster time.
    fs::create_symlink(dir.path() / "secret/project.meta", dir.path() / "p/examples/f/project.meta");
    // A link to a file in the same folder is followed, so this example gets 0.75.
    fs::create_symlink("real.meta", dir.path() / "p/examples/g/project.meta");
    fs::path p = LibraryItem::resolved(dir.path() / "p");
    struct Case {
        std::optional<std::string> entry;
        std::optional<double> poster;
    };
    for (const Case& c : {Case{std::nullopt, 1.0}, Case{"examples/e/project.ts", 0.25}, Case{"examples/f/project.ts", std::nullopt},
                          Case{"examples/g/project.ts", 0.75}}) {
        // The 2 is the film's duration, against which a requested time is judged. Without an entry
        // the metadata in the project folder counts; with one, the metadata beside the entry does,
        // and the project's 1.0 is not used as a fallback.
        EXPECT_EQ(LibraryPreviewStore::posterTime(LibraryItem{p, c.entry, "p"}, 2), c.poster) << c.entry.value_or("-");
    }
    // The example and its project have files of their own.
    LibraryPreviewStore store(dir.path() / "cache");
    // The entry is part of what names the file. Sharing one would let an example and its project
    // overwrite each other's preview.
    EXPECT_NE(store.file(LibraryItem{p, std::nullopt, "p"}), store.file(LibraryItem{p, "examples/e/project.ts", "p/examples/e"}));
}

// Touches a file of the project between the generation's two signature walks.
class ChangingStore final : public LibraryPreviewStore {
public:
    using LibraryPreviewStore::LibraryPreviewStore;
    std::string signature(const LibraryItem& item, const CancellationToken& cancel) const override {
        // generate() takes the signature once before rendering and once before storing. Adding the
        // file at the start of the second call makes the two differ, just as an edit during
        // rendering would.
        if (++calls_ == 2) std::ofstream(item.directory / "touched.txt") << "new";
        return LibraryPreviewStore::signature(item, cancel);
    }
    // Mutable because signature() is const. The test also reads it to confirm that both walks took
    // place.
    mutable int calls_ = 0;
};

TEST(LibraryPreviewStore, AProjectChangedDuringGenerationKeepsTheOldFile) {
    TempDir dir;
    writeFiles(dir, {{"p/project.ts", film(32, 18)}});
    LibraryItem item = itemAt(dir.path() / "p");
    LibraryPreviewStore plain(dir.path() / "cache");
    // Stores a good file first, so there is something the failed generation could damage.
    generated(plain, item);
    const std::string old = FileData::read(plain.file(item));

    // Uses the same cache folder as the plain store, so both name the same file for this item.
    ChangingStore changing(dir.path() / "cache");
    EXPECT_EQ(errorOf([&] { generated(changing, item); }), "Project changed during preview generation");
    EXPECT_EQ(changing.calls_, 2);
    EXPECT_EQ(FileData::read(plain.file(item)), old);
    EXPECT_FALSE(cachedOf(plain, item)) << "the old file no longer fits the changed project";

    // Cancelled before it starts: nothing written, the old file stays.
    CancellationToken cancelled;
    cancelled.cancel();
    // The token is already cancelled when the task is handed over, so wait() must throw for both
    // operations and the stored bytes must stay the same.
    EXPECT_THROW(spawn(ThreadPool::shared(), plain.generate(item), cancelled).wait(), CancellationError);
    EXPECT_THROW(spawn(ThreadPool::shared(), plain.cached(item), cancelled).wait(), CancellationError);
    EXPECT_EQ(FileData::read(plain.file(item)), old);

    // A new generation replaces the file, with the new signature.
    generated(plain, item);
    // The film draws the same pictures as before, but touched.txt now belongs to the signature, so
    // the bytes differ.
    EXPECT_NE(FileData::read(plain.file(item)), old);
    EXPECT_TRUE(cachedOf(plain, item));
    EXPECT_EQ(fileNames(plain.root()), std::set<std::string>{plain.file(item).filename().string()}) << "no temporary files";
}

TEST(LibraryPreviewStore, ProjectsThatGiveNoPreviewWriteNothing) {
    // film() takes whole numbers, so the width of 0.4 is put in afterwards by replacing the first
    // "width: 1,", nine characters long, which stands in the film's description.
    TempDir dir;
    // A stage of 0.4 × 1080 rounds to no width at all; one of 20000 × 1 to a renderer
    // height of none.
    dir.write("thin/project.ts", film(1, 1080).replace(film(1, 1080).find("width: 1,"), 9, "width: 0.4,"));
    dir.write("wide/project.ts", film(20000, 1));
    dir.write("broken/project.ts", "throw new Error('broken on purpose');\n");
    LibraryPreviewStore store(dir.path() / "cache");
    struct Failing {
        const char* folder;
        const char* message;
    };
    // Two projects fail on their size and one in its own script. All must reach the caller as
    // errors from wait().
    for (const Failing& f : {Failing{"thin", "Invalid preview dimensions"},
                             Failing{"wide", "Output dimensions must be between 1 and 16384 pixels"},
                             Failing{"broken", "broken on purpose"}}) {
        LibraryItem failing = itemAt(dir.path() / f.folder);
        // Searches for the message inside the error, as a script's error may carry more text
        // around it.
        EXPECT_NE(errorOf([&] { generated(store, failing); }).find(f.message), std::string::npos) << f.folder;
    }
    // The folder is made only for a write, so its absence shows that none of the three got that
    // far.
    EXPECT_FALSE(fs::exists(store.root()));
}

TEST(LibraryPreviewStore, CancelledWhileRenderingStopsBetweenFramesAndWritesNothing) {
    TempDir dir;
    // Each frame takes 1 s of script time: fifteen would take 15 s, far past the bound
    // below even on a loaded machine, while stopping at the next frame takes about one.
    writeFiles(dir, {{"p/project.ts", film(32, 18, "(() => { const end = Date.now() + 1000; while (Date.now() < end) {} return '#ffffff'; })()")}});
    LibraryPreviewStore store(dir.path() / "cache");
    LibraryItem item = itemAt(dir.path() / "p");
    // Started before the task, so the measured time includes any wait for a free thread.
    auto started = std::chrono::steady_clock::now();
    auto handle = spawn(ThreadPool::shared(), store.generate(item));
    // Half a second is shorter than the script of one frame, so the cancel comes before even the
    // first frame can be finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    handle.cancel();
    EXPECT_THROW(handle.wait(), CancellationError);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 8.0)
        << "the generation stops at the next frame rather than after all fifteen";
    // No cache folder means that neither a preview nor a temporary file was written after the
    // cancel.
    EXPECT_FALSE(fs::exists(store.root()));
}

} // namespace
} // namespace velbo::test
