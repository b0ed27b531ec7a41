#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/AtomicFile.h"

namespace fs = std::filesystem;
using platform::WriteResult;

namespace {
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

TEST(AtomicFile, ReplacesKeepsModeAndFollowsLinks) {
    std::string pattern = (fs::temp_directory_path() / "atomic-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    const fs::path target = dir / "t.bin";
    ASSERT_EQ(platform::writeFileAtomically(target, "one", 3), WriteResult::Ok);
    EXPECT_EQ(slurp(target), "one");
    ::chmod(target.c_str(), 0604);
    ASSERT_EQ(platform::writeFileAtomically(target, "second", 6), WriteResult::Ok);
    EXPECT_EQ(slurp(target), "second");
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0604u);

    fs::create_symlink(target, dir / "link");
    ASSERT_EQ(platform::writeFileAtomically(dir / "link", "third", 5), WriteResult::Ok);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(slurp(target), "third");

    EXPECT_EQ(platform::writeFileAtomically(dir / "missing" / "x", "x", 1), WriteResult::OpenFailed);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    fs::remove_all(dir);
}
