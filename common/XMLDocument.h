#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// XML files read into a document object model and queried by XPath 1.0.
// Nodes and lists keep their document alive, so they stay valid after the
// document object is reloaded or destroyed. The parser stays inside
// XMLDocument.cpp.
//
// Threads: one document, and the nodes taken from it, belong to one thread at
// a time.

class CXMLNodeList;

class CXMLNode {
public:
    // DOM node types.
    enum Type { Null = 0, Element = 1, Attribute = 2, Text = 3, CData = 4, ProcessingInstruction = 7,
                Comment = 8, Document = 9 };

    CXMLNode() = default;

    explicit operator bool() const noexcept;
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

    // The parser's node and its document (only XMLDocument.cpp knows it);
    // empty for a null node.
    struct Data;
    explicit CXMLNode(std::shared_ptr<const Data> data) : m_data(std::move(data)) {}

private:
    friend class CXMLDocument;

    std::shared_ptr<const Data> m_data;
};

class CXMLNodeList {
public:
    CXMLNodeList() = default;

    std::size_t length() const noexcept;
    // A null node past the end.
    CXMLNode item(std::size_t index) const;

    // The parser's nodes and their document (only XMLDocument.cpp knows it).
    struct Data;
    explicit CXMLNodeList(std::shared_ptr<const Data> data) : m_data(std::move(data)) {}

private:

    std::shared_ptr<const Data> m_data;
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
    // A copy shares the loaded document until either side loads anew.
    CXMLDocument(const CXMLDocument& other);
    CXMLDocument& operator=(const CXMLDocument& other);
    virtual ~CXMLDocument();

    bool init();
    // True when the file was read and parsed without error. Files in another
    // declared encoding than UTF-8, UTF-16 or Latin-1 are converted first.
    // Document type declarations are skipped: nothing outside the file is
    // ever read.
    bool load(const std::string& path);
    const std::string& fileName() const noexcept;
    const XMLParseError& parseError() const noexcept;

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

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
