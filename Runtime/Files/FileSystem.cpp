/*
 * Decides which handler serves a path, and joins several handlers into one where a file may live
 * in more than one place. Entries get their handler through ResolveThroughFileSystem and
 * FindHandler, which search the mount list and then fall back to m_RootHandler. Once player data
 * is installed, that fallback is a HandlerChain, which hands an entry over to whichever of its
 * handlers opens it. The lock guards the list and the handler pointers, and work that may resolve
 * paths again is done after letting it go. CreateFileSystem must run before entries can find a
 * handler by path alone.
 */
#include "Runtime/Files/FileSystem.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Files/ArchiveFileSystem.h"
#include "Runtime/Files/FileSystemEntry.h"
#include "Runtime/Files/FilesLibrary.h"
#include "Runtime/Files/LocalFileSystemHandler.h"
#include "Runtime/Files/MemoryFileSystem.h"

#include <atomic>
#include <cstring>

namespace
{
// The release store in CreateFileSystem pairs with the acquire load in GetFileSystem, so a thread
// that sees the pointer also sees the finished object.
std::atomic<FileSystem*> g_FileSystem{nullptr};

// Passes on the reference FindHandler took; FileSystemEntry::SetPath gives it back once the entry
// is bound.
FileSystemHandler* ResolveThroughFileSystem(const char* path)
{
    FileSystem* fileSystem = GetFileSystem();
    return fileSystem != nullptr ? fileSystem->FindHandler(path) : nullptr;
}

core::string CurrentDirectoryOfFileSystem()
{
    FileSystem* fileSystem = GetFileSystem();
    return fileSystem != nullptr ? fileSystem->GetCurrentDirectory() : core::string();
}

// A file system still alive at runtime cleanup is taken down with the rest of the process state.
void CleanupFileSystemAtShutdown(void*)
{
    DestroyFileSystem();
}

} // namespace

HandlerChain::HandlerChain(MemoryLabel label) : FileSystemHandler(label), m_Handlers(label) {}

HandlerChain::~HandlerChain()
{
    for (FileSystemHandler* handler : m_Handlers)
        handler->Release();
}

void HandlerChain::Push(FileSystemHandler* handler)
{
    if (handler == nullptr)
        return;
    // One reference per push, which the destructor drops again; a handler pushed twice is asked
    // twice and released twice.
    handler->Retain();
    m_Handlers.push_back(handler);
}

// Asks the handlers, the last pushed first, until one answers true. Each is asked with the
// entry's last error as the caller left it, so a handler that does not do the operation leaves
// no error behind when a handler asked after it does it.
template <typename Ask> bool HandlerChain::AnyAnswersTrue(FileSystemEntry& entry, Ask ask)
{
    const FileError given = entry.GetLastError();
    // The test reads i before lowering it, so two handlers are asked as index 1, then 0, and the
    // loop ends cleanly although size_t cannot go below zero.
    for (size_t i = m_Handlers.size(); i-- > 0;)
    {
        entry.SetLastError(given);
        if (ask(*m_Handlers[i]))
            return true;
    }
    // With handlers present, the entry now carries the error state the one at index 0 left, as it
    // was asked last; in the player data chain that is the local disk.
    return false;
}

// The same for calls that leave an open file on the entry (Open, Lock): the entry must then
// belong to the handler that holds the file, so each handler is asked with the entry bound to
// it, and the entry goes back to the chain when none answers true.
template <typename Ask> bool HandlerChain::BindToFirstThatAnswersTrue(FileSystemEntry& entry, Ask ask)
{
    // Re-binding the entry drops its reference on the chain; hold one so the chain outlives the
    // call even when that was the last.
    Retain();
    const bool bound = AnyAnswersTrue(entry,
                                      [&entry, &ask](FileSystemHandler& handler)
                                      {
                                          // Bound before the question, so that a handler which
                                          // opens the file works on an entry it has prepared
                                          // itself; ReleaseEntry below undoes that before the next
                                          // handler is tried.
                                          handler.InitEntry(entry);
                                          if (ask(handler))
                                              return true;
                                          handler.ReleaseEntry(entry);
                                          return false;
                                      });
    if (!bound)
        InitEntry(entry);
    // This may destroy the chain, so no member is touched after it; the result is kept in a local.
    Release();
    return bound;
}

