/*
 * Exercises Sprite and its SpriteRenderData through their public calls: geometry, ids, user
 * notification, texture coordinates, buffer upload, atlas redirection and the stored form. Tests
 * build a bare sprite, fill in only the state they need and trigger the work with AwakeFromLoad,
 * PrepareRenderData or a transfer. Two stale flags, one for texture coordinates and one for device
 * buffers, show whether a step ran or was skipped. The storage tests share FillSprite, and one of
 * them computes byte offsets from its exact contents. The device, the atlas hooks and the mip
 * limit are global state, so tests that change them put them back before they end.
 */
#include "Runtime/Renderers/Sprite.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Lets unique_ptr end an Object through Object::Delete instead of plain delete, for textures as
// well as sprites. Tests call reset() on such a pointer to destroy a sprite at a chosen moment and
// then look at the effects.
struct SpriteObjectDeleter
{
    void operator()(Object* object) const { Object::Delete(object); }
};
typedef std::unique_ptr<Sprite, SpriteObjectDeleter> SpritePtr;
typedef std::unique_ptr<Texture2D, SpriteObjectDeleter> TexturePtr;

// The sprite is not awakened here, so it has no sprite id and has not consulted an atlas until a
// test calls AwakeFromLoad itself.
SpritePtr MakeSprite()
{
    return SpritePtr(Object::Produce<Sprite>());
}

TexturePtr MakeTexture(int width, int height)
{
    TexturePtr texture(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    // The check does not stop the test: a texture that failed to initialise is still returned,
    // with the failure on record.
    EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatARGB32, 0, 1));
    return texture;
}

// Compares component by component with float tolerance; the label tells apart several vectors
// checked in one test.
void ExpectVector(const Vector4f& expected, const Vector4f& actual, const char* what)
{
    EXPECT_FLOAT_EQ(expected.x, actual.x) << what;
    EXPECT_FLOAT_EQ(expected.y, actual.y) << what;
    EXPECT_FLOAT_EQ(expected.z, actual.z) << what;
    EXPECT_FLOAT_EQ(expected.w, actual.w) << what;
}

// Gives a sprite a quad of positions (in pixels) with a texture-coordinate channel.
void GiveQuad(SpriteRenderData& data, float width, float height)
{
    // Position and texture coordinate share one stream: three floats and two floats make the
    // 20-byte stride that the upload test expects.
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0);
    VertexData& vertices = data.GetMesh().vertexData;
    vertices.Resize(4, channels, ~channels, kSingleStreamLayout, kDefaultChannelFormats);
    // The order matters to the tests: vertex 0 is the origin, 1 lies at x = width, 2 at y = height
    // and 3 at the opposite corner. The rotation test reads u from vertices 0 and 1.
    const float positions[4][3] = {{0, 0, 0}, {width, 0, 0}, {0, height, 0}, {width, height, 0}};
    uint32_t stride = 0;
    uint8_t* at = vertices.GetChannelPointer(kShaderChannelVertex, 0, stride);
    for (const auto& position : positions)
    {
        // Copies only the 12 position bytes; the stride then steps over the texture coordinate,
        // which is left for GenerateUVs to write.
        std::memcpy(at, position, sizeof(position));
        at += stride;
    }
    // Two triangles sharing the edge from vertex 1 to vertex 2.
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    // The index buffer is held as raw bytes, so six 16-bit indices become a size of 12, the number
    // the round-trip test checks.
    data.GetMesh().indexBuffer.assign(reinterpret_cast<const uint8_t*>(indices),
                                      reinterpret_cast<const uint8_t*>(indices) + sizeof(indices));
}

// Copies the coordinate out of the interleaved vertex bytes with memcpy, which needs no alignment
// or float aliasing of the buffer.
Vector2f UVOf(const SpriteRenderData& data, uint32_t vertex)
{
    uint32_t stride = 0;
    const uint8_t* at = data.GetMesh().vertexData.GetChannelPointer(kShaderChannelTexCoord0, vertex, stride);
    float uv[2] = {0, 0};
    std::memcpy(uv, at, sizeof(uv));
    return Vector2f(uv[0], uv[1]);
}

// Counts the two notifications separately, so a test can tell a sprite that changed (Refresh) from
// one that went away (ClearCachedSprite).
class RecordingUser : public SpriteUser
{
public:
    int cleared = 0;
    int refreshed = 0;
    void ClearCachedSprite() override { ++cleared; }
    void Refresh() override { ++refreshed; }
};

