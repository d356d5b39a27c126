#pragma once
// The engine's render-state numbers in Metal's: blend factors and operations, compare
// functions (the depth compare reversed, as the engine clears depth to 0 for far), stencil
// operations, cull modes, primitive topologies and vertex channel formats. A number outside a
// table gets the table's neutral value: Zero, Add, Always, Keep, no culling, triangles, or an
// invalid vertex format (which the pipelines leave out).

#include "Kits/Metal/MTLTypes.h"

MTLBlendFactor GetMetalBlendFactor(int factor);
MTLBlendOperation GetMetalBlendOperation(int operation);
// Stencil compares; 0 (test off) and 8 both always pass.
MTLCompareFunction GetMetalCompareFunction(int function);
// Depth compares under reversed depth; -1 never passes.
MTLCompareFunction GetMetalDepthCompareFunction(int function);
MTLStencilOperation GetMetalStencilOperation(int operation);
MTLCullMode GetMetalCullMode(int cullMode);
// Topology 0 triangles, 1 triangle strip, 2 quads (split into triangles before they come
// here), 3 lines, 4 line strip, 5 points.
MTLPrimitiveType GetMetalPrimitiveType(int topology);
// A vertex channel's format number and dimension (1 to 4).
MTLVertexFormat GetMetalVertexFormat(int channelFormat, int dimension);
