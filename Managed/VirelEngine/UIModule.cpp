/*
 * Gives managed scripts their canvas, canvas renderer, UI profiler and rectangle geometry classes.
 * Start-up registers DeclareUIModule with the managed runtime; when it runs, it creates the image,
 * fills the static class pointers and binds the C++ functions below to managed method names. Calls
 * on canvases and renderers then mostly pass straight to internal calls, while the render event,
 * the material-with-texture setter and much of the rectangle geometry run here. The class pointers
 * are shared state: the event code and RectChild read them, so declaration has to come before
 * those calls.
 */
#include "Managed/VirelEngine/UIModule.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CanvasGroup.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/Mesh.h"
#include "Managed/VirelEngine/Quaternion.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Managed/VirelEngine/TextRenderingModule.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

namespace VirelEngine
{
// Null until DeclareUIModule runs. Canvas's two pointers are needed by the event functions, one to
// find the static field and the other to name the delegate type.
OzmirtClass* Canvas::s_Class = nullptr;
OzmirtClass* Canvas::s_WillRenderCanvasesClass = nullptr;
OzmirtClass* CanvasRenderer::s_Class = nullptr;
OzmirtClass* UISystemProfilerApi::s_Class = nullptr;
OzmirtClass* RectTransformUtility::s_Class = nullptr;

namespace
{
// Joins the class prefix to the member text by literal concatenation. The string holds the managed
// signature and the template argument the C++ one; the compiler can't compare them, so a change to
// the parameters of one has to be made in the other by hand.
#define VIREL_CANVAS_CALL(type, name, text) const InternalCall<type> name("VirelEngine.Canvas::" text)
// The enum crosses this boundary as its underlying int32_t; the managed RenderMode type appears
// only when the getter is declared in DeclareCanvasClasses.
VIREL_CANVAS_CALL(int32_t(Canvas*), s_GetRenderMode, "get_renderMode()");
VIREL_CANVAS_CALL(bool(Canvas*), s_GetIsRootCanvas, "get_isRootCanvas()");
VIREL_CANVAS_CALL(Camera*(Canvas*), s_GetWorldCamera, "get_worldCamera()");
VIREL_CANVAS_CALL(float(Canvas*), s_GetScaleFactor, "get_scaleFactor()");
VIREL_CANVAS_CALL(void(Canvas*, float), s_SetScaleFactor, "set_scaleFactor(System.Single)");
VIREL_CANVAS_CALL(float(Canvas*), s_GetReferencePixelsPerUnit, "get_referencePixelsPerUnit()");
VIREL_CANVAS_CALL(void(Canvas*, float), s_SetReferencePixelsPerUnit, "set_referencePixelsPerUnit(System.Single)");
VIREL_CANVAS_CALL(bool(Canvas*), s_GetPixelPerfect, "get_pixelPerfect()");
VIREL_CANVAS_CALL(int32_t(Canvas*), s_GetRenderOrder, "get_renderOrder()");
VIREL_CANVAS_CALL(bool(Canvas*), s_GetOverrideSorting, "get_overrideSorting()");
VIREL_CANVAS_CALL(void(Canvas*, bool), s_SetOverrideSorting, "set_overrideSorting(System.Boolean)");
VIREL_CANVAS_CALL(int32_t(Canvas*), s_GetSortingOrder, "get_sortingOrder()");
VIREL_CANVAS_CALL(void(Canvas*, int32_t), s_SetSortingOrder, "set_sortingOrder(System.Int32)");
VIREL_CANVAS_CALL(int32_t(Canvas*), s_GetTargetDisplay, "get_targetDisplay()");
VIREL_CANVAS_CALL(int32_t(Canvas*), s_GetSortingLayerID, "get_sortingLayerID()");
VIREL_CANVAS_CALL(void(Canvas*, int32_t), s_SetSortingLayerID, "set_sortingLayerID(System.Int32)");
VIREL_CANVAS_CALL(Canvas*(Canvas*), s_GetRootCanvas, "get_rootCanvas()");
// The two material getters take no Canvas pointer because they are static on the managed side as
// well.
VIREL_CANVAS_CALL(Material*(), s_GetDefaultCanvasMaterial, "GetDefaultCanvasMaterial()");
VIREL_CANVAS_CALL(Material*(), s_GetETC1SupportedCanvasMaterial, "GetETC1SupportedCanvasMaterial()");
#undef VIREL_CANVAS_CALL

#define VIREL_RENDERER_CALL(type, name, text) const InternalCall<type> name("VirelEngine.CanvasRenderer::" text)
// Structures go through these INTERNAL_CALL forms by address, matching the & in the managed
// signature. The wrappers further down turn them back into plain values for their callers.
VIREL_RENDERER_CALL(void(CanvasRenderer*, Color*), s_SetColor,
                    "INTERNAL_CALL_SetColor(VirelEngine.CanvasRenderer,VirelEngine.Color&)");
VIREL_RENDERER_CALL(void(CanvasRenderer*, Color*), s_GetColor,
                    "INTERNAL_CALL_GetColor(VirelEngine.CanvasRenderer,VirelEngine.Color&)");
VIREL_RENDERER_CALL(void(CanvasRenderer*, Rect*), s_EnableRectClipping,
                    "INTERNAL_CALL_EnableRectClipping(VirelEngine.CanvasRenderer,VirelEngine.Rect&)");
VIREL_RENDERER_CALL(void(CanvasRenderer*), s_DisableRectClipping, "DisableRectClipping()");
VIREL_RENDERER_CALL(void(CanvasRenderer*, bool), s_SetHasPopInstruction, "set_hasPopInstruction(System.Boolean)");
VIREL_RENDERER_CALL(int32_t(CanvasRenderer*), s_GetMaterialCount, "get_materialCount()");
VIREL_RENDERER_CALL(void(CanvasRenderer*, int32_t), s_SetMaterialCount, "set_materialCount(System.Int32)");
VIREL_RENDERER_CALL(void(CanvasRenderer*, Material*, int32_t), s_SetMaterial,
                    "SetMaterial(VirelEngine.Material,System.Int32)");
VIREL_RENDERER_CALL(void(CanvasRenderer*, int32_t), s_SetPopMaterialCount, "set_popMaterialCount(System.Int32)");
VIREL_RENDERER_CALL(void(CanvasRenderer*, Material*, int32_t), s_SetPopMaterial,
                    "SetPopMaterial(VirelEngine.Material,System.Int32)");
VIREL_RENDERER_CALL(void(CanvasRenderer*, Texture*), s_SetTexture, "SetTexture(VirelEngine.Texture)");
VIREL_RENDERER_CALL(void(CanvasRenderer*, Texture*), s_SetAlphaTexture, "SetAlphaTexture(VirelEngine.Texture)");
VIREL_RENDERER_CALL(void(CanvasRenderer*, Mesh*), s_SetMesh, "SetMesh(VirelEngine.Mesh)");
VIREL_RENDERER_CALL(void(CanvasRenderer*), s_Clear, "Clear()");
VIREL_RENDERER_CALL(bool(CanvasRenderer*), s_GetCull, "get_cull()");
VIREL_RENDERER_CALL(void(CanvasRenderer*, bool), s_SetCull, "set_cull(System.Boolean)");
VIREL_RENDERER_CALL(int32_t(CanvasRenderer*), s_GetAbsoluteDepth, "get_absoluteDepth()");
VIREL_RENDERER_CALL(bool(CanvasRenderer*), s_GetHasMoved, "get_hasMoved()");
// The lists pass as plain System.Object, so this signature says nothing about element types. Those
// are fixed by the stream array in DeclareCanvasClasses, and the argument order here has to agree
// with it.
VIREL_RENDERER_CALL(void(OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*,
                         OzmirtObject*, OzmirtObject*, OzmirtObject*),
                    s_SplitUIVertexStreams,
                    "SplitUIVertexStreamsInternal(System.Object,System.Object,System.Object,System.Object,"
                    "System.Object,System.Object,System.Object,System.Object,System.Object)");
// Index filling is a call of its own, which lets AddUIVertexStream reuse the attribute split
// without supplying an index list.
VIREL_RENDERER_CALL(void(OzmirtObject*, OzmirtObject*), s_SplitIndicesStreams,
                    "SplitIndicesStreamsInternal(System.Object,System.Object)");
VIREL_RENDERER_CALL(void(OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*,
                         OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*),
                    s_CreateUIVertexStream,
                    "CreateUIVertexStreamInternal(System.Object,System.Object,System.Object,System.Object,"
                    "System.Object,System.Object,System.Object,System.Object,System.Object,System.Object)");
#undef VIREL_RENDERER_CALL

// The slash in the type name marks SampleType as nested in UISystemProfilerApi, so it has to be
// declared with that class as its outer type.
const InternalCall<void(int32_t)>
    s_BeginSample("VirelEngine.UISystemProfilerApi::BeginSample(VirelEngine.UISystemProfilerApi/SampleType)");
const InternalCall<void(int32_t)>
    s_EndSample("VirelEngine.UISystemProfilerApi::EndSample(VirelEngine.UISystemProfilerApi/SampleType)");
const InternalCall<void(OzmirtString*, Object*)>
    s_AddMarker("VirelEngine.UISystemProfilerApi::AddMarker(System.String,VirelEngine.Object)");

const InternalCall<bool(RectTransform*, Vector2*, Camera*)> s_RectangleContainsScreenPoint(
    "VirelEngine.RectTransformUtility::INTERNAL_CALL_RectangleContainsScreenPoint(VirelEngine.RectTransform,"
    "VirelEngine.Vector2&,VirelEngine.Camera)");
// The first Vector2 is the input point and the last one receives the result; both go by address,
// so swapping them would still compile.
const InternalCall<void(Vector2*, Transform*, Canvas*, Vector2*)> s_PixelAdjustPoint(
    "VirelEngine.RectTransformUtility::INTERNAL_CALL_PixelAdjustPoint(VirelEngine.Vector2&,VirelEngine.Transform,"
    "VirelEngine.Canvas,VirelEngine.Vector2&)");
const InternalCall<void(RectTransform*, Canvas*, Rect*)> s_PixelAdjustRect(
    "VirelEngine.RectTransformUtility::INTERNAL_CALL_PixelAdjustRect(VirelEngine.RectTransform,VirelEngine.Canvas,"
    "VirelEngine.Rect&)");

// Canvas.

struct CanvasStatics
{
    // Layout of Canvas's static data block. DeclareCanvasClasses takes the block size and the
    // field offset from this struct, so a new static field needs a member here and an AddField
    // call there.
    OzmirtObject* willRenderCanvases;
};

// Gives the address of the event's delegate slot rather than its value, so the add and remove
// helpers can replace what it holds. Canvas::s_Class must already be declared.
OzmirtObject** WillRenderCanvasesField()
{
    // Class initialization comes first, so that the static block is ready before its address is
    // handed out.
    ozmirt::EnsureClassInitialized(Canvas::s_Class);
    return &static_cast<CanvasStatics*>(ozmirt_class_get_static_data(Canvas::s_Class))->willRenderCanvases;
}
} // namespace

void Canvas::Construct(Canvas* self)
{
    Behaviour::Construct(self);
}

int32_t Canvas::GetRenderMode(Canvas* self)
{
    return s_GetRenderMode(self);
}

bool Canvas::GetIsRootCanvas(Canvas* self)
{
    return s_GetIsRootCanvas(self);
}

Camera* Canvas::GetWorldCamera(Canvas* self)
{
    return s_GetWorldCamera(self);
}

float Canvas::GetScaleFactor(Canvas* self)
{
    return s_GetScaleFactor(self);
}

void Canvas::SetScaleFactor(Canvas* self, float factor)
{
    s_SetScaleFactor(self, factor);
}

float Canvas::GetReferencePixelsPerUnit(Canvas* self)
{
    return s_GetReferencePixelsPerUnit(self);
}

void Canvas::SetReferencePixelsPerUnit(Canvas* self, float pixels)
{
    s_SetReferencePixelsPerUnit(self, pixels);
}

bool Canvas::GetPixelPerfect(Canvas* self)
{
    return s_GetPixelPerfect(self);
}

int32_t Canvas::GetRenderOrder(Canvas* self)
{
    return s_GetRenderOrder(self);
}

bool Canvas::GetOverrideSorting(Canvas* self)
{
    return s_GetOverrideSorting(self);
}

void Canvas::SetOverrideSorting(Canvas* self, bool value)
{
    s_SetOverrideSorting(self, value);
}

int32_t Canvas::GetSortingOrder(Canvas* self)
{
    return s_GetSortingOrder(self);
}

void Canvas::SetSortingOrder(Canvas* self, int32_t order)
{
    s_SetSortingOrder(self, order);
}

int32_t Canvas::GetTargetDisplay(Canvas* self)
{
    return s_GetTargetDisplay(self);
}

int32_t Canvas::GetSortingLayerID(Canvas* self)
{
    return s_GetSortingLayerID(self);
}

void Canvas::SetSortingLayerID(Canvas* self, int32_t id)
{
    s_SetSortingLayerID(self, id);
}

Canvas* Canvas::GetRootCanvas(Canvas* self)
{
    return s_GetRootCanvas(self);
}

Material* Canvas::GetDefaultCanvasMaterial()
{
    return s_GetDefaultCanvasMaterial();
}

Material* Canvas::GetETC1SupportedCanvasMaterial()
{
    return s_GetETC1SupportedCanvasMaterial();
}

void Canvas::AddWillRenderCanvases(OzmirtObject* handler)
{
    // Passing the delegate class tells the helper which type the field holds, since the handler
    // arrives as a plain object.
    ozmirt::AddToDelegateField(WillRenderCanvasesField(), handler, s_WillRenderCanvasesClass);
}

void Canvas::RemoveWillRenderCanvases(OzmirtObject* handler)
{
    // Uses the same slot and delegate class as AddWillRenderCanvases, so a removal acts on exactly
    // the field that an addition changed.
    ozmirt::RemoveFromDelegateField(WillRenderCanvasesField(), handler, s_WillRenderCanvasesClass);
}

void Canvas::SendWillRenderCanvases()
{
    // The field is read once into a local, so the null test and the call see the same delegate
    // even if another thread removes the last handler in between. Null means no handlers and the
    // call does nothing. The second argument is null because the delegate takes no parameters.
    if (OzmirtObject* handlers = *WillRenderCanvasesField())
        ozmirt::InvokeDelegate(handlers, nullptr);
}

// The public way to reach SendWillRenderCanvases, which is declared private to scripts. It returns
// once the handlers have run and does no other canvas work itself.
void Canvas::UpdateCanvasesNow()
{
    SendWillRenderCanvases();
}

// CanvasRenderer.

void CanvasRenderer::Construct(CanvasRenderer* self)
{
    Component::Construct(self);
}

void CanvasRenderer::SetColor(CanvasRenderer* self, Color color)
{
    // The address is that of this function's own parameter copy, so it is good only for the length
    // of the call.
    s_SetColor(self, &color);
}

Color CanvasRenderer::GetColor(CanvasRenderer* self)
{
    // The internal call writes its result through the pointer; the local starts as transparent
    // black so that it has a defined value beforehand.
    Color color(0.0f, 0.0f, 0.0f, 0.0f);
    s_GetColor(self, &color);
    return color;
}

void CanvasRenderer::EnableRectClipping(CanvasRenderer* self, Rect rect)
{
    // As in SetColor, the pointer refers to a by-value parameter and ends with this call.
    s_EnableRectClipping(self, &rect);
}

void CanvasRenderer::DisableRectClipping(CanvasRenderer* self)
{
    s_DisableRectClipping(self);
}

void CanvasRenderer::SetHasPopInstruction(CanvasRenderer* self, bool pop)
{
    s_SetHasPopInstruction(self, pop);
}

int32_t CanvasRenderer::GetMaterialCount(CanvasRenderer* self)
{
    return s_GetMaterialCount(self);
}

void CanvasRenderer::SetMaterialCount(CanvasRenderer* self, int32_t count)
{
    s_SetMaterialCount(self, count);
}

void CanvasRenderer::SetMaterial(CanvasRenderer* self, Material* material, int32_t index)
{
    s_SetMaterial(self, material, index);
}

// Exposed to scripts as a second SetMaterial overload. It is built from the single-purpose
// setters, so it reaches the native renderer through four internal calls rather than one.
void CanvasRenderer::SetMaterialAndTexture(CanvasRenderer* self, Material* material, Texture* texture)
{
    // The count is raised to one but never lowered: 0 becomes 1, while 3 stays 3, so a renderer
    // with several materials keeps its further slots.
    const int32_t count = GetMaterialCount(self);
    SetMaterialCount(self, count > 1 ? count : 1);
    // Comes after the count is set, because index 0 needs a slot to exist. Slots from 1 upwards
    // are not written here.
    SetMaterial(self, material, 0);
    SetTexture(self, texture);
}

void CanvasRenderer::SetPopMaterialCount(CanvasRenderer* self, int32_t count)
{
    s_SetPopMaterialCount(self, count);
}

void CanvasRenderer::SetPopMaterial(CanvasRenderer* self, Material* material, int32_t index)
{
    s_SetPopMaterial(self, material, index);
}

void CanvasRenderer::SetTexture(CanvasRenderer* self, Texture* texture)
{
    s_SetTexture(self, texture);
}

void CanvasRenderer::SetAlphaTexture(CanvasRenderer* self, Texture* texture)
{
    s_SetAlphaTexture(self, texture);
}

void CanvasRenderer::SetMesh(CanvasRenderer* self, Mesh* mesh)
{
    s_SetMesh(self, mesh);
}

void CanvasRenderer::Clear(CanvasRenderer* self)
{
    s_Clear(self);
}

bool CanvasRenderer::GetCull(CanvasRenderer* self)
{
    return s_GetCull(self);
}

void CanvasRenderer::SetCull(CanvasRenderer* self, bool cull)
{
    s_SetCull(self, cull);
}

int32_t CanvasRenderer::GetAbsoluteDepth(CanvasRenderer* self)
{
    return s_GetAbsoluteDepth(self);
}

bool CanvasRenderer::GetHasMoved(CanvasRenderer* self)
{
    return s_GetHasMoved(self);
}

// The vertex list is the source and the other nine are destinations. The work is split over two
// internal calls, with the second needing just the vertices and the index list.
void CanvasRenderer::SplitUIVertexStreams(OzmirtObject* vertices, OzmirtObject* positions, OzmirtObject* colors,
                                          OzmirtObject* uv0s, OzmirtObject* uv1s, OzmirtObject* uv2s,
                                          OzmirtObject* uv3s, OzmirtObject* normals, OzmirtObject* tangents,
                                          OzmirtObject* indices)
{
    s_SplitUIVertexStreams(vertices, positions, colors, uv0s, uv1s, uv2s, uv3s, normals, tangents);
    s_SplitIndicesStreams(vertices, indices);
}

// Takes the same ten lists in the same order as SplitUIVertexStreams but runs the other way: the
// first argument is now the destination and the indices are an input.
void CanvasRenderer::CreateUIVertexStream(OzmirtObject* vertices, OzmirtObject* positions, OzmirtObject* colors,
                                          OzmirtObject* uv0s, OzmirtObject* uv1s, OzmirtObject* uv2s,
                                          OzmirtObject* uv3s, OzmirtObject* normals, OzmirtObject* tangents,
                                          OzmirtObject* indices)
{
    s_CreateUIVertexStream(vertices, positions, colors, uv0s, uv1s, uv2s, uv3s, normals, tangents, indices);
}

void CanvasRenderer::AddUIVertexStream(OzmirtObject* vertices, OzmirtObject* positions, OzmirtObject* colors,
                                       OzmirtObject* uv0s, OzmirtObject* uv1s, OzmirtObject* uv2s, OzmirtObject* uv3s,
                                       OzmirtObject* normals, OzmirtObject* tangents)
{
    // This is the same attribute call that SplitUIVertexStreams makes first, so data flows out of
    // the vertex list here too, and a change to that call affects both functions.
    s_SplitUIVertexStreams(vertices, positions, colors, uv0s, uv1s, uv2s, uv3s, normals, tangents);
}

// UISystemProfilerApi.

void UISystemProfilerApi::BeginSample(int32_t type)
{
    s_BeginSample(type);
}

void UISystemProfilerApi::EndSample(int32_t type)
{
    s_EndSample(type);
}

void UISystemProfilerApi::AddMarker(OzmirtString* name, Object* object)
{
    s_AddMarker(name, object);
}

namespace
{
// The child at index when it is a live RectTransform, else null.
RectTransform* RectChild(RectTransform* rect, int32_t index)
{
    Transform* child = Transform::GetChild(rect, index);
    // The null test has to come first, as the class lookup reads the child's object header. A
    // plain Transform under a UI rectangle fails the subclass test and is treated like a missing
    // child.
    if (child == nullptr ||
        ozmirt_class_is_subclass_of(ozmirt_object_get_class(&child->header), RectTransform::s_Class, 0) == 0)
        return nullptr;
    // The downcast relies on the subclass test above; GetChild itself promises no more than a
    // Transform.
    RectTransform* rectChild = static_cast<RectTransform*>(child);
    // A managed object can outlive its native counterpart, so a non-null pointer is not enough.
    // IsTrue filters out the destroyed ones.
    return Object::IsTrue(rectChild) ? rectChild : nullptr;
}
} // namespace

bool RectTransformUtility::RectangleContainsScreenPoint(RectTransform* rect, Vector2 screenPoint, Camera* camera)
{
    return s_RectangleContainsScreenPoint(rect, &screenPoint, camera);
}

// Adjusts a copy: the caller's point is unchanged and the adjusted one is the return value.
Vector2 RectTransformUtility::PixelAdjustPoint(Vector2 point, Transform* element, Canvas* canvas)
{
    Vector2 result(0.0f, 0.0f);
    s_PixelAdjustPoint(&point, element, canvas, &result);
    return result;
}

Rect RectTransformUtility::PixelAdjustRect(RectTransform* rect, Canvas* canvas)
{
    // Starts as an empty rectangle at the origin, to be filled in by the internal call through its
    // last argument.
    Rect result(0.0f, 0.0f, 0.0f, 0.0f);
    s_PixelAdjustRect(rect, canvas, &result);
    return result;
}

Ray RectTransformUtility::ScreenPointToRay(Camera* camera, Vector2 screenPoint)
{
    // IsTrue also rejects a destroyed camera, which then takes the same path as null.
    if (Object::IsTrue(camera))
        return Camera::ScreenPointToRay(camera, Vector3(screenPoint.x, screenPoint.y, 0.0f));
    // For the screen point (200, 150) the ray starts at (200, 150, -100) and points along +z, so
    // 100 units along it lies (200, 150, 0).
    return Ray(Vector3(screenPoint.x, screenPoint.y, -100.0f), Vector3(0.0f, 0.0f, 1.0f));
}

// Meets the screen ray with the infinite plane of the rectangle, so a true result doesn't mean
// that the point lies inside its edges. The out point is zeroed first and stays zero when the
// function returns false.
bool RectTransformUtility::ScreenPointToRectPlanePoint(RectTransform* rect, Vector2 screenPoint, Camera* camera,
                                                       Vector3* worldPoint)
{
    *worldPoint = Vector3(0.0f, 0.0f, 0.0f);
    const Ray ray = ScreenPointToRay(camera, screenPoint);
    // The plane passes through the rectangle's position and its normal is local -z turned by the
    // world rotation, so an unrotated rectangle faces a viewer who looks along +z.
    const Plane plane(Transform::GetRotation(rect) * Vector3(0.0f, 0.0f, -1.0f), Transform::GetPosition(rect));
    float distance = 0.0f;
    // Without a camera, an unrotated rectangle at z = 50 is met at distance 150 from the start at
    // z = -100, which gives a world point with z = 50. If Raycast reports no hit, the distance is
    // not used.
    if (!plane.Raycast(ray, &distance))
        return false;
    *worldPoint = ray.GetPoint(distance);
    return true;
}

// Adds the step into local space to ScreenPointToRectPlanePoint and keeps its contract: false
// leaves localPoint at zero, and true says nothing about the rectangle's edges.
bool RectTransformUtility::ScreenPointToLocalPointInRectangle(RectTransform* rect, Vector2 screenPoint, Camera* camera,
                                                              Vector2* localPoint)
{
    *localPoint = Vector2(0.0f, 0.0f);
    Vector3 world;
    if (!ScreenPointToRectPlanePoint(rect, screenPoint, camera, &world))
        return false;
    // The result is measured from the rectangle's own origin with rotation and scale undone. With
    // position (100, 50, 0), no rotation and scale 2, world (140, 70, 0) becomes (20, 10). Local z
    // is dropped because the rectangle lies in its local z = 0 plane.
    const Vector3 local = Transform::InverseTransformPoint(rect, world.x, world.y, world.z);
    *localPoint = Vector2(local.x, local.y);
    return true;
}

// Reflects pivot, anchored position and anchors along one axis and leaves the other axis and the
// size alone. Mirroring twice on the same axis restores the layout, apart from rounding.
void RectTransformUtility::MirrorLayoutOnAxis(RectTransform* rect, int32_t axis, bool keepPositioning, bool recursive)
{
    // Recursion passes through here too, but RectChild has already filtered the children, so this
    // test matters for the outermost call.
    if (!Object::IsTrue(rect))
        return;
    // Children are mirrored with keepPositioning false whatever the caller chose, since their
    // places inside the parent have to flip; the flag applies to the top rectangle alone. A child
    // that is not a live RectTransform is skipped along with everything below it.
    if (recursive)
        for (int32_t i = 0; i < Transform::GetChildCount(rect); ++i)
            if (RectTransform* child = RectChild(rect, i))
                MirrorLayoutOnAxis(child, axis, false, true);
    using M = RectTransformMembers;
    Vector2 pivot = M::GetPivot(rect);
    // AxisOf points into the local pivot copy, so writing through it changes nothing on the
    // transform until SetPivot. Null means the axis is not valid. The later AxisOf calls use the
    // same axis and rely on this one test.
    float* pivotAxis = M::AxisOf(pivot, axis);
    if (pivotAxis == nullptr)
        return;
    *pivotAxis = 1.0f - *pivotAxis;
    // A pivot of 0.2 on the axis becomes 0.8, and a centred 0.5 stays put. This happens even with
    // keepPositioning, which holds back just the position and the anchors.
    M::SetPivot(rect, pivot);
    if (keepPositioning)
        return;
    // The offset from the anchors changes sign to match the mirrored frame: 30 units to the right
    // becomes 30 to the left.
    Vector2 position = M::GetAnchoredPosition(rect);
    *M::AxisOf(position, axis) = -*M::AxisOf(position, axis);
    M::SetAnchoredPosition(rect, position);
    // Both anchors are read before either is written, so the new pair is worked out from one
    // consistent old pair.
    Vector2 min = M::GetAnchorMin(rect);
    Vector2 max = M::GetAnchorMax(rect);
    // The old minimum is kept because it is overwritten before the maximum is derived from it.
    // Anchors 0.1 and 0.4 become 0.6 and 0.9; using the new minimum instead would give a maximum
    // of 0.4. Exchanging the two ends also keeps the minimum at or below the maximum.
    const float oldMin = *M::AxisOf(min, axis);
    *M::AxisOf(min, axis) = 1.0f - *M::AxisOf(max, axis);
    *M::AxisOf(max, axis) = 1.0f - oldMin;
    M::SetAnchorMin(rect, min);
    M::SetAnchorMax(rect, max);
}

// Exchanges x and y in the layout values, turning a row into a column. Unlike MirrorLayoutOnAxis
// it also changes the size, and it needs no axis check. A second call with the same flags undoes
// the first.
void RectTransformUtility::SwapLayoutAxes(RectTransform* rect, bool keepPositioning, bool recursive)
{
    if (!Object::IsTrue(rect))
        return;
    // Follows the recursion rule of MirrorLayoutOnAxis: descendants get keepPositioning false, and
    // a child without a live RectTransform ends its branch.
    if (recursive)
        for (int32_t i = 0; i < Transform::GetChildCount(rect); ++i)
            if (RectTransform* child = RectChild(rect, i))
                SwapLayoutAxes(child, false, true);
    using M = RectTransformMembers;
    M::SetPivot(rect, SwapXY(M::GetPivot(rect)));
    // A size delta of (200, 50) becomes (50, 200). Pivot and size swap in either mode; the flag
    // below guards the placement values alone.
    M::SetSizeDelta(rect, SwapXY(M::GetSizeDelta(rect)));
    if (keepPositioning)
        return;
    // Each value is a plain component swap, so the minimum and maximum anchors keep their roles:
    // (0, 0.5) and (1, 0.5) become (0.5, 0) and (0.5, 1).
    M::SetAnchoredPosition(rect, SwapXY(M::GetAnchoredPosition(rect)));
    M::SetAnchorMin(rect, SwapXY(M::GetAnchorMin(rect)));
    M::SetAnchorMax(rect, SwapXY(M::GetAnchorMax(rect)));
}
} // namespace VirelEngine

