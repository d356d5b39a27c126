#pragma once
// What the generated forwarders share (the forwarded list of GfxCommandTable.h): how a slot's
// arguments become its command's items and back, checked against the command's item list while
// compiling, and how the proxies and records the client hands out become the real device's
// objects, the same way on the calling thread and on the render thread. Included by
// GfxDeviceClientForwarders.cpp and GfxDeviceWorkerForwarded.cpp only.
//
// A payload is the arguments in one of two forms: one item per argument, or one record that
// holds the arguments (scalars and pointers) as the members of a struct of them would lie.
//
// Both sides have two paths: through GfxCommandValues and the table walk (WriteItems with
// WriteGfxCommand, ArgumentAt after ReadPayload), and straight between the arguments and the
// stream (WriteDirect, ReadDirect), the layout taken from the table while compiling. They write
// and read the same bytes; the straight one spares a frame's many small commands the walk.

#include "Runtime/GfxDevice/threaded/ClientRenderSurfaces.h"
#include "Runtime/GfxDevice/threaded/GfxCommandEntries.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/ThreadedBuffer.h"

#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

namespace GfxForwarding
{
// A slot's result and its parameters as values.
template <typename F> struct SlotTraits;
template <typename R, typename... P> struct SlotTraits<R (GfxDevice::*)(P...)>
{
    using Result = R;
    static constexpr size_t kCount = sizeof...(P);
    template <size_t I> using Param = std::decay_t<std::tuple_element_t<I, std::tuple<P...>>>;
};

// Whether a value of type T travels as the item.
template <typename T> constexpr bool Carries(const GfxItemLayout& item)
{
    if (item.condition != kGfxAlways)
        return false;
    switch (item.kind)
    {
    case kGfxItemFlag:
        return std::is_integral<T>::value;
    case kGfxItemInt: // texture and compute-buffer ids as their raw ids
        return (std::is_integral<T>::value || std::is_enum<T>::value || IsGfxResourceHandle<T>::value) &&
               sizeof(T) <= 4;
    case kGfxItemLong:
        return std::is_integral<T>::value && sizeof(T) == 8;
    case kGfxItemFloat:
        return std::is_same<T, float>::value;
    case kGfxItemPtr:
        return std::is_pointer<T>::value;
    case kGfxItemRec:
        return std::is_class<T>::value && std::is_trivially_copyable<T>::value && sizeof(T) == item.size;
    default:
        return false;
    }
}

template <typename Traits, size_t... I>
constexpr bool CarriesAll(const GfxCommandInfo& command, std::index_sequence<I...>)
{
    return command.itemCount == sizeof...(I) && (Carries<typename Traits::template Param<I>>(command.items[I]) && ...);
}

// Where each argument lies in the one record of a packed payload, and the record's size.
template <typename Traits, typename Sequence> struct PackedLayout;
template <typename Traits, size_t... I> struct PackedLayout<Traits, std::index_sequence<I...>>
{
    static constexpr size_t kCount = sizeof...(I);
    static constexpr size_t kSizes[kCount + 1] = {sizeof(typename Traits::template Param<I>)..., 0};
    static constexpr size_t kAlignments[kCount + 1] = {alignof(typename Traits::template Param<I>)..., 1};
    static constexpr bool kScalars = ((std::is_arithmetic<typename Traits::template Param<I>>::value ||
                                       std::is_enum<typename Traits::template Param<I>>::value ||
                                       std::is_pointer<typename Traits::template Param<I>>::value ||
                                       IsGfxResourceHandle<typename Traits::template Param<I>>::value) &&
                                      ...);

    // The offset of argument k; for k == kCount the record's size, rounded to its alignment.
    static constexpr size_t Offset(size_t k)
    {
        size_t offset = 0;
        size_t largest = 1;
        for (size_t i = 0; i < k; ++i)
        {
            offset = (offset + kAlignments[i] - 1) / kAlignments[i] * kAlignments[i] + kSizes[i];
            largest = kAlignments[i] > largest ? kAlignments[i] : largest;
        }
        const size_t alignment = k < kCount ? kAlignments[k] : largest;
        return (offset + alignment - 1) / alignment * alignment;
    }
};
template <typename Traits> using Layout = PackedLayout<Traits, std::make_index_sequence<Traits::kCount>>;

enum Form
{
    kNotForwardable,
    kItemPerArgument,
    kPackedRecord,
};

// How the command's payload holds the slot's arguments, if the command is one the client writes
// for a slot that answers nothing.
template <uint32_t Id, auto Slot> constexpr Form FormOf()
{
    using Traits = SlotTraits<decltype(Slot)>;
    constexpr int index = GfxCommandEntries::IndexOf(Id);
    if constexpr (index < 0)
        return kNotForwardable;
    else
    {
        const GfxCommandInfo& command = GfxCommandEntries::kCommands[index];
        if (!std::is_void<typename Traits::Result>::value ||
            (command.marks & (kGfxCmdClientOwn | kGfxCmdNeverWritten | kGfxCmdPatchBlocks)) != 0)
            return kNotForwardable;
        if (CarriesAll<Traits>(command, std::make_index_sequence<Traits::kCount>()))
            return kItemPerArgument;
        const GfxItemLayout& record = command.items[0];
        if (Traits::kCount > 1 && Layout<Traits>::kScalars && command.itemCount == 1 && record.kind == kGfxItemRec &&
            record.condition == kGfxAlways && record.size == Layout<Traits>::Offset(Traits::kCount))
            return kPackedRecord;
        return kNotForwardable;
    }
}

template <uint32_t Id>
constexpr const GfxCommandInfo& kCommand = GfxCommandEntries::kCommands[GfxCommandEntries::IndexOf(Id)];
template <uint32_t Id, size_t I> constexpr GfxItemKind kKind = kCommand<Id>.items[I].kind;

template <GfxItemKind Kind, typename T> void AddItem(GfxCommandValues& values, const T& value)
{
    if constexpr (Kind == kGfxItemFlag)
        values.Flag(static_cast<bool>(value));
    else if constexpr (Kind == kGfxItemInt && IsGfxResourceHandle<T>::value)
        values.Int(value.m_ID);
    else if constexpr (Kind == kGfxItemInt)
        values.Int(static_cast<uint32_t>(value));
    else if constexpr (Kind == kGfxItemLong)
        values.Long(static_cast<uint64_t>(value));
    else if constexpr (Kind == kGfxItemFloat)
        values.Float(value);
    else if constexpr (Kind == kGfxItemPtr)
        values.Ptr(reinterpret_cast<const void*>(value));
    else
        values.Block(&value, sizeof(T));
}

// Adds the arguments to values as the command's items and calls write while the items they point
// at still exist.
template <uint32_t Id, auto Slot, typename Write, size_t... I, typename... A>
void WriteItems(GfxCommandValues& values, Write write, std::index_sequence<I...>, const A&... arguments)
{
    using Traits = SlotTraits<decltype(Slot)>;
    static_assert((std::is_same<A, typename Traits::template Param<I>>::value && ...), "the slot's own arguments");
    if constexpr (FormOf<Id, Slot>() == kItemPerArgument)
    {
        (AddItem<kKind<Id, I>>(values, arguments), ...);
        write();
    }
    else
    {
        uint8_t record[Layout<Traits>::Offset(Traits::kCount)] = {};
        (std::memcpy(record + Layout<Traits>::Offset(I), &arguments, sizeof(A)), ...);
        values.Block(record, sizeof(record));
        write();
    }
}

template <uint32_t Id, size_t I, typename T> void WriteArgument(ThreadedStreamBuffer& stream, const T& value)
{
    constexpr GfxItemKind kind = kKind<Id, I>;
    if constexpr (kind == kGfxItemFlag)
        stream.WriteValueType<uint32_t>(static_cast<bool>(value) ? 1u : 0u, 4);
    else if constexpr (kind == kGfxItemInt && IsGfxResourceHandle<T>::value)
        stream.WriteValueType<uint32_t>(value.m_ID, 4);
    else if constexpr (kind == kGfxItemInt)
        stream.WriteValueType<uint32_t>(static_cast<uint32_t>(value), 4);
    else if constexpr (kind == kGfxItemLong)
        stream.WriteValueType<uint64_t>(static_cast<uint64_t>(value), 8);
    else if constexpr (kind == kGfxItemFloat)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        stream.WriteValueType<uint32_t>(bits, 4);
    }
    else if constexpr (kind == kGfxItemPtr)
        stream.WriteValueType<uint64_t>(reinterpret_cast<uintptr_t>(value), 8);
    else
        stream.WriteData(&value, sizeof(T), kCommand<Id>.items[I].alignment);
}

