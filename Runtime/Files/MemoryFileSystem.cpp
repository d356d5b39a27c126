/*
 * Keeps a file tree in memory as one flat map from path keys to entries, where an entry without
 * storage is a directory. KeyOf makes lookups ignore ASCII case, a leading mount point and a
 * trailing slash, and walks below a directory rely on the keys being sorted. The mutex guards the
 * map and its entries, while an opened MemoryFile works on its storage without it and holds its
 * own reference, so its bytes outlive a deleted or replaced entry. Copy lets entries share
 * storage, and an open for writing clones shared storage first.
 */
#include "Runtime/Files/MemoryFileSystem.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Files/FileSystemEntry.h"
#include "Runtime/Files/MemoryFile.h"
#include "Runtime/Files/MemoryFileData.h"

#include <cstring>

namespace
{
// key lies below directory (continues it with '/'); every key lies below the root's empty key.
bool IsBelow(const core::string& key, const core::string& directory)
{
    if (directory.empty())
        return !key.empty();
    // The size test comes first and keeps the index and the memcmp inside key. Below "a" lies
    // "a/x", but not "a" itself or "a-b/x".
    return key.size() > directory.size() && key[directory.size()] == '/' &&
           std::memcmp(key.c_str(), directory.c_str(), directory.size()) == 0;
}
} // namespace

MemoryFileSystem::MemoryFileSystem(MemoryLabel label, const char* mountPoint)
    : IFileStreamSlots(label), m_MountPoint(mountPoint != nullptr ? mountPoint : "mem:/")
{
    // Kept without its final slash, so "mem:" is recognised as well as "mem:/".
    if (!m_MountPoint.empty() && m_MountPoint[m_MountPoint.size() - 1] == '/')
        m_MountPoint.resize(m_MountPoint.size() - 1);
    // The root needs an entry of its own, since Enumerate, Exists and IsDirectory look it up like
    // other paths.
    FindOrCreate("", true);
}

MemoryFileSystem::~MemoryFileSystem()
{
    for (EntryMap::iterator it = m_Entries.begin(); it != m_Entries.end(); ++it)
    {
        // Drops only the entry's reference; a file that is still open keeps its storage alive.
        if (it->second->data != nullptr)
            it->second->data->Release();
        VIREL_DELETE(it->second, kMemFile);
    }
}

// Turns a path into its map key. "Data/Sub/" gives the key "data/sub", while display receives
// "Data/Sub" with its case kept. Lowering the letters keeps the length, so an offset in one text
// fits the other, which Move depends on.
core::string MemoryFileSystem::KeyOf(const char* path, core::string* display) const
{
    if (path == nullptr)
        path = "";
    // Only a leading mount point counts: "data/mem:/x" is not a memory path.
    const char* rest = SkipPathPrefix(path, m_MountPoint.c_str(), m_MountPoint.size(), true);
    core::string text(rest);
    if (!text.empty() && text[text.size() - 1] == '/')
        text.resize(text.size() - 1);
    if (display != nullptr)
        *display = text;
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = ToLowerASCII(text[i]);
    return text;
}

MemoryFileSystem::MemoryEntry* MemoryFileSystem::Find(const char* path)
{
    EntryMap::iterator it = m_Entries.find(KeyOf(path));
    return it != m_Entries.end() ? it->second : nullptr;
}

// An existing entry comes back as it is, even when its kind does not match directory, so callers
// must look at data themselves. Missing parents get no entries. Outside the constructor, the
// caller must hold the mutex.
MemoryFileSystem::MemoryEntry* MemoryFileSystem::FindOrCreate(const char* path, bool directory)
{
    core::string display;
    const core::string key = KeyOf(path, &display);
    EntryMap::iterator it = m_Entries.find(key);
    if (it != m_Entries.end())
        return it->second;
    MemoryEntry* entry = VIREL_NEW(MemoryEntry, kMemFile)();
    entry->data = directory ? nullptr : VIREL_NEW(MultiBlocksMemoryFileData, kMemFile)(kMemFile);
    entry->modified = 0;
    entry->state = kStateClosed;
    entry->attributes = 0;
    entry->shared = false;
    // Stored only when the case differs; an empty displayPath means the key is also the text to
    // show.
    if (!(display == key))
        entry->displayPath = display;
    m_Entries.insert(EntryMap::value_type(key, entry));
    return entry;
}

// The iterator is unusable afterwards, so a loop must fetch the next one before calling this.
void MemoryFileSystem::EraseEntry(EntryMap::iterator it)
{
    if (it->second->data != nullptr)
        it->second->data->Release();
    VIREL_DELETE(it->second, kMemFile);
    m_Entries.erase(it);
}

