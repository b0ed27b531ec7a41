#include "traceplot/ChannelList.h"

#include "platform/Utf.h"

#include <QIODevice>
#include <QTextStream>

#include <string_view>

namespace traceplot {

namespace {

// A recording fails the first test: its header, "SQLite format 3", ends in
// a NUL byte.
bool isText(std::string_view bytes)
{
    return bytes.find('\0') == std::string_view::npos && platform::isValidUtf8(bytes);
}

// The bytes at the end that begin a UTF-8 sequence the block's end cut: the
// next block holds the rest.
int cutSequence(const QByteArray &bytes)
{
    for (int back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

std::optional<QStringList> channelListPaths(QIODevice &list)
{
    QByteArray content;
    int checked = 0; // the bytes before are whole sequences of text
    for (QByteArray block; !(block = list.read(ListFileBlock)).isEmpty();) {
        if (content.size() + block.size() > MaxListFileSize)
            return std::nullopt;
        content += block;
        const int whole = content.size() - cutSequence(content);
        if (!isText(std::string_view(content.constData() + checked, static_cast<std::size_t>(whole - checked))))
            return std::nullopt;
        checked = whole;
    }
    if (checked != content.size())
        return std::nullopt; // the file ends inside a sequence
    QStringList paths;
    QTextStream stream(content);
    stream.setCodec("UTF-8");
    QString line;
    while (stream.readLineInto(&line))
        if (!line.isEmpty())
            paths.append(line);
    return paths;
}

} // namespace traceplot
