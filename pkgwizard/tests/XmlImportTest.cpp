// The import's reader against the document reader it replaced: every
// well-formed file of the format gives the same rows; a file nested deeper
// than the format is refused without recursion.
#include "pkgwizard/XmlImport.h"

#include <QBuffer>
#include <QDomDocument>

#include <gtest/gtest.h>

namespace {

// The rows as the document reader gave them, one line each.
QStringList domRows(const QByteArray& xml) {
    QDomDocument document;
    if (!document.setContent(xml) || document.documentElement().tagName() != QLatin1String("Data"))
        return {"refused"};
    const auto children = [](const QDomElement& parent, const QString& name, const QString& required) {
        QList<QDomElement> elements;
        for (QDomElement e = parent.firstChildElement(name); !e.isNull(); e = e.nextSiblingElement(name)) {
            if (!required.isEmpty() && !e.hasAttribute(required))
                break;
            elements.append(e);
        }
        return elements;
    };
    const QDomElement root = document.documentElement();
    const QDomElement validation = root.firstChildElement("Validation");
    QStringList rows;
    for (const QDomElement& mask : children(validation.firstChildElement("Masks"), "Mask", "id"))
        rows << "M[" + mask.attribute("id") + "][" + mask.text() + "]";
    for (const QDomElement& token : children(validation.firstChildElement("Tokens"), "Token", "tokenName"))
        rows << "T[" + token.attribute("tokenName") + "][" + token.text() + "]";
    for (const QDomElement& firmware : children(root.firstChildElement("Firmwares"), "Firmware", QString())) {
        QStringList lines;
        const QDomElement script = firmware.firstChildElement("Script");
        for (QDomElement line = script.firstChildElement("Line"); !line.isNull();
             line = line.nextSiblingElement("Line"))
            lines << line.text();
        rows << "F[" + firmware.attribute("firmwareName") + "][" +
                    firmware.firstChildElement("FilePath").text() + "][" + lines.join("|") + "]";
    }
    return rows;
}

QStringList streamRows(const QByteArray& xml) {
    QByteArray bytes = xml;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const std::optional<xmlimport::Content> content = xmlimport::read(buffer);
    if (!content)
        return {"refused"};
    QStringList rows;
    for (const xmlimport::Mask& mask : content->masks)
        rows << "M[" + mask.id + "][" + mask.text + "]";
    for (const xmlimport::Token& token : content->tokens)
        rows << "T[" + token.tokenName + "][" + token.text + "]";
    for (const xmlimport::Firmware& firmware : content->firmwares)
        rows << "F[" + firmware.firmwareName + "][" + firmware.filePath + "][" + firmware.lines.join("|") + "]";
    return rows;
}

TEST(XmlImportTest, ReadsWellFormedFilesAsTheDocumentReaderDid) {
    const char* const cases[] = {
        // As the export writes it.
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data>\n\t<Validation>\n\t\t<Masks>\n\t\t\t<Mask id=\"7\">A*</Mask>\n"
        "\t\t</Masks>\n\t\t<Tokens>\n\t\t\t<Token tokenName=\"T&lt;1&gt;\">v&amp;</Token>\n\t\t</Tokens>\n"
        "\t</Validation>\n\t<Firmwares>\n\t\t<Firmware firmwareName=\"fw\">\n\t\t\t<FilePath>/a b/x.bin</FilePath>\n"
        "\t\t\t<Script>\n\t\t\t\t<Line>load</Line>\n\t\t\t\t<Line></Line>\n\t\t\t</Script>\n\t\t</Firmware>\n"
        "\t\t<Firmware firmwareName=\"empty\">\n\t\t\t<FilePath></FilePath>\n\t\t\t<Script/>\n\t\t</Firmware>\n"
        "\t</Firmwares>\n</Data>\n",
        "<Data/>",
        "<Data><Validation/><Firmwares/></Data>",
        // Text: white space, entities, character references, CDATA, comments, CR LF.
        "<Data><Firmwares><Firmware firmwareName=\"a&#x41;\"><Script><Line>  two  blanks  </Line><Line>   </Line>"
        "<Line>&#x20;</Line><Line><![CDATA[<raw> &amp;]]></Line><Line><![CDATA[  ]]></Line><Line>a<!-- c -->b</Line>"
        "<Line>x<?pi y?>z</Line><Line>\xC3\xA4\xE2\x82\xAC</Line><Line>cr&#13;&#xA;lf&#13;</Line><Line>\t</Line><Line>a&#x20;</Line>"
        "<Line>&#x20;a</Line><Line> &amp; </Line><Line>&#9;&#x20;&#xA;&#xD;</Line><Line> &#x41; </Line>"
        "<Line>&#xA0;</Line><Line> <![CDATA[c]]> </Line><Line> <!-- x --> </Line><Line>&lt; </Line>"
        "<Line>two\nlines</Line>"
        "</Script></Firmware></Firmwares></Data>",
        // Only the first Validation, Masks, Tokens, Firmwares, FilePath and Script count.
        "<Data><Validation><Masks><Mask id=\"1\">a</Mask></Masks><Masks><Mask id=\"2\">b</Mask></Masks>"
        "<Tokens><Token tokenName=\"t\">1</Token></Tokens><Tokens><Token tokenName=\"u\">2</Token></Tokens>"
        "</Validation><Validation><Masks><Mask id=\"3\">c</Mask></Masks></Validation>"
        "<Firmwares><Firmware><FilePath>p1</FilePath><FilePath>p2</FilePath><Script><Line>l1</Line></Script>"
        "<Script><Line>l2</Line></Script></Firmware></Firmwares><Firmwares><Firmware firmwareName=\"no\"/></Firmwares>"
        "</Data>",
        // A mask or token without its attribute ends the list; other names are passed over.
        "<Data><Validation><Masks><Mask id=\"1\">a</Mask><Other id=\"9\">x</Other><Mask id=\"x\">b</Mask>"
        "<Mask>no id</Mask><Mask id=\"3\">c</Mask></Masks><Tokens><Token tokenName=\"\">e</Token><Token>no</Token>"
        "<Token tokenName=\"after\">z</Token></Tokens></Validation></Data>",
        // Elements within a text, as deep as the format goes.
        "<Data><Validation><Masks><Mask id=\"1\">a<b>b</b> <i>i</i>c</Mask></Masks></Validation>"
        "<Firmwares><Firmware firmwareName=\"f\"><FilePath>/x<sub>y</sub>/z</FilePath><Script>t<Line>l</Line>"
        "<Other>o</Other></Script><Other><Line>not</Line></Other></Firmware></Firmwares></Data>",
        // Order in the file is not the order of the pages; elements in other places are passed over.
        "<Data><Firmwares><Firmware firmwareName=\"f\"/></Firmwares><Other><Validation><Masks><Mask id=\"1\"/>"
        "</Masks></Validation></Other><Validation><Tokens><Token tokenName=\"t\"/></Tokens><Masks>"
        "<Mask id=\" 12 \">m</Mask></Masks></Validation></Data>",
        // Prefixes are part of the name.
        "<Data xmlns:p=\"urn:x\"><p:Validation><Masks><Mask id=\"1\">a</Mask></Masks></p:Validation>"
        "<Firmwares><Firmware p:firmwareName=\"f\" firmwareName=\"g\"/></Firmwares></Data>",
        "<p:Data xmlns:p=\"urn:x\"/>",
        // Attributes: references and quotes.
        "<Data><Firmwares><Firmware firmwareName=' a b &#9;&#xA;&#xD;&quot;&apos;&lt;'/></Firmwares></Data>",
        // Other encodings.
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Data><Firmwares><Firmware firmwareName=\"\xE4\"/>"
        "</Firmwares></Data>",
        "\xEF\xBB\xBF<Data><Firmwares><Firmware firmwareName=\"bom\"/></Firmwares></Data>",
        // Refused by both.
        "<Other/>",
        "<Data>",
        "<Data></Other>",
        "",
    };
    for (const char* xml : cases)
        EXPECT_EQ(streamRows(xml), domRows(xml)) << xml;
}

// Where the document reader kept raw bytes against XML's own rules, the
// import now follows them: a raw CR LF or CR in a text is a line feed, a
// raw tab or line break in an attribute a blank. What the export writes
// holds neither (it writes references).
TEST(XmlImportTest, FollowsXmlsLineEndAndAttributeRules) {
    const struct {
        const char* xml;
        QString rows;
    } cases[] = {
        {"<Data><Firmwares><Firmware><FilePath>a\r\nb\rc</FilePath></Firmware></Firmwares></Data>", "F[][a\nb\nc][]"},
        {"<Data><Firmwares><Firmware firmwareName=\"a\tb\r\nc\"/></Firmwares></Data>", "F[a b c][][]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(streamRows(c.xml), QStringList(c.rows)) << c.xml;
}

// The export writes no document type; one (with its entities, which could
// make kilobytes expand to gigabytes of text) is refused before any of it
// is expanded.
TEST(XmlImportTest, RefusesADocumentType) {
    const QByteArray entity = "<!ENTITY e \"" + QByteArray(4000, 'x') + "\">";
    const struct {
        const char* what;
        QByteArray xml;
    } cases[] = {
        {"an entity of its own", "<!DOCTYPE Data [<!ENTITY e \"expanded\">]><Data><Firmwares><Firmware "
                                 "firmwareName=\"f\"><Script><Line>&e;</Line></Script></Firmware></Firmwares></Data>"},
        {"an entity used 20,000 times in a mask",
         "<!DOCTYPE Data [" + entity + "]><Data><Validation><Masks><Mask id=\"1\">" + QByteArray("&e;").repeated(20000) +
             "</Mask></Masks></Validation></Data>"},
        {"an entity in an attribute",
         "<!DOCTYPE Data [" + entity + "]><Data><Firmwares><Firmware firmwareName=\"&e;&e;&e;\"/></Firmwares></Data>"},
        {"a document type alone", "<?xml version=\"1.0\"?><!DOCTYPE Data><Data/>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(streamRows(c.xml), QStringList({"refused"})) << c.what;
}

// Depth beyond the format's five levels is refused, however deep; five
// levels are read.
TEST(XmlImportTest, RefusesNestingDeeperThanTheFormat) {
    const auto nested = [](const QByteArray& outer, int depth, const QByteArray& closing) {
        QByteArray xml = outer;
        for (int n = 0; n < depth; ++n)
            xml += "<e>";
        for (int n = 0; n < depth; ++n)
            xml += "</e>";
        return xml + closing;
    };
    const struct {
        const char* what;
        QByteArray xml;
        bool refused;
    } cases[] = {
        {"Line at the fifth level", "<Data><Firmwares><Firmware><Script><Line>x</Line></Script></Firmware></Firmwares></Data>",
         false},
        {"an element within a Line", "<Data><Firmwares><Firmware><Script><Line><b>x</b></Line></Script></Firmware>"
                                     "</Firmwares></Data>",
         true},
        {"four levels under the root", nested("<Data>", 4, "</Data>"), false},
        {"five levels under the root", nested("<Data>", 5, "</Data>"), true},
        {"100,000 levels", nested("<Data>", 100000, "</Data>"), true},
        {"100,000 levels, never closed", "<Data>" + QByteArray("<e>").repeated(100000), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(streamRows(c.xml) == QStringList({"refused"}), c.refused) << c.what;
}

}  // namespace
