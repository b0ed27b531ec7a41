#include <QDateTime>

#include <chrono>
#include <csignal>

#include "logzipper/LogZipper.h"
#include "logzipper/ZipWriter.h"

int main() {
    // A reader that stops early (`| head`) fails the writes instead of
    // ending the run: the archive is still finished and the copies removed.
    std::signal(SIGPIPE, SIG_IGN);
    logzipper::MinizipWriter writer;
    return logzipper::run(QDateTime::currentDateTime(), std::chrono::milliseconds(10'000), writer);
}
