#pragma once
// Small helpers around the graphics device's matrices that camera rendering and blits use: the
// six world-space clip planes of the device's view and projection as shader values, scopes that
// save the device's matrices (or its single-pass stereo mode) and put them back on every path
// out, the orthographic set-ups of full-screen and pixel-rectangle drawing, and the render state
// that a render outside the camera loop, or a pass inside it, saves and puts back.
//
// Threads: main thread, on the main thread's device (GetGfxDevice). The scopes must not outlive
// the device they were opened on.

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

class CameraStackState;
class GfxDevice;
class RenderTexture;
class ShaderPassState;
struct RenderSurfaceBase;

// Writes the planes of the device's projection times view to "virel_CameraWorldClipPlanes0"
// to "virel_CameraWorldClipPlanes5".
void UpdateCameraClipPlaneParams(GfxDevice& device);

// Saves the device's world, view and projection matrices; on exit restores projection, view and
// world, then the clip-plane values.
class DeviceMatricesScope
{
public:
    DeviceMatricesScope();
    ~DeviceMatricesScope();
    DeviceMatricesScope(const DeviceMatricesScope&) = delete;
    DeviceMatricesScope& operator=(const DeviceMatricesScope&) = delete;

private:
    Matrix4x4f m_World;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
};

// The same for the view and projection only.
class DeviceViewProjectionScope
{
public:
    DeviceViewProjectionScope();
    ~DeviceViewProjectionScope();
    DeviceViewProjectionScope(const DeviceViewProjectionScope&) = delete;
    DeviceViewProjectionScope& operator=(const DeviceViewProjectionScope&) = delete;

private:
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
};

// Turns the device's single-pass stereo off for the scope when it is on, and back on at exit.
class SinglePassStereoSuspendScope
{
public:
    SinglePassStereoSuspendScope();
    ~SinglePassStereoSuspendScope();
    SinglePassStereoSuspendScope(const SinglePassStereoSuspendScope&) = delete;
    SinglePassStereoSuspendScope& operator=(const SinglePassStereoSuspendScope&) = delete;

private:
    int m_SuspendedMode;
};

// Projection ortho(0, 1, 0, 1, near, far) and an identity view.
void SetFullScreenOrthoProjection(float nearClip, float farClip);
// Projection ortho(x, x + width, y, y + height, -1, 100), and an identity view when asked.
void SetOrthoProjectionForRect(const Rectf& rect, bool setIdentityView);
// The rectangle rounded as pixel rectangles are (edges kept adjacent) and set as the viewport.
void SetViewportFromRect(const Rectf& rect);

// The render state: viewport, scissor, the active render target (a render texture, or the back
// buffer for null, with the surfaces it was bound with), sRGB write, the current camera with its
// stack state, and the device's world, view and projection matrices.
struct GraphicsStateSnapshot
{
    RectInt viewport;
    RectInt scissor;
    bool scissorEnabled;
    RenderTexture* activeTexture;
    RenderSurfaceBase* activeColor;
    RenderSurfaceBase* activeDepth;
    bool sRGBWrite;
    int32_t cameraID;
    CameraStackState* stackState;
    bool cameraRecorded; // whether the camera was being rendered (in the RenderingCameraRecord)
    Matrix4x4f world;
    Matrix4x4f view;
    Matrix4x4f projection;
};
void SaveGraphicsState(GraphicsStateSnapshot& state);
// Makes the saved camera current again and sets its render up again (its own matrices, flags 0),
// then puts back the target, sRGB write, viewport, scissor (or none) and the matrices, and
// refreshes the camera clip planes.
void RestoreGraphicsState(const GraphicsStateSnapshot& state, ShaderPassState& passState);
