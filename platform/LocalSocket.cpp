/*
 * Passes messages between processes of one machine over Unix-domain sockets whose names are files
 * in a given folder. Address turns a folder and a name into a socket address, and the functions
 * that bind or connect build one first and give up when it is not valid. A socket that bound a
 * name also takes over the open folder, so LocalSocket::close can remove the name again through
 * that descriptor. Datagrams are accepted by the sender's credentials in each message, while a
 * stream's peer is checked separately with peerIsOwnUser, which the caller has to call before
 * reading.
 */
#include "platform/LocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The name must be a single entry of the folder: a '/' or ".." would lead out of it, and a NUL
// byte would end the path early for the kernel.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The address of a name in a folder, with the folder held open: by its
// path where that fits, else through the open folder.
class Address {
public:
    // Every early return leaves m_length at 0, which is what valid() tests.
    Address(const std::filesystem::path& folder, const std::string& name) {
        std::memset(&m_address, 0, sizeof m_address);
        m_address.sun_family = AF_UNIX;
        if (!isPlainName(name)) {
            return;
        }
        m_folder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_folder < 0) {
            return;
        }
        std::string path = (folder / name).string();
        // The terminating NUL has to fit too, hence >=. With Linux's 108-byte sun_path, 107
        // characters fit and 108 take the /proc form, which resolves only in this process and only
        // while m_folder is open.
        if (path.size() >= sizeof m_address.sun_path) {
            path = "/proc/self/fd/" + std::to_string(m_folder) + "/" + name;
        }
        if (path.size() >= sizeof m_address.sun_path) {
            return;
        }
        std::memcpy(m_address.sun_path, path.c_str(), path.size() + 1);
        // Counts the bytes before sun_path, the path and its NUL: with an offset of 2, a path of
        // 20 characters gives 23.
        m_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    }
    ~Address() {
        if (m_folder >= 0) {
            ::close(m_folder);
        }
    }
    Address(const Address&) = delete;
    Address& operator=(const Address&) = delete;

    bool valid() const { return m_length > 0; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t length() const { return m_length; }
    // The open folder, for the caller to keep.
    int releaseFolder() { return std::exchange(m_folder, -1); }

private:
    sockaddr_un m_address;
    socklen_t m_length = 0;
    int m_folder = -1;
};

// Waits until fd is readable; false on time-out or error.
bool waitReadable(int fd, std::chrono::milliseconds timeout) {
    // Fixed once, so a signal that interrupts poll does not start the wait afresh.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        // A negative time would make poll wait forever, so a passed deadline becomes 0, a single
        // look. A hang-up also counts as readable; the read that follows then reports it.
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

LocalSocket::~LocalSocket() { close(); }

// The source is left with -1 in both descriptors, so its destructor neither closes the socket nor
// removes the name.
LocalSocket::LocalSocket(LocalSocket&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_folder(std::exchange(other.m_folder, -1)),
      m_name(std::move(other.m_name)) {}

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_folder = std::exchange(other.m_folder, -1);
        m_name = std::move(other.m_name);
    }
    return *this;
}

