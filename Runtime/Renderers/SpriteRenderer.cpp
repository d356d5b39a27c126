/*
 * Keeps a sprite renderer's bounds, material properties and generated mesh in step with its sprite
 * and its draw settings. SetSprite, Refresh and AwakeFromLoad resolve m_Sprite into the raw
 * pointer m_CachedSprite, and UpdateRenderData then starts the mesh job, refreshes the bounds and
 * tells the game object. Code that writes, frees or uploads the generated mesh waits on
 * m_TilingJob first. A locked list of all generated meshes lets the device callbacks drop their
 * buffers before the device goes. InitializeClass and CleanupClass hook the class into the device,
 * transform and animation systems.
 */
#include "Runtime/Renderers/SpriteRenderer.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Interfaces/IAnimation.h"
#include "Runtime/Core/Interfaces/IAnimationBinding.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceResetCallbacks.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Renderers/SpriteRenderNodes.h"
#include "Runtime/Renderers/SpriteTiling.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cmath>

VIREL_IMPLEMENT_OBJECT_CLASS(SpriteRenderer, "", SpriteRenderer::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(SpriteRenderer)

MessageDescriptor kSpriteTilingPropertyChange("OnSpriteTilingPropertyChange", kSendToScripts);
MessageDescriptor kSetPolygon2D("OnSetPolygon2D", kSendToScripts);

namespace
{
// The generated meshes of every sprite renderer, whose device buffers go when the device resets.
// Renderers are made on the main thread and destroyed on the deletion thread as well, so every
// change and every walk of the list holds its lock; a walk holds it throughout, so that no entry
// it reaches is destroyed under it.
dynamic_array<SpriteRenderData*>* s_NineSliceRenderData = nullptr;
Mutex s_NineSliceLock;

// Makes the list on first use, and again if it is asked for after CleanupClass freed it. The null
// test has no lock of its own, so every caller must already hold s_NineSliceLock.
dynamic_array<SpriteRenderData*>& NineSliceList()
{
    if (s_NineSliceRenderData == nullptr)
        s_NineSliceRenderData = VIREL_NEW(dynamic_array<SpriteRenderData*>, kMemSprites)(kMemSprites);
    return *s_NineSliceRenderData;
}

void OnGfxDeviceCreated(GfxDevice& device)
{
    CreateSpriteMaskStencilStates(device);
}

void OnEngineGraphicsInitialized()
{
    // Covers a device that already exists at this point and may have been created before
    // OnGfxDeviceCreated was registered. Without a device there is nothing to make the states
    // with.
    if (IsGfxDevicePresent())
        CreateSpriteMaskStencilStates(GetGfxDevice());
}

// The device's buffers of every generated mesh go with it; each is made again at its next draw.
void OnGfxDeviceReleasing(GfxDevice& device)
{
    ForgetSpriteMaskStencilStates(device);
    ScopedMutexLock lock(s_NineSliceLock);
    for (SpriteRenderData* data : NineSliceList())
        data->InvalidateDeviceBuffers(device);
}

class SpriteRendererAnimationBinding;
// Null until InitializeClass finds an animation module, and null again after CleanupClass; both
// use that to tell whether there is a binding to make or free.
SpriteRendererAnimationBinding* s_AnimationBinding = nullptr;

// True for a box whose six numbers are finite and whose extents are not negative. A zero extent
// passes, so a caller that divides by an extent has to test for zero itself.
bool IsFinite(const AABB& bounds)
{
    const Vector3f& c = bounds.GetCenter();
    const Vector3f& e = bounds.GetExtent();
    return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z) && std::isfinite(e.x) && std::isfinite(e.y) &&
           std::isfinite(e.z) && e.x >= 0.0f && e.y >= 0.0f && e.z >= 0.0f;
}

// The sprite's rectangle divided by its pixels per unit: 200 by 100 pixels at 100 pixels per unit
// gives (2, 1). A ratio of zero gives a zero size instead of a division by zero.
Vector2f SpriteSizeInUnits(const Sprite& sprite)
{
    const float pixelsToUnits = sprite.GetPixelsToUnits();
    if (pixelsToUnits == 0.0f)
        return Vector2f(0.0f, 0.0f);
    return Vector2f(sprite.GetRect().width / pixelsToUnits, sprite.GetRect().height / pixelsToUnits);
}

// Animation clips switch the sprite through object-reference curves of "m_Sprite".
class SpriteRendererAnimationBinding : public IAnimationBinding
{
public:
    float GetFloatValue(const BoundValue&) const override { return 0.0f; }
    void SetFloatValue(const BoundValue&, float) const override {}
    void SetPPtrValue(const BoundValue& bound, int32_t instanceId) const override
    {
        // Going through SetSprite gives a clip the same refresh as a script. A curve that writes
        // the same sprite each frame costs little, because SetSprite returns at once for an
        // unchanged id.
        static_cast<SpriteRenderer*>(bound.targetObject)->SetSprite(instanceId);
    }
    int32_t GetPPtrValue(const BoundValue& bound) const override
    {
        return static_cast<const SpriteRenderer*>(bound.targetObject)->GetSpriteReference().GetInstanceID();
    }
    bool GenerateBinding(const core::string& attribute, bool isPPtrCurve, CurveBinding& outBinding) const override
    {
        // Float curves and other attribute names are refused here, which is why the float getter
        // and setter above can stay empty.
        if (!isPPtrCurve || attribute != "m_Sprite")
            return false;
        // Only one attribute is ever accepted, so the number has nothing to tell apart.
        outBinding.attribute = 0;
        return true;
    }
    const TypeRecord* BindValue(Object& target, const CurveBinding& binding, BoundValue& outBound) const override
    {
        // SetPPtrValue and GetPPtrValue cast targetObject without checking it; this test is what
        // makes those casts valid.
        if (!target.Is<SpriteRenderer>())
            return nullptr;
        outBound.customValue = int32_t(binding.attribute);
        outBound.customBinding = const_cast<SpriteRendererAnimationBinding*>(this);
        outBound.targetObject = &target;
        return Sprite::GetTypeStatic();
    }
};
} // namespace

