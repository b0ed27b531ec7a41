#include "TLV/TLV_Array.h"

#include <algorithm>
#include <cstdint>

#include "TLV/TLV_Error.h"
#include "TLV/TLV_Factory.h"
#include "TLV/TLV_Record.h"
#include "TLV/TLV_SimpleTypes.h"
#include "TLV/TLV_Source.h"
#include "TLV/TLV_Target.h"

#define TLV_SOURCE_FILE "TLV/TLV_Array.cpp"

namespace tlv {

namespace {
constexpr std::size_t LinearScanLimit = 16;
}

Array::Array(Tag tag) : Triplet(tag) {
    if (tag.type() != type::Array) {
        TLV_RAISE(code::WrongType, "tlv::Array::Array", "Illegal tag type.");
    }
}

Array::Array(Source& source, std::uint32_t& position) : Triplet(Tag()) {
    const std::uint32_t start = position;
    m_tag = Tag::fromValue(source.readU32(position));
    if (m_tag.type() != type::Array) {
        TLV_RAISE(code::WrongType, "tlv::Array::Array", "Wrong tag type.");
    }
    Source::Nesting nesting(source, start);
    const std::uint32_t length = source.readU32(position);
    if (length > MaxLength) {
        TLV_RAISE(code::TooLarge, "tlv::Array::Array", "Too large data size.");
    }
    const std::uint64_t end = std::uint64_t{position} + length;
    m_children.reserve(source.countElements(position, end, MaxChildren + 1));
    while (position < end) {
        TripletPtr element = factory(source, position);
        if (m_elementTag == Tag()) {
            m_elementTag = element->tag();
        }
        if (element->tag() != m_elementTag) {
            TLV_RAISE(code::Malformed, "tlv::Array::Array", "Array contains elements with different tags.");
        }
        if (m_children.size() >= MaxChildren) {
            TLV_RAISE(code::TooMany, "tlv::Array::Array", "Too many elements in Array.");
        }
        // A freshly read element is a new object: the same-object test cannot fail.
        m_children.push_back(std::move(element));
        if (position > end) {
            TLV_RAISE(code::Malformed, "tlv::Array::Array", "Corrupt Array in source.");
        }
    }
}

Array::Array(const Array& other) : Triplet(other), m_elementTag(other.m_elementTag) {
    m_children.reserve(other.m_children.size());
    for (const TripletPtr& child : other.m_children) {
        m_children.push_back(child->clone());
    }
}

TripletPtr Array::clone() const { return std::make_shared<Array>(*this); }

void Array::clear() {
    m_children.clear();
    m_index.clear();
    m_elementTag = Tag();
}

std::uint64_t Array::serializedSizeHint() const { return containerSizeHint(m_children); }

void Array::serialize(Target& target, std::uint32_t& position) const {
    serializeContainer(target, position, m_tag, m_children, MaxLength, "tlv::Array::serialize");
}

namespace {

std::size_t slotOf(const Triplet* element, std::size_t mask) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(element) >> 4) * 0x9E3779B97F4A7C15ull) & mask;
}

}  // namespace

void Array::growIndex() {
    // At most half full, so probes stay short.
    if (2 * (m_children.size() + 1) <= m_index.size()) {
        return;
    }
    std::size_t slots = 64;
    while (slots < 4 * (m_children.size() + 1)) {
        slots *= 2;
    }
    m_index.assign(slots, nullptr);
    for (const TripletPtr& child : m_children) {
        indexAddress(child.get());
    }
}

void Array::indexAddress(const Triplet* element) {
    const std::size_t mask = m_index.size() - 1;
    std::size_t i = slotOf(element, mask);
    while (m_index[i] != nullptr) {
        i = (i + 1) & mask;
    }
    m_index[i] = element;
}

bool Array::holds(const TripletPtr& element) {
    // The caller's pointer being the only one proves the array holds no other.
    if (element.use_count() == 1) {
        return false;
    }
    if (m_index.empty() && m_children.size() <= LinearScanLimit) {
        return std::any_of(m_children.begin(), m_children.end(),
                           [&element](const TripletPtr& c) { return c.get() == element.get(); });
    }
    growIndex();
    const std::size_t mask = m_index.size() - 1;
    for (std::size_t i = slotOf(element.get(), mask); m_index[i] != nullptr; i = (i + 1) & mask) {
        if (m_index[i] == element.get()) {
            return true;
        }
    }
    return false;
}

void Array::push_back(TripletPtr element) {
    if (!element) {
        TLV_RAISE(code::Misuse, "tlv::Array::push_back", "Null element.");
    }
    if (m_children.empty()) {
        if (element->tag().type() == type::Document) {
            TLV_RAISE(code::WrongType, "tlv::Array::push_back", "Documents cannot be subrecords.");
        }
        m_elementTag = element->tag();
    } else {
        if (m_children.size() >= MaxChildren) {
            TLV_RAISE(code::TooMany, "tlv::Array::push_back", "Too many elements in Array.");
        }
        if (element->tag() != m_elementTag) {
            TLV_RAISE(code::WrongType, "tlv::Array::push_back", "Inserting element of wrong type.");
        }
        if (holds(element)) {
            TLV_RAISE(code::Misuse, "tlv::Array::push_back", "Inserting exactly same element several times.");
        }
    }
    if (!m_index.empty()) {
        growIndex();
        indexAddress(element.get());
    }
    m_children.push_back(std::move(element));
}

const TripletPtr& Array::at(std::uint32_t index) const {
    if (index >= m_children.size()) {
        TLV_RAISE(code::Missing, "tlv::Array::at", "Position out of range.");
    }
    return m_children[index];
}

std::uint32_t Array::getUnsigned32(std::uint32_t index) const {
    const auto* e = dynamic_cast<const Unsigned32*>(at(index).get());
    if (!e) {
        TLV_RAISE(code::WrongType, "tlv::Array::getUnsigned32", "Not unSigned32 value.");
    }
    return e->value();
}

RecordConstPtr Array::getRecord(std::uint32_t index) const {
    auto record = std::dynamic_pointer_cast<const Record>(at(index));
    if (!record) {
        TLV_RAISE(code::WrongType, "tlv::Array::getRecord", "Not a record.");
    }
    return record;
}

}  // namespace tlv
