#pragma once
// The order of the bytes of a multi-byte value in stored data, and the one place that reverses
// bytes and turns stored bytes into values and back (ByteReader, ByteWriter, the hash word reads
// and the swapped transfers are built on it). The bytes may sit at any address. Pure functions
// over plain values: any thread, nothing to fail.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

enum class ByteOrder : uint8_t
{
    kLittleEndian,
    kBigEndian,
};

constexpr ByteOrder kNativeByteOrder =
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? ByteOrder::kBigEndian : ByteOrder::kLittleEndian;

constexpr ByteOrder OppositeByteOrder(ByteOrder order)
{
    return order == ByteOrder::kLittleEndian ? ByteOrder::kBigEndian : ByteOrder::kLittleEndian;
}

// For the interfaces that speak of swapping rather than of an order: the order of data whose bytes
// are reversed from the machine's when swapped is set.
constexpr ByteOrder SwappedByteOrderIf(bool swapped)
{
    return swapped ? OppositeByteOrder(kNativeByteOrder) : kNativeByteOrder;
}

// The value with its bytes in reverse order (T trivially copyable, 1, 2, 4 or 8 bytes wide; a
// single byte is returned as it is).
template <typename T> inline T ReverseBytes(T value)
{
    static_assert(std::is_trivially_copyable<T>::value, "only plain values have their bytes reversed");
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8,
                  "stored values are 1, 2, 4 or 8 bytes wide");
    if constexpr (sizeof(T) == 1)
        return value;
    else
    {
        using Bits =
            std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
        Bits bits;
        std::memcpy(&bits, &value, sizeof(bits));
        if constexpr (sizeof(T) == 2)
            bits = __builtin_bswap16(bits);
        else if constexpr (sizeof(T) == 4)
            bits = __builtin_bswap32(bits);
        else
            bits = __builtin_bswap64(bits);
        std::memcpy(&value, &bits, sizeof(bits));
        return value;
    }
}

// The value of type T (an integer, enum, float or double) stored at bytes in the given order.
template <typename T> inline T LoadValue(const void* bytes, ByteOrder order)
{
    static_assert(std::is_arithmetic<T>::value || std::is_enum<T>::value, "stored values are numbers");
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return order == kNativeByteOrder ? value : ReverseBytes(value);
}

// Stores value at bytes in the given order.
template <typename T> inline void StoreValue(void* bytes, T value, ByteOrder order)
{
    static_assert(std::is_arithmetic<T>::value || std::is_enum<T>::value, "stored values are numbers");
    if (order != kNativeByteOrder)
        value = ReverseBytes(value);
    std::memcpy(bytes, &value, sizeof(T));
}
