/*
 * Stores the children of records and arrays as tagged slots, each either the address of an element
 * in the container's own arena or an index into a list of owned handles. A container read into an
 * arena starts with a plain slot array there; the first change moves it to a heap Store through
 * toHeap(), and it stays on the heap from then on. Appending, inserting and replacing let slotFor
 * choose the kind of slot.
 */
#include "TLV/TLV_Container.h"

#include <memory>

#include "TLV/TLV_Arena.h"
#include "TLV/TLV_Source.h"

namespace tlv {

// Frees the Store and the handles in it. A slot array in the arena goes with the arena's chunks.
Container::~Container() {
    if (onHeap()) {
        delete &heap();
    }
}

TripletPtr Container::childHandle(std::uint32_t index) const {
    const Slot s = entries()[index];
    if ((s & 1) != 0) {
        return heap().owned[s >> 1];
    }
    return detail::handleOf(reinterpret_cast<Triplet*>(s));
}

// Registering comes before the switch: the arena destroys only registered objects, so the Store
// would otherwise leak. Until release() the unique_ptr frees the Store if a step throws.
Container::Store& Container::toHeap() {
    if (onHeap()) {
        return heap();
    }
    // Not value-initialized: the members set themselves up, and zeroing the
    // inline room first costs a memset per container.
    std::unique_ptr<Store> store(new Store);
    const auto* placedSlots = static_cast<const Slot*>(m_store);
    // Placed children stay placed: only their addresses move.
    store->entries.assign(placedSlots, placedSlots + metaCount());
    registerForDestruction();
    m_store = store.get();
    m_meta |= HeapStore;
    metaCount(0);
    return *store.release();
}

// Neither side ordering before the other means the same control block, whichever element the
// handle points to.
bool Container::heldByAddress(const TripletPtr& element) const noexcept {
    if (!placed()) {
        return false;
    }
    // Handles to placed elements share their arena's control block.
    const std::weak_ptr<detail::Arena> arena = detail::Arena::of(this).weak_from_this();
    return !element.owner_before(arena) && !arena.owner_before(element);
}

// The third owned handle has index 2 and gives slot 2 << 1 | 1 = 5, read back as 5 >> 1 = 2.
// Addresses have a low bit of 0 through alignment.
Container::Slot Container::slotFor(TripletPtr element) {
    if (heldByAddress(element)) {
        return reinterpret_cast<Slot>(element.get());
    }
    Store& store = toHeap();
    store.owned.push_back(std::move(element));
    return (store.owned.size() - 1) << 1 | 1;
}

void Container::appendChild(TripletPtr element) {
    Store& store = toHeap();
    // A handle slotFor kept for a slot that then fails is held until clear().
    store.entries.push_back(slotFor(std::move(element)));
}

// An index equal to childCount() appends. Only slots shift; the handle goes to the end of owned,
// whose order is independent of the children's.
void Container::insertChild(std::uint32_t index, TripletPtr element) {
    Store& store = toHeap();
    const Slot slot = slotFor(std::move(element));
    store.entries.insert(store.entries.begin() + index, slot);
}

void Container::replaceChild(std::uint32_t index, TripletPtr element) {
    Store& store = toHeap();
    const Slot old = store.entries[index];
    if ((old & 1) != 0 && !heldByAddress(element)) {
        // The old child's handle makes room for the new one.
        store.owned[old >> 1] = std::move(element);
        return;
    }
    const Slot fresh = slotFor(std::move(element));
    store.entries[index] = fresh;
    // Emptied rather than erased, since erasing would shift the indexes that other slots hold.
    if ((old & 1) != 0) {
        store.owned[old >> 1].reset();
    }
}

void Container::clearChildren() noexcept {
    if (onHeap()) {
        Store& store = heap();
        store.entries.clear();
        store.owned.clear();
        store.index.clear();
    } else {
        metaCount(0);
    }
}

// Low halves 2, 0, 1 turn A, B, C into C, A, B. The copy is needed because source and destination
// are the same array; a placed container is reordered in the arena without a Store.
void Container::reorderChildren(const std::vector<std::uint64_t>& keys) {
    const Slot* from = entries();
    std::vector<Slot> sorted;
    sorted.reserve(keys.size());
    for (std::uint64_t key : keys) {
        sorted.push_back(from[static_cast<std::uint32_t>(key)]);
    }
    Slot* to = onHeap() ? heap().entries.data() : static_cast<Slot*>(m_store);
    std::copy(sorted.begin(), sorted.end(), to);
}

void Container::cloneChildren(const Container& other) {
    const std::uint32_t n = other.childCount();
    if (n == 0) {
        return;
    }
    Store& store = toHeap();
    store.entries.reserve(n);
    store.owned.reserve(n);
    other.forEachChild([this](const Triplet& child) { appendChild(child.clone()); });
}

// Even a look at the index moves a placed container to the heap.
std::vector<const Triplet*>& Container::addressIndex() { return toHeap().index; }

// Handles containers that are not placed, are already on the heap or have children. slotFor drops
// the handle again if the child shares the container's arena; otherwise the stored handle keeps
// the child's arena alive.
void Container::Reading::finishOther() {
    const std::uint32_t n = count();
    Triplet* const* read = m_pending.data() + m_base;
    Container& c = m_container;
    if (n == 0) {
        return;
    }
    {
        Store& store = c.toHeap();
        store.entries.reserve(store.entries.size() + n);
        store.owned.reserve(store.owned.size() + n);
        for (std::uint32_t i = 0; i < n; ++i) {
            store.entries.push_back(c.slotFor(detail::handleOf(read[i])));
        }
    }
    m_pending.resize(m_base);
}

}  // namespace tlv
