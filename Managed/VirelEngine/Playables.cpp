/*
 * Gives scripts their playable handles, wrappers, binding record, asset and behaviour classes, and
 * lets native code ask an asset for its playable and duration. Handle queries pass straight to
 * native functions, while the two asset entry points go the other way: they look up the virtual
 * method on the asset's own class, call it, unbox the answer and copy it to an address the caller
 * gave. The method slots and class pointers they depend on are filled by DeclarePlayablesClasses,
 * which therefore has to run first. It in turn needs ScriptableObject and GameObject to be
 * declared already.
 */
#include "Managed/VirelEngine/Playables.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/ValueTypeDeclare.h"

#include <cstring>
#include <limits>

namespace VirelEngine
{
namespace Playables
{
namespace
{
// Both native queries take the handle by address, as the & in their signatures says, so the
// callers pass a pointer to the struct and not a copy of it.
const InternalCall<bool(const PlayableHandle*)> s_IsValidInternal(
    "VirelEngine.Playables.PlayableHandle::INTERNAL_CALL_IsValidInternal(VirelEngine.Playables.PlayableHandle&)");
const InternalCall<SystemType*(const PlayableHandle*)> s_GetPlayableTypeOf(
    "VirelEngine.Playables.PlayableHandle::INTERNAL_CALL_GetPlayableTypeOf(VirelEngine.Playables.PlayableHandle&)");

// The base methods of PlayableAsset, kept at declaration. They serve as the keys for finding a
// script's override in the class of a given asset; they are not called directly.
OzmirtMethod* s_GetDuration = nullptr;
OzmirtMethod* s_CreatePlayable = nullptr;

// Members of the value types as the runtime calls them.
bool HandleIsValid(PlayableHandle* self)
{
    return self->IsValid();
}
bool HandleIsPlayableOfType(PlayableHandle* self, SystemType* type)
{
    return self->IsPlayableOfType(type);
}
SystemType* HandleGetPlayableTypeOf(PlayableHandle handle)
{
    return PlayableHandle::GetPlayableTypeOf(handle);
}
// These templates serve handles and wrappers alike. A type used with them has to offer a static
// Null() and EqualsValue().
template <typename T> T NullOf()
{
    return T::Null();
}
template <typename T> bool EqualValues(T a, T b)
{
    return a.EqualsValue(b);
}
template <typename T> bool UnequalValues(T a, T b)
{
    return !a.EqualsValue(b);
}
template <typename T> bool EqualsOther(T* self, T other)
{
    return self->EqualsValue(other);
}
template <typename Wrapper, typename Handle> void ConstructWrapper(Wrapper* self, Handle handle)
{
    // Stores the handle as given, without asking whether it is valid, so a wrapper can hold a null
    // or stale handle.
    self->m_Handle = handle;
}
template <typename Wrapper, typename Handle> Handle GetHandleOf(Wrapper* self)
{
    return self->m_Handle;
}
} // namespace

bool PlayableHandle::IsValid() const
{
    return s_IsValidInternal(this);
}

SystemType* PlayableHandle::GetPlayableTypeOf(const PlayableHandle& handle)
{
    return s_GetPlayableTypeOf(&handle);
}

namespace
{
// PlayableBinding's statics, in its class's static data.
struct BindingStatics
{
    OzmirtArray* none;
    double defaultDuration;
};

BindingStatics* Statics()
{
    // Runs the class initialiser if it has not run yet; without it a first reader could find the
    // array null and the duration zero.
    ozmirt::EnsureClassInitialized(PlayableBinding::s_Class);
    return static_cast<BindingStatics*>(ozmirt_class_get_static_data(PlayableBinding::s_Class));
}

void InitializeBindingStatics()
{
    // Takes the static data directly and not through Statics(), because this is the very
    // initialiser that Statics() asks for.
    BindingStatics* statics = static_cast<BindingStatics*>(ozmirt_class_get_static_data(PlayableBinding::s_Class));
    statics->none = ozmirt_array_new(PlayableBinding::s_Class, 0);
    statics->defaultDuration = std::numeric_limits<double>::infinity();
}
} // namespace

OzmirtArray* PlayableBinding::None()
{
    BindingStatics* statics = Statics();
    return statics != nullptr ? statics->none : nullptr;
}

double PlayableBinding::DefaultDuration()
{
    BindingStatics* statics = Statics();
    // Without static data the answer is still +infinity, the value the initialiser would have
    // stored.
    return statics != nullptr ? statics->defaultDuration : std::numeric_limits<double>::infinity();
}

SystemType* PlayableBinding::GetSourceBindingType(PlayableBinding* self)
{
    return self->m_SourceBindingType;
}

void PlayableBinding::SetSourceBindingType(PlayableBinding* self, SystemType* type)
{
    self->m_SourceBindingType = type;
}

OzmirtClass* PlayableAsset::s_Class = nullptr;

void PlayableAsset::Construct(PlayableAsset* self)
{
    ScriptableObject::Construct(self);
}

double PlayableAsset::GetDuration(PlayableAsset*)
{
    return PlayableBinding::DefaultDuration();
}

Playable PlayableAsset::CreatePlayable(PlayableAsset*, PlayableGraph, GameObject*)
{
    return Playable::Null();
}

void PlayableAsset::Internal_CreatePlayable(PlayableAsset* asset, PlayableGraph graph, GameObject* owner,
                                            intptr_t result)
{
    // Starts from the null playable, which is what the caller receives for a null or destroyed
    // asset, or when the call yields no object.
    Playable playable = Playable::Null();
    if (Object::NotEqual(asset, nullptr))
    {
        // Arguments follow the runtime's calling form: a value type such as the graph goes by
        // address, an object such as the owner as the reference itself.
        void* arguments[] = {&graph, owner};
        // The lookup starts from the asset's own class, so a script subclass that overrides
        // CreatePlayable is the one called. The returned struct arrives boxed and its bytes are
        // copied out.
        OzmirtObject* boxed =
            ozmirt::CallManaged(ozmirt_object_get_virtual_method(&asset->header, s_CreatePlayable), asset, arguments);
        if (boxed != nullptr)
            std::memcpy(&playable, ozmirt_object_unbox(boxed), sizeof(playable));
    }
    // Written on each path through the method, so the caller's memory never stays unset. The
    // address must have room for a whole Playable.
    std::memcpy(reinterpret_cast<void*>(result), &playable, sizeof(playable));
}

void PlayableAsset::Internal_GetPlayableAssetDuration(PlayableAsset* asset, intptr_t result)
{
    // Tests for a null reference only, where Internal_CreatePlayable uses the engine's comparison.
    // Nothing is written to result when this raises.
    if (asset == nullptr)
    {
        RaiseNullReference();
        return;
    }
    OzmirtObject* boxed =
        ozmirt::CallManaged(ozmirt_object_get_virtual_method(&asset->header, s_GetDuration), asset, nullptr);
    // Stands as the answer when the call returns no boxed value, and equals the duration an asset
    // has when it doesn't override get_duration.
    double duration = std::numeric_limits<double>::infinity();
    if (boxed != nullptr)
        std::memcpy(&duration, ozmirt_object_unbox(boxed), sizeof(duration));
    std::memcpy(reinterpret_cast<void*>(result), &duration, sizeof(duration));
}

void PlayableBehaviour::Construct(PlayableBehaviour*) {}

OzmirtObject* PlayableBehaviour::Clone(PlayableBehaviour* self)
{
    if (self == nullptr)
    {
        RaiseNullReference();
        return nullptr;
    }
    // The object's own class is used, not PlayableBehaviour, so the fields a script subclass adds
    // are part of the copy.
    OzmirtClass* klass = ozmirt_object_get_class(&self->header);
    OzmirtObject* copy = ozmirt_object_new(klass);
    if (copy == nullptr)
        return nullptr;
    // The instance size counts the object header, which is left out of the copy: the new object
    // keeps the header the runtime gave it. The fields are copied bit by bit, so the clone shares
    // the arrays and objects the original refers to, and no constructor runs for it. An object
    // with no fields has nothing to copy.
    const int32_t size = ozmirt_class_instance_size(klass);
    if (size > int32_t(kOzmirtObjectHeaderSize))
        std::memcpy(reinterpret_cast<uint8_t*>(copy) + kOzmirtObjectHeaderSize,
                    reinterpret_cast<const uint8_t*>(self) + kOzmirtObjectHeaderSize,
                    size_t(size - int32_t(kOzmirtObjectHeaderSize)));
    return copy;
}
} // namespace Playables
} // namespace VirelEngine

