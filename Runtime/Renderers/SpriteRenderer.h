#pragma once
// SpriteRenderer: the renderer of one Sprite (renderer type 3), drawn as the sprite's own mesh
// (simple draw mode) or as a mesh generated for the renderer's size by slicing or tiling the
// sprite (SpriteTiling.h) into render data of its own. It tints with m_Color, mirrors with
// m_FlipX and m_FlipY about the pivot, and shows only inside or outside sprite masks through
// m_MaskInteraction. It links itself into its sprite's user list and rebuilds its mesh when the
// sprite changes; its local bounds follow the sprite (simple) or its size (sliced and tiled).
//
// This is the part the sprite's render nodes read (SpriteRenderNodes.h); the generated mesh is
// filled by a job on the renderer's ticket, and every reader of that mesh waits for it first.
//
// Stored form, after the Renderer part: "m_Sprite" (PPtr<Sprite>), "m_Color" (ColorRGBA),
// alignment, "m_FlipX", "m_FlipY" (bool), alignment, "m_DrawMode" (int), "m_Size" (Vector2f),
// "m_AdaptiveModeThreshold" (float), "m_SpriteTileMode" (int), "m_WasSpriteAssigned" (bool),
// alignment, "m_MaskInteraction" (int).
//
// Material properties: on refresh and after load (with a sprite) the renderer's own property
// sheet gets "_MainTex" (the sprite's texture), "_MainTex_TexelSize" and
// "_MaskInteractionEnabled" (1 with a mask interaction, else 0).
//
// A draw-mode change found at load keeps the renderer's size in the world: the Transform's local
// scale is corrected by the ratio of the old local bounds to the new. Other changes of the size
// or mode send "OnSpriteTilingPropertyChange" (SpriteTilingChangeParams) to the game object.
//
// Nodes: a renderer with two or more materials draws nothing and warns (see SpriteRenderNodes).
// The world transform type never carries the odd-negative-scale bit: sprite materials draw both
// faces, so a mirrored sprite keeps its winding.
//
// Main thread, except the node building in jobs (IsReadyForRendering and the render data).

#include "Runtime/Core/Jobs/JobTypes.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Renderers/Sprite.h"

// Sent with "OnSpriteTilingPropertyChange": all zero but the draw mode without a sprite.
struct SpriteTilingChangeParams
{
    Vector4f border; // the sprite's border in units
    Vector2f pivot;
    Vector2f spriteSize; // the sprite's rectangle in units
    Vector2f size;       // the renderer's m_Size
    int32_t drawMode;
    bool adaptive;
    float adaptiveModeThreshold;
};

extern MessageDescriptor kSpriteTilingPropertyChange; // "OnSpriteTilingPropertyChange"
extern MessageDescriptor kSetPolygon2D;               // "OnSetPolygon2D"

// Animation binding kind of the sprite switch (object-reference curves of "m_Sprite").
constexpr int32_t kSpriteRendererAnimationBindingKind = 23;

class SpriteRenderer : public Renderer, public SpriteUser
{
    VIREL_DECLARE_OBJECT_CLASS(SpriteRenderer, Renderer)
    VIREL_DECLARE_SERIALIZE(SpriteRenderer)
    static constexpr int32_t kPersistentTypeID = 212;
    static constexpr int kRendererType = 3;

    SpriteRenderer(MemoryLabel label, ObjectCreationMode mode);
    ~SpriteRenderer() override;

    // Registers the sprite renderers' transform updates and node callbacks, the device callbacks
    // that make and forget the mask stencil states and release the generated meshes' buffers,
    // and the sprite animation binding when the animation module exists; CleanupClass undoes
    // the device callbacks and frees the binding.
    static void InitializeClass();
    static void CleanupClass();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // Simple drawing, no tiling, threshold 0.5, size (1, 1), no mask interaction.
    void Reset() override;
    // A new component: the sprite default material in slot 0, simple drawing, the sprite's size.
    void SmartReset() override;

    // The sprite drawn; a sprite given to a renderer that had none sets the size to the sprite's.
    void SetSprite(int32_t spriteInstanceId);
    Sprite* GetSprite() const { return m_CachedSprite; }
    const PPtr<Sprite>& GetSpriteReference() const { return m_Sprite; }

