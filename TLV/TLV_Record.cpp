#include "TLV/TLV_Record.h"

#include <algorithm>
#include <stdexcept>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Error.h"
#include "TLV/TLV_Factory.h"
#include "TLV/TLV_SimpleTypes.h"
#include "TLV/TLV_Source.h"
#include "TLV/TLV_Target.h"

#define TLV_SOURCE_FILE "TLV/TLV_Record.cpp"

namespace tlv {

namespace {
bool isRecordType(Tag tag) { return tag.type() == type::Document || tag.type() == type::Record; }
}  // namespace

Record::Record(Tag tag) : Triplet(tag) {
    if (!isRecordType(tag)) {
        TLV_RAISE(code::WrongType, "tlv::Record::Record", "Wrong tag type.");
    }
}

Record::Record(Source& source, std::uint32_t& position) : Triplet(Tag()) {
    const std::uint32_t start = position;
    m_tag = Tag::fromValue(source.readU32(position));
    if (!isRecordType(m_tag)) {
        TLV_RAISE(code::WrongType, "tlv::Record::Record", "Wrong tag.");
    }
    Source::Nesting nesting(source, start);
    deserialize(source, position);
}

Record::Record(const Record& other) : Triplet(other) {
    m_children.reserve(other.m_children.size());
    for (const TripletPtr& child : other.m_children) {
        m_children.push_back(child->clone());
    }
}

TripletPtr Record::clone() const { return std::make_shared<Record>(*this); }

std::uint64_t Record::serializedSizeHint() const { return containerSizeHint(m_children); }

void Record::serialize(Target& target, std::uint32_t& position) const {
    serializeContainer(target, position, m_tag, m_children, MaxLength, "tlv::Record::serialize");
}

void Record::deserialize(Source& source, std::uint32_t& position) {
    if (!m_children.empty()) {
        TLV_RAISE(code::Misuse, "tlv::Record::deserialize", "Deserializing on top of garbage.");
    }
    const std::uint32_t length = source.readU32(position);
    if (length > MaxLength) {
        TLV_RAISE(code::TooLarge, "tlv::Record::deserialize", "Too large record.");
    }
    if (!source.remains(position, length)) {
        TLV_RAISE(code::Missing, "tlv::Record::deserialize", "Record does not fit into source.");
    }
    const std::uint32_t end = position + length;
    m_children.reserve(source.countElements(position, end, MaxChildren + 1));
    // Children out of order are collected as they come and sorted once at
    // the end, so a crafted order costs O(n log n), not a sorted insertion
    // each. The errors stay those of checking child by child: a duplicate
    // among the children read so far is reported before any later error.
    bool ascending = true;
    try {
        while (position < end) {
            TripletPtr element = factory(source, position);
            if (!m_children.empty() && !(m_children.back()->tag() < element->tag())) {
                ascending = false;
            }
            const bool full = m_children.size() >= MaxChildren;
            m_children.push_back(std::move(element));
            if (full) {
                TLV_RAISE(code::TooMany, "tlv::Record::setTriplet", "Too many elements in Record.");
            }
            if (position > end) {
                TLV_RAISE(code::Missing, "tlv::Record::deserialize", "File is corrupt.");
            }
        }
    } catch (const Error&) {
        if (!ascending) {
            sortAndRefuseDuplicates();
        }
        throw;
    }
    if (!ascending) {
        sortAndRefuseDuplicates();
    }
}

void Record::sortAndRefuseDuplicates() {
    // Sorted as (tag, position read) pairs, which keeps equal tags in their
    // read order and touches no element while sorting.
    std::vector<std::uint64_t> keys(m_children.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = std::uint64_t{m_children[i]->tag().value()} << 32 | i;
    }
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 1; i < keys.size(); ++i) {
        if (keys[i] >> 32 == keys[i - 1] >> 32) {
            TLV_RAISE(code::Misuse, "tlv::Record::deserialize", "Duplicate record elements.");
        }
    }
    std::vector<TripletPtr> sorted;
    sorted.reserve(m_children.size());
    for (std::uint64_t key : keys) {
        sorted.push_back(std::move(m_children[static_cast<std::uint32_t>(key)]));
    }
    m_children = std::move(sorted);
}

std::vector<TripletPtr>::const_iterator Record::lowerBound(Tag tag) const {
    // Children read from a file or built in order come last: check the end first.
    if (m_children.empty() || m_children.back()->tag() < tag) {
        return m_children.end();
    }
    return std::lower_bound(m_children.begin(), m_children.end(), tag,
                            [](const TripletPtr& child, Tag t) { return child->tag() < t; });
}

const TripletPtr* Record::find(Tag tag) const {
    auto it = lowerBound(tag);
    if (it != m_children.end() && (*it)->tag() == tag) {
        return &*it;
    }
    return nullptr;
}

bool Record::contains(Tag tag) const { return find(tag) != nullptr; }

const TripletPtr& Record::at(Tag tag) const {
    if (const TripletPtr* child = find(tag)) {
        return *child;
    }
    TLV_RAISE(code::Missing, "tlv::Record::at", "Did not find.");
}

