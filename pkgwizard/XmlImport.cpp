/*
 * Reads an exported XML file as a stream and collects its masks, tokens and firmware entries. A
 * stack holds the role of each open element, and child derives a new element's role from its
 * parent's, so a known name in the wrong place is ignored. While an element with wanted text is
 * open, a pointer leads into the content being built and characters are appended there. A failure
 * returns nothing at all, never a partial result.
 */
#include "pkgwizard/XmlImport.h"

#include <QXmlStreamReader>

namespace xmlimport {

namespace {

// What an open element is to the content.
enum class Role { Root, Validation, Masks, Mask, Tokens, Token, Firmwares, Firmware, FilePath, Script, Line, Other };

// The two flags mean different children for each role: Validation and Firmwares under Root, Masks
// and Tokens under Validation, FilePath and Script under Firmware.
struct Frame {
    Role role;
    // Whether the first child of that name was seen: only it counts.
    bool seenFirstA = false;
    bool seenFirstB = false;
};

// As the document reader had it: any Unicode space, non-breaking ones too.
bool onlyWhiteSpace(const QStringRef& text) {
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

}  // namespace

std::optional<Content> read(QIODevice& device) {
    QXmlStreamReader reader(&device);
    // Names are taken as written, prefixes included, and an undeclared
    // prefix is no error.
    reader.setNamespaceProcessing(false);
    Content content;
    QList<Frame> open;
    bool masksEnded = false;
    bool tokensEnded = false;
    // Points into a list inside content, where an append could move the elements. It stays valid
    // because nothing is appended to those lists while it is set.
    QString* text = nullptr;  // the text being gathered, when inside one
    int textDepth = 0;

    // Runs before the new element is pushed, so the last frame is its parent. Children of Other
    // are Other too, which drops an ignored element with everything inside it.
    const auto child = [&](const QStringRef& name, const QXmlStreamAttributes& attributes) -> Role {
        if (open.isEmpty())
            return name == QLatin1String("Data") ? Role::Root : Role::Other;
        Frame& parent = open.last();
        switch (parent.role) {
        case Role::Root:
            if (name == QLatin1String("Validation") && !parent.seenFirstA) {
                parent.seenFirstA = true;
                return Role::Validation;
            }
            if (name == QLatin1String("Firmwares") && !parent.seenFirstB) {
                parent.seenFirstB = true;
                return Role::Firmwares;
            }
            return Role::Other;
        case Role::Validation:
            if (name == QLatin1String("Masks") && !parent.seenFirstA) {
                parent.seenFirstA = true;
                return Role::Masks;
            }
            if (name == QLatin1String("Tokens") && !parent.seenFirstB) {
                parent.seenFirstB = true;
                return Role::Tokens;
            }
            return Role::Other;
        case Role::Masks:
            if (name != QLatin1String("Mask") || masksEnded)
                return Role::Other;
            // A mask without an id ends the whole list: with the ids 1, none, 3 only the first is
            // read. Tokens without a tokenName do the same below.
            if (!attributes.hasAttribute(QStringLiteral("id"))) {
                masksEnded = true;
                return Role::Other;
            }
            return Role::Mask;
        case Role::Tokens:
            if (name != QLatin1String("Token") || tokensEnded)
                return Role::Other;
            if (!attributes.hasAttribute(QStringLiteral("tokenName"))) {
                tokensEnded = true;
                return Role::Other;
            }
            return Role::Token;
        case Role::Firmwares:
            return name == QLatin1String("Firmware") ? Role::Firmware : Role::Other;
        case Role::Firmware:
            if (name == QLatin1String("FilePath") && !parent.seenFirstA) {
                parent.seenFirstA = true;
                return Role::FilePath;
            }
            if (name == QLatin1String("Script") && !parent.seenFirstB) {
                parent.seenFirstB = true;
                return Role::Script;
            }
            return Role::Other;
        case Role::Script:
            return name == QLatin1String("Line") ? Role::Line : Role::Other;
        default:
            return Role::Other;
        }
    };

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // Tested before the push, so the stack never holds more than kMaxDepth frames.
            if (open.size() >= kMaxDepth)
                return std::nullopt;
            const QXmlStreamAttributes attributes = reader.attributes();
            const Role role = child(reader.qualifiedName(), attributes);
            if (open.isEmpty() && role != Role::Root)
                return std::nullopt;
            open.append(Frame{role});
            // For <Mask id="1">A<b>B</b></Mask> the frame of b is pushed but text stays on the
            // mask, which ends up as "AB".
            if (text != nullptr)
                break;  // inside a gathered text: only its characters count
            switch (role) {
            case Role::Mask:
                content.masks.append({attributes.value(QStringLiteral("id")).toString(), QString()});
                text = &content.masks.last().text;
                break;
            case Role::Token:
                content.tokens.append({attributes.value(QStringLiteral("tokenName")).toString(), QString()});
                text = &content.tokens.last().text;
                break;
            case Role::Firmware:
                // Added when the element opens, so the FilePath and Line cases can rely on last()
                // being their firmware. A missing name becomes an empty one.
                content.firmwares.append({attributes.value(QStringLiteral("firmwareName")).toString(), {}, {}});
                break;
            case Role::FilePath:
                text = &content.firmwares.last().filePath;
                break;
            case Role::Line:
                // Added before any text arrives, so an empty line keeps its place in the script.
                content.firmwares.last().lines.append(QString());
                text = &content.firmwares.last().lines.last();
                break;
            default:
                break;
            }
            // The count includes the element itself: 4 for a Mask under Data, Validation and
            // Masks.
            if (text != nullptr)
                textDepth = int(open.size());
            break;
        }
        case QXmlStreamReader::EndElement:
            // Compared before the frame is removed, so only the element that started the text ends
            // it, not one nested inside.
            if (text != nullptr && open.size() == textDepth)
                text = nullptr;
            open.removeLast();
            break;
        case QXmlStreamReader::DTD:
            // The export writes none; the entities a DTD declares could
            // make a small file expand to gigabytes of text.
            return std::nullopt;
        case QXmlStreamReader::Characters:
            // Text of only white space is left out, written as references
            // too; a CDATA section is taken as it is.
            if (text != nullptr && (reader.isCDATA() || !onlyWhiteSpace(reader.text())))
                text->append(reader.text());
            break;
        default:
            break;
        }
    }
    // atEnd() is also true after an error, so the loop stops for malformed or cut-off XML as well;
    // this tells the two apart.
    if (reader.hasError())
        return std::nullopt;
    return content;
}

}  // namespace xmlimport
