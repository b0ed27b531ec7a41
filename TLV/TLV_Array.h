#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "TLV/TLV_Container.h"

namespace tlv {

// Element of type 0x03: an ordered list of children that all carry one tag,
// taken from the first child added.
//
// Failures are tlv::Error: at and get* raise code::Missing (4) for an index
// past the end, get* code::WrongType (1) for a child of another kind;
// push_back raises code::WrongType for a document or another tag,
// code::TooMany (3) past MaxChildren and code::Misuse (7) for a null element
// or one already held. Copies and clones are deep, except that a Shared
// child keeps sharing its element. Children are handed out as handles by
// value (at, children()); see Container. Changed by one thread at a time.
class Array final : public Container {
public:
    static constexpr std::uint32_t MaxChildren = 40'000;
    static constexpr std::uint32_t MaxLength = 400'000'000;

    explicit Array(Tag tag);
    Array(Source& source, std::uint32_t& position);
    Array(const Array& other);
    Array& operator=(const Array&) = delete;

    TripletPtr clone() const override;
    void clear() override;
    void serialize(Target& target, std::uint32_t& position) const override;
    std::uint64_t serializedSizeHint() const override;

    void push_back(TripletPtr element);
    TripletPtr at(std::uint32_t index) const;
    std::uint32_t size() const noexcept { return childCount(); }
    Tag elementTag() const noexcept { return m_elementTag; }

    std::uint32_t getUnsigned32(std::uint32_t index) const;
    RecordConstPtr getRecord(std::uint32_t index) const;

private:
    const Triplet& get(std::uint32_t index) const;
    bool holds(const TripletPtr& element);
    // Room in the address index for one more address; rebuilt from the
    // children when empty or half full.
    void growIndex();
    void indexAddress(const Triplet* element);

    Tag m_elementTag;
    // The identity index for the same-object test (addressIndex()) is an
    // open-addressing table of the children's addresses (empty slots null),
    // built only when an append needs it and kept from then on; no
    // allocation per append.
};

}  // namespace tlv
