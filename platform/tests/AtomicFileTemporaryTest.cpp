#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Ownership.h"
#include "platform/Utf.h"
#include "platform/tests/SweepTestSupport.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;
using platform::WriteResult;

// A temporary's owner is told by the lock its writer holds, not by the
// process id in its name: a writer in another pid namespace has a number
// that names no process here (or another one), and a process that reuses
// an ended writer's number holds nothing. So a temporary goes exactly when
// nobody holds it, whoever its name says made it; names of other files, or
// of no temporary, stay.
TEST(AtomicFileTemporaries, ATemporaryIsSweptWhenNobodyHoldsItWhateverItsOwner) {
    struct Case {
        const char* owner;
        std::string pid;
        bool held;
    };
    const std::string alive = std::to_string(::getpid());
    const std::string ended = std::to_string(endedProcess());
    const std::string unknown = "2147483646";
    const Case cases[] = {
        {"alive", alive, true},  {"alive", alive, false},    {"ended", ended, true},
        {"ended", ended, false}, {"unknown", unknown, true}, {"unknown", unknown, false},
    };
    testing_support::TempFolder dir;
    const fs::path target = dir.path() / "doc.txt";
    std::set<std::string> kept{"doc.txt", "other.txt.~" + unknown + "-1.tmp", "doc.txt.~" + unknown + "-x.tmp"};
    for (const std::string& name : kept) {
        testing_support::writeText(dir.path() / name, "partial");
    }
    std::vector<std::unique_ptr<HeldElsewhere>> writers;
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "doc.txt.~" + c.pid + "-" + std::to_string(n++) + ".tmp";
        testing_support::writeText(dir.path() / name, "partial");
        if (c.held) {
            writers.push_back(std::make_unique<HeldElsewhere>(dir.path() / name));
            kept.insert(name);
        }
    }
    const WriteResult saved = platform::writeFileAtomically(target, "saved", 5);
    writers.clear();
    ASSERT_EQ(saved, WriteResult::Ok);
    EXPECT_EQ(namesIn(dir.path()), kept);
    EXPECT_EQ(testing_support::readText(target), "saved");
    for (const std::string& name : kept) {
        if (name != "doc.txt") {
            EXPECT_EQ(testing_support::readText(dir.path() / name), "partial") << name;
        }
    }
}

// While a writer writes, its temporary is held; it is free once renamed.
TEST(AtomicFileTemporaries, AWriterHoldsItsTemporaryUntilTheRename) {
    testing_support::TempFolder dir;
    platform::AtomicWriter writer(dir.path() / "doc.txt");
    ASSERT_EQ(writer.open(), WriteResult::Ok);
    ASSERT_TRUE(writer.write("abc", 3));
    const std::set<std::string> during = namesIn(dir.path());
    ASSERT_EQ(during.size(), 1u);
    const fs::path temp = dir.path() / *during.begin();
    EXPECT_FALSE(platform::isUnowned(temp, platform::OwnedKind::File));
    EXPECT_FALSE(platform::removeUnowned(temp, platform::OwnedKind::File));
    ASSERT_EQ(writer.commit(), WriteResult::Ok);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"doc.txt"});
    EXPECT_TRUE(platform::isUnowned(dir.path() / "doc.txt", platform::OwnedKind::File));
}

// A name longer than 200 bytes gives its temporary its first 200 bytes, less
// the start of a character the cut would split.
TEST(AtomicFileTemporaries, ALongNameIsCutAtACharacterBoundary) {
    std::string accents;
    for (int i = 0; i < 125; ++i) accents += "\xC3\xA9";
    std::string emoji;
    for (int i = 0; i < 62; ++i) emoji += "\xF0\x9F\x98\x80";
    struct Case {
        std::string name;
        std::string stem;
    };
    const Case cases[] = {
        {"a" + accents + ".tsl", "a" + accents.substr(0, 198)},
        {"b" + emoji + ".tsl", "b" + emoji.substr(0, 196)},
        {"cd" + emoji + ".tsl", "cd" + emoji.substr(0, 196)},
        {std::string(199, 'n') + "\xC3\xA9" + ".tsl", std::string(199, 'n')},
        {std::string(200, 'n') + "\xC3\xA9", std::string(200, 'n')},
        // No UTF-8 there: cut at the limit.
        {std::string(255, '\x80'), std::string(200, '\x80')},
    };
    for (const Case& c : cases) {
        testing_support::TempFolder dir;
        const std::string temp = platform::temporaryName(dir.path() / c.name).filename().string();
        const std::size_t mark = temp.rfind(".~");
        ASSERT_NE(mark, std::string::npos);
        EXPECT_EQ(temp.substr(0, mark), c.stem) << c.name.size();
        if (platform::isValidUtf8(c.name)) {
            EXPECT_TRUE(platform::isValidUtf8(temp)) << c.name.size();
        }
        // Saved, and a temporary a killed save left of it is swept.
        const std::string stale = c.stem + ".~2147483646-0.tmp";
        testing_support::writeText(dir.path() / stale, "partial");
        ASSERT_EQ(platform::writeFileAtomically(dir.path() / c.name, "new", 3), WriteResult::Ok);
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{c.name});
    }
}
