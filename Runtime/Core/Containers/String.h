#pragma once
// The engine string: a NUL-terminated character sequence that remembers the MemoryLabel of
// its heap storage. Up to 15 characters live inline; longer text lives in an owned heap
// block (capacity + 1 bytes, 16-byte aligned, under the string's label). A string can also
// be built over characters it does not own (kExternalMemory): it never frees them and
// copies them into its own storage before anything writes through it, and copying or
// assigning such a string copies the characters too, so an alias of foreign memory never
// spreads beyond the string it was made for. A string is not thread-safe; distinct
// strings may be used on distinct threads. An allocation that fails (the memory manager
// reports it) leaves the string with its old content and length.
//
// Only the char instantiation is compiled (String.cpp); other character types would need
// their own explicit instantiation there.

#include "Runtime/Core/Containers/StringFwd.h"
#include "Runtime/Core/Containers/ExternalMemory.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace core
{

template <typename TChar> struct StringStorageDefault
{
    typedef size_t size_type;
    static constexpr size_type kInlineCapacity = 16 / sizeof(TChar) - 1;

    explicit StringStorageDefault(MemoryLabel label) : m_data(nullptr), m_size(0), m_label(label) { m_inline[0] = 0; }
    StringStorageDefault(const StringStorageDefault&) = delete;
    StringStorageDefault& operator=(const StringStorageDefault&) = delete;
    ~StringStorageDefault() { free_owned(); }

    bool is_inline() const { return m_data == nullptr; }
    bool is_external() const { return m_data != nullptr && m_capacity == 0; }
    bool is_owned() const { return m_data != nullptr && m_capacity != 0; }

    const TChar* chars() const { return m_data != nullptr ? m_data : m_inline; }
    // The characters without any change of ownership: only for reading.
    TChar* raw_chars() { return m_data != nullptr ? m_data : m_inline; }

    size_type capacity() const { return m_data == nullptr ? kInlineCapacity : m_capacity; }
    // The capacity growth decisions use: an external string counts as full.
    size_type growth_capacity() const
    {
        if (m_data == nullptr)
            return kInlineCapacity;
        return m_capacity != 0 ? m_capacity : m_size;
    }

    // Each returns false when storage could not be allocated; the content is then unchanged.
    bool assign(const TChar* s, size_type n);
    void assign_external(const TChar* s, size_type n);
    bool make_owned(size_type capacity);
    bool reserve(size_type n);
    bool resize(size_type n, bool amortise);
    bool append(const TChar* s, size_type n);
    // The characters for writing: an external string first becomes owned. Null when that
    // copy could not be allocated.
    TChar* mutable_chars();
    void release();
    void swap(StringStorageDefault& other);

    TChar* m_data; // null: the characters are in m_inline
    union
    {
        TChar m_inline[16 / sizeof(TChar)];
        size_type m_capacity; // when m_data is set; 0 means external
    };
    size_type m_size;
    MemoryLabel m_label;

private:
    void free_owned();
    TChar* allocate_block(size_type capacity);
};

template <typename TChar, typename TStorage> class basic_string
{
public:
    typedef TChar value_type;
    typedef size_t size_type;
    typedef ptrdiff_t difference_type;
    typedef TChar* iterator;
    typedef const TChar* const_iterator;
    typedef TChar& reference;
    typedef const TChar& const_reference;
    static constexpr size_type npos = static_cast<size_type>(-1);

    basic_string() : m_storage(kMemString) {}
    explicit basic_string(MemoryLabel label) : m_storage(label) {}
    basic_string(const TChar* s) : m_storage(kMemString) { m_storage.assign(s, length_of(s)); }
    // The second argument is a label only when it is a MemoryLabel (or a kMem constant); a
    // size_t second argument is a length (the constructor below).
    template <typename TLabel, typename = typename std::enable_if<std::is_same<TLabel, MemoryLabel>::value ||
                                                                  std::is_enum<TLabel>::value>::type>
    basic_string(const TChar* s, TLabel label) : m_storage(static_cast<MemoryLabel>(label))
    {
        m_storage.assign(s, length_of(s));
    }
    basic_string(const TChar* s, size_type n, MemoryLabel label = kMemString) : m_storage(label)
    {
        m_storage.assign(s, s != nullptr ? n : 0);
    }
    basic_string(const TChar* first, const TChar* last, MemoryLabel label = kMemString) : m_storage(label)
    {
        m_storage.assign(first, last > first ? static_cast<size_type>(last - first) : 0);
    }
    // Over characters this string does not own; chars[n] must be a NUL that stays there.
    basic_string(ExternalMemoryTag, const TChar* chars, size_type n, MemoryLabel label = kMemString) : m_storage(label)
    {
        m_storage.assign_external(chars, n);
    }
    // From a standard-library string or string view (anything with traits_type, data, size).
    template <typename TStd, typename = typename TStd::traits_type>
    basic_string(const TStd& s, MemoryLabel label) : m_storage(label)
    {
        m_storage.assign(s.data(), s.size());
    }
    basic_string(const basic_string& other) : m_storage(other.m_storage.m_label)
    {
        m_storage.assign(other.data(), other.size());
    }
    basic_string(const basic_string& other, MemoryLabel label) : m_storage(label)
    {
        m_storage.assign(other.data(), other.size());
    }
    basic_string(const basic_string& other, size_type pos, size_type count = npos) : m_storage(other.m_storage.m_label)
    {
        if (pos > other.size())
            pos = other.size();
        const size_type available = other.size() - pos;
        m_storage.assign(other.data() + pos, count < available ? count : available);
    }
    // Moving takes over an owned block; external characters are copied like in a copy.
    basic_string(basic_string&& other) noexcept : m_storage(other.m_storage.m_label)
    {
        if (other.m_storage.is_owned())
            m_storage.swap(other.m_storage);
        else
            m_storage.assign(other.data(), other.size());
    }
    ~basic_string() {}

    basic_string& operator=(const basic_string& other)
    {
        if (this != &other)
            m_storage.assign(other.data(), other.size());
        return *this;
    }
    basic_string& operator=(basic_string&& other) noexcept
    {
        if (this == &other)
            return *this;
        if (other.m_storage.is_owned() && other.m_storage.m_label == m_storage.m_label)
            m_storage.swap(other.m_storage);
        else
            m_storage.assign(other.data(), other.size());
        return *this;
    }
    basic_string& operator=(const TChar* s)
    {
        m_storage.assign(s, length_of(s));
        return *this;
    }
    basic_string& operator=(TChar c)
    {
        m_storage.assign(&c, 1);
        return *this;
    }

    basic_string& assign(const TChar* s, size_type n)
    {
        m_storage.assign(s, s != nullptr ? n : 0);
        return *this;
    }
    basic_string& assign(const TChar* s) { return assign(s, length_of(s)); }
    basic_string& assign(const basic_string& other) { return *this = other; }
    // Make this string a view of characters it does not own (see the constructor).
    basic_string& assign_external(const TChar* chars, size_type n)
    {
        m_storage.assign_external(chars, n);
        return *this;
    }

    basic_string& append(const TChar* s, size_type n)
    {
        if (s != nullptr)
            m_storage.append(s, n);
        return *this;
    }
    basic_string& append(const TChar* s) { return append(s, length_of(s)); }
    basic_string& append(const basic_string& other) { return append(other.data(), other.size()); }
    basic_string& append(size_type count, TChar c)
    {
        const size_type old = size();
        if (count != 0 && m_storage.resize(old + count, true))
        {
            TChar* p = m_storage.raw_chars();
            for (size_type i = 0; i < count; ++i)
                p[old + i] = c;
        }
        return *this;
    }
    basic_string& operator+=(const basic_string& other) { return append(other.data(), other.size()); }
    basic_string& operator+=(const TChar* s) { return append(s); }
    basic_string& operator+=(TChar c) { return append(&c, 1); }
    void push_back(TChar c) { append(&c, 1); }
    void pop_back()
    {
        if (!empty())
            resize(size() - 1);
    }

    // New characters are left uninitialised.
    void resize(size_type n, bool amortise = false) { m_storage.resize(n, amortise); }
    void resize(size_type n, TChar fill)
    {
        const size_type old = size();
        if (!m_storage.resize(n, false))
            return;
        TChar* p = m_storage.raw_chars();
        for (size_type i = old; i < n; ++i)
            p[i] = fill;
    }
    bool reserve(size_type n) { return m_storage.reserve(n); }
    void clear() { m_storage.assign(nullptr, 0); }
    // Frees owned storage and leaves an empty inline string.
    void release_storage() { m_storage.release(); }
    void swap(basic_string& other) { m_storage.swap(other.m_storage); }

    basic_string& erase(size_type pos = 0, size_type count = npos)
    {
        if (pos >= size())
            return *this;
        const size_type tail = size() - pos;
        if (count >= tail)
        {
            resize(pos);
            return *this;
        }
        TChar* p = data();
        if (p == nullptr)
            return *this;
        std::memmove(p + pos, p + pos + count, (tail - count) * sizeof(TChar));
        resize(size() - count);
        return *this;
    }

    const TChar* c_str() const { return m_storage.chars(); }
    const TChar* data() const { return m_storage.chars(); }
    // Writing access: an external string first becomes owned, so foreign characters are never
    // touched. Null only when that copy could not be allocated.
    TChar* data() { return m_storage.mutable_chars(); }
    size_type size() const { return m_storage.m_size; }
    size_type length() const { return m_storage.m_size; }
    bool empty() const { return m_storage.m_size == 0; }
    size_type capacity() const { return m_storage.capacity(); }
    size_type max_size() const { return npos / sizeof(TChar) - 1; }
    MemoryLabel get_memory_label() const { return m_storage.m_label; }
    bool owns_data() const { return !m_storage.is_external(); }
    bool is_external() const { return m_storage.is_external(); }

    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }
    const_iterator cbegin() const { return data(); }
    const_iterator cend() const { return data() + size(); }
    iterator begin() { return data(); }
    iterator end()
    {
        TChar* p = data();
        return p != nullptr ? p + size() : nullptr;
    }

    const TChar& operator[](size_type i) const { return data()[i]; }
    TChar& operator[](size_type i) { return data()[i]; }
    const TChar& front() const { return data()[0]; }
    const TChar& back() const { return data()[size() - 1]; }
    TChar& front() { return data()[0]; }
    TChar& back() { return data()[size() - 1]; }

    // Index of the first occurrence of the n characters s at or after pos, or npos.
    size_type find(const TChar* s, size_type pos, size_type n) const
    {
        if (n == 0)
            return pos;
        const size_type len = size();
        if (pos >= len || n > len - pos)
            return npos;
        const TChar* text = data();
        const size_type last = len - n;
        for (size_type i = pos; i <= last; ++i)
        {
            if (text[i] == s[0] && std::memcmp(text + i + 1, s + 1, (n - 1) * sizeof(TChar)) == 0)
                return i;
        }
        return npos;
    }
    size_type find(const TChar* s, size_type pos = 0) const { return find(s, pos, length_of(s)); }
    size_type find(const basic_string& s, size_type pos = 0) const { return find(s.data(), pos, s.size()); }
    size_type find(TChar c, size_type pos = 0) const { return find(&c, pos, 1); }

    // Index of the last occurrence that starts at or before pos, or npos.
    size_type rfind(const TChar* s, size_type pos, size_type n) const
    {
        const size_type len = size();
        if (n > len)
            return npos;
        size_type i = len - n;
        if (pos < i)
            i = pos;
        const TChar* text = data();
        for (;;)
        {
            if (std::memcmp(text + i, s, n * sizeof(TChar)) == 0)
                return i;
            if (i == 0)
                return npos;
            --i;
        }
    }
    size_type rfind(const TChar* s, size_type pos = npos) const { return rfind(s, pos, length_of(s)); }
    size_type rfind(const basic_string& s, size_type pos = npos) const { return rfind(s.data(), pos, s.size()); }
    size_type rfind(TChar c, size_type pos = npos) const { return rfind(&c, pos, 1); }

    size_type find_first_of(const TChar* set, size_type pos = 0) const
    {
        const size_type setLength = length_of(set);
        for (size_type i = pos; i < size(); ++i)
            if (contains(set, setLength, data()[i]))
                return i;
        return npos;
    }
    size_type find_last_of(const TChar* set, size_type pos = npos) const
    {
        if (empty())
            return npos;
        const size_type setLength = length_of(set);
        for (size_type i = pos < size() ? pos : size() - 1;; --i)
        {
            if (contains(set, setLength, data()[i]))
                return i;
            if (i == 0)
                return npos;
        }
    }

    basic_string substr(size_type pos = 0, size_type count = npos) const { return basic_string(*this, pos, count); }

    // Byte-wise over the shorter length; then the shorter string orders first.
    int compare(const TChar* s, size_type n) const
    {
        const size_type len = size();
        const size_type common = len < n ? len : n;
        const int result = common != 0 ? std::memcmp(data(), s, common * sizeof(TChar)) : 0;
        if (result != 0)
            return result;
        return len < n ? -1 : (len > n ? 1 : 0);
    }
    int compare(const basic_string& other) const { return compare(other.data(), other.size()); }
    int compare(const TChar* s) const { return compare(s, length_of(s)); }

    bool operator==(const basic_string& other) const
    {
        return size() == other.size() && std::memcmp(data(), other.data(), size() * sizeof(TChar)) == 0;
    }
    bool operator!=(const basic_string& other) const { return !(*this == other); }
    bool operator==(const TChar* s) const
    {
        const size_type n = length_of(s);
        return size() == n && std::memcmp(data(), s != nullptr ? s : data(), n * sizeof(TChar)) == 0;
    }
    bool operator!=(const TChar* s) const { return !(*this == s); }
    bool operator<(const basic_string& other) const { return compare(other) < 0; }
    bool operator>(const basic_string& other) const { return other.compare(*this) < 0; }
    bool operator<=(const basic_string& other) const { return compare(other) <= 0; }
    bool operator>=(const basic_string& other) const { return compare(other) >= 0; }

    static size_type length_of(const TChar* s)
    {
        if (s == nullptr)
            return 0;
        const TChar* p = s;
        while (*p != 0)
            ++p;
        return static_cast<size_type>(p - s);
    }

private:
    static bool contains(const TChar* set, size_type n, TChar c)
    {
        for (size_type i = 0; i < n; ++i)
            if (set[i] == c)
                return true;
        return false;
    }

    TStorage m_storage;
};