bool AddNineSliceRenderData(SpriteRenderData& data)
{
    ScopedMutexLock lock(s_NineSliceLock);
    dynamic_array<SpriteRenderData*>& list = NineSliceList();
    if (std::find(list.begin(), list.end(), &data) != list.end())
    {
        // A second entry would outlive the first removal and point at freed render data.
        WarningString("Attempt to insert 9Slice RenderData twice");
        return false;
    }
    list.push_back(&data);
    return true;
}

// Does nothing for render data that is not listed. Since it takes the lock, it also waits for a
// running walk over the list to end before the caller may free the data.
void RemoveNineSliceRenderData(SpriteRenderData& data)
{
    ScopedMutexLock lock(s_NineSliceLock);
    dynamic_array<SpriteRenderData*>& list = NineSliceList();
    list.erase(std::remove(list.begin(), list.end(), &data), list.end());
}

size_t GetNineSliceRenderDataCount()
{
    ScopedMutexLock lock(s_NineSliceLock);
    return NineSliceList().size();
}

SpriteRenderer::SpriteRenderer(MemoryLabel label, ObjectCreationMode mode) : Super(kRendererType, label, mode)
{
    SetSetting(kCastShadows, 0);
    SetSetting(kReceiveShadows, 0);
    SetLocalAABB(AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)));
    // The list keeps the address of this member, so the entry must be gone before the member is
    // destroyed; the destructor sees to that.
    AddNineSliceRenderData(m_TiledRenderData);
}

SpriteRenderer::~SpriteRenderer()
{
    // The job writes the render data's mesh, which outlives it by its own reference only.
    WaitForJobTicket(m_TilingJob);
    RemoveNineSliceRenderData(m_TiledRenderData);
}

void SpriteRenderer::MainThreadCleanup()
{
    // Unlinking comes first so that the sprite's user list no longer leads to this renderer while
    // the rest is taken down.
    UnlinkFromSprite();
    m_CachedSprite = nullptr;
    // The job may still be writing the mesh that Release lets go of.
    WaitForJobTicket(m_TilingJob);
    // The device buffers go back through the device here; the object may be freed elsewhere.
    m_TiledRenderData.Release();
    Super::MainThreadCleanup();
}

