/*
 * Holds a sprite's rectangle, pivot and render data, takes packed texture data over from an atlas,
 * and derives bounds and texture coordinates from them. The objects that display a sprite hang in
 * a circular intrusive list whose sentinel is inside the sprite, so an atlas change can refresh
 * them and cleanup can make them drop their cached pointer. Loading first applies the atlas data
 * and then draws an id from a process-wide pool; cleanup gives the id back. The atlas lookups go
 * through a hook table and are skipped unless its three functions are set. The stored lists are
 * read whole or left empty.
 */
#include "Runtime/Renderers/Sprite.h"

#include "Runtime/Core/Containers/GenerationIndexPool.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// The process-wide pool of sprite ids.
struct SpriteIDGenerator
{
    GenerationIndexPool pool;
    SpriteIDGenerator() : pool(kMemResource) {}
};
StaticHeapHolder<SpriteIDGenerator> s_SpriteIDGenerator(kMemResource, 16);

// Stored bytes of the smallest element of each counted list: a string or an outline is at
// least its 4-byte count, a point two floats.
const size_t kStoredCountSize = 4;
const size_t kStoredPointSize = 8;

void UnlinkUser(SpriteUserLink& link)
{
    // A null prev marks a link that is in no list, so unlinking twice is harmless. A linked node
    // has non-null neighbours because the list is circular.
    if (link.prev == nullptr)
        return;
    link.prev->next = link.next;
    link.next->prev = link.prev;
    link.prev = nullptr;
    link.next = nullptr;
}
} // namespace

VIREL_DEFINE_HOOK_TABLE(SpriteAtlasHooks, kHookTableRequired, VIREL_HOOK_SLOT(isLoadedAtlas),
                        VIREL_HOOK_SLOT(findAtlasForSprite), VIREL_HOOK_SLOT(findPackedRenderData))

void RegisterSpriteIDGeneratorRecords()
{
    StaticHeapHolderBase::Register(&s_SpriteIDGenerator, "Sprite", "SpriteIDGenerator", kStaticHeapLazy, 0);
}

SpriteUser::~SpriteUser()
{
    UnlinkFromSprite();
}

void SpriteUser::UnlinkFromSprite()
{
    UnlinkUser(m_Link);
}

VIREL_IMPLEMENT_OBJECT_CLASS(Sprite, "", Sprite::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Sprite)

Sprite::Sprite(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Rect(0.0f, 0.0f, 0.0f, 0.0f), m_Offset(0.0f, 0.0f), m_Border(0.0f, 0.0f, 0.0f, 0.0f),
      m_Pivot(0.0f, 0.0f), m_PixelsToUnits(100.0f), m_Extrude(0), m_IsPolygon(false), m_AtlasTags(label),
      m_PhysicsShape(kMemDynamicArray), m_SpriteID(0)
{
    // An empty list is the sentinel pointing at itself, which lets insertion and removal work
    // without special cases for the ends.
    m_Users.prev = &m_Users;
    m_Users.next = &m_Users;
}

Sprite::~Sprite()
{
    // Cleanup empties the list; a sprite deleted without it still leaves no user pointing here.
    while (m_Users.next != &m_Users && m_Users.next != nullptr)
        UnlinkUser(*m_Users.next);
}

void Sprite::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The search for an atlas by tag is left out when the mode has an instantiate or
    // create-from-code bit; an atlas already referenced is still applied.
    RefreshAtlasRenderData((mode & kInstantiateOrCreateFromCodeAwakeFromLoad) == 0);
    // Zero means no id. Testing for it keeps the same id when the object awakes again, so none is
    // drawn from the pool and lost.
    if (m_SpriteID == 0 && s_SpriteIDGenerator.Get() != nullptr)
        m_SpriteID = s_SpriteIDGenerator->pool.AllocateIndex();
}

void Sprite::MainThreadCleanup()
{
    // A user may unlink others while it forgets the sprite: always take the list's head.
    while (m_Users.next != &m_Users)
    {
        SpriteUserLink* link = m_Users.next;
        // Unlinked before the callback, so the loop advances even if the user does nothing, and
        // the user no longer hangs on this sprite while it reacts.
        UnlinkUser(*link);
        link->user->ClearCachedSprite();
    }
    m_RD.Release();
    if (m_SpriteID != 0)
    {
        if (s_SpriteIDGenerator.Get() != nullptr)
            s_SpriteIDGenerator->pool.FreeIndex(m_SpriteID);
        m_SpriteID = 0;
    }
    Super::MainThreadCleanup();
}

