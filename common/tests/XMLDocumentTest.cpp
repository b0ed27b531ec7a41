/*
 * Runs CXMLDocument against XML files, some kept as test data and others written into a temporary
 * folder, and checks the texts, nodes, errors and flags it gives back. Most queries go through
 * select, which passes the resulting list to textsOf, so that a whole result compares as one
 * vector of strings. Calls that should throw go through comErrorOf, which turns the exception into
 * its text. Two kinds of failure are kept apart throughout: a failed load or a query without
 * result returns false, while a null node or a bad expression throws.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/XMLDocument.h"
#include "testsupport/TestSupport.h"

namespace {

const std::string DataDir = KV_TEST_DATA_DIR;

// Keeps one entry per node in list order, so a missing, extra or misplaced node shows up when the
// vectors are compared.
std::vector<std::string> textsOf(CXMLDocument& doc, const CXMLNodeList& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.length(); ++i) {
        std::string text;
        // EXPECT, because gtest's ASSERT macros return without a value and would not compile in a
        // function returning a vector.
        EXPECT_TRUE(doc.getNodeText(text, list.item(i)));
        out.push_back(text);
    }
    return out;
}

// Also holds selectNodes to its return value on every query: true exactly when the list has nodes.
// An expected result of no texts therefore checks for false as well.
std::vector<std::string> select(CXMLDocument& doc, const std::string& xpath) {
    CXMLNodeList list;
    const bool any = doc.selectNodes(list, xpath);
    EXPECT_EQ(any, list.length() > 0) << xpath;
    return textsOf(doc, list);
}

// Catches only std::runtime_error and what derives from it; any other exception escapes and fails
// the test. A call that does not throw yields "no error", which no expected text equals.
std::string comErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

using Texts = std::vector<std::string>;

}  // namespace

// In the expected texts, {""} means one matching node with empty text, as for record 102, while {}
// means no match at all, as for the German text of choice 1.
TEST(XMLDocument, QueriesOfTheCallers) {
    struct Case {
        const char* file;
        std::string xpath;
        Texts expected;
    } cases[] = {
        // Absolute and relative paths, results in document order.
        {"queries.xml", "/root/GlobalSettings/SupportedSeries", {"KX-807", "KX-404"}},
        {"queries.xml", "root/GlobalSettings/SupportedSeries", {"KX-807", "KX-404"}},
        {"queries.xml", "//SupportedSeries | /root/GlobalSettings/SupportedSeries[1]", {"KX-807", "KX-404"}},
        // Attribute equality, with or without blanks; chained predicates.
        {"queries.xml", "/root/ParametersTable/ParameterRecord[@ParamID=\"101\"]/OptionUIDs", {"opt-aopt-b"}},
        {"queries.xml", "/root/ParametersTable/ParameterRecord[@ParamID = \"102\"]", {""}},
        {"queries.xml",
         "/root/ChoiceTable/ChoiceTableRecord[@ChoiceTableName=\"Modes\"]/ChoiceRecord[@ChoiceValue=\"0\"]/German",
         {"Aus"}},
        {"queries.xml",
         "/root/ChoiceTable/ChoiceTableRecord[@ChoiceTableName=\"Modes\"]/ChoiceRecord[@ChoiceValue=\"1\"]/German",
         {}},
        {"queries.xml", "/root/ChoiceTable/ChoiceTableRecord/ChoiceRecord[@ChoiceValue=\"1\"][English=\"On\"]", {"On"}},
        // Existence predicates, '*', text trimmed.
        {"queries.xml", "//ParameterRecord[OptionUIDs]/@ParamID", {"101"}},
        {"queries.xml", "//ParameterRecord[@ReadOnly]/@ParamID", {"101"}},
        {"queries.xml", "/root/VersionsTable/*", {"01.023", "spaced"}},
        // Child-path equality, and/or, <= and >= between nodes and a string
        // compared as numbers.
        {"driveconfigurations.xml",
         "/DriveConfigurations/DriveConfiguration[@user=\"quick menu\"]/Drive[Compatibility/Series=\"KX-807\" and "
         "Compatibility/MinZPC<=\"0512\" and Compatibility/MinDB<=\"0301\" and "
         "Compatibility/MaxDB>=\"0301\"]/Compatibility/MinZPC",
         {"0500"}},
        {"driveconfigurations.xml",
         "/DriveConfigurations/DriveConfiguration[@user=\"quick menu\"]/Drive[Compatibility/MinZPC>=\"0600\"]"
         "/Compatibility/MinZPC",
         {"0600"}},
        {"driveconfigurations.xml", "//DriveConfiguration[@user='other' or @user='none']/@user", {"other"}},
        // The lower-cased queries of the drive-information file, and
        // local-name().
        {"driveinfo.xml", "driveinfo/keys/drive[@series = \"kx-807\"]", {"kx800"}},
        {"driveinfo.xml",
         "driveinfo/drive[@series = \"kx800\"]/*/*[@parameternumber = \"200\"]/english/*[@bit = \"1\"]",
         {"Under voltage"}},
        {"driveinfo.xml", "driveinfo/drive[@series = \"kx800\"]/alarms/alarmword[@option = \"\"]/@parameternumber",
         {"200"}},
        {"driveinfo.xml", "driveinfo/drive[@series = \"kx800\"]/faults/english/fault[@code = \"5\"]", {"Encoder lost"}},
        {"driveinfo.xml",
         "driveinfo/drive/*[local-name()='alarms' or local-name()='warnings']/*[local-name()='alarmword' or "
         "local-name()='warningword'][@parameternumber=\"210\"]/english/*[@bit = \"3\"]",
         {"Hot"}},
    };
    for (const auto& c : cases) {
        CXMLDocument doc;
        // A file that does not load ends the test with its remaining rows, whereas a wrong query
        // result is reported and the next row still runs.
        ASSERT_TRUE(doc.load(DataDir + "/" + c.file)) << c.file;
        EXPECT_EQ(select(doc, c.xpath), c.expected) << c.xpath;
    }
}

