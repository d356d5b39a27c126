/*
 * Keeps a CPU copy of each uniform block and sends it to a GL buffer only when its bytes may have
 * changed. Create makes a record per name and size and returns its index; UpdateBytes edits the
 * copy and sets the dirty flag, and Apply uploads what is dirty and binds it. Storage comes from
 * the shared buffer pool and may be swapped during an upload, so MarkUsed has to follow the work
 * that reads the bound buffers. Indices stay valid until Clear.
 */
#include "Runtime/GfxDevice/opengles/ConstantBuffersGLES.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"

#include <cstring>

int ConstantBufferSetGLES::Create(int nameID, uint32_t size, const void* data)
{
    // Accepts 1 to 65535 bytes, so a block of exactly 65536 is refused with -1.
    if (size == 0 || size > 0xffffu)
    {
        ErrorStringMsg("ConstantBufferSetGLES::Create: a constant buffer of %u bytes is not supported", size);
        return -1;
    }
    // A repeated name and size reuses the record with its storage, binding point and stereo links.
    // Null data then keeps the old bytes, whereas a new record is zeroed.
    const int existing = Find(nameID, size);
    if (existing >= 0)
    {
        Record& record = *m_Records[existing];
        if (data != nullptr)
            std::memcpy(record.bytes, data, size);
        record.dirty = 1;
        return existing;
    }
    Record* record = VIREL_NEW(Record, kMemGfxDevice)();
    record->alternates[0] = record->alternates[1] = nullptr;
    record->bytes = static_cast<uint8_t*>(VIREL_MALLOC(kMemGfxDevice, size));
    if (data != nullptr)
        std::memcpy(record->bytes, data, size);
    else
        std::memset(record->bytes, 0, size);
    record->size = size;
    record->storage = DataBufferPoolGLES::Get().Acquire(size, kGLBufferUniform, false);
    record->bindingPoint = -1;
    record->dirty = 1;
    m_Records.push_back(record);
    // Find returns a position in m_Keys that is used to index m_Records, so both arrays must grow
    // and be cleared together.
    m_Keys.push_back(Key(nameID, size));
    return static_cast<int>(m_Records.size()) - 1;
}

int ConstantBufferSetGLES::Find(int nameID, uint32_t size) const
{
    const uint32_t key = Key(nameID, size);
    for (size_t i = 0; i < m_Keys.size(); ++i)
    {
        if (m_Keys[i] == key)
            return static_cast<int>(i);
    }
    return -1;
}

// A negative binding point leaves the current one in place, yet the index is still returned.
int ConstantBufferSetGLES::SetBindingPoint(int nameID, int bindingPoint, uint32_t size)
{
    const int index = Find(nameID, size);
    if (index >= 0 && bindingPoint >= 0)
        m_Records[index]->bindingPoint = static_cast<int16_t>(bindingPoint);
    return index;
}

// Without a binding point, Apply still uploads a dirty record but does not bind it, and MarkUsed
// passes over it.
void ConstantBufferSetGLES::ResetBindingPoints()
{
    for (Record* record : m_Records)
        record->bindingPoint = -1;
}

void ConstantBufferSetGLES::UpdateBytes(int index, uint32_t offset, const void* data, uint32_t length)
{
    if (index < 0 || index >= GetCount())
        return;
    Record& record = *m_Records[index];
    // Subtracting avoids the wraparound that offset + length could have. With size 64, offset 48
    // and length 32, 32 exceeds the remaining 16 and the write is dropped.
    if (offset > record.size || length > record.size - offset)
    {
        ErrorStringMsg("ConstantBufferSetGLES::UpdateBytes: %u bytes at offset %u lie outside the constant buffer of "
                       "%u bytes; the write is dropped",
                       length, offset, record.size);
        return;
    }
    uint8_t* target = record.bytes + offset;
    // Single four-byte values skip the general compare. The test is on bits, so 0.0f and -0.0f
    // count as a change.
    if (length == 4)
    {
        uint32_t before, after;
        std::memcpy(&before, target, 4);
        std::memcpy(&after, data, 4);
        if (before == after)
            return;
    }
    else if (std::memcmp(target, data, length) == 0)
    {
        return;
    }
    std::memcpy(target, data, length);
    record.dirty = 1;
}

