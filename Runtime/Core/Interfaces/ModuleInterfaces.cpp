#include "Runtime/Core/Interfaces/ModuleInterfaces.h"

namespace
{
// Constant-initialised: no constructor runs, so the slots are null before any module starts.
IAnimation* s_Animation = nullptr;
IAudio* s_Audio = nullptr;
IEnlighten* s_Enlighten = nullptr;
IIMGUI* s_IMGUI = nullptr;
IParticleSystem* s_ParticleSystem = nullptr;
IPhysics* s_Physics = nullptr;
IRaycast* s_Raycast = nullptr;
TextRendering::ITextRendering* s_TextRendering = nullptr;
} // namespace

IAnimation* GetAnimationInterface()
{
    return s_Animation;
}
void SetAnimationInterface(IAnimation* implementation)
{
    s_Animation = implementation;
}

IAudio* GetAudioInterface()
{
    return s_Audio;
}
void SetAudioInterface(IAudio* implementation)
{
    s_Audio = implementation;
}

IEnlighten* GetEnlightenInterface()
{
    return s_Enlighten;
}
void SetEnlightenInterface(IEnlighten* implementation)
{
    s_Enlighten = implementation;
}

IIMGUI* GetIMGUIInterface()
{
    return s_IMGUI;
}
void SetIMGUIInterface(IIMGUI* implementation)
{
    s_IMGUI = implementation;
}

IParticleSystem* GetParticleSystemInterface()
{
    return s_ParticleSystem;
}
void SetParticleSystemInterface(IParticleSystem* implementation)
{
    s_ParticleSystem = implementation;
}

IPhysics* GetPhysicsInterface()
{
    return s_Physics;
}
void SetPhysicsInterface(IPhysics* implementation)
{
    s_Physics = implementation;
}

IRaycast* GetRaycastInterface()
{
    return s_Raycast;
}
void SetRaycastInterface(IRaycast* implementation)
{
    s_Raycast = implementation;
}

TextRendering::ITextRendering* GetTextRenderingInterface()
{
    return s_TextRendering;
}
void SetTextRenderingInterface(TextRendering::ITextRendering* implementation)
{
    s_TextRendering = implementation;
}

IPhysics2D* GetPhysics2DInterface()
{
    return nullptr;
}
ITerrain* GetTerrainInterface()
{
    return nullptr;
}
IOcclusionCulling* GetOcclusionCullingInterface()
{
    return nullptr;
}
IVRDevice* GetVRDeviceInterface()
{
    return nullptr;
}