TEST(XMLDocument, QueriesRelativeToANode) {
    CXMLDocument doc;
    ASSERT_TRUE(doc.load(DataDir + "/driveconfigurations.xml"));
    CXMLNode drive;
    ASSERT_TRUE(doc.selectSingleNode(drive, "/DriveConfigurations/DriveConfiguration[@user=\"quick menu\"]/Drive"));

    CXMLNodeList list;
    // The same list serves several queries, and each must replace what the one before left:
    // appending would give four texts instead of two at the next comparison.
    ASSERT_TRUE(doc.selectNodes(list, "SpecialParameters/Parameter", drive));
    EXPECT_EQ(textsOf(doc, list), (Texts{"016.3", "7"}));

    CXMLNode choices;
    ASSERT_TRUE(doc.selectSingleNode(choices, "Choicelist", drive));
    ASSERT_TRUE(doc.selectNodes(list, "Item[Id]", choices));
    EXPECT_EQ(textsOf(doc, list), (Texts{"1", "3"}));
    // This shows what [Id] filtered out above: there are three items by meaning, and the middle
    // one, "no id", is missing from the texts 1 and 3.
    ASSERT_TRUE(doc.selectNodes(list, "Item/@meaning", choices));
    EXPECT_EQ(textsOf(doc, list), (Texts{"first", "no id", "third"}));
    EXPECT_EQ(list.item(0).nodeType(), CXMLNode::Attribute);
    // Valid indexes are 0 to 2 here; an index equal to the length gives a null node, which tests
    // as false, and does not throw.
    EXPECT_FALSE(list.item(3));

    // A null context is the COM pointer error.
    EXPECT_EQ(comErrorOf([&] { doc.selectNodes(list, "Item", CXMLNode()); }),
              "COM Error.\nCode = 80004003\nMessage: Invalid pointer\nSource: \nDescription: ");
}

