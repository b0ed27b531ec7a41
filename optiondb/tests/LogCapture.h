/*
 * Lets a test read back what the code under it logged: the constructor sends the process log to a
 * file in a temporary folder, and text and hasLine read that file while the log is still open. The
 * object has to exist before the code whose lines are wanted runs.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/Logger.h"
#include "testsupport/TestSupport.h"

namespace testing_support {

// Opens the process log in a temporary folder for the scope.
class LogCapture {
public:
    LogCapture() : m_file(m_folder.path() / "trace.log") { KV::Log::RollingOutputToFile::open(m_file.wstring()); }
    ~LogCapture() { KV::Log::RollingOutputToFile::close(); }
    // A copy would close the process-wide log a second time, and too early for the first object.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::ifstream in(m_file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Whether a line at that level ("ERR", "WAR", ...) carries exactly that
    // message. A line is "<time> <level> <thread> <message>".
    bool hasLine(const std::string& level, const std::string& message) const {
        const std::string all = text();
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find("\r\n", start);
            if (end == std::string::npos) {
                end = all.size();
            }
            const std::string line = all.substr(start, end - start);
            start = end + 2;
            // Only the first three blanks split the line, so the message may contain blanks
            // itself.
            const std::size_t afterTime = line.find(' ');
            const std::size_t afterLevel = line.find(' ', afterTime + 1);
            const std::size_t afterThread = line.find(' ', afterLevel + 1);
            if (afterThread == std::string::npos) {
                continue;
            }
            if (line.substr(afterTime + 1, afterLevel - afterTime - 1) == level &&
                line.substr(afterThread + 1) == message) {
                return true;
            }
        }
        return false;
    }

private:
    // Declared before m_file, whose path is built from it.
    TempFolder m_folder;
    std::filesystem::path m_file;
};

}  // namespace testing_support
