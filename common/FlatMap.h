#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

// The model's ordered map, kept in one array sorted by key. A parameter's
// maps hold a handful of entries and a drive's number maps some thousands,
// built once; all are looked up far more often than changed, and a tree
// would cost an allocation per entry and a pointer chase per step.
// Iterators and references stay valid until the next insertion.
template <class K, class V>
class FlatMap {
public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<K, V>;
    using sequence_type = std::vector<value_type>;
    using iterator = typename sequence_type::iterator;
    using const_iterator = typename sequence_type::const_iterator;

    FlatMap() = default;
    // As std::map's: of a repeated key the first entry counts.
    FlatMap(std::initializer_list<value_type> entries) : FlatMap(entries.begin(), entries.end()) {}
    template <class InputIt>
    FlatMap(InputIt first, InputIt last) {
        for (; first != last; ++first) {
            emplace(first->first, first->second);
        }
    }

    // Entries already sorted by key, each key once: taken as they are.
    static FlatMap fromSorted(sequence_type entries) {
        assert(std::adjacent_find(entries.begin(), entries.end(), [](const value_type& a, const value_type& b) {
                   return !(a.first < b.first);
               }) == entries.end());
        FlatMap map;
        map.m_entries = std::move(entries);
        return map;
    }

    iterator begin() noexcept { return m_entries.begin(); }
    iterator end() noexcept { return m_entries.end(); }
    const_iterator begin() const noexcept { return m_entries.begin(); }
    const_iterator end() const noexcept { return m_entries.end(); }
    std::size_t size() const noexcept { return m_entries.size(); }
    bool empty() const noexcept { return m_entries.empty(); }
    void clear() noexcept { m_entries.clear(); }
    void reserve(std::size_t count) { m_entries.reserve(count); }

    iterator find(const K& key) noexcept {
        const auto at = lowerBound(key);
        return at != m_entries.size() && !(key < m_entries[at].first) ? begin() + static_cast<std::ptrdiff_t>(at)
                                                                      : end();
    }
    const_iterator find(const K& key) const noexcept {
        const auto at = lowerBound(key);
        return at != m_entries.size() && !(key < m_entries[at].first) ? begin() + static_cast<std::ptrdiff_t>(at)
                                                                      : end();
    }
    std::size_t count(const K& key) const noexcept { return find(key) != end() ? 1 : 0; }
    const V& at(const K& key) const {
        const auto found = find(key);
        if (found == end()) {
            throw std::out_of_range("FlatMap::at");
        }
        return found->second;
    }

    // As the std::map operations: an existing key is left as it is.
    std::pair<iterator, bool> emplace(K key, V value) {
        const auto at = lowerBound(key);
        const auto position = begin() + static_cast<std::ptrdiff_t>(at);
        if (at != m_entries.size() && !(key < m_entries[at].first)) {
            return {position, false};
        }
        return {m_entries.emplace(position, std::move(key), std::move(value)), true};
    }
    V& operator[](const K& key) { return emplace(key, V()).first->second; }

    bool operator==(const FlatMap& other) const = default;

private:
    // Up to this many entries a straight scan beats halving.
    static constexpr std::size_t ScanUpTo = 16;

    std::size_t lowerBound(const K& key) const noexcept {
        if (m_entries.size() <= ScanUpTo) {
            std::size_t at = 0;
            while (at != m_entries.size() && m_entries[at].first < key) {
                ++at;
            }
            return at;
        }
        const auto found = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                                            [](const value_type& entry, const K& k) { return entry.first < k; });
        return static_cast<std::size_t>(found - m_entries.begin());
    }

    sequence_type m_entries;
};

// Parameter numbers and property indexes are ints.
template <class V>
using FlatIntMap = FlatMap<int, V>;