TEST(XMLDocument, ChildNodesCountCommentsButNotBlankText) {
    CXMLDocument doc;
    ASSERT_TRUE(doc.load(DataDir + "/queries.xml"));
    CXMLNode table;
    ASSERT_TRUE(doc.selectSingleNode(table, "/root/VersionsTable"));
    ASSERT_TRUE(table.hasChildNodes());
    const CXMLNodeList children = table.childNodes();
    ASSERT_EQ(children.length(), 3u);
    EXPECT_EQ(children.item(0).nodeType(), CXMLNode::Comment);
    EXPECT_EQ(children.item(0).nodeName(), "#comment");
    EXPECT_EQ(children.item(1).nodeName(), "Item");
    EXPECT_EQ(children.item(2).nodeType(), CXMLNode::Element);

    CXMLNode empty;
    // The record whose text is empty in the first test: it is found as a node, yet has no
    // children.
    ASSERT_TRUE(doc.selectSingleNode(empty, "//ParameterRecord[@ParamID='102']"));
    EXPECT_FALSE(empty.hasChildNodes());
}

TEST(XMLDocument, NodeTextAndAttributes) {
    testing_support::TempFolder dir;
    testing_support::writeText(dir / "t.xml",
               "<r a=\"\" b=\" x \">\n  <m>  one <i>two</i>\n  <!-- note -->three  </m>"
               "<c><![CDATA[ raw <text> ]]></c>\n</r>");
    CXMLDocument doc;
    ASSERT_TRUE(doc.load(dir / "t.xml"));
    // Starts with other content, so the check below fails if getText appends or leaves the string
    // alone.
    std::string text = "stale";
    // The pieces are "  one ", "two", a blank one, the comment and "three  ". Without the blank
    // piece and the comment they join to "  one twothree  ", and only the outer ends are trimmed,
    // so the blank after "one" stays.
    ASSERT_TRUE(doc.getText(text, "/r/m"));
    // Blank text between elements is dropped, the rest joined and trimmed.
    EXPECT_EQ(text, "one twothree");
    // A CDATA section counts as text: its angle brackets come through as characters, and its outer
    // blanks are trimmed like those of other text.
    ASSERT_TRUE(doc.getText(text, "/r/c"));
    EXPECT_EQ(text, "raw <text>");

    CXMLNode r;
    ASSERT_TRUE(doc.selectSingleNode(r, "/r"));
    std::string value = "untouched";
    // The return value separates a missing attribute from an empty one: missing gives false and
    // leaves the caller's value, empty gives true and sets "".
    EXPECT_FALSE(doc.getAttribute("missing", value, r));
    EXPECT_EQ(value, "untouched");
    EXPECT_TRUE(doc.getAttribute("a", value, r));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(doc.getAttribute("b", value, r));
    // Attribute values keep their blanks, unlike the node texts above.
    EXPECT_EQ(value, " x ");
    EXPECT_FALSE(doc.getAttribute("A", value, r));  // names are case-sensitive

    // A selection without result leaves the node as it was.
    CXMLNode kept = r;
    EXPECT_FALSE(doc.selectSingleNode(kept, "/r/none"));
    EXPECT_EQ(kept.nodeName(), "r");
    EXPECT_FALSE(doc.getText(text, "/r/none"));

    EXPECT_EQ(comErrorOf([&] { doc.getNodeText(text, CXMLNode()); }),
              "COM Error.\nCode = 80004003\nMessage: Invalid pointer\nSource: \nDescription: ");
    EXPECT_EQ(comErrorOf([&] { doc.getAttribute("a", value, CXMLNode()); }),
              "COM Error.\nCode = 80004003\nMessage: Invalid pointer\nSource: \nDescription: ");
}

