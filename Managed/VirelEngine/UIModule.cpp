#include "Managed/VirelEngine/UIModule.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/Quaternion.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

namespace VirelEngine
{
OzmirtClass* RectTransformUtility::s_Class = nullptr;

namespace
{
const InternalCall<bool(RectTransform*, Vector2*, Camera*)> s_RectangleContainsScreenPoint(
    "VirelEngine.RectTransformUtility::INTERNAL_CALL_RectangleContainsScreenPoint(VirelEngine.RectTransform,"
    "VirelEngine.Vector2&,VirelEngine.Camera)");
const InternalCall<void(Vector2*, Transform*, Object*, Vector2*)> s_PixelAdjustPoint(
    "VirelEngine.RectTransformUtility::INTERNAL_CALL_PixelAdjustPoint(VirelEngine.Vector2&,VirelEngine.Transform,"
    "VirelEngine.Canvas,VirelEngine.Vector2&)");
const InternalCall<void(RectTransform*, Object*, Rect*)> s_PixelAdjustRect(
    "VirelEngine.RectTransformUtility::INTERNAL_CALL_PixelAdjustRect(VirelEngine.RectTransform,VirelEngine.Canvas,"
    "VirelEngine.Rect&)");

// The child at index when it is a live RectTransform, else null.
RectTransform* RectChild(RectTransform* rect, int32_t index)
{
    Transform* child = Transform::GetChild(rect, index);
    if (child == nullptr ||
        ozmirt_class_is_subclass_of(ozmirt_object_get_class(&child->header), RectTransform::s_Class, 0) == 0)
        return nullptr;
    RectTransform* rectChild = static_cast<RectTransform*>(child);
    return Object::IsTrue(rectChild) ? rectChild : nullptr;
}
} // namespace

bool RectTransformUtility::RectangleContainsScreenPoint(RectTransform* rect, Vector2 screenPoint, Camera* camera)
{
    return s_RectangleContainsScreenPoint(rect, &screenPoint, camera);
}

Vector2 RectTransformUtility::PixelAdjustPoint(Vector2 point, Transform* element, Object* canvas)
{
    Vector2 result(0.0f, 0.0f);
    s_PixelAdjustPoint(&point, element, canvas, &result);
    return result;
}

Rect RectTransformUtility::PixelAdjustRect(RectTransform* rect, Object* canvas)
{
    Rect result(0.0f, 0.0f, 0.0f, 0.0f);
    s_PixelAdjustRect(rect, canvas, &result);
    return result;
}

Ray RectTransformUtility::ScreenPointToRay(Camera* camera, Vector2 screenPoint)
{
    if (Object::IsTrue(camera))
        return Camera::ScreenPointToRay(camera, Vector3(screenPoint.x, screenPoint.y, 0.0f));
    return Ray(Vector3(screenPoint.x, screenPoint.y, -100.0f), Vector3(0.0f, 0.0f, 1.0f));
}

bool RectTransformUtility::ScreenPointToRectPlanePoint(RectTransform* rect, Vector2 screenPoint, Camera* camera,
                                                       Vector3* worldPoint)
{
    *worldPoint = Vector3(0.0f, 0.0f, 0.0f);
    const Ray ray = ScreenPointToRay(camera, screenPoint);
    const Plane plane(Transform::GetRotation(rect) * Vector3(0.0f, 0.0f, -1.0f), Transform::GetPosition(rect));
    float distance = 0.0f;
    if (!plane.Raycast(ray, &distance))
        return false;
    *worldPoint = ray.GetPoint(distance);
    return true;
}

bool RectTransformUtility::ScreenPointToLocalPointInRectangle(RectTransform* rect, Vector2 screenPoint, Camera* camera,
                                                              Vector2* localPoint)
{
    *localPoint = Vector2(0.0f, 0.0f);
    Vector3 world;
    if (!ScreenPointToRectPlanePoint(rect, screenPoint, camera, &world))
        return false;
    const Vector3 local = Transform::InverseTransformPoint(rect, world.x, world.y, world.z);
    *localPoint = Vector2(local.x, local.y);
    return true;
}

void RectTransformUtility::MirrorLayoutOnAxis(RectTransform* rect, int32_t axis, bool keepPositioning, bool recursive)
{
    if (!Object::IsTrue(rect))
        return;
    if (recursive)
        for (int32_t i = 0; i < Transform::GetChildCount(rect); ++i)
            if (RectTransform* child = RectChild(rect, i))
                MirrorLayoutOnAxis(child, axis, false, true);
    using M = RectTransformMembers;
    Vector2 pivot = M::GetPivot(rect);
    float* pivotAxis = M::AxisOf(pivot, axis);
    if (pivotAxis == nullptr)
        return;
    *pivotAxis = 1.0f - *pivotAxis;
    M::SetPivot(rect, pivot);
    if (keepPositioning)
        return;
    Vector2 position = M::GetAnchoredPosition(rect);
    *M::AxisOf(position, axis) = -*M::AxisOf(position, axis);
    M::SetAnchoredPosition(rect, position);
    Vector2 min = M::GetAnchorMin(rect);
    Vector2 max = M::GetAnchorMax(rect);
    const float oldMin = *M::AxisOf(min, axis);
    *M::AxisOf(min, axis) = 1.0f - *M::AxisOf(max, axis);
    *M::AxisOf(max, axis) = 1.0f - oldMin;
    M::SetAnchorMin(rect, min);
    M::SetAnchorMax(rect, max);
}

void RectTransformUtility::SwapLayoutAxes(RectTransform* rect, bool keepPositioning, bool recursive)
{
    if (!Object::IsTrue(rect))
        return;
    if (recursive)
        for (int32_t i = 0; i < Transform::GetChildCount(rect); ++i)
            if (RectTransform* child = RectChild(rect, i))
                SwapLayoutAxes(child, false, true);
    using M = RectTransformMembers;
    M::SetPivot(rect, SwapXY(M::GetPivot(rect)));
    M::SetSizeDelta(rect, SwapXY(M::GetSizeDelta(rect)));
    if (keepPositioning)
        return;
    M::SetAnchoredPosition(rect, SwapXY(M::GetAnchoredPosition(rect)));
    M::SetAnchorMin(rect, SwapXY(M::GetAnchorMin(rect)));
    M::SetAnchorMax(rect, SwapXY(M::GetAnchorMax(rect)));
}
} // namespace VirelEngine

