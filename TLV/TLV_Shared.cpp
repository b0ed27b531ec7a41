/*
 * Reads, copies and writes references to elements stored once. The source resolves each offset
 * through its cache, so references with equal offsets get the same element. Writing puts down zero
 * length and offset fields, lets the target settle where the element lies, then patches both.
 */
#include "TLV/TLV_Shared.h"

#include <unordered_set>

#include "TLV/TLV_Arena.h"
#include "TLV/TLV_Error.h"
#include "TLV/TLV_Source.h"
#include "TLV/TLV_Target.h"

#define TLV_SOURCE_FILE "TLV/TLV_Shared.cpp"

namespace tlv {

Shared::Shared(Source& source, std::uint32_t& position) : Placeable(source, Tag()) {
    const std::uint32_t start = position;
    m_tag = Tag::fromValue(source.readU32(position));
    if (m_tag.type() != type::Shared) {
        TLV_RAISE(code::WrongType, "tlv::Shared::Shared", "Wrong tag.");
    }
    // Recorded from the TAG, so an offset leading back to this reference is refused instead of
    // recursing without end.
    Source::Nesting nesting(source, start);
    const std::uint32_t lengthAt = position;
    const std::uint32_t length = source.readU32(position);
    // The OFFSET field itself must lie inside the element.
    if (length < 4 || !source.remains(position, length)) {
        TLV_RAISE(code::Missing, "tlv::Shared::Shared", "Shared does not fit.");
    }
    const std::uint32_t offset = source.readU32(position);
    // Summed in 64 bits: an offset of 0xFFFFFFFC plus 8 would wrap to 4 and pass.
    if (std::uint64_t{offset} + 8 > source.size()) {
        TLV_RAISE(code::Missing, "tlv::Shared::Shared", "Shared: filePosition is past-the-end.");
    }
    Triplet* element = source.sharedElement(offset);
    // A placed reference holding its own arena would keep that arena alive for good.
    if (!placed()) {
        m_keep = detail::handleOf(element);
    }
    m_element = element;
    position = lengthAt + 4 + length;
}

Shared::Shared(const Shared& other) : Placeable(other), m_element(other.m_element), m_keep(other.m_keep) {
    // A copy of a placed reference may outlive the arena, so it takes a handle of its own.
    if (m_element != nullptr && !m_keep) {
        m_keep = detail::handleOf(const_cast<Triplet*>(m_element));
    }
}

namespace detail {

namespace {

// The elements counted by the hint being made on this thread, if any.
thread_local std::unordered_set<const Triplet*>* t_counted = nullptr;

}  // namespace

SharedSizeHints::SharedSizeHints() {
    // Only the outermost hint makes the set and deletes it; nested ones join it.
    if (!t_counted) {
        t_counted = new std::unordered_set<const Triplet*>;
        m_outermost = true;
    }
}

SharedSizeHints::~SharedSizeHints() {
    if (m_outermost) {
        delete t_counted;
        t_counted = nullptr;
    }
}

bool SharedSizeHints::firstTime(const Triplet* element) { return t_counted->insert(element).second; }

}  // namespace detail

std::uint64_t Shared::serializedSizeHint() const {
    // Must live until the element's own hint is made, so references inside it share the set.
    const detail::SharedSizeHints hints;
    return 12 + (m_element && detail::SharedSizeHints::firstTime(m_element) ? m_element->serializedSizeHint() : 0);
}

TripletPtr Shared::clone() const { return std::make_shared<Shared>(*this); }

void Shared::clear() {
    m_element = nullptr;
    m_keep.reset();
}

void Shared::serialize(Target& target, std::uint32_t& position) const {
    if (!m_element) {
        TLV_RAISE(code::Missing, "tlv::Shared::serialize", "Shared element refers to nothing.");
    }
    const Target::Nesting nesting(target, m_tag);
    target.writeU32(position, m_tag.value());
    std::uint32_t lengthAt = position;
    target.writeU32(position, 0);
    std::uint32_t offsetAt = position;
    target.writeU32(position, 0);
    // May write the element here and advance the position, so the length is taken afterwards; it
    // is 4 when only the offset is stored.
    const std::uint32_t offset = target.sharedOffset(*m_element, position);
    target.patchU32(offsetAt, offset);
    const std::uint32_t length = position - lengthAt - 4;
    target.patchU32(lengthAt, length);
}

}  // namespace tlv