// Writes the command, id and payload, as WriteItems and WriteGfxCommand write it, submitting as
// the command is marked.
template <uint32_t Id, auto Slot, size_t... I, typename... A>
void WriteDirect(ThreadedStreamBuffer& stream, std::index_sequence<I...>, const A&... arguments)
{
    using Traits = SlotTraits<decltype(Slot)>;
    static_assert((std::is_same<A, typename Traits::template Param<I>>::value && ...), "the slot's own arguments");
    stream.WriteValueType<uint32_t>(Id, 4);
    if constexpr (FormOf<Id, Slot>() == kItemPerArgument)
        (WriteArgument<Id, I>(stream, arguments), ...);
    else
    {
        uint8_t record[Layout<Traits>::Offset(Traits::kCount)] = {};
        (std::memcpy(record + Layout<Traits>::Offset(I), &arguments, sizeof(A)), ...);
        stream.WriteData(record, sizeof(record), kCommand<Id>.items[0].alignment);
    }
    SubmitGfxCommand(stream, kCommand<Id>.marks);
}

template <uint32_t Id, size_t I, typename T> T ReadArgument(ThreadedStreamBuffer& stream)
{
    constexpr GfxItemKind kind = kKind<Id, I>;
    if constexpr (kind == kGfxItemFlag)
        return static_cast<T>((stream.ReadValueType<uint32_t>(4) & 0xFFu) != 0);
    else if constexpr (kind == kGfxItemInt && IsGfxResourceHandle<T>::value)
        return T(stream.ReadValueType<uint32_t>(4));
    else if constexpr (kind == kGfxItemInt)
        return static_cast<T>(stream.ReadValueType<uint32_t>(4));
    else if constexpr (kind == kGfxItemLong)
        return static_cast<T>(stream.ReadValueType<uint64_t>(8));
    else if constexpr (kind == kGfxItemFloat)
    {
        const uint32_t bits = stream.ReadValueType<uint32_t>(4);
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }
    else if constexpr (kind == kGfxItemPtr)
        return static_cast<T>(reinterpret_cast<void*>(static_cast<uintptr_t>(stream.ReadValueType<uint64_t>(8))));
    else
    {
        T value;
        stream.ReadData(static_cast<void*>(&value), sizeof(T), kCommand<Id>.items[I].alignment);
        return value;
    }
}

