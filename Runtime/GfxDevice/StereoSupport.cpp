/*
 * Stores stereo matrices twice, as device-side slots for reading back and as bytes of constant
 * blocks for the shaders, and reports block writes to the implementation in m_Impl.
 * SetStereoMatrix feeds both sides. Setting a projection does not refresh the view-projection, so
 * the projection has to be set before the view that goes with it. Viewports and scissors are
 * stored for both eyes, but only the tracked eye's are applied. InitializeSinglePassStereo comes
 * first: until it supplies a device, projections are stored unadjusted.
 */
#include "Runtime/GfxDevice/StereoSupport.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"

#include <cstring>

namespace
{
// A slot's byte offset: the right eye's matrix 64 bytes after the left's, its vector 16.
uint32_t MatrixAt(uint32_t offset, int eye)
{
    // Mono takes the left offset. The right eye's view, for example, is at 128 + 64 = 192.
    return offset + (eye == kStereoscopicEyeRight ? 64u : 0u);
}

uint32_t VectorAt(uint32_t offset, int eye)
{
    return offset + (eye == kStereoscopicEyeRight ? 16u : 0u);
}
} // namespace

DefaultGfxDeviceImpl& DefaultGfxDeviceImpl::Shared()
{
    // Sharing one instance between devices works because the class has no data members.
    static DefaultGfxDeviceImpl s_Shared;
    return s_Shared;
}

// m_Impl points at the shared default from the start and is only ever replaced by a non-null
// pointer, which is why the other methods call it without a check.
StereoSupport::StereoSupport()
    : m_Saved(false), m_MirrorsMono(false), m_TrackedEye(kNoTrackedEye), m_Impl(&DefaultGfxDeviceImpl::Shared()),
      m_Device(nullptr)
{
    std::memset(m_Blocks, 0, sizeof(m_Blocks));
    for (RectInt& vector : m_Vectors)
        vector = RectInt{0, 0, 0, 0};
    for (Matrix4x4f(&eye)[kDeviceMatrixCount] : m_DeviceMatrices)
        for (Matrix4x4f& matrix : eye)
            std::memset(&matrix, 0, sizeof(matrix));
}

