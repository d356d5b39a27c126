#pragma once
// Blend shapes applied to four chosen vertices at a time, for code that places things on a posed
// mesh without deforming all of it (the particle mesh shapes). The record's weights and blend
// shape data (a BlendShapeData) give, per channel, the frames to apply: the first frame scaled by
// weight / its full weight when the weight is below that or the channel has one frame, else the
// two frames whose full weights bracket the weight, blended linearly (the last frame alone past
// its full weight). A frame's sparse deltas are sorted by vertex index; vertices not in a frame
// are unchanged. Channels at or below a weight of 0.0001, and frame factors at or below it, are
// skipped; factors are limited to 1.
//
// Any thread: the record and its mesh data are held by the caller. Nothing is logged; ranges the
// data does not hold (frames or deltas past its arrays) are skipped.

#include <cstdint>

struct BlendShapeData;
struct SkinningJobRecord;

// Adds the deltas in place to the positions (x, y, z, one lane per vertex) and, when normals is
// true and a frame has normals, to the normals (nx, ny, nz; may be null when normals is false).
void ApplyBlendShapesToVertices(const SkinningJobRecord& record, const uint32_t indices[4], float x[4], float y[4],
                                float z[4], float nx[4], float ny[4], float nz[4], bool normals);

// The same from the data and weights directly.
void ApplyBlendShapesToVertices(const BlendShapeData& data, const float* weights, uint32_t weightCount,
                                const uint32_t indices[4], float x[4], float y[4], float z[4], float nx[4], float ny[4],
                                float nz[4], bool normals);
