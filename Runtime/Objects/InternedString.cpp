/*
 * Backs a string handle with either a shared table string or a counted heap block, telling the two
 * apart by address alone through IsHeapPointer. Create tries the common-string table first, then
 * rewriting the current block in place, then a new allocation. Copying and Assign add a reference,
 * moving transfers one, and Release drops one. Release leaves the pointer null, so the members
 * that call it store a new pointer straight afterwards.
 */
#include "Runtime/Objects/InternedString.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/CommonStrings.h"

#include <cstring>

namespace
{
const size_t kHeapStringAlignment = 16;
static_assert(kMemFirstCustomLabel + kMemCustomLabelSlots <= INT16_MAX, "a label fits the heap header");

bool IsHeapPointer(const char* text)
{
    // Valid only for a handle's own pointer: a caller's arbitrary text would also pass, though no
    // header precedes it. Null fails, so releasing twice is harmless.
    return text != nullptr && !IsCommonStringPointer(text);
}
} // namespace

InternedString::InternedString() : m_String(GetCommonEmptyString()) {}

InternedString::InternedString(const char* text, MemoryLabel label) : m_String(GetCommonEmptyString())
{
    // Create inspects and releases the old pointer, so the member must already hold the empty
    // string here.
    Create(text, label);
}

InternedString::InternedString(const InternedString& other) : m_String(other.m_String)
{
    if (IsHeapPointer(m_String))
        __atomic_add_fetch(&HeaderOf(m_String)->refCount, 1, __ATOMIC_SEQ_CST);
}

InternedString::InternedString(InternedString&& other) noexcept : m_String(other.m_String)
{
    // The count stays unchanged because the reference moves; the source's destructor then finds a
    // table string and frees nothing.
    other.m_String = GetCommonEmptyString();
}

InternedString& InternedString::operator=(InternedString&& other) noexcept
{
    // Without this test a self-move would release its own text and end up empty.
    if (this != &other)
    {
        Release();
        m_String = other.m_String;
        other.m_String = GetCommonEmptyString();
    }
    return *this;
}

InternedString::Header* InternedString::HeaderOf(const char* characters)
{
    return reinterpret_cast<Header*>(const_cast<char*>(characters) - sizeof(Header));
}

void InternedString::Create(const char* text, MemoryLabel label)
{
    if (text == nullptr)
    {
        ErrorString("InternedString::Create was given a null text; the string is left empty.");
        Clear();
        return;
    }

    // The new characters are found or copied before the old ones are released: the text may be
    // this handle's own heap block, which the release could free.
    const char* created = nullptr;
    if (const CommonStringPool* pool = GetCommonStringPool())
        created = pool->Find(text);
    else if (IsCommonStringPointer(text))
        created = text;
    else if (text[0] == '\0')
        created = GetCommonEmptyString(); // an empty name is never a heap block, pool or not

    if (created == nullptr)
    {
        const size_t length = std::strlen(text);
        if (IsHeapPointer(m_String))
        {
            // Nobody else sees this block, so its characters may change in place; the text may lie
            // inside the block itself.
            Header* header = HeaderOf(m_String);
            // Capacity is not lowered by a shorter text: a block made for 6 characters that now
            // holds 2 can still take 6 later.
            if (header->label == label && length <= header->capacity &&
                __atomic_load_n(&header->refCount, __ATOMIC_ACQUIRE) == 1)
            {
                char* characters = const_cast<char*>(m_String);
                std::memmove(characters, text, length);
                characters[length] = '\0';
                return;
            }
        }
        void* block =
            AllocateWithLabel(sizeof(Header) + length + 1, kHeapStringAlignment, label, 0, __FILE__, __LINE__);
        // The old text is dropped on failure too, so the handle never keeps a stale name.
        if (block == nullptr)
        {
            Clear();
            return;
        }
        Header* header = static_cast<Header*>(block);
        header->refCount = 1;
        header->label = static_cast<int16_t>(label);
        // Clamped so it never overstates the room: 5 stays 5, while 70000 is stored as 65534, and
        // a later text of 66000 characters gets a new block.
        header->capacity = static_cast<uint16_t>(length < UINT16_MAX ? length : UINT16_MAX - 1);
        char* characters = static_cast<char*>(block) + sizeof(Header);
        std::memcpy(characters, text, length);
        characters[length] = '\0';
        created = characters;
    }

    Release();
    m_String = created;
}

void InternedString::Assign(const InternedString& other)
{
    // Taking the new reference first keeps self-assignment (and two handles of one block) safe.
    const char* shared = other.m_String;
    if (IsHeapPointer(shared))
        __atomic_add_fetch(&HeaderOf(shared)->refCount, 1, __ATOMIC_SEQ_CST);
    Release();
    m_String = shared;
}

void InternedString::Release()
{
    if (IsHeapPointer(m_String))
    {
        Header* header = HeaderOf(m_String);
        // The decrement returns the new count, so just one of several concurrent releases sees 0
        // and frees the block.
        if (__atomic_sub_fetch(&header->refCount, 1, __ATOMIC_SEQ_CST) == 0)
            FreeWithLabel(header, header->label);
    }
    m_String = nullptr;
}

void InternedString::Clear()
{
    Release();
    m_String = GetCommonEmptyString();
}

bool InternedString::IsHeapString() const
{
    return IsHeapPointer(m_String);
}

int32_t InternedString::GetRefCount() const
{
    return IsHeapPointer(m_String) ? __atomic_load_n(&HeaderOf(m_String)->refCount, __ATOMIC_SEQ_CST) : 0;
}

MemoryLabel InternedString::GetHeapLabel() const
{
    return IsHeapPointer(m_String) ? HeaderOf(m_String)->label : -1;
}