bool HandlerChain::Open(FileSystemEntry& entry, FileOpenMode mode, int flags)
{
    return BindToFirstThatAnswersTrue(entry,
                                      [&](FileSystemHandler& handler) { return handler.Open(entry, mode, flags); });
}

bool HandlerChain::Close(FileSystemEntry&)
{
    return true;
}

// Picks the last pushed handler that has the file, and Size, IsDirectory, IsSymbolicLink and
// GetLastModified then ask that one alone. If the archive and the disk both hold a.txt, all four
// describe the archive's copy. The pointer is borrowed: the chain's reference keeps it valid.
FileSystemHandler* HandlerChain::FindExisting(FileSystemEntry& entry)
{
    for (size_t i = m_Handlers.size(); i-- > 0;)
    {
        if (m_Handlers[i]->Exists(entry))
            return m_Handlers[i];
    }
    return nullptr;
}

uint64_t HandlerChain::Size(FileSystemEntry& entry)
{
    FileSystemHandler* handler = FindExisting(entry);
    return handler != nullptr ? handler->Size(entry) : 0;
}

// Asks the handlers, the last pushed first, until one answers true (queries without an entry).
#define VIREL_CHAIN_ANY(call)                                                                                          \
    for (size_t i = m_Handlers.size(); i-- > 0;)                                                                       \
    {                                                                                                                  \
        if (m_Handlers[i]->call)                                                                                       \
            return true;                                                                                               \
    }                                                                                                                  \
    return false

bool HandlerChain::CanHandle(const char* path) const
{
    VIREL_CHAIN_ANY(CanHandle(path));
}

core::string HandlerChain::ToAbsolutePath(const char* path)
{
    const char* given = path != nullptr ? path : "";
    for (size_t i = m_Handlers.size(); i-- > 0;)
    {
        core::string absolute = m_Handlers[i]->ToAbsolutePath(given);
        // An unchanged path counts as no answer, and the next handler is asked. For "a.txt", a
        // handler that answers "a.txt" is passed over, and one that answers "/data/a.txt" ends the
        // search.
        if (absolute != given)
            return absolute;
    }
    return core::string(given);
}

bool HandlerChain::IsAbsolutePath(const char* path) const
{
    VIREL_CHAIN_ANY(IsAbsolutePath(path));
}

bool HandlerChain::GetParentDirectory(const char* path, core::string& parent)
{
    VIREL_CHAIN_ANY(GetParentDirectory(path, parent));
}

#undef VIREL_CHAIN_ANY

const char* HandlerChain::GetLastPathComponent(const char* path) const
{
    for (size_t i = m_Handlers.size(); i-- > 0;)
    {
        if (const char* component = m_Handlers[i]->GetLastPathComponent(path))
            return component;
    }
    return nullptr;
}

bool HandlerChain::IsDirectory(FileSystemEntry& entry)
{
    FileSystemHandler* handler = FindExisting(entry);
    return handler != nullptr && handler->IsDirectory(entry);
}

bool HandlerChain::IsSymbolicLink(FileSystemEntry& entry)
{
    FileSystemHandler* handler = FindExisting(entry);
    return handler != nullptr && handler->IsSymbolicLink(entry);
}

DateTime HandlerChain::GetLastModified(FileSystemEntry& entry)
{
    FileSystemHandler* handler = FindExisting(entry);
    return handler != nullptr ? handler->GetLastModified(entry) : 0;
}

bool HandlerChain::IsLocked(FileSystemEntry& entry)
{
    return AnyAnswersTrue(entry, [&](FileSystemHandler& handler) { return handler.IsLocked(entry); });
}

bool HandlerChain::SetAttributes(FileSystemEntry& entry, int mask, int value)
{
    return AnyAnswersTrue(entry, [&](FileSystemHandler& handler) { return handler.SetAttributes(entry, mask, value); });
}

bool HandlerChain::CreateFile(FileSystemEntry& entry)
{
    return AnyAnswersTrue(entry, [&](FileSystemHandler& handler) { return handler.CreateFile(entry); });
}

bool HandlerChain::CreateDirectory(FileSystemEntry& entry)
{
    return AnyAnswersTrue(entry, [&](FileSystemHandler& handler) { return handler.CreateDirectory(entry); });
}