// Works in units: a rect 200 by 100 at 100 pixels per unit with offset (50, 0) and no shift spans
// x from -1.5 to 0.5. Flipping x mirrors that about zero to -0.5 to 1.5. The shift is added before
// the flip, so it is mirrored as well.
AABB Sprite::GetBounds(const Vector2f& shift, bool flipX, bool flipY) const
{
    const float p = m_PixelsToUnits;
    const float w = m_Rect.width / p;
    const float h = m_Rect.height / p;
    const float ox = m_Offset.x / p;
    const float oy = m_Offset.y / p;
    float minX = -w * 0.5f - ox + shift.x;
    float maxX = w * 0.5f - ox + shift.x;
    float minY = -h * 0.5f - oy + shift.y;
    float maxY = h * 0.5f - oy + shift.y;
    if (flipX)
    {
        const float oldMin = minX;
        minX = -maxX;
        maxX = -oldMin;
    }
    if (flipY)
    {
        const float oldMin = minY;
        minY = -maxY;
        maxY = -oldMin;
    }
    // The box takes a centre and half sizes; the fixed 0.1 gives the flat sprite some depth.
    return AABB(Vector3f((minX + maxX) * 0.5f, (minY + maxY) * 0.5f, 0.0f),
                Vector3f((maxX - minX) * 0.5f, (maxY - minY) * 0.5f, 0.1f));
}

// Empty margins between the sprite's rect and the trimmed texture rect, as left, bottom, right,
// top. A 64 by 64 rect with a 50 by 40 texture rect at offset (6, 10) gives (6, 10, 8, 14).
Vector4f Sprite::GetPadding() const
{
    const Rectf& r = m_RD.textureRect;
    const Vector2f& offset = m_RD.textureRectOffset;
    return Vector4f(offset.x, offset.y, m_Rect.width - (offset.x + r.width), m_Rect.height - (offset.y + r.height));
}

// Factor from texture rect coordinates to UVs. With a multiplier of 0.5 and a width of 1024, x =
// 512 maps to 0.25. Without a texture or with an empty one it returns false and leaves the outputs
// untouched, which also avoids a division by zero.
bool Sprite::GetTexelScale(float& scaleX, float& scaleY) const
{
    const Texture2D* texture = m_RD.GetTexture();
    if (texture == nullptr || texture->GetDataWidth() <= 0 || texture->GetDataHeight() <= 0)
        return false;
    scaleX = m_RD.downscaleMultiplier / static_cast<float>(texture->GetDataWidth());
    scaleY = m_RD.downscaleMultiplier / static_cast<float>(texture->GetDataHeight());
    return true;
}

Vector4f Sprite::GetOuterUV() const
{
    float sx = 0.0f;
    float sy = 0.0f;
    // Without a usable texture the whole 0 to 1 range stands in.
    if (!GetTexelScale(sx, sy))
        return Vector4f(0.0f, 0.0f, 1.0f, 1.0f);
    const Rectf& r = m_RD.textureRect;
    return Vector4f(sx * r.x, sy * r.y, sx * (r.x + r.width), sy * (r.y + r.height));
}

// Borders are measured from the full rect, but the texture rect has its margins trimmed, so each
// margin is taken off its border first. With rect width 64, texture rect x 100 and width 50,
// offset 6, left border 10 and right border 12, the right margin is 8 and the inner edges are 100
// + 10 - 6 = 104 and 150 - (12 - 8) = 146, before scaling.
Vector4f Sprite::GetInnerUV() const
{
    float sx = 0.0f;
    float sy = 0.0f;
    if (!GetTexelScale(sx, sy))
        return Vector4f(0.0f, 0.0f, 1.0f, 1.0f);
    const Rectf& r = m_RD.textureRect;
    const float px = m_RD.textureRectOffset.x;
    const float py = m_RD.textureRectOffset.y;
    const float rightPadding = m_Rect.width - (px + r.width);
    const float topPadding = m_Rect.height - (py + r.height);
    return Vector4f(sx * (r.x + m_Border.x - px), sy * (r.y + m_Border.y - py),
                    sx * (r.x + r.width - (m_Border.z - rightPadding)),
                    sy * (r.y + r.height - (m_Border.w - topPadding)));
}

void Sprite::RefreshAtlasRenderData(bool allowAtlasLookup)
{
    const SpriteAtlasHooks& atlases = GetSpriteAtlasHooks();
    if (atlases.isLoadedAtlas == nullptr || atlases.findAtlasForSprite == nullptr ||
        atlases.findPackedRenderData == nullptr)
        return;
    const bool atlasLoaded = GetSpriteAtlasHooks().isLoadedAtlas(m_SpriteAtlas.GetInstanceID());
    // An atlas that is already loaded wins over a search by tags; a search that returns 0 leaves
    // the reference as it was.
    if (allowAtlasLookup && !atlasLoaded && !m_AtlasTags.empty())
    {
        const int32_t found = GetSpriteAtlasHooks().findAtlasForSprite(*this);
        if (found != 0)
            m_SpriteAtlas.SetInstanceID(found);
    }
    // Asked again because the search may have replaced the atlas id. If no atlas is loaded or it
    // has no data under this sprite's key, the render data stays unchanged.
    if (!GetSpriteAtlasHooks().isLoadedAtlas(m_SpriteAtlas.GetInstanceID()))
        return;
    const SpriteAtlasData* packed =
        GetSpriteAtlasHooks().findPackedRenderData(m_SpriteAtlas.GetInstanceID(), m_RenderDataKey);
    if (packed == nullptr)
        return;
    m_RD.texture = packed->texture;
    m_RD.alphaTexture = packed->alphaTexture;
    m_RD.textureRect = packed->textureRect;
    m_RD.textureRectOffset = packed->textureRectOffset;
    m_RD.atlasRectOffset = packed->atlasRectOffset;
    m_RD.settingsRaw = packed->settingsRaw;
    m_RD.uvTransform = packed->uvTransform;
    m_RD.downscaleMultiplier = packed->downscaleMultiplier;
    m_RD.MarkChanged();
}

