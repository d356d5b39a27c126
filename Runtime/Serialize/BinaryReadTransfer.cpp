#include "Runtime/Serialize/BinaryReadTransfer.h"

#include <cstdint>

namespace
{
// Payloads from this size on go through the cursor's whole-block path.
const size_t kLargeReadSize = 1024;
} // namespace

BinaryReadTransfer::BinaryReadTransfer(uint32_t flags, void* userData) : TransferBase<BinaryReadTransfer>(flags)
{
    SetUserData(userData);
}

void BinaryReadTransfer::ReadDirect(void* destination, size_t size)
{
    if (size >= kLargeReadSize)
        m_Cursor.ReadLarge(destination, size);
    else
        m_Cursor.Read(destination, size);
}

bool BinaryReadTransfer::ReadCount(int32_t& count, size_t minimumElementSize)
{
    count = 0;
    m_Cursor.Read(count);
    if (m_Cursor.HasError())
    {
        count = 0;
        return false;
    }
    if (count < 0)
    {
        // A negative count cannot be stored data: make the cursor fail so the rest of the
        // object reads as zeros instead of being misread from the wrong place.
        m_Cursor.CheckRange(m_Cursor.GetPosition(), UINT64_MAX);
        count = 0;
        return false;
    }
    const uint64_t needed = static_cast<uint64_t>(count) * minimumElementSize;
    if (needed != 0 && !m_Cursor.CheckRange(m_Cursor.GetPosition(), needed))
    {
        count = 0;
        return false;
    }
    return true;
}

void BinaryReadTransfer::TransferString(core::string& value, const char* /*name*/, uint32_t /*metaFlags*/)
{
    int32_t length = 0;
    if (!ReadCount(length, 1))
    {
        value.clear();
        return;
    }
    value.resize(static_cast<size_t>(length));
    if (length != 0)
        ReadDirect(&value[0], static_cast<size_t>(length));
    Align();
}

void BinaryReadTransfer::TransferTypelessData(uint32_t& size)
{
    int32_t stored = 0;
    size = ReadCount(stored, 1) ? static_cast<uint32_t>(stored) : 0u;
}

void BinaryReadTransfer::TransferTypelessDataPayload(uint32_t size, void* destination)
{
    if (size == 0)
        return;
    if (destination != nullptr)
        ReadDirect(destination, size);
    else
        m_Cursor.Skip(size);
    Align();
}

void BinaryReadTransfer::TransferPPtr(int32_t& instanceId)
{
    int32_t fileId = 0;
    int64_t pathId = 0;
    m_Cursor.Read(fileId);
    m_Cursor.Read(pathId);
    if (m_Cursor.HasError())
    {
        instanceId = 0;
        return;
    }
    if ((m_Flags & kTransferFileData) != 0)
        instanceId = InstanceIdFromFileReference(fileId, pathId);
    else
        instanceId = fileId;
}
