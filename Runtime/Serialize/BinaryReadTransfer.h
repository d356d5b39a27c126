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
// read yields zeros and empty containers, HasError answers true, and nothing crashes. A count is
// checked against the least stored size of its elements (LeastStoredSizeTransfer.h).
//
// BinaryReadTransferBase holds the whole read once; its byte-order parameter decides whether
// every multi-byte value is reversed after it is taken from the cursor. BinaryReadTransfer is
// the native read and SwappedBinaryReadTransfer (its own header) the reversing one.

#include "Runtime/Core/Utilities/ByteOrder.h"
#include "Runtime/Serialize/LeastStoredSizeTransfer.h"
#include "Runtime/Serialize/PersistentReferenceHooks.h"
#include "Runtime/Serialize/StreamReadCursor.h"
#include "Runtime/Serialize/TransferBase.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Reverses the bytes of one trivially copyable value of 1, 2, 4 or 8 bytes (1 byte: unchanged).
template <typename T> inline void SwapBytesInPlace(T& value)
{
    value = ReverseBytes(value);
}

// Reverses each width-byte unit of a buffer of size bytes (width 1, 2, 4 or 8; any other width
// leaves the buffer as it is).
void SwapBytesOfUnits(void* data, size_t size, size_t width);

// The byte-order-independent steps of the streamed reads, compiled once for both.
namespace BinaryReadDetail
{
// Copies bytes from the cursor, across cache blocks.
void ReadDirect(StreamReadCursor& cursor, void* destination, size_t size);
// CheckCount for the counts whose elements do not all lie in the locked block.
bool CheckCountSlow(StreamReadCursor& cursor, int32_t count, size_t minimumElementSize);
// True when count elements of at least minimumElementSize stored bytes each fit in what is left
// of the cursor's range. A negative count, or one that does not fit, makes the cursor fail (the
// corruption message is logged) and answers false; so does a cursor that has failed before.
inline bool CheckCount(StreamReadCursor& cursor, int32_t count, size_t minimumElementSize)
{
    // Most counts are small and their bytes lie in the block at hand, which never reaches past
    // the range or the stream.
    if (count >= 0 && !cursor.HasError() && cursor.IsInLockedBlock(static_cast<uint64_t>(count) * minimumElementSize))
        return true;
    return CheckCountSlow(cursor, count, minimumElementSize);
}
// The instance id a stored (file id, path id) pair names under the transfer flags.
int32_t InstanceIdFromStoredReference(uint32_t flags, int32_t fileId, int64_t pathId);
} // namespace BinaryReadDetail

