#include <QString>
#include <QtGlobal>

#include <cstdio>

#include <gtest/gtest.h>

namespace {

// The engine logs every statement; the test output keeps only what fails.
class QuietLog : public ::testing::Environment {
public:
    void SetUp() override
    {
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                fprintf(stderr, "%s\n", qPrintable(message));
        });
    }
};

const auto *const quietLog = ::testing::AddGlobalTestEnvironment(new QuietLog);

} // namespace
