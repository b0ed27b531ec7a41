/*
 * Feeds built, cut and randomly damaged images to the version reader and expects the US-English
 * version text or an empty string. Failure has no separate signal here: an empty version, a
 * missing table and a broken image give the same result. The last test repeats this with files on
 * disk and with an open that is made to fail.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/FileSystem.h"
#include "platform/PeVersion.h"
#include "platform/tests/PeFixture.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;

TEST(PeVersion, ReadsTheUsEnglishFileVersion) {
    struct Case {
        pe_fixture::Options options;
        std::string expected;
    };
    const Case cases[] = {
        {{u"4, 61, 0, 12", u"040904b0", false}, "4, 61, 0, 12"},
        {{u"6.64.0.3", u"040904B0", true}, "6.64.0.3"},  // key case does not matter
        {{u"", u"040904b0", false}, ""},
        {{u"1, 0, 0, 1", u"040704b0", false}, ""},  // only the US-English table counts
    };
    // The German table key gives an empty result although its version text is present and the
    // translation entry still names US English.
    for (const Case& c : cases) {
        EXPECT_EQ(platform::peFileVersion(pe_fixture::image(c.options)), c.expected) << c.expected;
    }
}

TEST(PeVersion, DamagedImagesGiveNoVersionAndStayInBounds) {
    const pe_fixture::Bytes good = pe_fixture::image();
    // Shows that the image is readable as built, so the empty results below come from the cuts.
    ASSERT_EQ(platform::peFileVersion(good), "4, 61, 0, 12");
    // Every prefix: the version is near the end, so all shorter ones fail.
    for (std::size_t n = 0; n < good.size(); ++n) {
        const pe_fixture::Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(platform::peFileVersion(cut), "") << n;
    }
    // Random damage must never read outside the bytes (the sanitizers watch).
    std::mt19937 rng(11);
    // The result is ignored because three changed bytes may well miss the version; the round
    // checks only that the call ends properly.
    for (int round = 0; round < 3000; ++round) {
        pe_fixture::Bytes bad = good;
        for (int k = 0; k < 3; ++k) {
            bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
        }
        (void)platform::peFileVersion(bad);
    }
}

TEST(PeVersion, FilesThatAreNoImageHaveNoVersion) {
    const testing_support::TempFolder folder;
    const fs::path& dir = folder.path();
    const pe_fixture::Bytes image = pe_fixture::image();
    std::ofstream(dir / "lib.dll", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Starts with the right two letters but ends before offset 0x3C, where the position of the PE
    // header would be.
    std::ofstream(dir / "text.dll") << "MZ but nothing more";
    EXPECT_EQ(platform::peFileVersionOfFile(dir / "lib.dll"), "4, 61, 0, 12");
    EXPECT_EQ(platform::peFileVersionOfFile(dir / "text.dll"), "");
    EXPECT_EQ(platform::peFileVersionOfFile(dir / "missing.dll"), "");

    // The file is read through the seam, once, without waiting.
    {
        platform::FailingFileSystem refusing(platform::FailingFileSystem::Op::Open,
                                             platform::FailingFileSystem::EveryCall, EMFILE);
        // Declared after the file system it installs, so it is destroyed first and the replacement
        // outlives its use.
        const platform::ScopedFileSystem scope(refusing);
        EXPECT_EQ(platform::peFileVersionOfFile(dir / "lib.dll"), "");
        // Proves that the open went through the replaceable file system; the same file gave its
        // version before.
        EXPECT_TRUE(refusing.fired());
    }
}
