/*
 * Declares the animation script classes: the Animator component, its state and clip records, the
 * animation event and five value types that wrap a PlayableHandle. Startup passes
 * DeclareAnimationModule to ManagedRuntime; it creates the image and binds the managed methods to
 * C++ functions. Animator's trigger methods forward to internal calls. The wrappers come from
 * DeclareWrapper and differ in how strictly their constructor tests the handle and in whether they
 * keep a shared null instance. The two record types are declared before AnimationEvent, which
 * embeds them.
 */
#include "Managed/VirelEngine/AnimationModule.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/ValueTypeDeclare.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <cstddef>
#include <string>

namespace VirelEngine
{
namespace
{
// The internal names differ from the script ones: RaiseTrigger reaches SetTriggerString and
// ClearTrigger reaches ResetTriggerString.
const InternalCall<void(Animator*, OzmirtString*)>
    s_SetTriggerString("VirelEngine.Animator::SetTriggerString(System.String)");
const InternalCall<void(Animator*, OzmirtString*)>
    s_ResetTriggerString("VirelEngine.Animator::ResetTriggerString(System.String)");
const InternalCall<bool(Animator*)> s_GetHasBoundPlayables("VirelEngine.Animator::get_hasBoundPlayables()");
} // namespace

void Animator::Construct(Animator* self)
{
    Behaviour::Construct(self);
}

void Animator::RaiseTrigger(Animator* self, OzmirtString* name)
{
    s_SetTriggerString(self, name);
}

void Animator::ClearTrigger(Animator* self, OzmirtString* name)
{
    s_ResetTriggerString(self, name);
}

bool Animator::GetHasBoundPlayables(Animator* self)
{
    return s_GetHasBoundPlayables(self);
}

// Both strings point at one shared object, so neither field is left null after construction. The
// other fields are not touched here.
void AnimationEvent::Construct(AnimationEvent* self)
{
    OzmirtString* empty = ozmirt_string_new("");
    self->m_FunctionName = empty;
    self->m_StringParameter = empty;
}

namespace Animations
{
// For the offset wrapper the text reads: The handle is not of a playable of type
// AnimationOffsetPlayable. The callers return right after it, so a rejected handle is not stored.
void RaiseNotOfKind(OzmirtClass* wrapperClass)
{
    const std::string message =
        std::string("The handle is not of a playable of type ") + ozmirt_class_get_name(wrapperClass) + ".";
    ozmirt::RaiseManaged("System", "InvalidCastException", message.c_str());
}

// Sets the handle of a controller wrapper that holds no valid one. It reads m_Handle first, so the
// field must be initialised, at least to the null handle, before the call. Both refusals leave it
// unchanged, and a held handle that has stopped being valid can be replaced.
void AssignHandle(AnimatorControllerPlayable* self, PlayableHandle handle)
{
    if (self->m_Handle.IsValid())
    {
        ozmirt::RaiseManaged("System", "InvalidOperationException",
                             "This AnimatorControllerPlayable holds a valid handle already.");
        return;
    }
    // The type test applies to valid handles; an invalid one, such as the null handle, passes and
    // is stored.
    if (handle.IsValid() && !handle.IsPlayableOfType(generic::TypeOf<AnimatorControllerPlayable>()))
    {
        RaiseNotOfKind(AnimatorControllerPlayable::s_Class);
        return;
    }
    self->m_Handle = handle;
}
} // namespace Animations
} // namespace VirelEngine

