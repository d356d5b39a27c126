/*
 * Turns engine state descriptors and render-target layouts into small identities that are cheap to
 * compare, and builds Metal depth-stencil states from them. Depth and stencil handles go into a
 * zero-filled key; the key finds a finished state, and on a miss the descriptors are read back
 * through those same handles. Target formats take a similar path: a zero-filled record is filled
 * in first, then looked up for its index. Both lookups compare raw bytes, so keys and records must
 * be built by the Make functions here.
 */
#include "Runtime/GfxDevice/metal/MetalStateCaches.h"

#include "Kits/Metal/MTLDepthStencilState.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/metal/MetalStateTables.h"

#include <cstdio>
#include <cstring>

// The set keeps one copy per distinct descriptor. Inserting an equal one adds nothing and yields
// the stored element, whose address is the handle; set nodes do not move as the set grows, so
// earlier handles stay valid.
const CachedBlendState* MetalStateHandles::CreateBlendState(const BlendStateDesc& desc)
{
    return Intern<CachedBlendState>(m_Blend, desc);
}

const CachedDepthState* MetalStateHandles::CreateDepthState(const DepthStateDesc& desc)
{
    return Intern<CachedDepthState>(m_Depth, desc);
}

const CachedStencilState* MetalStateHandles::CreateStencilState(const StencilStateDesc& desc)
{
    return Intern<CachedStencilState>(m_Stencil, desc);
}

const CachedRasterState* MetalStateHandles::CreateRasterState(const RasterStateDesc& desc)
{
    return Intern<CachedRasterState>(m_Raster, desc);
}

MetalRenderPassFormat MakeMetalRenderPassFormat(const MetalRenderTargetFormats& targets,
                                                bool hasStoreAndMultisampleResolve)
{
    MetalRenderPassFormat format;
    // Slots without an attachment must hold zero, or two equal layouts would differ bytewise and
    // get separate indices.
    std::memset(&format, 0, sizeof(format));
    const int count = targets.colorCount < 0 ? 0 : (targets.colorCount > 8 ? 8 : targets.colorCount);
    for (int i = 0; i < count; ++i)
        if (targets.colors[i] != nullptr)
            format.colorFormats[i] = uint16_t(targets.colors[i]->GetPixelFormat());
    format.colorCount = uint8_t(count);
    uint32_t samples = 1;
    // Colour surface 0 decides the sample count: with 4 samples it gives 4, but 1 if it keeps its
    // contents and the device lacks store-and-resolve. If its texture is null the count stays 1,
    // and the depth texture is not asked.
    if (count > 0 && targets.colors[0] != nullptr)
        samples =
            targets.firstColorKeepsContents && !hasStoreAndMultisampleResolve ? 1 : targets.colors[0]->GetSampleCount();
    else if (count == 0 && targets.depth != nullptr)
        samples = targets.depth->GetSampleCount();
    format.sampleCount = uint8_t(samples);
    if (targets.depth != nullptr)
        format.depthFormat = uint16_t(targets.depth->GetPixelFormat());
    if (targets.stencil != nullptr)
        format.stencilFormat = uint16_t(targets.stencil->GetPixelFormat());
    return format;
}

bool MetalRenderPassFormatTable::Less::operator()(const MetalRenderPassFormat& a, const MetalRenderPassFormat& b) const
{
    return std::memcmp(&a, &b, sizeof(a)) < 0;
}

int MetalRenderPassFormatTable::Find(const MetalRenderPassFormat& format)
{
    auto found = m_Indices.find(format);
    if (found != m_Indices.end())
        return found->second;
    const int index = int(m_Formats.size());
    // The test is for equality, so only the 257th format logs. Its index 256 cut to 8 bits is 0,
    // the same as the first format's.
    if (index == 256)
        ErrorString("Metal: more than 256 render-pass formats; their pipelines can be mistaken for each other");
    // The map's value and the vector's position must agree, since Get reads the vector by the
    // index returned here.
    m_Indices.emplace(format, index);
    m_Formats.push_back(format);
    return index;
}

