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
namespace HashTableDetail
{
struct KeyOfPair
{
    template <typename Pair> const typename Pair::first_type& operator()(const Pair& value) const
    {
        return value.first;
    }
};
struct KeyIsValue
{
    template <typename Key> const Key& operator()(const Key& value) const { return value; }
};
struct MapNames
{
    static const char* Table() { return "hash_map"; }
    static const char* Noun() { return "map"; }
};
struct SetNames
{
    static const char* Table() { return "hash_set"; }
    static const char* Noun() { return "set"; }
};

template <typename Key, typename Value, typename Hash, typename Equal, MemoryLabel label>
using DenseMap = google::dense_hash_map<Key, Value, Hash, Equal, stl_allocator<std::pair<const Key, Value>, label>>;
template <typename Key, typename Hash, typename Equal, MemoryLabel label>
using DenseSet = google::dense_hash_set<Key, Hash, Equal, stl_allocator<Key, label>>;

// What the map and the set both add to their sparsehash table: the two reserved keys are
// refused with a logged error instead of being stored, and erasing needs a deleted key.
template <typename Base, typename KeyOfValue, typename Names> class GuardedTable : public Base
{
public:
    typedef typename Base::key_type key_type;
    typedef typename Base::value_type value_type;
    typedef typename Base::size_type size_type;
    typedef typename Base::iterator iterator;

    GuardedTable() : m_HasDeletedKey(false) {}
    explicit GuardedTable(size_type expectedSize) : Base(expectedSize), m_HasDeletedKey(false) {}

    void set_deleted_key(const key_type& key)
    {
        Base::set_deleted_key(key);
        m_HasDeletedKey = true;
    }
    void clear_deleted_key()
    {
        Base::clear_deleted_key();
        m_HasDeletedKey = false;
    }

    std::pair<iterator, bool> insert(const value_type& value)
    {
        if (IsReservedKey(KeyOfValue()(value), "insert"))
            return std::pair<iterator, bool>(this->end(), false);
        return Base::insert(value);
    }
    template <typename TIterator> void insert(TIterator first, TIterator last)
    {
        for (; first != last; ++first)
            insert(*first);
    }

    size_type erase(const key_type& key)
    {
        if (!CanErase())
            return 0;
        if (IsReservedKey(key, "erase"))
            return 0;
        return Base::erase(key);
    }
    void erase(iterator position)
    {
        if (CanErase())
            Base::erase(position);
    }

protected:
    bool IsReservedKey(const key_type& key, const char* operation) const
    {
        const bool reserved =
            this->key_eq()(key, this->empty_key()) || (m_HasDeletedKey && this->key_eq()(key, this->deleted_key()));
        if (reserved)
            ErrorStringMsg("%s: %s with the %s's empty or deleted key is refused.", Names::Table(), operation,
                           Names::Noun());
        return reserved;
    }

private:
    bool CanErase() const
    {
        if (!m_HasDeletedKey)
            ErrorStringMsg("%s: erase before set_deleted_key.", Names::Table());
        return m_HasDeletedKey;
    }

    bool m_HasDeletedKey;
};
} // namespace HashTableDetail

template <typename Key, typename Value, typename Hash = core::hash<Key>, typename Equal = std::equal_to<Key>,
          MemoryLabel label = kMemHashMap>
class hash_map : public HashTableDetail::GuardedTable<HashTableDetail::DenseMap<Key, Value, Hash, Equal, label>,
                                                      HashTableDetail::KeyOfPair, HashTableDetail::MapNames>
{
    typedef HashTableDetail::GuardedTable<HashTableDetail::DenseMap<Key, Value, Hash, Equal, label>,
                                          HashTableDetail::KeyOfPair, HashTableDetail::MapNames>
        base;

public:
    typedef typename base::key_type key_type;

    using base::base;

    // A reserved key yields a scratch value that is not stored in the map.
    Value& operator[](const key_type& key)
    {
        if (this->IsReservedKey(key, "operator[]"))
        {
            static thread_local Value s_Discarded;
            s_Discarded = Value();
            return s_Discarded;
        }
        return base::operator[](key);
    }
};

template <typename Key, typename Hash = core::hash<Key>, typename Equal = std::equal_to<Key>,
          MemoryLabel label = kMemHashMap>
class hash_set : public HashTableDetail::GuardedTable<HashTableDetail::DenseSet<Key, Hash, Equal, label>,
                                                      HashTableDetail::KeyIsValue, HashTableDetail::SetNames>
{
    typedef HashTableDetail::GuardedTable<HashTableDetail::DenseSet<Key, Hash, Equal, label>,
                                          HashTableDetail::KeyIsValue, HashTableDetail::SetNames>
        base;

public:
    using base::base;
};

} // namespace core