const TripletPtr& Record::at(Tag tag) {
    if (const TripletPtr* child = find(tag)) {
        return *child;
    }
    TLV_RAISE(code::Missing, "tlv::Record::at", "No element at tag found.");
}

void Record::setTriplet(TripletPtr element) {
    if (!element) {
        TLV_RAISE(code::Misuse, "tlv::Record::setTriplet", "Null element.");
    }
    if (element->tag().type() == type::Document) {
        TLV_RAISE(code::WrongType, "tlv::Record::setTriplet", "Documents cannot be subrecords.");
    }
    auto it = lowerBound(element->tag());
    if (m_children.size() >= MaxChildren) {
        TLV_RAISE(code::TooMany, "tlv::Record::setTriplet", "Too many elements in Record.");
    }
    if (it == m_children.end()) {
        m_children.push_back(std::move(element));
    } else if ((*it)->tag() == element->tag()) {
        m_children[it - m_children.begin()] = std::move(element);
    } else {
        m_children.insert(it, std::move(element));
    }
}

void Record::setArray(ArrayPtr array) {
    if (!array || array->tag().type() != type::Array) {
        TLV_RAISE(code::WrongType, "tlv::Record::setArray", "Not an array.");
    }
    setTriplet(std::move(array));
}

void Record::setSubRecord(RecordPtr record) {
    if (!record || record->tag().type() != type::Record) {
        TLV_RAISE(code::WrongType, "tlv::Record::setSubRecord", "Not a record.");
    }
    setTriplet(std::move(record));
}

void Record::setDouble(Tag tag, double value) { setTriplet(std::make_shared<Double>(tag, value)); }
void Record::setUnsigned16(Tag tag, std::uint16_t value) { setTriplet(std::make_shared<Unsigned16>(tag, value)); }
void Record::setUnsigned32(Tag tag, std::uint32_t value) { setTriplet(std::make_shared<Unsigned32>(tag, value)); }
void Record::setSigned32(Tag tag, std::int32_t value) { setTriplet(std::make_shared<Signed32>(tag, value)); }
void Record::setWString(Tag tag, const std::wstring& value) { setTriplet(std::make_shared<WString>(tag, value)); }
void Record::setBinary(Tag tag, const void* bytes, std::uint32_t count) {
    setTriplet(std::make_shared<Binary>(tag, bytes, count));
}

std::uint16_t Record::getUnsigned16(Tag tag) const {
    const auto* e = dynamic_cast<const Unsigned16*>(at(tag).get());
    if (!e) {
        TLV_RAISE(code::WrongType, "tlv::Record::getUnsigned16", "Not unsigned value.");
    }
    return e->value();
}

std::uint32_t Record::getUnsigned32(Tag tag) const {
    const auto* e = dynamic_cast<const Unsigned32*>(at(tag).get());
    if (!e) {
        TLV_RAISE(code::WrongType, "tlv::Record::getUnsigned32", "Not unsigned value.");
    }
    return e->value();
}

std::int32_t Record::getSigned32(Tag tag) const {
    const auto* e = dynamic_cast<const Signed32*>(at(tag).get());
    if (!e) {
        TLV_RAISE(code::WrongType, "tlv::Record::getSigned32", "Not Signed32 value.");
    }
    return e->value();
}

double Record::getDouble(Tag tag) const {
    const auto* e = dynamic_cast<const Double*>(at(tag).get());
    if (!e) {
        throw std::runtime_error("Record::getDouble(tag) failed.");
    }
    return e->value();
}

const std::wstring& Record::getWString(Tag tag) const {
    const auto* e = dynamic_cast<const WString*>(at(tag).get());
    if (!e) {
        TLV_RAISE(code::WrongType, "tlv::Record::getWString", "Not a wstring.");
    }
    return e->value();
}

const std::vector<std::uint8_t>& Record::getBinary(Tag tag) const {
    const auto* e = dynamic_cast<const Binary*>(at(tag).get());
    if (!e) {
        TLV_RAISE(code::WrongType, "tlv::Record::getBinary", "Not a binary.");
    }
    return e->value();
}

ArrayConstPtr Record::getSubArray(Tag tag) const {
    auto array = std::dynamic_pointer_cast<const Array>(at(tag));
    if (!array) {
        TLV_RAISE(code::WrongType, "tlv::Record::getSubArray", "Not an array.");
    }
    return array;
}

ArrayPtr Record::getSubArray(Tag tag) {
    auto array = std::dynamic_pointer_cast<Array>(at(tag));
    if (!array) {
        TLV_RAISE(code::WrongType, "tlv::Record::getSubArray", "Not an array.");
    }
    return array;
}

RecordConstPtr Record::getSubRecord(Tag tag) const {
    auto record = std::dynamic_pointer_cast<const Record>(at(tag));
    if (!record) {
        TLV_RAISE(code::WrongType, "tlv::Record::getSubRecord", "Not a record.");
    }
    return record;
}

}  // namespace tlv