// Several readers may hold a file at once, but a file in the writing state refuses further opens.
// The writing modes create a missing file: FileWrite empties it, FileAppend starts at the end, and
// FileReadWrite keeps the contents and starts at 0. A file still open on this entry is closed
// first.
bool MemoryFileSystem::Open(FileSystemEntry& entry, FileOpenMode mode, int)
{
    if (OpenIFileOf(entry) != nullptr)
        Close(entry);

    MemoryFile* file = nullptr;
    {
        ScopedMutexLock lock(m_Mutex);
        if (mode == FileRead)
        {
            MemoryEntry* found = Find(entry.GetPath());
            if (found == nullptr || (found->data != nullptr && found->state == kStateWriting))
                return false;
            found->state = kStateReading;
            // Given null data, the MemoryFile constructor makes empty storage of its own, so a
            // directory needs the Close below to drop it and turn the open into a failure.
            file = VIREL_NEW(MemoryFile, kMemFile)(kMemFile, found->data, FileRead);
            if (found->data == nullptr)
                file->Close(); // a directory: the file has no storage and fails below
        }
        else if (mode == FileWrite || mode == FileReadWrite || mode == FileAppend)
        {
            MemoryEntry* found = FindOrCreate(entry.GetPath(), false);
            if (found->data == nullptr || found->state == kStateWriting)
                return false;
            if (found->shared)
            {
                // The clone comes before the release, which may destroy the old storage. Files
                // already open for reading stay on the old storage and do not see the new writes.
                MemoryFileData* copy = found->data->Clone();
                found->data->Release();
                found->data = copy;
                found->shared = false;
            }
            found->state = kStateWriting;
            file = VIREL_NEW(MemoryFile, kMemFile)(kMemFile, found->data, mode);
            bool ok = true;
            if (mode == FileWrite)
                ok = file->SetLength(0);
            else if (mode == FileAppend)
                ok = file->Seek(0, kFileSeekEnd);
            if (!ok)
                file->Close();
        }
        else
        {
            return false;
        }
    }

    if (file->IsOpen())
    {
        entry.SetOpenHandle(static_cast<IFile*>(file));
        entry.SetHandlers(this, this);
        return true;
    }
    VIREL_DELETE(file, kMemFile);
    entry.SetLastError(FileErrorUnknown);
    return false;
}

bool MemoryFileSystem::Close(FileSystemEntry& entry)
{
    // The downcast relies on the handle coming from Open, which stores nothing but MemoryFile
    // objects.
    MemoryFile* file = static_cast<MemoryFile*>(OpenIFileOf(entry));
    if (file == nullptr)
        return true;
    // The file must give up its reference before the count is read below. A single open file makes
    // the count 2, and deleting it leaves the entry's own 1, so the state becomes closed. While
    // another file or a copied entry still holds the storage, the count is higher and the state
    // stays.
    VIREL_DELETE(file, kMemFile);
    entry.SetLastError(FileErrorNone);
    entry.SetOpenHandle(nullptr);
    ScopedMutexLock lock(m_Mutex);
    if (MemoryEntry* found = Find(entry.GetPath()))
    {
        if (found->data == nullptr || found->data->GetReferenceCount() == 1)
            found->state = kStateClosed;
    }
    return true;
}

uint64_t MemoryFileSystem::Size(FileSystemEntry& entry)
{
    // An open file is asked directly, because the entry may have moved on to cloned storage with a
    // different length.
    if (IFile* file = OpenIFileOf(entry))
        return file->Length();
    ScopedMutexLock lock(m_Mutex);
    MemoryEntry* found = Find(entry.GetPath());
    return found != nullptr && found->data != nullptr ? found->data->GetDataLength() : 0;
}

bool MemoryFileSystem::CanHandle(const char* path) const
{
    return path != nullptr && BeginsWith(path, m_MountPoint.c_str());
}

core::string MemoryFileSystem::ToAbsolutePath(const char* path)
{
    return JoinPath(m_MountPoint, core::string(path != nullptr ? path : ""));
}

bool MemoryFileSystem::IsAbsolutePath(const char* path) const
{
    return CanHandle(path);
}

bool MemoryFileSystem::GetParentDirectory(const char* path, core::string& parent)
{
    // parent is filled in even when the answer is false; the result only tells whether an entry
    // exists for it.
    parent = ParentPath(core::string(path != nullptr ? path : ""));
    ScopedMutexLock lock(m_Mutex);
    return Find(parent.c_str()) != nullptr;
}

bool MemoryFileSystem::IsDirectory(FileSystemEntry& entry)
{
    ScopedMutexLock lock(m_Mutex);
    MemoryEntry* found = Find(entry.GetPath());
    return found != nullptr && found->data == nullptr;
}

