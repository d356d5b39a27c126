/*
 * Writes the parts of the format that need no template: counts, strings, raw blocks and
 * references, each sent straight to the stream cursor, so the order of calls is the layout.
 * Strings share one checked path for their count with the arrays in the header. A raw block is
 * split over two calls, the size first and the payload second, and the caller must pass the same
 * size to both.
 */
#include "Runtime/Serialize/BinaryWriteTransfer.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <cstdint>

BinaryWriteTransfer::BinaryWriteTransfer(uint32_t flags, void* userData) : TransferBase<BinaryWriteTransfer>(flags)
{
    SetUserData(userData);
}

bool BinaryWriteTransfer::WriteCount(size_t size, const char* name, int32_t& count)
{
    if (size > static_cast<size_t>(INT32_MAX))
    {
        ErrorStringMsg("Cannot store field '%s': %zu elements do not fit the stored count", name != nullptr ? name : "",
                       size);
        count = 0;
        m_Cursor.Write(count);
        return false;
    }
    count = static_cast<int32_t>(size);
    m_Cursor.Write(count);
    return true;
}

void BinaryWriteTransfer::TransferString(core::string& value, const char* name, uint32_t /*metaFlags*/)
{
    int32_t length = 0;
    if (WriteCount(value.size(), name, length) && length != 0)
        WriteDirect(value.data(), static_cast<size_t>(length));
    // Runs for an empty or refused string too, so whatever follows starts on a multiple of 4 in
    // each case.
    Align();
}

void BinaryWriteTransfer::TransferTypelessData(uint32_t size)
{
    m_Cursor.Write(static_cast<int32_t>(size));
}

void BinaryWriteTransfer::TransferTypelessDataPayload(uint32_t size, const void* source)
{
    if (size == 0)
        return;
    if (source != nullptr)
        WriteDirect(source, size);
    else
    {
        // Keep the stored size honest even when the caller has no bytes to give.
        static const uint8_t kZeros[64] = {};
        // A size of 150 goes out as chunks of 64, 64 and 22 zero bytes.
        for (uint32_t left = size; left != 0;)
        {
            const uint32_t chunk = left < sizeof(kZeros) ? left : static_cast<uint32_t>(sizeof(kZeros));
            WriteDirect(kZeros, chunk);
            left -= chunk;
        }
    }
    Align();
}

void BinaryWriteTransfer::TransferPPtr(int32_t instanceId)
{
    int32_t fileId = instanceId;
    int64_t pathId = 0;
    if ((m_Flags & kTransferFileData) != 0)
        FileReferenceFromInstanceId(instanceId, fileId, pathId);
    m_Cursor.Write(fileId);
    m_Cursor.Write(pathId);
}
