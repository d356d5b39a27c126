/*
 * Gives AnimationCurve, Gradient and RectOffset their managed side, while the data itself stays in
 * native records. Constructors and accessors forward to internal calls that take the managed
 * object, and finalizers go through FinalizeHandle with the matching Cleanup call. RectOffset adds
 * ownership: m_SourceStyle tells whether its record is its own or borrowed from a style.
 * DeclareAnimationCurveClasses registers the functions with the runtime and fills the s_Class
 * pointers, which has to happen before RectOffset::New can return an object.
 */
#include "Managed/VirelEngine/AnimationCurve.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/HandleFinalizer.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/ValueTypeDeclare.h"

#include <cstddef>

namespace VirelEngine
{
namespace
{
// The text is the managed signature and the template argument the C++ one. The object is an
// explicit first parameter in C++ and absent from the text, so Init shows one parameter in the
// string and two in the function type.
const InternalCall<void(AnimationCurve*, OzmirtArray*)>
    s_CurveInit("VirelEngine.AnimationCurve::Init(VirelEngine.Keyframe[])");
const InternalCall<void(AnimationCurve*)> s_CurveCleanup("VirelEngine.AnimationCurve::Cleanup()");
const InternalCall<void(Gradient*)> s_GradientInit("VirelEngine.Gradient::Init()");
const InternalCall<void(Gradient*)> s_GradientCleanup("VirelEngine.Gradient::Cleanup()");
const InternalCall<void(RectOffset*)> s_OffsetInit("VirelEngine.RectOffset::Init()");
const InternalCall<void(RectOffset*)> s_OffsetCleanup("VirelEngine.RectOffset::Cleanup()");
const InternalCall<int32_t(RectOffset*)> s_GetLeft("VirelEngine.RectOffset::get_left()");
const InternalCall<void(RectOffset*, int32_t)> s_SetLeft("VirelEngine.RectOffset::set_left(System.Int32)");
const InternalCall<int32_t(RectOffset*)> s_GetRight("VirelEngine.RectOffset::get_right()");
const InternalCall<void(RectOffset*, int32_t)> s_SetRight("VirelEngine.RectOffset::set_right(System.Int32)");
const InternalCall<int32_t(RectOffset*)> s_GetTop("VirelEngine.RectOffset::get_top()");
const InternalCall<void(RectOffset*, int32_t)> s_SetTop("VirelEngine.RectOffset::set_top(System.Int32)");
const InternalCall<int32_t(RectOffset*)> s_GetBottom("VirelEngine.RectOffset::get_bottom()");
const InternalCall<void(RectOffset*, int32_t)> s_SetBottom("VirelEngine.RectOffset::set_bottom(System.Int32)");
const InternalCall<int32_t(RectOffset*)> s_GetHorizontal("VirelEngine.RectOffset::get_horizontal()");
const InternalCall<int32_t(RectOffset*)> s_GetVertical("VirelEngine.RectOffset::get_vertical()");

void CurveConstruct(AnimationCurve* self, OzmirtArray* keys)
{
    s_CurveInit(self, keys);
}
// Shares Init with the constructor above; a null array stands for no keys.
void CurveConstructEmpty(AnimationCurve* self)
{
    s_CurveInit(self, nullptr);
}
void CurveFinalize(AnimationCurve* self)
{
    FinalizeHandle(&self->header, AnimationCurve::s_Class, [self] { s_CurveCleanup(self); });
}

void GradientConstruct(Gradient* self)
{
    s_GradientInit(self);
}
void GradientFinalize(Gradient* self)
{
    FinalizeHandle(&self->header, Gradient::s_Class, [self] { s_GradientCleanup(self); });
}

void OffsetConstruct(RectOffset* self)
{
    s_OffsetInit(self);
}
// The record's address arrives as the IntPtr value's address.
void OffsetConstructBorrowed(RectOffset* self, OzmirtObject* sourceStyle, void* const* source)
{
    // A non-null style marks the record as borrowed for OffsetFinalize. With a null style this
    // object would count as the owner and its finalizer would release the record.
    self->m_SourceStyle = sourceStyle;
    self->m_Ptr = *source;
}
// A borrowed record is its style's to free.
void OffsetFinalize(RectOffset* self)
{
    FinalizeHandle(&self->header, RectOffset::s_Class,
                   [self]
                   {
                       // OffsetConstruct and New do not write m_SourceStyle, so it is still null
                       // for their objects and the record is released with its offset.
                       if (self->m_SourceStyle == nullptr)
                           s_OffsetCleanup(self);
                   });
}

// Makes a getter and a setter per side by pasting the name on: left gives OffsetGet_left and
// OffsetSet_left, the functions registered below as get_left and set_left. Adding a side takes
// both a macro line and the two registrations.
#define VIREL_OFFSET_SIDE(name, getter, setter)                                                                        \
    int32_t OffsetGet_##name(RectOffset* self)                                                                         \
    {                                                                                                                  \
        return getter(self);                                                                                           \
    }                                                                                                                  \
    void OffsetSet_##name(RectOffset* self, int32_t value)                                                             \
    {                                                                                                                  \
        setter(self, value);                                                                                           \
    }
VIREL_OFFSET_SIDE(left, s_GetLeft, s_SetLeft)
VIREL_OFFSET_SIDE(right, s_GetRight, s_SetRight)
VIREL_OFFSET_SIDE(top, s_GetTop, s_SetTop)
VIREL_OFFSET_SIDE(bottom, s_GetBottom, s_SetBottom)
#undef VIREL_OFFSET_SIDE

int32_t OffsetHorizontal(RectOffset* self)
{
    return s_GetHorizontal(self);
}
int32_t OffsetVertical(RectOffset* self)
{
    return s_GetVertical(self);
}

} // namespace

RectOffset* RectOffset::New()
{
    if (s_Class == nullptr)
        return nullptr;
    // Init is called straight after allocation, as OffsetConstruct does for script code, because
    // the side accessors need a record behind m_Ptr.
    auto* offset = reinterpret_cast<RectOffset*>(ozmirt_object_new(s_Class));
    if (offset != nullptr)
        s_OffsetInit(offset);
    return offset;
}
// The native readers use the same internal calls as the managed properties, so both see the same
// record.
int32_t RectOffset::GetLeft(RectOffset* self)
{
    return s_GetLeft(self);
}
int32_t RectOffset::GetRight(RectOffset* self)
{
    return s_GetRight(self);
}
int32_t RectOffset::GetTop(RectOffset* self)
{
    return s_GetTop(self);
}
int32_t RectOffset::GetBottom(RectOffset* self)
{
    return s_GetBottom(self);
}
int32_t RectOffset::GetHorizontal(RectOffset* self)
{
    return s_GetHorizontal(self);
}
int32_t RectOffset::GetVertical(RectOffset* self)
{
    return s_GetVertical(self);
}

namespace
{
// Each side fetched through its call.
OzmirtString* OffsetToString(RectOffset* self)
{
    // The order has to match the placeholders: sides 1, 2, 3 and 4 print as RectOffset (l:1 r:2
    // t:3 b:4). The array gives the values addresses that stay valid during the FormatBoxed call.
    const int32_t sides[] = {s_GetLeft(self), s_GetRight(self), s_GetTop(self), s_GetBottom(self)};
    OzmirtClass* int32 = ozmirt::CorlibClass("System", "Int32");
    return declare::FormatBoxed("RectOffset (l:{0} r:{1} t:{2} b:{3})", {&sides[0], &sides[1], &sides[2], &sides[3]},
                                {int32, int32, int32, int32});
}

// System.Object declares Finalize as protected and virtual, and the overrides here use the same
// attributes.
const uint32_t kFinalizerFlags = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;

// m_Ptr is placed directly behind the object header, so a struct declared through this helper must
// have it as its first field. The size covers the full struct, which leaves room for RectOffset's
// further field.
OzmirtClass* DeclareHandleClass(OzmirtImage* image, const char* name, int32_t size)
{
    OzmirtClass* klass =
        ozmirt::DeclareClass(image, "VirelEngine", name, ozmirt::CorlibClass("System", "Object"), size);
    ozmirt::AddField(klass, "m_Ptr", ozmirt::TypeOf(ozmirt::CorlibClass("System", "IntPtr")),
                     int32_t(kOzmirtObjectHeaderSize), kOzmirtFieldAttrPrivate);
    return klass;
}
} // namespace
} // namespace VirelEngine

