#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/LocalSocket.h"
#include "testsupport/ChildProcess.h"

using namespace std::chrono_literals;
using namespace platform;

namespace {
std::string unique(const char* base) { return std::string(base) + "-" + std::to_string(::getpid()); }
}  // namespace

TEST(LocalSocket, DatagramChannelHasOneReader) {
    const std::string name = unique("kv-test-slot");
    LocalSocket reader = bindDatagramReader(name);
    ASSERT_TRUE(reader.valid());
    EXPECT_FALSE(bindDatagramReader(name).valid());

    ASSERT_TRUE(sendDatagram(name, std::string("12345678pipe\0rest", 17)));
    EXPECT_EQ(receiveDatagram(reader, 268, 1s), std::string("12345678pipe\0rest", 17));
    // Too long for the reader: dropped, not cut.
    ASSERT_TRUE(sendDatagram(name, std::string(300, 'x')));
    EXPECT_EQ(receiveDatagram(reader, 268, 1s), std::nullopt);
    EXPECT_EQ(receiveDatagram(reader, 268, 10ms), std::nullopt);

    reader = LocalSocket();
    EXPECT_FALSE(sendDatagram(name, "nobody reads"));
    EXPECT_TRUE(bindDatagramReader(name).valid());
    for (const std::string& bad : {std::string(), std::string(108, 'n')}) {
        EXPECT_FALSE(bindDatagramReader(bad).valid());
        EXPECT_FALSE(listenStream(bad).valid());
        EXPECT_FALSE(connectStream(bad, 10ms).valid());
    }
}

TEST(LocalSocket, StreamWaitsForTheListenerWithinItsBound) {
    const std::string name = unique("kv-test-pipe");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connectStream(name, 100ms).valid());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    std::thread late([&] {
        std::this_thread::sleep_for(50ms);
        LocalSocket listener = listenStream(name);
        LocalSocket peer = acceptStream(listener, 2s);
        const std::string request = receiveSome(peer, 1023, 2s);
        sendAll(peer, request + "!");
    });
    LocalSocket client = connectStream(name, 2s);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(sendAll(client, "hello"));
    EXPECT_EQ(receiveSome(client, 1023, 2s), "hello!");
    late.join();
    EXPECT_EQ(receiveSome(client, 1023, 100ms), "");  // peer closed
}

// Abstract names are open to every local user: what another user sends on
// the datagram channel is dropped, and a stream's two ends see each other's
// user.
TEST(LocalSocket, AnotherUserIsToldApart) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    const std::string slot = unique("kv-test-slot-stranger");
    const LocalSocket reader = bindDatagramReader(slot);
    ASSERT_TRUE(reader.valid());
    testing_support::OtherUserChild sender([&](const auto& report) {
        report(sendDatagram(slot, std::string(8, '\0') + "strangers-channel") ? "sent" : "not sent");
    });
    ASSERT_EQ(sender.finish(), "sent");
    ASSERT_TRUE(sendDatagram(slot, std::string(8, '\0') + "own-channel"));
    EXPECT_EQ(receiveDatagram(reader, 268, 2s), std::string(8, '\0') + "own-channel");
    EXPECT_EQ(receiveDatagram(reader, 268, 10ms), std::nullopt);

    const std::string name = unique("kv-test-pipe-stranger");
    const LocalSocket listener = listenStream(name);
    ASSERT_TRUE(listener.valid());
    {
        const LocalSocket own = connectStream(name, 2s);
        const LocalSocket accepted = acceptStream(listener, 2s);
        EXPECT_TRUE(peerIsOwnUser(own));
        EXPECT_TRUE(peerIsOwnUser(accepted));
    }
    testing_support::OtherUserChild stranger([&](const auto& report) {
        const LocalSocket pipe = connectStream(name, 5s);
        report(!pipe.valid() ? "no connection" : peerIsOwnUser(pipe) ? "own user" : "another user");
        receiveSome(pipe, 16, 20s);  // held until the listener's side is closed
    });
    {
        const LocalSocket accepted = acceptStream(listener, 5s);
        ASSERT_TRUE(accepted.valid());
        EXPECT_FALSE(peerIsOwnUser(accepted));
    }
    EXPECT_EQ(stranger.finish(), "another user");
    EXPECT_FALSE(peerIsOwnUser(LocalSocket()));
}
