// The dynamic sheet's queue and its one-pass merge into the kind ranges. One thread (see
// DynamicPropertySheet.h).

#include "Runtime/GfxDevice/DynamicPropertySheet.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GfxDevice/FastPropertyName.h"

#include <cstring>

namespace
{
// Only these kinds are queued: textures and buffers need their entries written in place.
const int kQueuedKindCount = kShaderPropMatrix + 1;
} // namespace

// The queue allocates under the temporary label, whatever label the sheet itself was given.
DynamicPropertySheet::DynamicPropertySheet(MemoryLabel label) : ShaderPropertySheet(label), m_Pending(kMemTempAlloc) {}

// Appends the value to m_Data at once but only queues the name and descriptor;
// MergePendingProperties files them under their kind later. Returns the byte offset of the value,
// or -1 with the buffer and queue unchanged.
int DynamicPropertySheet::AddPendingProperty(int32_t name, int kind, const void* value, uint32_t arraySize)
{
    // The merge indexes its per-kind counters with this value, so a kind outside the range must
    // not get into the queue.
    if (kind < 0 || kind >= kQueuedKindCount)
    {
        ErrorStringMsg("Dynamic property sheet: property '%s' of kind %d cannot be queued; only floats, vectors and "
                       "matrices are.",
                       FastPropertyName::GetName(name), kind);
        return -1;
    }
    if (arraySize == 0 || arraySize > kMaxArraySize)
    {
        ErrorStringMsg("Dynamic property sheet: property '%s' has array size %u, outside 1..%d; it was not added.",
                       FastPropertyName::GetName(name), static_cast<unsigned>(arraySize), int(kMaxArraySize));
        return -1;
    }
    const size_t offset = m_Data.size();
    const size_t bytes = static_cast<size_t>(arraySize) * GetElementSize(kind);
    if (!CanHoldMoreValues(name, bytes))
        return -1;
    // The buffer doubles as it grows: a render loop appends many values per draw.
    m_Data.resize_uninitialized(offset + bytes);
    // A null value reserves zeroed space, since the resize leaves the new bytes uninitialized.
    if (value != nullptr)
        std::memcpy(m_Data.data() + offset, value, bytes);
    else
        std::memset(m_Data.data() + offset, 0, bytes);
    PendingProperty pending;
    pending.kind = kind;
    pending.name = name;
    // One word holds both parts: the byte offset in the low bits and the array size from
    // kArraySizeShift up.
    pending.descriptor = static_cast<uint32_t>(offset) | (arraySize << kArraySizeShift);
    m_Pending.push_back(pending);
    return static_cast<int>(offset);
}

// Overwrites the vector in place if the sheet has it, otherwise queues a new one. kFlagKnownNew
// skips the search, so the caller must be sure of it: a name that is already there would get a
// second entry.
void DynamicPropertySheet::SetVectorWithFlags(int32_t name, const float value[4], int flags)
{
    int index = -1;
    if ((flags & kFlagKnownNew) == 0)
        index = FindPropertyIndex(name, kShaderPropVector);
    if (index >= 0)
    {
        if ((flags & kFlagColor) != 0)
            m_Descriptors[index] |= kGammaFlag;
        std::memcpy(ValueAt(index), value, 4 * sizeof(float));
        // Asked after the flag is set, so a vector that becomes a colour in this call is converted
        // too. One flagged earlier keeps its flag even when kFlagColor is absent.
        if (StoresLinear(index))
        {
            float* stored = static_cast<float*>(ValueAt(index));
            // Only the first three channels are converted; the fourth keeps the value copied
            // above.
            for (int c = 0; c < 3; ++c)
                stored[c] = GammaToLinearSpace(value[c]);
        }
        return;
    }
    const int offset = AddPendingProperty(name, kShaderPropVector, value, 1);
    if (offset < 0 || (flags & kFlagColor) == 0)
        return;
    // The entry just queued is the last one. Its flag sits in the descriptor, so the merge carries
    // it along.
    m_Pending.back().descriptor |= kGammaFlag;
    if (GetActiveColorSpace() == kLinearColorSpace)
    {
        float* stored = reinterpret_cast<float*>(m_Data.data() + offset);
        for (int c = 0; c < 3; ++c)
            stored[c] = GammaToLinearSpace(value[c]);
    }
}

