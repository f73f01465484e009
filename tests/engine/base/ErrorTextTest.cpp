#include "engine/base/ErrorText.hpp"
#include "engine/base/FileData.hpp"
#include "engine/base/PathGuard.hpp"

#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

namespace fs = std::filesystem;

// Control characters are escaped, everything else (backslashes, UTF-8) kept as it is.
TEST(ErrorText, ShownValuesStayOnOneLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain.png", "plain.png"},
        {"a\nb.png", "a\\nb.png"},
        {"tab\there\r", "tab\\there\\r"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"back\\slash 图片.png", "back\\slash 图片.png"},
    };
    for (const auto& [value, shown] : cases) EXPECT_EQ(ErrorText::shown(value), shown) << value;
}

// The messages that name a project's paths name them shown.
TEST(ErrorText, PathMessagesEscapeTheName) {
    test::TempDir dir;
    fs::path root = fs::canonical(dir.path());
    EXPECT_EQ(test::errorOf([&] { FileData::read(root / "a\nb.png"); }), "Cannot read " + root.string() + "/a\\nb.png: No such file or directory");
    EXPECT_EQ(test::errorOf([&] { PathGuard::file(root, "../x\ty"); }), "Path escapes project: x\\ty");
}

} // namespace
} // namespace velbo
