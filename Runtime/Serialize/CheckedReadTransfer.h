#pragma once
// Reads one object whose stored layout, described by the type tree the file stores for its
// class, differs from the layout of the running class. The class's transfer function asks for
// its fields by name and type, in any order; the transfer looks each one up among the stored
// children of the field being read (from the child it matched last, then from the first child,
// where former names from the rename registries are accepted too), positions the read at the
// stored value and skips stored fields nobody asks for. A field the stored data lacks keeps the
// value it had (the caller resets the object to its defaults first); a field stored with
// another type goes through the converter registered for the pair, or keeps its value when
// there is none. With kTransferOtherByteOrder every value read directly is byte-swapped.
//
// A transfer belongs to one reading thread and one object read. The stored tree, the reader
// and any attached rename registry must outlive it. Reads outside the object's byte range, and
// stored trees or counts that contradict the data, are logged and leave the affected fields
// untouched; the cursor's error state (HasError) tells the caller the data was corrupt.
// An array whose stored element is exactly the running element type, stored as it lies in
// memory (arithmetic values other than bool, and classes marked kStoredAsInMemory, TransferBase.h),
// is read in one pass instead of element by element; the result is the same.
// Nothing here throws.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Serialize/FieldConverter.h"
#include "Runtime/Serialize/StreamReadCursor.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <cstdint>
#include <type_traits>

class CacheReaderBase;
class FieldRenameRegistry;
struct StreamingInfo;

class CheckedReadTransfer : public TransferBase<CheckedReadTransfer>
{
public:
    // BeginTransfer results.
    enum
    {
        kFieldAbsent = 0,
        kFieldByFields = 1,
        kFieldDirect = 2,
        kFieldOtherType = -1,
    };

    explicit CheckedReadTransfer(uint32_t flags, MemoryLabel label = kMemSerialization);
    ~CheckedReadTransfer();
    CheckedReadTransfer(const CheckedReadTransfer&) = delete;
    CheckedReadTransfer& operator=(const CheckedReadTransfer&) = delete;

    // Reads [position, position + size) of the reader as the value of the stored tree's root.
    void SetupRead(CacheReaderBase& reader, uint64_t position, uint64_t size, const TypeTree& storedTree);
    // Closes the cursor; answers the position after the last byte read.
    uint64_t EndRead();
    // Renames consulted before the global registry; null detaches.
    void SetRenameRegistry(const FieldRenameRegistry* registry) { m_Renames = registry; }
    // Whether matching arrays are read in one pass (the default); off, every element is read by
    // its fields, the reference the one-pass read is compared with.
    void SetReadsMatchingArraysInOnePass(bool onePass) { m_OnePassArrays = onePass; }

    // 0 absent (nothing opened), 2 found with a fixed size and no padding (its bytes may be
    // read straight), 1 found and read field by field, -1 found with another stored type (the
    // converter for the pair, or null, is handed back when asked for). Every non-zero result
    // opens the stored field; EndTransfer closes it.
    int BeginTransfer(const char* name, const char* typeName, FieldConverter* converter, bool forceMatch);
    void EndTransfer();
    // 0 when absent (count untouched); otherwise opens the array, stores the stored element
    // count and answers 1. Elements are then asked for, in any order, by their element name.
    int BeginArrayTransfer(const char* name, const char* typeName, int32_t& count);
    void EndArrayTransfer();

    void SetVersion(int version);
    bool IsCurrentVersion() const;
    bool IsOldVersion(int version) const;
    bool IsVersionSmallerOrEqual(int version) const;
    bool IsVersionOlderOrSame(int version) const { return IsVersionSmallerOrEqual(version); }
    void SetCurrentTypeName(const char* typeName);

    bool IsReading() const { return true; }
    bool DidReadLastProperty() const { return m_DidRead; }
    bool HasError() const { return m_Cursor.HasError(); }
    MemoryLabel GetMemoryLabel() const { return m_Label; }

