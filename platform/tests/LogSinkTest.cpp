/*
 * Sends three GLib messages through the installed sink while standard output is captured, then
 * compares what arrived, in order. The sink is a plain function, so its records collect in a
 * file-level vector that the test clears first.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/LogSink.h"

using namespace platform;

namespace {

struct Captured {
    LogSeverity severity;
    std::string domain;
    std::string message;
};
std::vector<Captured> g_captured;

void capture(LogSeverity severity, std::string_view domain, std::string_view message) {
    // The views are copied into strings because the records are read after this call has returned.
    g_captured.push_back({severity, std::string(domain), std::string(message)});
}

}  // namespace

TEST(LogSink, GLibOutputReachesTheSinkAndNeverStandardOutput) {
    routeGLibLogging();
    setLogSink(capture);
    g_captured.clear();
    testing::internal::CaptureStdout();
    g_log("libgsf", G_LOG_LEVEL_WARNING, "bad %s", "sector");
    g_log("libgsf", G_LOG_LEVEL_MESSAGE, "note");
    g_log("GLib", G_LOG_LEVEL_DEBUG, "detail");
    const std::string out = testing::internal::GetCapturedStdout();
    // Uninstalled before the checks, since a failing ASSERT returns early.
    setLogSink(nullptr);

    EXPECT_EQ(out, "");
    ASSERT_EQ(g_captured.size(), 3u);
    EXPECT_EQ(g_captured[0].severity, LogSeverity::Warning);
    EXPECT_EQ(g_captured[0].domain, "libgsf");
    EXPECT_EQ(g_captured[0].message, "bad sector");
    EXPECT_EQ(g_captured[1].severity, LogSeverity::Info);
    EXPECT_EQ(g_captured[2].severity, LogSeverity::Debug);
}
