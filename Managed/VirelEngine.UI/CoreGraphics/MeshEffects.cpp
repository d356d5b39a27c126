/*
 * Implements the shadow, outline and position-to-uv1 effects and registers them with the managed
 * runtime. A mesh pass enters through the vertex helper form of ModifyMesh; the mesh form wraps
 * its mesh in a temporary helper and calls that same form. Shadow and Outline turn the helper's
 * contents into one flat vertex list, let AppendShadowCopies grow it, and load the result back.
 * Setters and lifecycle hooks change no geometry themselves: they mark the target graphic dirty.
 * DeclareMeshEffects must run first, since it fills the class and method handles the rest uses.
 */
#include "Managed/VirelEngine.UI/CoreGraphics/MeshEffects.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MeshModifier.h"
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/Mesh.h"
#include "Managed/VirelEngine/TextRenderingModule.h"

#include <algorithm>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Color;
using VirelEngine::Color32;
using VirelEngine::UIVertex;
using VirelEngine::Vector2;
using VirelEngine::Events::ManagedList;

OzmirtMethod* s_MarkGeometryDirty = nullptr;

// The elements sit inline after the array header, so the cast holds only for a list of UIVertex.
// The pointer goes stale once the list swaps its items array, so callers fetch it again instead of
// keeping it across an append.
UIVertex* VerticesOf(ManagedList* list)
{
    return reinterpret_cast<UIVertex*>(reinterpret_cast<char*>(list->items) + kOzmirtArrayHeaderSize);
}

// Runs the body on a pooled list holding the helper's triangle stream, then writes the list back.
template <typename Body> void RewriteTriangles(VertexHelper* helper, Body&& body)
{
    if (!managed::Require(helper))
        return;
    ManagedList* vertices = PooledLists::Take(UIVertex::s_Class);
    if (vertices == nullptr)
        return;
    // The order matters: the list must hold the triangles before Clear empties the helper, and
    // without Clear the rewritten triangles would be added to the old ones.
    VertexHelper::ReadTriangleStream(helper, &vertices->header);
    body(vertices);
    VertexHelper::Clear(helper);
    VertexHelper::AddTriangleStream(helper, &vertices->header);
    PooledLists::GiveBack(UIVertex::s_Class, vertices);
}

// Each component is limited on its own, so (700, -20) becomes (600, -20): the direction of the
// offset can change, not just its length.
Vector2 ClampOffset(Vector2 offset)
{
    return Vector2(std::clamp(offset.x, -Shadow::kMaxOffset, Shadow::kMaxOffset),
                   std::clamp(offset.y, -Shadow::kMaxOffset, Shadow::kMaxOffset));
}

void MarkDirtyHook(BaseMeshEffect* self)
{
    BaseMeshEffect::MarkTargetDirty(self);
}
Color GetShadowColor(Shadow* self)
{
    return self->m_EffectColor;
}
Vector2 GetShadowOffset(Shadow* self)
{
    return self->m_EffectDistance;
}
bool GetMultiplyGraphicAlpha(Shadow* self)
{
    return self->m_UseGraphicAlpha;
}
void ConstructOutline(Outline* self)
{
    Shadow::Construct(self);
}
} // namespace

CanvasVisual* BaseMeshEffect::GetEffectTarget(BaseMeshEffect* self)
{
    // A found graphic is kept in m_Graphic, so later calls skip the component lookup. The test is
    // repeated after the lookup so that callers get a plain nullptr when there is no usable
    // graphic.
    if (!VirelEngine::Object::IsTrue(self->m_Graphic) && CanvasVisual::s_Class != nullptr)
        self->m_Graphic = reinterpret_cast<CanvasVisual*>(
            VirelEngine::Component::GetComponent(self, VirelEngine::generic::TypeOf<CanvasVisual>()));
    return VirelEngine::Object::IsTrue(self->m_Graphic) ? self->m_Graphic : nullptr;
}

void BaseMeshEffect::MarkTargetDirty(BaseMeshEffect* self)
{
    if (CanvasVisual* target = GetEffectTarget(self))
        managed::CallVoid(s_MarkGeometryDirty, target);
}