void SpriteRenderer::Reset()
{
    Super::Reset();
    m_DrawMode = kSpriteDrawModeSimple;
    m_SpriteTileMode = 0;
    m_PreviousDrawMode = kSpriteDrawModeSimple;
    m_AdaptiveModeThreshold = 0.5f;
    m_Size = Vector2f(1.0f, 1.0f);
    m_MaskInteraction = 0;
}

// Falling back to simple mode here also corrects the Transform. A sliced renderer of size (4, 2)
// on a (2, 1) sprite has its scale doubled on both axes, so it covers the same area as before.
void SpriteRenderer::SmartReset()
{
    Super::SmartReset();
    if (GraphicsSettings* settings = GetGraphicsSettings())
        SetMaterial(settings->GetSpritesDefaultMaterial(false), 0);
    if (m_DrawMode != kSpriteDrawModeSimple)
    {
        // The mode changes before the call because UpdateRenderData compares the stored bounds,
        // still those of the old mode, with bounds computed from the new one.
        m_DrawMode = kSpriteDrawModeSimple;
        UpdateRenderData(true);
    }
    if (m_CachedSprite != nullptr)
        m_Size = SpriteSizeInUnits(*m_CachedSprite);
}

void SpriteRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    UpdateMaterialProperties();
    UpdateCachedSprite(true);
    bool drawModeChanged = false;
    // With any of the three low bits set, drawModeChanged stays false and the Transform is not
    // touched.
    if ((mode & 7) == 0)
    {
        // The loaded flag says whether the renderer had a sprite when m_Size was stored. If it had
        // none, the size comes from the sprite; UpdateRenderData then sets the flag, so later
        // loads keep the user's size.
        if (!m_WasSpriteAssigned && m_CachedSprite != nullptr)
            m_Size = SpriteSizeInUnits(*m_CachedSprite);
        drawModeChanged = m_PreviousDrawMode != m_DrawMode;
    }
    // Taken over whatever the load mode, so a mode change is weighed against the Transform at one
    // load at most.
    m_PreviousDrawMode = m_DrawMode;
    // RebuildMesh waits only in sliced and tiled mode. This wait also covers a job left over from
    // before the load switched the renderer to simple.
    WaitForJobTicket(m_TilingJob);
    UpdateRenderData(drawModeChanged);
}

void SpriteRenderer::SetSprite(int32_t spriteInstanceId)
{
    if (spriteInstanceId == m_Sprite.GetInstanceID())
        return;
    Sprite* sprite = PPtr<Sprite>(spriteInstanceId).Get();
    // Has to run while m_Sprite still holds the old reference. Replacing one sprite with another
    // keeps m_Size; only going from none to one sets it.
    if (m_Sprite.Get() == nullptr && sprite != nullptr)
        m_Size = SpriteSizeInUnits(*sprite);
    m_Sprite = PPtr<Sprite>(spriteInstanceId);
    Refresh();
}

// The mesh is left alone, since the flips are applied when a node is drawn. Only the bounds depend
// on them here, because mirroring about an off-centre pivot moves the box.
void SpriteRenderer::SetFlips(bool flipX, bool flipY)
{
    m_FlipX = flipX;
    m_FlipY = flipY;
    UpdateLocalBounds();
}

// The four values are stored before the single update, so one call starts at most one tiling job,
// built from a consistent set.
void SpriteRenderer::SetTiling(int32_t drawMode, const Vector2f& size, int32_t tileMode, float adaptiveThreshold)
{
    m_DrawMode = drawMode;
    m_Size = size;
    m_SpriteTileMode = tileMode;
    m_AdaptiveModeThreshold = adaptiveThreshold;
    UpdateRenderData(false);
}

void SpriteRenderer::UpdateCachedSprite(bool updateBounds)
{
    Sprite* sprite = m_Sprite.Get();
    // Also keeps the renderer from being added twice to the user list of the same sprite.
    if (sprite == m_CachedSprite)
        return;
    UnlinkFromSprite();
    m_CachedSprite = sprite;
    if (updateBounds)
        UpdateLocalBounds();
    if (sprite != nullptr)
        sprite->AddUser(*this);
}

