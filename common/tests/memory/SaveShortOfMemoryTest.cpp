// Built without the sanitizers: they cannot run under an address-space
// limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/FileHelper.h"
#include "platform/CompoundFile.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

namespace {

struct Outcome {
    bool exited = false;
    int signal = 0;
    std::string said;  // "saved", or the failure's text
};

// The save in a process of its own, whose address space may grow by `room`
// bytes beyond what it holds when it starts.
Outcome saveWithRoom(const std::string& path, const std::shared_ptr<platform::LockBytes>& project, rlim_t room) {
    testing_support::ForkedChild child([&](const testing_support::ForkedChild::Report& report) {
        std::string said = "no limit";
        if (testing_support::limitAddressSpaceGrowth(room)) {
            try {
                CFileHelper::saveMemoryStorage(path, project);
                said = "saved";
            } catch (const std::exception& e) {
                said = std::string("failed: ") + e.what();
            }
        }
        report(said);
    });
    Outcome outcome;
    outcome.said = child.finish(std::chrono::minutes(5));
    outcome.exited = child.exitCode() == 0;
    outcome.signal = child.signal();
    return outcome;
}

// A project of the old format in small: a storage per drive holding a
// large stream of scope points and many small ones, each of which libgsf's
// writer holds a block for.
std::shared_ptr<platform::LockBytes> makeProject() {
    std::shared_ptr<platform::LockBytes> bytes;
    std::shared_ptr<platform::Storage> root;
    CFileHelper::createMemoryStorage(bytes, root);
    constexpr std::uint32_t Mode = platform::STGM_READWRITE | platform::STGM_SHARE_EXCLUSIVE;
    std::uint32_t value = 1;
    const auto put = [&](platform::Storage& storage, const std::string& name, std::size_t size) {
        std::vector<std::uint8_t> data(size);
        for (std::uint8_t& byte : data) {
            value = value * 1103515245u + 12345u;
            byte = static_cast<std::uint8_t>(value >> 24);
        }
        std::shared_ptr<platform::Stream> stream;
        ASSERT_EQ(storage.createStream(name, Mode, stream), platform::S_OK);
        std::uint32_t written = 0;
        ASSERT_EQ(stream->write(data.data(), static_cast<std::uint32_t>(data.size()), &written), platform::S_OK);
    };
    for (int drive = 1; drive <= 4; ++drive) {
        std::shared_ptr<platform::Storage> storage;
        EXPECT_EQ(root->createStorage("Drive " + std::to_string(drive), Mode, storage), platform::S_OK);
        put(*storage, "Scope", 256 << 10);
        for (int point = 0; point < 500; ++point) {
            put(*storage, "Point " + std::to_string(point), 1000);
        }
    }
    return bytes;
}

}  // namespace

// A save of an old-format project or an archive while memory is short
// ends with a message and leaves the old file, or saves the same bytes as
// with memory to spare; it never ends the process.
TEST(SaveShortOfMemory, FailsWithAMessageOrSavesTheSameBytes) {
    testing_support::TempFolder folder;
    const auto project = makeProject();
    const std::string target = (folder.path() / "project.tsl").string();
    const std::vector<std::uint8_t> old{'o', 'l', 'd'};

    // What the saves hand on, compared once all have run: memory a save in
    // this process freed would lend the saves under a limit more room.
    std::vector<std::vector<std::uint8_t>> saves;
    bool someFailed = false;
    for (const rlim_t mib : {0, 1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 24, 32}) {
        SCOPED_TRACE(std::to_string(mib) + " MiB of room");
        testing_support::writeBytes(target, old);
        const Outcome outcome = saveWithRoom(target, project, mib << 20);
        if (!outcome.exited) {
            ADD_FAILURE() << "ended by " << (outcome.signal ? ::strsignal(outcome.signal) : "an exit code")
                          << "; said: " << outcome.said;
        } else if (outcome.said == "saved") {
            saves.push_back(testing_support::readBytes(target));
        } else {
            someFailed = true;
            EXPECT_TRUE(outcome.said.starts_with("failed: IDS_")) << outcome.said;
            EXPECT_EQ(testing_support::readBytes(target), old);
        }
    }
    EXPECT_TRUE(someFailed) << "no room was short enough";
    EXPECT_FALSE(saves.empty()) << "no room was large enough";
    const std::string reference = (folder.path() / "reference.tsl").string();
    CFileHelper::saveMemoryStorage(reference, project);
    const std::vector<std::uint8_t> saved = testing_support::readBytes(reference);
    for (const auto& bytes : saves) {
        EXPECT_TRUE(bytes == saved) << "a save under a limit differs from one with memory to spare";
    }
}
