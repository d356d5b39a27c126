/*
 * An open-addressing hash table from keyword sets to sub-programs. Buckets lie in one power-of-two
 * array, and one reserved key marks a free bucket, so that key can be neither stored nor found.
 * Lookups and insertions share Probe, which relies on Insert keeping the array at most half full.
 * The hash comes from the caller and is stored with the entry, so a set must be given the same
 * hash each time.
 */
#include "Runtime/Shaders/ShaderVariantCache.h"

#include "Runtime/Core/Allocator/Allocation.h"

#include <xxhash.h>

namespace
{
const uint32_t kKeywordSetHashSeed = 0x8F37154Bu;
const ShaderKeywordSet kEmptyKey = {{~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0)}};
} // namespace

uint32_t HashShaderKeywordSet(const ShaderKeywordSet& set)
{
    static_assert(sizeof(set.words) == 32, "a keyword set hashes as its 32 bytes");
    return XXH32(set.words, sizeof(set.words), kKeywordSetHashSeed);
}

bool ShaderVariantCache::IsEmptyKey(const ShaderKeywordSet& set)
{
    return set == kEmptyKey;
}

// Returns the bucket that holds the set, or the free one where it would go. With 8 buckets and
// hash 0x15 the visits run 5, 6, 0, 3, 7, 4, 2, 1. The bucket count must not be 0.
size_t ShaderVariantCache::Probe(const Bucket* buckets, size_t bucketCount, const ShaderKeywordSet& set,
                                 uint32_t hash) const
{
    const size_t mask = bucketCount - 1;
    size_t index = hash & mask;
    // Triangular steps visit every bucket of a power-of-two array, and the array is never more
    // than half full, so an empty bucket ends every probe.
    for (size_t probe = 0;; ++probe)
    {
        const Bucket& bucket = buckets[index];
        if (IsEmptyKey(bucket.key) || (bucket.hash == hash && bucket.key == set))
            return index;
        index = (index + probe + 1) & mask;
    }
}

// On false the result is left untouched. A variant stored as null is still found and returns true.
bool ShaderVariantCache::Find(const ShaderKeywordSet& set, uint32_t hash, ShaderSubProgram*& result) const
{
    if (m_Count == 0 || IsEmptyKey(set))
        return false;
    const Bucket& bucket = m_Buckets[Probe(m_Buckets, m_BucketCount, set, hash)];
    if (IsEmptyKey(bucket.key))
        return false;
    result = bucket.value;
    return true;
}

// The position holds only until the table grows or is cleared.
ptrdiff_t ShaderVariantCache::BucketOf(const ShaderKeywordSet& set, uint32_t hash) const
{
    if (m_Count == 0 || IsEmptyKey(set))
        return -1;
    const size_t index = Probe(m_Buckets, m_BucketCount, set, hash);
    return IsEmptyKey(m_Buckets[index].key) ? -1 : static_cast<ptrdiff_t>(index);
}

bool ShaderVariantCache::Insert(const ShaderKeywordSet& set, uint32_t hash, ShaderSubProgram* variant)
{
    if (IsEmptyKey(set))
        return false;
    // An existing entry is replaced before growth is considered, so an update neither allocates
    // nor fails.
    if (m_BucketCount != 0)
    {
        Bucket& bucket = m_Buckets[Probe(m_Buckets, m_BucketCount, set, hash)];
        if (!IsEmptyKey(bucket.key))
        {
            bucket.value = variant;
            return true;
        }
    }
    // With 8 buckets the fourth entry fits, since 8 is not above 8; the fifth needs 10 and doubles
    // the array to 16.
    if ((m_Count + 1) * 2 > m_BucketCount)
    {
        size_t grown = m_BucketCount < kMinBucketCount ? kMinBucketCount : m_BucketCount;
        while ((m_Count + 1) * 2 > grown)
            grown *= 2;
        if (!Resize(grown))
            return false;
    }
    // Probed again because growing moves the entries and changes the mask.
    Bucket& bucket = m_Buckets[Probe(m_Buckets, m_BucketCount, set, hash)];
    bucket.key = set;
    bucket.hash = hash;
    bucket.value = variant;
    ++m_Count;
    return true;
}

bool ShaderVariantCache::Resize(size_t bucketCount)
{
    Bucket* buckets = static_cast<Bucket*>(AllocateWithLabel(sizeof(Bucket) * bucketCount, alignof(Bucket), m_Label,
                                                             kAllocateOptionMayFail, __FILE__, __LINE__));
    // The old array is still in place, so a failed allocation loses no entries.
    if (buckets == nullptr)
        return false;
    // Only the key is set; hash and value stay unwritten until an entry is stored, so the key must
    // be tested before they are used.
    for (size_t i = 0; i < bucketCount; ++i)
        buckets[i].key = kEmptyKey;
    for (size_t i = 0; i < m_BucketCount; ++i)
    {
        const Bucket& old = m_Buckets[i];
        if (!IsEmptyKey(old.key))
            buckets[Probe(buckets, bucketCount, old.key, old.hash)] = old;
    }
    if (m_Buckets != nullptr)
        VIREL_FREE(m_Label, m_Buckets);
    m_Buckets = buckets;
    m_BucketCount = bucketCount;
    return true;
}

// Frees the bucket array but does not touch the sub-programs it points to. The table can be filled
// again afterwards.
void ShaderVariantCache::Clear()
{
    if (m_Buckets != nullptr)
        VIREL_FREE(m_Label, m_Buckets);
    m_Buckets = nullptr;
    m_BucketCount = 0;
    m_Count = 0;
}
