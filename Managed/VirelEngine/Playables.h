#pragma once
// The script side of playables (namespace VirelEngine.Playables): the small value types through
// which scripts hold playable graph nodes and outputs (a native handle and a version), their
// null values and equality, the type test of a handle, and the playable asset and behaviour
// classes with the two entry points the native side calls on assets by name, and the binding
// record of an asset's outputs. The handle
// queries go to the native side (PlayableBindings); with no playable graph running they answer
// that nothing is valid. Main thread, as every script.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/PlayerConnection.h"
#include "Managed/VirelEngine/RuntimeChecks.h"

#include <climits>
#include <cstdint>

namespace VirelEngine
{
struct GameObject;
struct SystemType;

namespace Playables
{
struct PlayableHandle
{
    void* m_NativeHandle;
    int32_t m_Version;

    static inline OzmirtClass* s_Class = nullptr;
    static constexpr int32_t kNullVersion = 10;

    static PlayableHandle Null() { return PlayableHandle{nullptr, kNullVersion}; }
    bool EqualsValue(const PlayableHandle& other) const
    {
        return m_NativeHandle == other.m_NativeHandle && m_Version == other.m_Version;
    }
    int32_t GetHashCode() const
    {
        return int32_t(uint32_t(reinterpret_cast<uintptr_t>(m_NativeHandle)) ^ uint32_t(m_Version));
    }
    bool IsValid() const;
    // The type object of the playable's kind, or null.
    static SystemType* GetPlayableTypeOf(const PlayableHandle& handle);
    // The kind is exactly T's type object (no subclass test).
    bool IsPlayableOfType(SystemType* type) const { return type != nullptr && GetPlayableTypeOf(*this) == type; }
};

struct PlayableOutputHandle
{
    void* m_NativeHandle;
    int32_t m_Version;

    static inline OzmirtClass* s_Class = nullptr;
    static constexpr int32_t kNullVersion = INT32_MAX;

    static PlayableOutputHandle Null() { return PlayableOutputHandle{nullptr, kNullVersion}; }
    bool EqualsValue(const PlayableOutputHandle& other) const
    {
        return m_NativeHandle == other.m_NativeHandle && m_Version == other.m_Version;
    }
    int32_t GetHashCode() const
    {
        return int32_t(uint32_t(reinterpret_cast<uintptr_t>(m_NativeHandle)) ^ uint32_t(m_Version));
    }
};

struct Playable
{
    PlayableHandle m_Handle;

    static inline OzmirtClass* s_Class = nullptr;
    static Playable Null() { return Playable{PlayableHandle::Null()}; }
    bool EqualsValue(const Playable& other) const { return m_Handle.EqualsValue(other.m_Handle); }
    int32_t GetHashCode() const { return m_Handle.GetHashCode(); }
};

struct PlayableOutput
{
    PlayableOutputHandle m_Handle;

    static inline OzmirtClass* s_Class = nullptr;
    static PlayableOutput Null() { return PlayableOutput{PlayableOutputHandle::Null()}; }
    bool EqualsValue(const PlayableOutput& other) const { return m_Handle.EqualsValue(other.m_Handle); }
    int32_t GetHashCode() const { return m_Handle.GetHashCode(); }
};

// Passed through to the native side only.
struct PlayableGraph
{
    void* m_Handle;
    int32_t m_Version;

    static inline OzmirtClass* s_Class = nullptr;
};

// What a playable asset's output binds to: the type object of the bound source. A record with a
// reference field, so marshalling it raises System.Runtime.InteropServices.
// MarshalDirectiveException (kPlayableBindingRecord). Its statics, set by its class
// initialiser: None, the empty array of bindings, and DefaultDuration, +infinity.
struct PlayableBinding
{
    SystemType* m_SourceBindingType;

    static inline OzmirtClass* s_Class = nullptr;

    // The statics, initialising the class first.
    static OzmirtArray* None();
    static double DefaultDuration();
    static SystemType* GetSourceBindingType(PlayableBinding* self);
    static void SetSourceBindingType(PlayableBinding* self, SystemType* type);
};
inline constexpr ReferenceFieldRecord kPlayableBindingRecord = {"PlayableBinding", "<sourceBindingType>k__BackingField",
                                                                "System.Runtime.InteropServices",
                                                                "MarshalDirectiveException"};

struct PlayableAsset : ScriptableObject
{
    static OzmirtClass* s_Class;

    static void Construct(PlayableAsset* self);
    // The default duration: PlayableBinding's, +infinity.
    static double GetDuration(PlayableAsset* self);
    // The default playable: none.
    static Playable CreatePlayable(PlayableAsset* self, PlayableGraph graph, GameObject* owner);
    // Called by the native side: the asset's playable (the null playable for a destroyed asset)
    // written to the address result.
    static void Internal_CreatePlayable(PlayableAsset* asset, PlayableGraph graph, GameObject* owner, intptr_t result);
    // Called by the native side: the asset's duration written to result; a null asset raises.
    static void Internal_GetPlayableAssetDuration(PlayableAsset* asset, intptr_t result);
};

struct PlayableBehaviour
{
    OzmirtObject header;

    static inline OzmirtClass* s_Class = nullptr;
    static void Construct(PlayableBehaviour* self);
    static OzmirtObject* Clone(PlayableBehaviour* self);
};
} // namespace Playables
} // namespace VirelEngine
