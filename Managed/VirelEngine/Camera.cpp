#include "Managed/VirelEngine/Camera.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/Quaternion.h"

#include <cmath>
#include <cstddef>

namespace VirelEngine
{
OzmirtClass* Camera::s_Class = nullptr;

namespace
{
const InternalCall<int32_t()> s_ScreenWidth("VirelEngine.Screen::get_width()");
const InternalCall<int32_t()> s_ScreenHeight("VirelEngine.Screen::get_height()");
const InternalCall<void(Transform*, Vector3*)>
    s_GetPosition("VirelEngine.Transform::INTERNAL_get_position(VirelEngine.Vector3&)");
const InternalCall<void(Transform*, Quaternion*)>
    s_GetRotation("VirelEngine.Transform::INTERNAL_get_rotation(VirelEngine.Quaternion&)");

constexpr float kDegreesToRadians = 3.14159265358979f / 180.0f;

// The pixel as -1..1 across the screen; a screen without size counts as one pixel.
void ScreenToViewport(Vector3 screen, float* x, float* y)
{
    const float width = float(s_ScreenWidth() > 0 ? s_ScreenWidth() : 1);
    const float height = float(s_ScreenHeight() > 0 ? s_ScreenHeight() : 1);
    *x = screen.x / width * 2.0f - 1.0f;
    *y = screen.y / height * 2.0f - 1.0f;
}

// The point under the viewport position at distance `depth` along the view, in camera space.
Vector3 CameraSpacePoint(Camera* self, float x, float y, float depth)
{
    const float aspect = Camera::GetAspect(self);
    if (self->m_Orthographic)
        return Vector3(x * self->m_OrthographicSize * aspect, y * self->m_OrthographicSize, depth);
    const float tangent = std::tan(self->m_FieldOfView * 0.5f * kDegreesToRadians);
    return Vector3(x * tangent * aspect * depth, y * tangent * depth, depth);
}

Vector3 ToWorld(Camera* self, Vector3 local)
{
    Transform* transform = Component::GetTransform(self);
    Vector3 position(0.0f, 0.0f, 0.0f);
    Quaternion rotation = Quaternion::identity();
    s_GetPosition(transform, &position);
    s_GetRotation(transform, &rotation);
    const Vector3 turned = rotation * local;
    return Vector3(position.x + turned.x, position.y + turned.y, position.z + turned.z);
}

template <typename T, T Camera::*Field> T Get(Camera* self)
{
    return self->*Field;
}
template <typename T, T Camera::*Field> void Set(Camera* self, T value)
{
    self->*Field = value;
}
Camera* GetCurrent()
{
    return nullptr;
}
} // namespace

void Camera::Construct(Camera* self)
{
    MonoBehaviour::Construct(self);
    self->m_FieldOfView = 60.0f;
    self->m_NearClipPlane = 0.3f;
    self->m_FarClipPlane = 1000.0f;
    self->m_OrthographicSize = 5.0f;
    self->m_Aspect = 0.0f;
    self->m_ClearFlags = 1;
    self->m_BackgroundColor = Color(0.19f, 0.3f, 0.47f, 0.0f);
}

float Camera::GetAspect(Camera* self)
{
    if (self->m_Aspect > 0.0f)
        return self->m_Aspect;
    const int32_t width = s_ScreenWidth();
    const int32_t height = s_ScreenHeight();
    return width > 0 && height > 0 ? float(width) / float(height) : 1.0f;
}

Ray Camera::ScreenPointToRay(Camera* self, Vector3 screen)
{
    float x = 0.0f;
    float y = 0.0f;
    ScreenToViewport(screen, &x, &y);
    const Vector3 nearPoint = ToWorld(self, CameraSpacePoint(self, x, y, self->m_NearClipPlane));
    const Vector3 farPoint = ToWorld(self, CameraSpacePoint(self, x, y, self->m_FarClipPlane));
    return Ray(nearPoint, Vector3(farPoint.x - nearPoint.x, farPoint.y - nearPoint.y, farPoint.z - nearPoint.z));
}

Vector3 Camera::ScreenToWorldPoint(Camera* self, Vector3 screen)
{
    float x = 0.0f;
    float y = 0.0f;
    ScreenToViewport(screen, &x, &y);
    return ToWorld(self, CameraSpacePoint(self, x, y, screen.z));
}
} // namespace VirelEngine

void DeclareCameraClasses(OzmirtImage* image)
{
    using namespace VirelEngine;
    using namespace ozmirt;
    (void)image;
    OzmirtClass* camera = Camera::s_Class;
    if (camera == nullptr)
        return;
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    AddField(camera, "m_FieldOfView", floatType, FieldOffset(&Camera::m_FieldOfView));
    AddField(camera, "m_NearClipPlane", floatType, FieldOffset(&Camera::m_NearClipPlane));
    AddField(camera, "m_FarClipPlane", floatType, FieldOffset(&Camera::m_FarClipPlane));
    AddField(camera, "m_Orthographic", boolType, FieldOffset(&Camera::m_Orthographic));
    AddField(camera, "m_OrthographicSize", floatType, FieldOffset(&Camera::m_OrthographicSize));
    AddField(camera, "m_Aspect", floatType, FieldOffset(&Camera::m_Aspect));
    AddField(camera, "m_ClearFlags", intType, FieldOffset(&Camera::m_ClearFlags));
    if (Color::s_Class != nullptr)
        AddField(camera, "m_BackgroundColor", TypeOf(Color::s_Class), FieldOffset(&Camera::m_BackgroundColor));
    AddInstanceMethod<&Get<float, &Camera::m_FieldOfView>>(camera, "get_fieldOfView");
    AddInstanceMethod<&Set<float, &Camera::m_FieldOfView>>(camera, "set_fieldOfView");
    AddInstanceMethod<&Get<float, &Camera::m_NearClipPlane>>(camera, "get_nearClipPlane");
    AddInstanceMethod<&Set<float, &Camera::m_NearClipPlane>>(camera, "set_nearClipPlane");
    AddInstanceMethod<&Get<float, &Camera::m_FarClipPlane>>(camera, "get_farClipPlane");
    AddInstanceMethod<&Set<float, &Camera::m_FarClipPlane>>(camera, "set_farClipPlane");
    AddInstanceMethod<&Get<bool, &Camera::m_Orthographic>>(camera, "get_orthographic");
    AddInstanceMethod<&Set<bool, &Camera::m_Orthographic>>(camera, "set_orthographic");
    AddInstanceMethod<&Get<float, &Camera::m_OrthographicSize>>(camera, "get_orthographicSize");
    AddInstanceMethod<&Set<float, &Camera::m_OrthographicSize>>(camera, "set_orthographicSize");
    AddInstanceMethod<&Camera::GetAspect>(camera, "get_aspect");
    AddInstanceMethod<&Set<float, &Camera::m_Aspect>>(camera, "set_aspect");
    AddInstanceMethod<&Get<int32_t, &Camera::m_ClearFlags>>(camera, "get_clearFlags");
    AddInstanceMethod<&Set<int32_t, &Camera::m_ClearFlags>>(camera, "set_clearFlags");
    AddInstanceMethod<&Get<Color, &Camera::m_BackgroundColor>>(camera, "get_backgroundColor");
    AddInstanceMethod<&Set<Color, &Camera::m_BackgroundColor>>(camera, "set_backgroundColor");
    AddInstanceMethod<&Camera::ScreenPointToRay>(camera, "ScreenPointToRay");
    AddInstanceMethod<&Camera::ScreenToWorldPoint>(camera, "ScreenToWorldPoint");
    AddStaticMethod<&GetCurrent>(camera, "get_current");
}
