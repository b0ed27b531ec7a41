/*
 * Keeps a record's children in strictly ascending tag order, which lets every lookup be a binary
 * search. Reading collects children in file order and restores the tag order at the end if needed,
 * while the setters meet in setTriplet, which finds the right place for one element. The getters
 * look an element up by tag and then check its class. Document builds on the same reading and
 * writing code.
 */
#include "TLV/TLV_Record.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_ElementError.h"
#include "TLV/TLV_Error.h"
#include "TLV/TLV_Factory.h"
#include "TLV/TLV_Read.h"
#include "TLV/TLV_SimpleTypes.h"
#include "TLV/TLV_Source.h"
#include "TLV/TLV_Target.h"

#define TLV_SOURCE_FILE "TLV/TLV_Record.cpp"

namespace tlv {

namespace {
// Document tags pass too, because Document hands its own tag to these constructors and to
// deserialize.
bool isRecordType(Tag tag) { return tag.type() == type::Document || tag.type() == type::Record; }
}  // namespace

Record::Record(Tag tag) : Container(tag) {
    if (!isRecordType(tag)) {
        TLV_RAISE(code::WrongType, "tlv::Record::Record", "Wrong tag type.");
    }
}

// The base starts with an empty tag, since the real one is known only after the first read. The
// nesting object lives until the constructor ends, so it spans the reading of the children,
// including records inside this one.
Record::Record(Source& source, std::uint32_t& position) : Container(source, Tag()) {
    const std::uint32_t start = position;
    m_tag = Tag::fromValue(source.readU32(position));
    if (!isRecordType(m_tag)) {
        TLV_RAISE(code::WrongType, "tlv::Record::Record", "Wrong tag.");
    }
    Source::Nesting nesting(source, start);
    deserialize(source, position);
}

Record::Record(const Record& other) : Container(other) { cloneChildren(other); }

// Makes a plain Record, which is why Document overrides it to keep its own class.
TripletPtr Record::clone() const { return std::make_shared<Record>(*this); }

std::uint64_t Record::serializedSizeHint() const { return containerSizeHint(*this); }

// Writes m_tag as it stands, so a document is written by this same method under its document tag.
void Record::serialize(Target& target, std::uint32_t& position) const {
    serializeContainer(target, position, m_tag, *this, MaxLength, "tlv::Record::serialize");
}

// Expects position just past the tag, at the length, and a record without children;
// Document::fromBytes clears the record first for that reason. A length of 0 gives an empty
// record.
void Record::deserialize(Source& source, std::uint32_t& position) {
    if (childCount() != 0) {
        TLV_RAISE(code::Misuse, "tlv::Record::deserialize", "Deserializing on top of garbage.");
    }
    const std::uint32_t length = source.readU32(position);
    if (length > MaxLength) {
        TLV_RAISE(code::TooLarge, "tlv::Record::deserialize", "Too large record.");
    }
    // Checked before any child is read, so that the end computed below lies within the source.
    if (!source.remains(position, length)) {
        TLV_RAISE(code::Missing, "tlv::Record::deserialize", "Record does not fit into source.");
    }
    const std::uint32_t end = position + length;
    Reading reading(*this, source);
    // Children out of order are collected as they come and sorted once at
    // the end, so a crafted order costs O(n log n), not a sorted insertion
    // each. The errors stay those of checking child by child: a duplicate
    // among the children read so far is reported before any later error.
    bool ascending = true;
    Tag last;
    try {
        while (position < end) {
            Triplet* element = detail::readNext(source, position);
            // Equal tags clear the flag as well: after 5, 7, 7 the test 7 < 7 fails, and the sort
            // then finds the duplicate. The count test spares the first child, which has no
            // predecessor.
            if (reading.count() != 0 && !(last < element->tag())) {
                ascending = false;
            }
            last = element->tag();
            // Taken before the add, so the child over the limit is still collected and takes part
            // in the duplicate check before the limit is reported.
            const bool full = reading.count() >= MaxChildren;
            reading.add(element);
            if (full) {
                TLV_RAISE(code::TooMany, "tlv::Record::setTriplet", "Too many elements in Record.");
            }
            // A nested record checks its length against the source, not against this record. With
            // end at 20, a child that finishes at 24 is caught only here.
            if (position > end) {
                TLV_RAISE(code::Missing, "tlv::Record::deserialize", "File is corrupt.");
            }
        }
    } catch (const Error&) {
        // The children must be handed over before the sort, which works through childCount and
        // child. A duplicate raised there replaces the caught error; otherwise the rethrow keeps
        // the original object and its class.
        reading.finish();
        if (!ascending) {
            sortAndRefuseDuplicates();
        }
        throw;
    }
    reading.finish();
    // Strictly ascending tags need no sort and cannot hold a duplicate.
    if (!ascending) {
        sortAndRefuseDuplicates();
    }
}

namespace {

// Sorts (tag << 32 | position read) keys by tag, keeping equal tags in their
// read order: a byte of the tag per pass, passes whose byte is the same for
// all keys skipped, so a record of thousands of children sorts in a few
// linear passes instead of n log n comparisons.
void sortByTag(std::vector<std::uint64_t>& keys) {
    // Children written in falling tag order (no two tags equal, so nothing
    // to keep in read order) only need reversing; the test stops at the
    // first pair that does not fall.
    if (std::adjacent_find(keys.begin(), keys.end(), [](std::uint64_t a, std::uint64_t b) { return a >> 32 <= b >> 32; }) ==
        keys.end()) {
        // Tags 9, 5, 2 become 2, 5, 9. Empty and one-key lists also end here, unchanged.
        std::reverse(keys.begin(), keys.end());
        return;
    }
    // Comparing whole keys is enough for read order among equal tags, since the position in the
    // low half breaks the tie.
    if (keys.size() <= 64) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    // Collects the bits in which some key differs from the first; a byte that stays zero cannot
    // change the order.
    std::uint64_t differ = 0;
    for (std::uint64_t key : keys) {
        differ |= key ^ keys.front();
    }
    std::vector<std::uint64_t> spare(keys.size());
    // Goes from the lowest tag byte to the highest, relying on each pass to keep the order of the
    // one before. The position half needs no pass because the keys arrive in read order.
    for (int shift = 32; shift < 64; shift += 8) {
        if ((differ >> shift & 0xFF) == 0) {
            continue;
        }
        // Counts are stored one slot up, so that the running sum leaves in start[b] the number of
        // keys with a smaller byte, which is the first free slot for b. Bytes 2, 0, 2, 1 give
        // starts 0, 1 and 2 for the values 0, 1 and 2.
        std::array<std::uint32_t, 257> start{};
        for (std::uint64_t key : keys) {
            ++start[(key >> shift & 0xFF) + 1];
        }
        for (std::size_t b = 1; b < start.size(); ++b) {
            start[b] += start[b - 1];
        }
        // Walking forward and advancing the slot after each key keeps keys with equal bytes in
        // their order.
        for (std::uint64_t key : keys) {
            spare[start[key >> shift & 0xFF]++] = key;
        }
        // The result is back in keys after each pass, so skipped passes do not matter.
        keys.swap(spare);
    }
}

}  // namespace

void Record::sortAndRefuseDuplicates() {
    // Sorted as (tag, position read) pairs, which keeps equal tags in their
    // read order and touches no element while sorting.
    std::vector<std::uint64_t> keys(childCount());
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
        // Tag value 0x20 read at position 3 gives 0x0000002000000003. The numeric order of tag
        // values has to agree with Tag's operator<, which lowerBound searches by.
        keys[i] = std::uint64_t{child(i).tag().value()} << 32 | i;
    }
    sortByTag(keys);
    // Equal tags are neighbours after sorting, so one pass finds them. The raise comes before the
    // reordering, which leaves the children in read order.
    for (std::size_t i = 1; i < keys.size(); ++i) {
        if (keys[i] >> 32 == keys[i - 1] >> 32) {
            TLV_RAISE(code::Misuse, "tlv::Record::deserialize", "Duplicate record elements.");
        }
    }
    reorderChildren(keys);
}

