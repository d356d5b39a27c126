/*
 * Serves blocks of a file from two buffers and sends larger or unaligned ranges straight to the
 * caller's memory. LockCacheBlock finds or loads the block through FindSlot, waits for its read,
 * marks the buffer locked and may then start reading the following block. StartRead fills in the
 * command for both the synchronous and the queued case. A slot's command must stay in place, and
 * its buffer allocated, until its read has finished.
 */
#include "Runtime/Serialize/FileCacherRead.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileSystemEntry.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr int kCorruptedFileLogMode = 0x8011;

bool InProgress(const AsyncReadCommand& command)
{
    return command.GetStatus() == kAsyncReadInProgress;
}
} // namespace

FileCacherRead::FileCacherRead(MemoryLabel label, const char* path, uint64_t blockSize, bool readAhead)
    : m_Label(label), m_BlockSize(blockSize), m_FileLength(0), m_Path(label), m_ReadAhead(readAhead)
{
    FileSystem* fileSystem = GetFileSystem();
    m_Path = fileSystem != nullptr ? fileSystem->ResolveAbsolutePath(path) : core::string(path);
    FileSystemEntry entry(m_Path.c_str());
    m_FileLength = entry.Size();
    if (m_BlockSize == 0)
        ErrorStringMsg("The file '%s' is read with a block size of 0", m_Path.c_str());
    for (Slot& slot : m_Slots)
    {
        // A block size of 0 still gets a one-byte buffer, which gives LockCacheBlock an address
        // for the empty block it hands out.
        slot.buffer = static_cast<uint8_t*>(VIREL_MALLOC_ALIGNED(label, m_BlockSize == 0 ? 1 : m_BlockSize, 16));
        slot.block = -1;
        slot.locked = false;
        slot.checked = true;
    }
}

FileCacherRead::~FileCacherRead()
{
    // Both reads must be over before either buffer is freed, since a read in progress still writes
    // into its buffer.
    for (Slot& slot : m_Slots)
        AsyncReadWaitForCommand(slot.command);
    for (Slot& slot : m_Slots)
        VIREL_FREE(m_Label, slot.buffer);
    AsyncReadCloseFile(m_Path.c_str());
}

bool FileCacherRead::DirectRead(void* destination, uint64_t position, uint64_t size)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    // With a length of 100, a read of 30 bytes at 90 gives 10 here; the other 20 are zeroed and
    // the call returns false. The position is compared first because the unsigned subtraction
    // would wrap past the end.
    const uint64_t inside = position >= m_FileLength ? 0 : std::min(size, m_FileLength - position);
    if (inside < size)
    {
        LogMessage("m_FileSize - position < size", 0, __FILE__, __LINE__, kCorruptedFileLogMode);
        std::memset(out + inside, 0, static_cast<size_t>(size - inside));
    }
    if (inside == 0)
        return size == 0;
    m_DirectCommand.path = m_Path;
    m_DirectCommand.buffer = out;
    m_DirectCommand.size = inside;
    m_DirectCommand.offset = position;
    AsyncReadSyncRequest(m_DirectCommand);
    return inside == size && m_DirectCommand.GetStatus() == kAsyncReadDone;
}

bool FileCacherRead::StartRead(Slot& slot, int32_t block, bool async)
{
    const uint64_t offset = static_cast<uint64_t>(block) * m_BlockSize;
    // Leaves the slot as it was, so a read-ahead beyond the last block changes nothing.
    if (block < 0 || offset >= m_FileLength)
        return false;
    slot.command.path = m_Path;
    slot.command.buffer = slot.buffer;
    // The last block may be shorter: with 4096-byte blocks and a length of 10000, block 2 starts
    // at 8192 and has 1808 bytes.
    slot.command.size = std::min(m_BlockSize, m_FileLength - offset);
    slot.command.offset = offset;
    // Set before the read finishes, so that FindSlot recognises a block still on its way and it is
    // waited for, not read twice.
    slot.block = block;
    slot.checked = false;
    if (async)
    {
        AsyncReadRequest(slot.command);
        return true;
    }
    AsyncReadSyncRequest(slot.command);
    return slot.command.GetStatus() == kAsyncReadDone;
}

int FileCacherRead::FindSlot(int32_t block)
{
    for (int i = 0; i < 2; ++i)
        if (m_Slots[i].block == block)
            return i;

    // A locked buffer is in use by a caller and is never read into.
    int chosen = -1;
    // Takes a buffer that is free at once, if there is one, and leaves a running read-ahead
    // undisturbed.
    for (int i = 1; i >= 0 && chosen < 0; --i)
        if (!m_Slots[i].locked && !InProgress(m_Slots[i].command))
            chosen = i;
    // Reached without a choice only when no unlocked buffer is idle; then the first unlocked one
    // is waited for.
    for (int i = 0; i < 2 && chosen < 0; ++i)
    {
        if (!m_Slots[i].locked)
        {
            AsyncReadWaitForCommand(m_Slots[i].command);
            chosen = i;
        }
    }
    if (chosen < 0)
    {
        ErrorStringMsg("Both block buffers of '%s' are locked; block %d replaces block %d", m_Path.c_str(), block,
                       m_Slots[1].block);
        chosen = 1;
        AsyncReadWaitForCommand(m_Slots[1].command);
    }
    StartRead(m_Slots[chosen], block, false);
    return chosen;
}

void FileCacherRead::LockCacheBlock(int32_t block, const uint8_t** start, const uint8_t** end)
{
    if (block < 0 || m_BlockSize == 0 || static_cast<uint64_t>(block) * m_BlockSize >= m_FileLength)
    {
        *start = *end = m_Slots[0].buffer;
        return;
    }
    const int index = FindSlot(block);
    Slot& slot = m_Slots[index];
    // The block may come from a read-ahead that is still running.
    AsyncReadWaitForCommand(slot.command);
    const bool failed = slot.command.GetStatus() != kAsyncReadDone;
    // Reports a failure once per read; locking the failed block again hands it out empty without
    // another message.
    if (!slot.checked)
    {
        slot.checked = true;
        if (failed)
            ErrorStringMsg("Could not read block %d of the file '%s'", block, m_Path.c_str());
    }
    slot.locked = true;
    *start = slot.buffer;
    // A block that could not be read (or only in part) is handed out empty: zeros would read as
    // valid data, while missing bytes make the cursor over it fail.
    *end = failed ? slot.buffer : slot.buffer + slot.command.size;

    if (m_ReadAhead)
    {
        Slot& other = m_Slots[1 - index];
        // Skipped when the next block is already held or being read, and when the other buffer is
        // busy or locked.
        if (!InProgress(other.command) && !other.locked && other.block != block + 1)
            StartRead(other, block + 1, true);
    }
}

void FileCacherRead::UnlockCacheBlock(int32_t block)
{
    for (Slot& slot : m_Slots)
        if (slot.block == block)
            slot.locked = false;
}