// A sprite that was neither loaded nor awakened. The older-form storage test relies on some of
// these values, as fields absent from the stored bytes must keep them.
TEST(SpriteTest, DefaultsOfTheRecordAndItsRenderData)
{
    SpritePtr sprite = MakeSprite();
    EXPECT_EQ(213, Sprite::GetTypeStatic()->persistentTypeID);
    EXPECT_FLOAT_EQ(100.0f, sprite->GetPixelsToUnits());
    EXPECT_EQ(Rectf(0, 0, 0, 0), sprite->GetRect());
    EXPECT_EQ(0u, sprite->GetExtrude());
    EXPECT_FALSE(sprite->IsPolygon());
    EXPECT_EQ(0u, sprite->GetSpriteID());
    EXPECT_EQ(0, sprite->GetSpriteAtlasInstanceID());
    EXPECT_FALSE(sprite->GetRenderDataKey().first.IsValid());
    const SpriteRenderData& data = sprite->GetRenderData();
    // The unset atlas offset is (-1, -1), not zero, so a real offset of zero stays
    // distinguishable.
    EXPECT_EQ(Vector2f(-1.0f, -1.0f), data.atlasRectOffset);
    ExpectVector(Vector4f(1, 0, 1, 0), data.uvTransform, "uv transform");
    EXPECT_FLOAT_EQ(1.0f, data.downscaleMultiplier);
    EXPECT_EQ(0u, data.settingsRaw);
    // Both flags start stale, so the first preparation does its work without anyone marking the
    // data changed.
    EXPECT_TRUE(data.AreUVsStale());
    EXPECT_TRUE(data.AreDeviceBuffersStale());
    EXPECT_EQ(0u, data.GetMesh().vertexData.GetVertexCount());
    EXPECT_FALSE(sprite->IsRenderDataReady());
}

// Offsets are in pixels and move the centre the opposite way, while the shift is already in units.
// At the default 100 pixels per unit an offset of 50 gives -0.5, and flipping x mirrors that to
// 0.5. A shift of (1, 2) with both flips gives (-1, -2), so flips apply to the shift too.
TEST(SpriteTest, BoundsFollowRectOffsetShiftAndFlips)
{
    struct Case
    {
        Vector2f offset;
        Vector2f shift;
        bool flipX;
        bool flipY;
        Vector3f center;
    } cases[] = {
        {Vector2f(0, 0), Vector2f(0, 0), false, false, Vector3f(0, 0, 0)},
        {Vector2f(50, 0), Vector2f(0, 0), false, false, Vector3f(-0.5f, 0, 0)},
        {Vector2f(50, 0), Vector2f(0, 0), true, false, Vector3f(0.5f, 0, 0)},
        {Vector2f(0, 20), Vector2f(0, 0), false, true, Vector3f(0, 0.2f, 0)},
        {Vector2f(0, 0), Vector2f(1, 2), false, false, Vector3f(1, 2, 0)},
        {Vector2f(0, 0), Vector2f(1, 2), true, true, Vector3f(-1, -2, 0)},
    };
    for (const Case& c : cases)
    {
        SpritePtr sprite = MakeSprite();
        sprite->SetRect(Rectf(0, 0, 200, 100));
        sprite->SetOffset(c.offset);
        const AABB bounds = sprite->GetBounds(c.shift, c.flipX, c.flipY);
        EXPECT_TRUE(CompareApproximately(c.center, bounds.GetCenter()))
            << bounds.GetCenter().x << " " << bounds.GetCenter().y;
        // 200 x 100 pixels are 2 x 1 units, hence half sizes of 1 and 0.5; the depth is a fixed
        // 0.1. Neither offset, shift nor flip changes the extent.
        EXPECT_TRUE(CompareApproximately(Vector3f(1.0f, 0.5f, 0.1f), bounds.GetExtent()));
    }
}

// A 40 x 30 sprite whose texels were trimmed to a 30 x 20 rectangle, so that padding, border and
// texture rectangle all differ.
TEST(SpriteTest, PaddingAndUVsOfTheTextureRectangle)
{
    SpritePtr sprite = MakeSprite();
    sprite->SetRect(Rectf(0, 0, 40, 30));
    sprite->SetBorder(Vector4f(4, 3, 6, 5));
    SpriteRenderData& data = sprite->GetRenderData();
    data.textureRect = Rectf(10, 20, 30, 20);
    data.textureRectOffset = Vector2f(2, 4);
    // Left and bottom are the texture offset itself, right is 40 - 2 - 30 = 8 and top is 30 - 4 -
    // 20 = 6.
    ExpectVector(Vector4f(2, 4, 8, 6), sprite->GetPadding(), "padding");

    // Without a texture both UV rectangles are the whole texture.
    ExpectVector(Vector4f(0, 0, 1, 1), sprite->GetOuterUV(), "outer, no texture");
    ExpectVector(Vector4f(0, 0, 1, 1), sprite->GetInnerUV(), "inner, no texture");

    TexturePtr texture = MakeTexture(100, 50);
    data.texture = PPtr<Texture2D>(texture.get());
    data.downscaleMultiplier = 2.0f;
    // The texels span x 10 to 40 of 100 and y 20 to 40 of 50, which is 0.1 to 0.4 and 0.4 to 0.8;
    // the multiplier of 2 doubles them. The result is not clamped, so the top reaches 1.6.
    ExpectVector(Vector4f(0.2f, 0.8f, 0.8f, 1.6f), sprite->GetOuterUV(), "outer");
    // Each side shrinks by its border less its padding: left 4 - 2, bottom 3 - 4, right 6 - 8, top 5 - 6.
    ExpectVector(Vector4f(2 * 12 / 100.0f, 2 * 19 / 50.0f, 2 * 42 / 100.0f, 2 * 41 / 50.0f), sprite->GetInnerUV(),
                 "inner");
}

