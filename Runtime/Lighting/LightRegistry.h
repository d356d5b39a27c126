#pragma once
// LightRegistry: every light that is enabled on an active game object, in the order in which
// they were added (re-adding moves a light to the tail). It also owns the lights' interest in
// transform moves: a registered light's transform records its moves for the light system, and
// SyncAllChangedLights refreshes exactly the lights that moved, just before anybody reads light
// positions (a light's own SyncTransformChanges costs one bit test while nothing moved).
//
// Threads: main thread only; jobs get the records that culling takes from it. One registry,
// made and freed by a start-up record of the lighting library (GetLightRegistry is null
// outside).

#include "Runtime/Lighting/Light.h"

class LightRegistry
{
public:
    LightRegistry();
    ~LightRegistry();
    LightRegistry(const LightRegistry&) = delete;
    LightRegistry& operator=(const LightRegistry&) = delete;

    void AddLight(Light& light);
    void RemoveLight(Light& light);
    // Only unlinks: for a light going away whose transform may be gone already.
    void ForgetLight(Light& light);
    // Refreshes the matrices and derived values of every registered light whose transform
    // moved since the last sync.
    void SyncAllChangedLights();

    bool IsEmpty() const { return m_Head.next == &m_Head; }
    size_t Count() const;
    // Walks the list in order: for (Light* l = First(); l != nullptr; l = Next(*l)).
    Light* First() const { return m_Head.next != &m_Head ? m_Head.next->owner : nullptr; }
    Light* Next(const Light& light) const
    {
        return light.m_ListNode.next != &m_Head ? light.m_ListNode.next->owner : nullptr;
    }

    // The light system's index in the transform change dispatch (-1 without it).
    int GetChangeSystem() const { return m_ChangeSystem; }

private:
    void SetTransformInterest(Light& light, bool on);

    LightListNode m_Head;
    int m_ChangeSystem;
};

LightRegistry* GetLightRegistry();
// The start-up record's work, for tests that run without the engine's start-up.
void CreateLightRegistry();
void DestroyLightRegistry();

// The index of the brightest light (intensity times luminance, sixteen times that with shadows),
// or -1. Not-important lights never win, nor does a negative importance; the first of equal
// lights wins.
int PickBrightestLight(const Light* const* lights, size_t count);
// Intensity times luminance; PickBrightestLight counts it sixteen times for shadowed lights.
float GetLightImportance(const SharedLightData& data);
// The scene's sun: the brightest registered directional light; with renderableOnly, only those
// that light a camera of every layer in real time. Null when there is none.
Light* FindMainDirectionalLight(bool renderableOnly);
