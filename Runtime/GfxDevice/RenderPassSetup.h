#pragma once
// Render passes: a set of attachments (render surfaces with their load and store actions and
// clear values) and an ordered list of sub-passes, each drawing into some of the attachments and
// reading others as inputs. GfxDevice::BeginRenderPass checks a setup and copies it; devices
// without native render passes emulate one with render-target changes, clears and the
// framebuffer-input shader properties (GfxDeviceRenderPasses.cpp). Plain data, copied by value.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// Load actions of render targets and attachments.
enum RenderLoadAction : int32_t
{
    kRenderLoadActionLoad = 0, // the previous contents
    kRenderLoadActionClear = 1,
    kRenderLoadActionDontCare = 2, // contents not needed
};
// Store actions: 0 stores; other values leave the contents to the back end.
enum RenderStoreAction : int32_t
{
    kRenderStoreActionStore = 0,
};

// Where in its surface an attachment renders, packed into one word: bits 0-19 the depth slice,
// bits 20-27 the mip level, bits 28-31 the cube face (15 reads back as -1, no face).
inline uint32_t PackAttachmentPosition(int depthSlice, int mipLevel, int cubeFace)
{
    return (static_cast<uint32_t>(depthSlice) & 0xFFFFFu) | (static_cast<uint32_t>(mipLevel) & 0xFFu) << 20 |
           (static_cast<uint32_t>(cubeFace) & 0xFu) << 28;
}
inline int AttachmentDepthSlice(uint32_t position)
{
    return static_cast<int>(position & 0xFFFFFu);
}
inline int AttachmentMipLevel(uint32_t position)
{
    return static_cast<int>((position >> 20) & 0xFFu);
}
inline int AttachmentCubeFace(uint32_t position)
{
    const int face = static_cast<int>(position >> 28);
    return face == 0xF ? -1 : face;
}

struct RenderPassAttachment
{
    RenderSurfaceBase* surface;
    int32_t loadAction;  // RenderLoadAction
    int32_t storeAction; // RenderStoreAction
    float clearColor[4]; // colour attachments
    float clearDepth;    // the depth attachment
    uint32_t clearStencil;
    uint32_t position; // PackAttachmentPosition
};

struct RenderSubPass
{
    dynamic_array<int32_t> inputs; // attachment indices read through the framebuffer inputs
    dynamic_array<int32_t> colors; // attachment indices drawn into, in order
    uint8_t readsDepth = 0;        // the shaders also read the depth attachment

    explicit RenderSubPass(MemoryLabel label = kMemDynamicArray) : inputs(label), colors(label) {}
};

struct RenderPassSetup
{
    dynamic_array<RenderPassAttachment> attachments;
    dynamic_array<RenderSubPass> subPasses;
    int32_t depthAttachment = -1; // -1: none

    explicit RenderPassSetup(MemoryLabel label = kMemDynamicArray) : attachments(label), subPasses(label) {}
};

// How the emulation sets up one sub-pass: the actions of its colour attachments, in the
// sub-pass's order, and of the depth attachment.
struct RenderSubPassEmulation
{
    uint8_t colorLoadAction[8];
    uint8_t colorStoreAction[8];
    uint8_t depthLoadAction;
    uint8_t depthStoreAction;
};

// What the device keeps of the pass it is inside: the copied setup, the sub-pass being drawn
// (-1 outside a pass) and the emulation's record of each sub-pass.
struct GfxRenderPassState
{
    int32_t currentSubPass = -1;
    dynamic_array<RenderSubPass> subPasses;
    dynamic_array<RenderPassAttachment> attachments;
    int32_t depthAttachment = -1;
    dynamic_array<RenderSubPassEmulation> emulation;

    explicit GfxRenderPassState(MemoryLabel label) : subPasses(label), attachments(label), emulation(label) {}
};