// An id is taken at the first load and kept through a second one; a destroyed sprite's id goes to
// the next sprite that asks.
TEST(SpriteTest, IdsAreTakenOnceAtLoadAndReturnedAtDestruction)
{
    SpritePtr first = MakeSprite();
    first->AwakeFromLoad(kDidLoadFromDisk);
    const uint32_t id = first->GetSpriteID();
    EXPECT_NE(0u, id);
    first->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(id, first->GetSpriteID());

    SpritePtr second = MakeSprite();
    second->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_NE(id, second->GetSpriteID());

    // The first sprite must be gone before the third awakes, otherwise its id would still be in
    // use. The second one stays alive and keeps its own.
    first.reset();
    SpritePtr third = MakeSprite();
    third->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(id, third->GetSpriteID());
}

// Links are kept from both ends: a user that is destroyed or joins another sprite drops out of the
// list, and a destroyed sprite unlinks the users it still has.
TEST(SpriteTest, UsersHearOfChangesAndDestruction)
{
    SpritePtr sprite = MakeSprite();
    RecordingUser a;
    RecordingUser b;
    sprite->AddUser(a);
    sprite->AddUser(b);
    {
        RecordingUser gone;
        // This user dies at the closing brace and unlinks itself, which is why the count below is
        // 2 and not 3.
        sprite->AddUser(gone);
    }
    EXPECT_EQ(2u, sprite->GetUserCount());
    // Setting the atlas notifies the users even though the id is 0, as it was before.
    sprite->SetAtlas(0);
    EXPECT_EQ(1, a.refreshed);
    EXPECT_EQ(1, b.refreshed);

    // A user moved to another sprite leaves the first one's list.
    SpritePtr other = MakeSprite();
    other->AddUser(b);
    EXPECT_EQ(1u, sprite->GetUserCount());

    sprite.reset();
    // Only a was still listed when the sprite died. b had moved to the other sprite, so it hears
    // nothing and remains linked there.
    EXPECT_EQ(1, a.cleared);
    EXPECT_EQ(0, b.cleared);
    EXPECT_FALSE(a.IsLinked());
    EXPECT_TRUE(b.IsLinked());
}

// The 16 x 16 rectangle of a 64 x 32 texture covers u 0 to 16/64 = 0.25 and v 0 to 16/32 = 0.5.
// Code 1 swaps the ends of u, code 2 those of v and code 3 both.
TEST(SpriteTest, TextureCoordinatesFollowThePackingRotation)
{
    struct Case
    {
        uint32_t rotation;
        float u0; // at x = 0
        float u1; // at x = width
        float v0; // at y = 0
    } cases[] = {
        {0, 0.0f, 0.25f, 0.0f},
        {1, 0.25f, 0.0f, 0.0f},
        {2, 0.0f, 0.25f, 0.5f},
        {3, 0.25f, 0.0f, 0.5f},
    };
    TexturePtr texture = MakeTexture(64, 32);
    for (const Case& c : cases)
    {
        SpritePtr sprite = MakeSprite();
        sprite->SetRect(Rectf(0, 0, 16, 16));
        SpriteRenderData& data = sprite->GetRenderData();
        data.texture = PPtr<Texture2D>(texture.get());
        data.textureRect = Rectf(0, 0, 16, 16);
        // The rotation code is a bit field inside the settings word and has to be shifted into
        // place.
        data.settingsRaw = c.rotation << kSpritePackingRotationShift;
        GiveQuad(data, 16, 16);
        // Passing false computes the coordinates but does not upload, so afterwards only the
        // device buffers are still stale.
        ASSERT_TRUE(sprite->PrepareRenderData(false));
        EXPECT_FLOAT_EQ(c.u0, UVOf(data, 0).x) << "rotation " << c.rotation;
        EXPECT_FLOAT_EQ(c.u1, UVOf(data, 1).x) << "rotation " << c.rotation;
        EXPECT_FLOAT_EQ(c.v0, UVOf(data, 0).y) << "rotation " << c.rotation;
        EXPECT_FALSE(data.AreUVsStale());
        EXPECT_TRUE(data.AreDeviceBuffersStale());
    }

    // A rotation code above 3 leaves the coordinates as they are; a missing texture does nothing.
    SpritePtr sprite = MakeSprite();
    SpriteRenderData& data = sprite->GetRenderData();
    GiveQuad(data, 16, 16);
    data.settingsRaw = 4u << kSpritePackingRotationShift;
    // There is no texture to divide by, so preparation reports failure and the coordinates stay
    // stale for a later attempt.
    EXPECT_FALSE(sprite->PrepareRenderData(false));
    EXPECT_TRUE(data.AreUVsStale());
    data.texture = PPtr<Texture2D>(texture.get());
    // The unknown code still counts as done: the call returns true and clears the stale flag, so
    // the same call two lines on finds nothing to do and returns false.
    EXPECT_TRUE(data.GenerateUVs(false, Vector2f(0, 0), Rectf(0, 0, 16, 16)));
    // Vertex 3 is at (16, 16), where code 0 would give u = 0.25; zero shows that nothing was
    // written.
    EXPECT_FLOAT_EQ(0.0f, UVOf(data, 3).x);
    EXPECT_FALSE(data.GenerateUVs(false, Vector2f(0, 0), Rectf(0, 0, 16, 16)));
}

