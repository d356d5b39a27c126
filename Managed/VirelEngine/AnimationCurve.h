#pragma once
// The script classes over native records: AnimationCurve (keys and evaluation live in the
// native curve), Gradient, and RectOffset (the four margins of the immediate-mode GUI), with
// the curve's key value type Keyframe. Each keeps the record's address in its first field; the
// constructors make the record through an internal call and the finalizer releases it (the
// native side frees it on the main thread). A RectOffset made with a source style borrows that
// style's record and frees nothing. Everything else goes through internal calls, which raise
// for a missing record.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngine
{
struct Keyframe
{
    float m_Time;
    float m_Value;
    float m_InTangent;
    float m_OutTangent;

    static inline OzmirtClass* s_Class = nullptr;
};

struct AnimationCurve
{
    OzmirtObject header;
    void* m_Ptr;

    static inline OzmirtClass* s_Class = nullptr;
};

struct Gradient
{
    OzmirtObject header;
    void* m_Ptr;

    static inline OzmirtClass* s_Class = nullptr;
};

struct RectOffset
{
    OzmirtObject header;
    void* m_Ptr;
    // The immediate-mode GUI style the record belongs to; null when this object owns it.
    OzmirtObject* m_SourceStyle;

    static inline OzmirtClass* s_Class = nullptr;

    // A new offset owning a record of four zero sides; null when the class is not declared.
    static RectOffset* New();
    static int32_t GetLeft(RectOffset* self);
    static int32_t GetRight(RectOffset* self);
    static int32_t GetTop(RectOffset* self);
    static int32_t GetBottom(RectOffset* self);
    // Left plus right, top plus bottom.
    static int32_t GetHorizontal(RectOffset* self);
    static int32_t GetVertical(RectOffset* self);
};
} // namespace VirelEngine