void ConstantBufferSetGLES::SetStereoBuffers(int eye0NameID, int eye1NameID, int combinedNameID, uint32_t size)
{
    const int eye0 = Find(eye0NameID, size);
    const int eye1 = Find(eye1NameID, size);
    const int combined = Find(combinedNameID, size);
    if (eye0 < 0 || eye1 < 0 || combined < 0)
    {
        ErrorStringMsg("ConstantBufferSetGLES::SetStereoBuffers: no constant buffers %d, %d and %d of %u bytes",
                       eye0NameID, eye1NameID, combinedNameID, size);
        return;
    }
    // These pointers borrow records the set owns. They survive later Create calls, because growing
    // m_Records moves only pointers.
    m_Records[combined]->alternates[0] = m_Records[eye0];
    m_Records[combined]->alternates[1] = m_Records[eye1];
}

void ConstantBufferSetGLES::Upload(Record& record)
{
    DataBufferPoolGLES& pool = DataBufferPoolGLES::Get();
    // Writing into storage the GPU may still read could disturb earlier draws, so it is exchanged.
    // The replacement lacks the earlier contents, which is why the whole record is sent.
    if (record.storage != nullptr && record.storage->IsInUse())
    {
        const uint64_t size = record.storage->GetSize();
        pool.Release(record.storage);
        record.storage = pool.Acquire(size, kGLBufferUniform, false);
    }
    if (record.storage == nullptr)
        return;
    // Pooled storage may be bigger than the record; only the record's bytes are sent.
    record.storage->Upload(0, record.size, record.bytes);
    record.dirty = 0;
}

void ConstantBufferSetGLES::Apply(int eye, bool onlyStereo)
{
    const bool forEye = eye == kEyeLeft || eye == kEyeRight;
    for (Record* listed : m_Records)
    {
        Record* record = listed;
        if (forEye)
        {
            // Plain buffers have two null alternates, which compare equal, so a stereo-only pass
            // skips them.
            if (onlyStereo && listed->alternates[0] == listed->alternates[1])
                continue;
            if (listed->alternates[eye] != nullptr)
                record = listed->alternates[eye];
        }
        // Upload must come before GetGLName, since it can replace the storage. The alternate's
        // storage is bound at the listed record's point, not at its own.
        if (record->dirty)
            Upload(*record);
        if (listed->bindingPoint >= 0 && record->storage != nullptr)
            gGLApi->BindUniformBuffer(static_cast<uint32_t>(listed->bindingPoint), record->storage->GetGLName());
    }
}

void ConstantBufferSetGLES::MarkUsed()
{
    for (Record* record : m_Records)
    {
        if (record->bindingPoint < 0)
            continue;
        // What is bound may be an eye's alternate: the GPU reads that storage too.
        for (Record* used : {record, record->alternates[0], record->alternates[1]})
        {
            if (used != nullptr && used->storage != nullptr)
                used->storage->MarkUsed();
        }
    }
}

void ConstantBufferSetGLES::Clear()
{
    // Once the pool is gone, storage can't be returned to it and is deleted here. Alternates need
    // no release of their own, being records in the same list.
    const bool pooled = DataBufferPoolGLES::Exists();
    for (Record* record : m_Records)
    {
        VIREL_FREE(kMemGfxDevice, record->bytes);
        if (pooled)
            DataBufferPoolGLES::Get().Release(record->storage);
        else if (record->storage != nullptr)
            VIREL_DELETE(record->storage, kMemGfxDevice);
        VIREL_DELETE(record, kMemGfxDevice);
    }
    m_Records.clear();
    m_Keys.clear();
}

bool ConstantBufferSetGLES::IsDirty(int index) const
{
    return index >= 0 && index < GetCount() && m_Records[index]->dirty != 0;
}

int ConstantBufferSetGLES::GetBindingPoint(int index) const
{
    return index >= 0 && index < GetCount() ? m_Records[index]->bindingPoint : -1;
}

// The pointer can go stale at the next Apply, as an upload may exchange the storage.
const DataBufferGLES* ConstantBufferSetGLES::GetStorage(int index) const
{
    return index >= 0 && index < GetCount() ? m_Records[index]->storage : nullptr;
}

const uint8_t* ConstantBufferSetGLES::GetBytes(int index) const
{
    return index >= 0 && index < GetCount() ? m_Records[index]->bytes : nullptr;
}
