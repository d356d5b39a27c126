#pragma once
// Reads a file in blocks through the asynchronous read manager. Two block buffers are kept;
// with read-ahead on, locking block b queues the read of block b + 1 into the other buffer on
// the read manager's thread, so the next block is usually resident when the cursor gets there.
// The file's length is taken once, when the cacher is constructed.
//
// The cacher and the cursors over it are used by one thread at a time; a buffer whose read is in
// progress belongs to the read manager's thread until the read is done, and LockCacheBlock waits
// for that before handing it out. At most one block is locked at a time by a cursor; a block is
// never read into a buffer that is locked. A block read that fails or comes back short logs an
// error naming the block and the file, and the block is handed out empty, so the cursor reading
// it fails. Destruction waits for the reads still in
// progress and closes the read manager's cached handle of the file.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Serialize/CacheReaderBase.h"

class FileCacherRead : public CacheReaderBase
{
public:
    FileCacherRead(MemoryLabel label, const char* path, uint64_t blockSize, bool readAhead);
    ~FileCacherRead() override;
    FileCacherRead(const FileCacherRead&) = delete;
    FileCacherRead& operator=(const FileCacherRead&) = delete;

    // Reads synchronously into destination. A range past the end of the file logs
    // "m_FileSize - position < size"; what lies past the end is zeroed.
    bool DirectRead(void* destination, uint64_t position, uint64_t size) override;
    void LockCacheBlock(int32_t block, const uint8_t** start, const uint8_t** end) override;
    void UnlockCacheBlock(int32_t block) override;
    uint64_t GetCacheSize() const override { return m_BlockSize; }
    core::string GetPathName() const override { return m_Path; }
    uint64_t GetFileLength() const override { return m_FileLength; }

    // The block held by each buffer (-1 for none), for diagnostics and tests.
    int32_t GetSlotBlock(int slot) const { return m_Slots[slot].block; }

private:
    struct Slot
    {
        uint8_t* buffer;
        int32_t block;
        bool locked;
        bool checked; // the outcome of the last read was looked at
        AsyncReadCommand command;
    };

    int FindSlot(int32_t block);
    bool StartRead(Slot& slot, int32_t block, bool async);

    MemoryLabel m_Label;
    uint64_t m_BlockSize;
    uint64_t m_FileLength;
    core::string m_Path;
    bool m_ReadAhead;
    Slot m_Slots[2];
    AsyncReadCommand m_DirectCommand;
};
