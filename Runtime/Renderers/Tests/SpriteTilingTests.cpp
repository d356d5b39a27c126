// The meshes of sliced and tiled sprite renderers: the slice layout, the counts, the quads the
// job writes (positions, texture coordinates, index order), and the fallback quad.

#include "Runtime/Renderers/SpriteTiling.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace sprite_tiling_tests
{
// Engine objects are destroyed through Object::Delete, so a unique_ptr that holds one needs this
// deleter in place of the default delete expression.
struct ObjectDeleter
{
    void operator()(Object* object) const { Object::Delete(object); }
};

// The contents are reference counted, so a ContentsPtr stands for one reference: its end gives
// that one back and does not destroy contents that something else still holds.
struct ContentsRelease
{
    void operator()(SharedMeshContents* contents) const { contents->Release(); }
};
typedef std::unique_ptr<SharedMeshContents, ContentsRelease> ContentsPtr;

// New contents start with one reference, which the returned pointer takes over without an AddRef.
// Whoever hands the contents to a consumer that releases them must add a reference first, as
// Generate does.
ContentsPtr MakeContents()
{
    return ContentsPtr(VIREL_NEW(SharedMeshContents, kMemVertexData)(kMemVertexData));
}

// A 100 x 100 pixel sprite at 100 pixels per unit over the whole of a 100 x 100 texture, its
// pivot at its lower-left corner, with the given border in pixels.
class TilingSprite
{
public:
    // The border runs left, bottom, right, top. At 100 pixels per unit a border of 25 becomes 0.25
    // units, and the sprite measures 1 x 1 unit.
    explicit TilingSprite(const Vector4f& border, const Vector2f& pivot = Vector2f(0.0f, 0.0f))
    {
        texture.reset(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_TRUE(texture->InitTexture(100, 100, kTexFormatARGB32, 0, 1));
        sprite.reset(Object::Produce<Sprite>());
        sprite->SetRect(Rectf(0, 0, 100, 100));
        sprite->SetBorder(border);
        sprite->SetPivot(pivot);
        SpriteRenderData& data = sprite->GetRenderData();
        data.texture = PPtr<Texture2D>(texture.get());
        // The transform scales a position and then adds the pivot in texels. With a pivot of 0.5,
        // x = -0.5 gives -50 + 50 = texel 0 and x = 0.5 gives texel 100.
        data.textureRect = Rectf(0, 0, 100, 100);
        // Positions in units to texels.
        data.uvTransform = Vector4f(100.0f, 100.0f * pivot.x, 100.0f, 100.0f * pivot.y);
    }

    // Members are destroyed in reverse order, so the sprite goes first and the texture it refers
    // to outlives it. Keep the texture declared above the sprite.
    std::unique_ptr<Texture2D, ObjectDeleter> texture;
    std::unique_ptr<Sprite, ObjectDeleter> sprite;
};

// A copy of the mesh in plain arrays, where positions[v] and uvs[v] belong to the same vertex.
// Quads share no vertices, so quad q owns vertices 4q to 4q + 3.
struct MeshView
{
    std::vector<Vector3f> positions;
    std::vector<Vector2f> uvs;
    std::vector<uint16_t> indices;
};

// Both channels must be present and stored as floats, three per position and two per texture
// coordinate. Everything is copied, so the view stays usable after the contents are released.
MeshView Read(const SharedMeshContents& contents)
{
    MeshView view;
    const VertexData& data = contents.vertexData;
    for (uint32_t v = 0; v < data.GetVertexCount(); ++v)
    {
        uint32_t stride = 0;
        float p[3], t[2];
        // The pointer is requested anew for vertex v, so the stride is needed only to satisfy the
        // call.
        std::memcpy(p, data.GetChannelPointer(kShaderChannelVertex, v, stride), sizeof(p));
        std::memcpy(t, data.GetChannelPointer(kShaderChannelTexCoord0, v, stride), sizeof(t));
        view.positions.push_back(Vector3f(p[0], p[1], p[2]));
        view.uvs.push_back(Vector2f(t[0], t[1]));
    }
    view.indices.assign(contents.GetIndices(), contents.GetIndices() + contents.GetIndexCount());
    return view;
}

// Generates and waits for the job.
MeshView Generate(const Sprite& sprite, const Vector2f& size, int mode, bool adaptive, bool* submitted = nullptr)
{
    ContentsPtr contents = MakeContents();
    // The second reference is the one the generator consumes. Without it, that release would free
    // the contents before the checks and Read below could look at them.
    contents->AddRef();
    JobTicket ticket;
    const bool job = GenerateSpriteTilingMesh(ticket, contents.get(), size, mode, adaptive, sprite, 0.5f);
    // The job writes into the contents, so nothing may read them before this wait. It also runs
    // when no job was submitted, which lets both outcomes share one path.
    WaitForJobTicket(ticket);
    if (submitted != nullptr)
        *submitted = job;
    EXPECT_EQ(1, contents->GetRefCount()) << "the job or the fallback gives back the caller's reference";
    EXPECT_EQ(1u, contents->subMeshes.size());
    // An EXPECT failure does not stop the function, and ASSERT cannot be used in one that returns
    // a value, so an empty list has to be skipped by hand.
    if (!contents->subMeshes.empty())
    {
        const SubMesh& subMesh = contents->subMeshes[0];
        EXPECT_EQ(0u, subMesh.firstByte);
        EXPECT_EQ(contents->GetIndexCount(), subMesh.indexCount);
        EXPECT_EQ(kPrimitiveTriangles, subMesh.topology);
        EXPECT_EQ(contents->vertexData.GetVertexCount(), subMesh.vertexCount);
    }
    return Read(*contents);
}

// ASSERT leaves only this helper at the first bad index; the calling test carries on with its
// remaining checks.
void ExpectEveryIndexWithinTheVertices(const MeshView& mesh)
{
    for (uint16_t index : mesh.indices)
        ASSERT_LT(index, mesh.positions.size());
}

// A slice index is row * 3 + column with row 0 at the bottom, so 4 is the centre. Where opposite
// borders exceed the size they shrink in proportion: 0.25 + 0.25 into a width of 0.25 scales by
// 0.5, leaving two columns of 0.125 and no centre. With no top or bottom border, only the middle
// row remains, hence {3, 5}.
TEST(SpriteTilingTest, SlicesComeBottomRowFirstAndDropEmptyOrOverlappedParts)
{
    struct Case
    {
        const char* what;
        Vector4f border;
        Vector2f size;
        std::vector<int> indices;
        float firstColumnWidth;
    } cases[] = {
        {"all borders and a centre",
         Vector4f(0.25f, 0.25f, 0.25f, 0.25f),
         Vector2f(1, 1),
         {0, 1, 2, 3, 4, 5, 6, 7, 8},
         0.25f},
        {"no border: the centre alone", Vector4f(0, 0, 0, 0), Vector2f(2, 3), {4}, 2.0f},
        {"borders meet: no centre", Vector4f(0.5f, 0.5f, 0.5f, 0.5f), Vector2f(1, 1), {0, 2, 6, 8}, 0.5f},
        {"borders wider than the size: scaled corners",
         Vector4f(0.25f, 0, 0.25f, 0),
         Vector2f(0.25f, 1),
         {3, 5},
         0.125f},
        {"only left and bottom", Vector4f(0.25f, 0.25f, 0, 0), Vector2f(1, 1), {0, 1, 3, 4}, 0.25f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SpriteSlice slices[kMaxSpriteSlices];
        const int count = ComputeSpriteSlices(c.border, Vector2f(0, 0), c.size, Vector2f(1, 1), slices);
        std::vector<int> indices;
        for (int i = 0; i < count; ++i)
            indices.push_back(slices[i].index);
        EXPECT_EQ(c.indices, indices);
        // Stops here when no slice was produced, because slices[0] would then be an uninitialised
        // element.
        ASSERT_GT(count, 0);
        EXPECT_FLOAT_EQ(c.firstColumnWidth, slices[0].posSize.x);
        float covered = 0.0f;
        // Dividing the index by 3 gives the row, so only slices beside the first one are added up.
        // For the first case that is 0.25 + 0.5 + 0.25 = 1.
        for (int i = 0; i < count; ++i)
            if (slices[i].index / 3 == slices[0].index / 3)
                covered += slices[i].posSize.x;
        EXPECT_FLOAT_EQ(std::fabs(c.size.x), covered) << "one row spans the whole width";
    }
}

TEST(SpriteTilingTest, CountsFollowTheModeAndTheTiling)
{
    // Builds a centre slice whose height equals its texture height, so there is one tile
    // vertically and the quad count depends on posWidth / uvWidth alone.
    auto slice = [](float posWidth, float uvWidth) {
        return SpriteSlice{4, Vector2f(0, 0), Vector2f(uvWidth, 1), Vector2f(0, 0), Vector2f(posWidth, 1)};
    };
    // Continuous tiling rounds the ratio up. Adaptive tiling compares the fraction with the 0.5
    // threshold: 2.3 leaves 0.3 and keeps 2 tiles, 2.6 leaves 0.6 and gets 3, and 0.2 would give 0
    // but is raised to 1.
    struct Case
    {
        const char* what;
        int mode;
        bool adaptive;
        float ratio;
        uint32_t quads;
    } cases[] = {
        {"sliced: one quad whatever the ratio", kSpriteDrawModeSliced, false, 7.5f, 1},
        {"continuous 2.5: the ceiling", kSpriteDrawModeTiled, false, 2.5f, 3},
        {"continuous 2: exact", kSpriteDrawModeTiled, false, 2.0f, 2},
        {"adaptive 2.3 under the threshold: stretched", kSpriteDrawModeTiled, true, 2.3f, 2},
        {"adaptive 2.6 over the threshold", kSpriteDrawModeTiled, true, 2.6f, 3},
        {"adaptive 0.2: at least one", kSpriteDrawModeTiled, true, 0.2f, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const SpriteSlice s = slice(c.ratio, 1.0f);
        uint32_t vertices = 0, indices = 0;
        CountSpriteTilingGeometry(0.5f, c.mode, c.adaptive, &s, 1, vertices, indices);
        EXPECT_EQ(4 * c.quads, vertices);
        EXPECT_EQ(6 * c.quads, indices);
    }
    // A ratio no mesh could hold saturates instead of wrapping.
    const SpriteSlice huge = slice(1e30f, 1.0f);
    uint32_t vertices = 0, indices = 0;
    // A wrapped count could come out small and pass for a mesh that fits, whereas the largest
    // value is certain to exceed what 16-bit indices can address.
    CountSpriteTilingGeometry(0.5f, kSpriteDrawModeTiled, false, &huge, 1, vertices, indices);
    EXPECT_EQ(UINT32_MAX, vertices);
    EXPECT_EQ(UINT32_MAX, indices);
}

TEST(SpriteTilingTest, SlicedSpriteOfItsOwnSizeIsNineQuadsInTheWrittenOrder)
{
    TilingSprite source(Vector4f(25, 25, 25, 25));
    bool submitted = false;
    const MeshView mesh = Generate(*source.sprite, Vector2f(1, 1), kSpriteDrawModeSliced, false, &submitted);
    EXPECT_TRUE(submitted);
    // Nine slices of one quad each give 9 * 4 = 36 vertices and 9 * 6 = 54 indices. Both are
    // asserted because the lines below index into the arrays.
    ASSERT_EQ(36u, mesh.positions.size());
    ASSERT_EQ(54u, mesh.indices.size());
    // The first quad: the bottom-left corner, counter-clockwise from its lower-left vertex.
    const Vector3f corner[4] = {Vector3f(0, 0, 0), Vector3f(0.25f, 0, 0), Vector3f(0.25f, 0.25f, 0),
                                Vector3f(0, 0.25f, 0)};
    const Vector2f cornerUV[4] = {Vector2f(0, 0), Vector2f(0.25f, 0), Vector2f(0.25f, 0.25f), Vector2f(0, 0.25f)};
    for (int v = 0; v < 4; ++v)
    {
        EXPECT_NEAR(corner[v].x, mesh.positions[v].x, 1e-6f) << v;
        EXPECT_NEAR(corner[v].y, mesh.positions[v].y, 1e-6f) << v;
        EXPECT_NEAR(cornerUV[v].x, mesh.uvs[v].x, 1e-6f) << v;
        EXPECT_NEAR(cornerUV[v].y, mesh.uvs[v].y, 1e-6f) << v;
    }
    // The vertices run counter-clockwise but the triangles 0, 2, 1 and 0, 3, 2 wind clockwise,
    // sharing the diagonal 0-2. The second quad repeats the pattern with 4 added.
    const std::vector<uint16_t> firstQuads = {0, 2, 1, 0, 3, 2, 4, 6, 5, 4, 7, 6};
    EXPECT_EQ(firstQuads, std::vector<uint16_t>(mesh.indices.begin(), mesh.indices.begin() + 12));
    // The last quad is the top-right corner.
    EXPECT_NEAR(0.75f, mesh.positions[32].x, 1e-6f);
    EXPECT_NEAR(0.75f, mesh.positions[32].y, 1e-6f);
    // The ninth quad starts at vertex 8 * 4 = 32, so 34 is its third corner, the upper right,
    // where the texture ends.
    EXPECT_NEAR(1.0f, mesh.uvs[34].x, 1e-6f);
    EXPECT_NEAR(1.0f, mesh.uvs[34].y, 1e-6f);
    ExpectEveryIndexWithinTheVertices(mesh);
}

TEST(SpriteTilingTest, SlicedSpriteStretchesItsCentreAndKeepsItsCorners)
{
    TilingSprite source(Vector4f(25, 25, 25, 25));
    // The corners take 0.25 on either side, leaving 3 - 0.5 = 2.5 units for the centre. Half of
    // the texture's width is stretched over them, five times its natural size.
    const MeshView mesh = Generate(*source.sprite, Vector2f(3, 1), kSpriteDrawModeSliced, false);
    ASSERT_EQ(36u, mesh.positions.size());
    // The bottom centre quad (the second): from x 0.25 to 2.75, its texture the centre column.
    EXPECT_NEAR(0.25f, mesh.positions[4].x, 1e-6f);
    EXPECT_NEAR(2.75f, mesh.positions[5].x, 1e-5f);
    EXPECT_NEAR(0.25f, mesh.uvs[4].x, 1e-6f);
    EXPECT_NEAR(0.75f, mesh.uvs[5].x, 1e-6f);
    // The bottom-right corner keeps its quarter.
    EXPECT_NEAR(2.75f, mesh.positions[8].x, 1e-5f);
    EXPECT_NEAR(3.0f, mesh.positions[9].x, 1e-5f);
}

TEST(SpriteTilingTest, ContinuousTilingEndsWithAPartialTileShowingThePartOfTheTexture)
{
    TilingSprite source(Vector4f(0, 0, 0, 0));
    const MeshView mesh = Generate(*source.sprite, Vector2f(2.5f, 1), kSpriteDrawModeTiled, false);
    // Neighbouring tiles cannot share vertices: at x = 1 the first tile needs u = 1 and the second
    // u = 0. Three tiles therefore take 12 vertices.
    ASSERT_EQ(12u, mesh.positions.size());
    // Tiles start again at the texture's origin; the last is half wide and shows its left half.
    for (int tile = 0; tile < 3; ++tile)
    {
        EXPECT_NEAR(float(tile), mesh.positions[tile * 4].x, 1e-6f) << tile;
        EXPECT_NEAR(0.0f, mesh.uvs[tile * 4].x, 1e-6f) << tile;
    }
    // Vertex 9 is the lower-right corner of the third tile, cut at 2.5 with u = 0.5; vertex 5 is
    // the same corner of the full second tile.
    EXPECT_NEAR(2.5f, mesh.positions[9].x, 1e-6f);
    EXPECT_NEAR(0.5f, mesh.uvs[9].x, 1e-6f);
    EXPECT_NEAR(1.0f, mesh.uvs[5].x, 1e-6f);
    ExpectEveryIndexWithinTheVertices(mesh);
}

TEST(SpriteTilingTest, AdaptiveTilingStretchesWholeTiles)
{
    TilingSprite source(Vector4f(0, 0, 0, 0));
    // Two tiles share the width, 2.3 / 2 = 1.15 each, where continuous tiling would add a third,
    // partial one. At 2.6 the count becomes three and each tile is squeezed to about 0.87.
    const MeshView twoTiles = Generate(*source.sprite, Vector2f(2.3f, 1), kSpriteDrawModeTiled, true);
    ASSERT_EQ(8u, twoTiles.positions.size());
    EXPECT_NEAR(1.15f, twoTiles.positions[1].x, 1e-5f);
    EXPECT_NEAR(1.0f, twoTiles.uvs[1].x, 1e-6f) << "a whole texture over the stretched tile";
    const MeshView threeTiles = Generate(*source.sprite, Vector2f(2.6f, 1), kSpriteDrawModeTiled, true);
    EXPECT_EQ(12u, threeTiles.positions.size());
}

TEST(SpriteTilingTest, NegativeSizesPlaceThePictureOnTheOtherSideUnmirrored)
{
    TilingSprite source(Vector4f(25, 0, 25, 0), Vector2f(0.5f, 0.5f));
    const MeshView positive = Generate(*source.sprite, Vector2f(2, 1), kSpriteDrawModeSliced, false);
    const MeshView negative = Generate(*source.sprite, Vector2f(-2, 1), kSpriteDrawModeSliced, false);
    // The loop walks both meshes with one index, so their sizes must match first. Equal texture
    // coordinates vertex by vertex show that the negative width did not swap left and right.
    ASSERT_EQ(positive.positions.size(), negative.positions.size());
    float minX = 1e9f, maxX = -1e9f;
    for (size_t v = 0; v < negative.positions.size(); ++v)
    {
        minX = std::min(minX, negative.positions[v].x);
        maxX = std::max(maxX, negative.positions[v].x);
        EXPECT_NEAR(positive.uvs[v].x, negative.uvs[v].x, 1e-6f) << v;
        EXPECT_NEAR(positive.uvs[v].y, negative.uvs[v].y, 1e-6f) << v;
    }
    // O.x = -pivot.x * S.x = 1: the quads span O.x + S.x .. O.x.
    EXPECT_NEAR(-1.0f, minX, 1e-6f);
    EXPECT_NEAR(1.0f, maxX, 1e-6f);
}

// A size of 300 x 300 over a 1 x 1 sprite needs 90000 quads, thus 360000 vertices, far beyond a
// 16-bit index. The fallback still has to satisfy the reference and submesh checks in Generate.
TEST(SpriteTilingTest, UnusableLayoutsFallBackToOneQuadOverTheWholeSize)
{
    struct Case
    {
        const char* what;
        Vector2f size;
        float pixelsToUnits;
        const char* error;
    } cases[] = {
        {"too many tiles", Vector2f(300, 300), 100.0f, "Requires 360000 vertices and 540000 indices"},
        {"an empty size, silently", Vector2f(0, 0), 100.0f, nullptr},
        {"no pixel density", Vector2f(2, 2), 0.0f, "0 pixels per unit"},
        {"a negative pixel density", Vector2f(2, 2), -50.0f, "-50 pixels per unit"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TilingSprite source(Vector4f(0, 0, 0, 0));
        source.sprite->SetPixelsToUnits(c.pixelsToUnits);
        ConsoleCapture capture;
        // Starts as true so that the check for false proves Generate reported the outcome.
        bool submitted = true;
        const MeshView mesh = Generate(*source.sprite, c.size, kSpriteDrawModeTiled, false, &submitted);
        EXPECT_FALSE(submitted);
        ASSERT_EQ(4u, mesh.positions.size());
        // The fallback splits its quad along the diagonal 1-3, unlike the job's quads. The extra
        // parentheses keep the commas in the braces from being read as macro arguments.
        EXPECT_EQ((std::vector<uint16_t>{0, 1, 3, 1, 2, 3}), mesh.indices);
        // With the pivot at the origin, vertex 2 is the corner at the full size. The tolerance is
        // wider because the coordinates reach 300.
        EXPECT_NEAR(c.size.x, mesh.positions[2].x, 1e-3f);
        EXPECT_NEAR(c.size.y, mesh.positions[2].y, 1e-3f);
        // A null error marks the silent case, which rules out only messages containing "9 slice";
        // other console output does not fail it.
        if (c.error != nullptr)
            EXPECT_TRUE(capture.Contains(c.error)) << capture.Text();
        else
            EXPECT_FALSE(capture.Contains("9 slice")) << capture.Text();
    }
}

// Counts and fill that disagree stop the fill with the error, and no unwritten index is left
// to be drawn.
TEST(SpriteTilingTest, TooSmallAMeshStopsTheFillAndClearsTheRestOfTheIndices)
{
    // The fill is called directly, without the counting step or a job, so the mesh can be made too
    // small on purpose. No extra reference is added, since the contents are read and released here
    // afterwards.
    ContentsPtr contents = MakeContents();
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0);
    // Six vertices hold one quad but not the eight that two need, while the 12 two-byte indices
    // would be enough. The vertex count alone stops the fill.
    contents->vertexData.Resize(6, channels, ~channels, kSingleStreamLayout, kDefaultChannelFormats);
    // Untouched indices would read back as 0xABAB, so zeros in the result prove that the fill
    // cleared them.
    contents->indexBuffer.resize_initialized(12 * 2, 0xAB);
    SpriteTilingJobData data = {};
    data.outerUV = Vector4f(0, 0, 1, 1);
    data.spriteSize = Vector2f(1, 1);
    data.contents = contents.get();
    data.drawMode = kSpriteDrawModeSliced;
    data.sliceCount =
        ComputeSpriteSlices(Vector4f(0.25f, 0, 0, 0), Vector2f(0, 0), Vector2f(1, 1), Vector2f(1, 1), data.slices);
    // A left border alone gives the left and centre slices of the middle row, hence two quads.
    // With one slice the mesh would be large enough and nothing would be tested.
    ASSERT_EQ(2, data.sliceCount);
    ConsoleCapture capture;
    FillSpriteTilingGeometry(data);
    EXPECT_TRUE(capture.Contains("Only allocated 6,12 but needs 8, 12 for Sprite tiling generation")) << capture.Text();
    const MeshView mesh = Read(*contents);
    // The first quad survives intact. The second one's six indices become zero, which makes
    // triangles with no area, so nothing is drawn from them.
    EXPECT_EQ((std::vector<uint16_t>{0, 2, 1, 0, 3, 2, 0, 0, 0, 0, 0, 0}), mesh.indices);
}
} // namespace sprite_tiling_tests
