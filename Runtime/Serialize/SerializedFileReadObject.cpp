#include "Runtime/Serialize/SerializedFile.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/CacheReaderBase.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <cstdint>

namespace
{
// The layout states of a type entry.
const int32_t kLayoutNotCompared = -1;
const int32_t kLayoutSame = 0;
const int32_t kLayoutDifferent = 1;

// The read mode of the loading paths.
const int kReadModeFromDisk = 1;
} // namespace

// The cursor stopped: a block of the file could not be read (or came back short), or the data
// ran past the object's bytes. What was read is not the object, so the read fails.
bool SerializedFile::ReportUnreadable(int64_t localId, int32_t classId) const
{
    ErrorStringMsg("The object %lld (class %d) of the serialized file \"%s\" could not be read: its data is damaged "
                   "or the file could not be read. The object is not loaded.",
                   static_cast<long long>(localId), classId, m_Reader->GetPathName().c_str());
    return false;
}

bool SerializedFile::ReadObject(int64_t localId, int readMode, bool loadedFromFile, const TypeTree** outTypeTree,
                                bool* outLayoutChanged, SerializedObjectTarget& target)
{
    if (outLayoutChanged != nullptr)
        *outLayoutChanged = false;
    const ObjectInfo* info = FindObject(localId);
    if (info == nullptr)
        return false;
    if (outTypeTree != nullptr)
        *outTypeTree = nullptr;

    if (info->typeIndex >= m_Types.size() || m_Reader == nullptr)
    {
        ErrorStringMsg("The object %lld of the serialized file \"%s\" cannot be read: %s.",
                       static_cast<long long>(localId), m_Reader != nullptr ? m_Reader->GetPathName().c_str() : "",
                       m_Reader == nullptr ? "the file has no reader" : "its type entry is missing");
        return false;
    }
    SerializedType& type = m_Types[info->typeIndex];
    const TypeTree* storedTree = m_TypeTreesEnabled ? type.m_TypeTree : nullptr;

    // Data in the other byte order can only be read field by field through the stored tree: the
    // streamed read takes every value as the machine stores it.
    if (m_ByteSwapped && storedTree == nullptr)
    {
        ErrorStringMsg(
            "The object %lld (class %d) of the serialized file \"%s\" cannot be read: the file has the other "
            "byte order and no type tree to convert its data with. The object keeps its defaults.",
            static_cast<long long>(localId), type.m_ClassID, m_Reader->GetPathName().c_str());
        return false;
    }

    uint32_t flags = m_TransferFlags | kTransferFileData;
    if (m_ByteSwapped)
        flags |= kTransferOtherByteOrder;
    if (readMode == kReadModeFromDisk)
        flags |= kTransferLoadingThread;

    // One comparison per type entry, against the tree the running class gives for this object.
    if (storedTree != nullptr && type.m_CompareAllowed && type.m_LayoutState == kLayoutNotCompared)
    {
        TypeTree running(kMemTypeTree);
        {
            TypeTreeTransfer transfer(running, m_TransferFlags | kTransferLayoutComparison);
            target.GenerateTypeTree(transfer);
        }
        type.m_LayoutState = TypeTree::IsEqual(storedTree->Root(), running.Root()) ? kLayoutSame : kLayoutDifferent;
    }

    target.SetLoadedFromFile(loadedFromFile);

    const uint64_t position = static_cast<uint64_t>(m_StartOffset) + info->byteStart;
    const uint64_t size = info->byteSize;

    if (storedTree != nullptr && (type.m_LayoutState != kLayoutSame || m_ByteSwapped))
    {
        CheckedReadTransfer transfer(flags, target.GetMemoryLabel());
        transfer.SetupRead(*m_Reader, position, size, *storedTree);
        target.ResetToDefaults();
        target.TransferCheckedRead(transfer);
        const uint64_t end = transfer.EndRead();
        if (outLayoutChanged != nullptr)
            *outLayoutChanged = true;
        if (transfer.HasError())
            return ReportUnreadable(localId, type.m_ClassID);
        const int64_t bytesRead = static_cast<int64_t>(end - position);
        // Fewer bytes are normal here: fields the class no longer has are skipped.
        if (bytesRead > static_cast<int64_t>(size))
            target.ReportLayoutMismatch(type.m_ClassID, bytesRead, static_cast<int64_t>(size));
    }
    else
    {
        // The transfer's user data carries the object's label for the classes that allocate
        // while they read.
        BinaryReadTransfer transfer(flags, reinterpret_cast<void*>(static_cast<uintptr_t>(target.GetMemoryLabel())));
        StreamReadCursor& cursor = transfer.GetCursor();
        cursor.Open(*m_Reader, position, size);
        cursor.AttachResourceImages(m_ResourceImages);
        target.TransferRead(transfer);
        const uint64_t end = cursor.Close();
        if (cursor.HasError())
            return ReportUnreadable(localId, type.m_ClassID);
        const int64_t bytesRead = static_cast<int64_t>(end - position);
        if (bytesRead != static_cast<int64_t>(size))
            target.ReportLayoutMismatch(type.m_ClassID, bytesRead, static_cast<int64_t>(size));
    }

    if (outTypeTree != nullptr)
        *outTypeTree = storedTree;

    if ((m_TransferFlags & kSerializedFileTransferFlagBuiltinResources) != 0)
        target.SetBuiltinResourceHideFlags();
    return true;
}
