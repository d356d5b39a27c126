#pragma once
// The slots through which the engine reaches its optional modules (animation, audio, realtime
// global illumination, immediate-mode GUI, particles, physics and its queries, text rendering).
// Each slot is one pointer, null at start. A module stores its implementation object in its slot
// from its start-up callback and stores null again from its shutdown callback, which also frees
// the object: the module owns it, the core never writes a slot. Callers ask the getter every
// time and skip the optional work when it returns null.
//
// Threads: slots are written on the main thread, at start-up before any reader runs and at
// shutdown after the readers stop; readers on any thread read them without locking.
//
// The interface classes here are opaque: their operations belong to the modules that derive
// from them, declared in the modules' own headers.

class IAnimation
{
public:
    virtual ~IAnimation() {}
};

class IAudio
{
public:
    virtual ~IAudio() {}
};

class IEnlighten
{
public:
    virtual ~IEnlighten() {}
};

class IIMGUI
{
public:
    virtual ~IIMGUI() {}
};

class IParticleSystem
{
public:
    virtual ~IParticleSystem() {}
};

class IPhysics
{
public:
    virtual ~IPhysics() {}
};

class IRaycast
{
public:
    virtual ~IRaycast() {}
};

namespace TextRendering
{
class ITextRendering
{
public:
    virtual ~ITextRendering() {}
};
} // namespace TextRendering

// Interfaces that no module of this engine implements; their getters always return null.
class IPhysics2D;
class ITerrain;
class IOcclusionCulling;
class IVRDevice;

IAnimation* GetAnimationInterface();
void SetAnimationInterface(IAnimation* implementation);

IAudio* GetAudioInterface();
void SetAudioInterface(IAudio* implementation);

IEnlighten* GetEnlightenInterface();
void SetEnlightenInterface(IEnlighten* implementation);

IIMGUI* GetIMGUIInterface();
void SetIMGUIInterface(IIMGUI* implementation);

IParticleSystem* GetParticleSystemInterface();
void SetParticleSystemInterface(IParticleSystem* implementation);

IPhysics* GetPhysicsInterface();
void SetPhysicsInterface(IPhysics* implementation);

IRaycast* GetRaycastInterface();
void SetRaycastInterface(IRaycast* implementation);

TextRendering::ITextRendering* GetTextRenderingInterface();
void SetTextRenderingInterface(TextRendering::ITextRendering* implementation);

// Always null: 2D physics, terrain, occlusion culling and VR are not part of this engine, and
// their callers skip that work.
IPhysics2D* GetPhysics2DInterface();
ITerrain* GetTerrainInterface();
IOcclusionCulling* GetOcclusionCullingInterface();
IVRDevice* GetVRDeviceInterface();