bool HandlerChain::Delete(FileSystemEntry& entry, bool recursive)
{
    // Stops at the first handler that deletes. A file of the same path in a handler pushed earlier
    // stays, and is what the chain finds from then on.
    return AnyAnswersTrue(entry, [&](FileSystemHandler& handler) { return handler.Delete(entry, recursive); });
}

bool HandlerChain::GetRealPath(const char* path, FileSystemEntry& out)
{
    return AnyAnswersTrue(out, [&](FileSystemHandler& handler) { return handler.GetRealPath(path, out); });
}

bool HandlerChain::Lock(FileSystemEntry& entry, FileLockOperation operation)
{
    return BindToFirstThatAnswersTrue(entry,
                                      [&](FileSystemHandler& handler) { return handler.Lock(entry, operation); });
}

bool HandlerChain::Copy(FileSystemEntry& source, FileSystemEntry& destination)
{
    // A single handler has to do both ends; the chain does not read from one handler and write to
    // another.
    return AnyAnswersTrue(source, [&](FileSystemHandler& handler) { return handler.Copy(source, destination); });
}

bool HandlerChain::Move(FileSystemEntry& source, FileSystemEntry& destination)
{
    return AnyAnswersTrue(source, [&](FileSystemHandler& handler) { return handler.Move(source, destination); });
}

bool HandlerChain::Enumerate(FileSystemEntry& entry, FileEntryInfoList& listing, bool recursive, void* context,
                             int filterFlags)
{
    // Every handler appends what it has; when one could list the directory, the failures of the
    // others leave no error on the entry.
    const FileError given = entry.GetLastError();
    bool listed = false;
    // The call stands left of ||, so it runs even when listed is already true; with the operands
    // swapped, the handlers after the first success would be skipped. Nothing here removes a name
    // that two handlers both append.
    for (size_t i = m_Handlers.size(); i-- > 0;)
        listed = m_Handlers[i]->Enumerate(entry, listing, recursive, context, filterFlags) || listed;
    if (listed)
        entry.SetLastError(given);
    return listed;
}

bool HandlerChain::Exists(FileSystemEntry& entry)
{
    return AnyAnswersTrue(entry, [&](FileSystemHandler& handler) { return handler.Exists(entry); });
}

FileSystem::FileSystem(MemoryLabel label)
    : m_Label(label), m_RootHandler(nullptr), m_LocalHandler(nullptr), m_ArchiveHandler(nullptr), m_Chain(nullptr),
      m_MemoryHandler(nullptr), m_Mounted(label), m_CurrentDirectory(label)
{
    m_LocalHandler = VIREL_NEW(LocalFileSystemPosix, label)(label);
    // A second pointer without a reference of its own, first to the local handler and later to the
    // chain, which is why the destructor does not release it.
    m_RootHandler = m_LocalHandler;
    // Created but not mounted here: FindHandler can choose it once a caller mounts it.
    m_MemoryHandler = VIREL_NEW(MemoryFileSystem, label)(label, "mem:/");
}

FileSystem::~FileSystem()
{
    // Only the file system's own references go; a handler still used by an entry lives on.
    for (FileSystemHandler* handler : m_Mounted)
        handler->Release();
    m_Mounted.clear();
    m_MemoryHandler->Release();
    if (m_Chain != nullptr)
        m_Chain->Release();
    if (m_ArchiveHandler != nullptr)
        m_ArchiveHandler->Release();
    m_LocalHandler->Release();
}

FileSystemHandler* FileSystem::FindHandler(const char* path)
{
    return FindHandler(path, false);
}

// Walks the mount list from its newest end, so with A mounted before B, a path both can handle
// goes to B. CanHandle runs under the read lock and must not mount or unmount, which would wait
// for the same lock. Each call hands out one reference that the caller has to release.
FileSystemHandler* FileSystem::FindHandler(const char* path, bool localAsRoot)
{
    ReadWriteLock::AutoReadLock lock(m_Lock);
    FileSystemHandler* found = localAsRoot ? m_LocalHandler : m_RootHandler;
    for (size_t i = m_Mounted.size(); i-- > 0;)
    {
        if (m_Mounted[i]->CanHandle(path))
        {
            found = m_Mounted[i];
            break;
        }
    }
    // Taken under the lock, so an Unmount racing with this cannot free the handler first.
    found->Retain();
    return found;
}

