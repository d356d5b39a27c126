#pragma once
// The streamed write: stores a class's fields in the order its Transfer template names them,
// in the form BinaryReadTransfer reads (little-endian values, a bool as one byte 0 or 1,
// int32 counts, strings padded to 4 bytes, references as int32 file id and int64 path id).
// With kTransferFileData in the flags a reference is written as the pair the persistent
// reference hooks give for the file being written; otherwise as (instance id, 0).
// The caller opens the cursor on a writer and finishes it afterwards. A transfer belongs to one
// thread. An array or string too long for an int32 count is logged as an error and stored
// empty, so the stream stays readable; write failures are the cursor's to log.

#include "Runtime/Serialize/PersistentReferenceHooks.h"
#include "Runtime/Serialize/StreamWriteCursor.h"
#include "Runtime/Serialize/TransferBase.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

class BinaryWriteTransfer : public TransferBase<BinaryWriteTransfer>
{
public:
    explicit BinaryWriteTransfer(uint32_t flags = 0, void* userData = nullptr);
    BinaryWriteTransfer(const BinaryWriteTransfer&) = delete;
    BinaryWriteTransfer& operator=(const BinaryWriteTransfer&) = delete;

    bool IsWriting() const { return true; }

    StreamWriteCursor& GetCursor() { return m_Cursor; }

    void WriteDirect(const void* source, size_t size) { m_Cursor.Write(source, size); }
    // Zero bytes up to the next multiple of 4; nothing when aligned.
    void Align() { m_Cursor.Align(); }

    // A raw block: the size, then the payload bytes and padding (none for size 0).
    void TransferTypelessData(uint32_t size);
    void TransferTypelessDataPayload(uint32_t size, const void* source);

    void TransferPPtr(int32_t instanceId);

    template <typename T> void TransferBasicData(T& value, const char* /*name*/, uint32_t /*metaFlags*/)
    {
        if constexpr (std::is_same<T, bool>::value)
            m_Cursor.Write(static_cast<uint8_t>(value ? 1 : 0));
        else
            m_Cursor.Write(value);
    }

    void TransferString(core::string& value, const char* name, uint32_t metaFlags);

    template <typename Container> void TransferArray(Container& value, const char* name, uint32_t /*metaFlags*/)
    {
        typedef typename Container::value_type Element;
        int32_t count = 0;
        if (!WriteCount(value.size(), name, count))
            return;
        if constexpr (std::is_arithmetic<Element>::value && !std::is_same<Element, bool>::value)
        {
            if (count != 0)
                WriteDirect(&value[0], sizeof(Element) * static_cast<size_t>(count));
        }
        else
        {
            for (size_t i = 0; i < static_cast<size_t>(count); ++i)
                Transfer(value[i], "data");
        }
    }

    template <typename R> void TransferReference(R& reference, const char* /*name*/, uint32_t /*metaFlags*/)
    {
        TransferPPtr(reference.GetInstanceID());
    }

    template <typename T>
    void TransferClass(T& value, const char* /*name*/, const char* /*typeName*/, uint32_t /*metaFlags*/)
    {
        value.Transfer(*this);
    }

private:
    // Writes the count; false (0 written, error logged) when it does not fit an int32.
    bool WriteCount(size_t size, const char* name, int32_t& count);

    StreamWriteCursor m_Cursor;
};
