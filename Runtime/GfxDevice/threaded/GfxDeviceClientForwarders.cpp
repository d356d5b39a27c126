// The client members of the forwarded commands (the forwarded list of GfxCommandTable.h),
// generated from their slots: each runs the base's body or keeps the client's own state first
// where the list says Base or Kept, then records the call or makes it on the real device at once.

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/GfxDevice/threaded/GfxForwarding.h"

template <uint32_t Id, auto Slot, typename... A> void GfxDeviceClient::Forward(const A&... arguments)
{
    static_assert(GfxForwarding::FormOf<Id, Slot>() != GfxForwarding::kNotForwardable,
                  "a forwarded command's payload is its slot's arguments in order, and the slot answers nothing");
    constexpr uint32_t marks = GfxForwarding::kCommand<Id>.marks;
    const bool recording = (marks & kGfxCmdThreadedOnly) != 0 ? m_Threaded : m_Serializing;
    if (!recording)
    {
        (m_RealDevice->*Slot)(GfxForwarding::Real(arguments)...);
        return;
    }
    // Straight into the stream: the arguments match the command's items by construction, so the
    // table walk's checks have nothing to find (the tests compare its bytes with WriteItems').
    if (m_CurrentStream == nullptr)
        return;
    GfxForwarding::WriteDirect<Id, Slot>(*m_CurrentStream, std::index_sequence_for<A...>(), arguments...);
    if constexpr ((marks & kGfxCmdWait) != 0)
        AfterWaitingCommand();
}

#define VIREL_GFX_CLIENT_MEMBER(slot, name, result, params, args, kind, command)                                       \
    VIREL_GFX_PP_CAT(VIREL_GFX_CLIENT_MEMBER_, VIREL_GFX_SLOT_FORWARDING(name, kind))                                  \
    (name, result, params, args, command)
#define VIREL_GFX_CLIENT_MEMBER_None(name, result, params, args, command)
#define VIREL_GFX_CLIENT_MEMBER_Plain(name, result, params, args, command)                                             \
    result GfxDeviceClient::name params                                                                                \
    {                                                                                                                  \
        Forward<command, &GfxDevice::name> args;                                                                       \
    }
#define VIREL_GFX_CLIENT_MEMBER_Base(name, result, params, args, command)                                              \
    result GfxDeviceClient::name params                                                                                \
    {                                                                                                                  \
        GfxDevice::name args;                                                                                          \
        Forward<command, &GfxDevice::name> args;                                                                       \
    }
#define VIREL_GFX_CLIENT_MEMBER_Kept(name, result, params, args, command)                                              \
    result GfxDeviceClient::name params                                                                                \
    {                                                                                                                  \
        if (Keep##name args)                                                                                           \
            Forward<command, &GfxDevice::name> args;                                                                   \
    }
VIREL_GFX_DEVICE_SLOTS(VIREL_GFX_CLIENT_MEMBER)
#undef VIREL_GFX_CLIENT_MEMBER
#undef VIREL_GFX_CLIENT_MEMBER_None
#undef VIREL_GFX_CLIENT_MEMBER_Plain
#undef VIREL_GFX_CLIENT_MEMBER_Base
#undef VIREL_GFX_CLIENT_MEMBER_Kept
