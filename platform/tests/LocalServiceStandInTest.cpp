#include "platform/LocalServiceStandIn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/LocalSocket.h"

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

}  // namespace
