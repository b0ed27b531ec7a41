/*
 * Keeps an ordered list of children with one common tag, filled by parsing a source or by
 * push_back. Both routes take the tag from the first child and refuse a different one. Appending
 * also refuses an element already held: short lists are scanned, longer ones look it up in a hash
 * table of child addresses kept in the container's heap store. Once built, that table must gain
 * each appended child, and clear() drops it together with the children and their tag.
 */
#include "TLV/TLV_Array.h"

#include <algorithm>
#include <cstdint>

#include "TLV/TLV_Error.h"
#include "TLV/TLV_Factory.h"
#include "TLV/TLV_Read.h"
#include "TLV/TLV_Record.h"
#include "TLV/TLV_SimpleTypes.h"
#include "TLV/TLV_Source.h"
#include "TLV/TLV_Target.h"

#define TLV_SOURCE_FILE "TLV/TLV_Array.cpp"

namespace tlv {

namespace {
// Up to this many children are compared one by one, as long as no address table exists yet.
constexpr std::size_t LinearScanLimit = 16;
}

Array::Array(Tag tag) : Container(tag) {
    if (tag.type() != type::Array) {
        TLV_RAISE(code::WrongType, "tlv::Array::Array", "Illegal tag type.");
    }
}

Array::Array(Source& source, std::uint32_t& position) : Container(source, Tag()) {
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
    // Kept in 64 bits so the sum cannot wrap: position 4,294,967,000 plus length 1,000 would
    // become 704 in 32 bits, and the loop would not run.
    const std::uint64_t end = std::uint64_t{position} + length;
    Reading reading(*this, source);
    while (position < end) {
        Triplet* element = detail::readNext(source, position);
        // Tag() stands for "no element yet", so an array of length 0 keeps it.
        if (m_elementTag == Tag()) {
            m_elementTag = element->tag();
        }
        if (element->tag() != m_elementTag) {
            TLV_RAISE(code::Malformed, "tlv::Array::Array", "Array contains elements with different tags.");
        }
        // Tested before adding: 40,000 elements pass, the next one raises.
        if (reading.count() >= MaxChildren) {
            TLV_RAISE(code::TooMany, "tlv::Array::Array", "Too many elements in Array.");
        }
        // A freshly read element is a new object: the same-object test cannot fail.
        reading.add(element);
        // Catches a last element that runs past the declared length: with end at 100, an element
        // ending at 104 is refused.
        if (position > end) {
            TLV_RAISE(code::Malformed, "tlv::Array::Array", "Corrupt Array in source.");
        }
    }
    reading.finish();
}

// The element tag is copied here because cloneChildren appends directly, without push_back, which
// would otherwise set it.
Array::Array(const Array& other) : Container(other), m_elementTag(other.m_elementTag) { cloneChildren(other); }

TripletPtr Array::clone() const { return std::make_shared<Array>(*this); }

void Array::clear() {
    clearChildren();
    m_elementTag = Tag();
}

std::uint64_t Array::serializedSizeHint() const { return containerSizeHint(*this); }

void Array::serialize(Target& target, std::uint32_t& position) const {
    serializeContainer(target, position, m_tag, *this, MaxLength, "tlv::Array::serialize");
}

namespace {

// The mask must be a power of two minus one. The multiplier is odd, so addresses that differ in
// the masked bits after the shift start at different slots.
std::size_t slotOf(const Triplet* element, std::size_t mask) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(element) >> 4) * 0x9E3779B97F4A7C15ull) & mask;
}

}  // namespace

// Call this before indexAddress, which needs a free slot. With 17 children, 4 * 18 = 72 gives 128
// slots, enough until the list holds 64; the next call then rebuilds with 512.
void Array::growIndex() {
    std::vector<const Triplet*>& index = addressIndex();
    // At most half full, so probes stay short.
    const std::size_t n = childCount();
    if (2 * (n + 1) <= index.size()) {
        return;
    }
    std::size_t slots = 64;
    while (slots < 4 * (n + 1)) {
        slots *= 2;
    }
    index.assign(slots, nullptr);
    forEachChild([this](const Triplet& child) { indexAddress(&child); });
}

