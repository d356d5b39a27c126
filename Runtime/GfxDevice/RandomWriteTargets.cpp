/*
 * The two setters share one pattern: a refused index returns before any write, then the maximum
 * rises and the same entry of the other array is blanked.
 */
#include "Runtime/GfxDevice/RandomWriteTargets.h"

#include "Runtime/Core/Log/LogAssert.h"

bool RandomWriteTargets::InRange(int index)
{
    if (IsIndex(index))
        return true;
    WarningString("Random write target index out of bounds");
    return false;
}

void RandomWriteTargets::SetTexture(int index, TextureHandle texture)
{
    if (!InRange(index))
        return;
    // Setting 5 and then 2 leaves 5 here, as only Clear lowers the maximum.
    m_Max = index > m_Max ? index : m_Max;
    m_Textures[index] = texture;
    m_Buffers[index] = ComputeBufferHandle();
}

void RandomWriteTargets::SetBuffer(int index, ComputeBufferHandle buffer)
{
    if (!InRange(index))
        return;
    m_Max = index > m_Max ? index : m_Max;
    m_Buffers[index] = buffer;
    m_Textures[index] = TextureHandle();
}

void RandomWriteTargets::Clear()
{
    for (int i = 0; i < kCount; ++i)
    {
        m_Textures[i] = TextureHandle();
        m_Buffers[i] = ComputeBufferHandle();
    }
    m_Max = -1;
}

// Leaves m_Max alone, so HasAny stays true even when the last buffer goes.
void RandomWriteTargets::ForgetBuffer(ComputeBufferHandle buffer)
{
    for (ComputeBufferHandle& target : m_Buffers)
        if (target == buffer)
            target = ComputeBufferHandle();
}