    // The open stored node and the stream position of its value.
    TypeTreeIterator GetCurrentStoredNode() const;
    uint64_t GetCurrentPosition() const;
    // Reads size bytes of the open node's value, byte-swapped with kTransferOtherByteOrder.
    // False, with the destination untouched, when the bytes lie outside the object's data.
    bool ReadStoredValue(void* destination, size_t size);
    // Reads size bytes at the open node's value as they are stored; false as above.
    bool ReadDirect(void* destination, size_t size);

    // Reads the "m_FileID" and "m_PathID" children of the open reference node into an
    // instance id: mapped through the persistent manager for file data, else the file id.
    void TransferPPtr(int32_t& instanceId);

    // A raw byte block: its stored size (0 when absent); the bytes follow with
    // TransferTypelessDataPayload, which copies at most the stored size and nothing for a size
    // of 0 or no destination.
    void TransferTypelessData(int32_t& size, const char* name);
    void TransferTypelessDataPayload(int32_t size, void* destination);

    // The stored field of that name is read whatever type name it was stored under; each of
    // "offset", "size" and "path" the stored data lacks keeps its value.
    void TransferStreamingInfo(StreamingInfo& info, const char* name);

    template <typename T> void TransferBasicData(T& value, const char* name, uint32_t metaFlags = 0);
    void TransferString(core::string& value, const char* name, uint32_t metaFlags = 0);
    template <typename Container> void TransferArray(Container& value, const char* name, uint32_t metaFlags = 0);
    template <typename R> void TransferReference(R& reference, const char* name, uint32_t metaFlags = 0);
    template <typename T> void TransferClass(T& value, const char* name, const char* typeName, uint32_t metaFlags = 0);

private:
    struct TypeRecordEntry
    {
        TypeTreeIterator node;
        const char* typeName;
        uint64_t position;
        int32_t expectedVersion;
        uint64_t cachedChildPosition;
        TypeTreeIterator cachedChild;
    };
    struct ArrayRecordEntry
    {
        int32_t nextIndex;
        int64_t cachedElementPosition;
        int32_t cachedElementIndex;
        int32_t count;
    };

    template <typename E, size_t A> static bool ResizeArray(dynamic_array<E, A>& array, size_t count)
    {
        return array.resize_initialized(count);
    }
    template <typename Container> static bool ResizeArray(Container& container, size_t count)
    {
        container.resize(count);
        return true;
    }
    // Containers whose elements lie one after another in memory.
    template <typename T> struct IsContiguous : std::false_type
    {
    };
    template <typename E, size_t A> struct IsContiguous<dynamic_array<E, A>> : std::true_type
    {
    };
    template <typename E, typename Alloc>
    struct IsContiguous<std::vector<E, Alloc>> : std::integral_constant<bool, !std::is_same<E, bool>::value>
    {
    };
    // Fewer records than this are read by their fields: describing the element costs more.
    static const size_t kLeastRecordsReadInOnePass = 8;

    // Reads the open array's elements in one pass when the stored element matches; false,
    // with nothing read, otherwise.
    template <typename Container> bool ReadMatchingElements(Container& value);
    // The one-pass read of count elements of elementSize bytes: the stored element node must be
    // a leaf of the basic type name or, with an expected tree (its leaves' byte offsets
    // recorded), equal to that tree, whose leaves must fill the element in stored order.
    bool ReadElementsInOnePass(void* data, size_t count, size_t elementSize, const char* basicTypeName,
                               const TypeTree* expected);

    bool MatchesName(const TypeTreeIterator& child, const char* name) const;
    bool IsFormerName(const char* parentType, const char* name, const char* storedName) const;
    // Moves position past the stored value of the node; false (with the corruption logged)
    // when the value runs out of the object's bytes or the tree cannot describe it.
    bool SkipStored(const TypeTreeIterator& it, uint64_t& position);
    bool ReadAt(uint64_t position, void* destination, size_t size, bool swap);
    void ReportCorruptTree(const char* what);

    StreamReadCursor m_Cursor;
    MemoryLabel m_Label;
    const TypeTree* m_StoredTree;
    const FieldRenameRegistry* m_Renames;
    uint64_t m_BasePosition;
    uint64_t m_Size;
    dynamic_array<TypeRecordEntry> m_TypeStack;
    dynamic_array<ArrayRecordEntry> m_ArrayStack;
    bool m_DidRead;
    uint64_t m_PayloadPosition;
    int32_t m_PayloadSize;
    bool m_OnePassArrays;
};

