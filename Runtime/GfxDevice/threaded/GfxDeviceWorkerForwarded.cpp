// The worker handlers of the forwarded commands (the forwarded list of GfxCommandTable.h),
// generated from their slots: each reads the slot's arguments from the command's items, makes
// the call on the real device with the client's proxies and records translated, hands back what
// it read when the command is marked so, and signals completion for a command marked wait.

#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

#include "Runtime/GfxDevice/threaded/GfxForwarding.h"

#include <utility>

namespace
{
using namespace GfxForwarding;

template <uint32_t Id, auto Slot, size_t... I>
void Replay(GfxDevice& real, const GfxCommandValues& items, std::index_sequence<I...>)
{
    (real.*Slot)(Real(ArgumentAt<Id, Slot, I>(items))...);
}

// What a forwarded command's marks ask once its slot has run: the stream's reads released, the
// waiting client signalled.
template <uint32_t Id> bool FinishForwarded(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    constexpr uint32_t marks = kCommand<Id>.marks;
    if constexpr ((marks & kGfxCmdReleaseReads) != 0)
        worker.ReleaseReads(stream);
    if constexpr ((marks & kGfxCmdWait) != 0)
        worker.SignalCompletion();
    return false;
}

template <uint32_t Id, auto Slot>
bool ReplayForwarded(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream, const GfxCommandValues& items)
{
    static_assert(FormOf<Id, Slot>() != kNotForwardable,
                  "a forwarded command's payload is its slot's arguments in order, and the slot answers nothing");
    Replay<Id, Slot>(worker.GetRealDevice(), items, std::make_index_sequence<SlotTraits<decltype(Slot)>::kCount>());
    return FinishForwarded<Id>(worker, stream);
}

template <uint32_t Id, auto Slot, size_t... I>
void ReplayDirect(GfxDevice& real, ThreadedStreamBuffer& stream, std::index_sequence<I...> sequence)
{
    [[maybe_unused]] const auto arguments = ReadDirect<Id, Slot>(stream, sequence);
    (real.*Slot)(Real(std::get<I>(arguments))...);
}

// The same, the arguments read straight from the stream.
template <uint32_t Id, auto Slot> bool ReplayForwardedDirect(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream)
{
    ReplayDirect<Id, Slot>(worker.GetRealDevice(), stream,
                           std::make_index_sequence<SlotTraits<decltype(Slot)>::kCount>());
    return FinishForwarded<Id>(worker, stream);
}

#define VIREL_GFX_WORKER_DIRECT(slot, name, result, params, args, kind, command)                                       \
    VIREL_GFX_PP_CAT(VIREL_GFX_WORKER_DIRECT_, VIREL_GFX_SLOT_FORWARDING(name, kind))(name, command)
#define VIREL_GFX_WORKER_DIRECT_None(name, command)
#define VIREL_GFX_WORKER_DIRECT_Plain(name, command) {command, &ReplayForwardedDirect<command, &GfxDevice::name>},
#define VIREL_GFX_WORKER_DIRECT_Base(name, command) VIREL_GFX_WORKER_DIRECT_Plain(name, command)
#define VIREL_GFX_WORKER_DIRECT_Kept(name, command) VIREL_GFX_WORKER_DIRECT_Plain(name, command)
constexpr GfxWorkerDirectEntry kDirectHandlers[] = {VIREL_GFX_DEVICE_SLOTS(VIREL_GFX_WORKER_DIRECT)};
#undef VIREL_GFX_WORKER_DIRECT
#undef VIREL_GFX_WORKER_DIRECT_None
#undef VIREL_GFX_WORKER_DIRECT_Plain
#undef VIREL_GFX_WORKER_DIRECT_Base
#undef VIREL_GFX_WORKER_DIRECT_Kept

#define VIREL_GFX_WORKER_ENTRY(slot, name, result, params, args, kind, command)                                        \
    VIREL_GFX_PP_CAT(VIREL_GFX_WORKER_ENTRY_, VIREL_GFX_SLOT_FORWARDING(name, kind))(name, command)
#define VIREL_GFX_WORKER_ENTRY_None(name, command)
#define VIREL_GFX_WORKER_ENTRY_Plain(name, command) {command, &ReplayForwarded<command, &GfxDevice::name>},
#define VIREL_GFX_WORKER_ENTRY_Base(name, command) VIREL_GFX_WORKER_ENTRY_Plain(name, command)
#define VIREL_GFX_WORKER_ENTRY_Kept(name, command) VIREL_GFX_WORKER_ENTRY_Plain(name, command)
constexpr GfxWorkerHandlerEntry kSlotOrder[] = {VIREL_GFX_DEVICE_SLOTS(VIREL_GFX_WORKER_ENTRY)};
#undef VIREL_GFX_WORKER_ENTRY
#undef VIREL_GFX_WORKER_ENTRY_None
#undef VIREL_GFX_WORKER_ENTRY_Plain
#undef VIREL_GFX_WORKER_ENTRY_Base
#undef VIREL_GFX_WORKER_ENTRY_Kept

constexpr size_t kCount = sizeof(kSlotOrder) / sizeof(kSlotOrder[0]);

// The group in id order, as the other groups are.
struct Handlers
{
    GfxWorkerHandlerEntry entries[kCount];
};
constexpr Handlers SortById()
{
    Handlers sorted{};
    for (size_t i = 0; i < kCount; ++i)
    {
        size_t at = i;
        while (at > 0 && sorted.entries[at - 1].id > kSlotOrder[i].id)
        {
            sorted.entries[at] = sorted.entries[at - 1];
            --at;
        }
        sorted.entries[at] = kSlotOrder[i];
    }
    return sorted;
}
constexpr Handlers kForwardedHandlers = SortById();
} // namespace

const GfxWorkerHandlerEntry* GetGfxWorkerForwardedHandlers(size_t& count)
{
    count = kCount;
    return kForwardedHandlers.entries;
}

const GfxWorkerDirectEntry* GetGfxWorkerForwardedDirectHandlers(size_t& count)
{
    count = sizeof(kDirectHandlers) / sizeof(kDirectHandlers[0]);
    return kDirectHandlers;
}