bool FileSystem::Mount(FileSystemHandler* handler)
{
    if (handler == nullptr)
        return false;
    ReadWriteLock::AutoWriteLock lock(m_Lock);
    // Refusing a duplicate keeps one list entry per handler, so a single Unmount is enough to take
    // it out.
    for (FileSystemHandler* mounted : m_Mounted)
    {
        if (mounted == handler)
            return false;
    }
    handler->Retain();
    m_Mounted.push_back(handler);
    return true;
}

bool FileSystem::Unmount(FileSystemHandler* handler)
{
    FileSystemHandler* removed = nullptr;
    {
        ReadWriteLock::AutoWriteLock lock(m_Lock);
        for (size_t i = 0; i < m_Mounted.size(); ++i)
        {
            if (m_Mounted[i] == handler)
            {
                removed = handler;
                m_Mounted.erase(m_Mounted.begin() + i);
                break;
            }
        }
    }
    // Released outside the lock: the last release runs the handler's destructor.
    if (removed == nullptr)
        return false;
    removed->Release();
    return true;
}

bool FileSystem::IsMounted(FileSystemHandler* handler)
{
    ReadWriteLock::AutoReadLock lock(m_Lock);
    for (FileSystemHandler* mounted : m_Mounted)
    {
        if (mounted == handler)
            return true;
    }
    return false;
}

core::string FileSystem::ResolveAbsolutePath(const char* path)
{
    const char* given = path != nullptr ? path : "";
    FileSystemHandler* resolver = nullptr;
    {
        ReadWriteLock::AutoReadLock lock(m_Lock);
        for (size_t i = m_Mounted.size(); i-- > 0;)
        {
            FileSystemHandler* handler = m_Mounted[i];
            // Both questions are put to one handler before the next is looked at. With A mounted
            // before B, if B resolves relative paths, A is not asked even when it would take the
            // path as absolute.
            if (handler->IsAbsolutePath(given))
                return core::string(given);
            if (handler->ResolvesRelativePaths())
            {
                resolver = handler;
                break;
            }
        }
        if (resolver == nullptr)
            resolver = m_LocalHandler;
        // Retained while the lock is still held, so an Unmount cannot destroy the handler before
        // ToAbsolutePath has run.
        resolver->Retain();
    }
    // Asked outside the lock: making a path absolute may itself resolve paths.
    core::string absolute = resolver->ToAbsolutePath(given);
    resolver->Release();
    return absolute;
}

bool FileSystem::IsAbsolutePath(const char* path)
{
    ReadWriteLock::AutoReadLock lock(m_Lock);
    for (size_t i = m_Mounted.size(); i-- > 0;)
    {
        if (m_Mounted[i]->IsAbsolutePath(path))
            return true;
    }
    return m_LocalHandler->IsAbsolutePath(path);
}

bool FileSystem::Enumerate(const char* path, FileEntryInfoList& listing, bool recursive, int filterFlags)
{
    FileSystemHandler* handler = FindHandler(path);
    FileSystemEntry entry;
    bool listed = false;
    if (entry.SetPath(path, *handler))
    {
        int context = 0;
        FileSystemHandler* owner = entry.GetFileSystemHandler();
        listed = owner != nullptr && owner->Enumerate(entry, listing, recursive, &context, filterFlags);
    }
    handler->Release();
    return listed;
}

bool FileSystem::Delete(const char* path, bool recursive)
{
    FileSystemHandler* handler = FindHandler(path);
    FileSystemEntry entry;
    const bool bound = entry.SetPath(path, *handler);
    // The bound entry holds its own reference, so this one can go before the delete. When the path
    // was refused, no delete is tried.
    handler->Release();
    return bound && entry.Delete(recursive);
}

core::string FileSystem::GetCurrentDirectory()
{
    ScopedMutexLock lock(m_CurrentDirectoryMutex);
    return m_CurrentDirectory;
}

core::string FileSystem::SetCurrentDirectory(const char* path)
{
    const char* given = path != nullptr ? path : "";
    // Held until return, so reading the old value and writing the new one are a single step to
    // other threads. Passing the answer to a later call puts the old directory back. The directory
    // is stored as given, without a check that it exists; null stores an empty one.
    ScopedMutexLock lock(m_CurrentDirectoryMutex);
    core::string previous = m_CurrentDirectory;
    const size_t length = std::strlen(given);
    if (length > kMaxFilePathLength)
    {
        ErrorStringMsg("Current directory is too long (%zu characters, at most %zu are allowed): %.80s...", length,
                       kMaxFilePathLength, given);
        return previous;
    }
    m_CurrentDirectory.assign(given, length);
    return previous;
}

