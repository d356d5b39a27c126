#pragma once
// Sprite: the asset of a 2D image cut out of a texture. Its rectangle in the source image, the
// pivot's offset from the rectangle's centre, the nine-slice border, the pixel density, the
// render data (mesh and texture references, possibly redirected into a sprite atlas) and
// optional physics outlines. Sprite renderers register as its users and hear when it changes
// or goes away.
//
// Atlases: a sprite names an atlas directly (m_SpriteAtlas) or by tags (m_AtlasTags). After load
// (and whenever an atlas binds it) the sprite asks the installed atlas hooks for the atlas and
// copies the packed render data stored there under its m_RenderDataKey into m_RD. Without hooks
// no atlas is found and the sprite keeps its own render data.
//
// Ids: every loaded sprite takes a process-wide id (24-bit, never 0) from the sprite id pool at
// its after-load and gives it back when it is destroyed, so a later sprite may receive it again.
//
// Stored form, after the NamedObject part: "m_Rect", "m_Offset", "m_Border", "m_PixelsToUnits",
// "m_Pivot", "m_Extrude", "m_IsPolygon" (aligned), "m_RenderDataKey" (pair of GUID and SInt64),
// "m_AtlasTags" (vector of string, aligned), "m_SpriteAtlas" (aligned), "m_RD" (aligned),
// "m_PhysicsShape" (vector of vectors of Vector2f, each aligned). A streamed read bounds every
// stored count (tags, outlines, points) by the bytes left; a count beyond them is corrupt data:
// logged, read as empty, and the read fails. A read whose transfer flags are exactly 0x4000
// marks the render data changed.
//
// Threads: main thread, except the transfers, which run on the thread that reads the object.
// Failures are logged; nothing throws.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Core/Utilities/GUID.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Renderers/SpriteRenderData.h"

#include <cstdint>
#include <type_traits>

class BinaryReadTransfer;
class Sprite;
class TypeTreeTransfer;
class SpriteAtlas;
class TypeRegistry;

// The atlas asset class lives with the atlases; a reference to it stores under its name.
namespace TransferTraits
{
template <> struct ReferencedClass<PPtr<SpriteAtlas>>
{
    static const char* Name() { return "SpriteAtlas"; }
};
} // namespace TransferTraits

// The key under which atlases store a sprite's render data.
struct SpriteRenderDataKey
{
    GUID first;
    int64_t second = 0;

    static const char* GetTypeString() { return "pair"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
    }
    bool operator==(const SpriteRenderDataKey& other) const { return first == other.first && second == other.second; }
};

// What an atlas stores for one sprite: the fields that replace those of the sprite's own render
// data.
struct SpriteAtlasData
{
    PPtr<Texture2D> texture;
    PPtr<Texture2D> alphaTexture;
    Rectf textureRect = Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    Vector2f textureRectOffset = Vector2f(0.0f, 0.0f);
    Vector2f atlasRectOffset = Vector2f(-1.0f, -1.0f);
    Vector4f uvTransform = Vector4f(1.0f, 0.0f, 1.0f, 0.0f);
    float downscaleMultiplier = 1.0f;
    uint32_t settingsRaw = 0;
};

// What the sprite asks of the sprite atlases; the atlas manager installs them (main thread).
struct SpriteAtlasHooks
{
    // Whether the id names a loaded atlas.
    bool (*isLoadedAtlas)(int32_t atlasInstanceId);
    // The instance id of a registered atlas that holds the sprite (through its tags), or 0.
    int32_t (*findAtlasForSprite)(Sprite& sprite);
    // The atlas's packed render data for the key, or null.
    const SpriteAtlasData* (*findPackedRenderData)(int32_t atlasInstanceId, const SpriteRenderDataKey& key);
};
// Kept by pointer; null removes them.
VIREL_DECLARE_HOOK_TABLE(SpriteAtlasHooks);

