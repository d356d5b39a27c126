#pragma once
// Standard containers whose memory is allocated under a MemoryLabel (STL by default).
// They behave exactly like their standard counterparts; see StlAllocator.h for failure.

#include "Runtime/Core/Containers/StlAllocator.h"

#include <functional>
#include <list>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace core
{
template <typename T, MemoryLabel label = kMemSTL> using vector = std::vector<T, stl_allocator<T, label>>;

template <typename T, typename Compare = std::less<T>, MemoryLabel label = kMemSTL>
using set = std::set<T, Compare, stl_allocator<T, label>>;

template <typename Key, typename Value, typename Compare = std::less<Key>, MemoryLabel label = kMemSTL>
using map = std::map<Key, Value, Compare, stl_allocator<std::pair<const Key, Value>, label>>;

template <typename Key, typename Value, typename Compare = std::less<Key>, MemoryLabel label = kMemSTL>
using multimap = std::multimap<Key, Value, Compare, stl_allocator<std::pair<const Key, Value>, label>>;

template <typename T, MemoryLabel label = kMemSTL> using list = std::list<T, stl_allocator<T, label>>;
} // namespace core
