#pragma once
// StereoSupport: the per-eye matrices, viewports and scissor rectangles that a device keeps
// for stereo rendering, and the single-pass implementation through which they reach the
// device. Owned by its device and used on the thread that owns the device; the device's stereo
// slots are its only callers.
//
// Matrices are indexed by builtin matrix index: 0 projection (as the device uses it), 1 view,
// 2 inverse view, 3 view-projection, 4 world-to-camera, 5 camera-to-world, 16 camera
// projection, 17 camera inverse projection.

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// The layout of the builtin stereo values the shaders read from "VirelStereoGlobals" (and its
// per-eye twin): byte offsets of a 1088-byte block. Each matrix is a pair, the left eye's first
// and the right eye's 64 bytes later; matrices are column-major 4x4 floats.
enum StereoBlockOffset : uint32_t
{
    kStereoBlockProjection = 0,
    kStereoBlockView = 128,
    kStereoBlockInverseView = 256,
    kStereoBlockViewProjection = 384,
    kStereoBlockCameraProjection = 512,        // stereo matrix type 16
    kStereoBlockCameraInverseProjection = 640, // type 17
    kStereoBlockWorldToCamera = 768,           // type 4
    kStereoBlockCameraToWorld = 896,           // type 5
    kStereoBlockCameraPosition = 1024,         // two float4, w = 1
    kStereoBlockScaleOffset = 1056,            // two float4
    kStereoBlockSize = 1088,
};

// Where stereo values go once stored: the device's own viewport and scissor, and any
// per-eye constant storage of the back end.
class ISinglePassStereoImpl
{
public:
    virtual ~ISinglePassStereoImpl() {}
    virtual void SetStereoMatrix(int eye, int type, const Matrix4x4f& matrix) = 0;
    virtual void ApplyViewport(const RectInt& rect) = 0;
    virtual void ApplyScissor(const RectInt& rect) = 0;
};

// The default implementation: viewports and scissors go to the device's own slots; matrices
// need nothing beyond what the stereo block keeps.
class DefaultGfxDeviceImpl : public ISinglePassStereoImpl
{
public:
    void SetDevice(GfxDevice* device) { m_Device = device; }
    void SetStereoMatrix(int eye, int type, const Matrix4x4f& matrix) override;
    void ApplyViewport(const RectInt& rect) override;
    void ApplyScissor(const RectInt& rect) override;

private:
    GfxDevice* m_Device = nullptr;
};

class StereoSupport
{
public:
    enum
    {
        kMatrixCount = 18,
        kEyeCount = 2,
    };

    StereoSupport();
    // Binds the block to its device and resets it; stereo starts disabled.
    void Initialize(GfxDevice* device);
    void Reset();

    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    bool IsEnabled() const { return m_Enabled; }

    // eye 0 left, 1 right, 2 both. False (after logging) for a type that is not kept; a
    // projection must already be converted for the device.
    bool SetMatrix(int eye, int type, const Matrix4x4f& matrix);
    // eye 2 reads the left eye; false (after logging) for a type that cannot be read, leaving out
    // untouched.
    bool GetMatrix(int eye, int type, Matrix4x4f& out) const;
    // The eye's view-projection and inverse view from its projection and view.
    void Recalculate(int eye);
    const Vector4f& GetCameraPosition(int eye) const { return m_CameraPosition[EyeIndex(eye)]; }

    void SaveMatrices();
    void RestoreMatrices();
    bool HasSavedMatrices() const { return m_Saved; }

    void SetViewport(int eye, const RectInt& rect);
    RectInt GetViewport(int eye) const { return m_Viewports[EyeIndex(eye)]; }
    void SetScissorRects(const RectInt rects[2]);
    RectInt GetScissorRect(int eye) const { return m_ScissorRects[EyeIndex(eye)]; }

    void SetActiveEye(int eye) { m_CurrentEye = EyeIndex(eye); }
    int GetActiveEye() const { return m_CurrentEye; }

    // Switches the stereo mode: leaving multi-pass restores the viewport the device had before
    // it, entering it applies the current eye's viewport.
    void SetMode(int previousMode, int newMode);

    ISinglePassStereoImpl& GetImpl() { return *m_Impl; }

private:
    static int EyeIndex(int eye) { return eye == kStereoscopicEyeRight ? 1 : 0; }
    void StoreMatrix(int eyeIndex, int type, const Matrix4x4f& matrix);

    Matrix4x4f m_Matrices[kEyeCount][kMatrixCount];
    Matrix4x4f m_SavedMatrices[kEyeCount][kMatrixCount];
    Vector4f m_CameraPosition[kEyeCount];
    bool m_Saved;
    RectInt m_Viewports[kEyeCount];
    RectInt m_ScissorRects[kEyeCount];
    RectInt m_NonStereoViewport;
    bool m_Enabled;
    int m_CurrentEye;
    DefaultGfxDeviceImpl m_DefaultImpl;
    ISinglePassStereoImpl* m_Impl;
    GfxDevice* m_Device;
};
