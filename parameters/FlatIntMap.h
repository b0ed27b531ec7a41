#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// A map from int keys, ordered by key, kept in one sorted array. A parameter
// holds a handful of entries per map and is looked up far more often than
// changed; a tree would cost an allocation per entry and a pointer chase per
// step. Iterators and references stay valid until the next insertion.
template <class V>
class FlatIntMap {
public:
    using value_type = std::pair<int, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    iterator begin() noexcept { return m_entries.begin(); }
    iterator end() noexcept { return m_entries.end(); }
    const_iterator begin() const noexcept { return m_entries.begin(); }
    const_iterator end() const noexcept { return m_entries.end(); }
    std::size_t size() const noexcept { return m_entries.size(); }
    const value_type* data() const noexcept { return m_entries.data(); }
    bool empty() const noexcept { return m_entries.empty(); }
    void clear() noexcept { m_entries.clear(); }
    void reserve(std::size_t count) { m_entries.reserve(count); }

    iterator find(int key) noexcept {
        const auto at = lowerBound(key);
        return at != m_entries.size() && m_entries[at].first == key ? begin() + static_cast<std::ptrdiff_t>(at) : end();
    }
    const_iterator find(int key) const noexcept {
        const auto at = lowerBound(key);
        return at != m_entries.size() && m_entries[at].first == key ? begin() + static_cast<std::ptrdiff_t>(at) : end();
    }
    std::size_t count(int key) const noexcept { return find(key) != end() ? 1 : 0; }

    // As the std::map operations: an existing key is left as it is.
    std::pair<iterator, bool> emplace(int key, V value) {
        const auto at = lowerBound(key);
        const auto position = begin() + static_cast<std::ptrdiff_t>(at);
        if (at != m_entries.size() && m_entries[at].first == key) {
            return {position, false};
        }
        return {m_entries.emplace(position, key, std::move(value)), true};
    }
    V& operator[](int key) { return emplace(key, V()).first->second; }

    bool operator==(const FlatIntMap& other) const = default;

private:
    // Few entries: a straight scan beats halving.
    std::size_t lowerBound(int key) const noexcept {
        std::size_t at = 0;
        while (at != m_entries.size() && m_entries[at].first < key) {
            ++at;
        }
        return at;
    }

    std::vector<value_type> m_entries;
};