TEST(SpriteTest, ChangingTheGlobalMipLimitMakesEverySpriteRecomputeItsCoordinates)
{
    RecordingGfxDevice device;
    TexturePtr texture = MakeTexture(32, 32);
    SpritePtr sprite = MakeSprite();
    SpriteRenderData& data = sprite->GetRenderData();
    data.texture = PPtr<Texture2D>(texture.get());
    GiveQuad(data, 16, 16);
    // The coordinates have to be fresh first, or a later stale flag would prove nothing.
    ASSERT_TRUE(data.GenerateUVs(true, Vector2f(0, 0), Rectf(0, 0, 16, 16)));
    ASSERT_FALSE(data.AreUVsStale());

    // Without reupload nothing is refreshed; with it every sprite is told.
    Texture::SetGlobalMipmapLimit(1, false);
    EXPECT_FALSE(data.AreUVsStale());
    // The limit really changes here, from 1 back to 0, and reupload is asked for; both are needed
    // for the sprites to be marked.
    Texture::SetGlobalMipmapLimit(0, true);
    EXPECT_TRUE(data.AreUVsStale());
    Texture::SetGlobalMipmapLimit(0, true); // same value: no work
    // Makes the coordinates fresh again, because the repeated limit above could not be seen to do
    // nothing while they were already stale.
    ASSERT_TRUE(data.GenerateUVs(true, Vector2f(0, 0), Rectf(0, 0, 16, 16)));
    Texture::SetGlobalMipmapLimit(0, true);
    EXPECT_FALSE(data.AreUVsStale());
}

// The recording device logs calls by slot number, and the test counts them to see when buffers are
// made, named and deleted.
TEST(SpriteTest, UploadMakesNamedBuffersOncePerChange)
{
    const int kCreateBuffer = 67;
    const int kDeleteBuffer = 71;
    const int kSetBufferDebugName = 182;
    const int kReleaseSharedMeshContents = 84;
    RecordingGfxDevice device;
    GfxBuffer buffer = {};
    // Each buffer creation is answered with this one object, so both the vertex and the index
    // buffer end up pointing to it.
    device.SetAnswer<GfxBuffer*>(kCreateBuffer, &buffer);
    // The upload's reference to the mesh goes back through the device.
    device.SetPassThrough(kReleaseSharedMeshContents, true);
    TexturePtr texture = MakeTexture(32, 32);
    SpritePtr sprite = MakeSprite();
    SpriteRenderData& data = sprite->GetRenderData();
    data.texture = PPtr<Texture2D>(texture.get());
    GiveQuad(data, 16, 16);

    // No device: the mesh stays to be uploaded.
    EXPECT_TRUE(sprite->PrepareRenderData(true));
    EXPECT_FALSE(sprite->IsRenderDataReady());
    EXPECT_TRUE(data.AreDeviceBuffersStale());

    SetGfxDevice(&device);
    EXPECT_TRUE(sprite->PrepareRenderData(true));
    EXPECT_TRUE(sprite->IsRenderDataReady());
    // One vertex buffer and one index buffer.
    EXPECT_EQ(2, device.GetLog().Count(kCreateBuffer));
    std::vector<std::string> names;
    for (const GfxCallRecord& record : device.GetLog().Records())
    {
        if (record.slot == kSetBufferDebugName)
            names.push_back(static_cast<const char*>(record.arguments[1].pointer));
    }
    EXPECT_EQ((std::vector<std::string>{"Sprite-Mesh-VB", "Sprite-Mesh-IB"}), names);
    EXPECT_EQ(&buffer, data.GetDeviceBuffers().vertexStreams[0].buffer);
    // 12 bytes of position and 8 of texture coordinate.
    EXPECT_EQ(20u, data.GetDeviceBuffers().vertexStreams[0].stride);

    // Nothing changed: nothing is made again. A change replaces both buffers.
    sprite->PrepareRenderData(true);
    EXPECT_EQ(2, device.GetLog().Count(kCreateBuffer));
    sprite->MarkRenderDataChanged();
    // Marking the data changed already makes the sprite not ready, before the next preparation
    // replaces the buffers.
    EXPECT_FALSE(sprite->IsRenderDataReady());
    sprite->PrepareRenderData(true);
    EXPECT_EQ(4, device.GetLog().Count(kCreateBuffer));
    // The old pair is deleted when the new pair is made, so four creations leave two live buffers.
    EXPECT_EQ(2, device.GetLog().Count(kDeleteBuffer));

    // Destruction gives the buffers back.
    sprite.reset();
    EXPECT_EQ(4, device.GetLog().Count(kDeleteBuffer));
    // The device is a local object, so the global pointer must be cleared before it goes out of
    // scope, and only after the sprite has returned its buffers through it.
    SetGfxDevice(nullptr);
}

