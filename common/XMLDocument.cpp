/*
 * Loads an XML file into a pugixml tree and answers XPath queries on it, reporting query failures
 * as exceptions with COM-style texts and load failures as false plus a stored parse error. Loading
 * reads the bytes, converts them to UTF-8 where the parser cannot read the declared encoding, then
 * parses. Queries go through one shared selection routine, and their results are wrapped in node
 * and list handles. Each handle shares ownership of the tree it points into, so it stays usable
 * after the document object loads another file or is destroyed.
 */
#include "common/XMLDocument.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>

#include <pugixml.hpp>

#include "common/Logger.h"
#include "platform/CaseFold.h"
#include "platform/FileSystem.h"
#include "platform/ResultCodes.h"

// A pugixml node is a bare pointer into its document's memory, so the owner must travel with it;
// without it the node would dangle once the document is replaced.
struct CXMLNode::Data {
    std::shared_ptr<const pugi::xml_document> owner;
    pugi::xpath_node node;
};

struct CXMLNodeList::Data {
    std::shared_ptr<const pugi::xml_document> owner;
    std::vector<pugi::xpath_node> nodes;
};

// The tree is held by shared pointer, so copying an Impl copies the pointer and both copies see
// the same tree. That works because load and init put a new tree in place and leave the shared one
// alone.
struct CXMLDocument::Impl {
    bool init();
    bool load(const std::string& path);
    bool selectInto(std::vector<pugi::xpath_node>& out, const std::string& xpath, const CXMLNode* context,
                    const char* operation);

    std::shared_ptr<pugi::xml_document> m_document;
    bool m_initialised = false;
    std::string m_fileName;
    XMLParseError m_parseError;
};

