#pragma once
// ShaderProgram: one stage of a pass with its compiled variants, one ShaderSubProgram per
// keyword combination that was compiled and that the device did not reject. Applying a pass
// asks each stage for the variant that best fits the active keywords (FindSubProgram): the
// variant with the most wanted keywords and, far heavier, the fewest unwanted ones; its GPU
// program is made on first use, and a keyword combination whose program the device could not
// make is recorded as failed and never chosen again. Each answer, a miss too, is cached per
// wanted set.
//
// Threads: variants are chosen on the main thread and on render jobs at once. The failed sets
// are guarded by m_FailedLock and the variant cache by m_CacheLock (readers while choosing,
// the writer while adding); the variant arrays are filled on the main thread while the pass is
// built and only shrink there (RemoveVariants, under the failed lock's writer side, which is
// never called while render jobs choose variants). The reference count is atomic: passes and
// the render thread hold programs.
// Ownership: created with VIREL_NEW(ShaderProgram, label)(label, ...) holding one reference;
// the last Release destroys it and hands its variants to the device's DestroySubProgram.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Threads/ReadWriteSpinLock.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Shaders/ShaderVariantCache.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class ShaderSubProgram;

// FindSubProgram's status.
enum ShaderProgramFindStatus : int
{
    kShaderProgramFound = 0,
    kShaderProgramFailed = 2, // the chosen variant's GPU program could not be made
};

class ShaderProgram
{
public:
    // stage: 0 (no stored program), 1 vertex, 2 fragment, 3 geometry, 4 hull, 5 domain.
    ShaderProgram(MemoryLabel label, size_t reservedVariants, int stage);
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    void Retain();
    // Destroys the program with its variants when the last reference goes.
    void Release();
    int GetRefCount() const { return m_RefCount.load(std::memory_order_relaxed); }

    // Offers a variant (the program takes it over). Kept unless its GPU program already exists
    // and reports itself unsupported on a device other than the null device; then its keyword
    // set is recorded as failed and the variant destroyed.
    void AddSubProgram(ShaderSubProgram* subProgram);
    // Whether a variant was ever offered and one is held.
    bool HasVariants() const { return m_WasOffered && !m_SubPrograms.empty(); }

    // The variant for the wanted keywords, its GPU program made; null when none applies. Status
    // kShaderProgramFailed: the best variant's GPU program could not be made (on a device other
    // than the null device); the wanted set, and with failedSet the variant's own set (also
    // written there), are then recorded as failed, and the variant is returned uncached.
    ShaderSubProgram* FindSubProgram(const ShaderKeywordSet& wanted, ShaderKeywordSet* failedSet, int* status);
    // The best-scoring variant that is not failed (score: wanted keywords it has, minus 16 for
    // each it has that is not wanted; ties keep the earlier variant); null when none.
    ShaderSubProgram* FindBestSubProgram(const ShaderKeywordSet& wanted) const;

    // Records a failed keyword combination (once).
    void AddFailedKeywordSet(const ShaderKeywordSet& set);
    // Appends the failed sets to out, read under the lock.
    void AppendFailedKeywordSets(dynamic_array<ShaderKeywordSet>& out) const;
    size_t GetFailedKeywordSetCount() const;
    // Destroys every variant whose keyword set is one of the sets (the last variant takes its
    // place) and forgets the cached choices, which may name them.
    void RemoveVariants(const dynamic_array<ShaderKeywordSet>& sets);
    // Whether some variant's keyword set is one of the sets.
    bool HasVariantIn(const dynamic_array<ShaderKeywordSet>& sets) const;
    // Sets the shadow-variant flag: some variant has keyword 5, 6 or 7 (the shadow keywords).
    void ComputeHasShadowVariants();

    size_t GetSubProgramCount() const { return m_SubPrograms.size(); }
    ShaderSubProgram* GetSubProgram(size_t index) const { return m_SubPrograms[index]; }
    const ShaderKeywordSet& GetKeywordSet(size_t index) const { return m_KeywordSets[index]; }
    int GetStage() const { return m_Stage; }
    int GetGpuProgramID() const { return m_GpuProgramID; }
    void SetGpuProgramID(int id) { m_GpuProgramID = id; }
    bool WasOffered() const { return m_WasOffered; }
    bool HasShadowVariants() const { return m_HasShadowVariants; }
    // The cache's entry and bucket counts, read under its lock.
    size_t GetVariantCacheSize() const;
    size_t GetVariantCacheBucketCount() const;

private:
    ~ShaderProgram();

    MemoryLabel m_Label;
    std::atomic<int32_t> m_RefCount;
    dynamic_array<ShaderSubProgram*> m_SubPrograms; // owned
    dynamic_array<ShaderKeywordSet> m_KeywordSets;  // parallel to m_SubPrograms
    ShaderVariantCache m_VariantCache;
    mutable ReadWriteSpinLock m_CacheLock;
    dynamic_array<ShaderKeywordSet> m_FailedKeywordSets;
    mutable ReadWriteSpinLock m_FailedLock;
    int32_t m_GpuProgramID;
    int32_t m_Stage;
    bool m_WasOffered;
    bool m_HasShadowVariants;
};
