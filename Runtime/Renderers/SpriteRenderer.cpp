#include "Runtime/Renderers/SpriteRenderer.h"

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Renderers/SpriteRenderNodes.h"
#include "Runtime/Renderers/SpriteTiling.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <cmath>

VIREL_IMPLEMENT_OBJECT_CLASS(SpriteRenderer, "", SpriteRenderer::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(SpriteRenderer)

SpriteRenderer::SpriteRenderer(MemoryLabel label, ObjectCreationMode mode) : Super(kRendererType, label, mode)
{
    SetSetting(kCastShadows, 0);
    SetSetting(kReceiveShadows, 0);
    UpdateLocalBounds();
}

SpriteRenderer::~SpriteRenderer()
{
    // The job writes the render data's mesh, which outlives it by its own reference only.
    WaitForJobTicket(m_TilingJob);
}

void SpriteRenderer::MainThreadCleanup()
{
    UnlinkFromSprite();
    m_CachedSprite = nullptr;
    WaitForJobTicket(m_TilingJob);
    // The device buffers go back through the device here; the object may be freed elsewhere.
    m_TiledRenderData.Release();
    Super::MainThreadCleanup();
}

void SpriteRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    UpdateCachedSprite();
    if (!m_WasSpriteAssigned && m_CachedSprite != nullptr && m_CachedSprite->GetPixelsToUnits() != 0.0f)
    {
        const Rectf& rect = m_CachedSprite->GetRect();
        m_Size =
            Vector2f(rect.width / m_CachedSprite->GetPixelsToUnits(), rect.height / m_CachedSprite->GetPixelsToUnits());
    }
    RebuildMesh();
    UpdateLocalBounds();
}

void SpriteRenderer::SetSprite(int32_t spriteInstanceId)
{
    if (spriteInstanceId == m_Sprite.GetInstanceID() && m_CachedSprite != nullptr)
        return;
    Sprite* sprite = PPtr<Sprite>(spriteInstanceId).Get();
    if (m_Sprite.Get() == nullptr && sprite != nullptr && sprite->GetPixelsToUnits() != 0.0f)
        m_Size = Vector2f(sprite->GetRect().width / sprite->GetPixelsToUnits(),
                          sprite->GetRect().height / sprite->GetPixelsToUnits());
    m_Sprite = PPtr<Sprite>(spriteInstanceId);
    Refresh();
}

void SpriteRenderer::SetFlips(bool flipX, bool flipY)
{
    m_FlipX = flipX;
    m_FlipY = flipY;
    UpdateLocalBounds();
}

void SpriteRenderer::SetTiling(int32_t drawMode, const Vector2f& size, int32_t tileMode, float adaptiveThreshold)
{
    m_DrawMode = drawMode;
    m_Size = size;
    m_SpriteTileMode = tileMode;
    m_AdaptiveModeThreshold = adaptiveThreshold;
    RebuildMesh();
    UpdateLocalBounds();
}

void SpriteRenderer::UpdateCachedSprite()
{
    Sprite* sprite = m_Sprite.Get();
    if (sprite == m_CachedSprite)
        return;
    UnlinkFromSprite();
    m_CachedSprite = sprite;
    if (sprite != nullptr)
    {
        sprite->AddUser(*this);
        m_WasSpriteAssigned = true;
    }
}

void SpriteRenderer::UpdateLocalBounds()
{
    AABB bounds(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    if (m_CachedSprite != nullptr && m_DrawMode == kSpriteDrawModeSimple)
        bounds = m_CachedSprite->GetBounds(Vector2f(0.0f, 0.0f), m_FlipX, m_FlipY);
    else if (m_CachedSprite != nullptr)
    {
        const Vector2f& pivot = m_CachedSprite->GetPivot();
        const float sx = m_FlipX ? -1.0f : 1.0f;
        const float sy = m_FlipY ? -1.0f : 1.0f;
        bounds = AABB(Vector3f(sx * m_Size.x * (0.5f - pivot.x), sy * m_Size.y * (0.5f - pivot.y), 0.0f),
                      Vector3f(std::fabs(m_Size.x) * 0.5f, std::fabs(m_Size.y) * 0.5f, 0.1f));
    }
    SetLocalAABB(bounds);
}

SpriteRenderData* SpriteRenderer::GetRenderData()
{
    if (m_CachedSprite == nullptr)
        return nullptr;
    if (m_DrawMode == kSpriteDrawModeSimple)
        return &m_CachedSprite->GetRenderData();
    WaitForJobTicket(m_TilingJob);
    return &m_TiledRenderData;
}

bool SpriteRenderer::IsReadyForRendering() const
{
    if (m_CachedSprite == nullptr)
        return false;
    if (m_DrawMode == kSpriteDrawModeSimple)
        return m_CachedSprite->IsRenderDataReady();
    return m_TiledRenderData.HasDeviceMesh() && !m_TiledRenderData.AreDeviceBuffersStale() &&
           IsJobTicketDone(m_TilingJob);
}

bool SpriteRenderer::PrepareForRendering()
{
    if (m_CachedSprite == nullptr)
        return false;
    if (m_DrawMode == kSpriteDrawModeSimple)
        return m_CachedSprite->PrepareRenderData(true);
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
    SharedMeshContents* contents = m_TiledRenderData.UniqueContentsAndRetain();
    GenerateSpriteTilingMesh(m_TilingJob, contents, m_Size, m_DrawMode, IsAdaptiveTiling(), *m_CachedSprite,
                             m_AdaptiveModeThreshold);
    m_TiledRenderData.InvalidateDeviceBuffers();
}

void SpriteRenderer::ClearCachedSprite()
{
    m_CachedSprite = nullptr;
    UpdateLocalBounds();
}

void SpriteRenderer::Refresh()
{
    UpdateCachedSprite();
    RebuildMesh();
    UpdateLocalBounds();
}

void SpriteRenderer::InitializeClass()
{
    RegisterSpriteRenderNodeCallbacks();
    if (RendererTypeUpdater* updater = GetRendererTypeUpdater())
        updater->RegisterType(kRendererType, &UpdateRendererTransformsOf<SpriteRenderer>,
                              &CreateRendererTransformJobData, &CreateSingleRendererTransformJobData,
                              &ReleaseRendererTransformJobData);
}

void RegisterSpriteRendererClass(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &SpriteRenderer::InitializeClass;
    SpriteRenderer::RegisterClassType(registry, callbacks);
}
