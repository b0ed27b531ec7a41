/*
 * Connects the platform layer's log sink to the file logger, translating each severity to a logger
 * level and putting the message's domain in front of its text.
 */
#include "common/PlatformLog.h"

#include "common/Logger.h"
#include "platform/LogSink.h"

namespace {

void toLogger(platform::LogSeverity severity, std::string_view domain, std::string_view message) {
    // Debug is also the fallback for a severity value outside the four cases.
    int level = KV::Log::DBG;
    switch (severity) {
    case platform::LogSeverity::Error:
        level = KV::Log::ERR;
        break;
    case platform::LogSeverity::Warning:
        level = KV::Log::WAR;
        break;
    case platform::LogSeverity::Info:
        level = KV::Log::INF;
        break;
    case platform::LogSeverity::Debug:
        break;
    }
    KV_LOG(level) << domain << ": " << message;
}

}  // namespace

void routePlatformLogging() {
    platform::setLogSink(toLogger);
    platform::routeGLibLogging();
}