// Linear probing that wraps at the end of the table. It ends only at an empty slot, and does not
// look for duplicates.
void Array::indexAddress(const Triplet* element) {
    std::vector<const Triplet*>& index = addressIndex();
    const std::size_t mask = index.size() - 1;
    std::size_t i = slotOf(element, mask);
    while (index[i] != nullptr) {
        i = (i + 1) & mask;
    }
    index[i] = element;
}

bool Array::holds(const TripletPtr& element) {
    // The caller's pointer being the only one proves the array holds no
    // other, unless the array holds children by address (a placed one).
    if (element.use_count() == 1 && !placed()) {
        return false;
    }
    const std::uint32_t n = childCount();
    if (n <= LinearScanLimit && addressIndex().empty()) {
        for (std::uint32_t i = 0; i < n; ++i) {
            if (&child(i) == element.get()) {
                return true;
            }
        }
        return false;
    }
    // Builds the table on first use and guarantees an empty slot, without which the probe for an
    // absent element would never end.
    growIndex();
    const std::vector<const Triplet*>& index = addressIndex();
    const std::size_t mask = index.size() - 1;
    for (std::size_t i = slotOf(element.get(), mask); index[i] != nullptr; i = (i + 1) & mask) {
        if (index[i] == element.get()) {
            return true;
        }
    }
    return false;
}

// All checks come before the list changes, so a refused element leaves the children as they were.
// The first element skips the duplicate test, having nothing to match.
void Array::push_back(TripletPtr element) {
    if (!element) {
        TLV_RAISE(code::Misuse, "tlv::Array::push_back", "Null element.");
    }
    const std::uint32_t n = childCount();
    if (n == 0) {
        if (element->tag().type() == type::Document) {
            TLV_RAISE(code::WrongType, "tlv::Array::push_back", "Documents cannot be subrecords.");
        }
        m_elementTag = element->tag();
    } else {
        if (n >= MaxChildren) {
            TLV_RAISE(code::TooMany, "tlv::Array::push_back", "Too many elements in Array.");
        }
        if (element->tag() != m_elementTag) {
            TLV_RAISE(code::WrongType, "tlv::Array::push_back", "Inserting element of wrong type.");
        }
        if (holds(element)) {
            TLV_RAISE(code::Misuse, "tlv::Array::push_back", "Inserting exactly same element several times.");
        }
    }
    // Taken now, as the handle is moved away before the address is indexed.
    const Triplet* address = element.get();
    const bool indexed = !addressIndex().empty();
    // Room is made before the append: a rebuild afterwards would already include the new child,
    // and indexAddress would enter it twice.
    if (indexed) {
        growIndex();
    }
    appendChild(std::move(element));
    if (indexed) {
        indexAddress(address);
    }
}

// The range check behind the public getters; child() itself does none.
const Triplet& Array::get(std::uint32_t index) const {
    if (index >= childCount()) {
        TLV_RAISE(code::Missing, "tlv::Array::at", "Position out of range.");
    }
    return child(index);
}

TripletPtr Array::at(std::uint32_t index) const {
    get(index);
    return childHandle(index);
}

std::uint32_t Array::getUnsigned32(std::uint32_t index) const {
    const auto* e = detail::exactly<Unsigned32>(get(index));
    if (!e) {
        TLV_RAISE(code::WrongType, "tlv::Array::getUnsigned32", "Not unSigned32 value.");
    }
    return e->value();
}

// Goes through at() so the result is an owning handle, which the caller can keep after the array
// is gone.
RecordConstPtr Array::getRecord(std::uint32_t index) const {
    auto record = detail::asRecord<const Record>(at(index));
    if (!record) {
        TLV_RAISE(code::WrongType, "tlv::Array::getRecord", "Not a record.");
    }
    return record;
}

}  // namespace tlv
