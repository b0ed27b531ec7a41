#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

// XML files read into a document object model and queried by XPath 1.0.
// Nodes and lists keep their document alive, so they stay valid after the
// document object is reloaded or destroyed.

class CXMLNodeList;

class CXMLNode {
public:
    // DOM node types.
    enum Type { Null = 0, Element = 1, Attribute = 2, Text = 3, CData = 4, ProcessingInstruction = 7,
                Comment = 8, Document = 9 };

    CXMLNode() = default;
    CXMLNode(std::shared_ptr<const pugi::xml_document> owner, pugi::xpath_node node);

    explicit operator bool() const noexcept { return m_node.node() || m_node.attribute(); }
    Type nodeType() const noexcept;
    // The element or attribute name; "#text", "#cdata-section", "#comment"
    // and "#document" for the others.
    std::string nodeName() const;
    // Every child node in document order (comments and processing
    // instructions included; text consisting of white space only is not kept).
    CXMLNodeList childNodes() const;
    bool hasChildNodes() const;
    // The text of the node and its descendants without comments, trimmed of
    // leading and trailing white space; an attribute's value as it stands.
    std::string text() const;

    const pugi::xpath_node& raw() const noexcept { return m_node; }
    const std::shared_ptr<const pugi::xml_document>& owner() const noexcept { return m_owner; }

private:
    std::shared_ptr<const pugi::xml_document> m_owner;
    pugi::xpath_node m_node;
};

class CXMLNodeList {
public:
    CXMLNodeList() = default;
    CXMLNodeList(std::shared_ptr<const pugi::xml_document> owner, std::vector<pugi::xpath_node> nodes);

    std::size_t length() const noexcept { return m_nodes.size(); }
    // A null node past the end.
    CXMLNode item(std::size_t index) const;

private:
    std::shared_ptr<const pugi::xml_document> m_owner;
    std::vector<pugi::xpath_node> m_nodes;
};

// Why the last load failed; code 0 after a good load.
struct XMLParseError {
    std::int32_t code = 0;
    std::string reason;
    long line = 0;
    long column = 0;
};

class CXMLDocument {
public:
    CXMLDocument();
    virtual ~CXMLDocument() = default;

    bool init();
    // True when the file was read and parsed without error. Files in another
    // declared encoding than UTF-8, UTF-16 or Latin-1 are converted first.
    // Document type declarations are skipped: nothing outside the file is
    // ever read.
    bool load(const std::string& path);
    const std::string& fileName() const noexcept { return m_fileName; }
    const XMLParseError& parseError() const noexcept { return m_parseError; }

    // The XPath is evaluated on the document, or relative to the context node
    // when one is given; results come in document order. An XPath error or a
    // null context node throws std::runtime_error with the COM error text.
    bool selectSingleNode(CXMLNode& node, const std::string& xpath);
    bool selectSingleNode(CXMLNode& node, const std::string& xpath, const CXMLNode& context);
    bool selectNodes(CXMLNodeList& list, const std::string& xpath);
    bool selectNodes(CXMLNodeList& list, const std::string& xpath, const CXMLNode& context);

    // False when the node lacks the attribute; an empty value is true.
    bool getAttribute(const std::string& name, std::string& value, const CXMLNode& node);
    bool getNodeText(std::string& text, const CXMLNode& node);
    bool getText(std::string& text, const std::string& xpath);

    // The value as an XPath string literal, safe to put into a query: quoted
    // with '"' or '\'', or built with concat() when it holds both.
    static std::string quoteLiteral(std::string_view value);

    // "COM Error.\nCode = %08lx\nMessage: %s\nSource: %s\nDescription: %s".
    static std::string comErrorText(std::int32_t code, const std::string& source, const std::string& description);

private:
    bool selectInto(std::vector<pugi::xpath_node>& out, const std::string& xpath, const CXMLNode* context,
                    const char* operation);

    std::shared_ptr<pugi::xml_document> m_document;
    bool m_initialised = false;
    std::string m_fileName;
    XMLParseError m_parseError;
};