MetalDepthStencilKey MakeMetalDepthStencilKey(const CachedDepthState* depth, const CachedStencilState* stencil,
                                              bool invertProjection, bool hasDepthAttachment, bool hasStencilAttachment)
{
    MetalDepthStencilKey key;
    // Clears the trailing bytes as well as the fields, because the comparison covers the whole
    // struct.
    std::memset(&key, 0, sizeof(key));
    key.depth = depth;
    key.stencil = stencil;
    key.invertProjection = invertProjection ? 1 : 0;
    key.hasDepthAttachment = hasDepthAttachment ? 1 : 0;
    key.hasStencilAttachment = hasStencilAttachment ? 1 : 0;
    return key;
}

bool MetalDepthStencilCache::Less::operator()(const MetalDepthStencilKey& a, const MetalDepthStencilKey& b) const
{
    return std::memcmp(&a, &b, sizeof(a)) < 0;
}

namespace
{
MTLStrong<MTLStencilDescriptor> MakeFace(const StencilFaceDesc& face, const StencilStateDesc& stencil)
{
    // Function 0 means no test for this face. Metal takes a null face descriptor as stencil
    // testing disabled.
    if (face.func == 0)
        return MTLStrong<MTLStencilDescriptor>();
    MTLStrong<MTLStencilDescriptor> descriptor = MTLStrong<MTLStencilDescriptor>::Adopt(new MTLStencilDescriptor());
    descriptor->stencilCompareFunction = GetMetalCompareFunction(face.func);
    descriptor->stencilFailureOperation = GetMetalStencilOperation(face.failOp);
    descriptor->depthFailureOperation = GetMetalStencilOperation(face.zFailOp);
    descriptor->depthStencilPassOperation = GetMetalStencilOperation(face.passOp);
    descriptor->readMask = stencil.readMask;
    descriptor->writeMask = stencil.writeMask;
    return descriptor;
}
} // namespace

MTLDepthStencilState* MetalDepthStencilCache::Get(MTLDevice* device, const MetalDepthStencilKey& key,
                                                  bool swapsStencilFacesForFlip)
{
    // The flip flag is not part of the key, so a cache must be asked with the same value
    // throughout; a hit returns the state built with the first one.
    auto found = m_States.find(key);
    if (found != m_States.end())
        return found->second.Get();
    // Nothing is stored here, so a later call with a device can still make the state.
    if (device == nullptr)
        return nullptr;

    MTLStrong<MTLStencilDescriptor> front, back;
    if (key.stencil != nullptr && key.hasStencilAttachment != 0)
    {
        const StencilStateDesc stencil = MetalStateHandles::GetDesc(key.stencil);
        front = MakeFace(stencil.front, stencil);
        back = MakeFace(stencil.back, stencil);
    }
    MTLStrong<MTLDepthStencilDescriptor> descriptor =
        MTLStrong<MTLDepthStencilDescriptor>::Adopt(new MTLDepthStencilDescriptor());
    if (key.depth != nullptr)
    {
        const DepthStateDesc depth = MetalStateHandles::GetDesc(key.depth);
        // The narrowing keeps the sign of the stored function: a byte of 255 becomes -1, which
        // maps to a compare that never passes.
        descriptor->depthCompareFunction = GetMetalDepthCompareFunction(int8_t(depth.depthFunc));
        // Without a depth attachment writes are turned off, whatever the descriptor asks.
        descriptor->depthWriteEnabled = key.hasDepthAttachment != 0 && depth.depthWrite != 0;
    }
    // A flipped projection turns the winding over, and with it which face is the front.
    const bool swap = swapsStencilFacesForFlip && key.invertProjection != 0;
    descriptor->frontFaceStencil = swap ? back : front;
    descriptor->backFaceStencil = swap ? front : back;
    char label[32];
    std::snprintf(label, sizeof(label), "DepthState_#%i", int(m_States.size()));
    descriptor->label = label;
    MTLStrong<MTLDepthStencilState> state =
        MTLStrong<MTLDepthStencilState>::Adopt(device->NewDepthStencilState(descriptor.Get()));
    m_States.emplace(key, state);
    return state.Get();
}

void MetalDepthStencilCache::Release()
{
    m_States.clear();
}
