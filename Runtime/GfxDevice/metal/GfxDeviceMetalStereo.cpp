// Stereo on the Metal device: the stereo values the current programs read from the engine's
// "VirelStereoGlobals" and "VirelStereoEyeIndex" buffers, written into each draw's constant
// block, and the stereo mode and viewports, multi-pass stereo drawing once per eye.
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"

#include <algorithm>
#include <cstring>

namespace
{
void StoreMatrix(uint8_t* block, uint32_t offset, int eye, const Matrix4x4f& matrix)
{
    std::memcpy(block + offset + uint32_t(eye) * 64, matrix.GetPtr(), 64);
}

const Matrix4x4f& Zero()
{
    static const Matrix4x4f zero = []
    {
        Matrix4x4f m = Matrix4x4f::identity;
        std::memset(&m, 0, sizeof(m));
        return m;
    }();
    return zero;
}

void StoreVector(uint8_t* block, uint32_t offset, int eye, const float (&vector)[4])
{
    std::memcpy(block + offset + uint32_t(eye) * 16, vector, 16);
}
} // namespace

void GfxDeviceMetal::FillStereoGlobals(uint8_t* block)
{
    const StereoSupport& stereo = GetStereoSupport();
    const BuiltinShaderParams& builtins = GetBuiltinParams();
    const int mode = GetStereoMode();
    // Single-pass stereo draws both eyes at once; drawing to one eye leaves the other's
    // geometry out.
    const int activeMask = GetStereoActiveEye();
    const bool singlePass = mode == kStereoRenderingSinglePass || mode == kStereoRenderingSinglePassInstanced;
    const bool perEye = singlePass || (mode == kStereoRenderingMultiPass && m_CurrentEye != 2);
    // The per-eye block as the device keeps it, whose camera values both cases use.
    std::memcpy(block, stereo.GetBlock(StereoSupport::kPerEyeBlock), kStereoBlockSize);
    for (int eye = 0; eye < 2; ++eye)
    {
        if (perEye)
        {
            if (singlePass && (activeMask & (1 << eye)) == 0)
            {
                StoreMatrix(block, kStereoBlockProjection, eye, Zero());
                StoreMatrix(block, kStereoBlockViewProjection, eye, Zero());
            }
            continue;
        }
        // Not drawing per eye: both eyes see the mono matrices the engine set last, over the
        // whole target.
        StoreMatrix(block, kStereoBlockProjection, eye, builtins.matrices[kShaderMatProj]);
        StoreMatrix(block, kStereoBlockView, eye, builtins.matrices[kShaderMatView]);
        StoreMatrix(block, kStereoBlockInverseView, eye, builtins.matrices[kShaderMatInvView]);
        StoreMatrix(block, kStereoBlockViewProjection, eye, builtins.matrices[kShaderMatViewProj]);
        const float whole[4] = {1.0f, 1.0f, 0.0f, 0.0f};
        StoreVector(block, kStereoBlockScaleOffset, eye, whole);
    }
}

void GfxDeviceMetal::WriteStereoConstantBuffers()
{
    static const int kGlobalsName = FastPropertyName::FromName("VirelStereoGlobals");
    static const int kEyeIndexName = FastPropertyName::FromName("VirelStereoEyeIndex");
    uint8_t* block = m_Uploader.GetBlock();
    if (block == nullptr)
        return;
    bool filled = false;
    uint8_t globals[kStereoBlockSize];
    for (int stage = 1; stage < kGfxShaderStageCount; ++stage)
    {
        const GpuProgramParamLayout* layout = m_Programs[stage] != nullptr ? m_Layouts[stage] : nullptr;
        if (layout == nullptr)
            continue;
        for (const GpuProgramConstantBuffer& buffer : layout->ConstantBuffers())
        {
            if (buffer.bindIndex < 0 || buffer.bindIndex >= MetalConstantBufferUploader::kBufferIndices ||
                (!IsMetalDeviceFilledBuffer(buffer.name, kGlobalsName) &&
                 !IsMetalDeviceFilledBuffer(buffer.name, kEyeIndexName)))
                continue;
            const uint32_t at = m_Uploader.GetOffsets(stage)[buffer.bindIndex];
            // Never past the buffer's own size or the block's end.
            const uint32_t room =
                std::min<uint32_t>(uint32_t(std::max(0, buffer.size)),
                                   m_Uploader.GetBlockSize() > at ? m_Uploader.GetBlockSize() - at : 0u);
            if (buffer.name == kGlobalsName)
            {
                if (!filled)
                    FillStereoGlobals(globals);
                filled = true;
                std::memcpy(block + at, globals, std::min<uint32_t>(room, kStereoBlockSize));
            }
            else
            {
                const int32_t eye = m_CurrentEye == 2 ? 0 : m_CurrentEye;
                std::memcpy(block + at, &eye, std::min<uint32_t>(room, sizeof(eye)));
            }
        }
    }
}

void GfxDeviceMetal::SetStereoMode(int mode)
{
    const int previous = GetStereoMode();
    GfxDevice::SetStereoMode(mode);
    if (mode == previous)
        return;
    if (mode == kStereoRenderingMultiPass)
    {
        // Draws go to the left eye first, in its viewport.
        m_CurrentEye = 0;
        m_DeviceViewport = GetStereoViewport(kStereoscopicEyeLeft);
        ApplyViewport();
    }
    else
    {
        // Leaving multi-pass, the base has given back the viewport from before it.
        m_CurrentEye = 2;
    }
    // The next draw writes every matrix group again.
    m_WriteAllBuiltinGroups = true;
}

void GfxDeviceMetal::SetStereoViewport(int eye, const RectInt& rect)
{
    GfxDevice::SetStereoViewport(eye, rect);
    if (GetStereoMode() == kStereoRenderingMultiPass)
    {
        m_DeviceViewport = GetStereoViewport(m_CurrentEye == 1 ? kStereoscopicEyeRight : kStereoscopicEyeLeft);
        ApplyViewport();
    }
}

void GfxDeviceMetal::SetStereoScissorRects(const RectInt rects[2])
{
    if (rects == nullptr)
        return;
    GfxDevice::SetStereoScissorRects(rects);
    SetScissorRect(GetStereoSupport().GetScissorRect(m_CurrentEye == 1 ? kStereoscopicEyeRight : kStereoscopicEyeLeft));
}