DateTime MemoryFileSystem::GetLastModified(FileSystemEntry& entry)
{
    ScopedMutexLock lock(m_Mutex);
    MemoryEntry* found = Find(entry.GetPath());
    return found != nullptr ? found->modified : 0;
}

bool MemoryFileSystem::IsLocked(FileSystemEntry& entry)
{
    ScopedMutexLock lock(m_Mutex);
    MemoryEntry* found = Find(entry.GetPath());
    // Readers do not lock a file; only the writing state does.
    return found != nullptr && found->data != nullptr && found->state == kStateWriting;
}

bool MemoryFileSystem::SetAttributes(FileSystemEntry& entry, int mask, int value)
{
    ScopedMutexLock lock(m_Mutex);
    MemoryEntry* found = Find(entry.GetPath());
    if (found == nullptr)
        return false;
    // The mask bits are cleared before value is added: attributes 6 with mask 3 and value 1 become
    // 4, then 5.
    found->attributes = (found->attributes & ~static_cast<uint32_t>(mask)) | static_cast<uint32_t>(value);
    return true;
}

bool MemoryFileSystem::CreateFile(FileSystemEntry& entry)
{
    ScopedMutexLock lock(m_Mutex);
    // An entry of either kind with the same key blocks the call, even if its name differs in case.
    // Check and creation share one lock, so two threads cannot both succeed.
    if (Find(entry.GetPath()) != nullptr)
        return false;
    FindOrCreate(entry.GetPath(), false);
    return true;
}

bool MemoryFileSystem::CreateDirectory(FileSystemEntry& entry)
{
    const char* path = entry.GetPath();
    // One leading slash is dropped, while a path starting with two is taken as it stands.
    if (path[0] == '/' && path[1] != '/')
        ++path;
    ScopedMutexLock lock(m_Mutex);
    if (Find(path) != nullptr)
        return false;
    FindOrCreate(path, true);
    return true;
}

bool MemoryFileSystem::Delete(FileSystemEntry& entry, bool recursive)
{
    const core::string key = KeyOf(entry.GetPath());
    // The empty key is the root, which cannot be deleted.
    if (key.empty())
        return false;
    ScopedMutexLock lock(m_Mutex);
    EntryMap::iterator it = m_Entries.find(key);
    if (it == m_Entries.end())
        return false;
    if (it->second->data != nullptr)
    {
        EraseEntry(it);
        return true;
    }
    // Children sort after their directory, but siblings can come in between: '-' sorts before '/',
    // giving "a", "a-b", "a/x". So the walk covers every key with the prefix and tests each one.
    EntryMap::iterator child = it;
    ++child;
    while (child != m_Entries.end() && BeginsWith(child->first, key.c_str()))
    {
        if (!IsBelow(child->first, key))
        {
            ++child; // a sibling such as "a-b" next to "a"
            continue;
        }
        // The first child ends a non-recursive delete before anything has been erased.
        if (!recursive)
            return false;
        EntryMap::iterator next = child;
        ++next;
        EraseEntry(child);
        child = next;
    }
    EraseEntry(m_Entries.find(key));
    return true;
}

bool MemoryFileSystem::Copy(FileSystemEntry& source, FileSystemEntry& destination)
{
    ScopedMutexLock lock(m_Mutex);
    MemoryEntry* from = Find(source.GetPath());
    if (from == nullptr || from->data == nullptr || from->state == kStateWriting)
        return false;
    // Asking for a directory gives a new entry no storage, so none is allocated just to be
    // replaced below.
    MemoryEntry* to = FindOrCreate(destination.GetPath(), true);
    // Must come before the Release, which could destroy the very storage that is about to be
    // shared.
    if (to == from)
        return true; // a copy onto itself changes nothing
    if (to->data != nullptr)
        to->data->Release();
    from->data->Retain();
    to->data = from->data;
    to->shared = true;
    from->shared = true; // a write through either side must not reach the other
    return true;
}