namespace {

CXMLNode makeNode(std::shared_ptr<const pugi::xml_document> owner, pugi::xpath_node node);
CXMLNodeList makeList(std::shared_ptr<const pugi::xml_document> owner, std::vector<pugi::xpath_node> nodes);

// Gives handles without data a common null node, so the members of CXMLNode need no null check of
// their own. The reference is valid only as long as data, or for good when it is the null node.
const pugi::xpath_node& rawOf(const std::shared_ptr<const CXMLNode::Data>& data) {
    static const pugi::xpath_node null;
    return data ? data->node : null;
}

// The parser's defaults drop comments, processing instructions and the declaration; the added
// flags keep them in the tree, where nodeType reports them.
constexpr unsigned ParseFlags =
    pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration;
constexpr const char* WhiteSpace = " \t\r\n";
// Negative, so it cannot be mistaken for one of the parser's own status values, which share the
// code field and start at zero.
constexpr std::int32_t EncodingError = -1;
// Largest XML file loaded; larger ones (and anything that is no regular
// file) are refused before a byte is read.
constexpr std::size_t MaxXmlFileSize = 64 * 1024 * 1024;

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(WhiteSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(WhiteSpace);
    return std::string(text.substr(first, last - first + 1));
}

std::string systemMessage(std::int32_t code) {
    switch (code) {
    case platform::E_FAIL:
        return "Unspecified error";
    case platform::E_POINTER:
        return "Invalid pointer";
    case platform::E_OUTOFMEMORY:
        return "Not enough memory resources are available to complete this operation.";
    default: {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0X", static_cast<unsigned>(code));
        return buffer;
    }
    }
}

// Callers can rely on this not returning. The exception is a plain runtime_error, so code, source
// and description survive only inside its text.
[[noreturn]] void throwComError(std::int32_t code, const std::string& source, const std::string& description) {
    KV_LOG(KV::Log::INF) << "_com_error";
    throw std::runtime_error(CXMLDocument::comErrorText(code, source, description));
}

// A null node is the smart pointer's own error: it carries no source and no
// description.
[[noreturn]] void throwNullNode() { throwComError(platform::E_POINTER, "", ""); }

// The encoding named by the XML declaration of a file that starts with one in
// ASCII; empty when there is none.
std::string declaredEncoding(const std::string& data) {
    // The declaration must start at the first byte. Data shorter than five bytes simply compares
    // unequal and counts as having none.
    if (data.compare(0, 5, "<?xml") != 0) {
        return {};
    }
    const auto end = data.find("?>");
    if (end == std::string::npos) {
        return {};
    }
    const std::string declaration = data.substr(0, end);
    auto pos = declaration.find("encoding");
    if (pos == std::string::npos) {
        return {};
    }
    // The 8 is the length of "encoding". White space may stand on either side of the equals sign,
    // so encoding = 'windows-1252' is read as windows-1252.
    pos = declaration.find_first_not_of(WhiteSpace, pos + 8);
    if (pos == std::string::npos || declaration[pos] != '=') {
        return {};
    }
    pos = declaration.find_first_not_of(WhiteSpace, pos + 1);
    if (pos == std::string::npos || (declaration[pos] != '"' && declaration[pos] != '\'')) {
        return {};
    }
    // Only the same kind of quote that opened the name closes it.
    const auto close = declaration.find(declaration[pos], pos + 1);
    return close == std::string::npos ? std::string() : declaration.substr(pos + 1, close - pos - 1);
}

bool hasByteOrderMark(const std::string& data) {
    auto starts = [&](std::string_view bom) { return data.compare(0, bom.size(), bom) == 0; };
    using namespace std::string_view_literals;
    // The sv suffix is needed for the last mark: it begins with NUL bytes, and a view made from a
    // plain pointer would be empty and match any text. The little-endian UTF-32 mark is covered
    // too, since it begins with FF FE.
    return starts("\xEF\xBB\xBF"sv) || starts("\xFF\xFE"sv) || starts("\xFE\xFF"sv) || starts("\x00\x00\xFE\xFF"sv);
}

// Encodings the parser reads itself: UTF-8 (and ASCII), Latin-1 named in the
// declaration, and UTF-16/32 recognised by their first bytes.
bool parserReadsItself(const std::string& encoding) {
    static const char* const names[] = {"utf-8", "utf8", "us-ascii", "ascii", "iso-8859-1", "latin1",
                                        "utf-16", "utf-16le", "utf-16be", "ucs-2"};
    const std::string lower = platform::asciiToLower(encoding);
    return std::find(std::begin(names), std::end(names), lower) != std::end(names);
}

bool transcodeToUtf8(const std::string& encoding, const std::string& in, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    // Only a first guess at the size; the loop doubles the buffer whenever iconv reports it full.
    out.assign(in.size() * 2 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    std::size_t done = 0;
    bool ok = true;
    while (srcLeft > 0) {
        // Taken afresh in each round because the resize below may move the buffer. iconv has
        // advanced src and srcLeft itself, so a retry goes on where the last round stopped.
        char* dst = out.data() + done;
        std::size_t dstLeft = out.size() - done;
        const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Must be worked out before any resize, while out.size() still matches the dstLeft that
        // iconv was given.
        done = out.size() - dstLeft;
        if (rc == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            ok = false;  // a byte sequence the encoding does not have
            break;
        }
    }
    iconv_close(cd);
    out.resize(done);
    return ok;
}

void lineAndColumn(const std::string& data, std::ptrdiff_t offset, long& line, long& column) {
    line = 1;
    column = 1;
    const auto end = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0)), data.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (data[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
}

// Joins the text and CDATA pieces below a node in document order. Returning true keeps the walk
// going; false would end it at the first node.
struct TextCollector : pugi::xml_tree_walker {
    std::string text;
    bool for_each(pugi::xml_node& node) override {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            text += node.value();
        }
        return true;
    }
};

}  // namespace

// ---- CXMLNode / CXMLNodeList ----------------------------------------------

namespace {

CXMLNode makeNode(std::shared_ptr<const pugi::xml_document> owner, pugi::xpath_node node) {
    return CXMLNode(std::make_shared<const CXMLNode::Data>(CXMLNode::Data{std::move(owner), node}));
}

}  // namespace

CXMLNode::operator bool() const noexcept {
    const pugi::xpath_node& m_node = rawOf(m_data);
    // An XPath result is either a node or an attribute; node() is null for an attribute, so both
    // have to be asked.
    return m_node.node() || m_node.attribute();
}

CXMLNode::Type CXMLNode::nodeType() const noexcept {
    const pugi::xpath_node& m_node = rawOf(m_data);
    // Attributes must be sorted out first: their node() is null, and the switch below would report
    // them as Null.
    if (m_node.attribute()) {
        return Attribute;
    }
    switch (m_node.node().type()) {
    case pugi::node_element:
        return Element;
    case pugi::node_pcdata:
        return Text;
    case pugi::node_cdata:
        return CData;
    case pugi::node_comment:
        return Comment;
    case pugi::node_pi:
    case pugi::node_declaration:
        return ProcessingInstruction;
    case pugi::node_document:
        return Document;
    default:
        return Null;
    }
}

