#pragma once

#include <chrono>

#include "common/Directories.h"
#include "common/ServiceClient.h"
#include "platform/LocalSocket.h"

// Another reader of the run holds its mailslot, so no request reaches the
// installation service; each gives up after a short wait.
class HeldMailslot {
public:
    HeldMailslot() : m_settings(serviceClientSettings()) {
        ServiceClientSettings brief = m_settings;
        brief.pipeWait = std::chrono::milliseconds(200);
        setServiceClientSettings(brief);
        m_reader = platform::bindDatagramReader(GetRunDirectory(), m_settings.mailslotName);
    }
    ~HeldMailslot() { setServiceClientSettings(m_settings); }
    HeldMailslot(const HeldMailslot&) = delete;
    HeldMailslot& operator=(const HeldMailslot&) = delete;

    bool held() const { return m_reader.valid(); }

private:
    ServiceClientSettings m_settings;
    platform::LocalSocket m_reader;
};
