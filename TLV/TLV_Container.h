#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "TLV/TLV_Arena.h"
#include "TLV/TLV_Triplet.h"

namespace tlv {

class ChildView;

// What records and arrays share: their list of children.
//
// A child is held in one of two ways. A container placed in an arena (read
// from a file) refers to children placed in the same arena by address: the
// arena owns them all, and a handle from the container to its own arena
// would keep the arena alive forever. Any other child (one a caller made or
// took from elsewhere) is held by its handle. Callers only ever get handles
// (children(), at()), by value.
class Container : public detail::Placeable {
public:
    ~Container() override;
    Container& operator=(const Container&) = delete;

    // The children, in their order, as handles by value.
    ChildView children() const noexcept;
    std::uint32_t childCount() const noexcept { return onHeap() ? static_cast<std::uint32_t>(heap().entries.size()) : metaCount(); }
    // The child at the index (below childCount()), alive while held here.
    const Triplet& child(std::uint32_t index) const noexcept { return *elementOf(entries()[index]); }
    // A handle to the child at the index, which keeps it alive.
    TripletPtr childHandle(std::uint32_t index) const;

    // A save walks with this too. Asking the hardware for children a few
    // ahead made saves slower, of read and of built trees alike: the loop
    // stays plain.
    template <typename F>
    void forEachChild(F&& f) const {
        const Slot* s = entries();
        const std::uint32_t n = childCount();
        for (std::uint32_t i = 0; i < n; ++i) {
            f(*elementOf(s[i]));
        }
    }

protected:
    explicit Container(Tag tag) noexcept : Placeable(tag) {}
    Container(const Source& source, Tag tag) noexcept : Placeable(source, tag) {}
    // Children are not copied here: the copy decides how.
    Container(const Container& other) noexcept : Placeable(other) {}

    void appendChild(TripletPtr element);
    void insertChild(std::uint32_t index, TripletPtr element);
    void replaceChild(std::uint32_t index, TripletPtr element);
    void clearChildren() noexcept;
    // Reorders the children: key i holds, in its low 32 bits, the index of
    // the child that goes to place i.
    void reorderChildren(const std::vector<std::uint64_t>& keys);
    // Clones of other's children, in order.
    void cloneChildren(const Container& other);
    // Addresses of the children for the same-object test of arrays; kept by
    // the array, empty until first needed.
    std::vector<const Triplet*>& addressIndex();

    // Takes the children an element reads from a source, placed there, in
    // their order. finish() hands them to the container; children not
    // finished when the reading ends (an error) stay with the arena only.
    class Reading {
    public:
        Reading(Container& container, Source& source);  // in TLV_Source.h
        ~Reading() {
            if (m_pending.size() > m_base) {
                m_pending.resize(m_base);
            }
        }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

        void add(Triplet* element) { m_pending.push_back(element); }
        std::uint32_t count() const noexcept { return static_cast<std::uint32_t>(m_pending.size() - m_base); }
        void finish() {
            Container& c = m_container;
            const std::uint32_t n = count();
            if (n != 0 && c.placed() && !c.onHeap() && c.metaCount() == 0) {
                // The usual case, kept inline: an exact array in the arena,
                // the children held by their addresses.
                auto* entries = static_cast<Slot*>(detail::Arena::of(&c).allocate(n * sizeof(Slot), alignof(Slot)));
                // Most containers have a few children: a loop, not a call.
                Triplet* const* read = m_pending.data() + m_base;
                for (std::uint32_t i = 0; i < n; ++i) {
                    entries[i] = reinterpret_cast<Slot>(read[i]);
                }
                c.m_store = entries;
                c.metaCount(n);
                m_pending.resize(m_base);
                return;
            }
            finishOther();
        }

    private:
        void finishOther();

        Container& m_container;
        std::vector<Triplet*>& m_pending;
        std::size_t m_base;
    };

private:
    // A child: the address of a placed child (low bit 0) or the index of its
    // handle in Store::owned, shifted left, with the low bit set.
    using Slot = std::uintptr_t;
    static_assert(sizeof(Slot) == sizeof(Triplet*), "a placed child's slot is its address");
    // Children once a container is changed (or was never placed). A built
    // container mostly has a few children: they fit inside the store, so
    // the store is its only allocation.
    static constexpr std::size_t InlineChildren = 4;
    struct Store {
        boost::container::small_vector<Slot, InlineChildren> entries;
        boost::container::small_vector<TripletPtr, InlineChildren> owned;
        std::vector<const Triplet*> index;
    };

    bool onHeap() const noexcept { return (m_meta & HeapStore) != 0; }
    Store& heap() const noexcept { return *static_cast<Store*>(m_store); }
    const Slot* entries() const noexcept { return onHeap() ? heap().entries.data() : static_cast<const Slot*>(m_store); }
    const Triplet* elementOf(Slot s) const noexcept {
        return (s & 1) != 0 ? heap().owned[s >> 1].get() : reinterpret_cast<const Triplet*>(s);
    }
    // The heap store, made on first need with the children held so far.
    Store& toHeap();
    // True when the element is held by its address (see the class comment):
    // the handle is one to an element of this container's own arena.
    bool heldByAddress(const TripletPtr& element) const noexcept;
    // How the element is held here.
    Slot slotFor(TripletPtr element);

    // Placed and unchanged: an array of metaCount() entries in the arena.
    // Otherwise a Store (HeapStore set), or null while empty.
    void* m_store = nullptr;
};

// The children of a container as a range of handles, valid while the
// container lives. Handles come by value: bind them as const auto&.
class ChildView {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TripletPtr;
        using difference_type = std::ptrdiff_t;
        using reference = TripletPtr;
        using pointer = void;

        iterator() noexcept = default;
        iterator(const Container* container, std::uint32_t index) noexcept : m_container(container), m_index(index) {}
        TripletPtr operator*() const { return m_container->childHandle(m_index); }
        iterator& operator++() noexcept {
            ++m_index;
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++m_index;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.m_index == b.m_index; }

    private:
        const Container* m_container = nullptr;
        std::uint32_t m_index = 0;
    };

    explicit ChildView(const Container& container) noexcept : m_container(&container) {}
    std::size_t size() const noexcept { return m_container->childCount(); }
    bool empty() const noexcept { return size() == 0; }
    TripletPtr operator[](std::size_t index) const { return m_container->childHandle(static_cast<std::uint32_t>(index)); }
    TripletPtr front() const { return (*this)[0]; }
    TripletPtr back() const { return (*this)[size() - 1]; }
    iterator begin() const noexcept { return {m_container, 0}; }
    iterator end() const noexcept { return {m_container, m_container->childCount()}; }

private:
    const Container* m_container;
};

inline ChildView Container::children() const noexcept { return ChildView(*this); }

}  // namespace tlv
