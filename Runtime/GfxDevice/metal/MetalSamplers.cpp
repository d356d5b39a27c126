/*
 * Turns texture handles into Metal texture and sampler bindings and remembers, per stage and slot,
 * what was bound. BindTexture finds the handle's record, or the default one, and sets on the
 * render encoder only what differs from the remembered state; samplers come from GetSamplerState's
 * cache. A new render encoder starts with no bindings, so ReapplyTextureBindings must run on it
 * before BindTexture's skipping holds true. Compute bindings are set on each call and are not
 * replayed.
 */
#include "Runtime/GfxDevice/metal/MetalSamplers.h"

#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLSamplerState.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/MetalClasses.h"

#include <cstdio>
#include <cstring>

namespace
{
// Wrap 0 and values above 3 fall to repeat.
MTLSamplerAddressMode AddressMode(uint8_t wrap)
{
    switch (wrap)
    {
    case 1:
        return MTLSamplerAddressModeClampToEdge;
    case 2:
    case 3: // mirror once samples as mirror
        return MTLSamplerAddressModeMirrorRepeat;
    default:
        return MTLSamplerAddressModeRepeat;
    }
}
} // namespace

bool MetalTextureBindings::KeyLess::operator()(const MetalSamplerKey& a, const MetalSamplerKey& b) const
{
    // Byte order serves only to tell keys apart, not to rank them. Each byte of the key counts,
    // padding included, so keys must be filled the same way to share a sampler.
    return std::memcmp(&a, &b, sizeof(MetalSamplerKey)) < 0;
}

MTLSamplerState* MetalTextureBindings::GetSamplerState(const MetalSamplerKey& key)
{
    auto found = m_Samplers.find(key);
    if (found != m_Samplers.end())
        return found->second.Get();
    MTLDevice* device = GetMetalDevice();
    MTLSamplerDescriptor* descriptor = NewMetalObject<MTLSamplerDescriptor>(kMetalClassSamplerDescriptor);
    if (device == nullptr || descriptor == nullptr)
    {
        // The descriptor is owned here and has to be released on each way out, also when only the
        // device is missing.
        if (descriptor != nullptr)
            descriptor->Release();
        return nullptr;
    }
    // Filter 0 is nearest throughout, 1 is linear within a mip level but nearest between levels,
    // and 2 is linear in both.
    const MTLSamplerMinMagFilter filter =
        key.filter == 0 ? MTLSamplerMinMagFilterNearest : MTLSamplerMinMagFilterLinear;
    descriptor->minFilter = filter;
    descriptor->magFilter = filter;
    descriptor->mipFilter = key.filter == 2 ? MTLSamplerMipFilterLinear : MTLSamplerMipFilterNearest;
    // Zero leaves the descriptor's own default in place; larger values are capped, so 32 becomes
    // 16.
    if (key.anisotropy != 0)
        descriptor->maxAnisotropy = key.anisotropy < 16 ? key.anisotropy : 16;
    descriptor->sAddressMode = AddressMode(key.wrapU);
    descriptor->tAddressMode = AddressMode(key.wrapV);
    descriptor->rAddressMode = AddressMode(key.wrapW);
    // Shadow maps compare the reference with the stored depth in the engine's depth direction.
    if ((key.flags & kMetalSamplerCompare) != 0)
        descriptor->compareFunction =
            GetGraphicsCaps().usesReversedDepth ? MTLCompareFunctionGreaterEqual : MTLCompareFunctionLessEqual;
    char label[64];
    std::snprintf(label, sizeof(label), "Sampler_flt%i_wrap%i%i%i", int(key.filter), int(key.wrapU), int(key.wrapV),
                  int(key.wrapW));
    descriptor->label = label;
    MTLStrong<MTLSamplerState> sampler = MTLStrong<MTLSamplerState>::Adopt(device->NewSamplerState(descriptor));
    descriptor->Release();
    if (!sampler)
        return nullptr;
    // Only a sampler that was made is cached, so a failed key is tried again on the next call. The
    // map holds its own reference, and the returned pointer is borrowed from it until Release.
    m_Samplers.emplace(key, sampler);
    return sampler.Get();
}

const MetalTextureRecord* MetalTextureBindings::GetDefaultTextureRecord()
{
    // The texture doubles as the "made" mark: while it is null, after a failure or after Release,
    // the next call tries again.
    if (m_DefaultRecord.texture)
        return &m_DefaultRecord;
    MTLDevice* device = GetMetalDevice();
    if (device == nullptr)
        return nullptr;
    MTLTextureDescriptor* descriptor = MTLTextureDescriptor::Texture2DDescriptor(MTLPixelFormatRGBA8Unorm, 4, 4, false);
    m_DefaultRecord.texture = MTLStrong<MTLTexture>::Adopt(device->NewTexture(descriptor));
    descriptor->Release();
    if (!m_DefaultRecord.texture)
        return nullptr;
    const uint8_t zeros[64] = {};
    // Four texels of 4 bytes make a row of 16 bytes, and four rows make the 64 bytes of the image.
    m_DefaultRecord.texture->ReplaceRegion(MTLRegion{{0, 0, 0}, {4, 4, 1}}, 0, 0, zeros, 16, 64);
    m_DefaultRecord.sampler = MetalSamplerKey{};
    m_DefaultRecord.sampler.wrapU = m_DefaultRecord.sampler.wrapV = m_DefaultRecord.sampler.wrapW = 1;
    return &m_DefaultRecord;
}