// A stand-in atlas store for the hooks.
struct AtlasStore
{
    // The hooks are plain function pointers without a context argument, so the store's state has
    // to be static.
    static int32_t s_LoadedAtlas;
    static int32_t s_TaggedAtlas;
    static SpriteAtlasData s_Data;
    static SpriteRenderDataKey s_Key;
    // Id 0 means no atlas and is never loaded, even while s_LoadedAtlas itself is 0.
    static bool IsLoaded(int32_t id) { return id != 0 && id == s_LoadedAtlas; }
    static int32_t Find(Sprite& sprite) { return sprite.GetAtlasTags().empty() ? 0 : s_TaggedAtlas; }
    // Both the atlas id and the key must match; otherwise null says that the atlas holds nothing
    // for this sprite.
    static const SpriteAtlasData* Packed(int32_t id, const SpriteRenderDataKey& key)
    {
        return id == s_LoadedAtlas && key == s_Key ? &s_Data : nullptr;
    }
};
int32_t AtlasStore::s_LoadedAtlas = 0;
int32_t AtlasStore::s_TaggedAtlas = 0;
SpriteAtlasData AtlasStore::s_Data;
SpriteRenderDataKey AtlasStore::s_Key;

TEST(SpriteTest, AtlasRedirectsTheRenderDataAfterLoad)
{
    // Static, so the table outlives its registration.
    static const SpriteAtlasHooks hooks = {&AtlasStore::IsLoaded, &AtlasStore::Find, &AtlasStore::Packed};
    SetSpriteAtlasHooks(&hooks);
    AtlasStore::s_LoadedAtlas = 777;
    AtlasStore::s_TaggedAtlas = 777;
    AtlasStore::s_Key.first = GUID(1, 2, 3, 4);
    AtlasStore::s_Key.second = 9;
    AtlasStore::s_Data.textureRect = Rectf(5, 6, 7, 8);
    AtlasStore::s_Data.settingsRaw = 3;
    AtlasStore::s_Data.downscaleMultiplier = 0.5f;

    // Without tags and without an atlas the sprite keeps its own render data.
    SpritePtr own = MakeSprite();
    // Its key matches the packed data, so the missing tags alone keep this sprite away from the
    // atlas.
    own->SetRenderDataKey(AtlasStore::s_Key);
    own->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(0, own->GetSpriteAtlasInstanceID());
    // The packed data carries 3 here; 0 shows that it was not applied.
    EXPECT_EQ(0u, own->GetRenderData().settingsRaw);

    // Tags find the atlas; its packed data replaces the sprite's and marks it changed.
    SpritePtr tagged = MakeSprite();
    tagged->SetRenderDataKey(AtlasStore::s_Key);
    dynamic_array<core::string> tags;
    tags.push_back(core::string("ui"));
    tagged->SetAtlasTags(tags);
    tagged->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(777, tagged->GetSpriteAtlasInstanceID());
    EXPECT_EQ(Rectf(5, 6, 7, 8), tagged->GetRenderData().textureRect);
    EXPECT_FLOAT_EQ(0.5f, tagged->GetRenderData().downscaleMultiplier);
    EXPECT_TRUE(tagged->GetRenderData().AreUVsStale());

    // A sprite made from code does not look its atlas up by tags.
    SpritePtr fromCode = MakeSprite();
    fromCode->SetAtlasTags(tags);
    fromCode->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    EXPECT_EQ(0, fromCode->GetSpriteAtlasInstanceID());
    // Later tests must not reach this store. The sprites above are still alive and are destroyed
    // with no hooks set.
    SetSpriteAtlasHooks(nullptr);
}

// Fills every stored field with a value other than its default.
void FillSprite(Sprite& sprite)
{
    // The name takes 4 bytes of length, 3 characters and 1 of padding. The corrupt-count test
    // relies on those 8 bytes, so a name longer than four characters would move its offset.
    sprite.SetName("Pin");
    sprite.SetRect(Rectf(1, 2, 30, 40));
    sprite.SetOffset(Vector2f(3, 4));
    sprite.SetBorder(Vector4f(1, 2, 3, 4));
    sprite.SetPivot(Vector2f(0.25f, 0.75f));
    sprite.SetPixelsToUnits(32.0f);
    SpriteRenderDataKey key;
    key.first = GUID(0x11, 0x22, 0x33, 0x44);
    // A negative value shows that the second half of the key is stored signed.
    key.second = -5;
    sprite.SetRenderDataKey(key);
    dynamic_array<core::string> tags;
    tags.push_back(core::string("lane"));
    tags.push_back(core::string("scoreboard"));
    sprite.SetAtlasTags(tags);
    dynamic_array<Vector2f> outline;
    outline.push_back(Vector2f(0, 0));
    outline.push_back(Vector2f(1, 0));
    outline.push_back(Vector2f(0, 1));
    sprite.GetPhysicsShapeForWriting().push_back(outline);
    // An empty outline must survive storage as well. It is stored as a bare zero count, the last 4
    // bytes of the stream, from which the corrupt-count test measures backwards.
    sprite.GetPhysicsShapeForWriting().push_back(dynamic_array<Vector2f>());
    SpriteRenderData& data = sprite.GetRenderData();
    // Ids 42 and 43 are only numbers here; the tests check that they are stored and remapped, not
    // what they refer to.
    data.texture.SetInstanceID(42);
    data.alphaTexture.SetInstanceID(43);
    data.textureRect = Rectf(5, 6, 7, 8);
    data.textureRectOffset = Vector2f(1, 1);
    data.atlasRectOffset = Vector2f(2, 2);
    data.settingsRaw = 0x9;
    data.uvTransform = Vector4f(2, 3, 4, 5);
    data.downscaleMultiplier = 0.5f;
    GiveQuad(data, 30, 40);
    SubMesh subMesh;
    // Matches GiveQuad: six indices over four vertices.
    subMesh.indexCount = 6;
    subMesh.vertexCount = 4;
    data.GetMesh().subMeshes.push_back(subMesh);
}

