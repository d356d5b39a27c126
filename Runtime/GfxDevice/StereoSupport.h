#pragma once
// StereoSupport: the stereo state a device keeps beside its ordinary matrices, and the only code
// that writes it. Per eye it holds the device-side matrices (what GetStereoMatrix answers), two
// constant blocks laid out for the shaders (StereoBlockOffset) with a saved copy of the per-eye
// one, the four builtin stereo vectors (eye viewports and eye scissor rectangles), the flag that
// mirrors mono view and projection changes into both eyes, and the eye whose viewport and scissor
// follow into the device while single-pass stereo is on.
//
// What reaches the GPU goes through an ISinglePassStereoImpl: a back end that feeds the blocks to
// its shaders itself installs one (InitializeSinglePassStereo); every other device shares the
// DefaultGfxDeviceImpl, which does nothing, so that the state is only stored.
//
// Eyes: 0 left, 1 right, 2 mono (kStereoscopicEyeMono: the left eye's device-side slots and the
// mono block). Matrix kinds are the builtin matrix indices: 0 projection, 1 view, 3
// view-projection (read only: it follows from the view), 4 world-to-camera, 5 camera-to-world,
// 16 camera projection, 17 camera inverse projection. A kind the device side does not keep logs
// "Trying to set an unsupported stereo matrix." (or "Trying to get an unsupported stereo
// matrix."), one the blocks do not keep "Invalid param to SetStereoMatrix()"; nothing is stored.
//
// Owned by its device and used on the thread that owns the device, through its stereo slots.

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;

// The byte layout of one stereo constant block ("VirelStereoGlobals" and its per-eye twin
// "VirelStereoGlobals_LeftRight"), 1088 bytes. Each matrix is a pair, the left eye's first and the
// right eye's 64 bytes later; each vector a pair 16 bytes apart. Matrices are column-major 4x4
// floats.
enum StereoBlockOffset : uint32_t
{
    kStereoBlockProjection = 0, // adjusted to the device's clip space
    kStereoBlockView = 128,
    kStereoBlockInverseView = 256,
    kStereoBlockViewProjection = 384,
    kStereoBlockCameraProjection = 512,        // kind 16
    kStereoBlockCameraInverseProjection = 640, // kind 17
    kStereoBlockWorldToCamera = 768,           // kind 4
    kStereoBlockCameraToWorld = 896,           // kind 5
    kStereoBlockCameraPosition = 1024,         // world position (x, y, z, 1)
    kStereoBlockScaleOffset = 1056,            // the eye in the target: x scale, y scale, x offset, y offset
    kStereoBlockSize = 1088,
};

enum : int32_t
{
    kStereoscopicEyeMono = kStereoscopicEyeBoth,
};

// A back end's single-pass stereo: where viewports, scissors and the constant blocks go. Block 0
// is the mono block, 1 the per-eye block; offsets are StereoBlockOffset values plus the eye's.
class ISinglePassStereoImpl
{
public:
    virtual ~ISinglePassStereoImpl() {}
    virtual void ApplyViewport(const RectInt& rect) = 0;
    virtual void ScissorRectsChanged(const RectInt& left, const RectInt& right) = 0;
    virtual void ApplyScissor(const RectInt& rect) = 0;
    virtual void CreateConstantBlock(int block, int nameID, uint32_t size, const void* data) = 0;
    virtual void UploadConstantBlock(int block, const void* data) = 0;
    virtual void UpdateBlockMatrix(int block, uint32_t offset, const float (&matrix)[16]) = 0;
    virtual void UpdateBlockVector(int block, uint32_t offset, const float (&vector)[4]) = 0;
};

// Does nothing: the state stays in StereoSupport. One instance serves every device.
class DefaultGfxDeviceImpl : public ISinglePassStereoImpl
{
public:
    static DefaultGfxDeviceImpl& Shared();

    void ApplyViewport(const RectInt&) override {}
    void ScissorRectsChanged(const RectInt&, const RectInt&) override {}
    void ApplyScissor(const RectInt&) override {}
    void CreateConstantBlock(int, int, uint32_t, const void*) override {}
    void UploadConstantBlock(int, const void*) override {}
    void UpdateBlockMatrix(int, uint32_t, const float (&)[16]) override {}
    void UpdateBlockVector(int, uint32_t, const float (&)[4]) override {}
};

class StereoSupport
{
public:
    enum
    {
        kMonoBlock = 0,
        kPerEyeBlock = 1,
        kEyeCount = 2,
        // The builtin stereo vectors: the eyes' viewports, then their scissor rectangles.
        kLeftViewportVector = 0,
        kRightViewportVector = 1,
        kLeftScissorVector = 2,
        kRightScissorVector = 3,
        kVectorCount = 4,
        // The tracked eye while single-pass stereo is off.
        kNoTrackedEye = 2,
    };

    // All zero, no device, the shared default implementation, nothing saved, no mirroring.
    StereoSupport();

