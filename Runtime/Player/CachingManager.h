#pragma once
// The download cache: a size-limited disk cache for data the player downloads or generates and
// keeps between runs. Caches are folders of "VirelCache" in the Library folder; each cached item
// is a folder inside a cache, described by an "__info" text file, and each cache keeps an
// "__info" of its own. Opening a cache indexes its items on a "ReadCacheIndex" thread, deleting
// items unused for 150 days; making room deletes the least recently used items first, skipping
// locked ones. "Temp" holds downloads in progress, each guarded by a "__lock" file.
//
// With no Library folder the cache is off: nothing is indexed, created or deleted. Deletions
// remove symbolic links, never what they point at. File names read from an item's info file
// are outside input: one that would leave the item folder is refused. Times are 64-bit seconds
// since 1970 in memory and in the files written; files written with 32-bit times still read.
//
// Threads: the manager is used from the main thread; each cache's index, byte count and info
// files are shared with its index thread under the cache's mutex. Item folders are created
// under one process-wide mutex. Failures answer false or the empty path; nothing throws.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Core/Threads/Thread.h"

#include <atomic>
#include <cstdint>

class Cache
{
public:
    static constexpr int64_t kExpirationDelaySeconds = 12960000; // 150 days
    static constexpr int64_t kUnlimitedBytes = 0x7FFFFFFFFFFFFFFFLL;

    struct Item
    {
        core::string path;
        int64_t size;
        int64_t time;
    };

    Cache(const core::string& name, const core::string& folder, int64_t maximumBytes, bool enabled);
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    void Retain() { m_References.fetch_add(1, std::memory_order_relaxed); }
    // At zero the index thread is stopped and the cache freed.
    void Release();

    // Reads the cache info and, with startThread, indexes the items on "ReadCacheIndex".
    void OpenIndex(bool startThread);
    // Waits until the index thread has finished (tests, shutdown).
    void WaitForIndex();
    bool IsIndexComplete() const { return m_IndexComplete.load(std::memory_order_acquire); }

    // <cache folder>/<item name>; with create, made (with missing parents) when absent. The
    // empty path when the name would leave the cache, the cache is off or creation fails.
    core::string GetItemFolder(const core::string& itemName, bool create);

    // Indexes one item (deleting it when it expired).
    void AddItem(const core::string& path, int64_t size);
    void TouchItem(const core::string& path, int64_t time);
    // Deletes least recently used, unlocked items until bytes fit; whether they fit now.
    bool EnsureSpace(int64_t bytes);

    const core::string& GetName() const { return m_Name; }
    const core::string& GetFolder() const { return m_Folder; }
    int32_t GetHandle() const { return m_Handle; }
    int64_t GetExpiration() const { return m_Expiration; }
    int64_t GetBytesUsed();
    int64_t GetMaximumBytes() const { return m_MaximumBytes; }
    // A copy of the index, least recently used first.
    dynamic_array<Item> GetIndex();
    // Rewrites the cache info file (when the cache is writable and its folder exists).
    bool WriteInfo();

    // Through Release only.
    ~Cache();

private:
    static void* IndexThread(void* self);
    void RunIndex();
    void InsertNoLock(const Item& item);

    std::atomic<int32_t> m_References{1};
    int32_t m_Handle;
    bool m_ReadOnly = false;
    bool m_Enabled;
    core::string m_Name;
    core::string m_Folder;
    int64_t m_Expiration = 0x7FFFFFFF;
    int64_t m_BytesUsed = 0;
    int64_t m_MaximumBytes;
    Thread m_Thread;
    Mutex m_Mutex;
    std::atomic<bool> m_IndexComplete{false};
    dynamic_array<Item> m_Index;
};

class CachingManager
{
public:
    // The caches live in root; an empty root turns the cache off.
    explicit CachingManager(const core::string& root);
    ~CachingManager();
    CachingManager(const CachingManager&) = delete;
    CachingManager& operator=(const CachingManager&) = delete;

    // Releases every cache, adds the default cache "Shared" (unlimited) and cleans "Temp".
    void Reset();
    Cache* AddCache(const core::string& name, int64_t maximumBytes);
    Cache* GetCurrentCache() const { return m_Current; }
    bool IsEnabled() const { return m_Enabled; }
    const core::string& GetRoot() const { return m_Root; }
    // <root>/<name> (created with create) when the name is not empty or create is set, else
    // the root. Empty when the cache is off or the name would leave the root.
    core::string GetCacheFolder(const core::string& name, bool create) const;
    // Deletes each entry of <root>/Temp unless its "__lock" file is locked.
    void CleanTemporaryDownloads();

private:
    void ReleaseCaches();

    core::string m_Root;
    dynamic_array<Cache*> m_Caches;
    Cache* m_Current = nullptr;
    bool m_Enabled = false;
};

// The Library folder joined with "VirelCache"; empty when the Library folder is unknown.
core::string GetCacheRoot();
// The manager over GetCacheRoot, made (and Reset) on first use; destroyed by DestroyCachingManager.
CachingManager& GetCachingManager();
void DestroyCachingManager();

// Seconds since 1970.
int64_t GetCacheTimeNow();
// Marks a file the cache wrote as one the device's backup leaves out.
bool ExcludeCacheFileFromBackup(const core::string& path);

// The item info file: "-1", the last-access time, the file count and the names.
bool ReadItemInfo(const core::string& itemFolder, int64_t& time, dynamic_array<core::string>* files);
bool WriteItemInfo(const core::string& itemFolder, const dynamic_array<core::string>& files, int64_t time);
bool WriteItemInfo(const core::string& itemFolder, const dynamic_array<core::string>& files);
// The cache info file: expiration, format version 1, the oldest item's time. A one-line file
// gives the expiration alone; a bad version or a missing third line fails after it.
bool ReadCacheInfo(const core::string& cacheFolder, int64_t& expiration, int64_t* oldestTime);
bool WriteCacheInfo(const core::string& cacheFolder, int64_t expiration, int64_t oldestTime);