// Reads the bytes into a fresh sprite, checks the fields, then writes again, which would expose a
// difference that no single check names.
TEST(SpriteTest, StreamedFormRoundTripsEveryField)
{
    SpritePtr written = MakeSprite();
    FillSprite(*written);
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*written);

    SpritePtr read = MakeSprite();
    read->GetRenderData().GenerateUVs(true, Vector2f(0, 0), Rectf(0, 0, 0, 0)); // no texture: nothing
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *read));
    EXPECT_STREQ("Pin", read->GetName());
    EXPECT_EQ(Rectf(1, 2, 30, 40), read->GetRect());
    EXPECT_EQ(Vector2f(3, 4), read->GetOffset());
    ExpectVector(Vector4f(1, 2, 3, 4), read->GetBorder(), "border");
    EXPECT_EQ(Vector2f(0.25f, 0.75f), read->GetPivot());
    EXPECT_FLOAT_EQ(32.0f, read->GetPixelsToUnits());
    EXPECT_TRUE(read->GetRenderDataKey() == written->GetRenderDataKey());
    ASSERT_EQ(2u, read->GetAtlasTags().size());
    EXPECT_STREQ("scoreboard", read->GetAtlasTags()[1].c_str());
    ASSERT_EQ(2u, read->GetPhysicsShape().size());
    ASSERT_EQ(3u, read->GetPhysicsShape()[0].size());
    EXPECT_EQ(Vector2f(0, 1), read->GetPhysicsShape()[0][2]);
    EXPECT_TRUE(read->GetPhysicsShape()[1].empty());
    const SpriteRenderData& data = read->GetRenderData();
    EXPECT_EQ(42, data.texture.GetInstanceID());
    EXPECT_EQ(43, data.alphaTexture.GetInstanceID());
    EXPECT_EQ(Rectf(5, 6, 7, 8), data.textureRect);
    EXPECT_EQ(Vector2f(2, 2), data.atlasRectOffset);
    EXPECT_EQ(0x9u, data.settingsRaw);
    ExpectVector(Vector4f(2, 3, 4, 5), data.uvTransform, "uv transform");
    EXPECT_FLOAT_EQ(0.5f, data.downscaleMultiplier);
    EXPECT_EQ(4u, data.GetMesh().vertexData.GetVertexCount());
    EXPECT_EQ(12u, data.GetMesh().indexBuffer.size());
    ASSERT_EQ(1u, data.GetMesh().subMeshes.size());
    EXPECT_EQ(6u, data.GetMesh().subMeshes[0].indexCount);

    // The same bytes again give the same bytes.
    EXPECT_EQ(bytes, SettingsTransfer::Write(*read));
}

// Stored data is matched by these names, types and their order, so a failure here means that the
// format changed.
TEST(SpriteTest, TypeTreeNamesTheFieldsInStoredOrder)
{
    SpritePtr sprite = MakeSprite();
    const TypeTree tree = SettingsTransfer::Tree(*sprite);
    EXPECT_EQ(
        (std::vector<std::string>{"m_Name:string", "m_Rect:Rectf", "m_Offset:Vector2f", "m_Border:Vector4f",
                                  "m_PixelsToUnits:float", "m_Pivot:Vector2f", "m_Extrude:unsigned int",
                                  "m_IsPolygon:bool", "m_RenderDataKey:pair", "m_AtlasTags:vector",
                                  "m_SpriteAtlas:PPtr<SpriteAtlas>", "m_RD:SpriteRenderData", "m_PhysicsShape:vector"}),
        SettingsTransfer::RootFields(tree));
    const TypeTreeIterator root = tree.Root();
    // The flag matters most after the bool, whose single byte is padded to four before the key
    // begins.
    for (const char* aligned : {"m_IsPolygon", "m_AtlasTags", "m_SpriteAtlas", "m_RD", "m_PhysicsShape"})
        EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(root, aligned))) << aligned;
    const TypeTreeIterator key = SettingsTransfer::Child(root, "m_RenderDataKey");
    EXPECT_STREQ("GUID", SettingsTransfer::Child(key, "first").Type());
    EXPECT_STREQ("SInt64", SettingsTransfer::Child(key, "second").Type());
    // Each outline is aligned after its points.
    const TypeTreeIterator outline = SettingsTransfer::Child(SettingsTransfer::Child(root, "m_PhysicsShape"), "Array");
    EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(outline, "data")));

    std::vector<std::string> renderData;
    for (TypeTreeIterator it = SettingsTransfer::Child(root, "m_RD").Children(); !it.IsNull(); it = it.Next())
        renderData.push_back(std::string(it.Name()) + ":" + it.Type());
    EXPECT_EQ(
        (std::vector<std::string>{"texture:PPtr<Texture2D>", "alphaTexture:PPtr<Texture2D>", "m_SubMeshes:vector",
                                  "m_IndexBuffer:vector", "m_VertexData:VertexData", "textureRect:Rectf",
                                  "textureRectOffset:Vector2f", "atlasRectOffset:Vector2f", "settingsRaw:unsigned int",
                                  "uvTransform:Vector4f", "downscaleMultiplier:float"}),
        renderData);
    // The older form below declares version 1, and this number is what tells the two mesh layouts
    // apart.
    EXPECT_EQ(2, SettingsTransfer::Child(root, "m_RD").GetNode()->m_Version);
}

