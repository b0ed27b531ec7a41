#include <QDateTime>

#include <chrono>

#include "logzipper/LogZipper.h"
#include "logzipper/ZipWriter.h"

int main() {
    logzipper::MinizipWriter writer;
    return logzipper::run(QDateTime::currentDateTime(), std::chrono::milliseconds(10'000), writer);
}