TEST(XMLDocument, XPathErrorsBecomeComErrorTexts) {
    CXMLDocument doc;
    ASSERT_TRUE(doc.load(DataDir + "/queries.xml"));
    CXMLNodeList list;
    const std::string head = "COM Error.\nCode = 80004005\nMessage: Unspecified error\nSource: CXMLDocument::selectNodes\n"
                             "Description: ";
    // An unclosed predicate, an unclosed string, and a well-formed expression that yields a number
    // instead of nodes; all three must throw rather than return false.
    for (const char* bad : {"/root/[", "/root/a[@b=\"1]", "count(/root)"}) {
        const std::string message = comErrorOf([&] { doc.selectNodes(list, bad); });
        EXPECT_EQ(message.substr(0, head.size()), head) << bad;
        // The wording of the description is left open; it only has to be there.
        EXPECT_GT(message.size(), head.size()) << bad;
    }
    CXMLNode node;
    // The first 64 characters end just after "Source: CX", so this check does not fix which method
    // is named as the source.
    EXPECT_EQ(comErrorOf([&] { doc.selectSingleNode(node, "]"); }).substr(0, 64),
              "COM Error.\nCode = 80004005\nMessage: Unspecified error\nSource: CX");
}

TEST(XMLDocument, LoadFailuresAreFalseWithTheParseError) {
    testing_support::TempFolder dir;
    CXMLDocument never;
    std::string text;
    // A document that was never loaded can still be queried and simply finds nothing.
    EXPECT_FALSE(never.getText(text, "/root"));

    CXMLDocument doc;
    EXPECT_FALSE(doc.load(dir / "absent.xml"));
    EXPECT_NE(doc.parseError().code, 0);
    // The name is kept even though the load failed.
    EXPECT_EQ(doc.fileName(), dir / "absent.xml");

    testing_support::writeText(dir / "broken.xml", "<root>\n  <a>\n</root>");
    EXPECT_FALSE(doc.load(dir / "broken.xml"));
    EXPECT_NE(doc.parseError().code, 0);
    EXPECT_FALSE(doc.parseError().reason.empty());
    EXPECT_EQ(doc.parseError().line, 3);

    // A failed load leaves no earlier content behind; a good one clears the
    // error.
    ASSERT_TRUE(doc.load(DataDir + "/queries.xml"));
    EXPECT_EQ(doc.parseError().code, 0);
    EXPECT_FALSE(doc.load(dir / "broken.xml"));
    EXPECT_FALSE(doc.getText(text, "/root"));
}

// Texts come out as UTF-8 whatever the file declares: byte 80 in windows-1252 and byte A4 in
// ISO-8859-15 both become the euro sign, E2 82 AC. In the last case 81 opens a two-byte shift_jis
// character that "<" cannot complete, so the load must fail.
TEST(XMLDocument, DeclaredEncodings) {
    testing_support::TempFolder dir;
    struct Case {
        const char* name;
        // A std::string, since the UTF-16 case contains zero bytes: its length of 18 is given
        // explicitly, 2 for the mark and 2 for each of 8 characters.
        std::string bytes;
        bool loads;
        std::string text;
    } cases[] = {
        {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\x80 caf\xe9 \x9f</r>", true,
         "\xe2\x82\xac caf\xc3\xa9 \xc5\xb8"},
        {"ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><r>caf\xe9</r>", true, "caf\xc3\xa9"},
        {"ISO-8859-15", "<?xml version=\"1.0\" encoding = \"ISO-8859-15\"?><r>\xa4</r>", true, "\xe2\x82\xac"},
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>caf\xc3\xa9</r>", true, "caf\xc3\xa9"},
        {"UTF-16 with mark", std::string("\xff\xfe<\0r\0>\0\xe9\0<\0/\0r\0>\0", 18), true, "\xc3\xa9"},
        {"unknown", "<?xml version=\"1.0\" encoding=\"x-no-such-encoding\"?><r/>", false, ""},
        {"bad bytes", "<?xml version=\"1.0\" encoding=\"shift_jis\"?><r>\x81</r>", false, ""},
    };
    for (const auto& c : cases) {
        testing_support::writeText(dir / "e.xml", c.bytes);
        CXMLDocument doc;
        EXPECT_EQ(doc.load(dir / "e.xml"), c.loads) << c.name;
        std::string text;
        if (c.loads) {
            EXPECT_TRUE(doc.getText(text, "/r")) << c.name;
            EXPECT_EQ(text, c.text) << c.name;
        }
    }
}

