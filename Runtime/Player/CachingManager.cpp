/*
 * Keeps a disk cache of item folders below one root and decides what gets deleted from it. Opening
 * a cache reads its info file, then an index thread measures the item folders, deletes expired
 * ones and inserts the others into an in-memory list ordered by last-access time. That list and
 * the byte total are shared under the cache's mutex, and making room walks the list from its
 * oldest end. The manager owns one reference to each cache it adds and must be reset before it is
 * enabled. Small text files carry access times and file names from one run to the next.
 */
#include "Runtime/Player/CachingManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Files/File.h"
#include "Runtime/Files/FileSystemEntry.h"
#include "Runtime/Files/FileSystemHandler.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/LocalFileSystemHandler.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{
const char kCacheFolderName[] = "VirelCache";
const char kDefaultCacheName[] = "Shared";
// The same name is used at two levels with different layouts: in an item folder the first line is
// a negative marker, in a cache folder it is the expiration time.
const char kInfoFileName[] = "__info";
const char kTempFolderName[] = "Temp";
const char kLockFileName[] = "__lock";
const int kCacheInfoVersion = 1;
// The handler's attribute bit that sets and clears the device-backup exclusion.
const int kFileAttributeExcludeFromBackup = 8;

// Incremented before use, so the first cache gets handle 1.
std::atomic<int32_t> s_NextCacheHandle{0};
Mutex* s_FolderMutex = nullptr;
CachingManager* s_CachingManager = nullptr;

Mutex& GetFolderMutex()
{
    // Made once, by the main thread's first use of the cache, before any index thread runs.
    if (s_FolderMutex == nullptr)
        s_FolderMutex = VIREL_NEW(Mutex, kMemDefault)();
    return *s_FolderMutex;
}

// The lines of a text, each without its "\n"; a last line without one counts too.
dynamic_array<core::string> SplitLines(const core::string& text)
{
    // An empty text gives no lines, and an empty line in the middle is kept: "a\n\nb" gives "a",
    // "" and "b", while "a\n" gives just "a". Callers address lines by position, so dropping empty
    // ones would shift the fields.
    dynamic_array<core::string> lines(kMemTempAlloc);
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == core::string::npos)
            end = text.size();
        lines.push_back(core::string(text.c_str() + start, end - start, kMemTempAlloc));
        start = end + 1;
    }
    return lines;
}

// Reads a decimal number at the start of the line and ignores what follows the digits. On failure
// value is left as it was.
bool ParseInteger(const core::string& line, int64_t& value)
{
    if (line.empty())
        return false;
    // strtoll reports overflow through errno and does not clear it on success, so an old ERANGE
    // would make a good number look out of range.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(line.c_str(), &end, 10);
    if (end == line.c_str() || errno == ERANGE)
        return false;
    value = parsed;
    return true;
}

// A file name of an item must name a file inside the item folder.
bool IsSafeFileName(const core::string& name)
{
    // Names are stored one per line, so a line break inside a name would shift the names after it
    // when the file is read back.
    return name != "." && name != ".." && name.find('/') == core::string::npos &&
           name.find('\\') == core::string::npos && name.find('\n') == core::string::npos;
}

