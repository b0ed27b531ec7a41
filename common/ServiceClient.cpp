#include "common/ServiceClient.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "common/Directories.h"
#include "common/Logger.h"
#include "platform/LocalSocket.h"

namespace {

constexpr std::size_t AnnouncementSize = 268;
constexpr std::size_t ReplySize = 1023;
// How long one announced channel is waited for before the next announcement
// is read.
constexpr std::chrono::milliseconds ChannelWait(100);

std::mutex g_settingsMutex;
ServiceClientSettings g_settings;

// The fields are framed by '<' and '>' only: a text holding them, or a NUL,
// would change what the service reads.
bool fitsRequest(std::string_view text) { return text.find_first_of(std::string_view("<>\0", 3)) == text.npos; }

// The reply is narrow text: it ends at its first NUL.
bool isOk(std::string_view reply) {
    reply = reply.substr(0, reply.find('\0'));
    return reply.size() == 3 && (reply[0] == 'O' || reply[0] == 'o') && (reply[1] == 'K' || reply[1] == 'k') &&
           reply[2] == '!';
}

std::string exceptionText(const std::exception& e) {
    std::ostringstream out;
    KV::Log::writeException(out, e);
    return out.str();
}

}  // namespace

ServiceClientSettings serviceClientSettings() {
    std::lock_guard lock(g_settingsMutex);
    return g_settings;
}

void setServiceClientSettings(const ServiceClientSettings& settings) {
    std::lock_guard lock(g_settingsMutex);
    g_settings = settings;
}

namespace {

// The channel announced on the mailslot in the run's folder.
std::string announcedChannel(const std::string& folder, const ServiceClientSettings& settings) {
    // Another client (an open of the same run at the same time) holds the
    // mailslot only while it reads one announcement: wait for it as long
    // as for the service's channel.
    const auto deadline = std::chrono::steady_clock::now() + settings.pipeWait;
    platform::LocalSocket mailslot = platform::bindDatagramReader(folder, settings.mailslotName);
    while (!mailslot.valid() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        mailslot = platform::bindDatagramReader(folder, settings.mailslotName);
    }
    if (!mailslot.valid()) {
        throw std::runtime_error("Failed to communicate with service");
    }
    for (int read = 0; read < settings.announcementReads; ++read) {
        if (const auto message = platform::receiveDatagram(mailslot, AnnouncementSize, settings.readTimeout)) {
            const std::string_view name = message->size() > 8 ? std::string_view(*message).substr(8) : "";
            return std::string(name.substr(0, name.find('\0')));
        }
    }
    throw std::runtime_error("Service not found");
}

}  // namespace

void GetServicePipeName(std::string& pipeName) {
    pipeName = announcedChannel(GetRunDirectory(), serviceClientSettings());
}

bool SendServiceRequest(const std::string& folder, const std::string& description, std::string* why) {
    const auto fail = [why](std::string reason) {
        if (why != nullptr) {
            *why = std::move(reason);
        }
        return false;
    };
    if (folder.empty()) {
        return fail("no folder to install from");
    }
    if (!fitsRequest(folder) || !fitsRequest(description)) {
        KV_LOG(KV::Log::ERR) << "Refused a service request with '<', '>' or NUL in its texts";
        return fail("a folder or description with '<', '>' or NUL cannot be sent to the installation service");
    }
    const ServiceClientSettings settings = serviceClientSettings();
    platform::LocalSocket pipe;
    try {
        // A service may end between its announcement and the connection
        // (the run's stand-in replaced for another mailslot): then read the
        // next announcement, of a service still there, until the pipe wait
        // is over.
        const std::string runFolder = GetRunDirectory();
        const auto deadline = std::chrono::steady_clock::now() + settings.pipeWait;
        for (;;) {
            const std::string pipeName = announcedChannel(runFolder, settings);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pipe = platform::connectStream(runFolder, pipeName,
                                           std::clamp(left, std::chrono::milliseconds(0), ChannelWait));
            if (pipe.valid() || std::chrono::steady_clock::now() >= deadline) {
                break;
            }
        }
        // A channel another user listens on is no service of ours: it
        // would take the request and answer for an install never made.
        if (pipe.valid() && !platform::peerIsOwnUser(pipe)) {
            throw std::runtime_error("Service not found");
        }
    } catch (const std::runtime_error& e) {
        KV_LOG(KV::Log::ERR) << exceptionText(e);
        return fail(e.what());
    }
    if (!pipe.valid()) {
        return fail("the installation service did not answer");
    }
    const std::string request = "<" + folder + "><" + description + ">";
    platform::sendAll(pipe, request);
    std::string reply = platform::receiveSome(pipe, ReplySize, settings.replyWait);
    if (isOk(reply)) {
        return true;
    }
    reply.resize(std::min(reply.size(), reply.find('\0')));
    if (reply.empty()) {
        return fail("the installation service did not answer");
    }
    constexpr std::string_view Failed = "FAILED: ";
    return fail(reply.starts_with(Failed) ? reply.substr(Failed.size())
                                          : std::string("the installation service did not install it"));
}
