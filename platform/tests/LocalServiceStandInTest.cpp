#include "platform/LocalServiceStandIn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/LocalSocket.h"
#include "testsupport/ChildProcess.h"

using namespace platform;

namespace {

// Plays the client: the announced channel, one request, the reply.
std::string ask(const std::string& slot, const std::string& request) {
    const LocalSocket reader = bindDatagramReader(slot);
    const auto announcement = receiveDatagram(reader, 268, std::chrono::seconds(5));
    if (!announcement || announcement->size() <= 8) {
        return "<no announcement>";
    }
    const LocalSocket pipe = connectStream(announcement->substr(8), std::chrono::seconds(5));
    sendAll(pipe, request);
    return receiveSome(pipe, 1023, std::chrono::seconds(5));
}

TEST(LocalServiceStandIn, AnswersEachRequestByItsHandler) {
    const std::string slot = "kv-standin-test-" + std::to_string(::getpid());
    std::vector<std::pair<std::string, std::string>> seen;
    LocalServiceStandIn service(slot, [&](const std::string& folder, const std::string& description) {
        seen.emplace_back(folder, description);
        return folder != "/refused/";
    });
    EXPECT_EQ(ask(slot, "</staging/TSX1/><database files read from drive>"), "OK!");
    EXPECT_EQ(ask(slot, "</staging/TSX2/><>"), "OK!");
    EXPECT_EQ(ask(slot, "</refused/><x>"), "FAILED");
    // Requests of another form never reach the handler.
    EXPECT_EQ(ask(slot, "no brackets"), "FAILED");
    EXPECT_EQ(ask(slot, "<a><b><c>"), "FAILED");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"/staging/TSX1/", "database files read from drive"}, {"/staging/TSX2/", ""}, {"/refused/", "x"}};
    EXPECT_EQ(seen, expected);
}

// Another local user reaches the abstract channel too; its request would
// have our handler copy a folder it controls into our installation.
TEST(LocalServiceStandIn, AnotherUsersRequestIsClosedUnread) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    const std::string slot = "kv-standin-stranger-" + std::to_string(::getpid());
    std::vector<std::string> seen;
    LocalServiceStandIn service(slot, [&](const std::string& folder, const std::string&) {
        seen.push_back(folder);
        return true;
    });
    const std::string channel = service.channelName();
    testing_support::OtherUserChild stranger([&](const auto& report) {
        const LocalSocket pipe = connectStream(channel, std::chrono::seconds(5));
        if (!pipe.valid()) {
            report("no connection");
            return;
        }
        sendAll(pipe, "</tmp/strangers-tables/><database files read from drive>");
        report("reply '" + receiveSome(pipe, 1023, std::chrono::seconds(10)) + "'");
    });
    EXPECT_EQ(stranger.finish(), "reply ''");
    // The service goes on for its own user.
    EXPECT_EQ(ask(slot, "</staging/TSX1/><database files read from drive>"), "OK!");
    EXPECT_EQ(seen, std::vector<std::string>{"/staging/TSX1/"});
}

}  // namespace