class SpriteUser;
// A place in a sprite's circular user list; the sprite holds the list's head.
struct SpriteUserLink
{
    SpriteUserLink* prev = nullptr;
    SpriteUserLink* next = nullptr;
    SpriteUser* user = nullptr;
};

// An object showing a sprite (a sprite renderer). It links itself into the sprite's user list
// with Sprite::AddUser and is told when the sprite goes away or changes.
class SpriteUser
{
public:
    SpriteUser() { m_Link.user = this; }
    SpriteUser(const SpriteUser&) = delete;
    SpriteUser& operator=(const SpriteUser&) = delete;

    // The sprite goes away: forget it. The user is unlinked right after.
    virtual void ClearCachedSprite() = 0;
    // The sprite's data changed: rebuild what was made from it.
    virtual void Refresh() = 0;

    bool IsLinked() const { return m_Link.prev != nullptr; }
    void UnlinkFromSprite();

protected:
    // Unlinks the user.
    virtual ~SpriteUser();

private:
    friend class Sprite;
    SpriteUserLink m_Link;
};

class Sprite : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(Sprite, NamedObject)
    VIREL_DECLARE_SERIALIZE(Sprite)
    static constexpr int32_t kPersistentTypeID = 213;
    // The transfer flags word after which a read sprite regenerates its render data.
    static constexpr uint32_t kTransferFlagsMarkRenderDataChanged = 0x4000;

    Sprite(MemoryLabel label, ObjectCreationMode mode);
    ~Sprite() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;

    SpriteRenderData& GetRenderData(bool = false) { return m_RD; }
    const SpriteRenderData& GetRenderData(bool = false) const { return m_RD; }

    // The local bounds of the sprite's rectangle around its pivot, in world units, shifted and
    // flipped as asked; the extent in z is 0.1.
    AABB GetBounds(const Vector2f& shift = Vector2f(0.0f, 0.0f), bool flipX = false, bool flipY = false) const;
    // (left, bottom, right, top) between the rectangle and the texture rectangle, in pixels.
    Vector4f GetPadding() const;
    // The texture coordinates of the texture rectangle, and of it shrunk by the border less the
    // padding; (0, 0, 1, 1) when the texture does not resolve.
    Vector4f GetOuterUV() const;
    Vector4f GetInnerUV() const;

    // Looks the atlas up by the tags (when allowed and none resolves) and takes its packed
    // render data for this sprite.
    void RefreshAtlasRenderData(bool allowAtlasLookup);
    // Binds the sprite to the atlas and tells every user.
    void SetAtlas(int32_t atlasInstanceId);
    const SpriteRenderDataKey& GetRenderDataKey() const { return m_RenderDataKey; }
    bool IsRenderDataReady() const;
    // False while the texture does not resolve; otherwise regenerates and (when asked) uploads
    // what is stale.
    bool PrepareRenderData(bool upload);
    void MarkRenderDataChanged() { m_RD.MarkChanged(); }

    // Links the user at the head of the list (moving it from any other sprite's list).
    void AddUser(SpriteUser& user);
    size_t GetUserCount() const;

    const Rectf& GetRect() const { return m_Rect; }
    void SetRect(const Rectf& rect) { m_Rect = rect; }
    const Vector2f& GetOffset() const { return m_Offset; }
    void SetOffset(const Vector2f& offset) { m_Offset = offset; }
    const Vector4f& GetBorder() const { return m_Border; }
    void SetBorder(const Vector4f& border) { m_Border = border; }
    const Vector2f& GetPivot() const { return m_Pivot; }
    void SetPivot(const Vector2f& pivot) { m_Pivot = pivot; }
    float GetPixelsToUnits() const { return m_PixelsToUnits; }
    void SetPixelsToUnits(float pixelsToUnits) { m_PixelsToUnits = pixelsToUnits; }
    uint32_t GetExtrude() const { return m_Extrude; }
    bool IsPolygon() const { return m_IsPolygon; }
    void SetRenderDataKey(const SpriteRenderDataKey& key) { m_RenderDataKey = key; }
    const dynamic_array<core::string>& GetAtlasTags() const { return m_AtlasTags; }
    void SetAtlasTags(const dynamic_array<core::string>& tags);
    int32_t GetSpriteAtlasInstanceID() const { return m_SpriteAtlas.GetInstanceID(); }
    const dynamic_array<dynamic_array<Vector2f>>& GetPhysicsShape() const { return m_PhysicsShape; }
    dynamic_array<dynamic_array<Vector2f>>& GetPhysicsShapeForWriting() { return m_PhysicsShape; }
    // 0 while none is assigned.
    uint32_t GetSpriteID() const { return m_SpriteID; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    template <typename TransferFunction> void TransferAtlasTags(TransferFunction& transfer);
    template <typename TransferFunction> void TransferPhysicsShape(TransferFunction& transfer);
    void ReadAtlasTags(BinaryReadTransfer& transfer);
    void ReadPhysicsShape(BinaryReadTransfer& transfer);
    // The outlines' nodes, each inner array marked aligned.
    void DescribePhysicsShape(TypeTreeTransfer& transfer);
    // The downscale multiplier over the texture's width and height; false when the texture does
    // not resolve.
    bool GetTexelScale(float& scaleX, float& scaleY) const;

    Rectf m_Rect;
    Vector2f m_Offset;
    Vector4f m_Border;
    Vector2f m_Pivot;
    SpriteRenderData m_RD;
    float m_PixelsToUnits;
    uint32_t m_Extrude;
    bool m_IsPolygon;
    SpriteUserLink m_Users;
    SpriteRenderDataKey m_RenderDataKey;
    dynamic_array<core::string> m_AtlasTags;
    PPtr<SpriteAtlas> m_SpriteAtlas;
    dynamic_array<dynamic_array<Vector2f>> m_PhysicsShape;
    uint32_t m_SpriteID;
};

