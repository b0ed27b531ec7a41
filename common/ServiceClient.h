#pragma once

#include <chrono>
#include <string>

// The client of the local installation service: the service announces its
// request channel on the mailslot; the client sends one request naming a
// folder and a description and reads one reply. The mailslot and the
// channel are names in the run's own folder (GetRunDirectory), so a
// request reaches this run's service and no other.

struct ServiceClientSettings {
    std::string mailslotName = "WVK_MAILSLOT";
    int announcementReads = 10;
    std::chrono::milliseconds readTimeout{5000};
    // How long to wait for the service's channel and for its reply.
    std::chrono::milliseconds pipeWait{5000};
    std::chrono::milliseconds replyWait{60000};
};

ServiceClientSettings serviceClientSettings();
void setServiceClientSettings(const ServiceClientSettings& settings);

// The request channel the service announces (from byte 8 of its message).
// While another reader holds the mailslot it waits for it, as long as for
// the channel (pipeWait); announcements another user sent are skipped.
// Throws std::runtime_error "Failed to communicate with service" when the
// mailslot stays held, "Service not found" when no announcement comes, and
// GetRunDirectory's error when the run has no folder.
void GetServicePipeName(std::string& pipeName);

// Sends "<folder><description>" and returns true when the service answers
// "OK!" in any letter case. Never throws. The request goes only to a
// channel whose listener runs as this process's effective user; any other
// channel is taken for no service ("Service not found"). On false, why
// (when given) takes the reason, for the caller to say: the texts above, or
// what the service answered after "FAILED: ".
bool SendServiceRequest(const std::string& folder, const std::string& description, std::string* why = nullptr);