void Sprite::SetAtlas(int32_t atlasInstanceId)
{
    m_SpriteAtlas.SetInstanceID(atlasInstanceId);
    // The sprite's own data is brought up to date first, so the users rebuild from the new atlas
    // data.
    RefreshAtlasRenderData(true);
    // A user may relink itself while it rebuilds: walk the users known before.
    dynamic_array<SpriteUser*> users(kMemTempAlloc);
    for (SpriteUserLink* link = m_Users.next; link != &m_Users; link = link->next)
        users.push_back(link->user);
    for (SpriteUser* user : users)
        user->Refresh();
}

bool Sprite::IsRenderDataReady() const
{
    return m_RD.HasDeviceMesh() && !m_RD.AreUVsStale() && !m_RD.AreDeviceBuffersStale();
}

bool Sprite::PrepareRenderData(bool upload)
{
    if (m_RD.GetTexture() == nullptr)
        return false;
    // The UVs are generated before the upload so that the device gets the current ones. With
    // upload false, this function stops at the generated UVs.
    m_RD.GenerateUVs(false, m_Pivot, m_Rect);
    if (upload)
        m_RD.UploadToDevice();
    return true;
}

void Sprite::AddUser(SpriteUser& user)
{
    SpriteUserLink& link = user.m_Link;
    // A user has one link and so belongs to at most one sprite; adding it again to the same sprite
    // moves it to the front.
    UnlinkUser(link);
    link.next = m_Users.next;
    link.prev = &m_Users;
    // The old first node must be patched before the sentinel's next is overwritten, since that
    // pointer is the way to reach it.
    m_Users.next->prev = &link;
    m_Users.next = &link;
}

size_t Sprite::GetUserCount() const
{
    size_t count = 0;
    for (const SpriteUserLink* link = m_Users.next; link != &m_Users; link = link->next)
        ++count;
    return count;
}

void Sprite::SetAtlasTags(const dynamic_array<core::string>& tags)
{
    m_AtlasTags.clear();
    // Each string is rebuilt under this object's memory label instead of taking over the caller's.
    for (const core::string& tag : tags)
        m_AtlasTags.push_back(core::string(tag.c_str(), GetMemoryLabel()));
}

void Sprite::ReadAtlasTags(BinaryReadTransfer& transfer)
{
    m_AtlasTags.clear();
    int32_t count = 0;
    if (!transfer.ReadCount(count, kStoredCountSize))
        return;
    m_AtlasTags.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count && !transfer.HasError(); ++i)
    {
        // The empty string is added first and then filled in place, so it carries the object's
        // label from the start.
        m_AtlasTags.push_back(core::string(GetMemoryLabel()));
        transfer.Transfer(m_AtlasTags.back(), "data");
    }
    // A failure midway drops the tags already read, so a partial list is never kept.
    if (transfer.HasError())
        m_AtlasTags.clear();
}

void Sprite::ReadPhysicsShape(BinaryReadTransfer& transfer)
{
    m_PhysicsShape.clear();
    int32_t outlines = 0;
    if (!transfer.ReadCount(outlines, kStoredCountSize))
        return;
    m_PhysicsShape.resize_initialized(static_cast<size_t>(outlines), dynamic_array<Vector2f>(kMemDynamicArray));
    for (dynamic_array<Vector2f>& outline : m_PhysicsShape)
    {
        int32_t points = 0;
        if (!transfer.ReadCount(points, kStoredPointSize))
            break;
        // The elements can stay uninitialised because the raw read below covers the whole array,
        // eight bytes for each point.
        outline.resize_uninitialized(static_cast<size_t>(points));
        if (points != 0)
            transfer.ReadDirect(outline.data(), static_cast<size_t>(points) * sizeof(Vector2f));
        // Every outline is aligned on its own, also an empty one; the layout described in
        // DescribePhysicsShape has to match this order.
        transfer.Align();
    }
    // Leaving the loop early can leave later outlines empty, so on an error the whole shape is
    // discarded.
    if (transfer.HasError())
        m_PhysicsShape.clear();
}

void Sprite::DescribePhysicsShape(TypeTreeTransfer& transfer)
{
    transfer.BeginTransfer("m_PhysicsShape", "vector", &m_PhysicsShape, 0);
    transfer.BeginArrayTransfer("Array", "Array", nullptr, 0);
    // One empty sample outline stands for the element type, so the description does not depend on
    // how many outlines the sprite has.
    dynamic_array<Vector2f> outline(kMemTempAlloc);
    transfer.Transfer(outline, "data");
    transfer.Align();
    transfer.EndArrayTransfer();
    transfer.EndTransfer();
}

void RegisterSpriteClasses(TypeRegistry& registry)
{
    Sprite::RegisterClassType(registry);
}
