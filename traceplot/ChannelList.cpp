#include "traceplot/ChannelList.h"

#include "platform/Utf.h"

#include <QTextStream>

#include <string_view>

namespace traceplot {

namespace {

// A recording fails the first test: its header, "SQLite format 3", ends in
// a NUL byte.
bool isText(const QByteArray &content)
{
    const std::string_view bytes(content.constData(), static_cast<std::size_t>(content.size()));
    return bytes.find('\0') == std::string_view::npos && platform::isValidUtf8(bytes);
}

} // namespace

std::optional<QStringList> channelListPaths(const QByteArray &content)
{
    if (!isText(content))
        return std::nullopt;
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
