/*
 * Fills one property sheet per chunk and then draws from it, walking the chunk's entries twice.
 * The first walk groups neighbours whose property blocks are laid out alike, because their values
 * can be copied from one offset; the second groups neighbours with the same geometry, because they
 * fit in one draw. Both walks use an entry's position within the chunk as its slot, so a draw
 * finds its values through its first slot even when the two groupings cut the chunk at different
 * places. The sheet has to be applied before the chunk's draws are issued.
 */
#include "Runtime/Camera/InstancedBatching.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include <algorithm>
#include <cstring>

namespace
{
// The renderer type decides whether customData may be read as sprite data; for other nodes the
// null result makes the fill write the layout's defaults.
const SpriteRenderNodeData* SpriteDataOf(const RenderNode& node)
{
    return node.GetRendererType() == kRendererTypeSprite ? static_cast<const SpriteRenderNodeData*>(node.customData)
                                                         : nullptr;
}

// The inverse is built in a local and copied as bytes, since the destination is a raw address
// inside the sheet. The world matrix must be affine.
void WriteInverse(const Matrix4x4f& world, uint8_t* destination)
{
    Matrix4x4f inverse;
    InvertAffineMatrix(world, inverse);
    std::memcpy(destination, &inverse, sizeof(inverse));
}

// A node without a block counts as 0 bytes, which lets the layout comparison do without a null
// check.
size_t BlockDataSize(const RenderNode& node)
{
    return node.settings.customProperties != nullptr ? node.settings.customProperties->GetDataSize() : 0;
}

// Transforms and properties are left out of the comparison: they differ per instance and come from
// the sheet.
bool SameGeometry(const RenderNode* nodes, const BatchDrawEntry& a, const BatchDrawEntry& b)
{
    return nodes[a.nodeIndex].batchingKey == nodes[b.nodeIndex].batchingKey && a.subMeshIndex == b.subMeshIndex;
}

// Only the layout is compared, so the values may differ within a run. The size is checked besides
// the hash because the fill reads each block at an offset taken from the run's first block.
bool SameBlockLayout(const RenderNode* nodes, const BatchDrawEntry& a, const BatchDrawEntry& b)
{
    const RenderNode& first = nodes[a.nodeIndex];
    const RenderNode& second = nodes[b.nodeIndex];
    return first.customPropertiesHash[0] == second.customPropertiesHash[0] &&
           BlockDataSize(first) == BlockDataSize(second);
}
} // namespace

// Works array by array, not node by node, so each property is looked up once per run. That lookup
// uses the first node's block alone, which is why the caller has to split runs with
// SameBlockLayout.
void FillInstanceSheet(const InstancingLayout& layout, ShaderPropertySheet& sheet, uint32_t firstSlot,
                       const BatchDrawEntry* run, uint32_t count, const RenderNode* nodes)
{
    if (count == 0)
        return;
    const InstancingBuiltinNames& names = GetInstancingBuiltinNames();
    const ShaderPropertySheet* firstBlock = nodes[run[0].nodeIndex].settings.customProperties;
    for (int kind = kShaderPropFloat; kind <= kShaderPropMatrix; ++kind)
    {
        const uint32_t size = ShaderPropertySheet::GetElementSize(kind);
        // The layout counts its kinds from one above the sheet's, so the kind is shifted before it
        // is handed to WriteInstancingDefault.
        const int32_t layoutKind = kind + 1;
        for (int index = sheet.GetRangeBegin(kind); index < sheet.GetRangeEnd(kind); ++index)
        {
            const int32_t name = sheet.GetNameID(index);
            // Start of the run's part of this array: with 16-byte elements and firstSlot 3 it lies
            // 48 bytes past the array's beginning.
            uint8_t* slots = sheet.GetData() + ShaderPropertySheet::GetOffset(sheet.GetDescriptor(index)) +
                             static_cast<size_t>(firstSlot) * size;
            if (name == names.arrays[0])
            {
                for (uint32_t i = 0; i < count; ++i)
                {
                    const float fade = QuantizeInstancedLODFade(nodes[run[i].nodeIndex].lodFade);
                    std::memcpy(slots + i * size, &fade, sizeof(fade));
                }
            }
            else if (name == names.arrays[2] || name == names.arrays[1])
            {
                const bool color = name == names.arrays[2];
                for (uint32_t i = 0; i < count; ++i)
                {
                    const SpriteRenderNodeData* sprite = SpriteDataOf(nodes[run[i].nodeIndex]);
                    float* value = reinterpret_cast<float*>(slots + i * size);
                    // A batch may hold nodes that are not sprites; each of those gets the default
                    // for its own slot only.
                    if (sprite == nullptr)
                        WriteInstancingDefault(layout.defaults, name, layoutKind, slots + i * size, 1);
                    else if (color)
                        std::memcpy(value, sprite->color, sizeof(sprite->color));
                    else
                    {
                        // Turns the flag into a sign: 0 gives 1, anything else gives 1 - 2 = -1.
                        value[0] = 1.0f - 2.0f * (sprite->flip[0] != 0 ? 1.0f : 0.0f);
                        value[1] = 1.0f - 2.0f * (sprite->flip[1] != 0 ? 1.0f : 0.0f);
                        value[2] = 0.0f;
                    }
                }
            }
            else if (name == names.arrays[3])
            {
                // The inverses go into the array that directly follows, in the same pass.
                const bool inverses =
                    index + 1 < sheet.GetRangeEnd(kind) && sheet.GetNameID(index + 1) == names.arrays[4];
                // Both arrays are of the same kind, so the element size and the first slot hold
                // for the inverses too.
                uint8_t* inverseSlots = inverses ? sheet.GetData() +
                                                       ShaderPropertySheet::GetOffset(sheet.GetDescriptor(index + 1)) +
                                                       static_cast<size_t>(firstSlot) * size
                                                 : nullptr;
                for (uint32_t i = 0; i < count; ++i)
                {
                    const Matrix4x4f& world = nodes[run[i].nodeIndex].worldMatrix;
                    std::memcpy(slots + i * size, &world, sizeof(world));
                    if (inverses)
                        WriteInverse(world, inverseSlots + i * size);
                }
                // Steps over the inverse array just filled, which would otherwise be computed a
                // second time by the branch below.
                if (inverses)
                    ++index;
            }
            else if (name == names.arrays[4])
            {
                // Reached when the inverse array does not directly follow the world matrices.
                for (uint32_t i = 0; i < count; ++i)
                    WriteInverse(nodes[run[i].nodeIndex].worldMatrix, slots + i * size);
            }
            else
            {
                const int found = firstBlock != nullptr ? firstBlock->FindPropertyIndex(name, kind) : -1;
                if (found < 0)
                {
                    // The first block stands for the whole run, so a property it lacks gets the
                    // default in all count slots at once.
                    WriteInstancingDefault(layout.defaults, name, layoutKind, slots, count);
                    continue;
                }
                // Every block of the run has this layout, so the value sits at the same offset.
                const uint32_t offset = ShaderPropertySheet::GetOffset(firstBlock->GetDescriptor(found));
                for (uint32_t i = 0; i < count; ++i)
                {
                    const ShaderPropertySheet* block = nodes[run[i].nodeIndex].settings.customProperties;
                    // Keeps the copy within the block's own data; a missing or shorter block falls
                    // back to the default for its slot.
                    if (block != nullptr && offset + size <= block->GetDataSize())
                        std::memcpy(slots + i * size, block->GetData() + offset, size);
                    else
                        WriteInstancingDefault(layout.defaults, name, layoutKind, slots + i * size, 1);
                }
            }
        }
    }
}

