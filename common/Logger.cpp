/*
 * Writes log lines to one process-wide file that rolls over by size, and formats what goes into
 * them. A KV_LOG statement builds a Logger, whose stream puts the line head into a buffer; its
 * destructor passes the finished text to RollingOutputToFile::write, which appends and flushes
 * under the lock and calls rollOver once the size passes the limit. Threads share the LogFile
 * behind logFile(), and its mutex guards everything but the ready flag.
 */
#include "common/Logger.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <mutex>
#include <typeinfo>

#include <cxxabi.h>

#include "platform/FileSystem.h"
#include "platform/Utf.h"

namespace KV::Log {

namespace {

struct LogFile {
    std::mutex mutex;
    std::ofstream stream;
    std::wstring name;
    // Bytes counted since the last open or roll-over, including what open found in the file; write
    // compares it with SizeLimit.
    std::uint64_t size = 0;
    // Read without the lock by the readiness test.
    std::atomic<bool> ready{false};
};

LogFile& logFile() {
    static LogFile file;
    return file;
}

std::atomic<bool> g_commDump{false};

std::uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Moves the file to "<name>.1" (and each predecessor one number up) and
// starts it anew. The file is emptied only once it has moved: when a rename
// fails, nothing is lost, the log goes on at the end of the same file with a
// line saying so, and the next attempt comes after another SizeLimit bytes.
void rollOver(LogFile& f) {
    f.stream.close();
    f.stream.clear();
    const std::string name = platform::wideToUtf8(f.name);
    platform::FileSystem& sys = platform::fileSystem();
    const auto numbered = [&](int n) { return name + "." + std::to_string(n); };
    std::remove(numbered(RollingOutputToFile::Predecessors).c_str());
    int error = 0;
    // From the highest number down, so that a target name is free before it is used: with six
    // predecessors ".5" goes to ".6" first and the file itself to ".1" last. The first real error
    // stops the chain.
    for (int n = RollingOutputToFile::Predecessors - 1; n >= 0 && error == 0; --n) {
        const std::string from = n == 0 ? name : numbered(n);
        // ENOENT is normal while there are fewer predecessors than the maximum.
        if (sys.rename(from.c_str(), numbered(n + 1).c_str()) != 0 && errno != ENOENT) {
            error = errno;
        }
    }
    f.stream.open(name, std::ios::out | (error == 0 ? std::ios::trunc : std::ios::app) | std::ios::binary);
    f.size = 0;
    if (error != 0) {
        f.stream << "Log roll-over failed (" << std::strerror(error) << "); this file goes on.\r\n";
        f.stream.flush();
    }
    f.ready = f.stream.good();
}

}  // namespace

const char* levelName(int level) noexcept {
    switch (level) {
        case FAT: return "FAT";
        case ERR: return "ERR";
        case WAR: return "WAR";
        case INF: return "INF";
        case DBG: return "DBG";
        case DB1: return "DB1";
        case DB2: return "DB2";
        case DB3: return "DB3";
        default: return "---";
    }
}

// Relaxed order is enough because this is only a quick filter; write tests the stream again under
// the lock.
bool isLogStreamReady() noexcept { return logFile().ready.load(std::memory_order_relaxed); }

void RollingOutputToFile::write(const std::string& text) {
    LogFile& f = logFile();
    std::lock_guard lock(f.mutex);
    if (!f.stream.is_open()) {
        return;
    }
    f.stream << text;
    // Flushed per line, so the text reaches the system even if the process dies soon after, and
    // good() below reflects the outcome of the write.
    f.stream.flush();
    f.size += text.size();
    f.ready = f.stream.good();
    // Tested after writing, so a line stays whole in one file, and that line may pass the limit.
    if (f.size > SizeLimit) {
        rollOver(f);
    }
}

void RollingOutputToFile::open(const std::wstring& fileName) {
    LogFile& f = logFile();
    std::lock_guard lock(f.mutex);
    if (f.stream.is_open()) {
        f.stream.close();
    }
    f.name = fileName;
    f.stream.clear();
    const std::string path = platform::wideToUtf8(fileName);
    f.stream.open(path, std::ios::out | std::ios::app | std::ios::binary);
    // Appending goes on with an existing file, so what it already holds counts towards the limit.
    f.size = fileSize(path);
    f.ready = f.stream.good();
}

void RollingOutputToFile::close() {
    LogFile& f = logFile();
    std::lock_guard lock(f.mutex);
    f.ready = false;
    f.stream.close();
}

void FlatFormatPolicy::writeHead(std::ostream& out, int level) {
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local {};
    ::localtime_r(&ts.tv_sec, &local);
    // Room for the 12 characters of a time such as "23:59:59.999" and the terminator.
    char head[16];
    std::snprintf(head, sizeof head, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1'000'000));
    out << head << ' ' << levelName(level) << ' ' << static_cast<long>(::syscall(SYS_gettid)) << ' ';
}

std::ostream& Logger::stream(int level) {
    FlatFormatPolicy::writeHead(m_buffer, level);
    return m_buffer;
}

Logger::~Logger() {
    // The on-disk form of the product's log: CR LF line ends.
    m_buffer << "\r\n";
    RollingOutputToFile::write(m_buffer.str());
}

void setCommDumpEnabled(bool enabled) noexcept { g_commDump = enabled; }

void formatHexDump(const wchar_t* name, const unsigned char* bytes, unsigned count, std::wstring& out) {
    static const wchar_t* digits = L"0123456789ABCDEF";
    out.reserve(out.size() + 3 * std::size_t{count} + 50);
    out += (name && *name) ? name : L"bytes";
    // Returns early because the closing bracket below replaces the last blank, and here there
    // would be none.
    if (count == 0) {
        out += L": []";
        return;
    }
    out += L": [";
    for (unsigned i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
        out += L' ';
    }
    // Bytes 0A FF stand as "[0A FF " at this point and become "[0A FF]".
    out.back() = L']';
}

void logCommData(const wchar_t* name, const unsigned char* bytes, unsigned count) {
    if (!g_commDump) {
        return;
    }
    std::wstring dump;
    formatHexDump(name, bytes, count, dump);
    KV_LOG(INF) << "[Comm] " << platform::wideToUtf8(dump);
}

std::string formatHex(int digits, std::uint64_t value) {
    std::ostringstream out;
    // setw holds for the next output only, so it stands right before the value: digits 4 and value
    // 0xAB give "0x00ab".
    out << "0x" << std::hex << std::setfill('0') << std::setw(digits) << value;
    return out.str();
}

std::ostream& writeException(std::ostream& out, const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    // The demangled name is a malloc buffer, so it is freed, but only after it has been written
    // out.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    out << "Caught " << (status == 0 && demangled ? demangled : mangled) << ": " << e.what();
    std::free(demangled);
    return out;
}

namespace detail {
void logAssumption(const std::string& text) { KV_LOG(INF) << text; }
}  // namespace detail

}  // namespace KV::Log