void BaseMeshEffect::ModifyMesh(BaseMeshEffect* self, VirelEngine::Mesh* mesh)
{
    VertexHelper* helper = VertexHelper::New();
    if (helper == nullptr)
        return;
    VertexHelper::ConstructFromMesh(helper, mesh);
    // The helper's pooled lists go back even when the effect raises.
    OzmirtObject* raised = ozmirt::CatchManaged(
        [&]
        {
            // The handle names the abstract helper form, so the override in self's class does the
            // work. FillMesh shares the guarded body: an effect that raises skips it, and a
            // half-modified helper is not written to the mesh.
            managed::CallVoid(s_ModifyVertexHelper, self, {helper});
            VertexHelper::FillMesh(helper, mesh);
        });
    VertexHelper::Dispose(helper);
    // Raised again only after Dispose, because raising leaves this method at once.
    if (raised != nullptr)
        ozmirt_raise_exception(raised);
}

void Shadow::Construct(Shadow* self)
{
    // The defaults are written before the base constructor runs, the order C# gives field
    // initialisers.
    self->m_EffectColor = Color(0.0f, 0.0f, 0.0f, 0.5f);
    self->m_EffectDistance = Vector2(1.0f, -1.0f);
    self->m_UseGraphicAlpha = true;
    UIComponentBase::Construct(self);
}

// Marks the graphic on every call, even for the colour already held; only the offset setter
// compares first.
void Shadow::SetShadowColor(Shadow* self, Color color)
{
    self->m_EffectColor = color;
    MarkTargetDirty(self);
}

void Shadow::SetShadowOffset(Shadow* self, Vector2 offset)
{
    // Clamping comes before the comparison, so asking for 700 while 600 is held counts as no
    // change and causes no rebuild.
    const Vector2 clamped = ClampOffset(offset);
    if (clamped == self->m_EffectDistance)
        return;
    self->m_EffectDistance = clamped;
    MarkTargetDirty(self);
}

void Shadow::SetMultiplyGraphicAlpha(Shadow* self, bool multiply)
{
    self->m_UseGraphicAlpha = multiply;
    MarkTargetDirty(self);
}

void Shadow::AppendShadowCopies(Shadow* self, ManagedList* vertices, Color32 color, int32_t start, int32_t end,
                                float dx, float dy)
{
    // Managed code can call this directly with its own range, so a range that is empty, reversed
    // or outside the list leaves the vertices untouched.
    if (!managed::Require(vertices) || start < 0 || end > vertices->size || start >= end)
        return;
    // Room for one extra vertex per source vertex: a list of 6 with the range 0 to 6 needs 12.
    // Reserving first keeps the appends below from growing the array step by step.
    if (!managed::ValueListReserve(vertices, vertices->size + end - start))
        return;
    for (int32_t i = start; i < end; ++i)
    {
        // The source goes to the end, drawn later, on top; its slot becomes its shadow.
        UIVertex v = VerticesOf(vertices)[i];
        managed::ValueListAppend(vertices, &v);
        // Saved before the colour is overwritten, since the shadow's alpha is scaled by it.
        const uint8_t sourceAlpha = v.color.a;
        v.position.x += dx;
        v.position.y += dy;
        v.color = color;
        // The product is taken in 32 bits and truncated: shadow alpha 128 over source alpha 128
        // gives 16384 / 255 = 64, while a source alpha of 255 leaves the shadow's alpha unchanged.
        if (self->m_UseGraphicAlpha)
            v.color.a = uint8_t(uint32_t(color.a) * uint32_t(sourceAlpha) / 255u);
        VerticesOf(vertices)[i] = v;
    }
}

void Shadow::ModifyVertexHelper(Shadow* self, VertexHelper* helper)
{
    if (!UIComponentBase::CallIsActive(self))
        return;
    RewriteTriangles(helper,
                     [&](ManagedList* vertices)
                     {
                         // The size is passed by value before the list grows, so the range covers
                         // the original vertices and not the copies being appended.
                         AppendShadowCopies(self, vertices, Color32(self->m_EffectColor), 0, vertices->size,
                                            self->m_EffectDistance.x, self->m_EffectDistance.y);
                     });
}

