/*
 * Checks named local sockets that live as files in a folder: a datagram channel with one reader,
 * where a message may be dropped, and a stream that a client opens by name and a listener accepts.
 * Each test makes a temporary folder first and its sockets after it, so the sockets close before
 * the folder goes. Waits carry explicit bounds, so a broken channel shows up as a failed
 * expectation and not as a hang. The last two tests run a child process as another user and
 * compare what it reports; they need root and are skipped otherwise.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/LocalSocket.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

using namespace std::chrono_literals;
using namespace platform;

namespace {

// A folder for a stranger to enter too, as the channels' tests with another
// user need.
void openToAll(const std::filesystem::path& folder) { ::chmod(folder.c_str(), 0777); }

}  // namespace

// Follows one name through its life: bound, refused to a second reader, used, released and bound
// again. The reader is not const because assigning an empty socket to it is what releases the name
// halfway through.
TEST(LocalSocket, DatagramChannelHasOneReader) {
    const testing_support::TempFolder folder;
    const std::string name = "kv-test-slot";
    LocalSocket reader = bindDatagramReader(folder.path(), name);
    ASSERT_TRUE(reader.valid());
    EXPECT_FALSE(bindDatagramReader(folder.path(), name).valid());

    // The length is given because the text holds a zero byte: 8 + 4 + 1 + 4 = 17 bytes. Built from
    // the bare literal, the string would end after "pipe" and the test would not show that zero
    // bytes get through.
    ASSERT_TRUE(sendDatagram(folder.path(), name, std::string("12345678pipe\0rest", 17)));
    EXPECT_EQ(receiveDatagram(reader, 268, 1s), std::string("12345678pipe\0rest", 17));
    // Too long for the reader: dropped, not cut.
    ASSERT_TRUE(sendDatagram(folder.path(), name, std::string(300, 'x')));
    // The send above succeeded although its 300 bytes exceed the 268 taken here, so a sender's
    // success does not mean delivery. The second, short receive shows that no remainder of the
    // long message is left to be read as a message of its own.
    EXPECT_EQ(receiveDatagram(reader, 268, 1s), std::nullopt);
    EXPECT_EQ(receiveDatagram(reader, 268, 10ms), std::nullopt);

    // The name goes with its reader, and is free for the next.
    reader = LocalSocket();
    // Looks at the name itself without following it, so a leftover of any kind would count as
    // still there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder.path() / name)));
    EXPECT_FALSE(sendDatagram(folder.path(), name, "nobody reads"));
    EXPECT_TRUE(bindDatagramReader(folder.path(), name).valid());
    for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("a\0b", 3), std::string(300, 'n')}) {
        // All four entry points must refuse the same names, as each turns a name into a place in
        // the folder. "a\0b" is built with length 3 to keep its zero byte, and 300 characters are
        // more than the 255 a Linux file name may have.
        EXPECT_FALSE(bindDatagramReader(folder.path(), bad).valid()) << bad;
        EXPECT_FALSE(listenStream(folder.path(), bad).valid()) << bad;
        EXPECT_FALSE(connectStream(folder.path(), bad, 10ms).valid()) << bad;
        EXPECT_FALSE(sendDatagram(folder.path(), bad, "x")) << bad;
    }
    EXPECT_FALSE(bindDatagramReader(folder.path() / "missing", name).valid());
}

// A reader that takes nothing never holds the sender: once its queue is
// full, a message is dropped at once.
TEST(LocalSocket, ASendNeverWaitsForAReaderThatTakesNothing) {
    const testing_support::TempFolder folder;
    const LocalSocket reader = bindDatagramReader(folder.path(), "full");
    ASSERT_TRUE(reader.valid());
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    // The reader stays open and is never read from, so a false result here comes from a full queue
    // and not from a missing reader. At least one of the 1000 sends must be refused.
    for (int i = 0; i < 1000; ++i) {
        sent += sendDatagram(folder.path(), "full", std::string(268, 'a')) ? 1 : 0;
    }
    EXPECT_LT(sent, 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// First no listener ever comes, and the connect must use up its whole 100 ms instead of failing at
// the first missing name. Then one comes after 50 ms, well within the 2 s bound, and the same call
// must succeed.
TEST(LocalSocket, StreamWaitsForTheListenerWithinItsBound) {
    const testing_support::TempFolder folder;
    const std::string name = "kv-test-pipe";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connectStream(folder.path(), name, 100ms).valid());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    std::thread late([&] {
        std::this_thread::sleep_for(50ms);
        LocalSocket listener = listenStream(folder.path(), name);
        EXPECT_FALSE(listenStream(folder.path(), name).valid()) << "the name is taken";
        LocalSocket peer = acceptStream(listener, 2s);
        const std::string request = receiveSome(peer, 1023, 2s);
        sendAll(peer, request + "!");
    });
    LocalSocket client = connectStream(folder.path(), name, 2s);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(sendAll(client, "hello"));
    EXPECT_EQ(receiveSome(client, 1023, 2s), "hello!");
    // Once the thread has ended, its listener and accepted socket are destroyed. Both checks below
    // rely on that: the closed peer and the freed name.
    late.join();
    EXPECT_EQ(receiveSome(client, 1023, 100ms), "");  // peer closed
    EXPECT_TRUE(listenStream(folder.path(), name).valid()) << "free again once its listener went";
}

// A folder whose path is longer than an address holds is reached all the
// same, and its names are made in it.
TEST(LocalSocket, AFolderOfALongPathIsReached) {
    const testing_support::TempFolder base;
    std::filesystem::path folder = base.path();
    // Each step adds 41 characters, a separator and a 40-character name, so the path passes 300
    // while every part stays a legal file name. A Linux socket address has room for 108 bytes.
    while (folder.string().size() < 300) {
        folder /= std::string(40, 'd');
    }
    std::filesystem::create_directories(folder);
    const LocalSocket reader = bindDatagramReader(folder, "slot");
    ASSERT_TRUE(reader.valid());
    EXPECT_TRUE(std::filesystem::is_socket(folder / "slot"));
    ASSERT_TRUE(sendDatagram(folder, "slot", "announced"));
    EXPECT_EQ(receiveDatagram(reader, 268, 1s), "announced");

    const LocalSocket listener = listenStream(folder, "pipe");
    ASSERT_TRUE(listener.valid());
    // One thread can play both ends because a connection waits in the listener's queue: the
    // connect completes before the accept is called.
    const LocalSocket client = connectStream(folder, "pipe", 1s);
    const LocalSocket accepted = acceptStream(listener, 1s);
    ASSERT_TRUE(sendAll(client, "request"));
    EXPECT_EQ(receiveSome(accepted, 1023, 1s), "request");
}

// In a folder of one's own (mode 0700, as the run's folder) another local
// user can neither take nor reach nor see a name.
TEST(LocalSocket, AnotherUserCannotReachAPrivateFolder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    const testing_support::TempFolder folder;
    ::chmod(folder.path().c_str(), 0700);
    // Listening starts before the child is made, so its connect meets a name that exists and must
    // fail because of the folder's mode.
    const LocalSocket listener = listenStream(folder.path(), "pipe");
    ASSERT_TRUE(listener.valid());
    // The child reports a word for each thing it managed to do, so the empty string expected below
    // means that every attempt failed, and any other result names the one that got through.
    testing_support::OtherUserChild stranger([&](const auto& report) {
        report(bindDatagramReader(folder.path(), "slot").valid() ? "bound slot;" : "");
        report(listenStream(folder.path(), "other-pipe").valid() ? "listened;" : "");
        report(sendDatagram(folder.path(), "slot", "x") ? "sent;" : "");
        report(connectStream(folder.path(), "pipe", 100ms).valid() ? "connected;" : "");
        // With an error code the iterator does not throw on a folder it may not open but equals
        // the end iterator. The folder holds "pipe", so a readable one would not look empty.
        std::error_code error;
        report(std::filesystem::directory_iterator(folder.path(), error) != std::filesystem::directory_iterator()
                   ? "listed;"
                   : "");
    });
    EXPECT_EQ(stranger.finish(), "");
    // Our own user still binds the name.
    const LocalSocket reader = bindDatagramReader(folder.path(), "slot");
    EXPECT_TRUE(reader.valid());
    // No connection of the stranger's is left waiting in the queue either.
    EXPECT_FALSE(acceptStream(listener, 10ms).valid());
}

// Where another user may enter the folder, what that user sends on the
// datagram channel is dropped, and a stream's two ends see each other's
// user.
TEST(LocalSocket, AnotherUserIsToldApart) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    const testing_support::TempFolder folder;
    openToAll(folder.path());
    const LocalSocket reader = bindDatagramReader(folder.path(), "slot");
    ASSERT_TRUE(reader.valid());
    ::chmod((folder.path() / "slot").c_str(), 0777);
    // The socket file was opened to all as well, since Linux asks for write permission on it. The
    // stranger's send therefore succeeds, and the drop has to happen on the receiving side.
    testing_support::OtherUserChild sender([&](const auto& report) {
        report(sendDatagram(folder.path(), "slot", std::string(8, '\0') + "strangers-channel") ? "sent" : "not sent");
    });
    ASSERT_EQ(sender.finish(), "sent");
    // Sent only after the stranger has finished, so the stranger's message is ahead in the queue.
    // The receive must pass over it and still return this one within the same call.
    ASSERT_TRUE(sendDatagram(folder.path(), "slot", std::string(8, '\0') + "own-channel"));
    EXPECT_EQ(receiveDatagram(reader, 268, 2s), std::string(8, '\0') + "own-channel");
    EXPECT_EQ(receiveDatagram(reader, 268, 10ms), std::nullopt);

    const LocalSocket listener = listenStream(folder.path(), "pipe");
    ASSERT_TRUE(listener.valid());
    ::chmod((folder.path() / "pipe").c_str(), 0777);
    {
        const LocalSocket own = connectStream(folder.path(), "pipe", 2s);
        const LocalSocket accepted = acceptStream(listener, 2s);
        EXPECT_TRUE(peerIsOwnUser(own));
        EXPECT_TRUE(peerIsOwnUser(accepted));
    }
    testing_support::OtherUserChild stranger([&](const auto& report) {
        const LocalSocket pipe = connectStream(folder.path(), "pipe", 5s);
        // Asked in the child, where "own" means the stranger's user and the peer is the listener's
        // root process.
        report(!pipe.valid() ? "no connection" : peerIsOwnUser(pipe) ? "own user" : "another user");
        receiveSome(pipe, 16, 20s);  // held until the listener's side is closed
    });
    {
        // The inner scope closes this end before the child is waited for, which lets the
        // stranger's last receive end without running to its 20 s bound.
        const LocalSocket accepted = acceptStream(listener, 5s);
        ASSERT_TRUE(accepted.valid());
        EXPECT_FALSE(peerIsOwnUser(accepted));
    }
    EXPECT_EQ(stranger.finish(), "another user");
    // A socket without a connection has no peer to compare, and the answer is then no.
    EXPECT_FALSE(peerIsOwnUser(LocalSocket()));
}