// Renames by handing storage pointers to new entries, so no file bytes are copied. It refuses the
// root, a missing source, and a destination that is a directory, is open for writing or is the
// source itself. A rename that changes only the case finds the same key and is refused too.
bool MemoryFileSystem::Move(FileSystemEntry& source, FileSystemEntry& destination)
{
    core::string sourceDisplay;
    const core::string sourceKey = KeyOf(source.GetPath(), &sourceDisplay);
    if (sourceKey.empty())
        return false;
    const core::string destinationKey = KeyOf(destination.GetPath());

    ScopedMutexLock lock(m_Mutex);
    EntryMap::iterator sourceIt = m_Entries.find(sourceKey);
    if (sourceIt == m_Entries.end())
        return false;
    EntryMap::iterator destinationIt = m_Entries.find(destinationKey);
    if (destinationIt != m_Entries.end())
    {
        MemoryEntry* target = destinationIt->second;
        if (target->data == nullptr || target == sourceIt->second || target->state == kStateWriting)
            return false;
    }
    // Moving a directory into itself would feed the move its own output.
    if (IsBelow(destinationKey, sourceKey))
        return false;

    // The keys are collected first because the moving loop adds and erases map entries as it goes.
    core::vector<core::string> items;
    items.push_back(sourceKey);
    if (sourceIt->second->data == nullptr)
        for (EntryMap::iterator it = sourceIt; it != m_Entries.end(); ++it)
            if (IsBelow(it->first, sourceKey))
                items.push_back(it->first);
    // The whole list is tested before the first change, so one file open for writing deep in the
    // tree leaves everything where it was.
    for (size_t i = 0; i < items.size(); ++i)
    {
        MemoryEntry* item = m_Entries.find(items[i])->second;
        if (item->data != nullptr && item->state == kStateWriting)
            return false;
    }

    // Worked out before the loop, whose first step erases the source entry.
    const MemoryEntry* sourceEntry = sourceIt->second;
    const size_t prefixLength = sourceEntry->displayPath.empty() ? sourceKey.size() : sourceEntry->displayPath.size();
    for (size_t i = 0; i < items.size(); ++i)
    {
        EntryMap::iterator itemIt = m_Entries.find(items[i]);
        MemoryEntry* item = itemIt->second;
        // The display text carries the case over. When "Data" is moved, the prefix is 4 and
        // "Data/Sub/A.txt" leaves "/Sub/A.txt" to join to the destination; the source itself
        // leaves an empty rest.
        const core::string& itemText = item->displayPath.empty() ? itemIt->first : item->displayPath;
        core::string rest(itemText.c_str() + (prefixLength < itemText.size() ? prefixLength : itemText.size()));
        core::string newPath = JoinPath(core::string(destination.GetPath()), rest);
        // KeyOf does not convert backslashes, so a key containing one would not match the same
        // path written with '/'.
        for (size_t c = 0; c < newPath.size(); ++c)
            if (newPath[c] == '\\')
                newPath[c] = '/';
        MemoryEntry* target = FindOrCreate(newPath.c_str(), true);
        if (target->data != nullptr)
            target->data->Release();
        target->data = item->data;
        target->modified = item->modified;
        target->attributes = item->attributes;
        target->shared = item->shared;
        // The reference now belongs to target; without this, EraseEntry would release it as well.
        item->data = nullptr;
        EraseEntry(itemIt);
    }
    return true;
}

bool MemoryFileSystem::Enumerate(FileSystemEntry& entry, FileEntryInfoList& listing, bool recursive, void*,
                                 int filterFlags)
{
    // Results follow the form of the request: with the mount point if the given path had it,
    // otherwise without.
    const bool absolute = IsAbsolutePath(entry.GetPath());
    const core::string key = KeyOf(entry.GetPath());
    ScopedMutexLock lock(m_Mutex);
    EntryMap::iterator it = m_Entries.find(key);
    if (it == m_Entries.end())
        return false;
    for (++it; it != m_Entries.end(); ++it)
    {
        if (!IsBelow(it->first, key))
        {
            if (BeginsWith(it->first, key.c_str()))
                continue; // a sibling sharing the prefix
            // Sorted keys keep the prefix range together, so the first key outside it ends the
            // walk.
            break;
        }
        // For key "data", the name "data/sub/x" is searched from index 5, and the slash in "sub/x"
        // shows it is no direct child. The root has no slash to step over, so its children start
        // at 0.
        const size_t childStart = key.empty() ? 0 : key.size() + 1;
        if (!recursive && std::strchr(it->first.c_str() + childStart, '/') != nullptr)
            continue;
        const MemoryEntry* item = it->second;
        core::string path = item->displayPath.empty() ? it->first : item->displayPath;
        if (absolute)
            path = JoinPath(m_MountPoint + "/", path);
        FileEntryInfo info;
        std::memset(&info, 0, sizeof(info));
        // An item whose path cannot be stored in info is left out, and the listing goes on.
        if (!SetFileEntryInfoPath(info, path.c_str(), path.size()))
            continue;
        info.isDirectory = item->data == nullptr;
        info.modified = item->modified;
        if (IsRejectedByListingFilter(info, GetLastPathComponent(info.path), filterFlags))
            continue;
        listing.push_back(info);
    }
    return true;
}

bool MemoryFileSystem::Exists(FileSystemEntry& entry)
{
    ScopedMutexLock lock(m_Mutex);
    return Find(entry.GetPath()) != nullptr;
}
