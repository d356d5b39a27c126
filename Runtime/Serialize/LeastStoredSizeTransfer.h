#pragma once
// The fewest bytes one element of an array can take in the streamed form, so that a stored
// count is refused when the bytes left cannot hold that many elements (a corrupt count would
// otherwise force a huge allocation before the first element fails to read).
//
// Arithmetic elements take their size, strings their 4-byte length, references their file id
// and path id (12 bytes), nested arrays their 4-byte count. A class element takes one byte,
// unless it declares `static constexpr bool kStoredFieldsFixed = true;`: its Transfer then stores
// the same fields whatever its values and calls nothing of a transfer kind but Transfer and
// Align, and its least size is found once per type by running that Transfer over a default
// element with LeastStoredSizeTransfer, which adds up the least bytes of each field (alignment
// padding is left out, so the sum stays a lower bound wherever the element starts).
// Any thread may ask; the sum of a type is computed once, at its first array read.

#include "Runtime/Serialize/TransferBase.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace TransferTraits
{
template <typename T, typename = void> struct HasFixedStoredFields : std::false_type
{
};
template <typename T>
struct HasFixedStoredFields<T, std::void_t<decltype(T::kStoredFieldsFixed)>>
    : std::integral_constant<bool, T::kStoredFieldsFixed>
{
};

// Whether LeastStoredElementSize knows more of T than one byte.
template <typename T> constexpr bool IsLeastStoredSizeKnown()
{
    return std::is_arithmetic<T>::value || std::is_enum<T>::value || IsString<T>::value || IsArray<T>::value ||
           IsReference<T>::value || HasFixedStoredFields<T>::value;
}
} // namespace TransferTraits

class LeastStoredSizeTransfer : public TransferBase<LeastStoredSizeTransfer>
{
public:
    LeastStoredSizeTransfer() : TransferBase<LeastStoredSizeTransfer>(0), m_Size(0) {}
    LeastStoredSizeTransfer(const LeastStoredSizeTransfer&) = delete;
    LeastStoredSizeTransfer& operator=(const LeastStoredSizeTransfer&) = delete;

    size_t GetSize() const { return m_Size; }

    template <typename T> void TransferBasicData(T&, const char*, uint32_t)
    {
        m_Size += std::is_same<T, bool>::value ? 1 : sizeof(T);
    }
    void TransferString(core::string&, const char*, uint32_t) { m_Size += sizeof(int32_t); }
    template <typename Container> void TransferArray(Container&, const char*, uint32_t) { m_Size += sizeof(int32_t); }
    template <typename R> void TransferReference(R&, const char*, uint32_t)
    {
        m_Size += sizeof(int32_t) + sizeof(int64_t);
    }
    template <typename T> void TransferClass(T& value, const char*, const char*, uint32_t) { value.Transfer(*this); }

private:
    size_t m_Size;
};

// The least stored size of one element, never below 1 (an element that stores nothing cannot
// be told from a corrupt count).
template <typename Element> size_t LeastStoredElementSize()
{
    if constexpr (std::is_arithmetic<Element>::value || std::is_enum<Element>::value)
        return sizeof(Element);
    else if constexpr (TransferTraits::IsString<Element>::value || TransferTraits::IsArray<Element>::value)
        return sizeof(int32_t);
    else if constexpr (TransferTraits::IsReference<Element>::value)
        return sizeof(int32_t) + sizeof(int64_t);
    else if constexpr (TransferTraits::HasFixedStoredFields<Element>::value)
    {
        static const size_t size = []
        {
            Element element{};
            LeastStoredSizeTransfer transfer;
            element.Transfer(transfer);
            return transfer.GetSize() != 0 ? transfer.GetSize() : size_t(1);
        }();
        return size;
    }
    else
        return 1;
}
