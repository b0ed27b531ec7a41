/*
 * Brings GLib's two logging routes together: the classic handler and the structured writer both
 * reduce a message to severity, domain and text and pass it to emitLog. That calls the installed
 * sink, or falls back to standard error. GLib's messages arrive here once routeGLibLogging has
 * run.
 */
#include "platform/LogSink.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace platform {

namespace {

std::atomic<LogSink> g_sink{nullptr};

LogSeverity severityOf(GLogLevelFlags level) {
    // The value may carry flag bits such as G_LOG_FLAG_FATAL beside the level, so bits are tested
    // instead of comparing for equality.
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        return LogSeverity::Error;
    }
    if (level & G_LOG_LEVEL_WARNING) {
        return LogSeverity::Warning;
    }
    if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
        return LogSeverity::Info;
    }
    return LogSeverity::Debug;
}

void classicHandler(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    emitLog(severityOf(level), domain ? domain : "", message ? message : "");
}

GLogWriterOutput structuredWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    std::string domain;
    std::string message;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        if (key != "GLIB_DOMAIN" && key != "MESSAGE") {
            continue;
        }
        const auto* text = static_cast<const char*>(fields[i].value);
        // A negative length marks NUL-terminated text; otherwise the length counts and no
        // terminator is promised.
        std::string value = fields[i].length < 0 ? std::string(text)
                                                 : std::string(text, static_cast<std::size_t>(fields[i].length));
        (key == "MESSAGE" ? message : domain) = std::move(value);
    }
    emitLog(severityOf(level), domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void setLogSink(LogSink sink) noexcept { g_sink.store(sink); }

void emitLog(LogSeverity severity, std::string_view domain, std::string_view message) {
    // Loaded once, so a sink removed meanwhile cannot turn null between test and call.
    if (LogSink sink = g_sink.load()) {
        sink(severity, domain, message);
        return;
    }
    if (severity == LogSeverity::Error || severity == LogSeverity::Warning) {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(domain.size()), domain.data(),
                     static_cast<int>(message.size()), message.data());
    }
}

void routeGLibLogging() {
    static std::once_flag once;
    // GLib allows the writer function to be set once per process.
    std::call_once(once, [] {
        g_log_set_default_handler(classicHandler, nullptr);
        g_log_set_writer_func(structuredWriter, nullptr, nullptr);
    });
}

}  // namespace platform
