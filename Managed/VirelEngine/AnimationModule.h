#pragma once
// The image "VirelEngine.AnimationModule.dll": the small script side of animation, declared when
// the managed runtime starts (the start-up record adds DeclareAnimationModule to the runtime's
// image declarations), after the core module whose Behaviour and playable handles it uses.
//
// Animator: the trigger calls a UI control's animated transition makes (a trigger parameter
// raised or cleared by name; the name goes to the native animator unchecked, which logs a
// missing or mistyped parameter and changes nothing) and whether a playable graph is bound.
// AnimationEvent: the record the engine fills when a clip fires an event into a script, its
// fields in the order and widths of the native event record, which it copies in as one block;
// it has a reference field, so marshalling it either way raises MarshalDirectiveException
// (kAnimationEventRecord). The playable wrappers of VirelEngine.Animations hold one playable
// handle each; two are equal when their handles are (pointer and version). Wrapping a valid
// handle of another playable kind raises InvalidCastException; an AnimatorControllerPlayable
// takes a handle once, a second valid one raising InvalidOperationException. The null handle is
// never valid, so it wraps without a type test. Main thread, as every script.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Playables.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/SceneObjects.h"

#include <cstdint>

namespace VirelEngine
{
struct Animator : Behaviour
{
    static inline OzmirtClass* s_Class = nullptr;

    static void Construct(Animator* self);
    static void RaiseTrigger(Animator* self, OzmirtString* name);
    static void ClearTrigger(Animator* self, OzmirtString* name);
    static bool GetHasBoundPlayables(Animator* self);
};

struct AnimatorStateInfo
{
    int32_t m_FullPathHash;
    int32_t m_ShortNameHash;
    float m_NormalizedTime;
    float m_Length;
    float m_Speed;
    float m_SpeedMultiplier;
    int32_t m_TagHash;
    int32_t m_Loop;

    static inline OzmirtClass* s_Class = nullptr;
};

struct AnimatorClipInfo
{
    int32_t m_ClipInstanceID;
    float m_Weight;

    static inline OzmirtClass* s_Class = nullptr;
};

// Who fired an animation event.
enum AnimationEventSource : int32_t
{
    kAnimationEventSourceNone = 0,
    kAnimationEventSourceLegacy = 1,
    kAnimationEventSourceAnimator = 2,
};

struct AnimationEvent
{
    OzmirtObject header;
    float m_Time;
    OzmirtString* m_FunctionName;
    OzmirtString* m_StringParameter;
    Object* m_ObjectReferenceParameter;
    float m_FloatParameter;
    int32_t m_IntParameter;
    int32_t m_MessageOptions;
    int32_t m_Source;
    // The legacy animation state's script object, when m_Source is 1.
    OzmirtObject* m_StateSender;
    AnimatorStateInfo m_AnimatorStateInfo;
    AnimatorClipInfo m_AnimatorClipInfo;

    static inline OzmirtClass* s_Class = nullptr;
    // Both texts the same empty string; everything else zero or null.
    static void Construct(AnimationEvent* self);
};
inline constexpr ReferenceFieldRecord kAnimationEventRecord = {
    "AnimationEvent", "m_StateSender", "System.Runtime.InteropServices", "MarshalDirectiveException"};

namespace Animations
{
using Playables::PlayableHandle;

// One playable handle; Kind only tells the wrapper types apart.
template <int Kind> struct PlayableWrapper
{
    PlayableHandle m_Handle;

    static inline OzmirtClass* s_Class = nullptr;
    bool EqualsValue(const PlayableWrapper& other) const { return m_Handle.EqualsValue(other.m_Handle); }
};
using AnimationClipPlayable = PlayableWrapper<0>;
using AnimationLayerMixerPlayable = PlayableWrapper<1>;
using AnimationMixerPlayable = PlayableWrapper<2>;
using AnimationOffsetPlayable = PlayableWrapper<3>;
using AnimatorControllerPlayable = PlayableWrapper<4>;

// InvalidCastException for a handle of another kind than the wrapper class's.
void RaiseNotOfKind(OzmirtClass* wrapperClass);
// AnimatorControllerPlayable's one assignment.
void AssignHandle(AnimatorControllerPlayable* self, PlayableHandle handle);
} // namespace Animations
} // namespace VirelEngine

void DeclareAnimationModule();
void RegisterAnimationModuleRecords();
