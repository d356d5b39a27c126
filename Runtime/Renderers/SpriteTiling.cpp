/*
 * Builds the vertices and indices of a sprite that its border cuts into slices, which are then
 * stretched or repeated to fill a given size. GenerateSpriteTilingMesh converts pixels to sprite
 * units, has ComputeSpriteSlices lay out the slices and CountSpriteTilingGeometry work out the
 * buffer sizes, then passes a data block to SpriteTilingJob, whose fill walks the same slices and
 * writes the quads. The count and the fill have to agree on the tiles per slice, because the
 * buffers are sized before the fill runs. When the layout cannot be used, WriteFallbackQuad writes
 * one quad on the calling thread and no job is submitted.
 */
#include "Runtime/Renderers/SpriteTiling.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Renderers/Sprite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
constexpr uint32_t kSpriteMeshChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0);

// One column or row of the slice grid: its extent in the sprite and its extent on the mesh. The
// two differ where a slice stretches, repeats or shrinks, and a value of 0 or less in either drops
// the entry.
struct SliceAxis
{
    float uvWidth;
    float posWidth;
};

// The valid entries of one axis with their running starts (a start grows only by positive
// widths); answers the count.
int WalkAxis(const SliceAxis (&table)[3], float (&uvStart)[3], float (&posStart)[3], int (&entry)[3])
{
    float uv = 0.0f;
    float pos = 0.0f;
    int count = 0;
    // Kept entries are packed to the front, and entry[] records which of the three each one was.
    // For {1, 0.5}, {2, -1}, {1, 0.5} the count is 2, with entries 0 and 2, uv starts 0 and 3 and
    // position starts 0 and 0.5.
    for (int i = 0; i < 3; ++i)
    {
        if (table[i].uvWidth > 0.0f && table[i].posWidth > 0.0f)
        {
            uvStart[count] = uv;
            posStart[count] = pos;
            entry[count] = i;
            ++count;
        }
        // A dropped entry still advances the starts, so a centre with no room on the mesh keeps
        // its width in the sprite and the right or top border samples from its proper place.
        uv += std::max(table[i].uvWidth, 0.0f);
        pos += std::max(table[i].posWidth, 0.0f);
    }
    return count;
}

// Tiles along one axis of a tiled slice as the count sees them (whole numbers).
float WholeTiles(float posSize, float uvSize, bool adaptive, float threshold)
{
    // Needs uvSize above 0, which WalkAxis ensures for each slice it keeps.
    const float r = posSize / uvSize;
    const float f = std::trunc(r);
    // Rounds up only when the leftover fraction passes the limit, and gives at least 1 because the
    // fill divides by the result. With uvSize 1 and threshold 0.5, a size of 2.6 gives 3 tiles,
    // 2.4 gives 2 and 0.3 gives 1.
    if (adaptive)
        return r - f > uvSize * threshold ? std::max(1.0f, f + 1.0f) : std::max(1.0f, f);
    // A plain ceiling: 2.5 tiles need 3 quads, 2 tiles need 2. The fill applies std::ceil to the
    // same ratio and so reaches the same number.
    return r > f ? f + 1.0f : f;
}

// Float sums of whole numbers are exact up to 16777216, far above the mesh limits, so rounding
// cannot change a count that is accepted. NaN fails the comparisons and infinity the second one,
// so both saturate, and a saturated total stays saturated as more quads are added.
void SaturatingAdd(uint32_t& total, float amount)
{
    const float sum = static_cast<float>(total) + amount;
    // Not finite, or beyond 32 bits: no mesh can hold it anyway.
    total = sum >= 0.0f && sum < 4294967040.0f ? static_cast<uint32_t>(sum) : UINT32_MAX;
}

// Clears first, so contents that are generated again end up with one sub-mesh spanning the whole
// index buffer rather than one more per generation.
void ReplaceSubMesh(SharedMeshContents& contents, uint32_t vertexCount, uint32_t indexCount)
{
    SubMesh subMesh;
    subMesh.firstByte = 0;
    subMesh.indexCount = indexCount;
    subMesh.topology = kPrimitiveTriangles;
    subMesh.firstVertex = 0;
    subMesh.vertexCount = vertexCount;
    contents.subMeshes.clear();
    contents.subMeshes.push_back(subMesh);
}