// Computes without storing, so that UpdateRenderData can hold the result against the bounds still
// in place.
AABB SpriteRenderer::ComputeLocalBounds() const
{
    if (m_CachedSprite == nullptr)
        return AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    if (m_DrawMode == kSpriteDrawModeSimple)
        return m_CachedSprite->GetBounds(Vector2f(0.0f, 0.0f), m_FlipX, m_FlipY);
    const Vector2f& pivot = m_CachedSprite->GetPivot();
    const float sx = m_FlipX ? -1.0f : 1.0f;
    const float sy = m_FlipY ? -1.0f : 1.0f;
    // The centre is the offset from the pivot to the middle of the rectangle. Size (4, 2) with
    // pivot (0, 0) gives centre (2, 1) and extent (2, 1, 0.1); flipping x moves the centre to (-2,
    // 1). With pivot (0.5, 0.5) the centre is zero whatever the flips. The absolute values keep
    // the extent valid for a negative size, and 0.1 gives the flat sprite some depth.
    return AABB(Vector3f(sx * m_Size.x * (0.5f - pivot.x), sy * m_Size.y * (0.5f - pivot.y), 0.0f),
                Vector3f(std::fabs(m_Size.x) * 0.5f, std::fabs(m_Size.y) * 0.5f, 0.1f));
}

void SpriteRenderer::UpdateLocalBounds()
{
    SetLocalAABB(ComputeLocalBounds());
}

int32_t SpriteRenderer::FilterTransformType(int32_t transformType) const
{
    return transformType & ~int32_t(kOddNegativeScaleTransform);
}

