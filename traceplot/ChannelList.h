#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace traceplot {

// The recording paths of a list file's content: UTF-8 text, one path a
// line, empty lines skipped. Content that is no text (a recording itself,
// or anything with a NUL byte or bytes that are no UTF-8) is no list:
// nullopt.
std::optional<QStringList> channelListPaths(const QByteArray &content);

} // namespace traceplot
