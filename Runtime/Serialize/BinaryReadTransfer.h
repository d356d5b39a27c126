#pragma once
// The streamed read: fills a class's fields from the bytes of its stored form, in the order the
// class's Transfer template names them, with no type tree. Used when the stored layout is the
// running one and has the machine's byte order (little-endian). Values are read as stored;
// a bool is any non-zero byte. An engine string is an int32 length, its characters and padding
// to 4 bytes; an array is an int32 count and its elements; a reference is an int32 file id and
// an int64 path id, converted through the persistent reference hooks when the flags hold
// kTransferFileData (otherwise the file id is taken as the instance id).
// The caller opens the cursor over the object's byte range and closes it afterwards. A
// transfer belongs to one thread. Bad data (a length or count that runs past the range, a
// negative one, reading past the end) is logged by the cursor as corruption; from then on every
// read yields zeros and empty containers, HasError answers true, and nothing crashes.

#include "Runtime/Serialize/PersistentReferenceHooks.h"
#include "Runtime/Serialize/StreamReadCursor.h"
#include "Runtime/Serialize/TransferBase.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

class BinaryReadTransfer : public TransferBase<BinaryReadTransfer>
{
public:
    // userData is kept for the caller (see TransferBase::GetUserData).
    explicit BinaryReadTransfer(uint32_t flags = 0, void* userData = nullptr);
    BinaryReadTransfer(const BinaryReadTransfer&) = delete;
    BinaryReadTransfer& operator=(const BinaryReadTransfer&) = delete;

    bool IsReading() const { return true; }

    StreamReadCursor& GetCursor() { return m_Cursor; }
    bool HasError() const { return m_Cursor.HasError(); }

    // Copies bytes from the cursor, across cache blocks.
    void ReadDirect(void* destination, size_t size);
    // To the next multiple of 4.
    void Align() { m_Cursor.Align(); }

    // A raw block: the stored size (0 when it is bad), then the payload, which skips the bytes
    // when destination is null. A size of 0 reads nothing and does not align.
    void TransferTypelessData(uint32_t& size);
    void TransferTypelessDataPayload(uint32_t size, void* destination);

    // Reads a file id and a path id and stores the instance id they name.
    void TransferPPtr(int32_t& instanceId);

    template <typename T> void TransferBasicData(T& value, const char* /*name*/, uint32_t /*metaFlags*/)
    {
        if constexpr (std::is_same<T, bool>::value)
        {
            uint8_t stored = 0;
            m_Cursor.Read(stored);
            value = stored != 0;
        }
        else
            m_Cursor.Read(value);
    }

    void TransferString(core::string& value, const char* name, uint32_t metaFlags);

    template <typename Container> void TransferArray(Container& value, const char* /*name*/, uint32_t /*metaFlags*/)
    {
        typedef typename Container::value_type Element;
        // Every element takes at least one stored byte (an element type whose stored form is
        // empty cannot be told from a corrupt count).
        const size_t minimumElementSize = std::is_arithmetic<Element>::value ? sizeof(Element) : 1;
        int32_t count = 0;
        if (!ReadCount(count, minimumElementSize))
        {
            value.clear();
            return;
        }
        ResizeContainer(value, static_cast<size_t>(count));
        const size_t size = value.size();
        if constexpr (std::is_arithmetic<Element>::value && !std::is_same<Element, bool>::value)
        {
            if (size != 0)
                ReadDirect(&value[0], sizeof(Element) * size);
        }
        else
        {
            for (size_t i = 0; i < size; ++i)
                Transfer(value[i], "data");
        }
    }

    template <typename R> void TransferReference(R& reference, const char* /*name*/, uint32_t /*metaFlags*/)
    {
        int32_t instanceId = 0;
        TransferPPtr(instanceId);
        reference.SetInstanceID(instanceId);
    }

    template <typename T>
    void TransferClass(T& value, const char* /*name*/, const char* /*typeName*/, uint32_t /*metaFlags*/)
    {
        value.Transfer(*this);
    }

private:
    // Reads an int32 count; false (with the cursor failed) when it is negative or the remaining
    // range cannot hold that many elements of the given least size.
    bool ReadCount(int32_t& count, size_t minimumElementSize);

    template <typename E, size_t A> static void ResizeContainer(dynamic_array<E, A>& value, size_t count)
    {
        value.clear();
        value.resize_initialized(count);
    }
    template <typename Container> static void ResizeContainer(Container& value, size_t count)
    {
        value.clear();
        value.resize(count);
    }

    StreamReadCursor m_Cursor;
};