namespace
{
void AddUIModuleDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&DeclareUIModule);
}

void RemoveUIModuleDeclaration(void*)
{
    ManagedRuntime::RemoveImageDeclaration(&DeclareUIModule);
}
} // namespace

void DeclareUIModule()
{
    using namespace ozmirt;
    using namespace VirelEngine;
    if (ozmirt_image_loaded(kUIModuleAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the user-interface script classes are not declared.",
                       kUIModuleAssembly);
        return;
    }
    if (RectTransform::s_Class == nullptr || Camera::s_Class == nullptr || Ray::s_Class == nullptr)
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
    OzmirtType* object = TypeOf(Object::s_Class);
    RectTransformUtility::s_Class =
        DeclareClass(image, "VirelEngine", "RectTransformUtility", CorlibClass("System", "Object"),
                     int32_t(kOzmirtObjectHeaderSize), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* utility = RectTransformUtility::s_Class;
    using U = RectTransformUtility;
    AddStaticMethodTyped<&U::RectangleContainsScreenPoint>(utility, "RectangleContainsScreenPoint", boolean,
                                                           {rect, vector2, camera});
    AddStaticMethodTyped<&U::PixelAdjustPoint>(utility, "PixelAdjustPoint", vector2,
                                               {vector2, TypeOf(Transform::s_Class), object});
    AddStaticMethodTyped<&U::PixelAdjustRect>(utility, "PixelAdjustRect", TypeOf(Rect::s_Class), {rect, object});
    AddStaticMethodTyped<&U::ScreenPointToRay>(utility, "ScreenPointToRay", TypeOf(Ray::s_Class), {camera, vector2});
    AddStaticMethodTyped<&U::ScreenPointToRectPlanePoint>(utility, "ScreenPointToRectPlanePoint", boolean,
                                                          {rect, vector2, camera, ByRefTypeOf(Vector3::s_Class)});
    AddStaticMethodTyped<&U::ScreenPointToLocalPointInRectangle>(
        utility, "ScreenPointToLocalPointInRectangle", boolean, {rect, vector2, camera, ByRefTypeOf(Vector2::s_Class)});
    AddStaticMethodTyped<&U::MirrorLayoutOnAxis>(utility, "MirrorLayoutOnAxis", voidType,
                                                 {rect, int32, boolean, boolean});
    AddStaticMethodTyped<&U::SwapLayoutAxes>(utility, "SwapLayoutAxes", voidType, {rect, boolean, boolean});
    AddStaticMethodTyped<&U::SwapXY>(utility, "SwapXY", vector2, {vector2}, kOzmirtMethodAttrPrivate);
}

void RegisterUIModuleRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(AddUIModuleDeclaration, RemoveUIModuleDeclaration, 0);
}
