/*
 * Exercises the byte-level helpers on real compressed data and real file-system entries. Raw
 * deflate streams are made with zlib and must inflate back to their input, while damaged ones
 * throw. The reading tests create files, a link, FIFOs and folders under the temporary folder and
 * check which are read, which throw RuzodiError with an exact message and which give an empty
 * optional. The last test covers UTF-8 validation and repair.
 */
#include "engine/base/FileData.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/Utf8.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace velbo {
namespace {

// The negative window size makes zlib write a bare deflate stream without header or checksum.
// deflateBound gives the largest possible output, so a single deflate call with Z_FINISH completes
// the stream, and total_out then trims the buffer. Empty input still yields a few bytes.
std::string deflateRaw(const std::string& input) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, input.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(FileData, InflatesRawDeflateOfAnySize) {
    std::string big;
    for (int i = 0; i < 200000; ++i) big += "line " + std::to_string(i) + "\n"; // compresses far more than 4:1
    for (const std::string& input : {std::string(), std::string("x"), big})
        EXPECT_EQ(FileData::inflateRaw(deflateRaw(input), "t"), input);
}

// Half a stream ends before its final block does. In the second input the first three bits, all
// ones, announce a final block of the reserved type 3, which no decoder accepts.
TEST(FileData, DamagedOrTruncatedDataIsAnError) {
    std::string packed = deflateRaw(std::string(10000, 'a') + "tail");
    EXPECT_THROW(FileData::inflateRaw(packed.substr(0, packed.size() / 2), "t"), RuzodiError);
    EXPECT_THROW(FileData::inflateRaw("\xff\xff\xff\xff", "t"), RuzodiError);
}

// A FIFO would block and a device never end: both are refused at once, for reading
// here and for libraries that open files by name.
TEST(FileData, ReadsRegularFilesOnly) {
    // The process id keeps test processes running side by side apart, as mkfifo fails on a name
    // that exists.
    std::string fifo = ::testing::TempDir() + "velbo-fifo-" + std::to_string(::getpid());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        // Stays empty if nothing is thrown, so a read that wrongly succeeds fails the comparison
        // below.
        std::string error;
        try {
            FileData::read(path);
        } catch (const RuzodiError& e) {
            error = e.description();
        }
        EXPECT_EQ(error, "Cannot read " + path + ": not a regular file");
        EXPECT_THROW(FileData::requireRegular(path), RuzodiError) << path;
    }
    ::unlink(fifo.c_str());
    EXPECT_NO_THROW(FileData::requireRegular("/nonexistent/velbo")); // the library reports it
}

// The head of a file: cut at the limit, never through a link, never waiting on a FIFO.
TEST(FileData, ReadsTheHeadOfARegularFile) {
    std::string dir = ::testing::TempDir() + "velbo-head-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::string file = dir + "/file", link = dir + "/link", fifo = dir + "/fifo";
    FILE* out = std::fopen(file.c_str(), "wb");
    std::string bytes;
    for (int i = 0; i < 100000; ++i) bytes += static_cast<char>('a' + i % 26);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(FileData::readHead(file, 65536), bytes.substr(0, 65536));
    EXPECT_EQ(FileData::readHead(file, 200000), bytes);
    EXPECT_EQ(FileData::readHead(file, 0), "");
    // The link points to a readable file, so its refusal is about the link itself; the text is the
    // system's for ELOOP, which open gives for a link under O_NOFOLLOW.
    const std::pair<std::string, std::string> refused[] = {
        {link, "Too many levels of symbolic links"}, {fifo, "not a regular file"},
        {dir, "Is a directory"}, {dir + "/missing", "No such file or directory"}};
    for (const auto& [path, why] : refused) {
        std::string error;
        try {
            FileData::readHead(path, 10);
        } catch (const RuzodiError& e) {
            error = e.description();
        }
        EXPECT_EQ(error, "Cannot read " + path + ": " + why);
    }
    // unlink removes the link and not its target, and rmdir needs the folder empty, so the entries
    // go first.
    for (const std::string& path : {link, fifo, file}) ::unlink(path.c_str());
    ::rmdir(dir.c_str());
}

// A bounded read: the limit itself passes, one byte more, a folder or a FIFO give nothing.
TEST(FileData, ReadsABoundedRegularFile) {
    std::string dir = ::testing::TempDir() + "velbo-bounded-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::string file = dir + "/file", fifo = dir + "/fifo";
    FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite("0123456789", 1, 10, out);
    std::fclose(out);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(FileData::readBounded(file, 10), "0123456789");
    EXPECT_EQ(FileData::readBounded(file, 9), std::nullopt);
    EXPECT_EQ(FileData::readBounded(dir, 10), std::nullopt);
    EXPECT_EQ(FileData::readBounded(fifo, 10), std::nullopt);
    // A missing file throws, unlike one that is too large or not regular, so a caller can tell the
    // two apart.
    EXPECT_THROW(FileData::readBounded(dir + "/missing", 10), RuzodiError);
    for (const std::string& path : {fifo, file}) ::unlink(path.c_str());
    ::rmdir(dir.c_str());
}

TEST(Utf8, ValidatesAndRepairs) {
    EXPECT_TRUE(Utf8::valid("plain \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x8E\xAC"));
    // In turn: a lead byte without its continuation, an overlong NUL, the surrogate U+D800, a code
    // point just above U+10FFFF, and a lone continuation byte.
    for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"}) EXPECT_FALSE(Utf8::valid(bad));
    // The literal is split because b is a hex digit and would otherwise join the escape. The bad
    // byte becomes U+FFFD, three bytes long.
    EXPECT_EQ(Utf8::repairing("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Utf8::repairing("ok"), "ok");
}

} // namespace
} // namespace velbo
