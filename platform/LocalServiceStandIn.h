#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/LocalSocket.h"

// The service side of the local installation service, for systems that
// have no such service: it listens on a stream channel in a folder,
// announces that channel's name on the mailslot of the same folder, reads
// one request "<folder><description>" per connection, lets the handler do
// the work and answers "OK!" when the handler succeeded, else "FAILED",
// followed by ": " and the handler's reason when it gave one, or what the
// handler threw (a handler that throws fails its request). In the run's
// own folder both ends are the run's alone. Only processes of its own
// effective user are heard; any other connection is closed unread.
namespace platform {

class LocalServiceStandIn {
public:
    // True when done; otherwise it may say why.
    using Handler =
        std::function<bool(const std::string& folder, const std::string& description, std::string& why)>;

    // Listens at once; when it cannot (listening() false) it serves nothing.
    LocalServiceStandIn(std::filesystem::path folder, std::string mailslotName, Handler handler,
                        std::chrono::milliseconds announceEvery = std::chrono::milliseconds(20));
    // Returns within one announcement period, or once the request being
    // served is answered (its read waits 5 s at most).
    ~LocalServiceStandIn();
    LocalServiceStandIn(const LocalServiceStandIn&) = delete;
    LocalServiceStandIn& operator=(const LocalServiceStandIn&) = delete;

    bool listening() const noexcept { return m_listener.valid(); }
    const std::filesystem::path& folder() const noexcept { return m_folder; }
    const std::string& channelName() const noexcept { return m_channel; }
    const std::string& mailslotName() const noexcept { return m_mailslot; }

private:
    void run();

    std::filesystem::path m_folder;
    std::string m_mailslot;
    std::string m_channel;
    Handler m_handler;
    std::chrono::milliseconds m_announceEvery;
    LocalSocket m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace platform
