#pragma once

// Internal to the compound-file layer: the tree behind storage handles.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/CompoundFile.h"

namespace platform::detail {

class StorageNode;

struct Element {
    std::string name;  // as created, UTF-8
    std::wstring key;  // upper-cased name, for lookups
    ElementKind kind;
    std::shared_ptr<StorageNode> storage;              // kind Storage
    std::shared_ptr<std::vector<std::uint8_t>> bytes;  // kind Stream
};

class StorageNode {
public:
    // In the order added.
    const std::vector<Element>& elements() const noexcept { return m_elements; }

    Element* find(std::string_view name);
    const Element* find(std::string_view name) const;
    // Adds without checking the name's form; fails on a name already used.
    Element* add(std::string_view name, ElementKind kind);
    void erase(const std::wstring& key);
    // Elements in the format's order.
    std::vector<const Element*> sorted() const;

private:
    // Changed only through add and erase, which keep m_positions with it.
    std::vector<Element> m_elements;
    // Position in m_elements by key: a storage read from a file may hold
    // thousands of elements, each added after a lookup.
    std::unordered_map<std::wstring, std::size_t> m_positions;
};

}  // namespace platform::detail
