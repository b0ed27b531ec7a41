#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TLV/TLV_Container.h"

namespace tlv {

// Element of type 0x02 (or 0x01 for a document): children unique by tag and
// kept in ascending tag order, so lookups are binary searches and the written
// order is always ascending.
//
// Failures are tlv::Error: at and every get* raise code::Missing (4) when no
// child has the tag, and get* raise code::WrongType (1) when the child is of
// another kind (getDouble: std::runtime_error "Record::getDouble(tag)
// failed."); set* raise code::TooMany (3) past MaxChildren,
// code::WrongType for a document or a tag of the wrong kind, code::Misuse (7)
// for a null element. A child of the same tag is replaced. Copies and clones
// are deep, except that a Shared child keeps sharing its element.
//
// Children are handed out as handles by value (at, children()); see
// Container for how they are held.
//
// Threads: none of its own; a record (and what it holds) is changed by one
// thread at a time.
class Record : public Container {
public:
    static constexpr std::uint32_t MaxChildren = 4'000;
    static constexpr std::uint32_t MaxLength = 200'000'000;

    explicit Record(Tag tag);
    Record(Source& source, std::uint32_t& position);
    Record(const Record& other);
    Record& operator=(const Record&) = delete;

    TripletPtr clone() const override;
    void clear() override { clearChildren(); }
    void serialize(Target& target, std::uint32_t& position) const override;
    std::uint64_t serializedSizeHint() const override;

    // Reads LENGTH and the children at the position (the TAG is already read).
    void deserialize(Source& source, std::uint32_t& position);

    bool contains(Tag tag) const;
    TripletPtr at(Tag tag) const;
    // Same lookup for callers holding a non-constant record.
    TripletPtr at(Tag tag);

    void setTriplet(TripletPtr element);
    void setArray(ArrayPtr array);
    void setSubRecord(RecordPtr record);

    void setDouble(Tag tag, double value);
    void setUnsigned16(Tag tag, std::uint16_t value);
    void setUnsigned32(Tag tag, std::uint32_t value);
    void setSigned32(Tag tag, std::int32_t value);
    void setWString(Tag tag, const std::wstring& value);
    void setBinary(Tag tag, const void* bytes, std::uint32_t count);
    // Takes the bytes over; on an error they are left as they were.
    void setBinary(Tag tag, std::vector<std::uint8_t>&& bytes);

    std::uint16_t getUnsigned16(Tag tag) const;
    std::uint32_t getUnsigned32(Tag tag) const;
    std::int32_t getSigned32(Tag tag) const;
    double getDouble(Tag tag) const;
    const std::wstring& getWString(Tag tag) const;
    const std::vector<std::uint8_t>& getBinary(Tag tag) const;
    ArrayConstPtr getSubArray(Tag tag) const;
    ArrayPtr getSubArray(Tag tag);
    RecordConstPtr getSubRecord(Tag tag) const;

protected:
    // For the document, which reads its own TAG.
    struct NoTagCheck {};
    Record(Tag tag, NoTagCheck) noexcept : Container(tag) {}

private:
    // Index of the first child whose tag is not below tag.
    std::uint32_t lowerBound(Tag tag) const noexcept;
    // The child of the tag, or null.
    const Triplet* find(Tag tag) const noexcept;
    // The child of the tag; code::Missing without one.
    const Triplet& get(Tag tag) const;
    // Puts children read out of order into ascending order; code::Misuse
    // for a tag read twice.
    void sortAndRefuseDuplicates();
};

}  // namespace tlv
