/*
 * Holds a path together with the handler that serves it, and passes questions about the file to
 * that handler. SetPath empties the entry, stores the path and has a handler bind itself through
 * InitEntry; copying sets up the same binding for the copy but leaves the open handle behind. The
 * entry owns one reference on its file system handler, taken and dropped in SetHandlers, and takes
 * none on the accessor handler. While no handler is bound, those questions answer false or 0.
 */
#include "Runtime/Files/FileSystemEntry.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/FileSystemHandler.h"

#include <atomic>
#include <cstring>

namespace
{
// Constant-initialised: installing the resolver is the file system's start-up step.
std::atomic<FileHandlerResolver> g_FileHandlerResolver{nullptr};
} // namespace

void SetFileHandlerResolver(FileHandlerResolver resolver)
{
    g_FileHandlerResolver.store(resolver, std::memory_order_release);
}

FileHandlerResolver GetFileHandlerResolver()
{
    return g_FileHandlerResolver.load(std::memory_order_acquire);
}

FileSystemEntry::FileSystemEntry()
    : m_FileSystemHandler(nullptr), m_AccessorHandler(nullptr), m_HandlerData(0), m_OpenHandle(nullptr),
      m_LastError(FileErrorNone)
{
    m_Path[0] = 0;
}

FileSystemEntry::FileSystemEntry(const char* path) : FileSystemEntry()
{
    // The delegated constructor has already set the handler pointers to null, which SetPath relies
    // on because it unbinds first. A refused path shows only in the last error.
    SetPath(path);
}

FileSystemEntry::FileSystemEntry(const char* path, FileSystemHandler& handler) : FileSystemEntry()
{
    SetPath(path, handler);
}

FileSystemEntry::FileSystemEntry(const FileSystemEntry& other) : FileSystemEntry()
{
    CopyBindingFrom(other);
}

FileSystemEntry& FileSystemEntry::operator=(const FileSystemEntry& other)
{
    // Without this, Unbind would drop the handlers before they could be copied from the same
    // object.
    if (this == &other)
        return *this;
    Unbind();
    CopyBindingFrom(other);
    return *this;
}

FileSystemEntry::~FileSystemEntry()
{
    Unbind();
}

void FileSystemEntry::CopyBindingFrom(const FileSystemEntry& other)
{
    // Both paths fit the same buffer, so the copy is never shortened.
    std::memcpy(m_Path, other.m_Path, std::strlen(other.m_Path) + 1);
    SetHandlers(other.m_FileSystemHandler, other.m_AccessorHandler);
    // The source's handler data and open handle are not shared: the copy starts empty and
    // InitEntry prepares it afresh.
    m_HandlerData = 0;
    m_OpenHandle = nullptr;
    m_LastError = FileErrorNone;
    if (m_FileSystemHandler != nullptr)
        m_FileSystemHandler->InitEntry(*this);
}

void FileSystemEntry::SetHandlers(FileSystemHandler* fileSystemHandler, FileAccessorHandler* accessorHandler)
{
    // Taken before the old reference is dropped: when both are the same handler and this entry
    // held its last reference, releasing first would destroy it.
    if (fileSystemHandler != nullptr)
        fileSystemHandler->Retain();
    FileSystemHandler* previous = m_FileSystemHandler;
    m_FileSystemHandler = fileSystemHandler;
    m_AccessorHandler = accessorHandler;
    if (previous != nullptr)
        previous->Release();
}

void FileSystemEntry::Unbind()
{
    // The handler must still be alive to let go of the entry, so the reference on it is dropped
    // afterwards.
    if (m_FileSystemHandler != nullptr)
        m_FileSystemHandler->ReleaseEntry(*this);
    SetHandlers(nullptr, nullptr);
    m_HandlerData = 0;
}

void FileSystemEntry::Clear()
{
    Unbind();
    m_Path[0] = 0;
    m_OpenHandle = nullptr;
    m_LastError = FileErrorNone;
}

bool FileSystemEntry::StorePath(const char* path)
{
    Clear();
    if (path == nullptr)
        return true;
    const size_t length = std::strlen(path);
    if (length > kMaxFilePathLength)
    {
        // A shortened path could name another file; a write, delete or lock must not reach it.
        ErrorStringMsg("File path is too long (%zu characters, at most %zu are allowed): %.80s...", length,
                       kMaxFilePathLength, path);
        m_LastError = FileErrorPathTooLong;
        return false;
    }
    // Runs up to and including length to copy the terminating zero; "a\b.txt" is stored as
    // "a/b.txt".
    for (size_t i = 0; i <= length; ++i)
        m_Path[i] = path[i] == '\\' ? '/' : path[i];
    return true;
}

bool FileSystemEntry::SetPath(const char* path)
{
    if (!StorePath(path))
        return false;
    FileHandlerResolver resolver = GetFileHandlerResolver();
    // Without a resolver the path is stored and the call succeeds, but the entry stays unbound.
    if (resolver == nullptr || path == nullptr)
        return true;
    // The owner is chosen from the path as it was given, before the separators were turned.
    FileSystemHandler* handler = resolver(path);
    if (handler != nullptr)
    {
        handler->InitEntry(*this);
        handler->Release(); // the entry holds its own reference now
    }
    return true;
}

bool FileSystemEntry::SetPath(const char* path, FileSystemHandler& handler)
{
    if (!StorePath(path))
        return false;
    handler.InitEntry(*this);
    return true;
}

bool FileSystemEntry::Exists()
{
    return m_FileSystemHandler != nullptr && m_FileSystemHandler->Exists(*this);
}

bool FileSystemEntry::IsDirectory()
{
    return m_FileSystemHandler != nullptr && m_FileSystemHandler->IsDirectory(*this);
}

bool FileSystemEntry::DirectoryExists()
{
    return IsDirectory() && Exists();
}

bool FileSystemEntry::SetAttributes(int mask, int value)
{
    return m_FileSystemHandler != nullptr && m_FileSystemHandler->SetAttributes(*this, mask, value);
}

bool FileSystemEntry::IsLocked()
{
    return m_FileSystemHandler != nullptr && m_FileSystemHandler->IsLocked(*this);
}

bool FileSystemEntry::CreateDirectory()
{
    return m_FileSystemHandler != nullptr && m_FileSystemHandler->CreateDirectory(*this);
}

bool FileSystemEntry::Delete(bool recursive)
{
    return m_FileSystemHandler != nullptr && m_FileSystemHandler->Delete(*this, recursive);
}

uint64_t FileSystemEntry::Size()
{
    return m_AccessorHandler != nullptr ? m_AccessorHandler->Size(*this) : 0;
}

bool FileSystemEntry::Lock(FileLockOperation operation, FileAccessor* accessor)
{
    if (m_FileSystemHandler == nullptr)
        return false;
    if (!m_FileSystemHandler->Lock(*this, operation))
        return false;
    if (accessor != nullptr)
    {
        FileSystemEntry& target = accessor->GetEntry();
        // Lock on a HandlerChain re-binds this entry, so the copy goes to the handler that holds
        // the lock. Copying leaves the handle out, so it is handed over separately and then
        // cleared here, which leaves it with one entry.
        target = *this;
        target.SetOpenHandle(m_OpenHandle);
        m_OpenHandle = nullptr;
    }
    return true;
}
