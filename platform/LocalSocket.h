#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Named local channels in the abstract AF_UNIX namespace: a datagram channel
// stands in for a mailslot (only one reader can bind a name), a stream
// channel for a named pipe. A name is at most 107 bytes; an empty or longer
// name never binds or connects. Abstract names are open to every local
// user: a datagram reader takes only messages its own user sent, and a
// stream's peer is checked with peerIsOwnUser.
namespace platform {

class LocalSocket {
public:
    LocalSocket() = default;
    explicit LocalSocket(int fd) : m_fd(fd) {}
    ~LocalSocket();
    LocalSocket(LocalSocket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    LocalSocket& operator=(LocalSocket&& other) noexcept;
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// The reading end of a datagram channel; invalid when another reader holds
// the name.
LocalSocket bindDatagramReader(const std::string& name);

// One message of at most capacity bytes; nothing on time-out, on error, or
// when the message was longer (it is dropped). Messages another user sent
// are dropped unread while the wait goes on.
std::optional<std::string> receiveDatagram(const LocalSocket& reader, std::size_t capacity,
                                           std::chrono::milliseconds timeout);

// Sends one message, marked with this process's effective user, to the
// reader of the name; false when nobody reads it.
bool sendDatagram(const std::string& name, std::string_view message);

// Listens on a stream channel; invalid when the name is taken.
LocalSocket listenStream(const std::string& name);

// The next connection, or an invalid socket when none comes in time.
LocalSocket acceptStream(const LocalSocket& listener, std::chrono::milliseconds timeout);

// Connects to a stream channel, retrying while nobody listens yet, until the
// wait is over.
LocalSocket connectStream(const std::string& name, std::chrono::milliseconds wait);

// True when the process at the other end of a connected stream (the one
// that connected, or that listened) ran as this process's effective user.
bool peerIsOwnUser(const LocalSocket& stream);

// Writes all bytes; false on any failure.
bool sendAll(const LocalSocket& socket, std::string_view bytes);

// One read of at most capacity bytes within the time-out; empty on time-out,
// error or closed peer.
std::string receiveSome(const LocalSocket& socket, std::size_t capacity, std::chrono::milliseconds timeout);

}  // namespace platform
