#pragma once
// ProbingHashMap: an open-addressing map from an integer key (32 or 64 bits), or a record key
// with a hash of its own, to a trivially copyable value over a power-of-two bucket array. Two key values chosen by the
// owner mark empty and deleted buckets and can never be stored; inserting, finding or erasing them is refused (false or
// null) without touching the table. Erasing writes the deleted key; an insertion of a new key takes the first deleted
// or empty bucket on its probe path. Not thread-safe: owners that share one put it under a lock. Two growth rules,
// chosen at construction:
//   kProbingGrowTwoThirds (the default): a key is hashed as the Jenkins 32-bit integer hash of
//     its low word XOR that of its high word and probed linearly; the first insertion allocates
//     64 buckets (memory label HashMap unless another is given) and the array doubles whenever
//     two thirds of it would be used, deleted buckets included. It never shrinks.
//   kProbingGrowHalfLoadShrinkFifth: a 32-bit key is hashed with the Jenkins 32-bit integer
//     hash alone and probed at growing steps (offsets 1, 3, 6 ...); the map starts with 32
//     buckets. Before an insertion that would make it more than half full (deleted buckets
//     included) it is rebuilt without its deleted buckets into the smallest power of two, at
//     least 32, that the entries fill at most half of; the first insertion after erasures first
//     halves it while the entries stay below a fifth of the buckets (never below 32).
// A record key (trivially copyable, compared with ==) names its hash as the third argument, a
// function object answering 32 bits; it replaces the Jenkins hash in either rule.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/HashFunctions.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

enum ProbingHashMapGrowth
{
    kProbingGrowTwoThirds,
    kProbingGrowHalfLoadShrinkFifth,
};

inline uint32_t ProbingHashKey(uint64_t key)
{
    return core::HashInteger32(static_cast<uint32_t>(key)) ^ core::HashInteger32(static_cast<uint32_t>(key >> 32));
}