    // Keeps the implementation when one is given (else the current one) and the device; sets the
    // blocks' scale-offset vectors (mono: the whole target for both eyes; per eye: the left and
    // right halves), has the implementation create both blocks, gives the device the eye-index
    // constant buffers and the per-eye buffer pairs, tracks no eye and makes both eyes active.
    void InitializeSinglePassStereo(ISinglePassStereoImpl* impl, GfxDevice* device);

    // While set, the device's mono view and projection setters also set both eyes.
    void SetStereoMirrorsMono(bool mirror) { m_MirrorsMono = mirror; }
    bool GetStereoMirrorsMono() const { return m_MirrorsMono; }

    // The device side, then the blocks (kind 0 adjusted to the device's clip space in both, kind
    // 1 with its inverse and view-projection, kind 5 with the camera position). A mono matrix
    // while mirroring is also set for both eyes.
    void SetStereoMatrix(int eye, int kind, const Matrix4x4f& matrix);
    // The device-side matrix: kind 0 the projection as given, 1 the view, 3 the view-projection,
    // 4, 5, 16 and 17 their own. False (logged, out untouched) for another kind.
    bool GetStereoMatrix(int eye, int kind, Matrix4x4f& out) const;
    // The eye's device-side view-projection (device projection x view), then, unless deviceOnly,
    // the block's from the block's projection and view.
    void UpdateStereoViewProjection(int eye, bool deviceOnly = false);

    // Stores a builtin vector; while single-pass mode 1 is on, the tracked eye's viewport goes
    // to the implementation. An index outside 0-3 is logged and ignored.
    void SetStereoViewport(int index, const RectInt& rect, int singlePassMode);
    // Both scissor rectangles to the implementation, stored as vectors 2 and 3, then the tracked
    // eye's applied (nothing while no eye is tracked).
    void SetStereoScissorRects(const RectInt rects[2]);
    // The single-pass mode moved from previous to mode (the device ignores an unchanged mode):
    // mode 1 applies the left-eye viewport and tracks the left eye; leaving mode 1 for 0 applies
    // the device's own viewport; 0 tracks no eye, any other mode the left one.
    void SetSinglePassStereo(int previous, int mode);

    // The per-eye block into its saved copy; restoring puts it back and uploads it whole. A
    // restore without a save before it changes nothing.
    void SaveStereoConstantBuffer();
    void RestoreStereoConstantBuffer();
    bool HasSavedConstantBuffer() const { return m_Saved; }

    // A builtin stereo vector as four integers: x, y, width, height.
    RectInt GetBuiltinVectorParam(int index) const;
    RectInt GetViewport(int eye) const { return m_Vectors[EyeSlot(eye)]; }
    RectInt GetScissorRect(int eye) const { return m_Vectors[kLeftScissorVector + EyeSlot(eye)]; }
    int GetTrackedEye() const { return m_TrackedEye; }
    // The world position of an eye's camera, from the per-eye block (w = 1).
    Vector4f GetCameraPosition(int eye) const;

    // Block 0 (mono), 1 (per eye) or 2 (the saved copy), kStereoBlockSize bytes.
    const uint8_t* GetBlock(int block) const { return m_Blocks[block]; }
    // A matrix of the mono block stored and handed to the implementation: what a back end that
    // feeds the mono block from the device's own matrices writes.
    void WriteMonoBlockMatrix(uint32_t offset, const Matrix4x4f& matrix);

    ISinglePassStereoImpl& GetImpl() { return *m_Impl; }

private:
    // The device-side matrices of one eye.
    enum DeviceMatrix
    {
        kDeviceProjection,
        kDeviceView,
        kDeviceViewProjection,
        kDeviceCameraProjection,
        kDeviceCameraInverseProjection,
        kDeviceWorldToCamera,
        kDeviceCameraToWorld,
        kDeviceProjectionAsGiven,
        kDeviceMatrixCount,
    };
    static int EyeSlot(int eye) { return eye == kStereoscopicEyeRight ? 1 : 0; }
    static int BlockOf(int eye) { return eye == kStereoscopicEyeMono ? kMonoBlock : kPerEyeBlock; }
    void SetDeviceMatrix(int eye, int kind, const Matrix4x4f& matrix);
    void SetBlockMatrix(int eye, int kind, const Matrix4x4f& matrix);
    void StoreBlockMatrix(int block, uint32_t offset, const Matrix4x4f& matrix);
    void StoreBlockVector(int block, uint32_t offset, const float (&vector)[4]);
    Matrix4x4f BlockMatrix(int block, uint32_t offset) const;
    void AdjustProjection(Matrix4x4f& matrix) const;

    uint8_t m_Blocks[3][kStereoBlockSize];
    bool m_Saved;
    RectInt m_Vectors[kVectorCount];
    Matrix4x4f m_DeviceMatrices[kEyeCount][kDeviceMatrixCount];
    bool m_MirrorsMono;
    int m_TrackedEye;
    ISinglePassStereoImpl* m_Impl;
    GfxDevice* m_Device;
};