// A relative path below its folder: no absolute path and no ".." component.
bool StaysInside(const core::string& relative)
{
    if (relative.empty() || relative[0] == '/' || relative[0] == '\\')
        return false;
    size_t start = 0;
    // The comparison includes size() so that the component after a final slash is also visited.
    // For "a/.." the parts are "a" (0 to 1) and ".." (2 to 4), and the second refuses the path;
    // "a..b" is a single ordinary part and passes.
    while (start <= relative.size())
    {
        size_t end = relative.find('/', start);
        if (end == core::string::npos)
            end = relative.size();
        const core::string part(relative.c_str() + start, end - start, kMemTempAlloc);
        if (part == ".." || part.find('\\') != core::string::npos)
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

bool ExcludeCacheFileFromBackup(const core::string& path)
{
    return SetFileFlags(path.c_str(), kFileAttributeExcludeFromBackup, kFileAttributeExcludeFromBackup);
}

namespace
{
bool WriteWholeFile(const core::string& path, const core::string& text)
{
    File file;
    if (!file.Open(path.c_str(), FileWrite))
        return false;
    // The file has to exist before it can be marked, hence after Open. The result is ignored: a
    // failed mark does not fail the write.
    ExcludeCacheFileFromBackup(path);
    const bool written = text.empty() || file.Write(text.data(), text.size());
    // Close comes first in the expression so that it runs even after a failed write; a failing
    // Close also makes the whole write fail.
    return file.Close() && written;
}

bool IsSymbolicLinkPath(const core::string& path)
{
    FileSystemEntry entry(ResolveAbsolutePath(path.c_str()).c_str());
    FileSystemHandler* handler = entry.GetFileSystemHandler();
    return handler != nullptr && handler->IsSymbolicLink(entry);
}

// Deletes a folder and what is in it; a symbolic link is removed, never followed.
bool DeleteInside(const core::string& path)
{
    return DeletePath(path.c_str());
}

// Sums the files directly in each folder below `folder` (links are not followed); every folder
// with a non-zero sum is an entry.
void MeasureFolder(const core::string& folder, dynamic_array<Cache::Item>& items)
{
    FileSystem* fileSystem = GetFileSystem();
    if (fileSystem == nullptr)
        return;
    FileEntryInfoList listing(kMemTempAlloc);
    fileSystem->Enumerate(ResolveAbsolutePath(folder.c_str()).c_str(), listing, false, kFileListKeepAll);
    int64_t sum = 0;
    for (size_t i = 0; i < listing.size(); ++i)
    {
        const FileEntryInfo& info = listing[i];
        if (info.isSymbolicLink)
            continue;
        if (info.isDirectory)
            MeasureFolder(core::string(info.path, kMemTempAlloc), items);
        else
            sum += static_cast<int64_t>(GetFileLength(info.path));
    }
    // The sum covers the files directly in this folder, its info file included, while subfolders
    // add entries of their own before it. With 10 bytes in "x" and 5 in "x/y", the list gets "x/y"
    // with 5, then "x" with 10. The time stays 0 here because AddItem reads it from the info file.
    if (sum != 0)
        items.push_back({folder, sum, 0});
}
} // namespace

int64_t GetCacheTimeNow()
{
    return static_cast<int64_t>(std::time(nullptr));
}

// Passing null for files reads the time alone and accepts a file that ends after its second line.
// time is set before the names are checked, so it can hold the stored value even when the answer
// is false.
bool ReadItemInfo(const core::string& itemFolder, int64_t& time, dynamic_array<core::string>* files)
{
    core::string text(kMemTempAlloc);
    if (!ReadTextFile(JoinPath(itemFolder, core::string(kInfoFileName)).c_str(), text))
        return false;
    const dynamic_array<core::string> lines = SplitLines(text);
    int64_t marker = 0;
    // An item info file must start with a negative number; a file starting with zero or a positive
    // one is refused.
    if (lines.empty() || !ParseInteger(lines[0], marker) || marker >= 0)
        return false;
    int64_t stored = 0;
    if (lines.size() < 2 || !ParseInteger(lines[1], stored))
        return false;
    time = stored;
    if (files == nullptr)
        return true;
    int64_t count = 0;
    if (lines.size() < 3 || !ParseInteger(lines[2], count))
        return false;
    if (count <= 0)
        return true;
    // The count comes from the file: only the names it really holds are taken.
    if (count > static_cast<int64_t>(lines.size() - 3))
    {
        ErrorStringMsg("The cache item info '%s' lists %lld files but holds %d names.", itemFolder.c_str(),
                       static_cast<long long>(count), static_cast<int>(lines.size() - 3));
        return false;
    }
    files->clear();
    for (int64_t i = 0; i < count; ++i)
    {
        const core::string& name = lines[static_cast<size_t>(3 + i)];
        if (!IsSafeFileName(name))
        {
            ErrorStringMsg("The cache item info '%s' names a file outside its folder: '%s'.", itemFolder.c_str(),
                           name.c_str());
            files->clear();
            return false;
        }
        files->push_back(name);
    }
    return true;
}

bool WriteItemInfo(const core::string& itemFolder, const dynamic_array<core::string>& files, int64_t time)
{
    // For two files the text is "-1", the time, "2" and then the two names, each on its own line.
    // The names are checked while the text is built, before the file is opened, so a refused name
    // leaves an existing info file unchanged.
    core::string text = Format("-1\n%lld\n%d\n", static_cast<long long>(time), static_cast<int>(files.size()));
    for (const core::string& name : files)
    {
        if (!IsSafeFileName(name))
        {
            ErrorStringMsg("Cannot record the cache file name '%s': it would leave its item folder.", name.c_str());
            return false;
        }
        text += name;
        text += "\n";
    }
    return WriteWholeFile(JoinPath(itemFolder, core::string(kInfoFileName)), text);
}

bool WriteItemInfo(const core::string& itemFolder, const dynamic_array<core::string>& files)
{
    return WriteItemInfo(itemFolder, files, GetCacheTimeNow());
}

bool ReadCacheInfo(const core::string& cacheFolder, int64_t& expiration, int64_t* oldestTime)
{
    core::string text(kMemTempAlloc);
    if (!ReadTextFile(JoinPath(cacheFolder, core::string(kInfoFileName)).c_str(), text))
        return false;
    const dynamic_array<core::string> lines = SplitLines(text);
    int64_t stored = 0;
    if (lines.empty() || !ParseInteger(lines[0], stored))
        return false;
    // Handed out before the other lines are checked, so the caller may have a new expiration
    // although the answer is false. A one-line file succeeds without touching oldestTime.
    expiration = stored;
    if (lines.size() == 1)
        return true;
    int64_t version = 0;
    int64_t oldest = 0;
    // Any positive version is accepted, not just the one written by WriteCacheInfo.
    if (!ParseInteger(lines[1], version) || version <= 0 || lines.size() < 3 || !ParseInteger(lines[2], oldest))
        return false;
    if (oldestTime != nullptr)
        *oldestTime = oldest;
    return true;
}

bool WriteCacheInfo(const core::string& cacheFolder, int64_t expiration, int64_t oldestTime)
{
    const core::string text = Format("%llu\n%d\n%llu\n", static_cast<unsigned long long>(expiration), kCacheInfoVersion,
                                     static_cast<unsigned long long>(oldestTime));
    return WriteWholeFile(JoinPath(cacheFolder, core::string(kInfoFileName)), text);
}

Cache::Cache(const core::string& name, const core::string& folder, int64_t maximumBytes, bool enabled)
    : m_Handle(++s_NextCacheHandle), m_Enabled(enabled), m_Name(name), m_Folder(folder), m_MaximumBytes(maximumBytes),
      m_Index(kMemDefault)
{
    m_Thread.SetName("ReadCacheIndex");
}

Cache::~Cache()
{
    // Setting the flag makes the loop in RunIndex stop before its next item. The thread works on
    // this object's members, so it must have ended before they are destroyed.
    m_IndexComplete.store(true, std::memory_order_release);
    if (m_Thread.IsRunning())
        m_Thread.WaitForExit(kThreadWaitSignalQuit);
}

void Cache::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes writes by earlier releasers visible before the cache is
    // destroyed.
    if (m_References.fetch_sub(1, std::memory_order_acq_rel) == 1)
        VIREL_DELETE(this, kMemDefault);
}

void Cache::OpenIndex(bool startThread)
{
    // The default is 150 days from now; a readable first line of the info file replaces it.
    m_Expiration = GetCacheTimeNow() + kExpirationDelaySeconds;
    int64_t stored = 0;
    if (m_Enabled && ReadCacheInfo(m_Folder, stored, nullptr))
        m_Expiration = stored;
    else if (m_Enabled)
    {
        // A file that fails after its first line still gave the expiration.
        int64_t partial = 0;
        core::string text(kMemTempAlloc);
        if (ReadTextFile(JoinPath(m_Folder, core::string(kInfoFileName)).c_str(), text))
        {
            const dynamic_array<core::string> lines = SplitLines(text);
            if (!lines.empty() && ParseInteger(lines[0], partial))
                m_Expiration = partial;
        }
    }
    // Without a thread there is nothing to wait for, so the index counts as complete at once.
    if (!startThread || !m_Enabled)
    {
        m_IndexComplete.store(true, std::memory_order_release);
        return;
    }
    {
        // Emptied before the thread starts, since AddItem adds to the byte count and would
        // otherwise count the items of an earlier opening again.
        ScopedMutexLock lock(m_Mutex);
        m_Index.clear();
        m_BytesUsed = 0;
    }
    // Must be cleared before Run: a quick thread could finish and set the flag first, and clearing
    // it afterwards would leave the index incomplete for good. The thread's loop also takes a true
    // flag as its order to stop.
    m_IndexComplete.store(false, std::memory_order_release);
    if (!m_Thread.Run(&IndexThread, this))
        m_IndexComplete.store(true, std::memory_order_release);
}

void* Cache::IndexThread(void* self)
{
    static_cast<Cache*>(self)->RunIndex();
    return nullptr;
}

void Cache::RunIndex()
{
    dynamic_array<Item> found(kMemTempAlloc);
    FileSystem* fileSystem = GetFileSystem();
    if (fileSystem != nullptr)
    {
        FileEntryInfoList listing(kMemTempAlloc);
        fileSystem->Enumerate(ResolveAbsolutePath(m_Folder.c_str()).c_str(), listing, false, kFileListKeepAll);
        for (size_t i = 0; i < listing.size(); ++i)
        {
            // Files at the cache level (its info file) are not items; links are not followed.
            if (listing[i].isDirectory && !listing[i].isSymbolicLink)
                MeasureFolder(core::string(listing[i].path, kMemTempAlloc), found);
        }
    }
    // Items with equal times keep their insertion order in the index, so sorting by path first
    // makes that order independent of how the file system lists the folders.
    std::stable_sort(found.begin(), found.end(),
                     [](const Item& a, const Item& b) { return std::strcmp(a.path.c_str(), b.path.c_str()) < 0; });
    for (const Item& item : found)
    {
        if (IsIndexComplete() || m_Thread.IsQuitSignaled())
            break;
        AddItem(item.path, item.size);
    }
    // WriteInfo reads the front of the index, so the lock is held across it. The flag is set last,
    // with release order, so a thread that sees it true also sees the finished index. This part
    // runs after an early stop too.
    ScopedMutexLock lock(m_Mutex);
    WriteInfo();
    m_IndexComplete.store(true, std::memory_order_release);
}

void Cache::WaitForIndex()
{
    // Passes no quit signal, unlike the destructor, so the thread indexes its remaining items
    // before it ends.
    if (m_Thread.IsRunning())
        m_Thread.WaitForExit(0);
}

// Takes no lock itself although it reads m_Index; RunIndex calls it with m_Mutex held. The index
// is ordered by time, so its first item supplies the oldest time, and an empty index writes 0.
bool Cache::WriteInfo()
{
    if (m_ReadOnly || !m_Enabled || !DirectoryExists(m_Folder.c_str()))
        return false;
    return WriteCacheInfo(m_Folder, m_Expiration, m_Index.empty() ? 0 : m_Index[0].time);
}

core::string Cache::GetItemFolder(const core::string& itemName, bool create)
{
    if (!m_Enabled || !StaysInside(itemName))
        return core::string();
    const core::string folder = JoinPath(m_Folder, itemName);
    // Without create the path is only put together; a non-empty answer does not mean that the
    // folder exists.
    if (!create)
        return folder;
    // The existence check and the creation form one step under the mutex, so two threads asking
    // for the same folder do not both try to create it.
    ScopedMutexLock lock(GetFolderMutex());
    if (!DirectoryExists(folder.c_str()) && !CreateDirectoryRecursive(folder.c_str()))
        return core::string();
    return folder;
}

// The caller must hold m_Mutex. With times 10, 20, 20, 30 a new item of time 20 goes to position
// 3, before the 30. EnsureSpace relies on this order to meet the oldest items first.
void Cache::InsertNoLock(const Item& item)
{
    // Equal times keep insertion order: insert after the last item of the same time.
    Item* position = std::upper_bound(m_Index.begin(), m_Index.end(), item,
                                      [](const Item& a, const Item& b) { return a.time < b.time; });
    m_Index.insert(position, item);
}

void Cache::AddItem(const core::string& path, int64_t size)
{
    int64_t time = 0;
    // An item without a readable info file is kept with time 0, which puts it ahead of dated items
    // and so among the first to go when room is needed.
    if (!ReadItemInfo(path, time, nullptr))
        time = 0;
    // At a current time of 1,700,000,000 the limit is 1,687,040,000: an item last used before that
    // is deleted and never enters the index or the byte count. Time 0 means unknown and does not
    // expire.
    if (time > 0 && time < GetCacheTimeNow() - kExpirationDelaySeconds)
    {
        if (m_Enabled)
            DeleteInside(path);
        return;
    }
    // The index outlives the thread-local memory the index thread's paths come from.
    const Item item = {core::string(path.c_str(), path.size(), kMemDefault), size, time};
    ScopedMutexLock lock(m_Mutex);
    m_BytesUsed += size;
    InsertNoLock(item);
}

// Moves the first item with this path to the place its new time demands; an unknown path changes
// nothing. Just the index in memory changes, not the item's info file.
void Cache::TouchItem(const core::string& path, int64_t time)
{
    ScopedMutexLock lock(m_Mutex);
    for (size_t i = 0; i < m_Index.size(); ++i)
    {
        if (m_Index[i].path == path)
        {
            // Copied because the erase below destroys or overwrites the element in the array.
            Item item = m_Index[i];
            item.time = time;
            m_Index.erase(m_Index.begin() + i);
            InsertNoLock(item);
            return;
        }
    }
}

bool Cache::EnsureSpace(int64_t bytes)
{
    ScopedMutexLock lock(m_Mutex);
    // Subtracting the used bytes from the maximum avoids the overflow that adding bytes to the
    // used count could cause. An unlimited cache normally returns here without deleting anything.
    if (m_MaximumBytes - m_BytesUsed >= bytes)
        return true;
    if (!m_Enabled)
        return false;
    // With a maximum of 100, 90 used and 30 wanted, 10 are free; deleting an oldest item of 25
    // leaves 35 free and ends the loop. Items that cannot be deleted stay in the index and keep
    // counting. If the room is still too small at the end, the deletions already made are not
    // undone.
    for (size_t i = 0; i < m_Index.size();)
    {
        const Item& item = m_Index[i];
        const bool deletable =
            DirectoryExists(item.path.c_str()) && !IsSymbolicLinkPath(item.path) && !IsPathInUse(item.path.c_str());
        if (deletable && DeleteInside(item.path))
        {
            // The size has to be taken off before the erase, because item refers to the element
            // being erased.
            m_BytesUsed -= item.size;
            m_Index.erase(m_Index.begin() + i);
        }
        else
            ++i;
        if (m_MaximumBytes - m_BytesUsed >= bytes)
            break;
    }
    return m_MaximumBytes - m_BytesUsed >= bytes;
}

int64_t Cache::GetBytesUsed()
{
    ScopedMutexLock lock(m_Mutex);
    return m_BytesUsed;
}

dynamic_array<Cache::Item> Cache::GetIndex()
{
    // The copy is made under the lock, so the caller can walk it while the index thread goes on
    // inserting.
    ScopedMutexLock lock(m_Mutex);
    dynamic_array<Item> copy(kMemTempAlloc);
    copy.assign(m_Index.begin(), m_Index.end());
    return copy;
}

CachingManager::CachingManager(const core::string& root) : m_Root(root), m_Caches(kMemDynamicArray) {}

CachingManager::~CachingManager()
{
    ReleaseCaches();
}

void CachingManager::ReleaseCaches()
{
    // Gives up the manager's own reference only; a cache retained elsewhere lives on. m_Current is
    // cleared because it may point at a freed cache.
    for (Cache* cache : m_Caches)
        cache->Release();
    m_Caches.clear();
    m_Current = nullptr;
}

void CachingManager::Reset()
{
    // The order matters: old caches go first, and m_Enabled must be set before AddCache and
    // CleanTemporaryDownloads, which both read it. Until Reset has run, the manager is disabled
    // even with a valid root.
    ReleaseCaches();
    // With no Library folder the root would be the current directory, the data folder: the
    // cache then stays off rather than index or delete anything there.
    m_Enabled = !m_Root.empty();
    AddCache(core::string(kDefaultCacheName), Cache::kUnlimitedBytes);
    CleanTemporaryDownloads();
}

core::string CachingManager::GetCacheFolder(const core::string& name, bool create) const
{
    if (!m_Enabled)
        return core::string();
    // An empty name with create set goes on instead, so that the root itself gets created.
    if (name.empty() && !create)
        return m_Root;
    if (!name.empty() && !StaysInside(name))
        return core::string();
    const core::string folder = name.empty() ? m_Root : JoinPath(m_Root, name);
    if (create)
    {
        ScopedMutexLock lock(GetFolderMutex());
        if (!DirectoryExists(folder.c_str()) && !CreateDirectoryRecursive(folder.c_str()))
            return core::string();
    }
    return folder;
}

Cache* CachingManager::AddCache(const core::string& name, int64_t maximumBytes)
{
    // An unusable name still yields a cache object, disabled and with an empty folder, so the
    // caller gets a cache whose folder requests answer the empty path.
    const bool usable = m_Enabled && StaysInside(name);
    Cache* cache =
        VIREL_NEW(Cache, kMemDefault)(name, usable ? JoinPath(m_Root, name) : core::string(), maximumBytes, usable);
    // The list takes over the reference the cache is born with; ReleaseCaches gives it back. The
    // new cache also becomes the current one.
    m_Caches.push_back(cache);
    cache->OpenIndex(true);
    m_Current = cache;
    return cache;
}

void CachingManager::CleanTemporaryDownloads()
{
    if (!m_Enabled)
        return;
    const core::string temp = JoinPath(m_Root, core::string(kTempFolderName));
    FileSystem* fileSystem = GetFileSystem();
    // If "Temp" is itself a symbolic link, cleaning stops here, as listing it would lead to
    // deleting entries in the folder it points at.
    if (fileSystem == nullptr || !DirectoryExists(temp.c_str()) || IsSymbolicLinkPath(temp))
        return;
    FileEntryInfoList listing(kMemTempAlloc);
    fileSystem->Enumerate(ResolveAbsolutePath(temp.c_str()).c_str(), listing, false, kFileListKeepAll);
    for (size_t i = 0; i < listing.size(); ++i)
    {
        const core::string entry(listing[i].path, kMemTempAlloc);
        const core::string lock = JoinPath(entry, core::string(kLockFileName));
        // A lock file protects its folder only while it is in use; one that merely exists does
        // not. Plain files and symbolic links directly in "Temp" are deleted without a lock check.
        if (listing[i].isDirectory && !listing[i].isSymbolicLink && FileExists(lock.c_str()) &&
            IsPathInUse(lock.c_str()))
            continue;
        DeleteInside(entry);
    }
}

core::string GetCacheRoot()
{
    FileSystem* fileSystem = GetFileSystem();
    if (fileSystem == nullptr)
        return core::string();
    const core::string library = fileSystem->GetLocalHandler().GetLibraryFolder();
    if (library.empty())
        return core::string();
    return JoinPath(library, core::string(kCacheFolderName));
}

// The root is worked out on first use only. If the Library folder is unknown at that moment, the
// cache stays off until DestroyCachingManager has run and a later call makes a new manager.
CachingManager& GetCachingManager()
{
    if (s_CachingManager == nullptr)
    {
        s_CachingManager = VIREL_NEW(CachingManager, kMemDefault)(GetCacheRoot());
        s_CachingManager->Reset();
    }
    return *s_CachingManager;
}

void DestroyCachingManager()
{
    VIREL_DELETE(s_CachingManager, kMemDefault);
    // Cleared so that the next GetCachingManager call builds a new manager instead of returning
    // the freed one.
    s_CachingManager = nullptr;
}
