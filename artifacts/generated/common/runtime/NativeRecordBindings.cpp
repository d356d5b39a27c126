// The bindings of the managed classes that own a small native record: RectOffset (the four
// margins of the immediate-mode GUI), Gradient, AnimationCurve and CullingGroup. Each record
// lives from the creating call until the destroying one, which the wrapper's finalizer makes.
// Finalizers run on the collector's thread, so every destroying call detaches the record from
// its wrapper at once and hands the freeing to the main thread (ReleaseOnMainThread), where the
// records are used; on the main thread the record is freed right away.
#include "Runtime/Camera/CullingGroup.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Math/Gradient.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptFields/ScriptFieldNativeTypes.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
// The records these bindings make are the scripting runtime's native memory.
constexpr MemoryLabel kRecordLabel = kMemScriptingNativeRuntime;

// Sums of two margins wrap around instead of overflowing.
int32_t WrappingSum(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

template <typename Record, MemoryLabel Label> void DeleteRecord(void* record)
{
    VIREL_DELETE(static_cast<Record*>(record), Label);
}

// Detaches the wrapper's record (when it has one) and frees it on the main thread.
template <typename Record, MemoryLabel Label> void ReleaseRecord(ScriptingObjectPtr self)
{
    Record* record = Bindings::PeekRecord<Record>(self);
    if (record == nullptr)
        return;
    Bindings::SetRecord(self, nullptr);
    ReleaseOnMainThread(&DeleteRecord<Record, Label>, record);
}

// RectOffset.

void RectOffsetInit(ScriptingObjectPtr self)
{
    if (Bindings::CheckNotNull(self) == nullptr)
        return;
    Bindings::SetRecord(self, VIREL_NEW(RectOffset, kRecordLabel)());
}

void RectOffsetCleanup(ScriptingObjectPtr self)
{
    ReleaseRecord<RectOffset, kRecordLabel>(self);
}

#define VIREL_RECT_OFFSET_SIDE(side, member)                                                                           \
    int32_t RectOffsetGet_##side(ScriptingObjectPtr self)                                                              \
    {                                                                                                                  \
        const RectOffset* record = Bindings::GetRecord<RectOffset>(self);                                              \
        return record != nullptr ? record->m_##member : 0;                                                             \
    }                                                                                                                  \
    void RectOffsetSet_##side(ScriptingObjectPtr self, int32_t value)                                                  \
    {                                                                                                                  \
        if (RectOffset* record = Bindings::GetRecord<RectOffset>(self))                                                \
            record->m_##member = value;                                                                                \
    }
VIREL_RECT_OFFSET_SIDE(left, Left)
VIREL_RECT_OFFSET_SIDE(right, Right)
VIREL_RECT_OFFSET_SIDE(top, Top)
VIREL_RECT_OFFSET_SIDE(bottom, Bottom)
#undef VIREL_RECT_OFFSET_SIDE

int32_t RectOffsetGetHorizontal(ScriptingObjectPtr self)
{
    const RectOffset* record = Bindings::GetRecord<RectOffset>(self);
    return record != nullptr ? WrappingSum(record->m_Left, record->m_Right) : 0;
}

int32_t RectOffsetGetVertical(ScriptingObjectPtr self)
{
    const RectOffset* record = Bindings::GetRecord<RectOffset>(self);
    return record != nullptr ? WrappingSum(record->m_Top, record->m_Bottom) : 0;
}

// Gradient.

void GradientInit(ScriptingObjectPtr self)
{
    if (Bindings::CheckNotNull(self) == nullptr)
        return;
    Bindings::SetRecord(self, VIREL_NEW(Gradient, kRecordLabel)());
}

void GradientCleanup(ScriptingObjectPtr self)
{
    ReleaseRecord<Gradient, kRecordLabel>(self);
}

// AnimationCurve.

// A new curve (clamped at both ends, caches invalid) with the array's finite keys sorted by
// time; keys of equal times keep their array order. Null gives no keys.
void AnimationCurveInit(ScriptingObjectPtr self, ScriptingArrayPtr keys)
{
    if (Bindings::CheckNotNull(self) == nullptr)
        return;
    AnimationCurve* curve = VIREL_NEW(AnimationCurve, kRecordLabel)();
    const int32_t count = ManagedRuntime::GetArrayLength(keys);
    dynamic_array<Keyframe> copied(kMemTempAlloc);
    copied.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        copied.push_back(Bindings::FromManaged(*static_cast<const Bindings::ManagedKeyframe*>(
            ManagedRuntime::GetArrayElementAddress(keys, i, int32_t(sizeof(Bindings::ManagedKeyframe))))));
    curve->Assign(copied.begin(), copied.end());
    curve->InvalidateCache();
    Bindings::SetRecord(self, curve);
}

void AnimationCurveCleanup(ScriptingObjectPtr self)
{
    ReleaseRecord<AnimationCurve, kRecordLabel>(self);
}

// CullingGroup.

void CullingGroupDispose(ScriptingObjectPtr self)
{
    ReleaseRecord<CullingGroup, CullingGroup::kMemoryLabel>(self);
}

// The finalizer found a group its script never disposed; without a record there is nothing to
// report or free.
void CullingGroupFinalizerFailure(ScriptingObjectPtr self)
{
    if (Bindings::PeekRecord<CullingGroup>(self) == nullptr)
        return;
    LogMessage("Culling group was not disposed. You have to call Dispose explicitly from the main thread. This will "
               "likely result in a crash.",
               0, "", 232, kLogModeError);
    CullingGroupDispose(self);
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.RectOffset::Init", RectOffsetInit),
    VIREL_BINDING("VirelEngine.RectOffset::Cleanup", RectOffsetCleanup),
    VIREL_BINDING("VirelEngine.RectOffset::get_left", RectOffsetGet_left),
    VIREL_BINDING("VirelEngine.RectOffset::set_left", RectOffsetSet_left),
    VIREL_BINDING("VirelEngine.RectOffset::get_right", RectOffsetGet_right),
    VIREL_BINDING("VirelEngine.RectOffset::set_right", RectOffsetSet_right),
    VIREL_BINDING("VirelEngine.RectOffset::get_top", RectOffsetGet_top),
    VIREL_BINDING("VirelEngine.RectOffset::set_top", RectOffsetSet_top),
    VIREL_BINDING("VirelEngine.RectOffset::get_bottom", RectOffsetGet_bottom),
    VIREL_BINDING("VirelEngine.RectOffset::set_bottom", RectOffsetSet_bottom),
    VIREL_BINDING("VirelEngine.RectOffset::get_horizontal", RectOffsetGetHorizontal),
    VIREL_BINDING("VirelEngine.RectOffset::get_vertical", RectOffsetGetVertical),
    VIREL_BINDING("VirelEngine.Gradient::Init", GradientInit),
    VIREL_BINDING("VirelEngine.Gradient::Cleanup", GradientCleanup),
    VIREL_BINDING("VirelEngine.AnimationCurve::Init", AnimationCurveInit),
    VIREL_BINDING("VirelEngine.AnimationCurve::Cleanup", AnimationCurveCleanup),
    VIREL_BINDING("VirelEngine.CullingGroup::Dispose", CullingGroupDispose),
    VIREL_BINDING("VirelEngine.CullingGroup::FinalizerFailure", CullingGroupFinalizerFailure),
};
} // namespace

void RegisterNativeRecordBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