void LocalSocket::close() noexcept {
    // The name goes first: nobody reaches a closed socket through it, and
    // the next reader can bind it.
    if (m_folder >= 0) {
        ::unlinkat(m_folder, m_name.c_str(), 0);
        ::close(m_folder);
        m_folder = -1;
    }
    // Accepted and connected sockets have no folder and only reach this part. Both descriptors end
    // as -1, so a second close does nothing.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

LocalSocket bindDatagramReader(const std::filesystem::path& folder, const std::string& name) {
    Address address(folder, name);
    if (!address.valid()) {
        return {};
    }
    LocalSocket s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Each message then carries its sender's user.
    const int on = 1;
    // The option is set before bind, while no sender can reach the socket yet, so no message is
    // queued without credentials.
    if (!s.valid() || ::setsockopt(s.fd(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        fileSystem().bind(s.fd(), address.get(), address.length()) != 0) {
        return {};
    }
    // Only after bind succeeded: with the folder set earlier, a bind refused because the name
    // exists would make close() remove another socket's name.
    s.m_folder = address.releaseFolder();
    s.m_name = name;
    return s;
}

std::optional<std::string> receiveDatagram(const LocalSocket& reader, std::size_t capacity,
                                           std::chrono::milliseconds timeout) {
    if (!reader.valid()) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + timeout;
    // The extra byte reveals a message that is too long: with capacity 4, one of 9 bytes is cut to
    // 5, and 5 > 4 refuses it below.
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
        // Another reader may take the message after the poll; without MSG_DONTWAIT this call could
        // then block past the deadline.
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
        // A message from another user is dropped and the wait goes on with the time left, so it
        // does not end the caller's receive.
        if (!credentials || sender.uid != ::geteuid()) {
            continue;
        }
        if (static_cast<std::size_t>(n) > capacity) {
            return std::nullopt;
        }
        return std::string(buffer.data(), static_cast<std::size_t>(n));
    }
}

bool sendDatagram(const std::filesystem::path& folder, const std::string& name, std::string_view message) {
    Address address(folder, name);
    if (!address.valid()) {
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
    header.msg_name = const_cast<sockaddr*>(address.get());
    header.msg_namelen = address.length();
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* credentials = CMSG_FIRSTHDR(&header);
    credentials->cmsg_level = SOL_SOCKET;
    credentials->cmsg_type = SCM_CREDENTIALS;
    credentials->cmsg_len = CMSG_LEN(sizeof own);
    // The kernel checks these values against the sending process, and an unprivileged sender
    // cannot name a user it does not hold.
    std::memcpy(CMSG_DATA(credentials), &own, sizeof own);
    // A reader that takes nothing must not hold the sender: the message is
    // dropped instead.
    return ::sendmsg(s.fd(), &header, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(message.size());
}

LocalSocket listenStream(const std::filesystem::path& folder, const std::string& name) {
    Address address(folder, name);
    if (!address.valid()) {
        return {};
    }
    LocalSocket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid() || fileSystem().bind(s.fd(), address.get(), address.length()) != 0) {
        return {};
    }
    // Handed over before listen, so that when listen fails, the destructor of s removes the name
    // just bound.
    s.m_folder = address.releaseFolder();
    s.m_name = name;
    if (::listen(s.fd(), 4) != 0) {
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

LocalSocket connectStream(const std::filesystem::path& folder, const std::string& name,
                          std::chrono::milliseconds wait) {
    // The folder is opened once, before the retries: a missing folder fails at once, and only the
    // socket in it is waited for.
    const Address address(folder, name);
    if (!address.valid()) {
        return {};
    }
    const auto deadline = Clock::now() + wait;
    for (;;) {
        // Each attempt uses a new socket. With a wait of 50 ms, attempts fall at about 0, 20, 40
        // and 60 ms, the last one past the deadline; a wait of 0 still makes one.
        LocalSocket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!s.valid()) {
            return {};
        }
        if (::connect(s.fd(), address.get(), address.length()) == 0) {
            return s;
        }
        // Nobody listens yet, or the backlog is full: the service may still come.
        if ((errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN && errno != EINTR) ||
            Clock::now() >= deadline) {
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The kernel recorded these credentials when the connection was made, so nothing has to be read
// from the peer. A failed query counts as another user.
bool peerIsOwnUser(const LocalSocket& stream) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return stream.valid() && ::getsockopt(stream.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           size == sizeof peer && peer.uid == ::geteuid();
}

// send may take only part: of 10 bytes with 6 taken, the loop sends the other 4. A peer that has
// gone gives false instead of SIGPIPE.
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

// Makes one read and does not gather pieces: what exceeds capacity, or arrives later, stays in the
// stream. An empty result may mean time-out, error or a closed peer.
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