namespace
{
// Adapts to the callback shape of the start-up record; the pointer argument is unused. It puts the
// declaration function on the runtime's list and declares nothing itself.
void AddUIModuleDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&DeclareUIModule);
}

void RemoveUIModuleDeclaration(void*)
{
    // Takes off the same function pointer that AddUIModuleDeclaration added, so the two have to
    // name the same function.
    ManagedRuntime::RemoveImageDeclaration(&DeclareUIModule);
}

// Canvas, CanvasRenderer and UISystemProfilerApi with their nested types.
void DeclareCanvasClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    constexpr const char ns[] = "VirelEngine";
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* int32 = TypeOf(CorlibClass("System", "Int32"));
    // Material and Texture belong to another image; DeclareUIModule has checked that both classes
    // exist before it calls this function.
    OzmirtType* material = TypeOf(Material::s_Class);
    OzmirtType* texture = TypeOf(Texture::s_Class);

    // The managed instance size comes from the C++ struct, so script objects and the Canvas
    // pointers used above share one layout.
    Canvas::s_Class = DeclareClass(image, ns, "Canvas", Behaviour::s_Class, int32_t(sizeof(Canvas)),
                                   kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* canvas = Canvas::s_Class;
    OzmirtClass* renderMode = DeclareEnum(image, ns, "RenderMode", CorlibClass("System", "Int32"));
    // The last argument makes the delegate a nested type of Canvas, so Canvas has to be declared
    // before it. RenderMode, by contrast, sits directly in the namespace.
    Canvas::s_WillRenderCanvasesClass = DeclareDelegate(image, ns, "WillRenderCanvases", voidType, {}, canvas);
    // The method signatures below need the enum and the delegate type, so a failure of any of the
    // three stops before members are added.
    if (canvas == nullptr || renderMode == nullptr || Canvas::s_WillRenderCanvasesClass == nullptr)
        return;
    OzmirtType* handler = TypeOf(Canvas::s_WillRenderCanvasesClass);
    // Sizing the block and placing the field by offsetof makes the managed field and the slot
    // returned by WillRenderCanvasesField the same memory.
    SetStaticDataSize(canvas, int32_t(sizeof(CanvasStatics)));
    AddField(canvas, "willRenderCanvases", handler, int32_t(offsetof(CanvasStatics, willRenderCanvases)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddInstanceMethod<&Canvas::Construct>(canvas, ".ctor");
    // The Typed form states the managed types outright. It is needed here because the C++ function
    // returns int32_t, from which the enum can't be told.
    AddInstanceMethodTyped<&Canvas::GetRenderMode>(canvas, "get_renderMode", TypeOf(renderMode), {});
    AddInstanceMethod<&Canvas::GetIsRootCanvas>(canvas, "get_isRootCanvas");
    AddInstanceMethod<&Canvas::GetWorldCamera>(canvas, "get_worldCamera");
    AddInstanceMethod<&Canvas::GetScaleFactor>(canvas, "get_scaleFactor");
    AddInstanceMethod<&Canvas::SetScaleFactor>(canvas, "set_scaleFactor");
    AddInstanceMethod<&Canvas::GetReferencePixelsPerUnit>(canvas, "get_referencePixelsPerUnit");
    AddInstanceMethod<&Canvas::SetReferencePixelsPerUnit>(canvas, "set_referencePixelsPerUnit");
    AddInstanceMethod<&Canvas::GetPixelPerfect>(canvas, "get_pixelPerfect");
    AddInstanceMethod<&Canvas::GetRenderOrder>(canvas, "get_renderOrder");
    AddInstanceMethod<&Canvas::GetOverrideSorting>(canvas, "get_overrideSorting");
    AddInstanceMethod<&Canvas::SetOverrideSorting>(canvas, "set_overrideSorting");
    AddInstanceMethod<&Canvas::GetSortingOrder>(canvas, "get_sortingOrder");
    AddInstanceMethod<&Canvas::SetSortingOrder>(canvas, "set_sortingOrder");
    AddInstanceMethod<&Canvas::GetTargetDisplay>(canvas, "get_targetDisplay");
    AddInstanceMethod<&Canvas::GetSortingLayerID>(canvas, "get_sortingLayerID");
    AddInstanceMethod<&Canvas::SetSortingLayerID>(canvas, "set_sortingLayerID");
    AddInstanceMethod<&Canvas::GetRootCanvas>(canvas, "get_rootCanvas");
    AddStaticMethod<&Canvas::GetDefaultCanvasMaterial>(canvas, "GetDefaultCanvasMaterial");
    AddStaticMethod<&Canvas::GetETC1SupportedCanvasMaterial>(canvas, "GetETC1SupportedCanvasMaterial");
    // The C++ parameter is a bare OzmirtObject pointer, so the delegate type is given by hand. The
    // add_ and remove_ prefixes follow the .NET naming of event accessors.
    AddStaticMethodTyped<&Canvas::AddWillRenderCanvases>(canvas, "add_willRenderCanvases", voidType, {handler});
    AddStaticMethodTyped<&Canvas::RemoveWillRenderCanvases>(canvas, "remove_willRenderCanvases", voidType, {handler});
    AddStaticMethod<&Canvas::SendWillRenderCanvases>(canvas, "SendWillRenderCanvases", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&Canvas::UpdateCanvasesNow>(canvas, "UpdateCanvasesNow");

    CanvasRenderer::s_Class =
        DeclareClass(image, ns, "CanvasRenderer", Component::s_Class, int32_t(sizeof(CanvasRenderer)),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* renderer = CanvasRenderer::s_Class;
    if (renderer == nullptr)
        return;
    using R = CanvasRenderer;
    AddInstanceMethod<&R::Construct>(renderer, ".ctor");
    AddInstanceMethod<&R::SetColor>(renderer, "SetColor");
    AddInstanceMethod<&R::GetColor>(renderer, "GetColor");
    AddInstanceMethod<&R::EnableRectClipping>(renderer, "EnableRectClipping");
    AddInstanceMethod<&R::DisableRectClipping>(renderer, "DisableRectClipping");
    AddInstanceMethod<&R::SetHasPopInstruction>(renderer, "set_hasPopInstruction");
    AddInstanceMethod<&R::GetMaterialCount>(renderer, "get_materialCount");
    AddInstanceMethod<&R::SetMaterialCount>(renderer, "set_materialCount");
    // Two C++ functions share the managed name SetMaterial and are told apart by their parameters:
    // a material with an index, or a material with a texture.
    AddInstanceMethodTyped<&R::SetMaterial>(renderer, "SetMaterial", voidType, {material, int32});
    AddInstanceMethodTyped<&R::SetMaterialAndTexture>(renderer, "SetMaterial", voidType, {material, texture});
    AddInstanceMethod<&R::SetPopMaterialCount>(renderer, "set_popMaterialCount");
    AddInstanceMethod<&R::SetPopMaterial>(renderer, "SetPopMaterial");
    AddInstanceMethod<&R::SetTexture>(renderer, "SetTexture");
    AddInstanceMethod<&R::SetAlphaTexture>(renderer, "SetAlphaTexture");
    AddInstanceMethod<&R::SetMesh>(renderer, "SetMesh");
    AddInstanceMethod<&R::Clear>(renderer, "Clear");
    AddInstanceMethod<&R::GetCull>(renderer, "get_cull");
    AddInstanceMethod<&R::SetCull>(renderer, "set_cull");
    AddInstanceMethod<&R::GetAbsoluteDepth>(renderer, "get_absoluteDepth");
    AddInstanceMethod<&R::GetHasMoved>(renderer, "get_hasMoved");
    // One list type per stream argument, in the order of the C++ parameters: vertices, positions,
    // colours, four coordinate sets, normals, tangents, indices. Entries 3 to 6 are alike, so a
    // mix-up among them would not show as a type error.
    OzmirtType* stream[] = {TypeOf(Events::ManagedListClassOf(UIVertex::s_Class)),
                            TypeOf(Events::ManagedListClassOf(Vector3::s_Class)),
                            TypeOf(Events::ManagedListClassOf(Color32::s_Class)),
                            TypeOf(Events::ManagedListClassOf(Vector2::s_Class)),
                            TypeOf(Events::ManagedListClassOf(Vector2::s_Class)),
                            TypeOf(Events::ManagedListClassOf(Vector2::s_Class)),
                            TypeOf(Events::ManagedListClassOf(Vector2::s_Class)),
                            TypeOf(Events::ManagedListClassOf(Vector3::s_Class)),
                            TypeOf(Events::ManagedListClassOf(Vector4::s_Class)),
                            TypeOf(Events::ManagedListClassOf(CorlibClass("System", "Int32")))};
    AddStaticMethodTyped<&R::SplitUIVertexStreams>(
        renderer, "SplitUIVertexStreams", voidType,
        {stream[0], stream[1], stream[2], stream[3], stream[4], stream[5], stream[6], stream[7], stream[8], stream[9]});
    AddStaticMethodTyped<&R::CreateUIVertexStream>(
        renderer, "CreateUIVertexStream", voidType,
        {stream[0], stream[1], stream[2], stream[3], stream[4], stream[5], stream[6], stream[7], stream[8], stream[9]});
    // Stops at stream[8], as this function has no index list.
    AddStaticMethodTyped<&R::AddUIVertexStream>(
        renderer, "AddUIVertexStream", voidType,
        {stream[0], stream[1], stream[2], stream[3], stream[4], stream[5], stream[6], stream[7], stream[8]});

    // The instance size is the bare object header because the class has static methods and no
    // fields.
    UISystemProfilerApi::s_Class =
        DeclareClass(image, ns, "UISystemProfilerApi", CorlibClass("System", "Object"),
                     int32_t(kOzmirtObjectHeaderSize), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* profiler = UISystemProfilerApi::s_Class;
    // Passing profiler as the outer class yields the nested name that the BeginSample and
    // EndSample internal-call signatures spell out.
    OzmirtClass* sampleType = DeclareEnum(image, ns, "SampleType", CorlibClass("System", "Int32"), profiler);
    if (profiler == nullptr || sampleType == nullptr)
        return;
    AddStaticMethodTyped<&UISystemProfilerApi::BeginSample>(profiler, "BeginSample", voidType, {TypeOf(sampleType)});
    AddStaticMethodTyped<&UISystemProfilerApi::EndSample>(profiler, "EndSample", voidType, {TypeOf(sampleType)});
    AddStaticMethod<&UISystemProfilerApi::AddMarker>(profiler, "AddMarker");
}
} // namespace

// Declares the whole image in dependency order: checks first, then the canvas classes, then the
// rectangle utility whose signatures mention Canvas. It runs as a callback of the managed runtime
// and reports no result; on an early return the remaining classes are simply not declared.
void DeclareUIModule()
{
    using namespace ozmirt;
    using namespace VirelEngine;
    // A second run, or another image under this name, is logged and left as it is, so the existing
    // class pointers are not overwritten.
    if (ozmirt_image_loaded(kUIModuleAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the user-interface script classes are not declared.",
                       kUIModuleAssembly);
        return;
    }
    // These classes come from other images and are used as base, parameter or element types below.
    // Testing them before the image is created means that a missing one leaves no empty image
    // behind.
    if (RectTransform::s_Class == nullptr || Camera::s_Class == nullptr || Ray::s_Class == nullptr ||
        Material::s_Class == nullptr || Texture::s_Class == nullptr || UIVertex::s_Class == nullptr)
        return;
    OzmirtImage* image = ozmirt_image_create(kUIModuleAssembly);
    if (image == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolean = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* int32 = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* vector2 = TypeOf(Vector2::s_Class);
    OzmirtType* rect = TypeOf(RectTransform::s_Class);
    OzmirtType* camera = TypeOf(Camera::s_Class);
    DeclareCanvasClasses(image);
    DeclareCanvasGroupClasses(image);
    // The utility's pixel-adjust signatures need the Canvas type, so without it the utility is not
    // declared.
    if (Canvas::s_Class == nullptr)
        return;
    OzmirtType* canvas = TypeOf(Canvas::s_Class);
    RectTransformUtility::s_Class =
        DeclareClass(image, "VirelEngine", "RectTransformUtility", CorlibClass("System", "Object"),
                     int32_t(kOzmirtObjectHeaderSize), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* utility = RectTransformUtility::s_Class;
    using U = RectTransformUtility;
    AddStaticMethodTyped<&U::RectangleContainsScreenPoint>(utility, "RectangleContainsScreenPoint", boolean,
                                                           {rect, vector2, camera});
    AddStaticMethodTyped<&U::PixelAdjustPoint>(utility, "PixelAdjustPoint", vector2,
                                               {vector2, TypeOf(Transform::s_Class), canvas});
    AddStaticMethodTyped<&U::PixelAdjustRect>(utility, "PixelAdjustRect", TypeOf(Rect::s_Class), {rect, canvas});
    AddStaticMethodTyped<&U::ScreenPointToRay>(utility, "ScreenPointToRay", TypeOf(Ray::s_Class), {camera, vector2});
    // The last parameter is by reference on the managed side, matching the C++ pointer that
    // receives the point.
    AddStaticMethodTyped<&U::ScreenPointToRectPlanePoint>(utility, "ScreenPointToRectPlanePoint", boolean,
                                                          {rect, vector2, camera, ByRefTypeOf(Vector3::s_Class)});
    AddStaticMethodTyped<&U::ScreenPointToLocalPointInRectangle>(
        utility, "ScreenPointToLocalPointInRectangle", boolean, {rect, vector2, camera, ByRefTypeOf(Vector2::s_Class)});
    AddStaticMethodTyped<&U::MirrorLayoutOnAxis>(utility, "MirrorLayoutOnAxis", voidType,
                                                 {rect, int32, boolean, boolean});
    AddStaticMethodTyped<&U::SwapLayoutAxes>(utility, "SwapLayoutAxes", voidType, {rect, boolean, boolean});
    // Private to scripts; within C++ it is the helper that SwapLayoutAxes applies to each of its
    // five values.
    AddStaticMethodTyped<&U::SwapXY>(utility, "SwapXY", vector2, {vector2}, kOzmirtMethodAttrPrivate);
}

void RegisterUIModuleRecords()
{
    // Has to be called before the managed runtime starts, since the record is what puts
    // DeclareUIModule on the list the runtime works through. Pairing the add and remove functions
    // here makes clean-up undo start-up.
    RegisterRuntimeInitializeAndCleanup::Register(AddUIModuleDeclaration, RemoveUIModuleDeclaration, 0);
}