const MetalTextureRecord* MetalTextureBindings::RecordOrDefault(TextureHandle handle)
{
    const MetalTextureRecord* record = FindTextureRecord(handle);
    // A record whose texture is null counts as no record.
    if (record != nullptr && record->texture)
        return record;
    return handle.m_ID != 0 ? GetDefaultTextureRecord() : nullptr;
}

bool MetalTextureBindings::BindTexture(int stage, int slot, int samplerSlot, TextureHandle handle,
                                       MTLRenderCommandEncoder* render, MTLComputeCommandEncoder* compute)
{
    const MetalTextureRecord* record = RecordOrDefault(handle);
    if (record == nullptr)
        return false;
    // Another stage number binds nothing yet reports success; id 0 has already returned false
    // above.
    if (stage < kMetalStageCompute || stage > kMetalStageFragment)
        return true;
    // A negative sampler slot passes on purpose: it means the texture is bound without a sampler.
    if (slot < 0 || slot >= kTextureSlots || samplerSlot >= kSamplerSlots)
    {
        ErrorStringMsg("Metal: texture slot %d or sampler slot %d is beyond the stage's slots", slot, samplerSlot);
        return false;
    }
    StageState& state = m_Stages[stage];
    Slot& bound = state.textures[slot];
    MTLTexture* texture = record->texture.Get();
    if (stage == kMetalStageCompute)
    {
        // Without a compute encoder nothing is remembered either, unlike the render stages below.
        if (compute == nullptr)
            return true;
        // Set without comparing, since the remembered compute state is not put back on a new
        // encoder and so says nothing about this one.
        compute->SetTexture(texture, uint32_t(slot));
        bound.handle = handle;
        bound.texture.Set(texture);
        if (samplerSlot >= 0)
        {
            compute->SetSamplerState(GetSamplerState(record->sampler), uint32_t(samplerSlot));
            state.samplerKeys[samplerSlot] = record->sampler;
        }
        return true;
    }
    // A re-uploaded id has a new texture object: compare the object, not only the id.
    if (bound.handle != handle || bound.texture.Get() != texture)
    {
        // With no encoder open the binding is only remembered; ReapplyTextureBindings sets it on
        // the next one.
        if (render != nullptr)
            stage == kMetalStageVertex ? render->SetVertexTexture(texture, uint32_t(slot))
                                       : render->SetFragmentTexture(texture, uint32_t(slot));
        bound.handle = handle;
        bound.texture.Set(texture);
    }
    if (samplerSlot < 0)
        return true;
    MetalSamplerKey& key = state.samplerKeys[samplerSlot];
    // The skip relies on ReapplyTextureBindings having set this slot's remembered key on the
    // current encoder, even if the slot was never bound.
    if (std::memcmp(&key, &record->sampler, sizeof(MetalSamplerKey)) == 0)
        return true;
    if (render != nullptr)
    {
        MTLSamplerState* sampler = GetSamplerState(record->sampler);
        stage == kMetalStageVertex ? render->SetVertexSamplerState(sampler, uint32_t(samplerSlot))
                                   : render->SetFragmentSamplerState(sampler, uint32_t(samplerSlot));
    }
    key = record->sampler;
    return true;
}

void MetalTextureBindings::ReapplyTextureBindings(MTLRenderCommandEncoder* encoder)
{
    if (encoder == nullptr)
        return;
    // Texture slots of the kit's encoders stop one short of the device's table.
    for (int i = 0; i < MTLStageBindings::kTextureSlots; ++i)
    {
        for (int stage : {int(kMetalStageVertex), int(kMetalStageFragment)})
        {
            Slot& bound = m_Stages[stage].textures[i];
            if (bound.handle.m_ID == 0)
                continue;
            // An id without a record was bound as the default texture, and is again: the slot
            // stays remembered, so a later bind of the same id sets nothing on this encoder.
            const MetalTextureRecord* record = RecordOrDefault(bound.handle);
            // Reached when the id has no texture and the default one could not be made.
            if (record == nullptr)
                continue;
            stage == kMetalStageVertex ? encoder->SetVertexTexture(record->texture.Get(), uint32_t(i))
                                       : encoder->SetFragmentTexture(record->texture.Get(), uint32_t(i));
            // The id may have received a new texture since it was bound. Remembering the one just
            // set lets BindTexture's comparison match this encoder.
            bound.texture.Set(record->texture.Get());
        }
    }
    // Slots that were never bound are set as well, from their initial key, because BindTexture
    // skips a key equal to the remembered one.
    for (int j = 0; j < kSamplerSlots; ++j)
    {
        encoder->SetVertexSamplerState(GetSamplerState(m_Stages[kMetalStageVertex].samplerKeys[j]), uint32_t(j));
        encoder->SetFragmentSamplerState(GetSamplerState(m_Stages[kMetalStageFragment].samplerKeys[j]), uint32_t(j));
    }
}

void MetalTextureBindings::Release()
{
    m_Samplers.clear();
    m_DefaultRecord.texture.Set(nullptr);
    // Handles and sampler keys stay: a later ReapplyTextureBindings looks the records up again and
    // makes the samplers anew.
    for (StageState& stage : m_Stages)
        for (Slot& slot : stage.textures)
            slot.texture.Set(nullptr);
}
