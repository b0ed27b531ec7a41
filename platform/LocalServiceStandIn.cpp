#include "platform/LocalServiceStandIn.h"

#include <unistd.h>

#include <atomic>
#include <exception>

namespace platform {

namespace {

constexpr std::size_t RequestSize = 4096;

// Unique in the process; its folder is what keeps others out.
std::string uniqueChannelName() {
    static std::atomic<unsigned> counter{0};
    return "kv-local-service-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// "<folder><description>"; false for any other form.
bool splitRequest(const std::string& request, std::string& folder, std::string& description) {
    if (request.size() < 4 || request.front() != '<' || request.back() != '>') {
        return false;
    }
    const auto middle = request.find("><");
    if (middle == std::string::npos || request.find("><", middle + 1) != std::string::npos) {
        return false;
    }
    folder = request.substr(1, middle - 1);
    description = request.substr(middle + 2, request.size() - middle - 3);
    return true;
}

}  // namespace

LocalServiceStandIn::LocalServiceStandIn(std::filesystem::path folder, std::string mailslotName, Handler handler,
                                         std::chrono::milliseconds announceEvery)
    : m_folder(std::move(folder)),
      m_mailslot(std::move(mailslotName)),
      m_channel(uniqueChannelName()),
      m_handler(std::move(handler)),
      m_announceEvery(announceEvery),
      m_listener(listenStream(m_folder, m_channel)) {
    if (m_listener.valid()) {
        m_thread = std::thread([this] { run(); });
    }
}

LocalServiceStandIn::~LocalServiceStandIn() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void LocalServiceStandIn::run() {
    // Eight bytes the client skips, then the channel's name.
    const std::string announcement = std::string(8, '\0') + m_channel;
    while (!m_stop) {
        // Never waits: an announcement nobody takes is dropped.
        sendDatagram(m_folder, m_mailslot, announcement);
        const LocalSocket client = acceptStream(m_listener, m_announceEvery);
        // Another user's request would copy that user's files into ours:
        // closed unread and unanswered, so nothing of it is ever parsed.
        if (!client.valid() || !peerIsOwnUser(client)) {
            continue;
        }
        const std::string request = receiveSome(client, RequestSize, std::chrono::seconds(5));
        std::string folder;
        std::string description;
        std::string why;
        bool done = false;
        // A handler that throws fails its request; the thread, which
        // catches nothing else, would otherwise end the process.
        try {
            done = splitRequest(request, folder, description) && m_handler(folder, description, why);
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
            why = "unknown exception";
        }
        sendAll(client, done ? "OK!" : why.empty() ? "FAILED" : "FAILED: " + why);
    }
}

}  // namespace platform