// The flags word is compared as a whole: 0x4001 contains the same bit as 0x4000 and still must not
// mark the data.
TEST(SpriteTest, ReadsMarkTheRenderDataChangedOnlyUnderTheExactFlagsWord)
{
    SpritePtr written = MakeSprite();
    FillSprite(*written);
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*written);
    for (uint32_t flags : {0x4000u, 0x4001u, 0u})
    {
        SpritePtr read = MakeSprite();
        TexturePtr texture = MakeTexture(8, 8);
        // A real texture is needed, because without one the coordinates would stay stale from the
        // start and the final check would mean nothing.
        read->GetRenderData().texture = PPtr<Texture2D>(texture.get());
        read->GetRenderData().GenerateUVs(true, Vector2f(0, 0), Rectf(0, 0, 1, 1));
        ASSERT_FALSE(read->GetRenderData().AreUVsStale());
        const uint8_t* block = bytes.data();
        // Presents the bytes as a single block as large as the whole stream. Driving the transfer
        // by hand lets the test choose the flags.
        MemoryCacherReadBlocks reader(&block, bytes.size(), bytes.size());
        BinaryReadTransfer transfer(flags);
        transfer.GetCursor().Open(reader, 0, bytes.size());
        read->VirtualTransferRead(transfer);
        transfer.GetCursor().Close();
        EXPECT_EQ(flags == 0x4000u, read->GetRenderData().AreUVsStale()) << flags;
    }
}

// A sprite stored by an older build: no physics outlines, the render data of version 1 with its
// mesh as vertices and indices.
struct OldRenderData
{
    PPtr<Texture2D> texture;
    PPtr<Texture2D> alphaTexture;
    dynamic_array<SpriteVertex> vertices;
    dynamic_array<uint16_t> indices;
    Rectf textureRect = Rectf(1, 2, 3, 4);
    // The type name equals the current one, so the stored form differs only in version and fields.
    static const char* GetTypeString() { return "SpriteRenderData"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // Recorded in the type tree, from which the checked read learns that the mesh comes as
        // separate vertex and index lists.
        transfer.SetVersion(1);
        transfer.Transfer(texture, "texture");
        transfer.Transfer(alphaTexture, "alphaTexture");
        transfer.Transfer(vertices, "vertices");
        transfer.Transfer(indices, "indices");
        transfer.Transfer(textureRect, "textureRect");
    }
};
struct OldSprite
{
    // Only three fields are stored; whatever else a sprite has must come out of the read with its
    // default.
    core::string name = core::string("Old");
    Rectf rect = Rectf(0, 0, 10, 20);
    OldRenderData rd;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(rect, "m_Rect");
        transfer.Transfer(rd, "m_RD");
    }
};

