#pragma once
// The render-node callbacks of mesh renderers: a node's renderer data is its
// PreparedMeshBuffers, drawn a sub-mesh at a time (an index past the last draws the last) with the
// node's property sheet, and released by the node's cleanup. Missing buffers or ranges skip the
// draw silently.
//
// Threads: the thread that owns GetGfxDevice at the time (the main thread, or the render loop's
// thread inside a render loop); no locks of their own.

#include "Runtime/RenderNodes/RenderNode.h"

#include <cstdint>

// The draw and cleanup callbacks of mesh renderer nodes.
void DrawMeshRenderNode(const RenderNode& node, uint32_t subMesh, uint32_t channelMask);
void CleanupMeshRenderNode(RenderNode& node);