std::string CXMLNode::nodeName() const {
    const pugi::xpath_node& m_node = rawOf(m_data);
    switch (nodeType()) {
    case Attribute:
        return m_node.attribute().name();
    case Element:
    case ProcessingInstruction:
        return m_node.node().name();
    case Text:
        return "#text";
    case CData:
        return "#cdata-section";
    case Comment:
        return "#comment";
    case Document:
        return "#document";
    case Null:
        break;
    }
    return {};
}

CXMLNodeList CXMLNode::childNodes() const {
    const pugi::xpath_node& m_node = rawOf(m_data);
    std::vector<pugi::xpath_node> nodes;
    // An attribute gives an empty list, and so does a null handle, whose node has no children.
    if (!m_node.attribute()) {
        for (pugi::xml_node child : m_node.node().children()) {
            nodes.emplace_back(child);
        }
    }
    return makeList(m_data ? m_data->owner : nullptr, std::move(nodes));
}

bool CXMLNode::hasChildNodes() const {
    const pugi::xpath_node& m_node = rawOf(m_data);
    return !m_node.attribute() && m_node.node().first_child();
}

// Elements and the document give all text below them, and only the joined result is trimmed, so
// inner spaces stay: <a> x <b>y </b></a> gives "x y". Attribute values, comments and processing
// instructions come back untrimmed.
std::string CXMLNode::text() const {
    const pugi::xpath_node& m_node = rawOf(m_data);
    if (m_node.attribute()) {
        return m_node.attribute().value();
    }
    pugi::xml_node node = m_node.node();
    switch (node.type()) {
    case pugi::node_element:
    case pugi::node_document: {
        TextCollector collector;
        node.traverse(collector);
        return trimmed(collector.text);
    }
    case pugi::node_pcdata:
    case pugi::node_cdata:
        return trimmed(node.value());
    default:
        return node.value();
    }
}

namespace {

CXMLNodeList makeList(std::shared_ptr<const pugi::xml_document> owner, std::vector<pugi::xpath_node> nodes) {
    return CXMLNodeList(
        std::make_shared<const CXMLNodeList::Data>(CXMLNodeList::Data{std::move(owner), std::move(nodes)}));
}

}  // namespace

std::size_t CXMLNodeList::length() const noexcept { return m_data ? m_data->nodes.size() : 0; }

CXMLNode CXMLNodeList::item(std::size_t index) const {
    // An index past the end gives a null node instead of an error, and length() is 0 for a list
    // without data, so m_data is only followed when it is set.
    return index < length() ? makeNode(m_data->owner, m_data->nodes[index]) : CXMLNode();
}

// ---- CXMLDocument ---------------------------------------------------------

CXMLDocument::CXMLDocument() : m_impl(std::make_unique<Impl>()) { init(); }

// The copy shares the tree with the original until either one loads or is initialised again.
CXMLDocument::CXMLDocument(const CXMLDocument& other) : m_impl(std::make_unique<Impl>(*other.m_impl)) {}

CXMLDocument& CXMLDocument::operator=(const CXMLDocument& other) {
    *m_impl = *other.m_impl;
    return *this;
}

CXMLDocument::~CXMLDocument() = default;

const std::string& CXMLDocument::fileName() const noexcept { return m_impl->m_fileName; }

const XMLParseError& CXMLDocument::parseError() const noexcept { return m_impl->m_parseError; }

bool CXMLDocument::init() { return m_impl->init(); }

bool CXMLDocument::load(const std::string& path) { return m_impl->load(path); }

bool CXMLDocument::Impl::init() {
    m_document = std::make_shared<pugi::xml_document>();
    m_initialised = true;
    return true;
}