template <typename Derived, bool kSwapBytes> class BinaryReadTransferBase : public TransferBase<Derived>
{
public:
    // Whether multi-byte values are reversed after they are read.
    static constexpr bool kSwapsBytes = kSwapBytes;

    BinaryReadTransferBase(const BinaryReadTransferBase&) = delete;
    BinaryReadTransferBase& operator=(const BinaryReadTransferBase&) = delete;

    bool IsReading() const { return true; }

    StreamReadCursor& GetCursor() { return m_Cursor; }
    bool HasError() const { return m_Cursor.HasError(); }

    // Copies bytes from the cursor, across cache blocks, without reordering them.
    void ReadDirect(void* destination, size_t size) { BinaryReadDetail::ReadDirect(m_Cursor, destination, size); }
    // To the next multiple of 4.
    void Align() { m_Cursor.Align(); }

    // One stored value of 1, 2, 4 or 8 bytes in this read's byte order.
    template <typename T> void ReadValue(T& value)
    {
        m_Cursor.Read(value);
        if constexpr (kSwapBytes)
            SwapBytesInPlace(value);
    }

    // Reads an int32 count; false (count 0, the cursor failed) when it is negative or the
    // remaining range cannot hold that many elements of the given least size.
    bool ReadCount(int32_t& count, size_t minimumElementSize)
    {
        count = 0;
        ReadValue(count);
        if (!CheckStoredCount(count, minimumElementSize))
        {
            count = 0;
            return false;
        }
        return true;
    }
    // The check of ReadCount for a count the caller read itself.
    bool CheckStoredCount(int32_t count, size_t minimumElementSize)
    {
        return BinaryReadDetail::CheckCount(m_Cursor, count, minimumElementSize);
    }

    // A raw block: the stored size (0 when it is bad), then the payload, which skips the bytes
    // when destination is null. A size of 0 reads nothing and does not align. The payload's
    // bytes are never reordered.
    void TransferTypelessData(uint32_t& size)
    {
        int32_t stored = 0;
        size = ReadCount(stored, 1) ? static_cast<uint32_t>(stored) : 0u;
    }
    void TransferTypelessDataPayload(uint32_t size, void* destination)
    {
        if (size == 0)
            return;
        if (destination != nullptr)
            ReadDirect(destination, size);
        else
            m_Cursor.Skip(size);
        Align();
    }

    // Reads a file id and a path id and stores the instance id they name.
    void TransferPPtr(int32_t& instanceId)
    {
        int32_t fileId = 0;
        int64_t pathId = 0;
        ReadValue(fileId);
        ReadValue(pathId);
        instanceId =
            m_Cursor.HasError() ? 0 : BinaryReadDetail::InstanceIdFromStoredReference(this->m_Flags, fileId, pathId);
    }

    template <typename T> void TransferBasicData(T& value, const char* /*name*/, uint32_t /*metaFlags*/)
    {
        if constexpr (std::is_same<T, bool>::value)
        {
            uint8_t stored = 0;
            m_Cursor.Read(stored);
            value = stored != 0;
        }
        else
            ReadValue(value);
    }

    // The stored engine string of TransferString, handed to use(const char* text) as a
    // NUL-terminated text instead of filling a string: for the classes that keep their text in
    // another form. Texts shorter than kInlineStringCapacity need no heap; a bad length hands
    // over "" (and, as in TransferString, skips the padding).
    static constexpr size_t kInlineStringCapacity = 256;
    template <typename Use> void ReadStringWith(Use&& use)
    {
        int32_t length = 0;
        if (!ReadCount(length, 1))
        {
            use("");
            return;
        }
        if (static_cast<size_t>(length) < kInlineStringCapacity)
        {
            char text[kInlineStringCapacity];
            if (length != 0)
                ReadDirect(text, static_cast<size_t>(length));
            text[length] = '\0';
            Align();
            use(static_cast<const char*>(text));
            return;
        }
        core::string text(kMemTempAlloc);
        text.resize(static_cast<size_t>(length));
        ReadDirect(&text[0], static_cast<size_t>(length));
        Align();
        use(text.c_str());
    }

    void TransferString(core::string& value, const char* /*name*/, uint32_t /*metaFlags*/)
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

    template <typename Container> void TransferArray(Container& value, const char* /*name*/, uint32_t /*metaFlags*/)
    {
        typedef typename Container::value_type Element;
        // A count the rest of the range cannot hold fails the read before anything is allocated.
        const size_t minimumElementSize = LeastStoredElementSize<Element>();
        int32_t count = 0;
        if (!ReadCount(count, minimumElementSize))
        {
            value.clear();
            return;
        }
        if constexpr (std::is_arithmetic<Element>::value && !std::is_same<Element, bool>::value)
            ResizeForOverwrite(value, static_cast<size_t>(count));
        else
            ResizeContainer(value, static_cast<size_t>(count));
        const size_t size = value.size();
        if constexpr (std::is_arithmetic<Element>::value && !std::is_same<Element, bool>::value)
        {
            if (size != 0)
            {
                ReadDirect(&value[0], sizeof(Element) * size);
                if constexpr (kSwapBytes)
                    SwapBytesOfUnits(&value[0], sizeof(Element) * size, sizeof(Element));
            }
        }
        else
        {
            for (size_t i = 0; i < size; ++i)
                this->Transfer(value[i], "data");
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
        value.Transfer(static_cast<Derived&>(*this));
    }

protected:
    // userData is kept for the caller (see TransferBase::GetUserData).
    explicit BinaryReadTransferBase(uint32_t flags, void* userData) : TransferBase<Derived>(flags)
    {
        this->SetUserData(userData);
    }
    ~BinaryReadTransferBase() = default;

    StreamReadCursor m_Cursor;

private:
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
    // For values the read then writes whole: every byte is read or, when the read fails,
    // zeroed by the cursor, so they need no filling first.
    template <typename E, size_t A> static void ResizeForOverwrite(dynamic_array<E, A>& value, size_t count)
    {
        value.clear();
        value.resize_uninitialized(count);
    }
    template <typename Container> static void ResizeForOverwrite(Container& value, size_t count)
    {
        ResizeContainer(value, count);
    }
};

class BinaryReadTransfer : public BinaryReadTransferBase<BinaryReadTransfer, false>
{
public:
    // userData is kept for the caller (see TransferBase::GetUserData).
    explicit BinaryReadTransfer(uint32_t flags = 0, void* userData = nullptr)
        : BinaryReadTransferBase<BinaryReadTransfer, false>(flags, userData)
    {
    }
};
