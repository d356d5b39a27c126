/*
 * Implements a graphics device that draws nothing by generating its overrides from the engine's
 * slot lists. Each slot of kind Required becomes a method that forwards its arguments to
 * NullGfxDeviceSlot for that slot number. The general template answers a neutral value, and the
 * specialisations keep state, manage buffers or report success where that is not enough. Buffers
 * are linked into the device's list when created, and the destructor deletes those still there.
 */
#include "Runtime/GfxDevice/NullGfxDevice.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/GenericDynamicVBO.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"

#include <type_traits>

namespace
{
// The byte array starts empty and grows only when a range is requested for writing, so a buffer
// that is never written costs no storage of its declared size.
struct NullBuffer : GfxBuffer
{
    NullBuffer() : bytes(kMemGfxDevice) {}
    dynamic_array<uint8_t> bytes;
};

template <typename... A> void Ignore(const A&...) {}
} // namespace

// A slot's answer on the null device: the neutral value of its result, unless a specialisation
// below keeps what the slot needs.
template <int Slot> struct NullGfxDeviceSlot
{
    NullGfxDevice& device;
    // R() is value-initialised, giving 0, false or a null pointer for plain types. The if
    // constexpr drops the return when the slot's result is void.
    template <typename R, typename... A> R Call(const A&... arguments)
    {
        Ignore(device);
        Ignore(arguments...);
        if constexpr (!std::is_void<R>::value)
            return R();
    }
};

// Stamps out a specialisation whose body is the remaining macro arguments. The bodies reach the
// device's private fields through the friend declaration in NullGfxDevice.
#define VIREL_NULL_GFX_STATE_SLOT(slot, ...)                                                                           \
    template <> struct NullGfxDeviceSlot<slot>                                                                         \
    {                                                                                                                  \
        NullGfxDevice& device;                                                                                         \
        template <typename R, typename... A> R Call(A&&... arguments) { __VA_ARGS__ }                                  \
    };

// The comma fold yields the last argument, which for a setter with one argument is the value
// itself. Among the scissor slots, 52 stores the rectangle and also turns the scissor on, while 53
// only clears the flag, so 55 still answers the old rectangle.
VIREL_NULL_GFX_STATE_SLOT(22, device.m_SRGBWrite = (arguments, ...);)
VIREL_NULL_GFX_STATE_SLOT(23, Ignore(arguments...); return device.m_SRGBWrite;)
VIREL_NULL_GFX_STATE_SLOT(26, device.m_Wireframe = (arguments, ...);)
VIREL_NULL_GFX_STATE_SLOT(27, Ignore(arguments...); return device.m_Wireframe;)
VIREL_NULL_GFX_STATE_SLOT(49, device.m_Viewport = (arguments, ...);)
VIREL_NULL_GFX_STATE_SLOT(50, Ignore(arguments...); return device.m_Viewport;)
VIREL_NULL_GFX_STATE_SLOT(52, device.m_Scissor = (arguments, ...); device.m_ScissorEnabled = true;)
VIREL_NULL_GFX_STATE_SLOT(53, Ignore(arguments...); device.m_ScissorEnabled = false;)
VIREL_NULL_GFX_STATE_SLOT(54, Ignore(arguments...); return device.m_ScissorEnabled;)
VIREL_NULL_GFX_STATE_SLOT(55, Ignore(arguments...); return device.m_Scissor;)
// Surfaces are the base's records with nothing behind them; the device has a target to draw to.
VIREL_NULL_GFX_STATE_SLOT(103, Ignore(device, arguments...); return 1;)
VIREL_NULL_GFX_STATE_SLOT(111, Ignore(device, arguments...); return static_cast<int>(sizeof(RenderSurfaceBase));)
VIREL_NULL_GFX_STATE_SLOT(114, Ignore(device, arguments...); return true;)
VIREL_NULL_GFX_STATE_SLOT(115, Ignore(device, arguments...); return true;)
VIREL_NULL_GFX_STATE_SLOT(149, Ignore(device, arguments...); return true;)
VIREL_NULL_GFX_STATE_SLOT(252, Ignore(device, arguments...); return true;)
#undef VIREL_NULL_GFX_STATE_SLOT

template <> struct NullGfxDeviceSlot<67>
{
    NullGfxDevice& device;
    // The unnamed parameters are ignored, including the data pointer: no contents are copied, and
    // only the description is kept for later range checks.
    template <typename R> R Call(const GfxBufferDesc& desc, const void*, int)
    {
        NullBuffer* buffer = VIREL_NEW(NullBuffer, kMemGfxDevice)();
        buffer->desc = desc;
        // Linking is what lets the device's destructor find a buffer that was never handed back.
        device.LinkBuffer(buffer);
        return buffer;
    }
};