// The implementation is kept as a bare pointer and not deleted by this class, so it must outlive
// its use here. Matrices, viewports, scissors and the mirroring flag survive a repeated call.
void StereoSupport::InitializeSinglePassStereo(ISinglePassStereoImpl* impl, GfxDevice* device)
{
    if (impl != nullptr)
        m_Impl = impl;
    m_Device = device;

    // These go into the blocks before CreateConstantBlock so that the data handed over already
    // contains them. The right half maps x from 0..1 to 0.5x + 0.5, which is 0.5..1.
    const float whole[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    const float leftHalf[4] = {0.5f, 1.0f, 0.0f, 0.0f};
    const float rightHalf[4] = {0.5f, 1.0f, 0.5f, 0.0f};
    std::memcpy(m_Blocks[kMonoBlock] + VectorAt(kStereoBlockScaleOffset, kStereoscopicEyeLeft), whole, 16);
    std::memcpy(m_Blocks[kMonoBlock] + VectorAt(kStereoBlockScaleOffset, kStereoscopicEyeRight), whole, 16);
    std::memcpy(m_Blocks[kPerEyeBlock] + VectorAt(kStereoBlockScaleOffset, kStereoscopicEyeLeft), leftHalf, 16);
    std::memcpy(m_Blocks[kPerEyeBlock] + VectorAt(kStereoBlockScaleOffset, kStereoscopicEyeRight), rightHalf, 16);

    const int globals = FastPropertyName::FromName("VirelStereoGlobals");
    const int perEye = FastPropertyName::FromName("VirelStereoGlobals_LeftRight");
    m_Impl->CreateConstantBlock(kMonoBlock, globals, kStereoBlockSize, m_Blocks[kMonoBlock]);
    m_Impl->CreateConstantBlock(kPerEyeBlock, perEye, kStereoBlockSize, m_Blocks[kPerEyeBlock]);

    if (m_Device != nullptr)
    {
        const int32_t zero[4] = {0, 0, 0, 0};
        const int32_t left[4] = {0, 0, 0, 0};
        const int32_t right[4] = {1, 0, 0, 0};
        const int eyeIndex = FastPropertyName::FromName("VirelStereoEyeIndex");
        const int eyeLeft = FastPropertyName::FromName("VirelEyeIndex_Left");
        const int eyeRight = FastPropertyName::FromName("VirelEyeIndex_Right");
        m_Device->UpdateConstantBuffer(eyeIndex, sizeof(zero), zero);
        m_Device->UpdateConstantBuffer(eyeLeft, sizeof(left), left);
        m_Device->UpdateConstantBuffer(eyeRight, sizeof(right), right);
        // One per-eye block holds both eyes' values, so its name is passed for left and right
        // alike; the eye index has a separate buffer for each eye.
        m_Device->SetupStereoConstantBuffers(perEye, perEye, globals, kStereoBlockSize);
        m_Device->SetupStereoConstantBuffers(eyeLeft, eyeRight, eyeIndex, sizeof(zero));
        m_Device->SetStereoActiveEye(kStereoscopicEyeActiveBoth);
    }
    m_TrackedEye = kNoTrackedEye;
    // Drops a pending save, so a later restore cannot put old contents over the newly set up
    // block.
    m_Saved = false;
}

void StereoSupport::AdjustProjection(Matrix4x4f& matrix) const
{
    if (m_Device != nullptr)
        m_Device->AdjustProjectionForDevice(matrix);
}

void StereoSupport::SetStereoMatrix(int eye, int kind, const Matrix4x4f& matrix)
{
    if (eye != kStereoscopicEyeLeft && eye != kStereoscopicEyeRight && eye != kStereoscopicEyeMono)
    {
        ErrorStringMsg("Trying to set a stereo matrix of an unknown eye (%d).", eye);
        return;
    }
    // A mono matrix goes to the left eye's device-side slot but to the mono block, so it replaces
    // the left eye's answer in GetStereoMatrix and leaves the per-eye block alone.
    SetDeviceMatrix(eye, kind, matrix);
    SetBlockMatrix(eye, kind, matrix);
    // Mirroring hands a mono matrix to both eyes as the same kind.
    if (eye == kStereoscopicEyeMono && m_MirrorsMono)
    {
        // The recursion is one level deep, since neither eye passes the mono test above.
        SetStereoMatrix(kStereoscopicEyeLeft, kind, matrix);
        SetStereoMatrix(kStereoscopicEyeRight, kind, matrix);
    }
}

void StereoSupport::SetDeviceMatrix(int eye, int kind, const Matrix4x4f& matrix)
{
    Matrix4x4f* slots = m_DeviceMatrices[EyeSlot(eye)];
    switch (kind)
    {
    case kShaderMatProj:
        // Two copies are kept: GetStereoMatrix returns the matrix as given, while the
        // view-projection is built from the adjusted one.
        slots[kDeviceProjectionAsGiven] = matrix;
        slots[kDeviceProjection] = matrix;
        AdjustProjection(slots[kDeviceProjection]);
        return;
    case kShaderMatView:
        slots[kDeviceView] = matrix;
        // The block still holds the previous view here, so only the device-side product is
        // refreshed. SetBlockMatrix updates the block's product after storing the new view.
        UpdateStereoViewProjection(eye, true);
        return;
    case kShaderMatWorldToCamera:
        slots[kDeviceWorldToCamera] = matrix;
        return;
    case kShaderMatCameraToWorld:
        slots[kDeviceCameraToWorld] = matrix;
        return;
    case kShaderMatCameraProjection:
        slots[kDeviceCameraProjection] = matrix;
        return;
    case kShaderMatCameraInvProjection:
        slots[kDeviceCameraInverseProjection] = matrix;
        return;
    default:
        ErrorString("Trying to set an unsupported stereo matrix.");
        return;
    }
}

void StereoSupport::SetBlockMatrix(int eye, int kind, const Matrix4x4f& matrix)
{
    const int block = BlockOf(eye);
    switch (kind)
    {
    case kShaderMatProj:
    {
        // The adjustment works in place, so it is done on a copy and the caller's matrix stays as
        // it was.
        Matrix4x4f projection = matrix;
        AdjustProjection(projection);
        StoreBlockMatrix(block, MatrixAt(kStereoBlockProjection, eye), projection);
        return;
    }
    case kShaderMatView:
    {
        Matrix4x4f inverse;
        InvertAffineMatrix(matrix, inverse);
        StoreBlockMatrix(block, MatrixAt(kStereoBlockView, eye), matrix);
        StoreBlockMatrix(block, MatrixAt(kStereoBlockInverseView, eye), inverse);
        // Has to follow the store of the view, because the product is computed from the matrices
        // read back out of the block.
        UpdateStereoViewProjection(eye);
        return;
    }
    case kShaderMatWorldToCamera:
        StoreBlockMatrix(block, MatrixAt(kStereoBlockWorldToCamera, eye), matrix);
        return;
    case kShaderMatCameraProjection:
        StoreBlockMatrix(block, MatrixAt(kStereoBlockCameraProjection, eye), matrix);
        return;
    case kShaderMatCameraInvProjection:
        StoreBlockMatrix(block, MatrixAt(kStereoBlockCameraInverseProjection, eye), matrix);
        return;
    case kShaderMatCameraToWorld:
    {
        StoreBlockMatrix(block, MatrixAt(kStereoBlockCameraToWorld, eye), matrix);
        // For the right eye the matrix lands at 896 + 64 = 960 and the position at 1024 + 16 =
        // 1040. A mono position goes to the mono block, which GetCameraPosition does not read.
        const Vector3f position = matrix.GetPosition();
        const float vector[4] = {position.x, position.y, position.z, 1.0f};
        StoreBlockVector(block, VectorAt(kStereoBlockCameraPosition, eye), vector);
        return;
    }
    default:
        ErrorString("Invalid param to SetStereoMatrix()");
        return;
    }
}

bool StereoSupport::GetStereoMatrix(int eye, int kind, Matrix4x4f& out) const
{
    const Matrix4x4f* slots = m_DeviceMatrices[EyeSlot(eye)];
    switch (kind)
    {
    case kShaderMatProj:
        out = slots[kDeviceProjectionAsGiven];
        return true;
    case kShaderMatView:
        out = slots[kDeviceView];
        return true;
    // Can be read but not set: both setters reject this kind, as it is derived from projection and
    // view.
    case kShaderMatViewProj:
        out = slots[kDeviceViewProjection];
        return true;
    case kShaderMatWorldToCamera:
        out = slots[kDeviceWorldToCamera];
        return true;
    case kShaderMatCameraToWorld:
        out = slots[kDeviceCameraToWorld];
        return true;
    case kShaderMatCameraProjection:
        out = slots[kDeviceCameraProjection];
        return true;
    case kShaderMatCameraInvProjection:
        out = slots[kDeviceCameraInverseProjection];
        return true;
    default:
        ErrorString("Trying to get an unsupported stereo matrix.");
        return false;
    }
}

void StereoSupport::UpdateStereoViewProjection(int eye, bool deviceOnly)
{
    Matrix4x4f* slots = m_DeviceMatrices[EyeSlot(eye)];
    slots[kDeviceViewProjection] = slots[kDeviceProjection] * slots[kDeviceView];
    if (deviceOnly)
        return;
    const int block = BlockOf(eye);
    // Read from the block, not from the slots: mono and left share device-side slots, so after a
    // left-eye change the slots no longer match the mono block.
    const Matrix4x4f viewProjection =
        BlockMatrix(block, MatrixAt(kStereoBlockProjection, eye)) * BlockMatrix(block, MatrixAt(kStereoBlockView, eye));
    StoreBlockMatrix(block, MatrixAt(kStereoBlockViewProjection, eye), viewProjection);
}

void StereoSupport::SetStereoViewport(int index, const RectInt& rect, int singlePassMode)
{
    if (index < 0 || index >= kVectorCount)
    {
        ErrorStringMsg("Trying to set the stereo vector %d; there are %d.", index, int(kVectorCount));
        return;
    }
    m_Vectors[index] = rect;
    // Viewport indices 0 and 1 equal the eye numbers, which allows the direct comparison. The mode
    // is tested too because other stereo modes also track the left eye.
    if (singlePassMode == kStereoRenderingMultiPass && index == m_TrackedEye)
        m_Impl->ApplyViewport(rect);
}

void StereoSupport::SetStereoScissorRects(const RectInt rects[2])
{
    // Called before the vectors are stored and even when no eye is tracked, so an implementation
    // has to take the rectangles from the arguments.
    m_Impl->ScissorRectsChanged(rects[0], rects[1]);
    m_Vectors[kLeftScissorVector] = rects[0];
    m_Vectors[kRightScissorVector] = rects[1];
    // With no tracked eye the index would be 2 + 2 = 4, past the last vector.
    if (m_TrackedEye != kNoTrackedEye)
        m_Impl->ApplyScissor(m_Vectors[kLeftScissorVector + m_TrackedEye]);
}

void StereoSupport::SetSinglePassStereo(int previous, int mode)
{
    if (mode == kStereoRenderingMultiPass)
    {
        m_Impl->ApplyViewport(m_Vectors[kLeftViewportVector]);
        m_TrackedEye = kStereoscopicEyeLeft;
    }
    else if (mode == kStereoRenderingOff)
    {
        // Only mode 1 replaces the device's viewport with an eye's, so only leaving that mode has
        // to put it back.
        if (previous == kStereoRenderingMultiPass && m_Device != nullptr)
            m_Impl->ApplyViewport(m_Device->GetViewport());
        m_TrackedEye = kNoTrackedEye;
    }
    else
    {
        // Viewports are not applied in these modes, but SetStereoScissorRects still needs a
        // tracked eye to apply a scissor.
        m_TrackedEye = kStereoscopicEyeLeft;
    }
}

void StereoSupport::SaveStereoConstantBuffer()
{
    // There is a single copy, so a second save overwrites the first. The mono block and the
    // device-side matrices are not part of it.
    std::memcpy(m_Blocks[2], m_Blocks[kPerEyeBlock], kStereoBlockSize);
    m_Saved = true;
}

void StereoSupport::RestoreStereoConstantBuffer()
{
    // Without a save the copy holds nothing of the current frame.
    if (!m_Saved)
        return;
    std::memcpy(m_Blocks[kPerEyeBlock], m_Blocks[2], kStereoBlockSize);
    // The copy above bypasses StoreBlockMatrix and its per-matrix updates, so the whole block is
    // sent.
    m_Impl->UploadConstantBlock(kPerEyeBlock, m_Blocks[kPerEyeBlock]);
    m_Saved = false;
}

RectInt StereoSupport::GetBuiltinVectorParam(int index) const
{
    if (index < 0 || index >= kVectorCount)
        return RectInt{0, 0, 0, 0};
    return m_Vectors[index];
}

Vector4f StereoSupport::GetCameraPosition(int eye) const
{
    float vector[4];
    // Mono reads the left eye's position. Until a camera-to-world matrix is set for the eye, all
    // four values are zero, w included.
    std::memcpy(vector, m_Blocks[kPerEyeBlock] + VectorAt(kStereoBlockCameraPosition, eye), sizeof(vector));
    return Vector4f(vector[0], vector[1], vector[2], vector[3]);
}

void StereoSupport::WriteMonoBlockMatrix(uint32_t offset, const Matrix4x4f& matrix)
{
    // Offset 1024 still fits, as 1024 + 64 = 1088, while 1025 is dropped without a message. The
    // view-projection is not recomputed, so a caller changing projection or view writes the
    // product itself.
    if (offset + 64 <= kStereoBlockSize)
        StoreBlockMatrix(kMonoBlock, offset, matrix);
}

void StereoSupport::StoreBlockMatrix(int block, uint32_t offset, const Matrix4x4f& matrix)
{
    // The implementation takes a reference to sixteen floats, which the byte array cannot supply
    // directly. Offsets are not checked here; callers must pass one that leaves 64 bytes.
    float values[16];
    std::memcpy(values, matrix.GetPtr(), sizeof(values));
    std::memcpy(m_Blocks[block] + offset, values, sizeof(values));
    m_Impl->UpdateBlockMatrix(block, offset, values);
}

void StereoSupport::StoreBlockVector(int block, uint32_t offset, const float (&vector)[4])
{
    std::memcpy(m_Blocks[block] + offset, vector, 16);
    m_Impl->UpdateBlockVector(block, offset, vector);
}

// Returns a copy, so a product of two block matrices can be stored back into the same block.
Matrix4x4f StereoSupport::BlockMatrix(int block, uint32_t offset) const
{
    Matrix4x4f matrix;
    std::memcpy(matrix.GetPtr(), m_Blocks[block] + offset, 64);
    return matrix;
}