InstancedBatchResult DrawInstancedBatch(const InstancingLayout& layout, const RenderNode* nodes,
                                        const BatchDrawEntry* entries, uint32_t count, uint32_t drawFlags,
                                        InstancedNodeSetupFunc setup)
{
    InstancedBatchResult result;
    if (nodes == nullptr || entries == nullptr || count == 0 || setup == nullptr || !layout.IsInstanced())
        return result;
    GfxDevice& device = GetGfxDevice();
    // Set once from the first entry, so the entries of a batch must agree on the sign of their
    // scale.
    device.SetInvertWinding((nodes[entries[0].nodeIndex].transformType & kRenderNodeOddNegativeScale) != 0);

    const uint32_t maxInstances = static_cast<uint32_t>(layout.maxInstances);
    InstancedDrawBuffers buffers;
    GfxDrawRange range = {};
    // Kept outside the chunk loop, like the buffers and the range, so that a geometry run crossing
    // a chunk border goes on with the same set-up.
    bool ready = false;
    for (uint32_t chunkStart = 0; chunkStart < count; chunkStart += maxInstances)
    {
        // With 10 entries and at most 4 instances the chunks are 0-3, 4-7 and 8-9.
        const uint32_t chunkEnd = chunkStart + std::min(maxInstances, count - chunkStart);
        ShaderPropertySheet* sheet = layout.CreateInstanceSheet(chunkEnd - chunkStart);
        for (uint32_t i = chunkStart; i < chunkEnd;)
        {
            uint32_t j = i + 1;
            while (j < chunkEnd && SameBlockLayout(nodes, entries[i], entries[j]))
                ++j;
            FillInstanceSheet(layout, *sheet, i - chunkStart, entries + i, j - i, nodes);
            i = j;
        }
        device.ApplySharedShaderProperties(sheet);
        sheet->Release();
        // Counted even when none of the chunk's geometry can be drawn.
        ++result.chunks;

        for (uint32_t i = chunkStart; i < chunkEnd;)
        {
            uint32_t j = i + 1;
            while (j < chunkEnd && SameGeometry(nodes, entries[i], entries[j]))
                ++j;
            // Looks back across the chunk border: 6 entries of one geometry with at most 4
            // instances need one set-up and two draws, of 4 and 2. A failed set-up carries over in
            // the same way.
            if (i == 0 || !SameGeometry(nodes, entries[i - 1], entries[i]))
                ready = setup(nodes[entries[i].nodeIndex], drawFlags, entries[i].subMeshIndex, buffers, range);
            if (ready)
            {
                const uint32_t slot = i - chunkStart;
                // Slot 3 is passed as 3.5, which still truncates to 3 after a small rounding error
                // in either direction.
                ApplyInstancingBaseID(static_cast<float>(slot) + 0.5f);
                // The instance fields are set on a copy, leaving the range from the set-up
                // unchanged for the next chunk.
                GfxDrawRange draw = range;
                draw.instanceCount = j - i;
                draw.baseInstance = slot;
                device.DrawBuffers(buffers.indexBuffer, buffers.streams, buffers.streamCount, &draw, 1,
                                   buffers.declaration, buffers.channelMask);
                ++result.draws;
            }
            i = j;
        }
    }
    return result;
}