core::string FileSystem::GetLastErrorText()
{
    return m_LocalHandler->GetLastErrorText();
}

FileSystemHandler* FileSystem::GetArchiveHandler()
{
    ReadWriteLock::AutoReadLock lock(m_Lock);
    // No reference is taken for the caller, unlike in GetRootHandler; the pointer stays valid
    // until the file system is destroyed, because m_ArchiveHandler is not replaced once set.
    return m_ArchiveHandler;
}

FileSystemHandler* FileSystem::GetRootHandler()
{
    ReadWriteLock::AutoReadLock lock(m_Lock);
    m_RootHandler->Retain();
    return m_RootHandler;
}

bool FileSystem::InstallPlayerDataArchive(const char* mountPoint, const char* archivePath)
{
    const char* path = archivePath != nullptr ? archivePath : "";
    // The archive file lies on the disk or on a mounted handler, never inside an installed
    // archive; its entry, which the mounted archive keeps, is bound there rather than to the
    // chain, which would then hold the archive handler that holds the entry.
    FileSystemEntry entry;
    {
        FileSystemHandler* owner = FindHandler(path, true);
        const bool found = entry.SetPath(path, *owner) && entry.Exists();
        owner->Release();
        if (!found)
        {
            PrintConsole("Player data archive not found at `%s`, using local filesystem\n", path);
            return false;
        }
    }

    ArchiveFileSystem* archive = nullptr;
    {
        ReadWriteLock::AutoWriteLock lock(m_Lock);
        // Done on the first call alone. The disk is pushed first and the archive second, so the
        // archive is asked first. Once m_RootHandler is switched, unclaimed paths go to the chain,
        // while entries already bound to the local handler stay there.
        if (m_ArchiveHandler == nullptr)
        {
            m_ArchiveHandler = VIREL_NEW(ArchiveFileSystem, m_Label)(m_Label, mountPoint != nullptr ? mountPoint : "");
            m_Chain = VIREL_NEW(HandlerChain, m_Label)(m_Label);
            m_Chain->Push(m_LocalHandler);
            m_Chain->Push(m_ArchiveHandler);
            m_RootHandler = m_Chain;
        }
        // On a second call this is the archive handler made by the first, and the mountPoint
        // argument then has no effect.
        archive = m_ArchiveHandler;
        archive->Retain();
    }

    // Mounting reads the archive's tables through the file system, so it runs outside the lock.
    const bool mounted = archive->MountArchive(entry, "");
    archive->Release();
    if (!mounted)
    {
        PrintConsole("Failed to install Player data archive: %s!", path);
        return false;
    }
    return true;
}

FileSystem* GetFileSystem()
{
    return g_FileSystem.load(std::memory_order_acquire);
}

void CreateFileSystem()
{
    if (GetFileSystem() != nullptr)
        return;
    FileSystem* fileSystem = VIREL_NEW(FileSystem, kMemFile)(kMemFile);
    // The object is published before the resolver is installed, so ResolveThroughFileSystem finds
    // it from the first path on.
    g_FileSystem.store(fileSystem, std::memory_order_release);
    SetFileHandlerResolver(&ResolveThroughFileSystem);
    SetCurrentDirectoryProvider(&CurrentDirectoryOfFileSystem);
}

void DestroyFileSystem()
{
    // The exchange takes the instance out of view before it is destroyed, so a lookup that starts
    // meanwhile finds none. A second call returns at once, as the shutdown cleanup does after an
    // explicit DestroyFileSystem.
    FileSystem* fileSystem = g_FileSystem.exchange(nullptr, std::memory_order_acq_rel);
    if (fileSystem == nullptr)
        return;
    // A resolver that someone else has installed since is left in place.
    if (GetFileHandlerResolver() == &ResolveThroughFileSystem)
        SetFileHandlerResolver(nullptr);
    SetCurrentDirectoryProvider(nullptr);
    VIREL_DELETE(fileSystem, kMemFile);
}

void RegisterFileSystemRecords()
{
    // Registers just the cleanup; creation stays with an explicit call to CreateFileSystem.
    RegisterRuntimeInitializeAndCleanup::Register(nullptr, CleanupFileSystemAtShutdown, 0);
}
