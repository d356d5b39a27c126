/*
 * Exercises path entries, file accessors and the default behaviour of handlers, mostly with
 * in-memory handlers. An entry pairs a path with a handler, which is either passed to its
 * constructor or looked up through a process-wide resolver. Entries hold a reference on their
 * handler, and accessors open files through an entry or a path. The resolver and the log fields
 * are static state shared by the tests, so a test that installs a resolver has to remove it again.
 * Handlers are made with one reference owned by the test and end through Release.
 */
#include "Runtime/Files/FileSystemEntry.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/FileTypes.h"
#include "Runtime/Files/MemoryFile.h"
#include "Runtime/Files/MemoryFileSystem.h"
#include "Runtime/Files/Tests/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// Records the paths the resolver was asked about and whether the handler has been destroyed.
struct ResolverLog
{
    // Holds the path exactly as it reached the resolver, before any change the entry makes to its
    // own copy.
    static inline std::string s_LastAsked;
    // Borrowed, not counted: the test that sets it must clear it before giving up its own
    // reference.
    static inline FileSystemHandler* s_Handler = nullptr;
    static FileSystemHandler* Resolve(const char* path)
    {
        s_LastAsked = path;
        // The caller receives a reference of its own. Without this Retain, the entry's later
        // release would use up the test's reference, and the test's own Release would act on a
        // destroyed handler.
        if (s_Handler != nullptr)
            s_Handler->Retain();
        return s_Handler;
    }
};

// Raises a flag in its destructor, so a test can see whether the last reference has gone. The flag
// belongs to the test and must outlive the handler.
class ObservedMemoryFileSystem : public MemoryFileSystem
{
public:
    ObservedMemoryFileSystem(MemoryLabel label, bool* destroyed) : MemoryFileSystem(label), m_Destroyed(destroyed) {}

protected:
    // Being protected, the destructor keeps tests from deleting the handler or placing it on the
    // stack; its life ends through Release.
    ~ObservedMemoryFileSystem() override { *m_Destroyed = true; }

private:
    bool* m_Destroyed;
};

// A handler that declares only the slots every handler must answer.
class PureSlotsOnlyHandler : public FileSystemHandler
{
public:
    PureSlotsOnlyHandler() : FileSystemHandler(kMemFile) {}

    bool Open(FileSystemEntry&, FileOpenMode, int) override { return false; }
    bool Close(FileSystemEntry&) override { return true; }
    uint64_t Size(FileSystemEntry&) override { return 0; }
    bool CanHandle(const char*) const override { return true; }
    core::string ToAbsolutePath(const char* path) override { return core::string(path); }
    bool IsAbsolutePath(const char*) const override { return true; }
    const char* GetName() const override { return "PureSlotsOnly"; }
    bool IsDirectory(FileSystemEntry&) override { return false; }
    bool Exists(FileSystemEntry&) override { return true; }

protected:
    ~PureSlotsOnlyHandler() override = default;
};
} // namespace

