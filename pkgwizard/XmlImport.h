#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QIODevice;

// What an "Export xml" file brings: masks and tokens of <Validation>, and
// the <Firmwares>, as the wizard takes them. Read without recursion, so a
// file's nesting costs no stack.
namespace xmlimport {

struct Mask {
    QString id;  // as written; the wizard takes its number
    QString text;
};

struct Token {
    QString tokenName;
    QString text;
};

struct Firmware {
    QString firmwareName;
    QString filePath;
    QStringList lines;
};

struct Content {
    QList<Mask> masks;
    QList<Token> tokens;
    QList<Firmware> firmwares;
};

// The deepest element the format has: Data, Firmwares, Firmware, Script,
// Line.
constexpr int kMaxDepth = 5;

// The content, or nothing for a file that is not well-formed, whose root
// is not <Data>, that holds a document type (the export writes none), or
// that nests deeper than kMaxDepth. The rows: the first
// <Validation> of the root, its first <Masks> and <Tokens>, their <Mask>
// and <Token> children up to the first without its "id" or "tokenName";
// every <Firmware> of the first <Firmwares>, with its first <FilePath> and
// the <Line>s of its first <Script>. A text is all the text within the
// element, text of only white space left out.
std::optional<Content> read(QIODevice& device);

}  // namespace xmlimport
