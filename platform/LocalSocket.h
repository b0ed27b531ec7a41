#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Named local channels: AF_UNIX sockets bound to a name in a folder, so
// only who may enter the folder can bind, reach or see them (the run's own
// folder, platform/RunFolder.h, makes them the run's alone). A datagram
// channel stands in for a mailslot (only one reader can bind a name), a
// stream channel for a named pipe. A name is a plain file name (no '/', not
// "." or ".."); any other never binds or connects. A folder whose path is
// too long for an address is reached through /proc/self/fd. A datagram
// reader takes only messages its own user sent, and a stream's peer is
// checked with peerIsOwnUser.
namespace platform {

class LocalSocket {
public:
    LocalSocket() = default;
    explicit LocalSocket(int fd) : m_fd(fd) {}
    ~LocalSocket();
    LocalSocket(LocalSocket&& other) noexcept;
    LocalSocket& operator=(LocalSocket&& other) noexcept;
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

private:
    friend LocalSocket bindDatagramReader(const std::filesystem::path&, const std::string&);
    friend LocalSocket listenStream(const std::filesystem::path&, const std::string&);
    void close() noexcept;

    int m_fd = -1;
    // A bound socket's name, removed from its folder (held open) as the
    // socket closes, so the name is free again.
    int m_folder = -1;
    std::string m_name;
};

// The reading end of a datagram channel; invalid when the name is taken
// (another reader holds it) or the folder cannot be entered.
LocalSocket bindDatagramReader(const std::filesystem::path& folder, const std::string& name);

// One message of at most capacity bytes; nothing on time-out, on error, or
// when the message was longer (it is dropped). Messages another user sent
// are dropped unread while the wait goes on.
std::optional<std::string> receiveDatagram(const LocalSocket& reader, std::size_t capacity,
                                           std::chrono::milliseconds timeout);

// Sends one message, marked with this process's effective user, to the
// reader of the name, never waiting: false when nobody reads it or its
// queue is full.
bool sendDatagram(const std::filesystem::path& folder, const std::string& name, std::string_view message);

// Listens on a stream channel; invalid when the name is taken or the folder
// cannot be entered.
LocalSocket listenStream(const std::filesystem::path& folder, const std::string& name);

// The next connection, or an invalid socket when none comes in time.
LocalSocket acceptStream(const LocalSocket& listener, std::chrono::milliseconds timeout);

// Connects to a stream channel, retrying while nobody listens yet, until the
// wait is over.
LocalSocket connectStream(const std::filesystem::path& folder, const std::string& name, std::chrono::milliseconds wait);

// True when the process at the other end of a connected stream (the one
// that connected, or that listened) ran as this process's effective user.
bool peerIsOwnUser(const LocalSocket& stream);

// Writes all bytes; false on any failure.
bool sendAll(const LocalSocket& socket, std::string_view bytes);

// One read of at most capacity bytes within the time-out; empty on time-out,
// error or closed peer.
std::string receiveSome(const LocalSocket& socket, std::size_t capacity, std::chrono::milliseconds timeout);

}  // namespace platform