// The slot's arguments read straight from the stream, in order (a braced list evaluates its
// elements left to right), as ArgumentAt reads them from the command's items.
template <uint32_t Id, auto Slot, size_t... I>
std::tuple<typename SlotTraits<decltype(Slot)>::template Param<I>...> ReadDirect(ThreadedStreamBuffer& stream,
                                                                                 std::index_sequence<I...>)
{
    using Traits = SlotTraits<decltype(Slot)>;
    if constexpr (FormOf<Id, Slot>() == kItemPerArgument)
        return std::tuple<typename Traits::template Param<I>...>{
            ReadArgument<Id, I, typename Traits::template Param<I>>(stream)...};
    else
    {
        uint8_t record[Layout<Traits>::Offset(Traits::kCount)];
        stream.ReadData(record, sizeof(record), kCommand<Id>.items[0].alignment);
        std::tuple<typename Traits::template Param<I>...> arguments;
        (std::memcpy(static_cast<void*>(&std::get<I>(arguments)), record + Layout<Traits>::Offset(I),
                     sizeof(typename Traits::template Param<I>)),
         ...);
        return arguments;
    }
}

template <GfxItemKind Kind, typename T> T ItemAs(const GfxCommandValues& items, size_t index)
{
    if constexpr (Kind == kGfxItemFlag)
        return static_cast<T>(items[index].scalar != 0);
    else if constexpr (Kind == kGfxItemInt && IsGfxResourceHandle<T>::value)
        return T(static_cast<uint32_t>(items[index].scalar));
    else if constexpr (Kind == kGfxItemInt)
        return static_cast<T>(static_cast<uint32_t>(items[index].scalar));
    else if constexpr (Kind == kGfxItemLong)
        return static_cast<T>(items[index].scalar);
    else if constexpr (Kind == kGfxItemFloat)
        return items.FloatAt(index);
    else if constexpr (Kind == kGfxItemPtr)
        return static_cast<T>(const_cast<void*>(items.PtrAt(index)));
    else
    {
        T value;
        std::memcpy(static_cast<void*>(&value), items[index].data, sizeof(T));
        return value;
    }
}

// Argument I of a slot read from a command's items.
template <uint32_t Id, auto Slot, size_t I>
typename SlotTraits<decltype(Slot)>::template Param<I> ArgumentAt(const GfxCommandValues& items)
{
    using Traits = SlotTraits<decltype(Slot)>;
    using T = typename Traits::template Param<I>;
    if constexpr (FormOf<Id, Slot>() == kItemPerArgument)
        return ItemAs<kKind<Id, I>, T>(items, I);
    else
    {
        T value;
        std::memcpy(static_cast<void*>(&value), static_cast<const uint8_t*>(items[0].data) + Layout<Traits>::Offset(I),
                    sizeof(T));
        return value;
    }
}

// The real device's object for what the client handed out; null stays null, and every other
// argument is passed on as it is.
inline GfxBuffer* Real(GfxBuffer* buffer)
{
    return ThreadedBuffer::GetReal(buffer);
}
inline RenderSurfaceBase* Real(RenderSurfaceBase* surface)
{
    return RealSurface(surface);
}
inline ComputeProgram* Real(ComputeProgram* program)
{
    return program != nullptr ? GfxClientComputeProgram::FromHandle(program)->real : nullptr;
}
template <typename State> const State* RealState(const State* handle)
{
    return handle != nullptr ? GetClientStateRecord(handle)->real : nullptr;
}
inline const CachedBlendState* Real(const CachedBlendState* state)
{
    return RealState(state);
}
inline const CachedDepthState* Real(const CachedDepthState* state)
{
    return RealState(state);
}
inline const CachedStencilState* Real(const CachedStencilState* state)
{
    return RealState(state);
}
inline const CachedRasterState* Real(const CachedRasterState* state)
{
    return RealState(state);
}
template <typename T> const T& Real(const T& value)
{
    return value;
}
} // namespace GfxForwarding