// Sizes the storage and the sub-mesh together so that their counts match. Existing geometry is not
// kept in a usable form; the caller has to write the new vertices and indices.
void ResizeSpriteMesh(SharedMeshContents& contents, uint32_t vertexCount, uint32_t indexCount)
{
    contents.vertexData.Resize(vertexCount, kSpriteMeshChannels, ~kSpriteMeshChannels, kSingleStreamLayout,
                               kDefaultChannelFormats);
    // The buffer is sized in bytes, two per 16-bit index. It is left uninitialized, so whoever
    // fills it must write or zero each index.
    contents.indexBuffer.resize_uninitialized(static_cast<size_t>(indexCount) * 2);
    ReplaceSubMesh(contents, vertexCount, indexCount);
}

// Write cursors over the contents' position and texture-coordinate channels.
struct SpriteMeshWriter
{
    // The pointers and strides are taken once, at construction. Make the writer after
    // ResizeSpriteMesh, since a later resize could move the storage away from under it.
    uint8_t* position;
    uint8_t* uv;
    uint32_t positionStride;
    uint32_t uvStride;
    uint16_t* indices;

    explicit SpriteMeshWriter(SharedMeshContents& contents)
    {
        position = contents.vertexData.GetChannelPointer(kShaderChannelVertex, 0, positionStride);
        uv = contents.vertexData.GetChannelPointer(kShaderChannelTexCoord0, 0, uvStride);
        indices = contents.GetIndices();
    }

    // Steps by each channel's own stride, so it does not depend on how the channels are laid out.
    // The index is not checked here; callers keep it below the vertex count.
    void Vertex(uint32_t index, float x, float y, float u, float v) const
    {
        const float xyz[3] = {x, y, 0.0f};
        const float st[2] = {u, v};
        std::memcpy(position + static_cast<size_t>(index) * positionStride, xyz, sizeof(xyz));
        std::memcpy(uv + static_cast<size_t>(index) * uvStride, st, sizeof(st));
    }
};

// Four vertices run from the lower left through the upper left and upper right to the lower right
// for a positive size. The triangles (0, 1, 3) and (1, 2, 3) then wind clockwise in x and y, as
// the tiled quads do.
void WriteFallbackQuad(SharedMeshContents& contents, const Vector2f& origin, const Vector2f& size,
                       const Vector4f& outerUV)
{
    ResizeSpriteMesh(contents, 4, 6);
    const SpriteMeshWriter out(contents);
    const float x0 = origin.x;
    const float y0 = origin.y;
    const float x1 = origin.x + size.x;
    const float y1 = origin.y + size.y;
    out.Vertex(0, x0, y0, outerUV.x, outerUV.y);
    out.Vertex(1, x0, y1, outerUV.x, outerUV.w);
    out.Vertex(2, x1, y1, outerUV.z, outerUV.w);
    out.Vertex(3, x1, y0, outerUV.z, outerUV.y);
    const uint16_t indices[6] = {0, 1, 3, 1, 2, 3};
    std::memcpy(out.indices, indices, sizeof(indices));
}

bool IsFinite(const Vector4f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}
} // namespace

// Each axis is solved on its own and the slices are the products of the kept columns and rows,
// written without gaps from bottom to top and left to right. The array needs room for nine. A size
// with a zero component keeps no entry on that axis, so the result is 0.
int ComputeSpriteSlices(const Vector4f& border, const Vector2f& origin, const Vector2f& size,
                        const Vector2f& spriteSize, SpriteSlice* slices)
{
    const float l = border.x;
    const float b = border.y;
    const float r = border.z;
    const float t = border.w;
    const float width = std::fabs(size.x);
    const float height = std::fabs(size.y);
    // Borders wider than the size shrink in proportion. With borders of 2 and 2 and a width of 2,
    // kx is 0.5 and each border is 1 wide on the mesh, while its uvWidth stays 2, so the full
    // border image is squeezed rather than cut.
    const float kx = l + r > width ? width / (l + r) : 1.0f;
    const float ky = b + t > height ? height / (b + t) : 1.0f;
    // The centre's position width uses the unshrunk borders: negative (and dropped) when they
    // were shrunk.
    const SliceAxis columns[3] = {{l, kx * l}, {spriteSize.x - l - r, width - l - r}, {r, kx * r}};
    const SliceAxis rows[3] = {{b, ky * b}, {spriteSize.y - b - t, height - b - t}, {t, ky * t}};

    float columnUV[3], columnPos[3], rowUV[3], rowPos[3];
    int columnEntry[3], rowEntry[3];
    const int columnCount = WalkAxis(columns, columnUV, columnPos, columnEntry);
    const int rowCount = WalkAxis(rows, rowUV, rowPos, rowEntry);
    // The layout runs on absolute sizes, so a negative size moves it back by its length. For size
    // -4 and pivot 0.5 the origin is 2 and the slices span -2 to 2.
    const Vector2f shift(size.x < 0.0f ? size.x : 0.0f, size.y < 0.0f ? size.y : 0.0f);
    int count = 0;
    for (int row = 0; row < rowCount; ++row)
    {
        const SliceAxis& rowAxis = rows[rowEntry[row]];
        for (int column = 0; column < columnCount; ++column)
        {
            const SliceAxis& columnAxis = columns[columnEntry[column]];
            SpriteSlice& slice = slices[count++];
            // Uses the original grid position, not the packed one, so the centre is 4 even when a
            // border is missing.
            slice.index = rowEntry[row] * 3 + columnEntry[column];
            slice.uvStart = Vector2f(columnUV[column], rowUV[row]);
            slice.uvSize = Vector2f(columnAxis.uvWidth, rowAxis.uvWidth);
            slice.posSize = Vector2f(columnAxis.posWidth, rowAxis.posWidth);
            slice.posStart = Vector2f(origin.x + columnPos[column] + shift.x, origin.y + rowPos[row] + shift.y);
        }
    }
    return count;
}