void Outline::ModifyVertexHelper(Outline* self, VertexHelper* helper)
{
    if (!UIComponentBase::CallIsActive(self))
        return;
    RewriteTriangles(helper,
                     [&](ManagedList* vertices)
                     {
                         const int32_t n = vertices->size;
                         // Space for the source and four shadows is reserved up front, so the
                         // reservations made inside the four passes find enough capacity.
                         if (!managed::ValueListReserve(vertices, 5 * n))
                             return;
                         const Color32 color(self->m_EffectColor);
                         const float dx = self->m_EffectDistance.x, dy = self->m_EffectDistance.y;
                         const float offsets[4][2] = {{dx, dy}, {dx, -dy}, {-dx, dy}, {-dx, -dy}};
                         // Each pass leaves the untouched source in the block it appended, and the
                         // next pass starts there. With n = 6, pass 0 shades 0 to 5 and puts the
                         // source at 6 to 11, pass 1 shades those, and after pass 3 the source
                         // ends at 24 to 29 of 30. Starting every pass at 0 would shade shadows
                         // instead of the source.
                         for (int32_t pass = 0; pass < 4; ++pass)
                             AppendShadowCopies(self, vertices, color, pass * n, (pass + 1) * n, offsets[pass][0],
                                                offsets[pass][1]);
                     });
}

void UV1FromPosition::ModifyVertexHelper(UV1FromPosition*, VertexHelper* helper)
{
    if (!managed::Require(helper))
        return;
    // Vertices are changed in place by index and none are added, so no pooled list is needed. The
    // coordinates record the position at this effect's turn; an effect that moves vertices later
    // does not update them.
    const int32_t count = VertexHelper::GetVertexCount(helper);
    for (int32_t i = 0; i < count; ++i)
    {
        UIVertex v;
        VertexHelper::ReadVertex(helper, &v, i);
        v.uv1 = Vector2(v.position.x, v.position.y);
        VertexHelper::WriteVertex(helper, v, i);
    }
}