namespace
{
using namespace VirelEngine;
using namespace VirelEngine::Animations;

template <typename W> void ConstructPlain(W* self, PlayableHandle handle)
{
    self->m_Handle = handle;
}
template <typename W> void ConstructChecked(W* self, PlayableHandle handle)
{
    // Written before the test so that a refused handle leaves the null handle in the wrapper and
    // not whatever the memory held.
    self->m_Handle = PlayableHandle::Null();
    if (handle.IsValid() && !handle.IsPlayableOfType(generic::TypeOf<W>()))
    {
        RaiseNotOfKind(W::s_Class);
        return;
    }
    self->m_Handle = handle;
}
void ConstructController(AnimatorControllerPlayable* self, PlayableHandle handle)
{
    // AssignHandle refuses when the present handle is valid, so the field is cleared first;
    // leftover bytes could otherwise pass for a held handle.
    self->m_Handle = PlayableHandle::Null();
    AssignHandle(self, handle);
}
template <typename W> PlayableHandle GetHandleOf(W* self)
{
    return self->m_Handle;
}
template <typename W> bool EqualsOther(W* self, W other)
{
    return self->EqualsValue(other);
}
// The wrappers that keep a null instance keep it as their only static.
template <typename W> void InitializeNull()
{
    *static_cast<W*>(ozmirt_class_get_static_data(W::s_Class)) = W{PlayableHandle::Null()};
}
template <typename W> W GetNull()
{
    // InitializeNull is registered as the class's .cctor and fills the static data. Without this
    // call a first read could come before it and return a block that has not been written.
    ozmirt::EnsureClassInitialized(W::s_Class);
    return *static_cast<W*>(ozmirt_class_get_static_data(W::s_Class));
}

template <typename W, void (*Construct)(W*, PlayableHandle)>
void DeclareWrapper(OzmirtImage* image, const char* name, bool keepsNull)
{
    using namespace ozmirt;
    OzmirtClass* k = W::s_Class = DeclareValueType(image, "VirelEngine.Animations", name, int32_t(sizeof(W)));
    if (k == nullptr)
        return;
    // offsetof counts from the start of the bare value, while the declared offset counts from the
    // start of the boxed object, hence the added header size.
    AddField(k, "m_Handle", TypeOf(PlayableHandle::s_Class), kOzmirtObjectHeaderSize + int32_t(offsetof(W, m_Handle)),
             kOzmirtFieldAttrPrivate);
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    AddInstanceMethodTyped<Construct>(k, ".ctor", voidType, {TypeOf(PlayableHandle::s_Class)});
    AddInstanceMethodTyped<&GetHandleOf<W>>(k, "GetHandle", TypeOf(PlayableHandle::s_Class), {});
    AddInstanceMethodTyped<&EqualsOther<W>>(k, "Equals", TypeOf(CorlibClass("System", "Boolean")), {TypeOf(k)});
    if (keepsNull)
    {
        // The static block holds exactly one wrapper, so its size is that of W and the field
        // starts at 0. Size, field and functions belong together: InitializeNull and GetNull both
        // treat the start of the block as a W.
        SetStaticDataSize(k, int32_t(sizeof(W)));
        AddField(k, "m_NullPlayable", TypeOf(k), 0, kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
        AddStaticMethod<&InitializeNull<W>>(k, ".cctor", kOzmirtMethodAttrPrivate);
        AddStaticMethodTyped<&GetNull<W>>(k, "get_Null", TypeOf(k), {});
    }
}

void AddAnimationModuleDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&DeclareAnimationModule);
}

void RemoveAnimationModuleDeclaration(void*)
{
    ManagedRuntime::RemoveImageDeclaration(&DeclareAnimationModule);
}
} // namespace

