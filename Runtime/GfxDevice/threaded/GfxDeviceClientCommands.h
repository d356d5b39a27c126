#pragma once
// How the client's slots write their commands: a command whose items are the slot's arguments
// converted one by one (Record), and the result slot of a command that answers through a
// pointer. Included by the client's own sources only.

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <type_traits>

namespace GfxClientItems
{
// A command item holding a whole record of the caller's.
struct RecordArg
{
    const void* data;
    uint64_t size;
};
template <typename T> RecordArg Rec(const T& value)
{
    return RecordArg{&value, sizeof(T)};
}

inline void AddValue(GfxCommandValues& values, bool value)
{
    values.Flag(value);
}
inline void AddValue(GfxCommandValues& values, float value)
{
    values.Float(value);
}
inline void AddValue(GfxCommandValues& values, const RecordArg& value)
{
    values.Block(value.data, value.size);
}
template <typename T> void AddValue(GfxCommandValues& values, T* value)
{
    values.Ptr(reinterpret_cast<const void*>(value));
}
// A texture or compute-buffer id: the int item of its raw id.
template <typename Kind> void AddValue(GfxCommandValues& values, GfxResourceHandle<Kind> value)
{
    values.Int(value.m_ID);
}
template <typename T> void AddValue(GfxCommandValues& values, T value)
{
    static_assert(std::is_integral<T>::value || std::is_enum<T>::value, "an int or long item");
    if constexpr (sizeof(T) <= 4)
        values.Int(static_cast<uint32_t>(value));
    else
        values.Long(static_cast<uint64_t>(value));
}
} // namespace GfxClientItems

using GfxClientItems::Rec;

template <typename... A> bool GfxDeviceClient::Record(uint32_t id, const A&... arguments)
{
    GfxCommandValues& values = BeginCommand();
    (GfxClientItems::AddValue(values, arguments), ...);
    return WriteCommand(id, values);
}

template <typename T> T* GfxDeviceClient::ResultSlot(T& callerSlot)
{
    if (!IsRecordingIntoList())
        return &callerSlot;
    if constexpr (std::is_same<T, bool>::value)
        return &m_ReplayResults.flag;
    else
        return &m_ReplayResults.sparseTexture;
}