// Returns false on failure, with the cause in m_parseError and an empty tree in place. The file
// name is stored first, so it names the last file tried even when loading it failed.
bool CXMLDocument::Impl::load(const std::string& path) {
    m_fileName = path;
    m_parseError = {};
    if (!m_initialised) {
        return false;
    }
    // A new tree is built instead of reusing the old one, because handles and copies of this
    // document may still point into the old one.
    auto document = std::make_shared<pugi::xml_document>();
    m_document = document;  // a failed load leaves an empty document

    auto fail = [&](std::int32_t code, const std::string& reason, std::ptrdiff_t offset, const std::string& data) {
        document->reset();  // the parser keeps what it read before the error
        m_parseError.code = code;
        m_parseError.reason = reason;
        lineAndColumn(data, offset, m_parseError.line, m_parseError.column);
        KV_LOG(KV::Log::INF) << "Failed to load " << path << ": " << reason << " (line " << m_parseError.line
                             << ", column " << m_parseError.column << ")";
        return false;
    };

    // Only the path used for opening gets forward slashes; m_fileName and the log keep the
    // caller's spelling.
    std::string native = path;
    std::replace(native.begin(), native.end(), '\\', '/');
    std::vector<std::uint8_t> bytes;
    switch (platform::readFile(native, bytes, MaxXmlFileSize)) {
        case platform::ReadResult::Ok: break;
        case platform::ReadResult::NotFound:
        case platform::ReadResult::OpenFailed:
            return fail(pugi::status_file_not_found, "The system cannot locate the object specified.", 0, {});
        case platform::ReadResult::NotRegular:
            return fail(pugi::status_io_error, "The file is no regular file.", 0, {});
        case platform::ReadResult::TooLarge:
            return fail(pugi::status_out_of_memory, "The file is larger than " + std::to_string(MaxXmlFileSize) +
                                                        " bytes.", 0, {});
        case platform::ReadResult::ReadFailed:
            return fail(pugi::status_io_error, "The file could not be read.", 0, {});
    }
    std::string data(bytes.begin(), bytes.end());
    // Frees the raw bytes before parsing, so that a large file is not held once more than needed.
    bytes = {};

    pugi::xml_encoding encoding = pugi::encoding_auto;
    // A byte order mark overrides the declaration: the encoding is then left to the parser's own
    // detection and no conversion takes place.
    const std::string declared = hasByteOrderMark(data) ? std::string() : declaredEncoding(data);
    if (!declared.empty() && !parserReadsItself(declared)) {
        std::string converted;
        if (!transcodeToUtf8(declared, data, converted)) {
            return fail(EncodingError, "Switch from current encoding to specified encoding not supported: " + declared,
                        0, data);
        }
        data = std::move(converted);
        // The converted text still carries a declaration naming the old encoding, so the parser is
        // told outright that the bytes are UTF-8. Error offsets from here on count in the
        // converted text, which is also what fail receives.
        encoding = pugi::encoding_utf8;
    }
    // load_buffer parses a copy of its own, so data may go away when this method returns.
    const pugi::xml_parse_result result = document->load_buffer(data.data(), data.size(), ParseFlags, encoding);
    if (!result) {
        return fail(static_cast<std::int32_t>(result.status), result.description(), result.offset, data);
    }
    return true;
}

// Runs the query for the four select methods and puts the matches into out, returning whether
// there are any. No match is an ordinary false; a null context node, a bad expression, a non-node
// result or lack of memory throws. The operation name becomes the source in the error text.
bool CXMLDocument::Impl::selectInto(std::vector<pugi::xpath_node>& out, const std::string& xpath,
                                    const CXMLNode* context, const char* operation) {
    // A null pointer means the query starts at the document; a context that is present but holds
    // no node is an error.
    if (context && !*context) {
        throwNullNode();
    }
    try {
        pugi::xpath_query query(xpath.c_str());
        if (query.return_type() != pugi::xpath_type_node_set) {
            // Thrown inside the try block, but as a runtime_error, which neither handler below
            // catches, so it reaches the caller unchanged. An expression such as count(//a) ends
            // here, since its result is a number.
            throwComError(platform::E_FAIL, operation, "Expression does not return a DOM node.\n" + xpath);
        }
        pugi::xpath_node_set set =
            context ? query.evaluate_node_set(rawOf(context->m_data)) : query.evaluate_node_set(*m_document);
        // An evaluated set need not be in document order. Sorting is what makes nodes.front() in
        // selectSingleNode the first match in the document.
        set.sort();
        out.assign(set.begin(), set.end());
    } catch (const pugi::xpath_exception& e) {
        const std::ptrdiff_t at = e.result().offset;
        // The parser's offset starts at 0, while the message counts positions from 1.
        throwComError(platform::E_FAIL, operation,
                      std::string(e.what()) + " at position " + std::to_string(at + 1) + " of\n" + xpath);
    } catch (const std::bad_alloc&) {
        throwComError(platform::E_OUTOFMEMORY, operation, "");
    }
    return !out.empty();
}

bool CXMLDocument::selectSingleNode(CXMLNode& node, const std::string& xpath) {
    std::vector<pugi::xpath_node> nodes;
    if (!m_impl->selectInto(nodes, xpath, nullptr, "CXMLDocument::selectSingleNode")) {
        // With no match the caller's node keeps its old value.
        return false;
    }
    node = makeNode(m_impl->m_document, nodes.front());
    return true;
}

