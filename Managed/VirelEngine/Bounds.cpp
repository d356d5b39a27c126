/*
 * Exposes the box to scripts: thin functions with an explicit self forward to the struct's fields
 * and members, and DeclareBoundsClasses registers them, with both fields, on the runtime class.
 * All the arithmetic stays in the struct, so native and script callers get the same results.
 * Vector3's class has to exist first, because the field types are taken from it.
 */
#include "Managed/VirelEngine/Bounds.h"

#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/ValueTypeDeclare.h"

namespace VirelEngine
{
namespace
{
Vector3 GetCenter(Bounds* self)
{
    return self->m_Center;
}
void SetCenter(Bounds* self, Vector3 value)
{
    self->m_Center = value;
}
Vector3 GetExtents(Bounds* self)
{
    return self->m_Extents;
}
// Takes a half-size, where SetSize takes the full size; the centre stays put in both.
void SetExtents(Bounds* self, Vector3 value)
{
    self->m_Extents = value;
}
Vector3 GetSize(Bounds* self)
{
    return self->size();
}
void SetSize(Bounds* self, Vector3 value)
{
    self->set_size(value);
}
Vector3 GetLowCorner(Bounds* self)
{
    return self->lowCorner();
}
Vector3 GetHighCorner(Bounds* self)
{
    return self->highCorner();
}
void SetCorners(Bounds* self, Vector3 low, Vector3 high)
{
    self->SetCorners(low, high);
}
void GrowToInclude(Bounds* self, Vector3 point)
{
    self->GrowToInclude(point);
}
} // namespace

// The two lists run in parallel: each field address is boxed as the class at the same position.
OzmirtString* Bounds::ToManagedString() const
{
    return declare::FormatBoxed("Center: {0}, Extents: {1}", {&m_Center, &m_Extents},
                                {Vector3::s_Class, Vector3::s_Class});
}
} // namespace VirelEngine

void DeclareBoundsClasses(OzmirtImage* image)
{
    using namespace VirelEngine;
    using namespace VirelEngine::declare;
    OzmirtClass* k = ValueType<Bounds>(image, "Bounds");
    OzmirtType* vector3 = ozmirt::TypeOf(Vector3::s_Class);
    // Script field offsets count from the start of a boxed object, so the header size is added to
    // the C++ offset.
    ozmirt::AddField(k, "m_Center", vector3, kOzmirtObjectHeaderSize + int32_t(offsetof(Bounds, m_Center)),
                     kOzmirtFieldAttrPrivate);
    ozmirt::AddField(k, "m_Extents", vector3, kOzmirtObjectHeaderSize + int32_t(offsetof(Bounds, m_Extents)),
                     kOzmirtFieldAttrPrivate);
    ozmirt::AddInstanceMethod<&Construct<Bounds, Vector3, Vector3>>(k, ".ctor");
    AddHashAndEquals<Bounds>(k);
    AddToString<Bounds>(k);
    // Scripts see midpoint and halfSize for m_Center and m_Extents; scripts bind to these strings,
    // not to the C++ names.
    ozmirt::AddInstanceMethod<&GetCenter>(k, "get_midpoint");
    ozmirt::AddInstanceMethod<&SetCenter>(k, "set_midpoint");
    ozmirt::AddInstanceMethod<&GetExtents>(k, "get_halfSize");
    ozmirt::AddInstanceMethod<&SetExtents>(k, "set_halfSize");
    ozmirt::AddInstanceMethod<&GetSize>(k, "get_size");
    ozmirt::AddInstanceMethod<&SetSize>(k, "set_size");
    ozmirt::AddInstanceMethod<&GetLowCorner>(k, "get_lowCorner");
    ozmirt::AddInstanceMethod<&GetHighCorner>(k, "get_highCorner");
    ozmirt::AddInstanceMethod<&SetCorners>(k, "SetCorners");
    ozmirt::AddInstanceMethod<&GrowToInclude>(k, "GrowToInclude");
    ozmirt::AddStaticMethod<&Equal<Bounds>>(k, "op_Equality");
    ozmirt::AddStaticMethod<&Unequal<Bounds>>(k, "op_Inequality");
}