// Concatenation: the result takes the label of the engine-string operand (the left one when
// both are), and its storage is reserved once for the full length.
template <typename TChar, typename TStorage>
basic_string<TChar, TStorage> operator+(const basic_string<TChar, TStorage>& a, const basic_string<TChar, TStorage>& b)
{
    basic_string<TChar, TStorage> result(a.get_memory_label());
    result.reserve(a.size() + b.size());
    result.append(a.data(), a.size());
    result.append(b.data(), b.size());
    return result;
}

template <typename TChar, typename TStorage>
basic_string<TChar, TStorage> operator+(const basic_string<TChar, TStorage>& a, const TChar* b)
{
    const size_t n = basic_string<TChar, TStorage>::length_of(b);
    basic_string<TChar, TStorage> result(a.get_memory_label());
    result.reserve(a.size() + n);
    result.append(a.data(), a.size());
    result.append(b, n);
    return result;
}

template <typename TChar, typename TStorage>
basic_string<TChar, TStorage> operator+(const TChar* a, const basic_string<TChar, TStorage>& b)
{
    const size_t n = basic_string<TChar, TStorage>::length_of(a);
    basic_string<TChar, TStorage> result(b.get_memory_label());
    result.reserve(n + b.size());
    result.append(a, n);
    result.append(b.data(), b.size());
    return result;
}

template <typename TChar, typename TStorage>
basic_string<TChar, TStorage> operator+(const basic_string<TChar, TStorage>& a, TChar c)
{
    basic_string<TChar, TStorage> result(a.get_memory_label());
    result.reserve(a.size() + 1);
    result.append(a.data(), a.size());
    result.append(&c, 1);
    return result;
}

template <typename TChar, typename TStorage>
inline bool operator==(const TChar* a, const basic_string<TChar, TStorage>& b)
{
    return b == a;
}

template <typename TChar, typename TStorage>
inline bool operator!=(const TChar* a, const basic_string<TChar, TStorage>& b)
{
    return !(b == a);
}

extern template struct StringStorageDefault<char>;

} // namespace core
