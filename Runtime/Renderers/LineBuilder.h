#pragma once
// The line geometry builder: turns a polyline into a strip of vertices facing the viewer, the
// geometry of trails. Width follows the width curve along the line, colour the gradient, the
// texture coordinate u runs along the line by the texture mode, interior points get mitred joins
// or rounded corners and the ends rounded caps; lit vertices carry a normal and a tangent.
//
// Points go through two matrices: M1 takes them into the widening space, where the strip is
// widened in the XY plane; M2 takes the generated points out into the output space.
//
// Vertices are written tightly packed at the caller's cursor, which advances one vertex at a
// time: 24 bytes plain (position, colour, u, v) or 52 bytes lit (position, normal, colour, u, v,
// tangent). GetLineVertexCount says how many a build writes, for sizing the buffer.
//
// Degenerate input draws nothing wrong instead of dividing by zero: fewer than two points write
// nothing; a zero-length or viewer-parallel segment takes the last good side vector, or (0, -1);
// a width multiplier of 0 gives a strip of zero width.
//
// Threads: any thread, one build per call; the builder keeps no state and reads the parameters
// without touching their curve's cache, so jobs may share one record. One temporary allocation
// per build (the working record), freed before it returns.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Core/Math/Vector4.h"

#include <cstddef>
#include <cstdint>

class LineParameters;

enum : uint32_t
{
    kLineVertexStride = 24,
    kLitLineVertexStride = 52,
};

// The working record of one build, its arrays in the same block.
struct LineBuildData
{
    // The points in the widening space, all four components.
    Vector4f* positions;
    // For point j >= 1 the distance from point j - 1; 0 for point 0.
    float* segmentLengths;
    // The segment's length in the XY plane over the line's full width.
    float* widthRatios;
    // Unit vectors across the line in the widening space's XY plane.
    Vector2f* sides;
    // The join offsets of the interior points 1 to n - 2, in units of half the width.
    Vector2f* miters;
    int32_t numCornerVertices;
    int32_t numCapVertices;
    int32_t pointCount;
    // 0: the line faces the widening space's origin; 1: it lies flat in its XY plane.
    int32_t alignment;
    bool loop;
};

// The record and its arrays for n points in one block under the label (null when the
// allocation fails); free it with FreeLineBuildData.
LineBuildData* AllocateLineBuildData(int32_t pointCount, MemoryLabel label);
void FreeLineBuildData(LineBuildData* data, MemoryLabel label);

// Fills positions, segment lengths, width ratios, sides and miters of data.pointCount points
// (at least two) and answers the total length, at least 1e-6.
float PrepareLinePoints(LineBuildData& data, const Matrix4x4f& toWidening, const Vector3f* points,
                        float widthMultiplier);

// One plain vertex at M x (point, 1); answers the advanced cursor.
uint8_t* WriteLineVertex(uint8_t* cursor, const Matrix4x4f& m, const Vector2f& point, float z, ColorRGBA32 color,
                         float u, float v);
// One lit vertex: the normal is M's Z axis, the tangent M applied to (across.y, across.x, 0)
// with w 1, across pointing from the pair's v = 1 vertex to its v = 0 vertex.
uint8_t* WriteLitLineVertex(uint8_t* cursor, const Matrix4x4f& m, const Vector2f& point, float z, ColorRGBA32 color,
                            float u, float v, const Vector2f& across);

// The vertices a build of pointCount points writes; 0 below two points.
size_t GetLineVertexCount(const LineParameters& parameters, int32_t pointCount);

// Writes the vertices of all points in order and advances the cursor; nothing below two points.
void BuildLineGeometry(uint8_t*& cursor, const LineParameters& parameters, const Matrix4x4f& toWidening,
                       const Matrix4x4f& toOutput, const Vector3f* points, int32_t pointCount);
