#pragma once
// What the devices' reference-image tests draw with: a vertex of a clip-space position and an
// RGBA8 colour, two triangles covering a rectangle, and the blend and stencil descriptors of the
// state frames. Header only, like the colour programs.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstring>
#include <vector>

struct TestColorVertex
{
    float x, y, z;
    uint8_t r, g, b, a;
};

// Two triangles covering the rectangle (clip space), clockwise: the devices' front faces.
inline std::vector<TestColorVertex> ColorQuad(float x0, float y0, float x1, float y1, float z, uint8_t r, uint8_t g,
                                              uint8_t b, uint8_t a = 255)
{
    return {{x0, y0, z, r, g, b, a}, {x1, y1, z, r, g, b, a}, {x1, y0, z, r, g, b, a},
            {x0, y0, z, r, g, b, a}, {x0, y1, z, r, g, b, a}, {x1, y1, z, r, g, b, a}};
}

// Every target written with the mask, without blending.
inline BlendStateDesc OpaqueBlend(uint8_t writeMask = 15)
{
    BlendStateDesc desc;
    std::memset(&desc, 0, sizeof(desc));
    for (BlendTargetDesc& target : desc.renderTargets)
    {
        target.writeMask = writeMask;
        target.srcBlend = 1;
        target.srcBlendAlpha = 1;
    }
    return desc;
}

// Both faces comparing with the function and taking the pass operation, full masks.
inline StencilStateDesc StencilFaces(uint8_t func, uint8_t passOp)
{
    StencilStateDesc desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.stencilEnable = 1;
    desc.readMask = 255;
    desc.writeMask = 255;
    desc.front = {func, passOp, 0, 0};
    desc.back = desc.front;
    return desc;
}