void SpriteRenderer::UpdateMaterialProperties()
{
    if (m_CachedSprite == nullptr && m_Sprite.Get() == nullptr)
        return;
    Sprite* sprite = m_CachedSprite != nullptr ? m_CachedSprite : m_Sprite.Get();
    static const int32_t mainTex = FastPropertyName::FromName("_MainTex");
    static const int32_t texelSize = FastPropertyName::FromName("_MainTex_TexelSize");
    static const int32_t maskEnabled = FastPropertyName::FromName("_MaskInteractionEnabled");
    ShaderPropertySheet* sheet = GetOrCreateCustomProperties();
    if (sheet == nullptr)
        return;
    sheet->ReserveProperties(3);
    const Texture2D* texture = sprite->GetRenderData().texture.Get();
    // A sprite without a texture still writes an empty handle and, below, a zero size, so values
    // from an earlier texture do not linger in the sheet.
    sheet->SetTextureFromID(mainTex, texture != nullptr ? texture->GetTextureID() : TextureHandle(0), kTexDim2D, 0);
    float size[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (texture != nullptr)
    {
        const Vector2f texel = texture->GetTexelSize();
        size[0] = texel.x;
        size[1] = texel.y;
        // The last two components are the data size in pixels: a 256 by 128 texture stores 256 and
        // 128.
        size[2] = float(texture->GetDataWidth());
        size[3] = float(texture->GetDataHeight());
    }
    sheet->SetVector(texelSize, size, 0);
    sheet->SetFloat(maskEnabled, 0, m_MaskInteraction != 0 ? 1.0f : 0.0f);
    // Comes after the last write so that the hash covers all three properties.
    sheet->ComputeHash();
}

void SpriteRenderer::ResetOwnRenderData()
{
    WaitForJobTicket(m_TilingJob);
    m_TiledRenderData.Release();
}

// Without a sprite it drops the generated mesh, empties the bounds and returns. With one it
// corrects the scale if asked, rebuilds the mesh, stores the new bounds and sends the tiling
// message, in that order.
void SpriteRenderer::UpdateRenderData(bool drawModeChanged)
{
    if (m_CachedSprite == nullptr)
    {
        m_WasSpriteAssigned = false;
        if (GetOwnRenderData().GetMesh().vertexData.GetVertexCount() != 0)
            ResetOwnRenderData();
        UpdateLocalBounds();
        // Losing the sprite is announced in simple mode only; a sliced or tiled renderer without a
        // sprite sends nothing.
        if (m_DrawMode == kSpriteDrawModeSimple && GetGameObjectPtr() != nullptr)
        {
            SpriteTilingChangeParams params = {};
            params.drawMode = m_DrawMode;
            MessageData data(nullptr, &params);
            SendMessage(kSpriteTilingPropertyChange, data);
        }
        return;
    }

    m_WasSpriteAssigned = true;
    if (drawModeChanged)
    {
        // The size in the world stays: the scale takes up what the new bounds change.
        const AABB oldBounds = GetLocalAABB();
        // Both boxes are needed before UpdateLocalBounds below overwrites the stored one.
        const AABB newBounds = ComputeLocalBounds();
        Transform* transform =
            GetGameObjectPtr() != nullptr ? GetGameObjectPtr()->QueryComponent<Transform>() : nullptr;
        // The new extents are divisors, so neither may be zero, and a non-finite old box would
        // spoil the Transform for good.
        if (transform != nullptr && IsFinite(oldBounds) && newBounds.GetExtent().x != 0.0f &&
            newBounds.GetExtent().y != 0.0f)
        {
            const Vector3f scale = transform->GetLocalScale();
            // An old extent of 2 and a new one of 1 turn a scale of 1 into 2, and 2 * 1 equals 1 *
            // 2 in the world. The z scale is kept, as sprites are flat.
            transform->SetLocalScale(Vector3f(scale.x * oldBounds.GetExtent().x / newBounds.GetExtent().x,
                                              scale.y * oldBounds.GetExtent().y / newBounds.GetExtent().y, scale.z));
        }
    }
    RebuildMesh();
    UpdateLocalBounds();

    // The mesh and bounds are up to date even for a renderer without a game object; only the
    // message needs one.
    if (GetGameObjectPtr() == nullptr)
        return;
    const Sprite& sprite = *m_CachedSprite;
    const float pixelsToUnits = sprite.GetPixelsToUnits();
    SpriteTilingChangeParams params = {};
    // A border of 10 pixels at 100 pixels per unit becomes 0.1. With a ratio of zero the border
    // stays zero.
    if (pixelsToUnits != 0.0f)
        params.border = sprite.GetBorder() / pixelsToUnits;
    params.pivot = sprite.GetPivot();
    params.spriteSize = SpriteSizeInUnits(sprite);
    params.size = m_Size;
    params.drawMode = m_DrawMode;
    params.adaptive = m_SpriteTileMode == 1;
    params.adaptiveModeThreshold = m_AdaptiveModeThreshold;
    // The message carries a pointer to a local, so a receiver must copy what it wants to keep.
    MessageData data(nullptr, &params);
    SendMessage(kSpriteTilingPropertyChange, data);
}

SpriteRenderData* SpriteRenderer::GetRenderData()
{
    if (m_CachedSprite == nullptr)
        return nullptr;
    if (m_DrawMode == kSpriteDrawModeSimple)
        return &m_CachedSprite->GetRenderData();
    // This can block, so code that must not wait asks IsReadyForRendering first.
    WaitForJobTicket(m_TilingJob);
    return &m_TiledRenderData;
}

bool SpriteRenderer::IsReadyForRendering() const
{
    if (m_CachedSprite == nullptr)
        return false;
    if (m_DrawMode == kSpriteDrawModeSimple)
        return m_CachedSprite->IsRenderDataReady();
    // RebuildMesh marks the buffers stale, so this stays false from a rebuild until
    // PrepareForRendering has uploaded the new mesh, even if the job has long finished.
    return m_TiledRenderData.HasDeviceMesh() && !m_TiledRenderData.AreDeviceBuffersStale() &&
           IsJobTicketDone(m_TilingJob);
}

bool SpriteRenderer::PrepareForRendering()
{
    if (m_CachedSprite == nullptr)
        return false;
    if (m_DrawMode == kSpriteDrawModeSimple)
        return m_CachedSprite->PrepareRenderData(true);
    // The upload reads the mesh the job fills, so it would otherwise send a half-written one.
    WaitForJobTicket(m_TilingJob);
    m_TiledRenderData.UploadToDevice();
    return true;
}

void SpriteRenderer::RebuildMesh()
{
    if (m_CachedSprite == nullptr || m_DrawMode == kSpriteDrawModeSimple)
        return;
    // A new generation may only start once the last one stopped writing.
    WaitForJobTicket(m_TilingJob);
    const SpriteRenderData& source = m_CachedSprite->GetRenderData();
    m_TiledRenderData.texture = source.texture;
    m_TiledRenderData.alphaTexture = source.alphaTexture;
    // Render nodes hold references on mesh contents, so the job gets contents of its own to write,
    // along with a reference that keeps them alive while it runs.
    SharedMeshContents* contents = m_TiledRenderData.UniqueContentsAndRetain();
    GenerateSpriteTilingMesh(m_TilingJob, contents, m_Size, m_DrawMode, IsAdaptiveTiling(), *m_CachedSprite,
                             m_AdaptiveModeThreshold);
    // From here on the old device buffers no longer match the mesh, and IsReadyForRendering turns
    // false until the next upload.
    m_TiledRenderData.InvalidateDeviceBuffers();
}

int32_t SpriteRenderer::FillRenderNode(const RenderNodeFillArgs& args)
{
    return FillSpriteRenderNode(*this, args);
}

// Drops only the raw pointer and the bounds. m_Sprite keeps its reference, so a later Refresh can
// resolve the sprite again; until then GetRenderData returns null and nothing is drawn.
void SpriteRenderer::ClearCachedSprite()
{
    m_CachedSprite = nullptr;
    UpdateLocalBounds();
}

void SpriteRenderer::Refresh()
{
    UpdateMaterialProperties();
    // Must precede UpdateRenderData, which works from m_CachedSprite and not from m_Sprite.
    UpdateCachedSprite(true);
    UpdateRenderData(false);
}

void SpriteRenderer::InitializeClass()
{
    RegisterSpriteRenderNodeCallbacks();
    if (RendererTypeUpdater* updater = GetRendererTypeUpdater())
        updater->RegisterType(kRendererType, &UpdateRendererTransformsOf<SpriteRenderer>,
                              &CreateRendererTransformJobData, &CreateSingleRendererTransformJobData,
                              &ReleaseRendererTransformJobData);
    GetGfxDeviceCreatedCallbacks().Register(&OnGfxDeviceCreated);
    GetGfxDeviceReleasingCallbacks().Register(&OnGfxDeviceReleasing);
    GetGlobalCallbackTable().initializedEngineGraphics.Register(&OnEngineGraphicsInitialized);
    IAnimation* animation = GetAnimationInterface();
    // The second test keeps a repeated initialisation from registering another binding and losing
    // the first.
    if (animation != nullptr && s_AnimationBinding == nullptr)
    {
        s_AnimationBinding = VIREL_NEW(SpriteRendererAnimationBinding, kMemAnimation)();
        animation->RegisterCustomBinding(GetTypeStatic(), kSpriteRendererAnimationBindingKind, s_AnimationBinding);
    }
}

void SpriteRenderer::CleanupClass()
{
    GetGfxDeviceCreatedCallbacks().Unregister(&OnGfxDeviceCreated);
    GetGfxDeviceReleasingCallbacks().Unregister(&OnGfxDeviceReleasing);
    GetGlobalCallbackTable().initializedEngineGraphics.Unregister(&OnEngineGraphicsInitialized);
    {
        ScopedMutexLock lock(s_NineSliceLock);
        // A list that still has entries belongs to renderers not yet destroyed, whose destructors
        // will look themselves up in it, so it is left in place.
        if (s_NineSliceRenderData != nullptr && s_NineSliceRenderData->empty())
        {
            VIREL_DELETE(s_NineSliceRenderData, kMemSprites);
            s_NineSliceRenderData = nullptr;
        }
    }
    if (s_AnimationBinding == nullptr)
        return;
    // Unregistered before the delete so that the module is not left with a freed pointer. If the
    // module is already gone, the binding is still freed.
    if (IAnimation* animation = GetAnimationInterface())
        animation->UnregisterCustomBinding(kSpriteRendererAnimationBindingKind);
    VIREL_DELETE(s_AnimationBinding, kMemAnimation);
    s_AnimationBinding = nullptr;
}

void RegisterSpriteRendererClass(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    // Both callbacks are set before RegisterClassType receives the struct; they are how
    // InitializeClass and CleanupClass come to be run.
    callbacks.initializer = &SpriteRenderer::InitializeClass;
    callbacks.cleanup = &SpriteRenderer::CleanupClass;
    SpriteRenderer::RegisterClassType(registry, callbacks);
    RegisterMessage(kSpriteTilingPropertyChange);
    RegisterMessage(kSetPolygon2D);
}
