#pragma once
// The rules of capability detection that other GL code asks again (texture storage, draw
// buffers, render-to-texture multisampling, disjoint timer queries); GLApi::DetectCapabilities
// applies them all while the device starts. The GL answers come through the GLApi, whose
// extension test honours "-no-extensions"; clamped is the "-force-clamped" flag.

#include "Runtime/GfxDevice/opengles/GLApi.h"

// The video memory estimate: the physical memory rounded up to a power of two, a quarter of it
// (0 when the memory is unknown).
float VideoMemoryFromPhysical(int physicalMB);
bool MultisampledRenderToTextureSupported(const GLApi& api, bool clamped);
bool TextureStorageSupported(const GLApi& api, int level, bool clamped, int glesVersionFromString);
bool DrawBuffersSupported(const GLApi& api, int level);
bool DisjointTimerQuerySupported(const GLApi& api, const GraphicsCaps& caps, bool clamped);
