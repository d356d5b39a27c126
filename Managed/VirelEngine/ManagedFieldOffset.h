#pragma once
// The byte offset of a field of a managed class struct, counting the object header, as the
// runtime's field declarations take it. Structs of classes that derive from another script class
// inherit its struct (so a pointer to one is a managed reference wherever declarations read C++
// signatures); such structs are not standard-layout, which offsetof does not cover, so the
// offset is measured on zeroed storage of the struct instead (no constructor runs).

#include <cstdint>

namespace VirelEngine
{
template <typename T, typename M> int32_t FieldOffset(M T::*field)
{
    alignas(T) static const unsigned char s_Storage[sizeof(T)] = {};
    const T* object = reinterpret_cast<const T*>(s_Storage);
    return int32_t(reinterpret_cast<const unsigned char*>(&(object->*field)) - s_Storage);
}
} // namespace VirelEngine