namespace
{
using namespace VirelEngine;
using namespace VirelEngine::Playables;

template <typename T> OzmirtClass* PlayablesValueType(OzmirtImage* image, const char* name)
{
    // Sets T::s_Class as well as returning it, since later declarations take their field and
    // parameter types from T::s_Class.
    T::s_Class = ozmirt::DeclareValueType(image, "VirelEngine.Playables", name, int32_t(sizeof(T)));
    return T::s_Class;
}

// A handle type: its two fields, equality, hash and null value.
template <typename Handle> void DeclareHandleMembers(OzmirtClass* klass)
{
    OzmirtType* intPtr = ozmirt::TypeOf(ozmirt::CorlibClass("System", "IntPtr"));
    ozmirt::AddField(klass, "m_Handle", intPtr, kOzmirtObjectHeaderSize + int32_t(offsetof(Handle, m_NativeHandle)),
                     kOzmirtFieldAttrPrivate);
    ozmirt::AddField(klass, "m_Version", declare::Int32(),
                     kOzmirtObjectHeaderSize + int32_t(offsetof(Handle, m_Version)), kOzmirtFieldAttrPrivate);
    ozmirt::AddStaticMethod<&NullOf<Handle>>(klass, "get_Null");
    ozmirt::AddStaticMethod<&EqualValues<Handle>>(klass, "op_Equality");
    ozmirt::AddStaticMethod<&UnequalValues<Handle>>(klass, "op_Inequality");
    declare::AddHashAndEquals<Handle>(klass);
}

// A wrapper of one handle: constructor, null, the handle and equality with another wrapper.
template <typename Wrapper, typename Handle> void DeclareWrapperMembers(OzmirtClass* klass)
{
    // The field's type comes from Handle::s_Class, so the handle type has to be declared before
    // its wrapper.
    ozmirt::AddField(klass, "m_Handle", ozmirt::TypeOf(Handle::s_Class),
                     kOzmirtObjectHeaderSize + int32_t(offsetof(Wrapper, m_Handle)), kOzmirtFieldAttrPrivate);
    ozmirt::AddInstanceMethod<&ConstructWrapper<Wrapper, Handle>>(klass, ".ctor");
    ozmirt::AddStaticMethod<&NullOf<Wrapper>>(klass, "get_Null");
    ozmirt::AddInstanceMethod<&GetHandleOf<Wrapper, Handle>>(klass, "GetHandle");
    ozmirt::AddInstanceMethod<&EqualsOther<Wrapper>>(klass, "Equals");
}
} // namespace

void DeclarePlayablesClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    // PlayableAsset derives from ScriptableObject and CreatePlayable names GameObject in its
    // signature. ScriptableObject is set by DeclarePlayerConnectionClasses, so that has to run
    // before this; otherwise none of the playables classes are declared.
    if (ScriptableObject::s_Class == nullptr || GameObject::s_Class == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* doubleType = TypeOf(CorlibClass("System", "Double"));
    OzmirtType* systemType = TypeOf(SystemType::s_Class);

    OzmirtClass* handle = PlayablesValueType<PlayableHandle>(image, "PlayableHandle");
    DeclareHandleMembers<PlayableHandle>(handle);
    AddInstanceMethod<&HandleIsValid>(handle, "IsValid");
    AddInstanceMethodTyped<&HandleIsPlayableOfType>(handle, "IsPlayableOfType",
                                                    TypeOf(CorlibClass("System", "Boolean")), {systemType});
    AddStaticMethodTyped<&HandleGetPlayableTypeOf>(handle, "GetPlayableTypeOf", systemType, {TypeOf(handle)});

    OzmirtClass* outputHandle = PlayablesValueType<PlayableOutputHandle>(image, "PlayableOutputHandle");
    DeclareHandleMembers<PlayableOutputHandle>(outputHandle);

    DeclareWrapperMembers<Playable, PlayableHandle>(PlayablesValueType<Playable>(image, "Playable"));
    DeclareWrapperMembers<PlayableOutput, PlayableOutputHandle>(
        PlayablesValueType<PlayableOutput>(image, "PlayableOutput"));
    // The output a script feeds: an output handle laid out as PlayableOutput, with nothing more.
    if (OzmirtClass* scriptOutput =
            DeclareValueType(image, "VirelEngine.Playables", "ScriptPlayableOutput", int32_t(sizeof(PlayableOutput))))
        AddField(scriptOutput, "m_Handle", TypeOf(PlayableOutputHandle::s_Class),
                 kOzmirtObjectHeaderSize + int32_t(offsetof(PlayableOutput, m_Handle)), kOzmirtFieldAttrPrivate);

    OzmirtClass* graph = PlayablesValueType<PlayableGraph>(image, "PlayableGraph");
    AddField(graph, "m_Handle", TypeOf(CorlibClass("System", "IntPtr")),
             kOzmirtObjectHeaderSize + int32_t(offsetof(PlayableGraph, m_Handle)), kOzmirtFieldAttrPrivate);
    AddField(graph, "m_Version", declare::Int32(),
             kOzmirtObjectHeaderSize + int32_t(offsetof(PlayableGraph, m_Version)), kOzmirtFieldAttrPrivate);

    if (OzmirtClass* binding = PlayablesValueType<PlayableBinding>(image, "PlayableBinding"))
    {
        AddField(binding, "<sourceBindingType>k__BackingField", systemType,
                 kOzmirtObjectHeaderSize + int32_t(offsetof(PlayableBinding, m_SourceBindingType)),
                 kOzmirtFieldAttrPrivate);
        // Reserves the block that Statics() casts to BindingStatics. The static field offsets
        // below count from the start of this block, so unlike the instance field above they add no
        // object header size.
        SetStaticDataSize(binding, int32_t(sizeof(BindingStatics)));
        const uint32_t kStaticField = kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic;
        // The one-dimensional array class of the binding itself, matching the empty array that
        // InitializeBindingStatics creates.
        AddField(binding, "None", TypeOf(ozmirt_array_class_get(binding, 1)), offsetof(BindingStatics, none),
                 kStaticField);
        AddField(binding, "DefaultDuration", doubleType, offsetof(BindingStatics, defaultDuration), kStaticField);
        // The runtime knows a class initialiser by the name .cctor; EnsureClassInitialized in
        // Statics() leads here.
        AddStaticMethod<&InitializeBindingStatics>(binding, ".cctor", kOzmirtMethodAttrPrivate);
        AddInstanceMethod<&PlayableBinding::GetSourceBindingType>(binding, "get_sourceBindingType");
        AddInstanceMethod<&PlayableBinding::SetSourceBindingType>(binding, "set_sourceBindingType");
    }

    PlayableAsset::s_Class =
        DeclareClass(image, "VirelEngine.Playables", "PlayableAsset", ScriptableObject::s_Class, sizeof(PlayableAsset));
    if (OzmirtClass* asset = PlayableAsset::s_Class)
    {
        const uint32_t overridable = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
        AddInstanceMethodTyped<&PlayableAsset::Construct>(asset, ".ctor", voidType, {}, kOzmirtMethodAttrFamily);
        // Declared virtual, and the returned method is kept, because the Internal_ entry points
        // resolve overrides from it. Both slots have to be set before native code asks an asset
        // for anything.
        s_GetDuration =
            AddInstanceMethodTyped<&PlayableAsset::GetDuration>(asset, "get_duration", doubleType, {}, overridable);
        s_CreatePlayable = AddInstanceMethodTyped<&PlayableAsset::CreatePlayable>(
            asset, "CreatePlayable", TypeOf(Playable::s_Class),
            {TypeOf(PlayableGraph::s_Class), TypeOf(GameObject::s_Class)}, overridable);
        OzmirtType* intPtr = TypeOf(CorlibClass("System", "IntPtr"));
        AddStaticMethodTyped<&PlayableAsset::Internal_CreatePlayable>(
            asset, "Internal_CreatePlayable", voidType,
            {TypeOf(asset), TypeOf(PlayableGraph::s_Class), TypeOf(GameObject::s_Class), intPtr},
            kOzmirtMethodAttrAssembly);
        AddStaticMethodTyped<&PlayableAsset::Internal_GetPlayableAssetDuration>(
            asset, "Internal_GetPlayableAssetDuration", voidType, {TypeOf(asset), intPtr}, kOzmirtMethodAttrAssembly);
    }

    PlayableBehaviour::s_Class = DeclareClass(image, "VirelEngine.Playables", "PlayableBehaviour",
                                              CorlibClass("System", "Object"), sizeof(PlayableBehaviour));
    if (OzmirtClass* behaviour = PlayableBehaviour::s_Class)
    {
        AddInstanceMethodTyped<&PlayableBehaviour::Construct>(behaviour, ".ctor", voidType, {});
        AddInstanceMethodTyped<&PlayableBehaviour::Clone>(behaviour, "Clone", TypeOf(CorlibClass("System", "Object")),
                                                          {}, kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
    }
}