// Makes room inside the name and descriptor arrays so that each kind stays one contiguous range,
// with its queued entries after the existing ones. The values in m_Data stay put, because
// descriptors refer to them by offset. Example: ranges starting 0, 2, 5 with one property queued
// for kind 0 and two for kind 1 become 0, 3, 8.
void DynamicPropertySheet::MergePendingProperties()
{
    if (m_Pending.empty())
        return;

    int pendingCount[kQueuedKindCount] = {};
    for (const PendingProperty& pending : m_Pending)
        ++pendingCount[pending.kind];

    const int oldSize = m_Ranges[kShaderPropKindCount];
    const int newSize = oldSize + static_cast<int>(m_Pending.size());
    // Reserving first asks for just the size needed, before the resize has to grow the array.
    if (static_cast<int>(m_Names.capacity()) < newSize)
        m_Names.reserve(static_cast<size_t>(newSize));
    if (static_cast<int>(m_Descriptors.capacity()) < newSize)
        m_Descriptors.reserve(static_cast<size_t>(newSize));
    m_Names.resize_uninitialized(static_cast<size_t>(newSize));
    m_Descriptors.resize_uninitialized(static_cast<size_t>(newSize));

    // Where each kind starts once the queued properties are in, and where its queued ones go.
    int newStart[kShaderPropKindCount];
    int cursor[kQueuedKindCount];
    int position = 0;
    for (int kind = 0; kind < kShaderPropKindCount; ++kind)
    {
        newStart[kind] = position;
        position += m_Ranges[kind + 1] - m_Ranges[kind];
        if (kind < kQueuedKindCount)
        {
            // In the example, kind 0 keeps 0..1 and queues at 2; kind 1 then starts at 3, keeps
            // three entries and queues from 6.
            cursor[kind] = position;
            position += pendingCount[kind];
        }
    }

    // Last kind first, each from its highest index down: every target lies at or above its source,
    // so nothing is overwritten before it is moved.
    for (int kind = kShaderPropKindCount - 1; kind >= 0; --kind)
    {
        const int oldStart = m_Ranges[kind];
        // Kind 1 of the example shifts by 3 - 2 = 1, so indices 4, 3, 2 move to 5, 4, 3. This
        // needs the old boundaries, so m_Ranges may change only after the loop.
        const int shift = newStart[kind] - oldStart;
        if (shift == 0)
            continue;
        for (int index = m_Ranges[kind + 1] - 1; index >= oldStart; --index)
        {
            m_Names[static_cast<size_t>(index + shift)] = m_Names[static_cast<size_t>(index)];
            m_Descriptors[static_cast<size_t>(index + shift)] = m_Descriptors[static_cast<size_t>(index)];
        }
    }

    // Every boundary after kind k moves by the queued properties of kinds 0..k.
    int queuedBefore = 0;
    for (int kind = 0; kind < kShaderPropKindCount; ++kind)
    {
        if (kind < kQueuedKindCount)
            queuedBefore += pendingCount[kind];
        m_Ranges[kind + 1] += queuedBefore;
    }

    for (const PendingProperty& pending : m_Pending)
    {
        // The cursor advances per kind, so properties of one kind keep the order in which they
        // were queued.
        const size_t index = static_cast<size_t>(cursor[pending.kind]++);
        m_Names[index] = pending.name;
        m_Descriptors[index] = pending.descriptor;
    }
    // Empties the queue so that the next merge does not insert the same entries again.
    m_Pending.resize_uninitialized(0);
}

// Queued properties are dropped, not merged. With keepMemory the queue is only emptied and its
// storage stays for the next use.
void DynamicPropertySheet::Clear(bool keepMemory)
{
    if (keepMemory)
        m_Pending.resize_uninitialized(0);
    else
        m_Pending.release_storage();
    ShaderPropertySheet::Clear(keepMemory);
}
