#pragma once
// vector_map: a map kept as one sorted array of (key, value) pairs, for small tables that are
// filled once and then looked up: lookups are binary searches, inserts in the middle move the
// tail. Pairs may be appended unsorted (push_back_unsorted) and put in order once
// (sort_and_remove_duplicates: a stable sort by key, the first of equal keys kept). Not locked:
// one thread at a time. The storage is a dynamic_array under the given label.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"

#include <algorithm>
#include <utility>

template <class Key, class Value> class vector_map
{
public:
    typedef std::pair<Key, Value> value_type;
    typedef value_type* iterator;
    typedef const value_type* const_iterator;

    explicit vector_map(MemoryLabel label = kMemDefault) : m_Pairs(label) {}

    iterator begin() { return m_Pairs.begin(); }
    iterator end() { return m_Pairs.end(); }
    const_iterator begin() const { return m_Pairs.begin(); }
    const_iterator end() const { return m_Pairs.end(); }
    size_t size() const { return m_Pairs.size(); }
    bool empty() const { return m_Pairs.empty(); }
    void clear() { m_Pairs.clear(); }

    // The pair with the key, or end(); the pairs must be sorted.
    iterator find(const Key& key) { return const_cast<iterator>(static_cast<const vector_map*>(this)->find(key)); }
    const_iterator find(const Key& key) const
    {
        const_iterator at =
            std::lower_bound(begin(), end(), key, [](const value_type& pair, const Key& k) { return pair.first < k; });
        return at != end() && !(key < at->first) ? at : end();
    }

    // Inserts in order; an existing key keeps its value. Returns the pair and whether it was added.
    std::pair<iterator, bool> insert(const value_type& pair)
    {
        iterator at =
            std::lower_bound(begin(), end(), pair.first, [](const value_type& p, const Key& k) { return p.first < k; });
        if (at != end() && !(pair.first < at->first))
            return std::make_pair(at, false);
        const size_t index = static_cast<size_t>(at - begin());
        m_Pairs.push_back(pair);
        std::rotate(begin() + index, end() - 1, end());
        return std::make_pair(begin() + index, true);
    }

    void push_back_unsorted(const value_type& pair) { m_Pairs.push_back(pair); }

    void sort_and_remove_duplicates()
    {
        std::stable_sort(begin(), end(), [](const value_type& a, const value_type& b) { return a.first < b.first; });
        iterator last =
            std::unique(begin(), end(), [](const value_type& a, const value_type& b) { return !(a.first < b.first); });
        m_Pairs.resize_uninitialized(static_cast<size_t>(last - begin()));
    }

private:
    dynamic_array<value_type> m_Pairs;
};