    const ColorRGBA& GetColor() const { return m_Color; }
    void SetColor(const ColorRGBA& color) { m_Color = color; }
    bool GetFlipX() const { return m_FlipX; }
    bool GetFlipY() const { return m_FlipY; }
    void SetFlips(bool flipX, bool flipY);
    int32_t GetMaskInteraction() const { return m_MaskInteraction; }
    void SetMaskInteraction(int32_t interaction) { m_MaskInteraction = interaction; }
    int32_t GetDrawMode() const { return m_DrawMode; }
    const Vector2f& GetSize() const { return m_Size; }
    bool IsAdaptiveTiling() const { return m_SpriteTileMode == 1; }
    float GetAdaptiveModeThreshold() const { return m_AdaptiveModeThreshold; }
    // The draw mode (0 simple, 1 sliced, 2 tiled), size, tile mode and threshold at once; the
    // mesh is rebuilt. The Transform is left as it is.
    void SetTiling(int32_t drawMode, const Vector2f& size, int32_t tileMode, float adaptiveThreshold);
    bool GetWasSpriteAssigned() const { return m_WasSpriteAssigned; }
    // The bounds in the renderer's own space for the current sprite, draw mode, size and flips.
    AABB ComputeLocalBounds() const;

    // What draws: the sprite's render data in simple mode, else the renderer's own after its
    // tiling job finished. Null without a sprite.
    SpriteRenderData* GetRenderData();
    // The renderer's own render data as it stands, without waiting (the tests' view).
    const SpriteRenderData& GetOwnRenderData() const { return m_TiledRenderData; }
    JobTicket& GetTilingJob() { return m_TilingJob; }
    // Whether a node can be built without loading, uploading or waiting: sliced and tiled, the
    // own buffers exist, nothing is stale and no tiling job is pending; simple, the sprite's
    // readiness.
    bool IsReadyForRendering() const;
    // Main thread: waits for the tiling job and regenerates and uploads what is stale. False
    // without a sprite, or while the sprite's texture does not resolve.
    bool PrepareForRendering();
    // Sliced and tiled: the sprite's textures into the own render data and a new mesh for the
    // size (the job is started), the device buffers invalidated. Nothing in simple mode.
    void RebuildMesh();

    // The node of this renderer alone (FillSpriteRenderNode): -1 without a sprite, with two or
    // more materials, or for a mesh that cannot draw.
    int32_t FillRenderNode(const RenderNodeFillArgs& args) override;

    void ClearCachedSprite() override;
    void Refresh() override;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

protected:
    int32_t FilterTransformType(int32_t transformType) const override;

private:
    void UpdateCachedSprite(bool updateBounds);
    void UpdateLocalBounds();
    void UpdateMaterialProperties();
    // drawModeChanged: the mode differs from the one seen at the last load, and the Transform's
    // scale follows so that the size in the world stays.
    void UpdateRenderData(bool drawModeChanged);
    void ResetOwnRenderData();

    Sprite* m_CachedSprite = nullptr;
    PPtr<Sprite> m_Sprite;
    ColorRGBA m_Color = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    bool m_FlipX = false;
    bool m_FlipY = false;
    int32_t m_MaskInteraction = 0;
    JobTicket m_TilingJob;
    SpriteRenderData m_TiledRenderData;
    Vector2f m_Size = Vector2f(1.0f, 1.0f);
    int32_t m_DrawMode = 0;
    float m_AdaptiveModeThreshold = 0.5f;
    int32_t m_SpriteTileMode = 0;
    int32_t m_PreviousDrawMode = 0;
    bool m_WasSpriteAssigned = false;
};

template <typename TransferFunction> void SpriteRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Sprite, "m_Sprite");
    transfer.Transfer(m_Color, "m_Color");
    transfer.Align();
    transfer.Transfer(m_FlipX, "m_FlipX");
    transfer.Transfer(m_FlipY, "m_FlipY");
    transfer.Align();
    transfer.Transfer(m_DrawMode, "m_DrawMode");
    transfer.Transfer(m_Size, "m_Size", 0x200000);
    transfer.Transfer(m_AdaptiveModeThreshold, "m_AdaptiveModeThreshold");
    transfer.Transfer(m_SpriteTileMode, "m_SpriteTileMode");
    transfer.Transfer(m_WasSpriteAssigned, "m_WasSpriteAssigned", 0x800001);
    transfer.Align();
    transfer.Transfer(m_MaskInteraction, "m_MaskInteraction");
}

// Registers SpriteRenderer.
void RegisterSpriteRendererClass(TypeRegistry& registry);

// The list of every sprite renderer's generated render data, whose device buffers are released
// before the device that made them is. Adding one already listed warns "Attempt to insert
// 9Slice RenderData twice" and leaves the list as it was (false). Main thread.
bool AddNineSliceRenderData(SpriteRenderData& data);
void RemoveNineSliceRenderData(SpriteRenderData& data);
size_t GetNineSliceRenderDataCount();
