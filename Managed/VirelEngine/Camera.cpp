/*
 * Gives scripts their camera members: each accessor or query passes its arguments to a native
 * internal call named by its full managed signature, and keeps no camera state on this side.
 * Numbers, flags and object references travel directly, while structs such as Color, Rect, Ray and
 * Matrix4x4 travel by address in both directions. DeclareCameraClasses attaches these functions to
 * the runtime's Camera class and creates the GUIElement and GUILayer classes. Order matters there:
 * the classes it tests have to be set before it runs, because a null one makes it skip the members
 * that depend on it.
 */
#include "Managed/VirelEngine/Camera.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/Matrix4x4.h"
#include "Managed/VirelEngine/Rect.h"
#include "Managed/VirelEngine/ScreenAndRendering.h"

namespace VirelEngine
{
OzmirtClass* Camera::s_Class = nullptr;

namespace
{
// Each constant states one signature twice, as a C++ function type and as the managed name in the
// string. The compiler cannot compare the two, so a change to one has to be made in the other:
// System.Single pairs with float, System.Int32 with int32_t, and a trailing & with a pointer. The
// instance getters and setters have no self in the string, yet take the camera as first C++
// argument.
const InternalCall<float(Camera*)> s_GetFieldOfView("VirelEngine.Camera::get_fieldOfView()");
const InternalCall<void(Camera*, float)> s_SetFieldOfView("VirelEngine.Camera::set_fieldOfView(System.Single)");
const InternalCall<float(Camera*)> s_GetNearClipPlane("VirelEngine.Camera::get_nearClipPlane()");
const InternalCall<void(Camera*, float)> s_SetNearClipPlane("VirelEngine.Camera::set_nearClipPlane(System.Single)");
const InternalCall<float(Camera*)> s_GetFarClipPlane("VirelEngine.Camera::get_farClipPlane()");
const InternalCall<void(Camera*, float)> s_SetFarClipPlane("VirelEngine.Camera::set_farClipPlane(System.Single)");
const InternalCall<bool(Camera*)> s_GetOrthographic("VirelEngine.Camera::get_orthographic()");
const InternalCall<void(Camera*, bool)> s_SetOrthographic("VirelEngine.Camera::set_orthographic(System.Boolean)");
const InternalCall<float(Camera*)> s_GetOrthographicSize("VirelEngine.Camera::get_orthographicSize()");
const InternalCall<void(Camera*, float)>
    s_SetOrthographicSize("VirelEngine.Camera::set_orthographicSize(System.Single)");
const InternalCall<float(Camera*)> s_GetDepth("VirelEngine.Camera::get_depth()");
const InternalCall<float(Camera*)> s_GetAspect("VirelEngine.Camera::get_aspect()");
const InternalCall<void(Camera*, float)> s_SetAspect("VirelEngine.Camera::set_aspect(System.Single)");
const InternalCall<int32_t(Camera*)> s_GetCullingMask("VirelEngine.Camera::get_cullingMask()");
const InternalCall<void(Camera*, int32_t)> s_SetCullingMask("VirelEngine.Camera::set_cullingMask(System.Int32)");
const InternalCall<int32_t(Camera*)> s_GetEventMask("VirelEngine.Camera::get_eventMask()");
// The INTERNAL_ forms return void and carry the struct through a pointer, for reading as well as
// for writing.
const InternalCall<void(Camera*, Color*)>
    s_GetBackgroundColor("VirelEngine.Camera::INTERNAL_get_backgroundColor(VirelEngine.Color&)");
const InternalCall<void(Camera*, Color*)>
    s_SetBackgroundColor("VirelEngine.Camera::INTERNAL_set_backgroundColor(VirelEngine.Color&)");
// The enum CameraClearFlags crosses as a plain int32_t, though the setter's string still has to
// spell the enum's name.
const InternalCall<int32_t(Camera*)> s_GetClearFlags("VirelEngine.Camera::get_clearFlags()");
const InternalCall<void(Camera*, int32_t)>
    s_SetClearFlags("VirelEngine.Camera::set_clearFlags(VirelEngine.CameraClearFlags)");
// A texture is an object reference, so it is passed and returned as a pointer with no INTERNAL_
// form.
const InternalCall<RenderTexture*(Camera*)> s_GetTargetTexture("VirelEngine.Camera::get_targetTexture()");
const InternalCall<void(Camera*, RenderTexture*)>
    s_SetTargetTexture("VirelEngine.Camera::set_targetTexture(VirelEngine.RenderTexture)");
const InternalCall<int32_t(Camera*)> s_GetTargetDisplay("VirelEngine.Camera::get_targetDisplay()");
const InternalCall<Camera*()> s_GetMain("VirelEngine.Camera::get_main()");
const InternalCall<Camera*()> s_GetCurrent("VirelEngine.Camera::get_current()");
const InternalCall<int32_t()> s_GetAllCamerasCount("VirelEngine.Camera::get_allCamerasCount()");
// The caller supplies the array; the call returns an int32_t and not a new array.
const InternalCall<int32_t(OzmirtArray*)> s_GetAllCameras("VirelEngine.Camera::GetAllCameras(VirelEngine.Camera[])");

const InternalCall<void(Camera*, Rect*)>
    s_GetPixelRect("VirelEngine.Camera::INTERNAL_get_pixelRect(VirelEngine.Rect&)");
const InternalCall<void(Camera*, Matrix4x4*)>
    s_GetWorldToCameraMatrix("VirelEngine.Camera::INTERNAL_get_worldToCameraMatrix(VirelEngine.Matrix4x4&)");
const InternalCall<void(Camera*, Matrix4x4*)>
    s_SetWorldToCameraMatrix("VirelEngine.Camera::INTERNAL_set_worldToCameraMatrix(VirelEngine.Matrix4x4&)");
const InternalCall<void(Camera*, Matrix4x4*)>
    s_SetProjectionMatrix("VirelEngine.Camera::INTERNAL_set_projectionMatrix(VirelEngine.Matrix4x4&)");
// The INTERNAL_CALL_ names are static in form, so here the camera is listed in the string as the
// first parameter. Inputs come next and the result pointer is last, which is the order
// CallForValue relies on.
const InternalCall<void(Camera*, Vector3*, Vector3*)>
    s_ScreenToWorldPoint("VirelEngine.Camera::INTERNAL_CALL_ScreenToWorldPoint(VirelEngine.Camera,VirelEngine.Vector3&,"
                         "VirelEngine.Vector3&)");
const InternalCall<void(Camera*, Vector3*, Vector3*)>
    s_ScreenToViewportPoint("VirelEngine.Camera::INTERNAL_CALL_ScreenToViewportPoint(VirelEngine.Camera,VirelEngine."
                            "Vector3&,VirelEngine.Vector3&)");
const InternalCall<void(Camera*, Vector3*, Ray*)> s_ScreenPointToRay(
    "VirelEngine.Camera::INTERNAL_CALL_ScreenPointToRay(VirelEngine.Camera,VirelEngine.Vector3&,VirelEngine.Ray&)");
const InternalCall<void(Camera*, Vector4*, Matrix4x4*)>
    s_CalculateObliqueMatrix("VirelEngine.Camera::INTERNAL_CALL_CalculateObliqueMatrix(VirelEngine.Camera,"
                             "VirelEngine.Vector4&,VirelEngine.Matrix4x4&)");
// The ray goes by address, but the hit comes back as an ordinary return value because GameObject
// is a reference; there is no result pointer at the end.
const InternalCall<GameObject*(Camera*, Ray*, float, int32_t)>
    s_RaycastTry("VirelEngine.Camera::INTERNAL_CALL_RaycastTry(VirelEngine.Camera,VirelEngine.Ray&,System.Single,"
                 "System.Int32)");
const InternalCall<GameObject*(Camera*, Ray*, float, int32_t)>
    s_RaycastTry2D("VirelEngine.Camera::INTERNAL_CALL_RaycastTry2D(VirelEngine.Camera,VirelEngine.Ray&,System.Single,"
                   "System.Int32)");
const InternalCall<void(Camera*)> s_Render("VirelEngine.Camera::Render()");
// Belongs to GUILayer, so self is a layer and not a camera.
const InternalCall<GUIElement*(GUILayer*, Vector3*)>
    s_HitTest("VirelEngine.GUILayer::INTERNAL_CALL_HitTest(VirelEngine.GUILayer,VirelEngine.Vector3&)");

// Serves as the .ctor of both GUIElement and GUILayer, which add nothing to Behaviour's
// construction. Taking a Behaviour pointer lets one function fit both classes.
void ConstructBehaviour(Behaviour* self)
{
    Behaviour::Construct(self);
}
} // namespace

// A camera sets up nothing of its own here; construction is just the base class's step.
void Camera::Construct(Camera* self)
{
    Behaviour::Construct(self);
}

float Camera::GetFieldOfView(Camera* self)
{
    return s_GetFieldOfView(self);
}
void Camera::SetFieldOfView(Camera* self, float degrees)
{
    s_SetFieldOfView(self, degrees);
}
float Camera::GetNearClipPlane(Camera* self)
{
    return s_GetNearClipPlane(self);
}
void Camera::SetNearClipPlane(Camera* self, float distance)
{
    s_SetNearClipPlane(self, distance);
}
float Camera::GetFarClipPlane(Camera* self)
{
    return s_GetFarClipPlane(self);
}
void Camera::SetFarClipPlane(Camera* self, float distance)
{
    s_SetFarClipPlane(self, distance);
}
bool Camera::GetOrthographic(Camera* self)
{
    return s_GetOrthographic(self);
}
void Camera::SetOrthographic(Camera* self, bool orthographic)
{
    s_SetOrthographic(self, orthographic);
}
float Camera::GetOrthographicSize(Camera* self)
{
    return s_GetOrthographicSize(self);
}
void Camera::SetOrthographicSize(Camera* self, float size)
{
    s_SetOrthographicSize(self, size);
}
float Camera::GetDepth(Camera* self)
{
    return s_GetDepth(self);
}
float Camera::GetAspect(Camera* self)
{
    return s_GetAspect(self);
}
void Camera::SetAspect(Camera* self, float aspect)
{
    s_SetAspect(self, aspect);
}
int32_t Camera::GetCullingMask(Camera* self)
{
    return s_GetCullingMask(self);
}
void Camera::SetCullingMask(Camera* self, int32_t mask)
{
    s_SetCullingMask(self, mask);
}
int32_t Camera::GetEventMask(Camera* self)
{
    return s_GetEventMask(self);
}
// CallForValue supplies the storage for the result, passes its address as the last argument and
// returns what the native side wrote there. The getters and conversions below that return a struct
// work the same way.
Color Camera::GetBackgroundColor(Camera* self)
{
    return CallForValue<Color>(s_GetBackgroundColor, self);
}
// The colour is this function's own copy, so its address is valid until the call returns, and
// anything the native side wrote through it would not reach the caller. The matrix setters below
// follow the same pattern.
void Camera::SetBackgroundColor(Camera* self, Color color)
{
    s_SetBackgroundColor(self, &color);
}
int32_t Camera::GetClearFlags(Camera* self)
{
    return s_GetClearFlags(self);
}
void Camera::SetClearFlags(Camera* self, int32_t flags)
{
    s_SetClearFlags(self, flags);
}
RenderTexture* Camera::GetTargetTexture(Camera* self)
{
    return s_GetTargetTexture(self);
}
void Camera::SetTargetTexture(Camera* self, RenderTexture* texture)
{
    s_SetTargetTexture(self, texture);
}
int32_t Camera::GetTargetDisplay(Camera* self)
{
    return s_GetTargetDisplay(self);
}
Camera* Camera::GetMain()
{
    return s_GetMain();
}
Camera* Camera::GetCurrent()
{
    return s_GetCurrent();
}
int32_t Camera::GetAllCamerasCount()
{
    return s_GetAllCamerasCount();
}
// The array comes from the caller, who can size it with GetAllCamerasCount beforehand; the number
// returned is whatever the native call reports.
int32_t Camera::GetAllCameras(OzmirtArray* cameras)
{
    return s_GetAllCameras(cameras);
}

Rect Camera::GetPixelRect(Camera* self)
{
    return CallForValue<Rect>(s_GetPixelRect, self);
}
Matrix4x4 Camera::GetWorldToCameraMatrix(Camera* self)
{
    return CallForValue<Matrix4x4>(s_GetWorldToCameraMatrix, self);
}
void Camera::SetWorldToCameraMatrix(Camera* self, Matrix4x4 matrix)
{
    s_SetWorldToCameraMatrix(self, &matrix);
}
void Camera::SetProjectionMatrix(Camera* self, Matrix4x4 matrix)
{
    s_SetProjectionMatrix(self, &matrix);
}
// The address of the screen point is passed explicitly and the Ray's address is appended after it,
// matching the order camera, input, result in the call's signature.
Ray Camera::ScreenPointToRay(Camera* self, Vector3 screen)
{
    return CallForValue<Ray>(s_ScreenPointToRay, self, &screen);
}
Vector3 Camera::ScreenToWorldPoint(Camera* self, Vector3 screen)
{
    return CallForValue<Vector3>(s_ScreenToWorldPoint, self, &screen);
}
Vector3 Camera::ScreenToViewportPoint(Camera* self, Vector3 screen)
{
    return CallForValue<Vector3>(s_ScreenToViewportPoint, self, &screen);
}
// Returns the matrix to the caller and does not install it; making the camera use it takes a
// separate SetProjectionMatrix call.
Matrix4x4 Camera::CalculateObliqueMatrix(Camera* self, Vector4 clipPlane)
{
    return CallForValue<Matrix4x4>(s_CalculateObliqueMatrix, self, &clipPlane);
}
// The ray is passed as the address of the local copy, while distance and mask go by value. The
// returned object needs no CallForValue, being a plain pointer.
GameObject* Camera::RaycastTry(Camera* self, Ray ray, float distance, int32_t layerMask)
{
    return s_RaycastTry(self, &ray, distance, layerMask);
}
GameObject* Camera::RaycastTry2D(Camera* self, Ray ray, float distance, int32_t layerMask)
{
    return s_RaycastTry2D(self, &ray, distance, layerMask);
}
void Camera::Render(Camera* self)
{
    s_Render(self);
}

// Takes the position by value so that scripts pass an ordinary Vector3; only the native call sees
// an address.
GUIElement* GUILayer::HitTest(GUILayer* self, Vector3 screenPosition)
{
    return s_HitTest(self, &screenPosition);
}
} // namespace VirelEngine

