#pragma once
// dynamic_array<T, Align>: a growable array whose storage is allocated under a MemoryLabel
// with at least Align alignment. It can also be a view of memory it does not own
// (kExternalMemory): such an array is never freed, and the first growth copies its
// elements into storage of its own. Trivially copyable elements are moved with realloc and
// memcpy, and a view of them is written in place within its size; other element types are
// constructed, moved and destroyed one by one, and a view of them is copied into owned
// storage before its size changes, so the array only ever destroys elements it built.
// Not thread-safe. A growth whose allocation fails (the memory manager reports it) leaves
// the array with its old elements and size, and the failing call returns false or does
// nothing.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/ExternalMemory.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

template <typename T, size_t Align = alignof(T)> class dynamic_array
{
public:
    typedef T value_type;
    typedef size_t size_type;
    typedef ptrdiff_t difference_type;
    typedef T* iterator;
    typedef const T* const_iterator;
    typedef T& reference;
    typedef const T& const_reference;

    static constexpr size_type kNotOwnedBit = ~(~size_type(0) >> 1);
    static constexpr size_type kCapacityMask = ~kNotOwnedBit;
    // The top bit of the capacity is the ownership flag, and the byte size must fit in size_t.
    static constexpr size_type kMaxCount =
        kCapacityMask < ~size_type(0) / sizeof(T) ? kCapacityMask : ~size_type(0) / sizeof(T);
    static constexpr size_t kAlignment = Align > alignof(T) ? Align : alignof(T);

    explicit dynamic_array(MemoryLabel label = kMemDynamicArray)
        : m_data(nullptr), m_label(label), m_size(0), m_capacity(0)
    {
    }
    dynamic_array(size_type count, const T& value, MemoryLabel label = kMemDynamicArray)
        : m_data(nullptr), m_label(label), m_size(0), m_capacity(0)
    {
        resize_initialized(count, value, true);
    }
    // A view of count elements at data that belong to someone else.
    dynamic_array(ExternalMemoryTag, T* data, size_type count, MemoryLabel label = kMemDynamicArray)
        : m_data(nullptr), m_label(label), m_size(0), m_capacity(0)
    {
        assign_external(data, count);
    }
    dynamic_array(const dynamic_array& other) : dynamic_array(other, other.m_label) {}
    dynamic_array(const dynamic_array& other, MemoryLabel label)
        : m_data(nullptr), m_label(label), m_size(0), m_capacity(0)
    {
        if (other.m_size != 0 && reserve(other.m_size))
        {
            copy_construct(m_data, other.m_data, other.m_size);
            m_size = other.m_size;
        }
    }
    dynamic_array(dynamic_array&& other) noexcept
        : m_data(other.m_data), m_label(other.m_label), m_size(other.m_size), m_capacity(other.m_capacity)
    {
        other.m_data = nullptr;
        other.m_size = 0;
        other.m_capacity = 0;
    }
    ~dynamic_array() { free_storage(); }

    dynamic_array& operator=(const dynamic_array& other)
    {
        if (this != &other)
            assign(other.begin(), other.end());
        return *this;
    }
    dynamic_array& operator=(dynamic_array&& other) noexcept
    {
        if (this == &other)
            return *this;
        if (other.m_label != m_label && other.owns_data())
        {
            // Keep our label: the elements move into storage of our own.
            clear();
            if (reserve(other.m_size))
            {
                for (size_type i = 0; i < other.m_size; ++i)
                    new (m_data + i) T(std::move(other.m_data[i]));
                m_size = other.m_size;
            }
            other.release_storage();
            return *this;
        }
        free_storage();
        m_data = other.m_data;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        other.m_data = nullptr;
        other.m_size = 0;
        other.m_capacity = 0;
        return *this;
    }

    // Replaces the elements with copies of [first, last); reserves once for the final size.
    bool assign(const T* first, const T* last)
    {
        const size_type n = static_cast<size_type>(last - first);
        if (first >= m_data && first < m_data + m_size)
        {
            dynamic_array copy(m_label);
            if (!copy.reserve(n))
                return false;
            copy.copy_construct(copy.m_data, first, n);
            copy.m_size = n;
            return assign(copy.begin(), copy.end());
        }
        if (!std::is_trivially_copyable<T>::value && !owns_data())
            drop_view();
        if (capacity() < n && !reserve(n))
            return false;
        if constexpr (std::is_trivially_copyable<T>::value)
        {
            if (n != 0)
                std::memcpy(static_cast<void*>(m_data), first, n * sizeof(T));
        }
        else
        {
            destroy(m_data, m_size);
            m_size = 0;
            copy_construct(m_data, first, n);
        }
        m_size = n;
        return true;
    }

    // Makes this array a view of count elements at data that belong to someone else.
    void assign_external(T* data, size_type count)
    {
        free_storage();
        if (data == nullptr || count > kCapacityMask)
        {
            if (data != nullptr)
                ErrorStringMsg("dynamic_array: a view of %zu elements is too large.", count);
            m_data = nullptr;
            m_size = 0;
            m_capacity = 0;
            return;
        }
        m_data = data;
        m_size = count;
        m_capacity = count | kNotOwnedBit;
    }

    bool reserve(size_type n)
    {
        if (capacity() >= n)
            return true;
        if (n > kMaxCount)
        {
            ErrorStringMsg("dynamic_array: %zu elements of %zu bytes cannot be allocated.", n, sizeof(T));
            return false;
        }
        if (!owns_data())
        {
            T* block = allocate(n);
            if (block == nullptr)
                return false;
            copy_construct(block, m_data, m_size);
            m_data = block;
            m_capacity = n;
            return true;
        }
        if constexpr (std::is_trivially_copyable<T>::value)
        {
            void* block = ReallocateWithLabel(m_data, n * sizeof(T), kAlignment, m_label, 0, __FILE__, __LINE__);
            if (block == nullptr)
                return false;
            m_data = static_cast<T*>(block);
        }
        else
        {
            T* block = allocate(n);
            if (block == nullptr)
                return false;
            for (size_type i = 0; i < m_size; ++i)
            {
                new (block + i) T(std::move(m_data[i]));
                m_data[i].~T();
            }
            FreeWithLabel(m_data, m_label);
            m_data = block;
        }
        m_capacity = n;
        return true;
    }

    // New elements are left uninitialised when T needs no construction, else value-built.
    bool resize_uninitialized(size_type n, bool exact = false)
    {
        if (!prepare_resize(n, exact))
            return false;
        if (n > m_size)
        {
            if constexpr (!std::is_trivially_default_constructible<T>::value)
            {
                for (size_type i = m_size; i < n; ++i)
                    new (m_data + i) T();
            }
        }
        else
        {
            destroy(m_data + n, m_size - n);
        }
        m_size = n;
        return true;
    }

    bool resize_initialized(size_type n, const T& value = T(), bool exact = false)
    {
        const T fill(value); // value may be one of our own elements
        if (!prepare_resize(n, exact))
            return false;
        if (n > m_size)
        {
            for (size_type i = m_size; i < n; ++i)
                new (m_data + i) T(fill);
        }
        else
        {
            destroy(m_data + n, m_size - n);
        }
        m_size = n;
        return true;
    }

    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }

    template <typename... TArgs> void emplace_back(TArgs&&... args)
    {
        if (!std::is_trivially_copyable<T>::value && !owns_data() && !detach())
            return;
        if (capacity() >= m_size + 1)
        {
            new (m_data + m_size) T(std::forward<TArgs>(args)...);
            ++m_size;
            return;
        }
        // The arguments may refer to our own elements, which the growth moves.
        T element(std::forward<TArgs>(args)...);
        const size_type cap = capacity();
        if (!reserve(cap == 0 ? 1 : cap * 2))
            return;
        new (m_data + m_size) T(std::move(element));
        ++m_size;
    }

    void pop_back()
    {
        if (m_size == 0)
            return;
        if (!std::is_trivially_copyable<T>::value && !owns_data() && !detach())
            return;
        --m_size;
        destroy(m_data + m_size, 1);
    }

    iterator erase(const_iterator position) { return erase(position, position + 1); }
    iterator erase(const_iterator first, const_iterator last)
    {
        const size_type index = static_cast<size_type>(first - m_data);
        const size_type count = static_cast<size_type>(last - first);
        if (index > m_size || count > m_size - index)
            return end();
        if (count == 0)
            return m_data + index;
        if (!std::is_trivially_copyable<T>::value && !owns_data() && !detach())
            return end();
        if constexpr (std::is_trivially_copyable<T>::value)
        {
            std::memmove(static_cast<void*>(m_data + index), m_data + index + count,
                         (m_size - index - count) * sizeof(T));
        }
        else
        {
            for (size_type i = index; i + count < m_size; ++i)
                m_data[i] = std::move(m_data[i + count]);
            destroy(m_data + m_size - count, count);
        }
        m_size -= count;
        return m_data + index;
    }

    iterator insert(const_iterator position, const T& value) { return insert(position, &value, &value + 1); }
    // Inserts copies of [first, last) before position; the range may lie in this array.
    iterator insert(const_iterator position, const T* first, const T* last)
    {
        const size_type index = static_cast<size_type>(position - m_data);
        const size_type count = static_cast<size_type>(last - first);
        if (index > m_size)
            return end();
        if (count == 0)
            return m_data + index;
        if (first < m_data + m_size && last > m_data)
        {
            dynamic_array copy(first, last, m_label);
            return insert(m_data + index, copy.begin(), copy.end());
        }
        if (!std::is_trivially_copyable<T>::value && !owns_data() && !detach())
            return end();
        if (count > kMaxCount - m_size)
        {
            ErrorStringMsg("dynamic_array: %zu elements of %zu bytes cannot be allocated.", m_size + count, sizeof(T));
            return end();
        }
        const size_type needed = m_size + count;
        const size_type cap = capacity();
        if (cap < needed && !reserve(needed >= cap * 2 ? needed : cap * 2))
            return end();
        if constexpr (std::is_trivially_copyable<T>::value)
        {
            std::memmove(static_cast<void*>(m_data + index + count), m_data + index, (m_size - index) * sizeof(T));
            std::memcpy(static_cast<void*>(m_data + index), first, count * sizeof(T));
            m_size = needed;
        }
        else
        {
            // Append the copies, then rotate them into place.
            copy_construct(m_data + m_size, first, count);
            const size_type oldSize = m_size;
            m_size = needed;
            reverse(m_data + index, m_data + oldSize);
            reverse(m_data + oldSize, m_data + needed);
            reverse(m_data + index, m_data + needed);
        }
        return m_data + index;
    }

    void clear()
    {
        if (!owns_data() && !std::is_trivially_copyable<T>::value)
        {
            drop_view();
            return;
        }
        if (owns_data())
            destroy(m_data, m_size);
        m_size = 0;
    }

    // Frees owned storage; data, size and capacity become 0.
    void release_storage()
    {
        free_storage();
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
    }

    void swap(dynamic_array& other)
    {
        std::swap(m_data, other.m_data);
        std::swap(m_label, other.m_label);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

    size_type size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    size_type capacity() const { return m_capacity & kCapacityMask; }
    bool owns_data() const { return (m_capacity & kNotOwnedBit) == 0; }
    MemoryLabel get_memory_label() const { return m_label; }

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T& operator[](size_type i) { return m_data[i]; }
    const T& operator[](size_type i) const { return m_data[i]; }
    T& front() { return m_data[0]; }
    const T& front() const { return m_data[0]; }
    T& back() { return m_data[m_size - 1]; }
    const T& back() const { return m_data[m_size - 1]; }
    iterator begin() { return m_data; }
    iterator end() { return m_data + m_size; }
    const_iterator begin() const { return m_data; }
    const_iterator end() const { return m_data + m_size; }

private:
    dynamic_array(const T* first, const T* last, MemoryLabel label)
        : m_data(nullptr), m_label(label), m_size(0), m_capacity(0)
    {
        const size_type n = static_cast<size_type>(last - first);
        if (n != 0 && reserve(n))
        {
            copy_construct(m_data, first, n);
            m_size = n;
        }
    }

    T* allocate(size_type n) const
    {
        return static_cast<T*>(AllocateWithLabel(n * sizeof(T), kAlignment, m_label, 0, __FILE__, __LINE__));
    }

    static void copy_construct(T* destination, const T* source, size_type n)
    {
        if (n == 0)
            return;
        if constexpr (std::is_trivially_copyable<T>::value)
            std::memcpy(static_cast<void*>(destination), source, n * sizeof(T));
        else
            for (size_type i = 0; i < n; ++i)
                new (destination + i) T(source[i]);
    }

    static void destroy(T* first, size_type n)
    {
        if constexpr (!std::is_trivially_destructible<T>::value)
            for (size_type i = 0; i < n; ++i)
                first[i].~T();
        else
            (void)first, (void)n;
    }

    static void reverse(T* first, T* last)
    {
        while (first < last)
        {
            --last;
            std::swap(*first, *last);
            ++first;
        }
    }

    // Growth before a resize to n, following the doubling rule unless exact.
    bool prepare_resize(size_type n, bool exact)
    {
        if (!std::is_trivially_copyable<T>::value && !owns_data() && !detach())
            return false;
        const size_type cap = capacity();
        if (cap >= n)
            return true;
        const bool takeExact = exact || cap > kMaxCount / 2 || n >= cap * 2;
        return reserve(takeExact ? n : cap * 2);
    }

    // Copies a view into owned storage of exactly its size.
    bool detach()
    {
        if (owns_data())
            return true;
        if (m_size == 0)
        {
            drop_view();
            return true;
        }
        T* block = allocate(m_size);
        if (block == nullptr)
            return false;
        copy_construct(block, m_data, m_size);
        m_data = block;
        m_capacity = m_size;
        return true;
    }

    void drop_view()
    {
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
    }

    void free_storage()
    {
        if (!owns_data())
            return;
        destroy(m_data, m_size);
        if (m_data != nullptr)
            FreeWithLabel(m_data, m_label);
    }

    T* m_data;
    MemoryLabel m_label;
    size_type m_size;
    size_type m_capacity; // top bit: m_data is not ours
};
