#pragma once
// Shadow caster drawing: the function the device runs once per scratch of a shadow map's split
// while the map is the target and the split's matrices and bias are set. It takes the scratch's
// casters that touch the split (by cascade mask, or for a cube face by the face mask of its
// bounds), orders their draws by a 64-bit key (two-sided casters last, then material, node
// drawing word, sub-mesh or static-batch range, depth) and draws them through the render-node
// batcher with each material's shadow-caster pass: two-sided casters with culling off, the
// global depth bias on while drawing, and trail, line and particle renderers without normal bias.
// The device's wireframe, matrices, depth bias and culling are put back afterwards.
//
// Threads: any thread the device runs asynchronous commands on; each call touches only its
// scratch and reads the header, which its command keeps alive.

#include "Runtime/Core/Math/Matrix4x4.h"

#include <cstddef>
#include <cstdint>

class ShaderPassState;
class ShadowMapJobHeader;
class ShadowMapJobHeaderScratch;
struct RenderNode;
namespace GfxDeviceAsyncCommand
{
class ArgScratch;
}

struct ShadowCasterDrawItem
{
    uint64_t key;
    uint32_t rangeIndex;
    uint32_t entryIndex;
};

// The key of one draw: two-sided in bit 63, the material key's low 23 bits in 40-62, the node's
// drawing word's low 16 bits in 24-39, then the static-batch range (first sub-mesh in 0-15,
// count in 16-23) or the sub-mesh (16-23) and the depth of the node's centre under the split's
// view-projection (0-13).
uint64_t MakeShadowCasterSortKey(const RenderNode& node, uint32_t materialKey, uint32_t subMeshIndex,
                                 const Matrix4x4f& splitViewProjection);
// Ascending by key.
void SortCasterDrawItems(ShadowCasterDrawItem* first, ShadowCasterDrawItem* last, size_t count);

// The draw loop of one scratch into one split; faceMasks (one per scratch range) select by cube
// face instead of by cascade.
void DrawShadowCasters(const ShadowMapJobHeader& header, ShadowMapJobHeaderScratch& scratch, ShaderPassState& passState,
                       int split, const uint8_t* faceMasks);
// What RenderShadowMap hands the device: the scratch and the header as user data.
void DrawShadowCasterBatch(GfxDeviceAsyncCommand::ArgScratch* scratch, void* header);
