#include "platform/LocalServiceStandIn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/LocalSocket.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Plays the client: the announced channel, one request, the reply.
std::string ask(const std::filesystem::path& folder, const std::string& slot, const std::string& request) {
    const LocalSocket reader = bindDatagramReader(folder, slot);
    const auto announcement = receiveDatagram(reader, 268, 5s);
    if (!announcement || announcement->size() <= 8) {
        return "<no announcement>";
    }
    const LocalSocket pipe = connectStream(folder, announcement->substr(8), 5s);
    sendAll(pipe, request);
    return receiveSome(pipe, 1023, 5s);
}

TEST(LocalServiceStandIn, AnswersEachRequestByItsHandler) {
    const testing_support::TempFolder folder;
    std::vector<std::pair<std::string, std::string>> seen;
    LocalServiceStandIn service(
        folder.path(), "slot", [&](const std::string& staged, const std::string& description, std::string& why) {
            seen.emplace_back(staged, description);
            if (staged == "/explained/") {
                why = "no space left";
            }
            return staged != "/refused/" && staged != "/explained/";
        });
    ASSERT_TRUE(service.listening());
    EXPECT_EQ(ask(folder.path(), "slot", "</staging/TSX1/><database files read from drive>"), "OK!");
    EXPECT_EQ(ask(folder.path(), "slot", "</staging/TSX2/><>"), "OK!");
    EXPECT_EQ(ask(folder.path(), "slot", "</refused/><x>"), "FAILED");
    // The handler's reason follows.
    EXPECT_EQ(ask(folder.path(), "slot", "</explained/><x>"), "FAILED: no space left");
    // Requests of another form never reach the handler.
    EXPECT_EQ(ask(folder.path(), "slot", "no brackets"), "FAILED");
    EXPECT_EQ(ask(folder.path(), "slot", "<a><b><c>"), "FAILED");
    const std::vector<std::pair<std::string, std::string>> expected{{"/staging/TSX1/", "database files read from drive"},
                                                                    {"/staging/TSX2/", ""},
                                                                    {"/refused/", "x"},
                                                                    {"/explained/", "x"}};
    EXPECT_EQ(seen, expected);
}

// A handler that throws fails that request with what it threw; the
// stand-in serves the next one. Run in a child: the process must not end.
TEST(LocalServiceStandIn, AHandlerThatThrowsFailsItsRequestAlone) {
    const testing_support::TempFolder folder;
    testing_support::ForkedChild child([&](const auto& report) {
        LocalServiceStandIn service(
            folder.path(), "slot", [](const std::string& staged, const std::string&, std::string&) -> bool {
                if (staged == "/short/") {
                    throw std::bad_alloc();
                }
                if (staged == "/refused/") {
                    throw std::runtime_error("the file went away");
                }
                if (staged == "/odd/") {
                    throw 42;
                }
                return true;
            });
        for (const char* request : {"</short/><d>", "</refused/><d>", "</odd/><d>", "</fine/><d>"}) {
            report(ask(folder.path(), "slot", request) + "\n");
        }
    });
    EXPECT_EQ(child.finish(std::chrono::seconds(30)),
              "FAILED: std::bad_alloc\nFAILED: the file went away\nFAILED: unknown exception\nOK!\n");
    EXPECT_EQ(child.exitCode(), 0);
}

// A mailslot whose reader takes nothing, or no folder to listen in: the
// stand-in never blocks, ends at once, and says when it cannot listen.
TEST(LocalServiceStandIn, NeitherAReaderThatTakesNothingNorAFailedListenHoldsItsEnd) {
    const testing_support::TempFolder folder;
    const auto never = [](const std::string&, const std::string&, std::string&) { return true; };
    {
        const LocalSocket stuck = bindDatagramReader(folder.path(), "slot");
        ASSERT_TRUE(stuck.valid());
        std::optional<LocalServiceStandIn> service(std::in_place, folder.path(), "slot", never, 1ms);
        ASSERT_TRUE(service->listening());
        // Far more announcements than the reader's queue holds.
        std::this_thread::sleep_for(300ms);
        const std::string channel = service->channelName();
        const auto start = std::chrono::steady_clock::now();
        service.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        // Its channel's name is gone with it.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder.path() / channel)));
    }
    const LocalServiceStandIn nowhere(folder.path() / "missing", "slot", never);
    EXPECT_FALSE(nowhere.listening());
    LocalServiceStandIn next(folder.path(), "slot", never);
    EXPECT_TRUE(next.listening());
    EXPECT_EQ(ask(folder.path(), "slot", "</s/><d>"), "OK!");
}

// Where another local user may enter the folder and reach the channel, its
// request would have our handler copy a folder it controls into our
// installation.
TEST(LocalServiceStandIn, AnotherUsersRequestIsClosedUnread) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    const testing_support::TempFolder folder;
    ::chmod(folder.path().c_str(), 0777);
    std::vector<std::string> seen;
    LocalServiceStandIn service(folder.path(), "slot", [&](const std::string& staged, const std::string&, std::string&) {
        seen.push_back(staged);
        return true;
    });
    const std::string channel = service.channelName();
    ::chmod((folder.path() / channel).c_str(), 0777);
    testing_support::OtherUserChild stranger([&](const auto& report) {
        const LocalSocket pipe = connectStream(folder.path(), channel, 5s);
        if (!pipe.valid()) {
            report("no connection");
            return;
        }
        sendAll(pipe, "</tmp/strangers-tables/><database files read from drive>");
        report("reply '" + receiveSome(pipe, 1023, 10s) + "'");
    });
    EXPECT_EQ(stranger.finish(), "reply ''");
    // The service goes on for its own user.
    EXPECT_EQ(ask(folder.path(), "slot", "</staging/TSX1/><database files read from drive>"), "OK!");
    EXPECT_EQ(seen, std::vector<std::string>{"/staging/TSX1/"});
}

}  // namespace