// The bytes are read by way of the tree stored with them, so fields are matched by name and the
// old vertex and index lists are converted to the current mesh.
TEST(SpriteTest, CheckedReadTakesTheOlderFormAndKeepsWhatIsAbsent)
{
    OldSprite old;
    SpriteVertex vertex;
    for (int i = 0; i < 3; ++i)
    {
        vertex.pos = Vector3f(static_cast<float>(i), 1.0f, 0.0f);
        old.rd.vertices.push_back(vertex);
    }
    const uint16_t indices[3] = {0, 1, 2};
    old.rd.indices.assign(indices, indices + 3);
    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(old, "Sprite", bytes, tree);

    SpritePtr read = MakeSprite();
    ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *read));
    EXPECT_STREQ("Old", read->GetName());
    EXPECT_EQ(Rectf(0, 0, 10, 20), read->GetRect());
    // Absent from the old bytes, so the default of 100 stands.
    EXPECT_FLOAT_EQ(100.0f, read->GetPixelsToUnits());
    EXPECT_TRUE(read->GetPhysicsShape().empty());
    const SpriteRenderData& data = read->GetRenderData();
    EXPECT_EQ(Rectf(1, 2, 3, 4), data.textureRect);
    EXPECT_EQ(Vector2f(-1, -1), data.atlasRectOffset);
    const SharedMeshContents& mesh = data.GetMesh();
    EXPECT_EQ(3u, mesh.vertexData.GetVertexCount());
    EXPECT_TRUE(mesh.vertexData.HasChannel(kShaderChannelTexCoord0));
    // Three 16-bit indices as raw bytes.
    EXPECT_EQ(6u, mesh.indexBuffer.size());
    // The old form has no sub-meshes; one is made that covers all three indices and vertices.
    ASSERT_EQ(1u, mesh.subMeshes.size());
    EXPECT_EQ(3u, mesh.subMeshes[0].indexCount);
    EXPECT_EQ(3u, mesh.subMeshes[0].vertexCount);
    EXPECT_EQ(kPrimitiveTriangles, mesh.subMeshes[0].topology);
    uint32_t stride = 0;
    float position[3];
    // Vertex 2 was stored with x = 2, so this catches vertices that were converted in the wrong
    // order or with the wrong stride.
    std::memcpy(position, mesh.vertexData.GetChannelPointer(kShaderChannelVertex, 2, stride), sizeof(position));
    EXPECT_FLOAT_EQ(2.0f, position[0]);

    // The current form read back through its own tree keeps the fields too.
    SpritePtr current = MakeSprite();
    FillSprite(*current);
    SpritePtr checked = MakeSprite();
    ASSERT_TRUE(
        SettingsTransfer::CheckedRead(SettingsTransfer::Write(*current), SettingsTransfer::Tree(*current), *checked));
    EXPECT_EQ(3u, checked->GetPhysicsShape()[0].size());
    EXPECT_EQ(2u, checked->GetAtlasTags().size());
    EXPECT_EQ(4u, checked->GetRenderData().GetMesh().vertexData.GetVertexCount());
}

// The functor notes each id it is given and replaces those in its table. 43 has no entry, so it is
// visited but left as it is.
TEST(SpriteTest, RemappingVisitsTheAtlasThenTheTextures)
{
    SpritePtr sprite = MakeSprite();
    FillSprite(*sprite);
    sprite->SetAtlas(41);
    SettingsTransfer::MapReferences functor;
    functor.table[41] = 141;
    functor.table[42] = 142;
    SettingsTransfer::Remap(*sprite, functor);
    EXPECT_EQ((std::vector<int32_t>{41, 42, 43}), functor.visited);
    EXPECT_EQ(141, sprite->GetSpriteAtlasInstanceID());
    EXPECT_EQ(142, sprite->GetRenderData().texture.GetInstanceID());
    EXPECT_EQ(43, sprite->GetRenderData().alphaTexture.GetInstanceID());
}

// Stored counts no stream could hold are refused before anything is allocated for them.
TEST(SpriteTest, CountsBeyondTheBytesLeftAreCorruptData)
{
    SpritePtr written = MakeSprite();
    FillSprite(*written);
    const std::vector<uint8_t> good = SettingsTransfer::Write(*written);
    // Where the tag count and the outline count sit in the stored bytes.
    const size_t tagCount = 8 + 16 + 8 + 16 + 4 + 8 + 4 + 4 + 24;
    int32_t storedTags = 0;
    std::memcpy(&storedTags, good.data() + tagCount, 4);
    // Proves the offset before it is overwritten, so a changed layout fails here and not as a
    // puzzling case below.
    ASSERT_EQ(2, storedTags);
    int32_t storedOutlines = 0;
    // Counted from the end: 4 bytes for the empty outline, 28 for the count and three points of
    // the first, and 4 for the outline count itself.
    const size_t outlineCount = good.size() - 4 - (4 + 3 * 8) - 4;
    std::memcpy(&storedOutlines, good.data() + outlineCount, 4);
    ASSERT_EQ(2, storedOutlines);

    struct Case
    {
        const char* what;
        size_t at;
        // Taken from the whole stream's size, though fewer bytes remain at the offset, so the
        // count is just too large instead of absurd. After the point count only 28 bytes are left,
        // room for three points.
        int32_t value;
    } cases[] = {
        // Each tag takes at least its 4-byte length: more than a quarter of the bytes is impossible.
        {"tags", tagCount, static_cast<int32_t>(good.size() / 4)},
        {"negative tags", tagCount, -1},
        {"outlines", outlineCount, static_cast<int32_t>(good.size() / 4)},
        // Points take 8 bytes each.
        {"points", outlineCount + 4, static_cast<int32_t>(good.size() / 8)},
    };
    for (const Case& c : cases)
    {
        // Each case damages a fresh copy, so exactly one count is wrong at a time.
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + c.at, &c.value, 4);
        ConsoleCapture capture;
        SpritePtr read = MakeSprite();
        EXPECT_FALSE(SettingsTransfer::Read(bytes, *read)) << c.what;
        // The refusal must also be reported on the console, not only returned.
        EXPECT_FALSE(capture.Text().empty()) << c.what;
        // Holds for the tag cases too, since the outlines are stored last and a failed read never
        // gets to them.
        EXPECT_TRUE(read->GetPhysicsShape().empty()) << c.what;
        // Tags come before the outlines in the stream, so in the other cases they have been read
        // properly by the time the bad count is met.
        if (c.at == tagCount)
        {
            EXPECT_TRUE(read->GetAtlasTags().empty()) << c.what;
        }
    }
}
} // namespace
