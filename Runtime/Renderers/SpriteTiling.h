#pragma once
// The meshes of sliced and tiled sprite renderers: the sprite is cut by its border into up to
// nine slices (three columns: left border, centre, right border; three rows: bottom border,
// centre, top border); the corners keep their size while the middle slices stretch (sliced, draw
// mode 1) or repeat (tiled, draw mode 2) to fill the renderer's size.
//
// GenerateSpriteTilingMesh lays out the slices, counts the geometry, sizes the target mesh and
// writes its one sub-mesh on the calling thread (the main thread); a job on the renderer's ticket
// then writes the positions, texture coordinates and indices. The mesh must not be read before
// that ticket completes. When the layout needs no geometry or more than 16-bit indices can
// address, or the sprite's pixel density or the sizes are unusable, a single quad over the whole
// size is written at once instead ("Cannot generate 9 slice ..." is logged when the layout needed
// too much).
//
// Units: sprite units are pixels over the sprite's pixels per unit; positions are in the
// renderer's local space, texture coordinates those of the sprite's render data.
//
// Threads: the counts and the fallback on the caller's thread; FillSpriteTilingGeometry on a
// worker, writing only the vertex and index bytes of the contents whose reference its job data
// holds. Failures are logged; nothing throws.

#include "Runtime/Core/Jobs/JobTypes.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector4.h"

#include <cstdint>

class SharedMeshContents;
class Sprite;

enum SpriteDrawMode : int32_t
{
    kSpriteDrawModeSimple = 0,
    kSpriteDrawModeSliced = 1,
    kSpriteDrawModeTiled = 2,
};

// One slice: its index (row * 3 + column, row 0 the bottom, column 0 the left), its rectangle in
// sprite units from the sprite rectangle's lower-left corner and its rectangle in local units.
struct SpriteSlice
{
    int32_t index;
    Vector2f uvStart;
    Vector2f uvSize;
    Vector2f posStart;
    Vector2f posSize;
};

constexpr int kMaxSpriteSlices = 9;
// 16-bit indices address at most this many vertices of one mesh; beyond these counts the quad
// is written instead.
constexpr uint32_t kMaxSpriteTilingVertices = 65534;
constexpr uint32_t kMaxSpriteTilingIndices = 196604;

// What one generation's job needs, allocated under TempJobAlloc and freed by the job.
struct SpriteTilingJobData
{
    // (uMin, vMin, uMax, vMax): the texture coordinates of the sprite rectangle's lower-left and
    // upper-right corners (with mirroring packing rotations uMin may exceed uMax).
    Vector4f outerUV;
    float threshold[4];
    Vector2f spriteSize;
    SharedMeshContents* contents;
    int32_t drawMode;
    int32_t sliceCount;
    bool adaptive;
    SpriteSlice slices[kMaxSpriteSlices];
};

// Fills up to nine slices for the border (left, bottom, right, top) and the sprite size, both in
// sprite units, the origin and the renderer's size S (either component may be negative: the
// slices then lie on the other side of the origin, unmirrored). Answers the count.
int ComputeSpriteSlices(const Vector4f& border, const Vector2f& origin, const Vector2f& size,
                        const Vector2f& spriteSize, SpriteSlice* slices);

// The vertex and index counts of the slices' quads. Counts that do not fit 32 bits (or are not
// finite) come back as UINT32_MAX.
void CountSpriteTilingGeometry(float threshold, int drawMode, bool adaptive, const SpriteSlice* slices, int count,
                               uint32_t& vertices, uint32_t& indices);

// Writes the slices' quads into the job's contents, sized by the count. Should the counts
// disagree, "Only allocated %d,%d but needs %d, %d for Sprite tiling generation" is logged, the
// fill stops and the indices not written are zeroed, so that nothing unwritten is drawn.
void FillSpriteTilingGeometry(SpriteTilingJobData& data);

// The job entry: the fill, then the contents reference is released and the data freed.
void SpriteTilingJob(void* data);

// Generates the mesh of a sliced or tiled renderer of size S into contents, which the caller
// made private and referenced (SpriteRenderData::UniqueContentsAndRetain); that reference passes
// to the job or is released here. True when a job was submitted on the ticket (without a job
// scheduler it has already run); false when the quad was written instead.
bool GenerateSpriteTilingMesh(JobTicket& ticket, SharedMeshContents* contents, const Vector2f& size, int drawMode,
                              bool adaptive, const Sprite& sprite, float threshold);
