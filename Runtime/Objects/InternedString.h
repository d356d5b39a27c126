#pragma once
// InternedString: a one-pointer handle to immutable, NUL-terminated characters. A text that the
// common-string table holds resolves to the table's copy, which is shared, never counted and
// never freed; any other text gets its own reference-counted heap block (equal texts made
// separately are not shared). The block carries its count, the label it was allocated with and
// the length it was made for in an 8-byte header in front of the characters, so reading the
// handle is one indirection. Create over a block that this handle alone holds, under the same
// label and with room for the new text, writes the text into that block instead of replacing it.
//
// Threads: counts change atomically with a full barrier, so copies of one handle may be made
// and dropped on different threads; a single handle is not guarded and belongs to its owner.
// Create uses the common-string pool and so runs only while the pool exists (between the
// runtime-initialise records and their cleanup).
// Failure: a null text is refused with a logged error and leaves the handle empty; a failed
// allocation (reported by the memory manager) leaves it empty too. Nothing is thrown.

#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <cstdint>

class InternedString
{
public:
    // Empty: points at the common table's empty string.
    InternedString();
    InternedString(const char* text, MemoryLabel label);
    InternedString(const InternedString& other);
    InternedString(InternedString&& other) noexcept;
    ~InternedString() { Release(); }

    InternedString& operator=(const InternedString& other)
    {
        Assign(other);
        return *this;
    }
    InternedString& operator=(InternedString&& other) noexcept;

    // Points the handle at the text's table copy, or at a new heap block under the label.
    void Create(const char* text, MemoryLabel label);
    // Shares the other handle's characters (a heap block gains one reference).
    void Assign(const InternedString& other);
    // Drops the handle's reference (freeing a heap block whose count reaches 0); the handle is
    // null until the next Create, Assign or Clear.
    void Release();
    // Releases, then points at the table's empty string.
    void Clear();

    // Null only after Release; otherwise always NUL-terminated.
    const char* c_str() const { return m_String; }
    bool empty() const { return m_String == nullptr || m_String[0] == '\0'; }

    // True for a counted heap block, false for a table string or a null handle.
    bool IsHeapString() const;
    // The heap block's reference count; 0 for a table string or a null handle.
    int32_t GetRefCount() const;
    // The label a heap block was allocated with; -1 for a table string or a null handle.
    MemoryLabel GetHeapLabel() const;

private:
    struct Header
    {
        int32_t refCount;
        // Every label, built-in or custom, fits.
        int16_t label;
        // Characters the block has room for (less than the room only for texts of 64 K or more).
        uint16_t capacity;
    };

    static_assert(sizeof(Header) == 8, "the heap header is 8 bytes");
    static Header* HeaderOf(const char* characters);

    const char* m_String;
};
