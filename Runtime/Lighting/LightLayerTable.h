#pragma once
// The light-layer table of the deferred paths: which stencil bit each rendering layer gets when
// lights are limited to layers. Only four stencil bits (3 down to 0) are free for it, so only the
// four lowest layers of the mask get one; the count still tells how many layers were asked for.
// Plain data; nothing fails.

#include <cstdint>

struct LightLayerTable
{
    uint32_t mask;
    // The stencil bit of each layer, -1 for none.
    int32_t stencilBit[32];
    // The number of layers in the mask, also beyond four.
    int32_t count;
};

void BuildLightLayerTable(LightLayerTable& table, uint32_t mask);