TEST(XMLDocument, NothingOutsideTheFileIsRead) {
    testing_support::TempFolder dir;
    testing_support::writeText(dir / "secret.txt", "secret");
    // Nothing creates r.dtd, so the load below also shows that an absent external DTD is no error.
    // What the entity reference turns into is left open; only the other file's content must not
    // appear.
    testing_support::writeText(dir / "x.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"" + (dir / "r.dtd") +
                                   "\" [<!ENTITY ext SYSTEM \"" + (dir / "secret.txt") +
                                   "\">]>\n<r>&ext;</r>");
    CXMLDocument doc;
    ASSERT_TRUE(doc.load(dir / "x.xml"));
    std::string text;
    ASSERT_TRUE(doc.getText(text, "/r"));
    EXPECT_EQ(text.find("secret"), std::string::npos);
}

// XPath 1.0 string literals have no escapes, so the content decides the form: double quotes by
// default, single quotes if the value holds a double one, and concat of separately quoted pieces
// if it holds both.
TEST(XMLDocument, QuotedValuesCannotChangeTheQuery) {
    EXPECT_EQ(CXMLDocument::quoteLiteral("KX-807"), "\"KX-807\"");
    EXPECT_EQ(CXMLDocument::quoteLiteral("say \"hi\""), "'say \"hi\"'");
    EXPECT_EQ(CXMLDocument::quoteLiteral("it's"), "\"it's\"");
    EXPECT_EQ(CXMLDocument::quoteLiteral("a\"b'c"), "concat(\"a\", '\"', \"b'c\")");

    testing_support::TempFolder dir;
    // The sixth value would close a double-quoted literal and add a second path if it were pasted
    // into the query as it is.
    const std::string values[] = {"plain", "it's", "say \"hi\"", "a\"b'c", "\"'\"", "x\"] | //*[\"", ""};
    std::string xml = "<r>";
    for (std::size_t i = 0; i < std::size(values); ++i) {
        std::string escaped;
        for (char ch : values[i]) {
            // Only the double quote needs escaping, as it delimits the attribute and none of the
            // values contains an ampersand or "<".
            escaped += ch == '"' ? std::string("&quot;") : std::string(1, ch);
        }
        xml += "<v id=\"" + std::to_string(i) + "\" name=\"" + escaped + "\"/>";
    }
    testing_support::writeText(dir / "v.xml", xml + "</r>");
    CXMLDocument doc;
    ASSERT_TRUE(doc.load(dir / "v.xml"));
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // Each value must find exactly its own index: a literal that ended early would raise an
        // error or select other nodes. The empty value has to match only the last element.
        EXPECT_EQ(select(doc, "/r/v[@name=" + CXMLDocument::quoteLiteral(values[i]) + "]/@id"),
                  Texts{std::to_string(i)})
            << values[i];
    }
}

// The list has to keep the tree it came from alive: the document is first reloaded with another
// file and then destroyed before the item is read.
TEST(XMLDocument, NodesOutliveTheirDocument) {
    CXMLNodeList list;
    {
        CXMLDocument doc;
        ASSERT_TRUE(doc.load(DataDir + "/queries.xml"));
        ASSERT_TRUE(doc.selectNodes(list, "//SupportedSeries"));
        ASSERT_TRUE(doc.load(DataDir + "/driveinfo.xml"));  // reloading keeps them too
    }
    EXPECT_EQ(list.item(1).text(), "KX-404");
}
