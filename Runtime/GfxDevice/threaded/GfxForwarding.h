#pragma once
// What the generated forwarders share (the forwarded list of GfxCommandTable.h): how a slot's
// arguments become its command's items and back, checked against the command's item list while
// compiling, and how the proxies and records the client hands out become the real device's
// objects, the same way on the calling thread and on the render thread. Included by
// GfxDeviceClientForwarders.cpp and GfxDeviceWorkerForwarded.cpp only.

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
    case kGfxItemFlag: return std::is_integral<T>::value;
    case kGfxItemInt: return (std::is_integral<T>::value || std::is_enum<T>::value) && sizeof(T) <= 4;
    case kGfxItemLong: return std::is_integral<T>::value && sizeof(T) == 8;
    case kGfxItemFloat: return std::is_same<T, float>::value;
    case kGfxItemPtr: return std::is_pointer<T>::value;
    case kGfxItemRec: return std::is_class<T>::value && std::is_trivially_copyable<T>::value && sizeof(T) == item.size;
    default: return false;
    }
}

template <typename Traits, size_t... I>
constexpr bool CarriesAll(const GfxCommandInfo& command, std::index_sequence<I...>)
{
    return command.itemCount == sizeof...(I) && (Carries<typename Traits::template Param<I>>(command.items[I]) && ...);
}

// Whether the command's payload is exactly the slot's arguments in order, and the command one
// the client writes.
template <uint32_t Id, auto Slot> constexpr bool IsForwardable()
{
    using Traits = SlotTraits<decltype(Slot)>;
    constexpr int index = GfxCommandEntries::IndexOf(Id);
    if constexpr (index < 0)
        return false;
    else
        return std::is_void<typename Traits::Result>::value &&
               (GfxCommandEntries::kCommands[index].marks &
                (kGfxCmdClientOwn | kGfxCmdNeverWritten | kGfxCmdPatchBlocks)) == 0 &&
               CarriesAll<Traits>(GfxCommandEntries::kCommands[index], std::make_index_sequence<Traits::kCount>());
}

template <uint32_t Id> constexpr const GfxCommandInfo& kCommand = GfxCommandEntries::kCommands[GfxCommandEntries::IndexOf(Id)];
template <uint32_t Id, size_t I> constexpr GfxItemKind kKind = kCommand<Id>.items[I].kind;

template <GfxItemKind Kind, typename T> void AddItem(GfxCommandValues& values, const T& value)
{
    if constexpr (Kind == kGfxItemFlag)
        values.Flag(static_cast<bool>(value));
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

template <uint32_t Id, size_t... I, typename... A>
void AddItems(GfxCommandValues& values, std::index_sequence<I...>, const A&... arguments)
{
    (AddItem<kKind<Id, I>>(values, arguments), ...);
}

template <GfxItemKind Kind, typename T> T ItemAs(const GfxCommandValues& items, size_t index)
{
    if constexpr (Kind == kGfxItemFlag)
        return static_cast<T>(items[index].scalar != 0);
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
