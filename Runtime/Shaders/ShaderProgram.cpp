/*
 * Collects the variants of one shader stage and picks one for a set of active keywords. Variants
 * come in through AddSubProgram, which keeps two arrays in step: a variant and its keyword set
 * share an index. FindSubProgram asks the cache first, then scores the variants, makes the
 * winner's GPU program and caches the answer. The cache lock and the failed-set lock are taken one
 * after the other and never nested, so they need no fixed order.
 */
#include "Runtime/Shaders/ShaderProgram.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/NativePluginInterfaces.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"

#include <climits>

namespace
{
// The null device's programs are never treated as failed.
bool IsNullRealDevice()
{
    // The presence test comes first so that the device is asked for its renderer only when there
    // is one.
    return IsRealGfxDevicePresent() && GetRealGfxDevice().GetRenderer() == kGfxRendererNull;
}

bool ContainsKeywordSet(const dynamic_array<ShaderKeywordSet>& sets, const ShaderKeywordSet& set)
{
    for (const ShaderKeywordSet& candidate : sets)
        if (candidate == set)
            return true;
    return false;
}

// Counts the set's keywords that are in the mask or, when inverted, those outside it. For set {A,
// B, C} and mask {A, B} the results are 2 and 1.
int CountBits(const ShaderKeywordSet& set, const ShaderKeywordSet& mask, bool inverted)
{
    int count = 0;
    for (int i = 0; i < 4; ++i)
        count += __builtin_popcountll(set.words[i] & (inverted ? ~mask.words[i] : mask.words[i]));
    return count;
}

// The first word's bits 5-7: "SHADOWS_DEPTH", "SHADOWS_SCREEN" and "SHADOWS_CUBE".
const uint64_t kShadowKeywordBits = 0xE0u;
} // namespace

ShaderProgram::ShaderProgram(MemoryLabel label, size_t reservedVariants, int stage)
    : m_Label(label), m_RefCount(1), m_SubPrograms(kMemDynamicArray), m_KeywordSets(kMemDynamicArray),
      m_VariantCache(label), m_FailedKeywordSets(kMemDynamicArray), m_GpuProgramID(-1), m_Stage(stage),
      m_WasOffered(false), m_HasShadowVariants(false)
{
    m_SubPrograms.reserve(reservedVariants);
    m_KeywordSets.reserve(reservedVariants);
}

ShaderProgram::~ShaderProgram()
{
    for (ShaderSubProgram* subProgram : m_SubPrograms)
        DestroyShaderSubProgram(subProgram);
}

void ShaderProgram::Retain()
{
    // The caller already holds a reference, so the count cannot reach zero here and relaxed order
    // is enough.
    m_RefCount.fetch_add(1, std::memory_order_relaxed);
}

void ShaderProgram::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 marks the last reference. The
    // acquire-release order makes what other threads did before their own release visible to the
    // thread that destroys the program.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // The label is a member and ends with the destructor, so it is copied out first for the free
    // that follows.
    const MemoryLabel label = m_Label;
    this->~ShaderProgram();
    VIREL_FREE(label, this);
}

void ShaderProgram::AddSubProgram(ShaderSubProgram* subProgram)
{
    if (subProgram == nullptr)
        return;
    m_WasOffered = true;
    GpuProgram* program = subProgram->GetGpuProgram();
    // A variant without a GPU program yet is kept; whether the device can make it shows when
    // FindSubProgram first picks it.
    if (program == nullptr || program->IsSupported() || IsNullRealDevice())
    {
        m_SubPrograms.push_back(subProgram);
        m_KeywordSets.push_back(subProgram->GetKeywords());
        return;
    }
    {
        ReadWriteSpinLock::AutoWriteLock lock(m_FailedLock);
        m_FailedKeywordSets.push_back(subProgram->GetKeywords());
    }
    DestroyShaderSubProgram(subProgram);
}

ShaderSubProgram* ShaderProgram::FindBestSubProgram(const ShaderKeywordSet& wanted) const
{
    ReadWriteSpinLock::AutoReadLock lock(m_FailedLock);
    ShaderSubProgram* best = nullptr;
    // Starting at the lowest int lets even a variant with only unwanted keywords win when nothing
    // better exists.
    int bestScore = INT_MIN;
    for (size_t i = 0; i < m_KeywordSets.size(); ++i)
    {
        const ShaderKeywordSet& keywords = m_KeywordSets[i];
        // With A and B wanted, the variant {A, B} scores 2, {A} scores 1, the empty one 0, and {A,
        // B, C} scores 2 - 16 = -14. A variant that lacks a keyword therefore beats one with an
        // unwanted extra, unless that extra comes with more than 16 additional matches.
        const int score = CountBits(keywords, wanted, false) - 16 * CountBits(keywords, wanted, true);
        // The score is compared first, so the linear search through the failed sets runs only for
        // a variant that would take the lead.
        if (score > bestScore && !ContainsKeywordSet(m_FailedKeywordSets, keywords))
        {
            best = m_SubPrograms[i];
            bestScore = score;
        }
    }
    return best;
}

