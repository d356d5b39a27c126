#pragma once
// A sorted set of fixed-size records whose first member is a Hash128 key, with a cached content
// hash so that two unchanged sets compare in one step. Inserting and erasing only mark the set;
// it is sorted (equal keys reduced to one) and its hash recomputed before the next read. Not
// locked: one thread at a time.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Core/Hash/SpookyHash.h"

#include <algorithm>

template <typename Record> class Hash128Set
{
public:
    explicit Hash128Set(MemoryLabel label = kMemGI) : m_Records(label) {}

    void Insert(const Record& record)
    {
        m_Records.push_back(record);
        m_NeedsSort = true;
        m_HashDirty = true;
    }
    // Appends every record of the other set.
    void InsertAll(const Hash128Set& other)
    {
        for (const Record& record : other.GetRecords())
            Insert(record);
    }
    bool Erase(const Hash128& key)
    {
        Sort();
        Record* found = Find(key);
        if (found == nullptr)
            return false;
        *found = m_Records.back();
        m_Records.pop_back();
        m_NeedsSort = true;
        m_HashDirty = true;
        return true;
    }
    void Clear()
    {
        m_Records.clear();
        m_NeedsSort = false;
        m_HashDirty = true;
    }
    bool Contains(const Hash128& key) const { return const_cast<Hash128Set*>(this)->Find(key) != nullptr; }
    size_t Size() const
    {
        const_cast<Hash128Set*>(this)->Sort();
        return m_Records.size();
    }
    const dynamic_array<Record>& GetRecords() const
    {
        const_cast<Hash128Set*>(this)->Sort();
        return m_Records;
    }
    const Hash128& GetContentHash() const
    {
        Hash128Set& self = *const_cast<Hash128Set*>(this);
        self.Sort();
        if (m_HashDirty)
        {
            uint64_t first = 0, second = 0;
            for (const Record& record : m_Records)
                SpookyHash128(&KeyOf(record), sizeof(Hash128), &first, &second);
            self.m_ContentHash = Hash128(first, second);
            self.m_HashDirty = false;
        }
        return m_ContentHash;
    }

    // Keys only in wanted go to additions, records only in current to removals; nothing when the
    // two content hashes agree. Returns the number of changes.
    template <typename WantedRecord>
    static size_t Difference(const Hash128Set& current, const Hash128Set<WantedRecord>& wanted,
                             dynamic_array<WantedRecord>& additions, dynamic_array<Record>& removals)
    {
        additions.clear();
        removals.clear();
        if (current.GetContentHash() == wanted.GetContentHash())
            return 0;
        const dynamic_array<Record>& have = current.GetRecords();
        const dynamic_array<WantedRecord>& want = wanted.GetRecords();
        size_t i = 0, j = 0;
        while (i < have.size() || j < want.size())
        {
            if (j == want.size() || (i < have.size() && KeyOf(have[i]) < Hash128Set<WantedRecord>::KeyOf(want[j])))
                removals.push_back(have[i++]);
            else if (i == have.size() || Hash128Set<WantedRecord>::KeyOf(want[j]) < KeyOf(have[i]))
                additions.push_back(want[j++]);
            else
                ++i, ++j;
        }
        return additions.size() + removals.size();
    }

    static const Hash128& KeyOf(const Record& record) { return *reinterpret_cast<const Hash128*>(&record); }

private:
    void Sort()
    {
        if (!m_NeedsSort)
            return;
        std::sort(m_Records.begin(), m_Records.end(),
                  [](const Record& a, const Record& b) { return KeyOf(a) < KeyOf(b); });
        auto last = std::unique(m_Records.begin(), m_Records.end(),
                                [](const Record& a, const Record& b) { return KeyOf(a) == KeyOf(b); });
        m_Records.resize_uninitialized(size_t(last - m_Records.begin()));
        m_NeedsSort = false;
    }
    Record* Find(const Hash128& key)
    {
        Sort();
        auto it = std::lower_bound(m_Records.begin(), m_Records.end(), key,
                                   [](const Record& record, const Hash128& k) { return KeyOf(record) < k; });
        return it != m_Records.end() && KeyOf(*it) == key ? &*it : nullptr;
    }

    template <typename Other> friend class Hash128Set;

    dynamic_array<Record> m_Records;
    bool m_NeedsSort = false;
    mutable bool m_HashDirty = true;
    Hash128 m_ContentHash;
};