void DeclareAnimationModule()
{
    using namespace ozmirt;
    if (ozmirt_image_loaded(kAnimationModuleAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the animation classes are not declared.",
                       kAnimationModuleAssembly);
        return;
    }
    // Animator derives from Behaviour, AnimationEvent refers to Object and the wrappers hold a
    // PlayableHandle, so without these classes no image is created. This return logs no message.
    if (Behaviour::s_Class == nullptr || Object::s_Class == nullptr || Playables::PlayableHandle::s_Class == nullptr)
        return;
    OzmirtImage* image = ozmirt_image_create(kAnimationModuleAssembly);
    if (image == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    OzmirtType* int32 = declare::Int32();
    OzmirtType* single = declare::Single();

    // The pointer is assigned and tested in one step: a failed declaration leaves s_Class null and
    // skips that class's members, while the following classes are still tried.
    if (OzmirtClass* animator = Animator::s_Class =
            DeclareClass(image, "VirelEngine", "Animator", Behaviour::s_Class, sizeof(Animator)))
    {
        AddInstanceMethodTyped<&Animator::Construct>(animator, ".ctor", voidType, {});
        AddInstanceMethodTyped<&Animator::RaiseTrigger>(animator, "RaiseTrigger", voidType, {stringType});
        AddInstanceMethodTyped<&Animator::ClearTrigger>(animator, "ClearTrigger", voidType, {stringType});
        AddInstanceMethodTyped<&Animator::GetHasBoundPlayables>(animator, "get_hasBoundPlayables", boolType, {});
    }

    if (OzmirtClass* state = AnimatorStateInfo::s_Class =
            DeclareValueType(image, "VirelEngine", "AnimatorStateInfo", int32_t(sizeof(AnimatorStateInfo))))
    {
        using S = AnimatorStateInfo;
        const int32_t h = kOzmirtObjectHeaderSize;
        // The quoted name is the managed one and can differ from the struct's: m_FullPath maps to
        // m_FullPathHash, m_Name to m_ShortNameHash and m_Tag to m_TagHash.
        AddField(state, "m_FullPath", int32, h + int32_t(offsetof(S, m_FullPathHash)), kOzmirtFieldAttrPrivate);
        AddField(state, "m_Name", int32, h + int32_t(offsetof(S, m_ShortNameHash)), kOzmirtFieldAttrPrivate);
        AddField(state, "m_NormalizedTime", single, h + int32_t(offsetof(S, m_NormalizedTime)),
                 kOzmirtFieldAttrPrivate);
        AddField(state, "m_Length", single, h + int32_t(offsetof(S, m_Length)), kOzmirtFieldAttrPrivate);
        AddField(state, "m_Speed", single, h + int32_t(offsetof(S, m_Speed)), kOzmirtFieldAttrPrivate);
        AddField(state, "m_SpeedMultiplier", single, h + int32_t(offsetof(S, m_SpeedMultiplier)),
                 kOzmirtFieldAttrPrivate);
        AddField(state, "m_Tag", int32, h + int32_t(offsetof(S, m_TagHash)), kOzmirtFieldAttrPrivate);
        AddField(state, "m_Loop", int32, h + int32_t(offsetof(S, m_Loop)), kOzmirtFieldAttrPrivate);
    }
    if (OzmirtClass* clip = AnimatorClipInfo::s_Class =
            DeclareValueType(image, "VirelEngine", "AnimatorClipInfo", int32_t(sizeof(AnimatorClipInfo))))
    {
        const int32_t h = kOzmirtObjectHeaderSize;
        AddField(clip, "m_ClipInstanceID", int32, h + int32_t(offsetof(AnimatorClipInfo, m_ClipInstanceID)),
                 kOzmirtFieldAttrPrivate);
        AddField(clip, "m_Weight", single, h + int32_t(offsetof(AnimatorClipInfo, m_Weight)), kOzmirtFieldAttrPrivate);
    }

    if (OzmirtClass* event = AnimationEvent::s_Class = DeclareClass(
            image, "VirelEngine", "AnimationEvent", CorlibClass("System", "Object"), sizeof(AnimationEvent)))
    {
        using E = AnimationEvent;
        const uint32_t field = kOzmirtFieldAttrPrivate;
        AddField(event, "m_Time", single, int32_t(offsetof(E, m_Time)), field);
        AddField(event, "m_FunctionName", stringType, int32_t(offsetof(E, m_FunctionName)), field);
        AddField(event, "m_StringParameter", stringType, int32_t(offsetof(E, m_StringParameter)), field);
        AddField(event, "m_ObjectReferenceParameter", TypeOf(Object::s_Class),
                 int32_t(offsetof(E, m_ObjectReferenceParameter)), field);
        AddField(event, "m_FloatParameter", single, int32_t(offsetof(E, m_FloatParameter)), field);
        AddField(event, "m_IntParameter", int32, int32_t(offsetof(E, m_IntParameter)), field);
        AddField(event, "m_MessageOptions", int32, int32_t(offsetof(E, m_MessageOptions)), field);
        AddField(event, "m_Source", int32, int32_t(offsetof(E, m_Source)), field);
        AddField(event, "m_StateSender", TypeOf(CorlibClass("System", "Object")), int32_t(offsetof(E, m_StateSender)),
                 field);
        // If an embedded record's class is missing, its field is left out, but the object keeps
        // its size and the other offsets, which come from the C++ struct.
        if (AnimatorStateInfo::s_Class != nullptr)
            AddField(event, "m_AnimatorStateInfo", TypeOf(AnimatorStateInfo::s_Class),
                     int32_t(offsetof(E, m_AnimatorStateInfo)), field);
        if (AnimatorClipInfo::s_Class != nullptr)
            AddField(event, "m_AnimatorClipInfo", TypeOf(AnimatorClipInfo::s_Class),
                     int32_t(offsetof(E, m_AnimatorClipInfo)), field);
        AddInstanceMethodTyped<&AnimationEvent::Construct>(event, ".ctor", voidType, {});
    }

    // The last argument is keepsNull: the clip and mixer wrappers, whose constructor stores the
    // handle untested, have no get_Null, while the three that check the type do.
    DeclareWrapper<AnimationClipPlayable, &ConstructPlain<AnimationClipPlayable>>(image, "AnimationClipPlayable",
                                                                                  false);
    DeclareWrapper<AnimationLayerMixerPlayable, &ConstructChecked<AnimationLayerMixerPlayable>>(
        image, "AnimationLayerMixerPlayable", true);
    DeclareWrapper<AnimationMixerPlayable, &ConstructPlain<AnimationMixerPlayable>>(image, "AnimationMixerPlayable",
                                                                                    false);
    DeclareWrapper<AnimationOffsetPlayable, &ConstructChecked<AnimationOffsetPlayable>>(
        image, "AnimationOffsetPlayable", true);
    DeclareWrapper<AnimatorControllerPlayable, &ConstructController>(image, "AnimatorControllerPlayable", true);
    // SetHandle is the function the controller's constructor ends in, so a later call from script
    // meets the same refusals.
    if (AnimatorControllerPlayable::s_Class != nullptr)
        AddInstanceMethodTyped<&AssignHandle>(AnimatorControllerPlayable::s_Class, "SetHandle", voidType,
                                              {TypeOf(Playables::PlayableHandle::s_Class)});
}

// Order 0 is lower than the 1 used for the UI classes. Since DeclareAnimationModule gives up when
// its base classes are missing, the declarations of those have to run earlier.
void RegisterAnimationModuleRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(AddAnimationModuleDeclaration, RemoveAnimationModuleDeclaration, 0);
}