// The slots are called on the handler directly. The entry serves as the argument and as the place
// where the handler leaves its error.
TEST(FileHandler, SlotsAHandlerDoesNotDeclareAreNotSupportedOrAnswerTheNeutralValue)
{
    PureSlotsOnlyHandler* handler = VIREL_NEW(PureSlotsOnlyHandler, kMemFile)();
    {
        // The inner block ends the entries, and with them their references, before the test
        // releases the handler at the end.
        FileSystemEntry entry("x/y.bin", *handler);
        FileSystemEntry other("x/z.bin", *handler);
        char bytes[4] = {1, 2, 3, 4};
        FileEntryInfoList listing(kMemTempAlloc);
        core::string parent;

        // Each operation the handler does not do stores its reason and answers false (count 0).
        const auto expectNotSupported = [&entry](bool answer, const char* slot)
        {
            EXPECT_FALSE(answer) << slot;
            EXPECT_EQ(FileErrorNotSupported, entry.GetLastError()) << slot;
            // Clearing the error makes the next slot store it afresh; otherwise the value left by
            // an earlier call would satisfy the check.
            entry.SetLastError(FileErrorNone);
        };
        // A non-zero start value shows that the slot itself writes 0 on failure. It is set again
        // before each transfer for the same reason.
        uint64_t count = 7;
        expectNotSupported(handler->ReadAt(entry, 0, 4, bytes, &count), "ReadAt");
        EXPECT_EQ(0u, count);
        count = 7;
        expectNotSupported(handler->Read(entry, 4, bytes, &count), "Read");
        EXPECT_EQ(0u, count);
        count = 7;
        expectNotSupported(handler->WriteAt(entry, 0, 4, bytes, &count), "WriteAt");
        EXPECT_EQ(0u, count);
        count = 7;
        expectNotSupported(handler->Write(entry, 4, bytes, &count), "Write");
        EXPECT_EQ(0u, count);
        expectNotSupported(handler->Seek(entry, 0, kFileSeekBegin), "Seek");
        expectNotSupported(handler->SetLength(entry, 0), "SetLength");
        expectNotSupported(handler->IsReadOnly(entry), "IsReadOnly");
        expectNotSupported(handler->SetAttributes(entry, 1, 1), "SetAttributes");
        expectNotSupported(handler->CreateFile(entry), "CreateFile");
        expectNotSupported(handler->CreateDirectory(entry), "CreateDirectory");
        expectNotSupported(handler->Delete(entry, true), "Delete");
        expectNotSupported(handler->Lock(entry, kFileLockExclusive), "Lock");
        expectNotSupported(handler->SetReadOnly(entry, true), "SetReadOnly");
        expectNotSupported(handler->Copy(entry, other), "Copy");
        expectNotSupported(handler->Move(entry, other), "Move");
        expectNotSupported(handler->Enumerate(entry, listing, true, nullptr, 0), "Enumerate");
        expectNotSupported(handler->Touch(entry), "Touch");
        expectNotSupported(handler->GetRealPath("x/y.bin", entry), "GetRealPath");
        EXPECT_EQ(FileErrorNone, other.GetLastError()) << "Copy and Move report on the source";
        EXPECT_TRUE(listing.empty());

        // Queries whose neutral answer is true of such a handler answer it without an error.
        EXPECT_EQ(0u, handler->Position(entry));
        EXPECT_FALSE(handler->IsSymbolicLink(entry));
        EXPECT_FALSE(handler->IsLocked(entry));
        EXPECT_EQ(0, handler->GetLastModified(entry));
        EXPECT_FALSE(handler->ResolvesRelativePaths());
        EXPECT_FALSE(handler->GetParentDirectory("x/y.bin", parent));
        // The error was cleared after the last refused slot, so None here shows that none of the
        // queries above stored one.
        EXPECT_EQ(FileErrorNone, entry.GetLastError());
        // Both separators end a component, and a path without a separator is its own last
        // component.
        EXPECT_STREQ("c", handler->GetLastPathComponent("a/b/c"));
        EXPECT_STREQ("c", handler->GetLastPathComponent("a\\b\\c"));
        EXPECT_STREQ("plain", handler->GetLastPathComponent("plain"));
    }
    handler->Release();
}

TEST(FileEntry, PathsAtTheLimitAreKeptAndLongerOnesAreRefusedNotCut)
{
    TestFileHandlers handlers;
    // The prefix "mem:/" has 5 characters, so adding kMaxFilePathLength - 5 letters gives exactly
    // the longest accepted path. The next string is one character longer and, cut to the limit,
    // would equal this one.
    const std::string atLimit = "mem:/" + std::string(kMaxFilePathLength - 5, 'a');
    const std::string overLimit = atLimit + "b";

    FileSystemEntry kept;
    // SetPath also looks up the handler, so the test handlers must exist before it is called.
    EXPECT_TRUE(kept.SetPath(atLimit.c_str()));
    EXPECT_EQ(atLimit, kept.GetPath());
    EXPECT_EQ(&handlers.Memory(), kept.GetFileSystemHandler());

    FileSystemEntry refused;
    EXPECT_FALSE(refused.SetPath(overLimit.c_str()));
    EXPECT_EQ(FileErrorPathTooLong, refused.GetLastError());
    EXPECT_STREQ("", refused.GetPath());
    // Without a handler nothing can reach the shortened path (which names the kept file).
    EXPECT_EQ(nullptr, refused.GetFileSystemHandler());
    EXPECT_FALSE(refused.Exists());
    EXPECT_FALSE(refused.Delete(false));

    FileAccessor writer;
    // Opening for writing would create a missing file, which makes it the operation most likely to
    // reveal a shortened path.
    EXPECT_FALSE(writer.Open(overLimit.c_str(), FileWrite));
    EXPECT_EQ(FileErrorPathTooLong, writer.GetEntry().GetLastError());
    EXPECT_FALSE(kept.Exists()); // the open did not create the path cut to the limit
}