void CountSpriteTilingGeometry(float threshold, int drawMode, bool adaptive, const SpriteSlice* slices, int count,
                               uint32_t& vertices, uint32_t& indices)
{
    vertices = 0;
    indices = 0;
    for (int i = 0; i < count; ++i)
    {
        const SpriteSlice& slice = slices[i];
        float quads = 1.0f;
        // Outside tiled mode a slice is one stretched quad. In tiled mode the corners also pass
        // through WholeTiles and yield 1, since their ratio is 1, or less when shrunk. A 5 by 3
        // slice with 2 by 2 tiles takes 3 * 2 = 6 quads without adaptive tiling: 24 vertices and
        // 36 indices.
        if (drawMode == kSpriteDrawModeTiled)
            quads = WholeTiles(slice.posSize.x, slice.uvSize.x, adaptive, threshold) *
                    WholeTiles(slice.posSize.y, slice.uvSize.y, adaptive, threshold);
        SaturatingAdd(vertices, 4.0f * quads);
        SaturatingAdd(indices, 6.0f * quads);
    }
}

void FillSpriteTilingGeometry(SpriteTilingJobData& data)
{
    SharedMeshContents& contents = *data.contents;
    const uint32_t vertexCapacity = contents.vertexData.GetVertexCount();
    const uint32_t indexCapacity = contents.GetIndexCount();
    const SpriteMeshWriter out(contents);
    if (out.position == nullptr || out.uv == nullptr)
        return;
    const bool adaptive = data.adaptive;
    const float threshold = data.threshold[0];
    // May be negative when the packing mirrors the sprite; the interpolation below works in either
    // direction.
    const Vector2f extent(data.outerUV.z - data.outerUV.x, data.outerUV.w - data.outerUV.y);
    // The next free vertex and the next free index. Both run on across slices, so each quad's
    // indices refer to its own vertices.
    uint32_t h = 0;
    uint32_t written = 0;
    for (int s = 0; s < data.sliceCount; ++s)
    {
        const SpriteSlice& slice = data.slices[s];
        Vector2f tiles(1.0f, 1.0f);
        Vector2f tileSize = slice.posSize;
        if (data.drawMode != kSpriteDrawModeSliced)
        {
            if (adaptive)
            {
                // Adaptive tiling uses whole tiles and resizes them to fit: a size of 2.6 with 3
                // tiles makes each about 0.867 wide.
                tiles = Vector2f(WholeTiles(slice.posSize.x, slice.uvSize.x, true, threshold),
                                 WholeTiles(slice.posSize.y, slice.uvSize.y, true, threshold));
                tileSize = Vector2f(slice.posSize.x / tiles.x, slice.posSize.y / tiles.y);
            }
            else
            {
                // Plain tiling keeps the tile at its sprite size and leaves the count fractional,
                // so that the last tile can be cut.
                tiles = Vector2f(slice.posSize.x / slice.uvSize.x, slice.posSize.y / slice.uvSize.y);
                tileSize = slice.uvSize;
            }
        }
        // The quads this slice writes: a partial last tile is a whole quad.
        const double columns = std::ceil(static_cast<double>(tiles.x));
        const double rows = std::ceil(static_cast<double>(tiles.y));
        // Computed in double, so a huge tile count cannot wrap a 32-bit sum and appear to fit. The
        // negated comparisons below also reject NaN. The test comes before any vertex of the slice
        // is written.
        const double neededVertices = static_cast<double>(h) + columns * rows * 4.0;
        const double neededIndices = static_cast<double>(written) + columns * rows * 6.0;
        if (!(neededVertices <= vertexCapacity) || !(neededIndices <= indexCapacity))
        {
            ErrorStringMsg("Only allocated %d,%d but needs %d, %d for Sprite tiling generation",
                           static_cast<int>(vertexCapacity), static_cast<int>(indexCapacity),
                           static_cast<int>(std::min(neededVertices, 2147483647.0)),
                           static_cast<int>(std::min(neededIndices, 2147483647.0)));
            // Indices past the written ones would draw whatever the resize left there.
            std::memset(out.indices + written, 0, sizeof(uint16_t) * (indexCapacity - written));
            return;
        }

        // Turns sprite units into a fraction of the sprite and then into its texture range. With a
        // sprite 4 wide over u from 0.25 to 0.75, a slice starting at 1 and 2 wide runs from 0.375
        // to 0.625.
        const Vector2f start(data.outerUV.x + slice.uvStart.x / data.spriteSize.x * extent.x,
                             data.outerUV.y + slice.uvStart.y / data.spriteSize.y * extent.y);
        const Vector2f end(data.outerUV.x + (slice.uvStart.x + slice.uvSize.x) / data.spriteSize.x * extent.x,
                           data.outerUV.y + (slice.uvStart.y + slice.uvSize.y) / data.spriteSize.y * extent.y);
        const Vector2f& p = slice.posStart;
        const int rowCount = static_cast<int>(rows);
        const int columnCount = static_cast<int>(columns);
        for (int e = 0; e < rowCount; ++e)
        {
            const float fe = static_cast<float>(e);
            // The covered part of this tile. For 2.5 plain tiles the rows get 1, 1 and 0.5, and
            // the texture coordinate is cut by the same share, so the last tile is cropped and not
            // squashed.
            const float fy = tiles.y - fe > 1.0f ? 1.0f : (adaptive ? 1.0f : tiles.y - fe);
            const float vTop = end.y * fy + start.y * (1.0f - fy);
            for (int c = 0; c < columnCount; ++c)
            {
                const float fc = static_cast<float>(c);
                const float fx = tiles.x - fc > 1.0f ? 1.0f : (adaptive ? 1.0f : tiles.x - fc);
                const float uRight = end.x * fx + start.x * (1.0f - fx);
                const float x0 = p.x + tileSize.x * fc;
                // Built from the tile number instead of from x0, so the right edge of one tile and
                // the left edge of the next come from the same expression and leave no crack.
                const float x1 = p.x + tileSize.x * (fc + fx);
                const float y0 = p.y + tileSize.y * fe;
                const float y1 = p.y + tileSize.y * (fe + fy);
                // Neighbouring tiles cannot share vertices: where they meet, the texture jumps
                // from the slice's end back to its start.
                out.Vertex(h, x0, y0, start.x, start.y);
                out.Vertex(h + 1, x1, y0, uRight, start.y);
                out.Vertex(h + 2, x1, y1, uRight, vTop);
                out.Vertex(h + 3, x0, y1, start.x, vTop);
                uint16_t* index = out.indices + written;
                // The narrowing keeps the value because the vertex limit holds h + 3 below 65536.
                // For h = 4 the two triangles are 4, 6, 5 and 4, 7, 6.
                index[0] = static_cast<uint16_t>(h);
                index[1] = static_cast<uint16_t>(h + 2);
                index[2] = static_cast<uint16_t>(h + 1);
                index[3] = static_cast<uint16_t>(h);
                index[4] = static_cast<uint16_t>(h + 3);
                index[5] = static_cast<uint16_t>(h + 2);
                h += 4;
                written += 6;
            }
        }
    }
}

