#pragma once
// The render-pass attachment the devices' pass tests describe: a surface at slice 0, level 0, no
// cube face, with its load and store actions and an opaque clear colour (depth clears to 1).

#include "Runtime/GfxDevice/RenderPassSetup.h"

inline RenderPassAttachment PassAttachment(RenderSurfaceBase* surface, int load, int store, float r = 0.0f,
                                           float g = 0.0f, float b = 0.0f)
{
    RenderPassAttachment attachment = {};
    attachment.surface = surface;
    attachment.loadAction = load;
    attachment.storeAction = store;
    attachment.clearColor[0] = r;
    attachment.clearColor[1] = g;
    attachment.clearColor[2] = b;
    attachment.clearColor[3] = 1.0f;
    attachment.clearDepth = 1.0f;
    attachment.position = PackAttachmentPosition(0, 0, -1);
    return attachment;
}