// A write gets memory of its own range; what is written is never read.
template <> struct NullGfxDeviceSlot<69>
{
    NullGfxDevice& device;
    template <typename R> R Call(GfxBuffer* buffer, size_t offset, size_t size)
    {
        // The range may end exactly at the described size: in a buffer of 256 bytes, offset 192
        // with size 64 passes, and size 65 gets null.
        if (buffer == nullptr || offset + size > buffer->desc.size)
            return nullptr;
        NullBuffer& storage = *static_cast<NullBuffer*>(buffer);
        // Storage only grows, up to the end of the requested range. Offset 64 with size 32 needs
        // 96 bytes, and a later range ending at 80 reuses them. A failed allocation answers null.
        if (storage.bytes.size() < offset + size && !storage.bytes.resize_uninitialized(offset + size))
            return nullptr;
        return storage.bytes.data() + offset;
    }
};

template <> struct NullGfxDeviceSlot<71>
{
    NullGfxDevice& device;
    template <typename R> R Call(GfxBuffer* buffer)
    {
        if (buffer == nullptr)
            return;
        // The buffer is itself a node of the device's list, so it must leave the list before its
        // memory is freed.
        device.UnlinkBuffer(buffer);
        // The cast restores the type that slot 67 allocated, so the byte array is destroyed with
        // the buffer.
        NullBuffer* storage = static_cast<NullBuffer*>(buffer);
        VIREL_DELETE(storage, kMemGfxDevice);
    }
};

// A sub-program handed back is the device's to destroy, as on every device.
template <> struct NullGfxDeviceSlot<64>
{
    NullGfxDevice& device;
    template <typename R> R Call(ShaderSubProgram* subProgram)
    {
        Ignore(device);
        // Deleting a null pointer does nothing, so null needs no check here.
        delete subProgram;
    }
};

// The dynamic VBO's chunks come from the device's own buffers, as on a device without mapped
// ranges.
template <> struct NullGfxDeviceSlot<245>
{
    NullGfxDevice& device;
    template <typename R> R Call() { return new GenericDynamicVBO(device, 1, 0, 0); }
};

// Pastes the slot's kind onto the macro name to choose one of the four macros below. Only Required
// produces a definition; the other kinds expand to nothing, matching the declarations in the
// header.
#define VIREL_NULL_GFX_DEFINE(slot, name, result, params, args, kind, command)                                         \
    VIREL_NULL_GFX_DEFINE_##kind(slot, name, result, params, args)
#define VIREL_NULL_GFX_DEFINE_Destructor(slot, name, result, params, args)
#define VIREL_NULL_GFX_DEFINE_Body(slot, name, result, params, args)
#define VIREL_NULL_GFX_DEFINE_NoOp(slot, name, result, params, args)
// The params and args entries carry their own parentheses, so they can follow the name and Call
// directly. Brace initialisation binds the device reference, which requires each slot struct to
// remain an aggregate. Returning a void call is valid, so one form serves all results.
#define VIREL_NULL_GFX_DEFINE_Required(slot, name, result, params, args)                                               \
    result NullGfxDevice::name params                                                                                  \
    {                                                                                                                  \
        return NullGfxDeviceSlot<slot>{*this}.Call<result> args;                                                       \
    }
// These expansions instantiate the slot templates, so every specialisation must be declared above
// them.
VIREL_GFX_DEVICE_SLOTS(VIREL_NULL_GFX_DEFINE)
VIREL_GFX_THREADABLE_SLOTS(VIREL_NULL_GFX_DEFINE)
#undef VIREL_NULL_GFX_DEFINE
#undef VIREL_NULL_GFX_DEFINE_Destructor
#undef VIREL_NULL_GFX_DEFINE_Body
#undef VIREL_NULL_GFX_DEFINE_NoOp
#undef VIREL_NULL_GFX_DEFINE_Required

NullGfxDevice::NullGfxDevice()
    : GfxThreadableDevice(kMemGfxDevice), m_Viewport{0, 0, 0, 0}, m_Scissor{0, 0, 0, 0}, m_ScissorEnabled(false),
      m_SRGBWrite(false), m_Wireframe(false)
{
    // Until a setter runs, the state queries answer the zero rectangles and false values
    // initialised above.
    SetRendererType(kGfxRendererNull);
}

NullGfxDevice::~NullGfxDevice()
{
    // Runs first so that the loop meets only buffers still linked afterwards. In this destructor's
    // body, virtual calls still reach this class's overrides.
    ReleaseDeviceResources();
    // Buffers nobody gave back go with the device.
    while (GetBufferList().IsInList())
        DeleteBuffer(static_cast<GfxBuffer*>(GetBufferList().next));
}

bool NullGfxDevice::IsProgramTypeUnusable(int) const
{
    return false;
}

GfxDevice* CreateNullGfxDevice(int)
{
    // The renderer type argument is ignored, as this creator makes a single kind of device. The
    // object carries the kMemGfxDevice label and must be freed under it.
    return VIREL_NEW(NullGfxDevice, kMemGfxDevice)();
}
