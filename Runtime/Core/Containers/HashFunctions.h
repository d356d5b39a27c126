#pragma once
// Hash functions for the engine's hash maps: Robert Jenkins' 32-bit integer mix for integer
// ids (the maps use power-of-two bucket counts, so ids that step by 2 or by large powers of
// two must still spread over the low bits) and 32-bit FNV-1a for names. core::hash<T> picks
// one per key type: integers, enums and pointers are mixed, engine strings are FNV-1a'd.
// C-string keys compared by text use hash_cstring and equal_cstring. Pure functions, any
// thread.

#include "Runtime/Core/Containers/StringFwd.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace core
{

inline uint32_t HashInteger32(uint32_t a)
{
    a = (a + 0x7ed55d16u) + (a << 12);
    a = (a ^ 0xc761c23cu) ^ (a >> 19);
    a = (a + 0x165667b1u) + (a << 5);
    a = (a + 0xd3a2646cu) ^ (a << 9);
    a = (a + 0xfd7046c5u) + (a << 3);
    a = (a ^ 0xb55a4f09u) ^ (a >> 16);
    return a;
}

inline uint32_t HashInteger64(uint64_t value)
{
    return HashInteger32(static_cast<uint32_t>(value) ^ HashInteger32(static_cast<uint32_t>(value >> 32)));
}

const uint32_t kFNV1a32OffsetBasis = 2166136261u;
const uint32_t kFNV1a32Prime = 16777619u;

inline uint32_t HashFNV1a32(const void* data, size_t size, uint32_t hash = kFNV1a32OffsetBasis)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
    {
        hash ^= bytes[i];
        hash *= kFNV1a32Prime;
    }
    return hash;
}

inline uint32_t HashFNV1a32(const char* text)
{
    uint32_t hash = kFNV1a32OffsetBasis;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p != nullptr && *p != 0; ++p)
    {
        hash ^= *p;
        hash *= kFNV1a32Prime;
    }
    return hash;
}

template <typename T, typename Enable = void> struct hash;

template <typename T>
struct hash<T, typename std::enable_if<std::is_integral<T>::value || std::is_enum<T>::value>::type>
{
    size_t operator()(T value) const
    {
        const uint64_t bits = static_cast<uint64_t>(value);
        return sizeof(T) <= 4 ? HashInteger32(static_cast<uint32_t>(bits)) : HashInteger64(bits);
    }
};

template <typename T> struct hash<T*, void>
{
    size_t operator()(const T* pointer) const { return HashInteger64(reinterpret_cast<uintptr_t>(pointer)); }
};

template <typename TChar, typename TStorage> struct hash<basic_string<TChar, TStorage>, void>
{
    size_t operator()(const basic_string<TChar, TStorage>& text) const
    {
        return HashFNV1a32(text.data(), text.size() * sizeof(TChar));
    }
};

struct hash_cstring
{
    size_t operator()(const char* text) const { return HashFNV1a32(text); }
};

struct equal_cstring
{
    bool operator()(const char* a, const char* b) const
    {
        if (a == b)
            return true;
        if (a == nullptr || b == nullptr)
            return false;
        return std::strcmp(a, b) == 0;
    }
};

} // namespace core
