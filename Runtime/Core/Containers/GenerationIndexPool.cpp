/*
 * Keeps one 32-bit word per index, with the generation in the top eight bits. While an index is
 * allocated its word equals its handle; once freed, the low 24 bits link to the next free index
 * instead. Allocation pops the head of that list and release pushes onto it, so the last index
 * freed is reused first.
 */
#include "Runtime/Core/Containers/GenerationIndexPool.h"

#include "Runtime/Core/Log/LogAssert.h"

GenerationIndexPool::GenerationIndexPool(MemoryLabel label) : m_Words(label), m_FreeHead(1)
{
    m_Words.push_back(kIndexMask);
}

GenerationIndexPool::~GenerationIndexPool()
{
    Destroy();
}

uint32_t GenerationIndexPool::AllocateHandle()
{
    if (m_FreeHead < 0)
    {
        ErrorString("GenerationIndexPool: allocation from a destroyed pool.");
        return 0;
    }
    const uint32_t index = static_cast<uint32_t>(m_FreeHead);
    // A head equal to the size marks the end of the list, so a word linking one further is
    // appended; if that growth fails, the head is unchanged and a later call can retry.
    if (index == m_Words.size())
    {
        if (index > kMaxIndex)
        {
            ErrorStringMsg("GenerationIndexPool: all %u indices are in use.", kMaxIndex);
            return 0;
        }
        const size_t before = m_Words.size();
        m_Words.push_back((index + 1) & kIndexMask);
        if (m_Words.size() == before)
            return 0; // the array reported the failed growth
    }
    const uint32_t word = m_Words[index];
    m_FreeHead = static_cast<int32_t>(word & kIndexMask);
    // Index 1 first yields 0x01000001, and after a free 0x02000001. The generation wraps from 255
    // to 0, so a handle value recurs after 256 allocations of its index.
    const uint32_t generation = ((word >> kIndexBits) + 1) & 0xFFu;
    m_Words[index] = index | (generation << kIndexBits);
    return m_Words[index];
}

bool GenerationIndexPool::IsAllocatedIndex(uint32_t index) const
{
    // A free index's word links to another index, never to itself.
    return index != 0 && index < m_Words.size() && (m_Words[index] & kIndexMask) == index;
}

void GenerationIndexPool::Release(uint32_t index)
{
    // The generation bits must survive here, since the next allocation increments them.
    m_Words[index] = (m_Words[index] & ~kIndexMask) | static_cast<uint32_t>(m_FreeHead);
    m_FreeHead = static_cast<int32_t>(index);
}

bool GenerationIndexPool::FreeHandle(uint32_t handle)
{
    if (!IsValid(handle))
    {
        ErrorStringMsg("GenerationIndexPool: freeing handle 0x%08x, which is not allocated (stale or freed twice).",
                       handle);
        return false;
    }
    Release(GetIndex(handle));
    return true;
}

bool GenerationIndexPool::FreeIndex(uint32_t index)
{
    if (!IsAllocatedIndex(index))
    {
        ErrorStringMsg("GenerationIndexPool: freeing index %u, which is not allocated.", index);
        return false;
    }
    Release(index);
    return true;
}

bool GenerationIndexPool::IsValid(uint32_t handle) const
{
    const uint32_t index = GetIndex(handle);
    return index != 0 && index < m_Words.size() && m_Words[index] == handle;
}

void GenerationIndexPool::FreeAll()
{
    for (uint32_t index = 1; index < m_Words.size(); ++index)
        if (IsAllocatedIndex(index))
            Release(index);
}

void GenerationIndexPool::Destroy()
{
    m_Words.release_storage();
    m_FreeHead = -1;
}
