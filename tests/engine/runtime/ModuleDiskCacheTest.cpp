/*
 * Runs the disk cache against a real scratch folder, storing small modules under digest keys and
 * reading them back. The fixture opens the cache on a "modules" subfolder before each test, and
 * tests that need another folder or a size limit open the same object again. Several tests go
 * behind the cache's back through entryPath, changing the stored file or its write time, then
 * check what find makes of it.
 */
#include "engine/runtime/ModuleDiskCache.hpp"

#include "tests/support/RunVelbo.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace velbo {
namespace {

namespace fs = std::filesystem;

// The imports and the async flag are fixed to values that differ from an empty module, so a round
// trip that dropped either would show.
TSXCompiler::Module module(const std::string& code) {
    TSXCompiler::Module m;
    m.code = code;
    m.imports = {"./a", "velbo"};
    m.async = true;
    return m;
}

Digest key(const std::string& text) { return Sha256::digest(text); }

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class ModuleDiskCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(TSXCompiler::identity()) << "the bundle names its compiler's version";
        cache.open(dir.path() / "modules");
    }
    test::TempDir dir;
    ModuleDiskCache cache;
};

TEST_F(ModuleDiskCacheTest, KeepsWhatItStoresUnderItsKeyOnly) {
    EXPECT_EQ(cache.find(key("a")), nullptr);
    cache.store(key("a"), module("exports.a = 1;\n\u00e9\0tail"));
    auto found = cache.find(key("a"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->code, "exports.a = 1;\n\u00e9\0tail");
    EXPECT_EQ(found->imports, (std::vector<std::string>{"./a", "velbo"}));
    EXPECT_TRUE(found->async);
    EXPECT_EQ(cache.find(key("b")), nullptr);

    // A cache that was never opened finds nothing, ignores stores and has no entry path. The other
    // tests may dereference entryPath only because the fixture has opened theirs.
    ModuleDiskCache closed;
    EXPECT_EQ(closed.find(key("a")), nullptr);
    closed.store(key("c"), module("c"));
    EXPECT_FALSE(closed.entryPath(key("c")));
}

TEST_F(ModuleDiskCacheTest, DamagedEntriesAreMissesAndAreReplaced) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
    };
    // The flipped byte and the other format both keep the file's size, since the replaced first
    // line is 24 bytes long like its substitute. A size check alone would therefore let them
    // through.
    const std::vector<Case> cases{
        {"cut short", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 3); }},
        {"a flipped byte", [](const fs::path& p) {
             std::string bytes = readFile(p);
             bytes[bytes.size() - 5] ^= 1;
             writeFile(p, bytes);
         }},
        {"longer", [](const fs::path& p) { writeFile(p, readFile(p) + " "); }},
        {"empty", [](const fs::path& p) { writeFile(p, ""); }},
        {"another format", [](const fs::path& p) { writeFile(p, "velbo compiled module 9\n" + readFile(p).substr(24)); }},
        {"a folder", [](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         }},
        {"a FIFO", [](const fs::path& p) {
             // Opening a FIFO for reading normally blocks until a writer comes, so a lookup that
             // simply opened the entry would hang here instead of failing.
             fs::remove(p);
             ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own key, so damage left by one cannot affect the next.
        Digest k = key(c.name);
        cache.store(k, module(c.name));
        fs::path entry = *cache.entryPath(k);
        c.damage(entry);
        EXPECT_EQ(cache.find(k), nullptr);
        if (fs::is_directory(entry)) continue; // never replaced by a rename, and never read
        cache.store(k, module(c.name));
        auto again = cache.find(k);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->code, c.name);
    }
}

TEST_F(ModuleDiskCacheTest, AFolderThatCannotBeMadeCachesNothing) {
    // The parent is a regular file, so no folder can be created below it.
    writeFile(dir.path() / "file", "x");
    cache.open(dir.path() / "file" / "modules");
    cache.store(key("a"), module("a"));
    EXPECT_EQ(cache.find(key("a")), nullptr);
}

TEST_F(ModuleDiskCacheTest, TrimsTheEntriesUnusedLongest) {
    // Entry size is measured with a probe instead of being assumed. The limit is then 4.5 entries:
    // four fit and a fifth must push one out. The probe is removed so that it doesn't count.
    std::string code(1000, 'x');
    cache.store(key("probe"), module(code));
    auto entrySize = fs::file_size(*cache.entryPath(key("probe")));
    fs::remove(*cache.entryPath(key("probe")));
    cache.open(dir.path() / "modules", entrySize * 4 + entrySize / 2);

    // Backdates an entry's file, giving m0 to m3 ages of 100, 99, 98 and 97 minutes. Without this,
    // files written within moments of each other would have no dependable order.
    auto age = [&](const std::string& name, int minutes) {
        fs::last_write_time(*cache.entryPath(key(name)), fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
    };
    for (int i = 0; i < 4; ++i) {
        cache.store(key("m" + std::to_string(i)), module(code));
        age("m" + std::to_string(i), 100 - i);
    }
    // m0 is the oldest written, but used just now.
    ASSERT_NE(cache.find(key("m0")), nullptr);
    // Five entries exceed the limit of 4.5. The lookup above has made m0 recent, so m1 is now the
    // oldest and is the one to go.
    cache.store(key("m4"), module(code));
    EXPECT_NE(cache.find(key("m0")), nullptr);
    EXPECT_EQ(cache.find(key("m1")), nullptr);
    EXPECT_NE(cache.find(key("m4")), nullptr);
    std::uintmax_t total = 0;
    for (const auto& e : fs::directory_iterator(dir.path() / "modules")) total += e.file_size();
    EXPECT_LE(total, entrySize * 4);
}

} // namespace
} // namespace velbo