// Declares the two GUI classes from scratch but only adds members to Camera, whose class object
// must already exist. The GUI part comes first and does not depend on Camera, so it still takes
// effect when the function returns early.
void DeclareCameraClasses(OzmirtImage* image)
{
    using namespace VirelEngine;
    using namespace ozmirt;
    // Behaviour is the base of both classes and Vector3 is the parameter type of HitTest, so
    // without either one neither class is declared.
    if (Behaviour::s_Class != nullptr && Vector3::s_Class != nullptr)
    {
        const uint32_t sealed = kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed;
        GUIElement::s_Class = DeclareClass(image, "VirelEngine", "GUIElement", Behaviour::s_Class, sizeof(GUIElement));
        // DeclareClass may give null, so the constructor is added only to a class that was really
        // made.
        if (GUIElement::s_Class != nullptr)
            AddInstanceMethod<&ConstructBehaviour>(GUIElement::s_Class, ".ctor");
        // Unlike GUIElement, GUILayer is declared with explicit flags that seal it, so scripts
        // cannot derive from it.
        GUILayer::s_Class =
            DeclareClass(image, "VirelEngine", "GUILayer", Behaviour::s_Class, sizeof(GUILayer), sealed);
        // GUIElement is needed too because HitTest returns it. If only GUIElement failed, GUILayer
        // would still exist as a class but have neither constructor nor HitTest.
        if (GUILayer::s_Class != nullptr && GUIElement::s_Class != nullptr)
        {
            AddInstanceMethod<&ConstructBehaviour>(GUILayer::s_Class, ".ctor");
            AddInstanceMethod<&GUILayer::HitTest>(GUILayer::s_Class, "HitTest");
        }
    }
    OzmirtClass* camera = Camera::s_Class;
    if (camera == nullptr)
        return;
    // Kept for the members below whose managed types are written out by hand.
    OzmirtType* int32 = TypeOf(CorlibClass("System", "Int32"));
    AddInstanceMethod<&Camera::GetFieldOfView>(camera, "get_fieldOfView");
    AddInstanceMethod<&Camera::SetFieldOfView>(camera, "set_fieldOfView");
    AddInstanceMethod<&Camera::GetNearClipPlane>(camera, "get_nearClipPlane");
    AddInstanceMethod<&Camera::SetNearClipPlane>(camera, "set_nearClipPlane");
    AddInstanceMethod<&Camera::GetFarClipPlane>(camera, "get_farClipPlane");
    AddInstanceMethod<&Camera::SetFarClipPlane>(camera, "set_farClipPlane");
    AddInstanceMethod<&Camera::GetOrthographic>(camera, "get_orthographic");
    AddInstanceMethod<&Camera::SetOrthographic>(camera, "set_orthographic");
    AddInstanceMethod<&Camera::GetOrthographicSize>(camera, "get_orthographicSize");
    AddInstanceMethod<&Camera::SetOrthographicSize>(camera, "set_orthographicSize");
    AddInstanceMethod<&Camera::GetDepth>(camera, "get_depth");
    AddInstanceMethod<&Camera::GetAspect>(camera, "get_aspect");
    AddInstanceMethod<&Camera::SetAspect>(camera, "set_aspect");
    AddInstanceMethod<&Camera::GetCullingMask>(camera, "get_cullingMask");
    AddInstanceMethod<&Camera::SetCullingMask>(camera, "set_cullingMask");
    AddInstanceMethod<&Camera::GetEventMask>(camera, "get_eventMask");
    // Colour accessors need Color's class for their signatures; without it just these two are left
    // out and the rest of the camera is still declared. The RenderTexture, Rect and Matrix4x4
    // checks below work alike.
    if (Color::s_Class != nullptr)
    {
        AddInstanceMethod<&Camera::GetBackgroundColor>(camera, "get_backgroundColor");
        AddInstanceMethod<&Camera::SetBackgroundColor>(camera, "set_backgroundColor");
    }
    // The types are given by hand here: the flags are declared to the runtime as System.Int32 and
    // not as the CameraClearFlags enum that the native setter's name mentions. The return type
    // comes first, then the parameter list, which is empty for the getter.
    AddInstanceMethodTyped<&Camera::GetClearFlags>(camera, "get_clearFlags", int32, {});
    AddInstanceMethodTyped<&Camera::SetClearFlags>(camera, "set_clearFlags", TypeOf(CorlibClass("System", "Void")),
                                                   {int32});
    if (RenderTexture::s_Class != nullptr)
    {
        AddInstanceMethod<&Camera::GetTargetTexture>(camera, "get_targetTexture");
        AddInstanceMethod<&Camera::SetTargetTexture>(camera, "set_targetTexture");
    }
    AddInstanceMethod<&Camera::GetTargetDisplay>(camera, "get_targetDisplay");
    AddStaticMethod<&Camera::GetMain>(camera, "get_main");
    AddStaticMethod<&Camera::GetCurrent>(camera, "get_current");
    AddStaticMethod<&Camera::GetAllCamerasCount>(camera, "get_allCamerasCount");
    // The C++ parameter is a bare OzmirtArray pointer that does not tell its element type, so the
    // signature is spelled out: the array class of rank 1 over Camera, which is Camera[] to
    // scripts.
    AddStaticMethodTyped<&Camera::GetAllCameras>(camera, "GetAllCameras", int32,
                                                 {TypeOf(ozmirt_array_class_get(camera, 1))});
    if (Rect::s_Class != nullptr)
        AddInstanceMethod<&Camera::GetPixelRect>(camera, "get_pixelRect");
    // Three of these take a matrix and two return one, CalculateObliqueMatrix being in the second
    // group, so all four depend on the class.
    if (Matrix4x4::s_Class != nullptr)
    {
        AddInstanceMethod<&Camera::GetWorldToCameraMatrix>(camera, "get_worldToCameraMatrix");
        AddInstanceMethod<&Camera::SetWorldToCameraMatrix>(camera, "set_worldToCameraMatrix");
        AddInstanceMethod<&Camera::SetProjectionMatrix>(camera, "set_projectionMatrix");
        AddInstanceMethod<&Camera::CalculateObliqueMatrix>(camera, "CalculateObliqueMatrix");
    }
    AddInstanceMethod<&Camera::ScreenPointToRay>(camera, "ScreenPointToRay");
    AddInstanceMethod<&Camera::ScreenToWorldPoint>(camera, "ScreenToWorldPoint");
    AddInstanceMethod<&Camera::ScreenToViewportPoint>(camera, "ScreenToViewportPoint");
    // Assembly access corresponds to C#'s internal, so ordinary script code in other assemblies
    // cannot call the two raycasts directly.
    AddInstanceMethod<&Camera::RaycastTry>(camera, "RaycastTry", kOzmirtMethodAttrAssembly);
    AddInstanceMethod<&Camera::RaycastTry2D>(camera, "RaycastTry2D", kOzmirtMethodAttrAssembly);
    AddInstanceMethod<&Camera::Render>(camera, "Render");
}
