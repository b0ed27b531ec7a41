#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

// The service side of the local installation service, for systems that
// have no such service: it announces a stream channel on the mailslot, reads
// one request "<folder><description>" per connection, lets the handler do
// the work and answers "OK!" when the handler succeeded. Only processes of
// its own effective user are heard; any other connection is closed unread.
namespace platform {

class LocalServiceStandIn {
public:
    using Handler = std::function<bool(const std::string& folder, const std::string& description)>;

    LocalServiceStandIn(std::string mailslotName, Handler handler,
                        std::chrono::milliseconds announceEvery = std::chrono::milliseconds(20));
    ~LocalServiceStandIn();
    LocalServiceStandIn(const LocalServiceStandIn&) = delete;
    LocalServiceStandIn& operator=(const LocalServiceStandIn&) = delete;

    const std::string& channelName() const noexcept { return m_channel; }
    const std::string& mailslotName() const noexcept { return m_mailslot; }

private:
    void run();

    std::string m_mailslot;
    std::string m_channel;
    Handler m_handler;
    std::chrono::milliseconds m_announceEvery;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace platform
