/*
 * Text and column moves share one write step, which flushes at once and clears a failed stream so
 * that later writes are still tried.
 */
#include "csvremap/StdOutput.h"

#include <cerrno>
#include <string_view>

namespace csvremap {

namespace {

int characterCount(std::string_view text) {
    int count = 0;
    for (unsigned char c : text) {
        // UTF-8 continuation bytes look like 10xxxxxx; skipping them counts "üz", three bytes, as
        // 2.
        if ((c & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

}  // namespace

StdOutput::StdOutput(std::ostream& stream) : stream_(stream) {}

void StdOutput::IVBPrint_WriteText(const std::string& text) {
    WriteStdOut(text);
    auto lastBreak = text.rfind("\r\n");
    if (lastBreak == std::string::npos) {
        column_ += characterCount(text);
    } else {
        column_ = characterCount(std::string_view(text).substr(lastBreak + 2));
    }
}

void StdOutput::IVBPrint_Column(int column) {
    if (column > column_) {
        WriteStdOut(std::string(static_cast<std::size_t>(column - column_), ' '));
    }
    column_ = column;
}

void StdOutput::WriteStdOut(const std::string& text) {
    stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream_.flush();
    if (!stream_) {
        if (writeError_ == 0) {
            // EIO stands in when errno is 0, because a stored 0 would read as no failure.
            writeError_ = errno != 0 ? errno : EIO;
        }
        stream_.clear();
    }
}

void printLine(IVBPrint& out, const std::string& item) {
    out.IVBPrint_WriteText(item + "\r\n");
}

}  // namespace csvremap
