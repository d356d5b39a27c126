#pragma once
// The process-wide map from a texture id to the device back end's record of that texture (the
// OpenGL ES device's texture record, a native texture object elsewhere). Created on the main
// thread when the graphics device is initialised and destroyed after the device is, while no
// rendering runs. In between, any thread may look ids up (render jobs, the render thread) under
// the reader side of the table's spin lock; setting and erasing take the writer side. The table
// does not own the records it points to. Ids -1 and -2 mark empty and deleted buckets and are
// refused with a logged error; so is every operation while the table does not exist.

#include "Runtime/Core/Threads/ReadWriteSpinLock.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstddef>
#include <cstdint>

class TextureHandleTable
{
public:
    static constexpr TextureHandle kEmptyKey = TextureHandle(0xFFFFFFFFu);   // -1
    static constexpr TextureHandle kDeletedKey = TextureHandle(0xFFFFFFFEu); // -2
    static constexpr size_t kMinimumBucketCount = 32;

    // Makes the empty table (32 buckets) and frees the lock; false, logged, if it exists already.
    static bool Create();
    // Frees the table; nothing to do if it does not exist.
    static void Destroy();
    static bool IsCreated();

    // Stores the record for the id, inserting the id when absent (writer lock).
    static bool SetDeviceTexture(TextureHandle texture, void* record);
    // The record stored for the id, or null when there is none (reader lock).
    static void* FindDeviceTexture(TextureHandle texture);
    // Forgets the id; false when it was not there (writer lock).
    static bool EraseDeviceTexture(TextureHandle texture);

    // For diagnostics and tests: entries held and buckets allocated (reader lock).
    static size_t GetCount();
    static size_t GetBucketCount();
    static ReadWriteSpinLock& GetLock();
};