// Owns both the data block and one reference to the contents. The release comes after the fill,
// which still writes through that reference, and it also happens when the fill stops early.
void SpriteTilingJob(void* userData)
{
    SpriteTilingJobData* data = static_cast<SpriteTilingJobData*>(userData);
    FillSpriteTilingGeometry(*data);
    data->contents->Release();
    VIREL_DELETE(data, kMemTempJobAlloc);
}

bool GenerateSpriteTilingMesh(JobTicket& ticket, SharedMeshContents* contents, const Vector2f& size, int drawMode,
                              bool adaptive, const Sprite& sprite, float threshold)
{
    const float ppu = sprite.GetPixelsToUnits();
    const Rectf& rect = sprite.GetRect();
    const Vector2f& pivot = sprite.GetPivot();
    const SpriteRenderData& renderData = sprite.GetRenderData();
    // A size that is not finite becomes zero here, so the fallback quad collapses to a point
    // instead of taking on NaN positions.
    const Vector2f usableSize = IsFinite(size) ? size : Vector2f(0.0f, 0.0f);
    // Places the pivot at the local origin: size (4, 2) with pivot (0.5, 0.5) starts at (-2, -1).
    const Vector2f origin(-pivot.x * usableSize.x, -pivot.y * usableSize.y);

    // Pixels to sprite units: at 100 pixels per unit, a 64 pixel rectangle is 0.64 wide. A density
    // of 0 is caught by the usable test below, before any layout depends on k.
    const float k = 1.0f / ppu;
    const Vector2f rectSize(rect.width, rect.height);
    const Vector4f border(sprite.GetBorder().x * k, sprite.GetBorder().y * k, sprite.GetBorder().z * k,
                          sprite.GetBorder().w * k);
    const Vector2f spriteSize(rectSize.x * k, rectSize.y * k);
    // A pixel density of 0 or less (or unusable sizes) would tile without end.
    const bool usable = ppu > 0.0f && std::isfinite(ppu) && IsFinite(size) && IsFinite(border) &&
                        IsFinite(spriteSize) && IsFinite(pivot) && spriteSize.x > 0.0f && spriteSize.y > 0.0f;

    Vector4f outerUV = sprite.GetOuterUV();
    SpriteUVMapping mapping;
    if (usable && renderData.GetUVMapping(pivot, rect, mapping))
    {
        // The mapping takes positions relative to the pivot in sprite units, so the rectangle's
        // corners are shifted by the pivot. A 100 pixel width at 100 pixels per unit with pivot
        // 0.5 maps -0.5 and 0.5.
        const Vector2f low = mapping.Map(-pivot.x * rectSize.x * k, -pivot.y * rectSize.y * k);
        const Vector2f high =
            mapping.Map((rectSize.x - pivot.x * rectSize.x) * k, (rectSize.y - pivot.y * rectSize.y) * k);
        outerUV = Vector4f(low.x, low.y, high.x, high.y);
    }

    SpriteTilingJobData* data = VIREL_NEW(SpriteTilingJobData, kMemTempJobAlloc)();
    uint32_t vertices = 0;
    uint32_t indices = 0;
    if (usable)
    {
        data->sliceCount = ComputeSpriteSlices(border, origin, size, spriteSize, data->slices);
        CountSpriteTilingGeometry(threshold, drawMode, adaptive, data->slices, data->sliceCount, vertices, indices);
    }
    else
        ErrorStringMsg("Cannot generate 9 slice for a sprite of %g pixels per unit and a size of (%g, %g); a single "
                       "quad is drawn instead",
                       static_cast<double>(ppu), static_cast<double>(size.x), static_cast<double>(size.y));

    // Zero counts stand for unusable input as well as an empty layout, and both lead to the quad.
    // Each quad has 4 vertices and 6 indices, so the vertex limit is met first, at 16383 quads.
    if (vertices == 0 || vertices > kMaxSpriteTilingVertices || indices == 0 || indices > kMaxSpriteTilingIndices)
    {
        if (vertices != 0 && indices != 0)
            ErrorStringMsg("Cannot generate 9 slice most likely because the size is too big. Requires %d vertices and "
                           "%d indices",
                           static_cast<int>(std::min<uint32_t>(vertices, INT32_MAX)),
                           static_cast<int>(std::min<uint32_t>(indices, INT32_MAX)));
        WriteFallbackQuad(*contents, origin, usableSize,
                          IsFinite(outerUV) ? outerUV : Vector4f(0.0f, 0.0f, 1.0f, 1.0f));
        // No job will run on this path, so the reference and the data block that the job would
        // have given up are given up here.
        contents->Release();
        VIREL_DELETE(data, kMemTempJobAlloc);
        return false;
    }

    data->outerUV = outerUV;
    std::fill(data->threshold, data->threshold + 4, threshold);
    data->spriteSize = spriteSize;
    data->contents = contents;
    data->drawMode = drawMode;
    data->adaptive = adaptive;
    // Has to happen before the submit: the job takes its capacity from the contents and does not
    // resize them.
    ResizeSpriteMesh(*contents, vertices, indices);
    // From here on the job owns data and the contents reference. It may already have run and freed
    // both, so neither may be touched after this call.
    SubmitJob(ticket, &SpriteTilingJob, data);
    return true;
}