ShaderSubProgram* ShaderProgram::FindSubProgram(const ShaderKeywordSet& wanted, ShaderKeywordSet* failedSet,
                                                int* status)
{
    if (status != nullptr)
        *status = kShaderProgramFound;
    // Without an ID and without variants there is nothing to choose, so the null is returned
    // without a cache entry.
    if (m_GpuProgramID == -1 && m_SubPrograms.empty())
        return nullptr;

    const bool plugin =
        ShaderCompilerExtPlugins::UsesReservedKeywords(wanted) && ShaderCompilerExtPlugins::HandlesShaderType(m_Stage);
    const uint32_t hash = HashShaderKeywordSet(wanted);
    {
        ReadWriteSpinLock::AutoReadLock lock(m_CacheLock);
        ShaderSubProgram* cached = nullptr;
        // Under a plugin's keywords only a variant compiled with them answers from the cache.
        if (m_VariantCache.Find(wanted, hash, cached) &&
            (!plugin || (cached != nullptr && ShaderCompilerExtPlugins::UsesReservedKeywords(cached->GetKeywords()))))
            return cached;
    }

    ShaderSubProgram* best = FindBestSubProgram(wanted);
    if (best != nullptr)
    {
        best->EnsureGpuProgram();
        // Fetched only after EnsureGpuProgram, since a variant may have had no program before that
        // call.
        GpuProgram* program = best->GetGpuProgram();
        if ((program == nullptr || !program->IsSupported()) && !IsNullRealDevice())
        {
            AddFailedKeywordSet(wanted);
            if (failedSet != nullptr)
            {
                // Recording the variant's own set is what makes FindBestSubProgram pass over it
                // next time. The wanted set alone does that only for a variant with exactly those
                // keywords.
                AddFailedKeywordSet(best->GetKeywords());
                *failedSet = best->GetKeywords();
            }
            if (status != nullptr)
                *status = kShaderProgramFailed;
            return best;
        }
    }
    // The reader lock was given up before the search, so several threads can arrive here with an
    // answer for the same wanted set.
    ReadWriteSpinLock::AutoWriteLock lock(m_CacheLock);
    m_VariantCache.Insert(wanted, hash, best);
    return best;
}

void ShaderProgram::AddFailedKeywordSet(const ShaderKeywordSet& set)
{
    ReadWriteSpinLock::AutoWriteLock lock(m_FailedLock);
    if (!ContainsKeywordSet(m_FailedKeywordSets, set))
        m_FailedKeywordSets.push_back(set);
}

void ShaderProgram::AppendFailedKeywordSets(dynamic_array<ShaderKeywordSet>& out) const
{
    ReadWriteSpinLock::AutoReadLock lock(m_FailedLock);
    for (const ShaderKeywordSet& set : m_FailedKeywordSets)
        out.push_back(set);
}

size_t ShaderProgram::GetFailedKeywordSetCount() const
{
    ReadWriteSpinLock::AutoReadLock lock(m_FailedLock);
    return m_FailedKeywordSets.size();
}

void ShaderProgram::RemoveVariants(const dynamic_array<ShaderKeywordSet>& sets)
{
    dynamic_array<ShaderSubProgram*> removed(kMemTempAlloc);
    {
        // The writer side keeps FindBestSubProgram, which reads the arrays under the reader
        // side, from seeing them half rearranged.
        ReadWriteSpinLock::AutoWriteLock lock(m_FailedLock);
        for (const ShaderKeywordSet& set : sets)
        {
            for (size_t i = 0; i < m_KeywordSets.size();)
            {
                if (m_KeywordSets[i] != set)
                {
                    ++i;
                    continue;
                }
                removed.push_back(m_SubPrograms[i]);
                // The last variant fills the gap in both arrays and i stays put, because the moved
                // one has not been tested yet. Removing A from [A, B, C] gives [C, B], and index 0
                // is then compared again, now with C.
                m_SubPrograms[i] = m_SubPrograms.back();
                m_KeywordSets[i] = m_KeywordSets.back();
                m_SubPrograms.pop_back();
                m_KeywordSets.pop_back();
            }
        }
    }
    if (removed.empty())
        return;
    {
        // Cached choices may name the destroyed variants.
        ReadWriteSpinLock::AutoWriteLock lock(m_CacheLock);
        m_VariantCache.Clear();
    }
    // Destruction waits until neither the arrays nor the cache refer to these variants, and runs
    // with both locks released.
    for (ShaderSubProgram* subProgram : removed)
        DestroyShaderSubProgram(subProgram);
}

bool ShaderProgram::HasVariantIn(const dynamic_array<ShaderKeywordSet>& sets) const
{
    for (const ShaderKeywordSet& keywords : m_KeywordSets)
        if (ContainsKeywordSet(sets, keywords))
            return true;
    return false;
}

// The flag is a snapshot: adding or removing variants does not update it, so it has to be computed
// again after such a change. The reset at the start lets a new run also turn it off.
void ShaderProgram::ComputeHasShadowVariants()
{
    m_HasShadowVariants = false;
    for (const ShaderKeywordSet& keywords : m_KeywordSets)
        if ((keywords.words[0] & kShadowKeywordBits) != 0)
            m_HasShadowVariants = true;
}

size_t ShaderProgram::GetVariantCacheSize() const
{
    ReadWriteSpinLock::AutoReadLock lock(m_CacheLock);
    return m_VariantCache.Size();
}

size_t ShaderProgram::GetVariantCacheBucketCount() const
{
    ReadWriteSpinLock::AutoReadLock lock(m_CacheLock);
    return m_VariantCache.BucketCount();
}
