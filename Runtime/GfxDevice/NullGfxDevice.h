#pragma once
// NullGfxDevice: the device of the null renderer, for tests and runs that must go through the
// engine's rendering without drawing. It accepts every slot and draws nothing: the queries
// answer what was set last (viewport, scissor, sRGB write, wireframe), buffers and render
// surface backings are made (a buffer keeps bytes so that writes into it land somewhere),
// programs and state objects are none, screenshots and readbacks find no image, and every
// program type counts as usable, so shader loading keeps its variants.
//
// Threadable: it may sit behind the recording client, and belongs to the thread that owns it
// like any device. Created through the device creators (CreateGfxDevice with kGfxRendererNull)
// under the GfxDevice label.

#include "Runtime/GfxDevice/GfxDevice.h"

template <int Slot> struct NullGfxDeviceSlot;

class NullGfxDevice : public GfxThreadableDevice
{
public:
    NullGfxDevice();
    ~NullGfxDevice() override;

    bool IsProgramTypeUnusable(int programType) const override;

#define VIREL_NULL_GFX_DECLARE(slot, name, result, params, args, kind, command)                                        \
    VIREL_NULL_GFX_DECLARE_##kind(name, result, params)
#define VIREL_NULL_GFX_DECLARE_Destructor(name, result, params)
#define VIREL_NULL_GFX_DECLARE_Body(name, result, params)
#define VIREL_NULL_GFX_DECLARE_NoOp(name, result, params)
#define VIREL_NULL_GFX_DECLARE_Required(name, result, params) result name params override;
    VIREL_GFX_DEVICE_SLOTS(VIREL_NULL_GFX_DECLARE)
    VIREL_GFX_THREADABLE_SLOTS(VIREL_NULL_GFX_DECLARE)
#undef VIREL_NULL_GFX_DECLARE
#undef VIREL_NULL_GFX_DECLARE_Destructor
#undef VIREL_NULL_GFX_DECLARE_Body
#undef VIREL_NULL_GFX_DECLARE_NoOp
#undef VIREL_NULL_GFX_DECLARE_Required

private:
    template <int Slot> friend struct NullGfxDeviceSlot;

    RectInt m_Viewport;
    RectInt m_Scissor;
    bool m_ScissorEnabled;
    bool m_SRGBWrite;
    bool m_Wireframe;
};

// The null renderer's creator in the device table.
GfxDevice* CreateNullGfxDevice(int rendererType);