void DeclareMeshEffects(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    // The base class, interface and types used in the signatures must be declared already;
    // otherwise nothing is declared here and the class handles stay null.
    if (UIComponentBase::s_Class == nullptr || MeshModifier::s_Interface == nullptr ||
        CanvasVisual::s_Class == nullptr || UIVertex::s_Class == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* colorType = TypeOf(Color::s_Class);
    OzmirtType* vectorType = TypeOf(Vector2::s_Class);
    OzmirtType* helperType = TypeOf(VertexHelper::s_Class);
    OzmirtType* meshType = TypeOf(VirelEngine::Mesh::s_Class);
    OzmirtType* listType = TypeOf(VirelEngine::Events::ManagedListClassOf(UIVertex::s_Class));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    s_MarkGeometryDirty = managed::OwnMethod(CanvasVisual::s_Class, "MarkGeometryDirty", 0);
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;

    // Declared parent first: Shadow and UV1FromPosition derive from this class, and Outline from
    // Shadow. The size comes from the C++ struct, whose members the field offsets point into.
    OzmirtClass* base = BaseMeshEffect::s_Class =
        DeclareClass(image, kNamespace, "BaseMeshEffect", UIComponentBase::s_Class, sizeof(BaseMeshEffect),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    if (base == nullptr)
        return;
    AddInterface(base, MeshModifier::s_Interface);
    managed::AddStateField(base, "m_Graphic", TypeOf(CanvasVisual::s_Class), FieldOffset(&BaseMeshEffect::m_Graphic));
    AddInstanceMethodTyped<&BaseMeshEffect::GetEffectTarget>(base, "get_effectTarget", TypeOf(CanvasVisual::s_Class),
                                                             {});
    AddInstanceMethodTyped<&BaseMeshEffect::ModifyMesh>(base, "ModifyMesh", voidType, {meshType}, kVirtual);
    // Shares its name with the mesh form and differs only in the parameter type. It has no body,
    // so every concrete effect must supply one; the handle is kept for BaseMeshEffect::ModifyMesh
    // to call.
    BaseMeshEffect::s_ModifyVertexHelper =
        AddMethod(base, "ModifyMesh", voidType, {helperType}, managed::kAbstract, nullptr);
    // One function serves all three names; they are virtual, so a derived effect can replace any
    // of them.
    for (const char* name : {"OnEnable", "OnDisable", "OnDidApplyAnimationProperties"})
        AddInstanceMethodTyped<&MarkDirtyHook>(base, name, voidType, {}, hook);

    OzmirtClass* shadow = Shadow::s_Class = DeclareClass(image, kNamespace, "Shadow", base, sizeof(Shadow));
    if (shadow == nullptr)
        return;
    managed::SetMenuPath(shadow, "UI/Effects/Shadow", 14);
    // Managed code sees the quoted names, while the offsets tie them to the differently named C++
    // members. Renaming one side does not rename the other.
    managed::AddStoredField(shadow, "m_ShadowColor", colorType, FieldOffset(&Shadow::m_EffectColor));
    managed::AddStoredField(shadow, "m_ShadowOffset", vectorType, FieldOffset(&Shadow::m_EffectDistance));
    managed::AddStoredField(shadow, "m_MultiplyGraphicAlpha", boolType, FieldOffset(&Shadow::m_UseGraphicAlpha));
    AddInstanceMethod<&Shadow::Construct>(shadow, ".ctor", kOzmirtMethodAttrPublic);
    AddInstanceMethodTyped<&GetShadowColor>(shadow, "get_shadowColor", colorType, {});
    AddInstanceMethodTyped<&Shadow::SetShadowColor>(shadow, "set_shadowColor", voidType, {colorType});
    AddInstanceMethodTyped<&GetShadowOffset>(shadow, "get_shadowOffset", vectorType, {});
    AddInstanceMethodTyped<&Shadow::SetShadowOffset>(shadow, "set_shadowOffset", voidType, {vectorType});
    AddInstanceMethodTyped<&GetMultiplyGraphicAlpha>(shadow, "get_multiplyGraphicAlpha", boolType, {});
    AddInstanceMethodTyped<&Shadow::SetMultiplyGraphicAlpha>(shadow, "set_multiplyGraphicAlpha", voidType, {boolType});
    const std::initializer_list<OzmirtType*> copyArguments = {
        listType, TypeOf(VirelEngine::Color32::s_Class), intType, intType, floatType, floatType};
    // Both names are bound to the same function, so they behave identically.
    AddInstanceMethodTyped<&Shadow::AppendShadowCopies>(shadow, "AppendShadowCopies", voidType, copyArguments);
    AddInstanceMethodTyped<&Shadow::AppendShadowCopies>(shadow, "ApplyShadowZeroAlloc", voidType, copyArguments);
    AddInstanceMethodTyped<&Shadow::ModifyVertexHelper>(shadow, "ModifyMesh", voidType, {helperType}, kVirtual);

    if (OzmirtClass* outline = Outline::s_Class = DeclareClass(image, kNamespace, "Outline", shadow, sizeof(Outline)))
    {
        managed::SetMenuPath(outline, "UI/Effects/Outline", 15);
        AddInstanceMethod<&ConstructOutline>(outline, ".ctor", kOzmirtMethodAttrPublic);
        AddInstanceMethodTyped<&Outline::ModifyVertexHelper>(outline, "ModifyMesh", voidType, {helperType}, kVirtual);
    }
    // Derives from the base effect, not from Shadow, so it is declared even if Outline could not
    // be.
    if (OzmirtClass* uv1 = UV1FromPosition::s_Class =
            DeclareClass(image, kNamespace, "UV1FromPosition", base, sizeof(UV1FromPosition)))
    {
        managed::SetMenuPath(uv1, "UI/Effects/Position As UV1", 16);
        AddInstanceMethodTyped<&UV1FromPosition::ModifyVertexHelper>(uv1, "ModifyMesh", voidType, {helperType},
                                                                     kVirtual);
    }
}
} // namespace VirelEngineUI
