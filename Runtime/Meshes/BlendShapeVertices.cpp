/*
 * Adds weighted blend shape deltas to four vertices held as separate component lanes. The record
 * overload unpacks its pointers and forwards to the data overload, which walks the channels, turns
 * each weight into one or two frame factors and passes them to ApplyFrame. That helper looks up
 * the four vertex indices in the frame's deltas. Results accumulate in place across channels, so
 * the lanes must hold the base positions and normals before the call.
 */
#include "Runtime/Meshes/BlendShapeVertices.h"

#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/Meshes/Mesh.h"

#include <algorithm>

namespace
{
const float kMinimumWeight = 0.0001f;

struct Lanes
{
    const uint32_t* indices;
    float* x;
    float* y;
    float* z;
    float* nx;
    float* ny;
    float* nz;
    bool normals;
};

void ApplyFrame(const BlendShapeData& data, uint32_t frame, float factor, const Lanes& lanes)
{
    // The minimum also drops negative factors, such as those a negative full weight gives.
    if (factor <= kMinimumWeight || frame >= data.shapes.size())
        return;
    factor = std::min(factor, 1.0f);
    const MeshBlendShape& shape = data.shapes[frame];
    const size_t first = shape.firstVertex;
    // Comparing against the remaining room avoids adding first and count, a sum that could wrap
    // and pass.
    if (first > data.vertices.size() || shape.vertexCount > data.vertices.size() - first)
        return;
    const BlendShapeVertex* begin = data.vertices.data() + first;
    const BlendShapeVertex* end = begin + shape.vertexCount;
    const bool normals = lanes.normals && shape.hasNormals;
    for (int lane = 0; lane < 4; ++lane)
    {
        const uint32_t index = lanes.indices[lane];
        // The binary search relies on the deltas being sorted by index; unsorted data would miss
        // vertices.
        const BlendShapeVertex* found = std::lower_bound(
            begin, end, index, [](const BlendShapeVertex& v, uint32_t wanted) { return v.index < wanted; });
        // The search gives the first index not below the wanted one, which may belong to another
        // vertex.
        if (found == end || found->index != index)
            continue;
        lanes.x[lane] += factor * found->vertex.x;
        lanes.y[lane] += factor * found->vertex.y;
        lanes.z[lane] += factor * found->vertex.z;
        if (normals)
        {
            lanes.nx[lane] += factor * found->normal.x;
            lanes.ny[lane] += factor * found->normal.y;
            lanes.nz[lane] += factor * found->normal.z;
        }
    }
}
} // namespace

void ApplyBlendShapesToVertices(const BlendShapeData& data, const float* weights, uint32_t weightCount,
                                const uint32_t indices[4], float x[4], float y[4], float z[4], float nx[4], float ny[4],
                                float nz[4], bool normals)
{
    // One missing normal lane turns normals off for the whole call.
    const Lanes lanes{indices, x, y, z, nx, ny, nz, normals && nx != nullptr && ny != nullptr && nz != nullptr};
    const uint32_t channels = std::min(weightCount, static_cast<uint32_t>(data.channels.size()));
    for (uint32_t c = 0; c < channels; ++c)
    {
        const float weight = weights[c];
        const MeshBlendShapeChannel& channel = data.channels[c];
        // The negated comparison also rejects a weight that is not a number.
        if (!(weight > kMinimumWeight) || channel.frameIndex < 0 || channel.frameCount <= 0)
            continue;
        const size_t firstFrame = static_cast<size_t>(channel.frameIndex);
        const size_t frameCount = static_cast<size_t>(channel.frameCount);
        if (firstFrame > data.fullWeights.size() || frameCount > data.fullWeights.size() - firstFrame)
            continue;
        const float* full = data.fullWeights.data() + firstFrame;
        const uint32_t frame0 = static_cast<uint32_t>(firstFrame);
        if (frameCount == 1 || weight < full[0])
        {
            // With a first full weight of 100, a weight of 25 applies the first frame at 0.25.
            ApplyFrame(data, frame0, weight / full[0], lanes);
            continue;
        }
        // The last frame whose full weight the weight reaches, and the one after it.
        size_t k = 0;
        while (k + 1 < frameCount && full[k + 1] <= weight)
            ++k;
        if (k + 1 == frameCount)
        {
            ApplyFrame(data, frame0 + static_cast<uint32_t>(k), weight / full[k], lanes);
            continue;
        }
        // Here full[k] <= weight < full[k + 1], so the divisor is positive. Full weights 50 and
        // 100 with a weight of 75 give t = 0.5, half of each frame.
        const float t = (weight - full[k]) / (full[k + 1] - full[k]);
        ApplyFrame(data, frame0 + static_cast<uint32_t>(k), 1.0f - t, lanes);
        ApplyFrame(data, frame0 + static_cast<uint32_t>(k + 1), t, lanes);
    }
}

void ApplyBlendShapesToVertices(const SkinningJobRecord& record, const uint32_t indices[4], float x[4], float y[4],
                                float z[4], float nx[4], float ny[4], float nz[4], bool normals)
{
    // A record without blend shapes leaves the lanes as they are.
    if (record.blendShapeData == nullptr || record.blendShapeWeights == nullptr || record.blendShapeCount == 0)
        return;
    ApplyBlendShapesToVertices(*static_cast<const BlendShapeData*>(record.blendShapeData), record.blendShapeWeights,
                               record.blendShapeCount, indices, x, y, z, nx, ny, nz, normals);
}