TEST(FileEntry, BackslashesAreStoredAsSlashesButTheOwnerSeesThePathAsGiven)
{
    bool destroyed = false;
    ObservedMemoryFileSystem* handler = VIREL_NEW(ObservedMemoryFileSystem, kMemFile)(kMemFile, &destroyed);
    ResolverLog::s_Handler = handler;
    SetFileHandlerResolver(&ResolverLog::Resolve);
    {
        // In the literal each pair of backslashes is one character. The resolver is asked with
        // that text, while the entry keeps the version with forward slashes.
        FileSystemEntry entry("mem:\\dir\\file.txt");
        EXPECT_STREQ("mem:/dir/file.txt", entry.GetPath());
        EXPECT_EQ("mem:\\dir\\file.txt", ResolverLog::s_LastAsked);
        EXPECT_EQ(handler, entry.GetFileSystemHandler());
    }
    // The resolver goes first, then the borrowed pointer, then the reference. In another order a
    // lookup could retain a handler that is already destroyed.
    SetFileHandlerResolver(nullptr);
    ResolverLog::s_Handler = nullptr;
    handler->Release();
    // True only if the entry gave back the reference it got from the resolver; a leaked one would
    // keep the handler alive.
    EXPECT_TRUE(destroyed);
}

TEST(FileEntry, HandlerOutlivesItsOwnerWhileAnEntryHoldsIt)
{
    bool destroyed = false;
    ObservedMemoryFileSystem* handler = VIREL_NEW(ObservedMemoryFileSystem, kMemFile)(kMemFile, &destroyed);
    {
        FileSystemEntry entry("mem:/kept.bin", *handler);
        FileSystemEntry copy(entry);
        FileSystemEntry assigned;
        assigned = copy;
        // One reference from creation plus one for each of the three entries: construction,
        // copying and assignment all retain.
        EXPECT_EQ(4, handler->GetReferenceCount());

        // The count falls from 4 to 3. From here on the raw pointer is valid only because entries
        // still hold the handler.
        handler->Release(); // the owner lets go, as an unmount would
        EXPECT_FALSE(destroyed);
        EXPECT_TRUE(handler->CreateFile(entry));
        // The file was created through the other entry, but both name the same path in the same
        // handler.
        EXPECT_TRUE(copy.Exists());

        assigned.Clear();
        EXPECT_EQ(2, handler->GetReferenceCount());
        copy = assigned; // re-binding to nothing drops the reference
        // The remaining reference belongs to the first entry, so the handler ends when that entry
        // leaves the block.
        EXPECT_EQ(1, handler->GetReferenceCount());
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
}

// Relies on no resolver being installed, so tests that install one must have removed it. The path
// is still stored; just the handler is absent.
TEST(FileEntry, EntryWithoutHandlersAnswersFalseOrZero)
{
    FileSystemEntry entry("no/resolver/installed");
    EXPECT_STREQ("no/resolver/installed", entry.GetPath());
    EXPECT_EQ(nullptr, entry.GetFileSystemHandler());
    EXPECT_FALSE(entry.Exists());
    EXPECT_FALSE(entry.DirectoryExists());
    EXPECT_FALSE(entry.CreateDirectory());
    EXPECT_FALSE(entry.Lock(kFileLockExclusive));
    EXPECT_EQ(0u, entry.Size());

    FileAccessor accessor;
    EXPECT_TRUE(accessor.Close()); // never opened: no handler is asked
    EXPECT_FALSE(accessor.Open(entry, FileRead));
    // IsOpen answers true even though Open failed, so callers have to go by the result of Open.
    EXPECT_TRUE(accessor.IsOpen());
    char byte;
    EXPECT_FALSE(accessor.Read(1, &byte));
    EXPECT_EQ(0u, accessor.Size());
    // Unlike the Close before any Open, this one fails, because an open was attempted on an entry
    // that has no handler to do the closing.
    EXPECT_FALSE(accessor.Close());
}

// After a failed open the result of Close comes from the handler, so with a handler present it can
// be true where an entry without one gives false.
TEST(FileEntry, AccessorWhoseOpenFailedClosesAsItsHandlerSays)
{
    TestFileHandlers handlers;
    FileAccessor accessor;
    EXPECT_FALSE(accessor.Open("mem:/missing.bin", FileRead));
    EXPECT_TRUE(accessor.Close()); // memory handler: no open file closes fine

    FileAccessor local;
    EXPECT_FALSE(local.Open("/nonexistent-dir-for-tests/x", FileRead));
    EXPECT_EQ(FileErrorNotFound, local.GetEntry().GetLastError());
    EXPECT_TRUE(local.Close());
}

TEST(FileEntry, MemoryFileEntryServesItsBytesForExactlyOneOpen)
{
    char bytes[] = "header and table";
    // The length 16 leaves out the terminating zero of the 17-byte array. The final false means
    // the bytes stay with the caller, so the array must outlive the open file.
    FileSystemEntry entry = MakeMemoryFileEntry(kMemFile, FileRead, bytes, 16, false);
    EXPECT_STREQ("", entry.GetPath());
    EXPECT_EQ(nullptr, entry.GetFileSystemHandler());

    FileAccessor accessor;
    // The open succeeds although the entry shows neither a path nor a handler; the entry itself
    // leads to the bytes.
    ASSERT_TRUE(accessor.Open(entry, FileRead));
    EXPECT_EQ(16u, accessor.Size());
    char read[8] = {};
    uint64_t count = 0;
    // Offset 11 is where "table" starts, and 11 + 5 = 16 ends exactly at the end of the file.
    EXPECT_TRUE(accessor.ReadAt(11, 5, read, &count));
    EXPECT_EQ(5u, count);
    EXPECT_EQ(0, std::memcmp("table", read, 5));
    // ReadAt moves the position too: it now stands after the bytes just read, not at 0.
    EXPECT_EQ(16u, accessor.Position());
    EXPECT_FALSE(accessor.Write(1, "x")); // opened for reading

    EXPECT_TRUE(accessor.Close());
    // Closing cuts the accessor off from the bytes, so reads fail and the size becomes 0 even
    // though the array still exists.
    EXPECT_FALSE(accessor.ReadAt(0, 1, read, &count));
    EXPECT_EQ(0u, accessor.Size());
    EXPECT_STREQ("header and table", bytes); // borrowed bytes are left alone
}

TEST(FileEntry, OwnedMemoryFileEntryFreesItsBytesOnClose)
{
    void* bytes = AllocateWithLabel(4, 16, kMemFile, 0, __FILE__, __LINE__);
    std::memcpy(bytes, "abcd", 4);
    // The final true hands the block over to the file, so the test must not free it. The label is
    // the one the block was allocated with.
    FileSystemEntry entry = MakeMemoryFileEntry(kMemFile, FileReadWrite, bytes, 4, true);
    FileAccessor accessor;
    ASSERT_TRUE(accessor.Open(entry, FileReadWrite));
    // Writing 4 bytes at offset 4 grows the file from 4 to 8 bytes, beyond the original block. The
    // test's pointer must not be used after this.
    EXPECT_TRUE(accessor.WriteAt(4, 4, "efgh"));
    char read[8];
    uint64_t count = 0;
    EXPECT_TRUE(accessor.ReadAt(0, 8, read, &count));
    EXPECT_EQ(8u, count);
    EXPECT_EQ(0, std::memcmp("abcdefgh", read, 8));
    EXPECT_TRUE(accessor.Close()); // the leak checker of the test run would notice a lost block
}

TEST(FileEntry, ListingFilterDropsWhatEachBitSelects)
{
    struct Case
    {
        const char* name;
        bool isDirectory;
        int flags;
        bool dropped;
    };
    // Pairs of rows mark the edges of each flag. A hidden directory passes the flag for hidden
    // files. "CVS" is dropped but "cvsroot" is kept, so a shared beginning is not enough.
    // "CACHE.TMP" shows that case is ignored, and "cache.tmpx" that the ending must match fully.
    const Case cases[] = {
        {"anything", false, 0, false},
        {".hidden", false, kFileListSkipHiddenFiles, true},
        {".hidden", true, kFileListSkipHiddenFiles, false},
        {".hidden", true, kFileListSkipHiddenDirectories, true},
        {"plain", false, kFileListSkipVisibleFiles, true},
        {"plain", true, kFileListSkipVisibleFiles, false},
        {"plain", true, kFileListSkipVisibleDirectories, true},
        {"CVS", true, kFileListSkipDotCvsAndBackups, true},
        {".git", true, kFileListSkipDotCvsAndBackups, true},
        {"notes~", false, kFileListSkipDotCvsAndBackups, true},
        {"cvsroot", false, kFileListSkipDotCvsAndBackups, false},
        {"CACHE.TMP", false, kFileListSkipTemporaryFiles, true},
        {"cache.tmp", true, kFileListSkipTemporaryFiles, false},
        {"cache.tmpx", false, kFileListSkipTemporaryFiles, false},
    };
    for (const Case& c : cases)
    {
        FileEntryInfo info;
        // Zeroing gives the fields not set below a defined value, so the result depends on the two
        // flags, the name and the filter bits.
        std::memset(&info, 0, sizeof(info));
        info.isDirectory = c.isDirectory;
        // Hidden is derived from the leading dot here, because the filter receives it as part of
        // the info next to the name.
        info.isHidden = c.name[0] == '.';
        EXPECT_EQ(c.dropped, IsRejectedByListingFilter(info, c.name, c.flags))
            << c.name << " flags " << c.flags << (c.isDirectory ? " (directory)" : " (file)");
    }
}
