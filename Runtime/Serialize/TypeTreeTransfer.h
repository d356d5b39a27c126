#pragma once
// Builds the TypeTree of a class by running its Transfer template: one node per field, in
// the order the fields are named, with type names, byte sizes (-1 for anything variable),
// versions, meta flags, running field indices and each field's offset inside the described
// object. The shapes match what the streamed transfers store:
//   an arithmetic value: one node of its size ("int", "float", "UInt8", ...);
//   a string: "string" holding the array "Array" (meta flag 1) of "size" ("int") and "data"
//     ("char"), with the alignment flags after the array;
//   an array field: "vector" holding the array "Array" of "size" and one "data" element;
//   a reference: "PPtr<Class>" holding "m_FileID" ("int", 4) and "m_PathID" ("SInt64", 8);
//   a class: a node of its type name holding its fields.
// The tree is the caller's and must outlive the transfer; a transfer is made for one tree and
// one object, on one thread, and discarded. Every BeginTransfer needs its EndTransfer; an
// EndTransfer with nothing open is logged as an error and ignored.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Serialize/TypeTree.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

class TypeTreeTransfer : public TransferBase<TypeTreeTransfer>
{
public:
    // The tree is reset to a new one-root tree; its root is described by the first
    // BeginTransfer (conventionally TransferRoot).
    TypeTreeTransfer(TypeTree& tree, uint32_t flags);
    TypeTreeTransfer(const TypeTreeTransfer&) = delete;
    TypeTreeTransfer& operator=(const TypeTreeTransfer&) = delete;

    bool IsGeneratingTypeTree() const { return true; }

    // The described ranges: the native object, and a script object's managed instance. A field
    // address inside range 1 is stored as its offset, inside range 2 as offset | 0x80000000.
    void SetObjectRange(const void* start, int32_t size);
    void SetManagedRange(const void* start, int32_t size);

    void BeginTransfer(const char* name, const char* typeName, const void* address, uint32_t metaFlags);
    void EndTransfer();
    void BeginArrayTransfer(const char* name, const char* typeName, const void* sizeAddress, uint32_t metaFlags);
    void EndArrayTransfer();
    void SetVersion(int version);
    void Align();
    // "m_FileID" and "m_PathID" under the current node.
    void TransferPPtr();
    void TransferTypelessData(const char* name, uint32_t metaFlags);
    void TransferTypelessDataPayload() { m_PendingPayload = false; }

    // Describes a whole object as the root "Base" of the given type.
    template <typename T> void TransferRoot(T& object, const char* typeName)
    {
        BeginTransfer("Base", typeName, &object, 0);
        object.Transfer(*this);
        EndTransfer();
    }

    template <typename T> void TransferBasicData(T& value, const char* name, uint32_t metaFlags)
    {
        BeginTransfer(name, TransferTraits::BasicTypeName<T>(), &value, metaFlags);
        SetCurrentByteSize(static_cast<int32_t>(sizeof(T)));
        EndTransfer();
    }

    void TransferString(core::string& value, const char* name, uint32_t metaFlags);

    template <typename Container> void TransferArray(Container& value, const char* name, uint32_t metaFlags)
    {
        typedef typename Container::value_type Element;
        BeginTransfer(name, "vector", &value, metaFlags);
        BeginArrayTransfer("Array", "Array", nullptr, 0);
        // One element describes them all; a stand-in is used when the array is empty.
        if (value.empty())
        {
            Element element{};
            Transfer(element, "data");
        }
        else
            Transfer(value[0], "data");
        EndArrayTransfer();
        EndTransfer();
    }

    template <typename R> void TransferReference(R& reference, const char* name, uint32_t metaFlags)
    {
        core::string typeName("PPtr<");
        typeName += TransferTraits::ReferencedClass<R>::Name();
        typeName += ">";
        BeginTransfer(name, typeName.c_str(), &reference, metaFlags);
        TransferPPtr();
        EndTransfer();
    }

    template <typename T> void TransferClass(T& value, const char* name, const char* typeName, uint32_t metaFlags)
    {
        BeginTransfer(name, typeName, &value, metaFlags);
        value.Transfer(*this);
        EndTransfer();
    }

    TypeTree& GetTypeTree() { return m_Tree; }
    bool IsPayloadPending() const { return m_PendingPayload; }

private:
    void SetCurrentByteSize(int32_t size);

    TypeTree& m_Tree;
    TypeTreeIterator m_Current; // null before the first field and after the root closes
    bool m_RootUsed;
    // Open fields that could not be recorded (too deep, or a second root).
    int32_t m_SkippedDepth;
    int32_t m_Index;
    const char* m_ObjectStart;
    int32_t m_ObjectSize;
    const char* m_ManagedStart;
    int32_t m_ManagedSize;
    bool m_PendingPayload;
};
