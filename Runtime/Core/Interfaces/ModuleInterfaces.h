#pragma once
// The slots through which the engine reaches its optional modules (animation, audio, realtime
// global illumination, immediate-mode GUI, particles, physics and its queries, text rendering,
// the UI canvas system).
// Each slot is one pointer, null at start. A module stores its implementation object in its slot
// from its start-up callback and stores null again from its shutdown callback, which also frees
// the object: the module owns it, the core never writes a slot. Callers ask the getter every
// time and skip the optional work when it returns null.
//
// Threads: slots are written on the main thread, at start-up before any reader runs and at
// shutdown after the readers stop; readers on any thread read them without locking.
//
// The interface classes here are opaque: their operations belong to the modules that derive
// from them, declared in the modules' own headers. IAnimation, IAudio, IPhysics, IEnlighten and
// IIMGUI are the exceptions: the layers below those modules call them, so their operations are
// declared in IAnimation.h, IAudio.h, IPhysics.h, IEnlighten.h and IIMGUI.h beside this file.

// The slot list, written once: X(namespace-qualified interface class, slot name). It declares
// each interface class (TextRendering's sits in its own namespace) and its getter and setter
// Get<Name>Interface / Set<Name>Interface.
// clang-format off
#define VIREL_MODULE_INTERFACE_SLOTS(X) \
    X(IAnimation, Animation) \
    X(IAudio, Audio) \
    X(IEnlighten, Enlighten) \
    X(IIMGUI, IMGUI) \
    X(IParticleSystem, ParticleSystem) \
    X(IPhysics, Physics) \
    X(IRaycast, Raycast) \
    X(TextRendering::ITextRendering, TextRendering) \
    X(IUISystem, UISystem)
// clang-format on

#define VIREL_DECLARE_MODULE_INTERFACE_CLASS(type)                                                                     \
    class type                                                                                                         \
    {                                                                                                                  \
    public:                                                                                                            \
        virtual ~type() {}                                                                                             \
    };

VIREL_DECLARE_MODULE_INTERFACE_CLASS(IParticleSystem)
VIREL_DECLARE_MODULE_INTERFACE_CLASS(IRaycast)
VIREL_DECLARE_MODULE_INTERFACE_CLASS(IUISystem)
namespace TextRendering
{
VIREL_DECLARE_MODULE_INTERFACE_CLASS(ITextRendering)
}
#undef VIREL_DECLARE_MODULE_INTERFACE_CLASS
class IAnimation;
class IAudio;
class IEnlighten;
class IIMGUI;
class IPhysics;

// Interfaces that no module of this engine implements; their getters always return null.
class IPhysics2D;
class ITerrain;
class IOcclusionCulling;
class IVRDevice;

#define VIREL_DECLARE_MODULE_INTERFACE_SLOT(type, name)                                                                \
    type* Get##name##Interface();                                                                                      \
    void Set##name##Interface(type* implementation);
VIREL_MODULE_INTERFACE_SLOTS(VIREL_DECLARE_MODULE_INTERFACE_SLOT)
#undef VIREL_DECLARE_MODULE_INTERFACE_SLOT

// Always null: 2D physics, terrain, occlusion culling and VR are not part of this engine, and
// their callers skip that work.
IPhysics2D* GetPhysics2DInterface();
ITerrain* GetTerrainInterface();
IOcclusionCulling* GetOcclusionCullingInterface();
IVRDevice* GetVRDeviceInterface();
