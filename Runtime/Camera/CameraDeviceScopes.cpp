#include "Runtime/Camera/CameraDeviceScopes.h"

#include "Runtime/Camera/CameraMath.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"

void UpdateCameraClipPlaneParams(GfxDevice& device)
{
    int firstPlane = 0;
    if (!FindBuiltinVectorParam("virel_CameraWorldClipPlanes0", &firstPlane))
        return;
    // The planes' normals are normalised safely: a degenerate far plane stays zero.
    Plane planes[kPlaneFrustumCount];
    ExtractProjectionPlanes(device.GetProjectionMatrix() * device.GetViewMatrix(), planes);
    BuiltinShaderParams& builtins = device.GetBuiltinParams();
    for (int i = 0; i < kPlaneFrustumCount; ++i)
        builtins.vectors[firstPlane + i] =
            Vector4f(planes[i].normal.x, planes[i].normal.y, planes[i].normal.z, planes[i].distance);
    builtins.dirty = true;
}

DeviceMatricesScope::DeviceMatricesScope()
{
    GfxDevice& device = GetGfxDevice();
    m_World = device.GetWorldMatrix();
    m_View = device.GetViewMatrix();
    m_Projection = device.GetProjectionMatrix();
}

DeviceMatricesScope::~DeviceMatricesScope()
{
    GfxDevice& device = GetGfxDevice();
    device.SetProjectionMatrix(m_Projection);
    // Setting the view resets the world matrix, so the world comes last.
    device.SetViewMatrix(m_View);
    device.SetWorldMatrix(m_World);
    UpdateCameraClipPlaneParams(device);
}

DeviceViewProjectionScope::DeviceViewProjectionScope()
{
    GfxDevice& device = GetGfxDevice();
    m_View = device.GetViewMatrix();
    m_Projection = device.GetProjectionMatrix();
}

DeviceViewProjectionScope::~DeviceViewProjectionScope()
{
    GfxDevice& device = GetGfxDevice();
    device.SetProjectionMatrix(m_Projection);
    device.SetViewMatrix(m_View);
    UpdateCameraClipPlaneParams(device);
}

SinglePassStereoSuspendScope::SinglePassStereoSuspendScope() : m_SuspendedMode(GetGfxDevice().GetStereoMode())
{
    if (m_SuspendedMode != 0)
        GetGfxDevice().SetStereoMode(0);
}

SinglePassStereoSuspendScope::~SinglePassStereoSuspendScope()
{
    if (m_SuspendedMode != 0)
        GetGfxDevice().SetStereoMode(m_SuspendedMode);
}

void SetFullScreenOrthoProjection(float nearClip, float farClip)
{
    Matrix4x4f projection;
    projection.MakeOrtho(0.0f, 1.0f, 0.0f, 1.0f, nearClip, farClip);
    GfxDevice& device = GetGfxDevice();
    device.SetProjectionMatrix(projection);
    device.SetViewMatrix(Matrix4x4f::identity);
}

void SetOrthoProjectionForRect(const Rectf& rect, bool setIdentityView)
{
    Matrix4x4f projection;
    projection.MakeOrtho(rect.x, rect.x + rect.width, rect.y, rect.y + rect.height, -1.0f, 100.0f);
    GfxDevice& device = GetGfxDevice();
    device.SetProjectionMatrix(projection);
    if (setIdentityView)
        device.SetViewMatrix(Matrix4x4f::identity);
}

void SetViewportFromRect(const Rectf& rect)
{
    GetGfxDevice().SetViewport(ToRectInt(rect));
}
