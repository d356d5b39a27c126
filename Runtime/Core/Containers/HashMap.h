#pragma once
// core::hash_map and core::hash_set: sparsehash's dense (open-addressing, power-of-two)
// tables with the engine's hash functions and an allocator under a MemoryLabel (HashMap by
// default). The caller must call set_empty_key once before first use, and set_deleted_key
// before erasing; both keys must be values that never occur as real keys. Inserting,
// looking up with operator[] or erasing one of those two keys (a bad id from outside, say)
// is logged and refused instead of corrupting the table. Not thread-safe.

#include "Runtime/Core/Containers/HashFunctions.h"
#include "Runtime/Core/Containers/SparsehashInclude.h"
#include "Runtime/Core/Containers/StlAllocator.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <functional>
#include <utility>

namespace core
{

template <typename Key, typename Value, typename Hash = core::hash<Key>, typename Equal = std::equal_to<Key>,
          MemoryLabel label = kMemHashMap>
class hash_map
    : public google::dense_hash_map<Key, Value, Hash, Equal, stl_allocator<std::pair<const Key, Value>, label>>
{
    typedef google::dense_hash_map<Key, Value, Hash, Equal, stl_allocator<std::pair<const Key, Value>, label>> base;

public:
    typedef typename base::key_type key_type;
    typedef typename base::value_type value_type;
    typedef typename base::size_type size_type;
    typedef typename base::iterator iterator;
    typedef typename base::const_iterator const_iterator;

    hash_map() : m_HasDeletedKey(false) {}
    explicit hash_map(size_type expectedSize) : base(expectedSize), m_HasDeletedKey(false) {}

    void set_deleted_key(const key_type& key)
    {
        base::set_deleted_key(key);
        m_HasDeletedKey = true;
    }
    void clear_deleted_key()
    {
        base::clear_deleted_key();
        m_HasDeletedKey = false;
    }

    std::pair<iterator, bool> insert(const value_type& value)
    {
        if (IsReservedKey(value.first, "insert"))
            return std::pair<iterator, bool>(this->end(), false);
        return base::insert(value);
    }
    template <typename TIterator> void insert(TIterator first, TIterator last)
    {
        for (; first != last; ++first)
            insert(*first);
    }

    // A reserved key yields a scratch value that is not stored in the map.
    Value& operator[](const key_type& key)
    {
        if (IsReservedKey(key, "operator[]"))
        {
            static thread_local Value s_Discarded;
            s_Discarded = Value();
            return s_Discarded;
        }
        return base::operator[](key);
    }

    size_type erase(const key_type& key)
    {
        if (!m_HasDeletedKey)
        {
            ErrorString("hash_map: erase before set_deleted_key.");
            return 0;
        }
        if (IsReservedKey(key, "erase"))
            return 0;
        return base::erase(key);
    }
    void erase(iterator position)
    {
        if (!m_HasDeletedKey)
        {
            ErrorString("hash_map: erase before set_deleted_key.");
            return;
        }
        base::erase(position);
    }

private:
    bool IsReservedKey(const key_type& key, const char* operation) const
    {
        const bool reserved =
            this->key_eq()(key, this->empty_key()) || (m_HasDeletedKey && this->key_eq()(key, this->deleted_key()));
        if (reserved)
            ErrorStringMsg("hash_map: %s with the map's empty or deleted key is refused.", operation);
        return reserved;
    }

    bool m_HasDeletedKey;
};

template <typename Key, typename Hash = core::hash<Key>, typename Equal = std::equal_to<Key>,
          MemoryLabel label = kMemHashMap>
class hash_set : public google::dense_hash_set<Key, Hash, Equal, stl_allocator<Key, label>>
{
    typedef google::dense_hash_set<Key, Hash, Equal, stl_allocator<Key, label>> base;

public:
    typedef typename base::key_type key_type;
    typedef typename base::value_type value_type;
    typedef typename base::size_type size_type;
    typedef typename base::iterator iterator;

    hash_set() : m_HasDeletedKey(false) {}
    explicit hash_set(size_type expectedSize) : base(expectedSize), m_HasDeletedKey(false) {}

    void set_deleted_key(const key_type& key)
    {
        base::set_deleted_key(key);
        m_HasDeletedKey = true;
    }
    void clear_deleted_key()
    {
        base::clear_deleted_key();
        m_HasDeletedKey = false;
    }

    std::pair<iterator, bool> insert(const value_type& value)
    {
        if (IsReservedKey(value, "insert"))
            return std::pair<iterator, bool>(this->end(), false);
        return base::insert(value);
    }
    template <typename TIterator> void insert(TIterator first, TIterator last)
    {
        for (; first != last; ++first)
            insert(*first);
    }

    size_type erase(const key_type& key)
    {
        if (!m_HasDeletedKey)
        {
            ErrorString("hash_set: erase before set_deleted_key.");
            return 0;
        }
        if (IsReservedKey(key, "erase"))
            return 0;
        return base::erase(key);
    }
    void erase(iterator position)
    {
        if (!m_HasDeletedKey)
        {
            ErrorString("hash_set: erase before set_deleted_key.");
            return;
        }
        base::erase(position);
    }

private:
    bool IsReservedKey(const key_type& key, const char* operation) const
    {
        const bool reserved =
            this->key_eq()(key, this->empty_key()) || (m_HasDeletedKey && this->key_eq()(key, this->deleted_key()));
        if (reserved)
            ErrorStringMsg("hash_set: %s with the set's empty or deleted key is refused.", operation);
        return reserved;
    }

    bool m_HasDeletedKey;
};

} // namespace core
