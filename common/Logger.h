#pragma once

#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

// The file logger. Thread-safe: every thread may log at any time; each
// statement is formatted in its own buffer and written as one whole line
// under the file's lock, and open/close/write are serialized by that lock.
// A file that cannot be written loses the line; nothing is thrown for it.
namespace KV::Log {

inline constexpr int FAT = 10;
inline constexpr int ERR = 20;
inline constexpr int WAR = 30;
inline constexpr int INF = 40;
inline constexpr int DBG = 50;
inline constexpr int DB1 = 51;
inline constexpr int DB2 = 52;
inline constexpr int DB3 = 53;

// Every level up to this one passes the level test.
inline constexpr int LOG_THRESHOLD = 53;

// "FAT" .. "DB3", or "---" for any other level.
const char* levelName(int level) noexcept;

// True when the log file is open and its stream is good.
bool isLogStreamReady() noexcept;

// The one process-wide rolling log file.
class RollingOutputToFile {
public:
    static constexpr std::uint64_t SizeLimit = 10'485'760;
    static constexpr int Predecessors = 6;

    static void write(const std::string& text);
    static void open(const std::wstring& fileName);
    static void close();
};

// Line head: local time, level name, thread id, each followed by a blank.
struct FlatFormatPolicy {
    static void writeHead(std::ostream& out, int level);
};

// One log statement: formatted in its own buffer, written as one line when
// it goes out of scope.
class Logger {
public:
    Logger() = default;
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    std::ostream& stream(int level);

private:
    std::ostringstream m_buffer;
};

void setCommDumpEnabled(bool enabled) noexcept;
void logCommData(const wchar_t* name, const unsigned char* bytes, unsigned count);
void formatHexDump(const wchar_t* name, const unsigned char* bytes, unsigned count, std::wstring& out);
// "0x" and the value in lower-case hex, zero-filled to digits + 2 characters.
std::string formatHex(int digits, std::uint64_t value);
// "Caught <dynamic type name>: <what>".
std::ostream& writeException(std::ostream& out, const std::exception& e);

// Logs "Assumption failed: <expression text>" at INF and throws E with that
// text.
template <typename E>
[[noreturn]] void failedAssumption(const std::string& expressionText);

template <typename E>
void assume(bool holds, const char* expressionText) {
    if (!holds) {
        failedAssumption<E>(expressionText);
    }
}

namespace detail {
void logAssumption(const std::string& text);
}

template <typename E>
void failedAssumption(const std::string& expressionText) {
    const std::string text = "Assumption failed: " + expressionText;
    detail::logAssumption(text);
    throw E(text);
}

}  // namespace KV::Log

// A statement costs only the level and readiness tests when logging is off:
// the streamed text is not evaluated.
#define KV_LOG(level)                                                                      \
    if (!((level) <= ::KV::Log::LOG_THRESHOLD && ::KV::Log::isLogStreamReady())) {         \
    } else                                                                                 \
        ::KV::Log::Logger().stream(level)