// Gives the index of the first child whose tag is not below the one sought, or childCount if there
// is none; this is also where a new child belongs.
std::uint32_t Record::lowerBound(Tag tag) const noexcept {
    const std::uint32_t n = childCount();
    // Children read from a file or built in order come last: check the end first.
    if (n == 0 || child(n - 1).tag() < tag) {
        return n;
    }
    std::uint32_t low = 0;
    std::uint32_t count = n;
    // For 30 among tags 10, 20, 30, 40: half 2 meets 30 and cuts count to 2, then half 1 meets 20
    // and moves low to 2 with count 0, so the result is 2.
    while (count > 0) {
        const std::uint32_t half = count / 2;
        if (child(low + half).tag() < tag) {
            low += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return low;
}

const Triplet* Record::find(Tag tag) const noexcept {
    const std::uint32_t i = lowerBound(tag);
    // The index may be one past the end or stand at a higher tag, so the bound is tested before
    // the tag.
    if (i != childCount() && child(i).tag() == tag) {
        return &child(i);
    }
    return nullptr;
}

bool Record::contains(Tag tag) const { return find(tag) != nullptr; }

// Gives a reference without making a handle, which suits the value getters. The error carries the
// tag sought.
const Triplet& Record::get(Tag tag) const {
    if (const Triplet* element = find(tag)) {
        return *element;
    }
    TLV_RAISE_ABOUT(tag, code::Missing, "tlv::Record::at", "Did not find.");
}

TripletPtr Record::at(Tag tag) const {
    const std::uint32_t i = lowerBound(tag);
    if (i != childCount() && child(i).tag() == tag) {
        return childHandle(i);
    }
    TLV_RAISE_ABOUT(tag, code::Missing, "tlv::Record::at", "Did not find.");
}

// Unlike the const overload, this one raises a plain Error without the tag, though with the same
// code.
TripletPtr Record::at(Tag tag) {
    const std::uint32_t i = lowerBound(tag);
    if (i != childCount() && child(i).tag() == tag) {
        return childHandle(i);
    }
    TLV_RAISE(code::Missing, "tlv::Record::at", "No element at tag found.");
}

void Record::setTriplet(TripletPtr element) {
    if (!element) {
        TLV_RAISE(code::Misuse, "tlv::Record::setTriplet", "Null element.");
    }
    // The reading side refuses nested documents too, in readOther.
    if (element->tag().type() == type::Document) {
        TLV_RAISE(code::WrongType, "tlv::Record::setTriplet", "Documents cannot be subrecords.");
    }
    const std::uint32_t i = lowerBound(element->tag());
    const std::uint32_t n = childCount();
    if (n >= MaxChildren) {
        TLV_RAISE(code::TooMany, "tlv::Record::setTriplet", "Too many elements in Record.");
    }
    // With children 10 and 30, tag 40 is appended, 30 replaces its child and 20 goes in at index
    // 1. The end is tested first because there is no child at index n.
    if (i == n) {
        appendChild(std::move(element));
    } else if (child(i).tag() == element->tag()) {
        replaceChild(i, std::move(element));
    } else {
        insertChild(i, std::move(element));
    }
}

void Record::setArray(ArrayPtr array) {
    if (!array || array->tag().type() != type::Array) {
        TLV_RAISE(code::WrongType, "tlv::Record::setArray", "Not an array.");
    }
    setTriplet(std::move(array));
}

// The tag type is tested because a Document is also a Record by class and would fit the parameter.
void Record::setSubRecord(RecordPtr record) {
    if (!record || record->tag().type() != type::Record) {
        TLV_RAISE(code::WrongType, "tlv::Record::setSubRecord", "Not a record.");
    }
    setTriplet(std::move(record));
}

// These setters make a new element each time; a child already under the tag is replaced rather
// than changed in place.
void Record::setDouble(Tag tag, double value) { setTriplet(std::make_shared<Double>(tag, value)); }
void Record::setUnsigned16(Tag tag, std::uint16_t value) { setTriplet(std::make_shared<Unsigned16>(tag, value)); }
void Record::setUnsigned32(Tag tag, std::uint32_t value) { setTriplet(std::make_shared<Unsigned32>(tag, value)); }
void Record::setSigned32(Tag tag, std::int32_t value) { setTriplet(std::make_shared<Signed32>(tag, value)); }
void Record::setWString(Tag tag, const std::wstring& value) { setTriplet(std::make_shared<WString>(tag, value)); }
void Record::setBinary(Tag tag, const void* bytes, std::uint32_t count) {
    setTriplet(std::make_shared<Binary>(tag, bytes, count));
}

void Record::setBinary(Tag tag, std::vector<std::uint8_t>&& bytes) {
    setTriplet(std::make_shared<Binary>(tag, std::move(bytes)));
}

// An absent tag raises Missing from get, another class raises WrongType here. Nothing is
// converted: a 16-bit value is not readable through getUnsigned32.
std::uint16_t Record::getUnsigned16(Tag tag) const {
    const auto* e = detail::exactly<Unsigned16>(get(tag));
    if (!e) {
        TLV_RAISE(code::WrongType, "tlv::Record::getUnsigned16", "Not unsigned value.");
    }
    return e->value();
}

std::uint32_t Record::getUnsigned32(Tag tag) const {
    const auto* e = detail::exactly<Unsigned32>(get(tag));
    if (!e) {
        TLV_RAISE(code::WrongType, "tlv::Record::getUnsigned32", "Not unsigned value.");
    }
    return e->value();
}

std::int32_t Record::getSigned32(Tag tag) const {
    const auto* e = detail::exactly<Signed32>(get(tag));
    if (!e) {
        TLV_RAISE(code::WrongType, "tlv::Record::getSigned32", "Not Signed32 value.");
    }
    return e->value();
}

double Record::getDouble(Tag tag) const {
    const auto* e = detail::exactly<Double>(get(tag));
    if (!e) {
        throw std::runtime_error("Record::getDouble(tag) failed.");
    }
    return e->value();
}

// The reference points into the child element, so it must not outlive that element.
const std::wstring& Record::getWString(Tag tag) const {
    const auto* e = detail::exactly<WString>(get(tag));
    if (!e) {
        TLV_RAISE(code::WrongType, "tlv::Record::getWString", "Not a wstring.");
    }
    return e->value();
}

const std::vector<std::uint8_t>& Record::getBinary(Tag tag) const {
    const auto* e = detail::exactly<Binary>(get(tag));
    if (!e) {
        TLV_RAISE(code::WrongType, "tlv::Record::getBinary", "Not a binary.");
    }
    return e->value();
}

// Goes through at rather than get because the caller receives a handle, not a reference.
ArrayConstPtr Record::getSubArray(Tag tag) const {
    auto array = detail::exactly<const Array>(at(tag));
    if (!array) {
        TLV_RAISE(code::WrongType, "tlv::Record::getSubArray", "Not an array.");
    }
    return array;
}

ArrayPtr Record::getSubArray(Tag tag) {
    auto array = detail::exactly<Array>(at(tag));
    if (!array) {
        TLV_RAISE(code::WrongType, "tlv::Record::getSubArray", "Not an array.");
    }
    return array;
}

// Record is not final, so the exact class test does not apply; asRecord also accepts derived
// classes.
RecordConstPtr Record::getSubRecord(Tag tag) const {
    auto record = detail::asRecord<const Record>(at(tag));
    if (!record) {
        TLV_RAISE(code::WrongType, "tlv::Record::getSubRecord", "Not a record.");
    }
    return record;
}

}  // namespace tlv