template <typename T> void CheckedReadTransfer::TransferBasicData(T& value, const char* name, uint32_t)
{
    FieldConverter converter = nullptr;
    const int result = BeginTransfer(name, TransferTraits::BasicTypeName<T>(), &converter, false);
    if (result == kFieldAbsent)
        return;
    if (result > 0)
    {
        const TypeTreeNode* node = GetCurrentStoredNode().GetNode();
        if (node->m_ByteSize != static_cast<int32_t>(sizeof(T)))
            ReportCorruptTree("a value's stored size does not match its type");
        else if constexpr (std::is_same<T, bool>::value)
        {
            uint8_t byte = 0;
            if (ReadStoredValue(&byte, 1))
                value = byte != 0;
        }
        else
        {
            T stored;
            if (ReadStoredValue(&stored, sizeof(T)))
                value = stored;
        }
    }
    else if (converter != nullptr)
        converter(&value, *this);
    EndTransfer();
}

template <typename Container> void CheckedReadTransfer::TransferArray(Container& value, const char* name, uint32_t)
{
    if (BeginTransfer(name, "vector", nullptr, false) == kFieldAbsent)
        return;
    int32_t count = 0;
    if (BeginArrayTransfer("Array", "Array", count) != kFieldAbsent)
    {
        if (!ResizeArray(value, static_cast<size_t>(count)))
            count = 0;
        if (count > 0 && ReadMatchingElements(value))
            count = 0;
        for (int32_t i = 0; i < count; ++i)
            Transfer(value[static_cast<size_t>(i)], "data");
        EndArrayTransfer();
    }
    EndTransfer();
}

template <typename Container> bool CheckedReadTransfer::ReadMatchingElements(Container& value)
{
    typedef typename Container::value_type Element;
    if constexpr (!IsContiguous<Container>::value)
        return false;
    else if constexpr (std::is_arithmetic<Element>::value && !std::is_same<Element, bool>::value)
        return ReadElementsInOnePass(&value[0], value.size(), sizeof(Element), TransferTraits::BasicTypeName<Element>(),
                                     nullptr);
    else if constexpr (TransferTraits::IsStoredAsInMemory<Element>::value && std::is_trivially_copyable<Element>::value)
    {
        if (!m_OnePassArrays || value.size() < kLeastRecordsReadInOnePass)
            return false;
        // The running element's own tree, with where each field lies in it.
        Element sample = value[0];
        TypeTree expected(m_Label);
        TypeTreeTransfer describe(expected, 0);
        describe.SetObjectRange(&sample, static_cast<int32_t>(sizeof(Element)));
        describe.BeginTransfer("data", TransferTraits::ClassTypeName<Element>(), &sample, 0);
        sample.Transfer(describe);
        describe.EndTransfer();
        return ReadElementsInOnePass(&value[0], value.size(), sizeof(Element), nullptr, &expected);
    }
    else
        return false;
}

template <typename R> void CheckedReadTransfer::TransferReference(R& reference, const char* name, uint32_t)
{
    core::string typeName("PPtr<", m_Label);
    typeName += TransferTraits::ReferencedClass<R>::Name();
    typeName += ">";
    // The stored reference may name another class; its two ids are read all the same.
    if (BeginTransfer(name, typeName.c_str(), nullptr, false) == kFieldAbsent)
        return;
    int32_t instanceId = reference.GetInstanceID();
    TransferPPtr(instanceId);
    reference.SetInstanceID(instanceId);
    EndTransfer();
}

template <typename T>
void CheckedReadTransfer::TransferClass(T& value, const char* name, const char* typeName, uint32_t)
{
    const int result = BeginTransfer(name, typeName, nullptr, false);
    if (result == kFieldAbsent)
        return;
    // A class stored under another type name has no converter: it keeps its value.
    if (result != kFieldOtherType)
        value.Transfer(*this);
    EndTransfer();
}