template <typename Key, typename Value, typename Hash = void> class ProbingHashMap
{
    static_assert(std::is_integral<Key>::value || !std::is_void<Hash>::value,
                  "ProbingHashMap keys are integers, or records with a hash of their own");
    static_assert(std::is_trivially_copyable<Key>::value, "ProbingHashMap keys are copied as bytes");
    static_assert(std::is_trivially_copyable<Value>::value, "ProbingHashMap values are copied as bytes");

public:
    static constexpr size_t kFirstBucketCount = 64;
    static constexpr size_t kLeastHalfLoadBucketCount = 32;

    ProbingHashMap(const Key& emptyKey, const Key& deletedKey, MemoryLabel label = kMemHashMap,
                   ProbingHashMapGrowth growth = kProbingGrowTwoThirds)
        : m_EmptyKey(emptyKey), m_DeletedKey(deletedKey), m_Label(label), m_Growth(growth)
    {
        if (m_Growth == kProbingGrowHalfLoadShrinkFifth)
            Rebuild(kLeastHalfLoadBucketCount);
    }
    ~ProbingHashMap() { FreeBuckets(); }
    ProbingHashMap(const ProbingHashMap&) = delete;
    ProbingHashMap& operator=(const ProbingHashMap&) = delete;

    // Stores the value for the key, replacing an earlier one; false for a marker key.
    bool Set(const Key& key, const Value& value)
    {
        if (IsMarker(key))
            return false;
        if (Bucket* bucket = FindBucket(key))
        {
            bucket->value = value;
            return true;
        }
        MakeRoomForOneMore();
        Bucket& bucket = m_Buckets[InsertionSlot(key)];
        if (bucket.key == m_EmptyKey)
            ++m_Used;
        bucket.key = key;
        bucket.value = value;
        ++m_Count;
        return true;
    }

    // The stored value, or null; valid until the next insertion.
    Value* Find(const Key& key)
    {
        Bucket* bucket = IsMarker(key) ? nullptr : FindBucket(key);
        return bucket != nullptr ? &bucket->value : nullptr;
    }
    const Value* Find(const Key& key) const { return const_cast<ProbingHashMap*>(this)->Find(key); }

    // Forgets the key; false when it was not stored.
    bool Erase(const Key& key)
    {
        Bucket* bucket = IsMarker(key) ? nullptr : FindBucket(key);
        if (bucket == nullptr)
            return false;
        bucket->key = m_DeletedKey;
        --m_Count;
        m_ConsiderShrink = true;
        return true;
    }

    // Forgets every entry; a half-load map goes back to its 32 buckets.
    void Clear()
    {
        FreeBuckets();
        m_Count = 0;
        m_Used = 0;
        m_ConsiderShrink = false;
        if (m_Growth == kProbingGrowHalfLoadShrinkFifth)
            Rebuild(kLeastHalfLoadBucketCount);
    }

    size_t Size() const { return m_Count; }
    size_t BucketCount() const { return m_BucketCount; }

    // Calls function(key, value) for every stored entry, in bucket order.
    template <typename Function> void ForEach(Function function) const
    {
        for (size_t i = 0; i < m_BucketCount; ++i)
            if (!IsMarker(m_Buckets[i].key))
                function(m_Buckets[i].key, m_Buckets[i].value);
    }

private:
    struct Bucket
    {
        Key key;
        Value value;
    };

    bool IsMarker(const Key& key) const { return key == m_EmptyKey || key == m_DeletedKey; }
    size_t Home(const Key& key) const
    {
        uint32_t hash;
        if constexpr (!std::is_void<Hash>::value)
        {
            hash = Hash()(key);
        }
        else
        {
            typedef typename std::make_unsigned<Key>::type Unsigned;
            hash = m_Growth == kProbingGrowHalfLoadShrinkFifth && sizeof(Key) <= 4
                       ? core::HashInteger32(static_cast<uint32_t>(static_cast<Unsigned>(key)))
                       : ProbingHashKey(static_cast<uint64_t>(static_cast<Unsigned>(key)));
        }
        return hash & (m_BucketCount - 1);
    }
    // The distance from one probe to the next: 1 throughout, or growing by one each step.
    size_t ProbeStep(size_t probes) const { return m_Growth == kProbingGrowHalfLoadShrinkFifth ? probes + 1 : 1; }

    Bucket* FindBucket(const Key& key)
    {
        if (m_BucketCount == 0)
            return nullptr;
        size_t i = Home(key);
        for (size_t probes = 0; probes < m_BucketCount; ++probes)
        {
            if (m_Buckets[i].key == key)
                return &m_Buckets[i];
            if (m_Buckets[i].key == m_EmptyKey)
                return nullptr;
            i = (i + ProbeStep(probes)) & (m_BucketCount - 1);
        }
        return nullptr;
    }

    // The first deleted or empty bucket on the key's probe path; the table has room. Growing
    // steps over a power of two visit every bucket within that many probes.
    size_t InsertionSlot(const Key& key) const
    {
        size_t i = Home(key);
        for (size_t probes = 0; !IsMarker(m_Buckets[i].key); ++probes)
            i = (i + ProbeStep(probes)) & (m_BucketCount - 1);
        return i;
    }

    void MakeRoomForOneMore()
    {
        if (m_Growth == kProbingGrowTwoThirds)
        {
            if ((m_Used + 1) * 3 > m_BucketCount * 2)
                Rebuild(m_BucketCount == 0 ? kFirstBucketCount : m_BucketCount * 2);
            return;
        }
        if (m_ConsiderShrink)
        {
            m_ConsiderShrink = false;
            size_t count = m_BucketCount;
            while (count > kLeastHalfLoadBucketCount && m_Count * 5 < count)
                count /= 2;
            if (count != m_BucketCount)
                Rebuild(count);
        }
        if ((m_Used + 1) * 2 > m_BucketCount)
        {
            size_t count = kLeastHalfLoadBucketCount;
            while ((m_Count + 1) * 2 > count)
                count *= 2;
            Rebuild(count);
        }
    }

    // Moves the live entries into a new array of count buckets, dropping the deleted ones.
    void Rebuild(size_t count)
    {
        Bucket* old = m_Buckets;
        const size_t oldCount = m_BucketCount;
        m_Buckets = static_cast<Bucket*>(VIREL_MALLOC_ALIGNED(m_Label, sizeof(Bucket) * count, alignof(Bucket)));
        m_BucketCount = count;
        for (size_t i = 0; i < count; ++i)
            m_Buckets[i].key = m_EmptyKey;
        m_Used = m_Count;
        for (size_t i = 0; i < oldCount; ++i)
            if (!IsMarker(old[i].key))
                m_Buckets[InsertionSlot(old[i].key)] = old[i];
        if (old != nullptr)
            VIREL_FREE(m_Label, old);
    }

    void FreeBuckets()
    {
        if (m_Buckets != nullptr)
            VIREL_FREE(m_Label, m_Buckets);
        m_Buckets = nullptr;
        m_BucketCount = 0;
    }

    Bucket* m_Buckets = nullptr;
    size_t m_BucketCount = 0;
    size_t m_Count = 0; // live entries
    size_t m_Used = 0;  // live and deleted buckets
    Key m_EmptyKey;
    Key m_DeletedKey;
    MemoryLabel m_Label;
    ProbingHashMapGrowth m_Growth;
    bool m_ConsiderShrink = false; // erasures happened since the last insertion
};