template <typename TransferFunction> void Sprite::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Rect, "m_Rect");
    transfer.Transfer(m_Offset, "m_Offset");
    transfer.Transfer(m_Border, "m_Border");
    transfer.Transfer(m_PixelsToUnits, "m_PixelsToUnits");
    transfer.Transfer(m_Pivot, "m_Pivot");
    transfer.Transfer(m_Extrude, "m_Extrude");
    transfer.Transfer(m_IsPolygon, "m_IsPolygon");
    transfer.Align();
    transfer.Transfer(m_RenderDataKey, "m_RenderDataKey");
    TransferAtlasTags(transfer);
    transfer.Align();
    transfer.Transfer(m_SpriteAtlas, "m_SpriteAtlas");
    transfer.Align();
    transfer.Transfer(m_RD, "m_RD");
    transfer.Align();
    TransferPhysicsShape(transfer);
    transfer.Align();
    if (transfer.IsReading() && transfer.GetFlags() == kTransferFlagsMarkRenderDataChanged)
        m_RD.MarkChanged();
}

template <typename TransferFunction> void Sprite::TransferAtlasTags(TransferFunction& transfer)
{
    if constexpr (std::is_same<TransferFunction, BinaryReadTransfer>::value)
        ReadAtlasTags(transfer);
    else
        transfer.Transfer(m_AtlasTags, "m_AtlasTags");
}

template <typename TransferFunction> void Sprite::TransferPhysicsShape(TransferFunction& transfer)
{
    if constexpr (std::is_same<TransferFunction, BinaryReadTransfer>::value)
        ReadPhysicsShape(transfer);
    else if constexpr (std::is_same<TransferFunction, TypeTreeTransfer>::value)
        DescribePhysicsShape(transfer);
    else
        transfer.Transfer(m_PhysicsShape, "m_PhysicsShape");
}

// Registers Sprite.
void RegisterSpriteClasses(TypeRegistry& registry);
// The sprite id pool's start-up record (created by the runtime's init run, destroyed at cleanup).
void RegisterSpriteIDGeneratorRecords();