void DeclareAnimationCurveClasses(OzmirtImage* image)
{
    using namespace VirelEngine;
    // Keyframe comes first because the curve's constructor below takes an array of it. The names
    // must follow the order of the struct's four floats, where m_OutTangent lies at byte 12.
    OzmirtClass* keyframe = declare::ValueType<Keyframe>(image, "Keyframe");
    declare::PackedFields(keyframe, declare::Single(), 4, {"m_Time", "m_Value", "m_InTangent", "m_OutTangent"},
                          kOzmirtFieldAttrPrivate);

    OzmirtClass* curve = DeclareHandleClass(image, "AnimationCurve", int32_t(sizeof(AnimationCurve)));
    AnimationCurve::s_Class = curve;
    // Registered with explicit types because OzmirtArray* alone does not say that the elements are
    // Keyframe.
    ozmirt::AddInstanceMethodTyped<&CurveConstruct>(curve, ".ctor",
                                                    ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void")),
                                                    {ozmirt::TypeOf(ozmirt_array_class_get(keyframe, 1))});
    ozmirt::AddInstanceMethod<&CurveConstructEmpty>(curve, ".ctor");
    ozmirt::AddInstanceMethod<&CurveFinalize>(curve, "Finalize", kFinalizerFlags);

    OzmirtClass* gradient = DeclareHandleClass(image, "Gradient", int32_t(sizeof(Gradient)));
    Gradient::s_Class = gradient;
    ozmirt::AddInstanceMethod<&GradientConstruct>(gradient, ".ctor");
    ozmirt::AddInstanceMethod<&GradientFinalize>(gradient, "Finalize", kFinalizerFlags);

    OzmirtClass* offset = DeclareHandleClass(image, "RectOffset", int32_t(sizeof(RectOffset)));
    RectOffset::s_Class = offset;
    // Declared as a managed field so that the runtime knows of the reference: a reachable offset
    // then keeps its style from being collected, and the borrowed record depends on that style.
    ozmirt::AddField(offset, "m_SourceStyle", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Object")),
                     int32_t(offsetof(RectOffset, m_SourceStyle)), kOzmirtFieldAttrPrivate);
    ozmirt::AddInstanceMethod<&OffsetConstruct>(offset, ".ctor");
    // Private, so script code outside the class cannot use it to wrap a foreign record.
    ozmirt::AddInstanceMethodTyped<&OffsetConstructBorrowed>(offset, ".ctor",
                                                             ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void")),
                                                             {ozmirt::TypeOf(ozmirt::CorlibClass("System", "Object")),
                                                              ozmirt::TypeOf(ozmirt::CorlibClass("System", "IntPtr"))},
                                                             kOzmirtMethodAttrPrivate);
    ozmirt::AddInstanceMethod<&OffsetFinalize>(offset, "Finalize", kFinalizerFlags);
    ozmirt::AddInstanceMethod<&OffsetGet_left>(offset, "get_left");
    ozmirt::AddInstanceMethod<&OffsetSet_left>(offset, "set_left");
    ozmirt::AddInstanceMethod<&OffsetGet_right>(offset, "get_right");
    ozmirt::AddInstanceMethod<&OffsetSet_right>(offset, "set_right");
    ozmirt::AddInstanceMethod<&OffsetGet_top>(offset, "get_top");
    ozmirt::AddInstanceMethod<&OffsetSet_top>(offset, "set_top");
    ozmirt::AddInstanceMethod<&OffsetGet_bottom>(offset, "get_bottom");
    ozmirt::AddInstanceMethod<&OffsetSet_bottom>(offset, "set_bottom");
    ozmirt::AddInstanceMethod<&OffsetHorizontal>(offset, "get_horizontal");
    ozmirt::AddInstanceMethod<&OffsetVertical>(offset, "get_vertical");
    ozmirt::AddInstanceMethod<&OffsetToString>(offset, "ToString", kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
}
