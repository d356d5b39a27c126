/*
 * Saves and restores graphics device state around nested rendering, and sets up simple
 * orthographic views. The scope types capture state in their constructors and put it back in their
 * destructors, so they must be nested like the drawing they surround. SaveGraphicsState and
 * RestoreGraphicsState do the same by hand for a wider set: camera, render target, viewport,
 * scissor and matrices. Where matrices are restored, the clip-plane shader values are rebuilt
 * last, because they are computed from the device's current projection and view.
 */
#include "Runtime/Camera/CameraDeviceScopes.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraMath.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderingCameraRecord.h"

void UpdateCameraClipPlaneParams(GfxDevice& device)
{
    int firstPlane = 0;
    // Finds the slot of the first plane; the others follow it in order. With a first slot of 10,
    // plane 2 is written to vector 12. If the parameter is not found, nothing is written.
    if (!FindBuiltinVectorParam("virel_CameraWorldClipPlanes0", &firstPlane))
        return;
    // The planes' normals are normalised safely: a degenerate far plane stays zero.
    Plane planes[kPlaneFrustumCount];
    // Reads the matrices back from the device, so callers must set both projection and view before
    // calling.
    ExtractProjectionPlanes(device.GetProjectionMatrix() * device.GetViewMatrix(), planes);
    BuiltinShaderParams& builtins = device.GetBuiltinParams();
    for (int i = 0; i < kPlaneFrustumCount; ++i)
        builtins.vectors[firstPlane + i] =
            Vector4f(planes[i].normal.x, planes[i].normal.y, planes[i].normal.z, planes[i].distance);
    // The vectors are written straight into the array, so the change has to be flagged by hand.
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

// Does not save the world matrix. As restoring the view resets it, code that needs a particular
// world matrix after this scope must set it again or use DeviceMatricesScope.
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
    // A mode of 0 means there is nothing to suspend, and the destructor makes the same test, so
    // neither end touches the device then.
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
    // Maps the unit square to the whole viewport: the point (0.5, 0.5) lands in its centre.
    projection.MakeOrtho(0.0f, 1.0f, 0.0f, 1.0f, nearClip, farClip);
    GfxDevice& device = GetGfxDevice();
    device.SetProjectionMatrix(projection);
    device.SetViewMatrix(Matrix4x4f::identity);
}

void SetOrthoProjectionForRect(const Rectf& rect, bool setIdentityView)
{
    Matrix4x4f projection;
    // A rect with x 10 and width 200 gives left 10 and right 210. The rect's y becomes the bottom
    // edge, so y grows upwards.
    projection.MakeOrtho(rect.x, rect.x + rect.width, rect.y, rect.y + rect.height, -1.0f, 100.0f);
    GfxDevice& device = GetGfxDevice();
    device.SetProjectionMatrix(projection);
    // When false, the current view stays in force and the rect is taken in that view's space.
    if (setIdentityView)
        device.SetViewMatrix(Matrix4x4f::identity);
}

void SetViewportFromRect(const Rectf& rect)
{
    GetGfxDevice().SetViewport(ToRectInt(rect));
}

void SaveGraphicsState(GraphicsStateSnapshot& state)
{
    GfxDevice& device = GetGfxDevice();
    state.viewport = device.GetViewport();
    state.scissor = device.GetScissorRect();
    state.scissorEnabled = device.IsScissorEnabled();
    state.activeTexture = RenderTexture::GetActive();
    state.activeColor = device.GetActiveRenderColorSurface(0);
    state.activeDepth = device.GetActiveRenderDepthSurface();
    state.sRGBWrite = device.GetSRGBWrite();
    CameraRenderManager* manager = GetCameraRenderManager();
    Camera* current = manager != nullptr ? manager->GetCurrentCamera() : nullptr;
    // Kept as an id and not a pointer, so a camera destroyed before the restore is looked up as
    // missing and not dereferenced. With no current camera the id is 0.
    state.cameraID = current != nullptr ? current->GetInstanceID() : 0;
    state.stackState = manager != nullptr ? manager->GetCurrentStackState() : nullptr;
    state.cameraRecorded = GetRenderingCameraRecord() != nullptr;
    state.world = device.GetWorldMatrix();
    state.view = device.GetViewMatrix();
    state.projection = device.GetProjectionMatrix();
}

// The order matters: the camera comes first because its SetupRender changes device state, then the
// render target, then the viewport and scissor that belong to that target, and the saved matrices
// last, over those the camera set.
void RestoreGraphicsState(const GraphicsStateSnapshot& state, ShaderPassState& passState)
{
    // The id may no longer name a camera. The manager then gets a null camera with the saved stack
    // state, and SetupRender is skipped.
    Object* object = Object::IDToPointer(state.cameraID);
    Camera* camera = object != nullptr && object->Is<Camera>() ? static_cast<Camera*>(object) : nullptr;
    if (CameraRenderManager* manager = GetCameraRenderManager())
        manager->SetCurrentCamera(camera, state.stackState);
    // Nothing was recorded at the time of the save, so a record left by the rendering in between
    // is dropped.
    if (!state.cameraRecorded)
        ClearRenderingCameraRecord();
    // The camera that was being drawn gets its built-in values back.
    if (camera != nullptr)
        camera->SetupRender(passState, 0);
    GfxDevice& device = GetGfxDevice();
    // A texture drawn with another target's depth (the camera's, say) gets that depth back, as
    // long as the texture still has the surfaces it was bound with.
    RenderTexture* texture = state.activeTexture;
    // A local copy, because the surfaces call takes the address of a pointer and the snapshot is
    // const. If a texture with its own depth A was bound with depth B, the surfaces call binds B
    // again; if the depths match, plain SetActive is enough.
    RenderSurfaceBase* color = state.activeColor;
    if (texture != nullptr && color != nullptr && texture->GetColorSurface() == color && state.activeDepth != nullptr &&
        texture->GetDepthSurface() != state.activeDepth)
        RenderTexture::SetActiveSurfaces(1, &color, state.activeDepth, texture, 0, -1, -1, 0);
    else
        RenderTexture::SetActive(texture);
    device.SetSRGBWrite(state.sRGBWrite);
    // Set after the target is bound, so that binding cannot override the saved viewport.
    device.SetViewport(state.viewport);
    if (state.scissorEnabled)
        device.SetScissorRect(state.scissor);
    else
        device.DisableScissor();
    device.SetProjectionMatrix(state.projection);
    device.SetViewMatrix(state.view);
    device.SetWorldMatrix(state.world);
    // Needs the restored projection and view, so it must stay after them.
    UpdateCameraClipPlaneParams(device);
}
