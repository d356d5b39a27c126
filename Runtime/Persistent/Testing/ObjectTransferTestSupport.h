#pragma once
// Test support for stored objects (settings managers, asset bundles): runs an object through
// each transfer kind over bytes in memory, and builds "older" stored records from a stand-in
// struct. Main thread; the objects stay the caller's.

#include "Runtime/Objects/Object.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace SettingsTransfer
{
template <typename Fill> std::vector<uint8_t> WriteWith(Fill&& fill)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    fill(transfer);
    EXPECT_TRUE(transfer.GetCursor().Finish());
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    if (!bytes.empty())
        writer.CopyTo(bytes.data());
    return bytes;
}

inline std::vector<uint8_t> Write(Object& object)
{
    return WriteWith([&](BinaryWriteTransfer& transfer) { object.VirtualTransferWrite(transfer); });
}

// The streamed read of an object (any Transfer of a record through read), with the transfer
// flags; true when it met no error and consumed exactly the bytes.
template <typename Read> bool ReadWith(const std::vector<uint8_t>& bytes, uint32_t flags, Read&& read)
{
    const uint8_t* block = bytes.data();
    MemoryCacherReadBlocks reader(&block, bytes.size(), bytes.size());
    BinaryReadTransfer transfer(flags);
    transfer.GetCursor().Open(reader, 0, bytes.size());
    read(transfer);
    const bool ok = !transfer.HasError();
    return transfer.GetCursor().Close() == bytes.size() && ok;
}

inline bool Read(const std::vector<uint8_t>& bytes, Object& object, uint32_t flags = 0)
{
    return ReadWith(bytes, flags, [&](BinaryReadTransfer& transfer) { object.VirtualTransferRead(transfer); });
}

template <typename Record> bool ReadStoredRecord(const std::vector<uint8_t>& bytes, Record& record)
{
    return ReadWith(bytes, 0, [&](BinaryReadTransfer& transfer) { record.Transfer(transfer); });
}

inline TypeTree Tree(Object& object)
{
    TypeTree tree;
    GenerateObjectTypeTree(object, tree, 0);
    return tree;
}

// The checked read of bytes described by a stored tree, with the transfer flags; true when it
// met no error.
template <typename Read>
bool CheckedReadWith(const std::vector<uint8_t>& bytes, const TypeTree& stored, uint32_t flags, Read&& read)
{
    const uint8_t* block = bytes.data();
    MemoryCacherReadBlocks reader(&block, bytes.size(), bytes.size());
    CheckedReadTransfer transfer(flags);
    transfer.SetupRead(reader, 0, bytes.size(), stored);
    read(transfer);
    const bool ok = !transfer.HasError();
    transfer.EndRead();
    return ok;
}

inline bool CheckedRead(const std::vector<uint8_t>& bytes, const TypeTree& stored, Object& object, uint32_t flags = 0)
{
    return CheckedReadWith(bytes, stored, flags,
                           [&](CheckedReadTransfer& transfer) { TransferObjectCheckedRead(object, transfer); });
}

// A record written under the root "Base" of its own type name (TypeTreeTransfer::TransferRoot).
template <typename Record>
bool CheckedReadStoredRecord(const std::vector<uint8_t>& bytes, const TypeTree& stored, Record& record,
                             uint32_t flags = 0)
{
    return CheckedReadWith(bytes, stored, flags,
                           [&](CheckedReadTransfer& transfer)
                           {
                               transfer.BeginTransfer("Base", Record::GetTypeString(), nullptr, false);
                               record.Transfer(transfer);
                               transfer.EndTransfer();
                           });
}

// A stand-in record: its Transfer names the fields an older build stored, under the root name
// and type of the real class.
template <typename Record>
void StoredForm(Record& record, const char* typeName, std::vector<uint8_t>& bytes, TypeTree& tree)
{
    bytes = WriteWith([&](BinaryWriteTransfer& transfer) { record.Transfer(transfer); });
    TypeTreeTransfer transfer(tree, 0);
    transfer.TransferRoot(record, typeName);
}

// Maps each visited reference through a table (unknown ids stay) and records the visits.
class MapReferences : public GenerateIDFunctor
{
public:
    std::map<int32_t, int32_t> table;
    std::vector<int32_t> visited;

    int32_t GenerateInstanceID(int32_t instanceId, uint32_t) override
    {
        visited.push_back(instanceId);
        std::map<int32_t, int32_t>::const_iterator found = table.find(instanceId);
        return found != table.end() ? found->second : instanceId;
    }
};

inline void Remap(Object& object, MapReferences& functor)
{
    RemapTransfer transfer(0, &functor, true);
    object.VirtualTransferRemap(transfer);
}

// "name:type" of each child of the root, in order.
inline std::vector<std::string> RootFields(const TypeTree& tree)
{
    std::vector<std::string> fields;
    for (TypeTreeIterator it = tree.Root().Children(); !it.IsNull(); it = it.Next())
        fields.push_back(std::string(it.Name()) + ":" + it.Type());
    return fields;
}

inline TypeTreeIterator Child(const TypeTreeIterator& parent, const char* name)
{
    for (TypeTreeIterator it = parent.Children(); !it.IsNull(); it = it.Next())
    {
        if (std::strcmp(it.Name(), name) == 0)
            return it;
    }
    return TypeTreeIterator();
}

inline bool IsAligned(const TypeTreeIterator& field)
{
    return (field.GetNode()->m_MetaFlag & kTypeTreeAlignBytes) != 0;
}
} // namespace SettingsTransfer
