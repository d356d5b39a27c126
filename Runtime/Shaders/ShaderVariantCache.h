#pragma once
// ShaderVariantCache: the per-program map from a wanted keyword set to the variant chosen for
// it (possibly none). Open addressing over a power-of-two bucket array of at least 32 buckets,
// probed triangularly (the n-th probe steps n further, masked); a bucket whose key is the
// all-ones set is empty, so that set is never stored. The array grows to the smallest power of
// two that keeps it at most half full. The hash of a set is XXH32 of its 32 bytes with seed
// 0x8F37154B, kept in the bucket so that probing and growing compare hashes first.
//
// Not thread-safe: ShaderProgram guards it with its own reader-writer lock. Entries are never
// removed one by one; Clear forgets them all (variants that were destroyed must not be found).

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"

#include <cstddef>
#include <cstdint>

class ShaderSubProgram;

uint32_t HashShaderKeywordSet(const ShaderKeywordSet& set);

class ShaderVariantCache
{
public:
    static constexpr size_t kMinBucketCount = 32;

    explicit ShaderVariantCache(MemoryLabel label = kMemShader) : m_Label(label) {}
    ~ShaderVariantCache() { Clear(); }
    ShaderVariantCache(const ShaderVariantCache&) = delete;
    ShaderVariantCache& operator=(const ShaderVariantCache&) = delete;

    // Whether the set is stored; its variant (null for a cached miss) goes to result.
    bool Find(const ShaderKeywordSet& set, uint32_t hash, ShaderSubProgram*& result) const;
    // Stores or replaces the set's variant; false (nothing stored) for the all-ones set or when
    // the bucket array cannot be allocated.
    bool Insert(const ShaderKeywordSet& set, uint32_t hash, ShaderSubProgram* variant);
    void Clear();

    size_t Size() const { return m_Count; }
    size_t BucketCount() const { return m_BucketCount; }
    // The bucket holding the set, or -1; for tests of the probing.
    ptrdiff_t BucketOf(const ShaderKeywordSet& set, uint32_t hash) const;

    static bool IsEmptyKey(const ShaderKeywordSet& set);

private:
    struct Bucket
    {
        ShaderKeywordSet key;
        uint32_t hash;
        ShaderSubProgram* value;
    };

    // The set's bucket, or the empty bucket where it would go.
    size_t Probe(const Bucket* buckets, size_t bucketCount, const ShaderKeywordSet& set, uint32_t hash) const;
    bool Resize(size_t bucketCount);

    Bucket* m_Buckets = nullptr;
    size_t m_BucketCount = 0;
    size_t m_Count = 0;
    MemoryLabel m_Label;
};
