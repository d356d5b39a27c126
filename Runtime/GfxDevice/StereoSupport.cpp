#include "Runtime/GfxDevice/StereoSupport.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"

#include <cstring>

void DefaultGfxDeviceImpl::SetStereoMatrix(int eye, int type, const Matrix4x4f& matrix)
{
    // The stereo block keeps the matrices; the device's builtins follow the active eye.
    (void)eye;
    (void)type;
    (void)matrix;
}

void DefaultGfxDeviceImpl::ApplyViewport(const RectInt& rect)
{
    if (m_Device != nullptr)
        m_Device->SetViewport(rect);
}

void DefaultGfxDeviceImpl::ApplyScissor(const RectInt& rect)
{
    if (m_Device != nullptr)
        m_Device->SetScissorRect(rect);
}

StereoSupport::StereoSupport() : m_Impl(&m_DefaultImpl), m_Device(nullptr)
{
    Reset();
}

void StereoSupport::Initialize(GfxDevice* device)
{
    m_Device = device;
    m_DefaultImpl.SetDevice(device);
    m_Impl = &m_DefaultImpl;
    Reset();
}

void StereoSupport::Reset()
{
    for (int eye = 0; eye < kEyeCount; ++eye)
    {
        for (int i = 0; i < kMatrixCount; ++i)
        {
            m_Matrices[eye][i] = Matrix4x4f::identity;
            m_SavedMatrices[eye][i] = Matrix4x4f::identity;
        }
        m_CameraPosition[eye] = Vector4f(0.0f, 0.0f, 0.0f, 1.0f);
        m_Viewports[eye] = RectInt{0, 0, 0, 0};
        m_ScissorRects[eye] = RectInt{0, 0, 0, 0};
    }
    m_NonStereoViewport = RectInt{0, 0, 0, 0};
    m_Saved = false;
    m_Enabled = false;
    m_CurrentEye = 0;
}

void StereoSupport::StoreMatrix(int eyeIndex, int type, const Matrix4x4f& matrix)
{
    Matrix4x4f* matrices = m_Matrices[eyeIndex];
    matrices[type] = matrix;
    if (type == kShaderMatView)
    {
        InvertAffineMatrix(matrix, matrices[kShaderMatInvView]);
        matrices[kShaderMatViewProj] = matrices[kShaderMatProj] * matrices[kShaderMatView];
    }
    else if (type == kShaderMatCameraToWorld)
    {
        const Vector3f position = matrix.GetPosition();
        m_CameraPosition[eyeIndex] = Vector4f(position.x, position.y, position.z, 1.0f);
    }
}

bool StereoSupport::SetMatrix(int eye, int type, const Matrix4x4f& matrix)
{
    switch (type)
    {
    case kShaderMatProj:
    case kShaderMatView:
    case kShaderMatWorldToCamera:
    case kShaderMatCameraToWorld:
    case kShaderMatCameraProjection:
    case kShaderMatCameraInvProjection:
        break;
    default:
        ErrorString("Trying to set an unsupported stereo matrix.");
        return false;
    }
    if (eye == kStereoscopicEyeBoth)
    {
        StoreMatrix(0, type, matrix);
        StoreMatrix(1, type, matrix);
    }
    else
    {
        StoreMatrix(EyeIndex(eye), type, matrix);
    }
    return true;
}

bool StereoSupport::GetMatrix(int eye, int type, Matrix4x4f& out) const
{
    switch (type)
    {
    case kShaderMatProj:
    case kShaderMatView:
    case kShaderMatViewProj:
    case kShaderMatWorldToCamera:
    case kShaderMatCameraToWorld:
    case kShaderMatCameraProjection:
    case kShaderMatCameraInvProjection:
        break;
    default:
        ErrorString("Trying to get an unsupported stereo matrix.");
        return false;
    }
    out = m_Matrices[EyeIndex(eye)][type];
    return true;
}

void StereoSupport::Recalculate(int eye)
{
    Matrix4x4f* matrices = m_Matrices[EyeIndex(eye)];
    InvertAffineMatrix(matrices[kShaderMatView], matrices[kShaderMatInvView]);
    matrices[kShaderMatViewProj] = matrices[kShaderMatProj] * matrices[kShaderMatView];
}

void StereoSupport::SaveMatrices()
{
    std::memcpy(m_SavedMatrices, m_Matrices, sizeof(m_Matrices));
    m_Saved = true;
}

void StereoSupport::RestoreMatrices()
{
    std::memcpy(m_Matrices, m_SavedMatrices, sizeof(m_Matrices));
}

void StereoSupport::SetViewport(int eye, const RectInt& rect)
{
    m_Viewports[EyeIndex(eye)] = rect;
}

void StereoSupport::SetScissorRects(const RectInt rects[2])
{
    m_ScissorRects[0] = rects[0];
    m_ScissorRects[1] = rects[1];
}

void StereoSupport::SetMode(int previousMode, int newMode)
{
    if (m_Device == nullptr || previousMode == newMode)
        return;
    if (previousMode == kStereoRenderingMultiPass)
        m_Device->SetViewport(m_NonStereoViewport);
    if (newMode == kStereoRenderingMultiPass)
    {
        m_NonStereoViewport = m_Device->GetNonStereoViewport();
        m_Impl->ApplyViewport(m_Viewports[m_CurrentEye]);
    }
}
