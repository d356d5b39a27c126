/*
 * Implements the string storage as three states told apart by m_data and m_capacity: inline
 * (m_data null), external (m_data set, capacity 0) and owned (m_data set, capacity above
 * kInlineCapacity). m_capacity shares its bytes with m_inline, so it means something only while
 * m_data is set, and writing inline text destroys it; much of the statement order below follows
 * from that. Growth goes through resize or reserve into make_owned, which moves the text between
 * states, while assign picks its own storage.
 */
#include "Runtime/Core/Containers/String.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstdint>

namespace core
{

namespace
{
const size_t kStringBlockAlignment = 16;
}

// Adds one character for the terminating NUL and leaves the members alone, so the caller installs
// the block. For char, a capacity of SIZE_MAX is refused because capacity + 1 would wrap to 0.
template <typename TChar> TChar* StringStorageDefault<TChar>::allocate_block(size_type capacity)
{
    // capacity + 1 characters must be expressible in bytes.
    if (capacity >= SIZE_MAX / sizeof(TChar))
    {
        ErrorStringMsg("String storage for %zu characters cannot be allocated.", capacity);
        return nullptr;
    }
    return static_cast<TChar*>(
        AllocateWithLabel((capacity + 1) * sizeof(TChar), kStringBlockAlignment, m_label, 0, __FILE__, __LINE__));
}

// Tests m_data first because an inline string has text where m_capacity lies. The members are not
// reset, so the caller must overwrite them afterwards.
template <typename TChar> void StringStorageDefault<TChar>::free_owned()
{
    if (m_data != nullptr && m_capacity != 0)
        FreeWithLabel(m_data, m_label);
}

template <typename TChar> bool StringStorageDefault<TChar>::assign(const TChar* s, size_type n)
{
    if (n == 0 || s == nullptr)
    {
        // Drops the foreign pointer first so that the NUL below lands in m_inline. An owned block
        // is kept for reuse, unlike in release.
        if (is_external())
            m_data = nullptr;
        raw_chars()[0] = 0;
        m_size = 0;
        return true;
    }

    // A source inside our own characters is moved in place; nothing is reallocated. The
    // length is clipped to the characters that follow the source, so nothing past the end of
    // the current text is read. External characters are never written, so they take the
    // copying path below (they stay valid while we copy out of them).
    TChar* current = raw_chars();
    if (!is_external() && s >= current && s < current + m_size)
    {
        // With the text "abcdef", a source at index 2 and n = 10, available is 4 and the result is
        // "cdef".
        const size_type available = static_cast<size_type>(current + m_size - s);
        if (n > available)
            n = available;
        if (s != current)
            std::memmove(current, s, n * sizeof(TChar));
        current[n] = 0;
        m_size = n;
        return true;
    }

    if (!is_external() && capacity() >= n)
    {
        std::memmove(current, s, n * sizeof(TChar));
        current[n] = 0;
        m_size = n;
        return true;
    }

    // New storage: the new block is taken before the old one is freed, so a failed
    // allocation leaves the old content in place.
    if (n <= kInlineCapacity)
    {
        // Only an external string gets here (an owned one has capacity >= 16).
        m_data = nullptr;
        std::memcpy(m_inline, s, n * sizeof(TChar));
        m_inline[n] = 0;
        m_size = n;
        return true;
    }
    TChar* block = allocate_block(n);
    if (block == nullptr)
        return false;
    std::memcpy(block, s, n * sizeof(TChar));
    block[n] = 0;
    // Must run before m_data and m_capacity are replaced, since it reads both to find the old
    // block.
    free_owned();
    m_data = block;
    m_capacity = n;
    m_size = n;
    return true;
}

// The characters must lie outside this string's own storage: an owned block is freed first, and
// setting m_capacity overwrites inline text.
template <typename TChar> void StringStorageDefault<TChar>::assign_external(const TChar* s, size_type n)
{
    free_owned();
    if (s == nullptr)
    {
        m_data = nullptr;
        m_inline[0] = 0;
        m_size = 0;
        return;
    }
    m_data = const_cast<TChar*>(s);
    m_capacity = 0;
    m_size = n;
}

// Gives the string storage of its own for the requested capacity, cutting the text when it is
// longer: 20 characters with capacity 18 keep 18. Capacities up to kInlineCapacity end up inline.
template <typename TChar> bool StringStorageDefault<TChar>::make_owned(size_type capacity)
{
    if (m_data == nullptr)
    {
        if (capacity <= kInlineCapacity)
            return true;
        TChar* block = allocate_block(capacity);
        if (block == nullptr)
            return false;
        // Copies the inline text, NUL included, before m_capacity is set, because that store
        // overwrites the same bytes.
        std::memcpy(block, m_inline, (m_size + 1) * sizeof(TChar));
        m_data = block;
        m_capacity = capacity;
        return true;
    }

    const size_type keep = m_size < capacity ? m_size : capacity;
    if (m_capacity != 0)
    {
        if (capacity > kInlineCapacity)
        {
            if (capacity == m_capacity)
                return true;
            // Reallocation does not pass through allocate_block, so the size limit is tested again
            // here.
            if (capacity >= SIZE_MAX / sizeof(TChar))
            {
                ErrorStringMsg("String storage for %zu characters cannot be allocated.", capacity);
                return false;
            }
            void* block = ReallocateWithLabel(m_data, (capacity + 1) * sizeof(TChar), kStringBlockAlignment, m_label, 0,
                                              __FILE__, __LINE__);
            if (block == nullptr)
                return false;
            m_data = static_cast<TChar*>(block);
            m_capacity = capacity;
            m_size = keep;
            m_data[m_size] = 0;
            return true;
        }
        // The block is held in a local and freed directly: the inline copy overwrites m_capacity
        // and m_data becomes null, so free_owned could no longer recognise it.
        TChar* old = m_data;
        std::memcpy(m_inline, old, keep * sizeof(TChar));
        m_inline[keep] = 0;
        m_data = nullptr;
        m_size = keep;
        FreeWithLabel(old, m_label);
        return true;
    }

    // External: copy into storage of our own; the foreign characters stay untouched.
    if (capacity <= kInlineCapacity)
    {
        const TChar* foreign = m_data;
        std::memcpy(m_inline, foreign, keep * sizeof(TChar));
        m_inline[keep] = 0;
        m_data = nullptr;
        m_size = keep;
        return true;
    }
    TChar* block = allocate_block(capacity);
    if (block == nullptr)
        return false;
    std::memcpy(block, m_data, keep * sizeof(TChar));
    block[keep] = 0;
    m_data = block;
    m_capacity = capacity;
    m_size = keep;
    return true;
}

// Never shortens the text, as make_owned is reached only with n at or above the growth capacity.
// An external string of 20 characters stays external for reserve(10) but is copied for
// reserve(20).
template <typename TChar> bool StringStorageDefault<TChar>::reserve(size_type n)
{
    if (n < growth_capacity())
        return true;
    return make_owned(n);
}

template <typename TChar> bool StringStorageDefault<TChar>::resize(size_type n, bool amortise)
{
    const size_type current = growth_capacity();
    if (current < n)
    {
        const size_type doubled = current * 2;
        // Amortised growth from capacity 20 to 21 takes 40, while growth to 50 takes exactly 50.
        // The SIZE_MAX / 2 test discards a doubled value that has wrapped.
        const size_type target = (amortise && current <= SIZE_MAX / 2 && n < doubled) ? doubled : n;
        if (!make_owned(target))
            return false;
    }
    else if (is_external())
    {
        // Even shrinking writes a NUL, and foreign characters are never written.
        if (n == m_size)
            return true;
        // Copies the whole text first; the NUL written below then cuts it to n.
        if (!make_owned(m_size))
            return false;
    }
    TChar* p = raw_chars();
    p[n] = 0;
    m_size = n;
    return true;
}

template <typename TChar> bool StringStorageDefault<TChar>::append(const TChar* s, size_type n)
{
    if (n == 0)
        return true;
    const size_type oldSize = m_size;
    if (n > SIZE_MAX / sizeof(TChar) - 1 - oldSize)
    {
        ErrorStringMsg("String storage for %zu more characters cannot be allocated.", n);
        return false;
    }
    // Appending our own characters: remember where they are, the storage may move.
    const TChar* oldChars = chars();
    const bool fromSelf = s >= oldChars && s < oldChars + oldSize;
    // An offset survives the move where a pointer would not. Appending 2 characters from index 1
    // of "abc" reads them at p + 1 after the resize and gives "abcbc".
    const size_type selfOffset = fromSelf ? static_cast<size_type>(s - oldChars) : 0;
    if (!resize(oldSize + n, true))
        return false;
    // raw_chars is enough here: with n above 0 the new length exceeds an external string's growth
    // capacity, so resize has already made it owned.
    TChar* p = raw_chars();
    const TChar* source = fromSelf ? p + selfOffset : s;
    std::memmove(p + oldSize, source, n * sizeof(TChar));
    p[oldSize + n] = 0;
    return true;
}

template <typename TChar> TChar* StringStorageDefault<TChar>::mutable_chars()
{
    if (is_external() && !make_owned(m_size))
        return nullptr;
    return raw_chars();
}

template <typename TChar> void StringStorageDefault<TChar>::release()
{
    // Comes before the write to m_inline, which would damage the capacity that free_owned reads.
    free_owned();
    m_data = nullptr;
    m_inline[0] = 0;
    m_size = 0;
}

// Labels travel with the blocks, since a block must be freed under the label it was allocated
// with. Copying the bytes of m_inline carries over either the inline text or the capacity,
// whichever is in use.
template <typename TChar> void StringStorageDefault<TChar>::swap(StringStorageDefault& other)
{
    TChar* data = m_data;
    size_type size = m_size;
    MemoryLabel label = m_label;
    TChar buffer[sizeof(m_inline) / sizeof(TChar)];
    std::memcpy(buffer, m_inline, sizeof(m_inline));

    m_data = other.m_data;
    m_size = other.m_size;
    m_label = other.m_label;
    std::memcpy(m_inline, other.m_inline, sizeof(m_inline));

    other.m_data = data;
    other.m_size = size;
    other.m_label = label;
    std::memcpy(other.m_inline, buffer, sizeof(m_inline));
}

// The member bodies are visible only in this source file, so this line emits the code that the
// header's extern template declaration relies on.
template struct StringStorageDefault<char>;

} // namespace core
