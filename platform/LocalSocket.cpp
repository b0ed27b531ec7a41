#include "platform/LocalSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Abstract address: a leading NUL, then the name without terminator.
bool addressOf(const std::string& name, sockaddr_un& address, socklen_t& length) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() > sizeof address.sun_path - 1) {
        return false;
    }
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

// Waits until fd is readable; false on time-out or error.
bool waitReadable(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (r > 0) {
            return true;
        }
        if (r == 0 || errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

LocalSocket::~LocalSocket() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

LocalSocket bindDatagramReader(const std::string& name) {
    sockaddr_un address;
    socklen_t length = 0;
    if (!addressOf(name, address, length)) {
        return {};
    }
    LocalSocket s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Each message then carries its sender's user.
    const int on = 1;
    if (!s.valid() || ::setsockopt(s.fd(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return {};
    }
    return s;
}

std::optional<std::string> receiveDatagram(const LocalSocket& reader, std::size_t capacity,
                                           std::chrono::milliseconds timeout) {
    if (!reader.valid()) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + timeout;
    std::vector<char> buffer(capacity + 1);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (!waitReadable(reader.fd(), std::max(left, std::chrono::milliseconds(0)))) {
            return std::nullopt;
        }
        iovec data{buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(reader.fd(), &message, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        ucred sender{};
        const bool credentials = header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
                                 header->cmsg_len == CMSG_LEN(sizeof sender);
        if (credentials) {
            std::memcpy(&sender, CMSG_DATA(header), sizeof sender);
        }
        if (!credentials || sender.uid != ::geteuid()) {
            continue;
        }
        if (static_cast<std::size_t>(n) > capacity) {
            return std::nullopt;
        }
        return std::string(buffer.data(), static_cast<std::size_t>(n));
    }
}

bool sendDatagram(const std::string& name, std::string_view message) {
    sockaddr_un address;
    socklen_t length = 0;
    if (!addressOf(name, address, length)) {
        return false;
    }
    LocalSocket s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) {
        return false;
    }
    // The reader compares effective users; unmarked, a message would carry
    // the sender's real one.
    const ucred own{::getpid(), ::geteuid(), ::getegid()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof own)] = {};
    iovec data{const_cast<char*>(message.data()), message.size()};
    msghdr header{};
    header.msg_name = &address;
    header.msg_namelen = length;
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* credentials = CMSG_FIRSTHDR(&header);
    credentials->cmsg_level = SOL_SOCKET;
    credentials->cmsg_type = SCM_CREDENTIALS;
    credentials->cmsg_len = CMSG_LEN(sizeof own);
    std::memcpy(CMSG_DATA(credentials), &own, sizeof own);
    return ::sendmsg(s.fd(), &header, MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
}

LocalSocket listenStream(const std::string& name) {
    sockaddr_un address;
    socklen_t length = 0;
    if (!addressOf(name, address, length)) {
        return {};
    }
    LocalSocket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid() || ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(s.fd(), 4) != 0) {
        return {};
    }
    return s;
}

LocalSocket acceptStream(const LocalSocket& listener, std::chrono::milliseconds timeout) {
    if (!listener.valid() || !waitReadable(listener.fd(), timeout)) {
        return {};
    }
    return LocalSocket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
}

LocalSocket connectStream(const std::string& name, std::chrono::milliseconds wait) {
    sockaddr_un address;
    socklen_t length = 0;
    if (!addressOf(name, address, length)) {
        return {};
    }
    const auto deadline = Clock::now() + wait;
    for (;;) {
        LocalSocket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!s.valid()) {
            return {};
        }
        if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            return s;
        }
        // Nobody listens yet, or the backlog is full: the service may still come.
        if ((errno != ECONNREFUSED && errno != EAGAIN && errno != EINTR) || Clock::now() >= deadline) {
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool peerIsOwnUser(const LocalSocket& stream) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return stream.valid() && ::getsockopt(stream.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           size == sizeof peer && peer.uid == ::geteuid();
}

bool sendAll(const LocalSocket& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string receiveSome(const LocalSocket& socket, std::size_t capacity, std::chrono::milliseconds timeout) {
    if (!socket.valid() || !waitReadable(socket.fd(), timeout)) {
        return {};
    }
    std::string buffer(capacity, '\0');
    const ssize_t n = ::recv(socket.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
}

}  // namespace platform