bool CXMLDocument::selectSingleNode(CXMLNode& node, const std::string& xpath, const CXMLNode& context) {
    std::vector<pugi::xpath_node> nodes;
    if (!m_impl->selectInto(nodes, xpath, &context, "CXMLDocument::selectSingleNode")) {
        return false;
    }
    // The result lies in the context's tree, which need not be this document's current one, for
    // instance after another load. Taking the owner from m_impl could keep the wrong tree alive.
    node = makeNode(context.m_data->owner, nodes.front());
    return true;
}

bool CXMLDocument::selectNodes(CXMLNodeList& list, const std::string& xpath) {
    std::vector<pugi::xpath_node> nodes;
    const bool any = m_impl->selectInto(nodes, xpath, nullptr, "CXMLDocument::selectNodes");
    // Unlike selectSingleNode, the output is replaced even when nothing matched, and is then an
    // empty list.
    list = makeList(m_impl->m_document, std::move(nodes));
    return any;
}

bool CXMLDocument::selectNodes(CXMLNodeList& list, const std::string& xpath, const CXMLNode& context) {
    std::vector<pugi::xpath_node> nodes;
    const bool any = m_impl->selectInto(nodes, xpath, &context, "CXMLDocument::selectNodes");
    // m_data is certain to be set here, because selectInto has already thrown for a null context.
    list = makeList(context.m_data->owner, std::move(nodes));
    return any;
}

// False means the node is no element or lacks the attribute, and value is then unchanged. An
// attribute that is present but empty gives true and "".
bool CXMLDocument::getAttribute(const std::string& name, std::string& value, const CXMLNode& node) {
    if (!node) {
        throwNullNode();
    }
    if (node.nodeType() != CXMLNode::Element) {
        return false;
    }
    const pugi::xml_attribute attribute = rawOf(node.m_data).node().attribute(name.c_str());
    if (!attribute) {
        return false;
    }
    value = attribute.value();
    return true;
}

bool CXMLDocument::getNodeText(std::string& text, const CXMLNode& node) {
    // Cleared before the check, so text is empty when a null node makes this throw.
    text.clear();
    if (!node) {
        throwNullNode();
    }
    text = node.text();
    return true;
}

// Text of the first match in document order. When nothing matches, getNodeText is not reached and
// text keeps its old content.
bool CXMLDocument::getText(std::string& text, const std::string& xpath) {
    CXMLNode node;
    if (!selectSingleNode(node, xpath)) {
        return false;
    }
    return getNodeText(text, node);
}

// XPath 1.0 string literals have no escape character, so a value is wrapped in the quote kind it
// does not contain, and one holding both kinds needs concat.
std::string CXMLDocument::quoteLiteral(std::string_view value) {
    if (value.find('"') == std::string_view::npos) {
        return "\"" + std::string(value) + "\"";
    }
    if (value.find('\'') == std::string_view::npos) {
        return "'" + std::string(value) + "'";
    }
    // Both quote kinds: double-quoted pieces joined with '"' in between.
    std::string out = "concat(";
    bool first = true;
    auto add = [&](const std::string& piece) {
        out += first ? "" : ", ";
        out += piece;
        first = false;
    };
    std::size_t start = 0;
    for (;;) {
        const auto quote = value.find('"', start);
        const auto piece = value.substr(start, quote == std::string_view::npos ? std::string_view::npos : quote - start);
        // Empty pieces, as before a leading quote or between two adjacent ones, are left out.
        // concat still gets the two arguments it needs, since the value holds a double quote and
        // at least one other character. For a"b'c the result is concat("a", '"', "b'c").
        if (!piece.empty()) {
            add("\"" + std::string(piece) + "\"");
        }
        if (quote == std::string_view::npos) {
            break;
        }
        add("'\"'");
        start = quote + 1;
    }
    return out + ")";
}

std::string CXMLDocument::comErrorText(std::int32_t code, const std::string& source, const std::string& description) {
    char head[64];
    // The step through uint32_t stops a negative code from being sign-extended where long has 64
    // bits: -1 prints as ffffffff, eight digits instead of sixteen.
    std::snprintf(head, sizeof head, "COM Error.\nCode = %08lx\n", static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
    return std::string(head) + "Message: " + systemMessage(code) + "\n" + "Source: " + source + "\nDescription: " +
           description;
}
