#pragma once
// The canvas renderer: the component through which the UI library hands one element's geometry
// to its canvas (a mesh, a colour, a material list and a second list for the pop registration,
// a main and an alpha texture, an optional clip rectangle and a cull flag). The renderer keeps
// its own copy and a set of change bits; setters only record the change and queue the renderer
// with the canvas manager. Once a frame, before batching, the canvas syncs its queued renderers
// into its renderables (Sync).
//
// A renderer belongs to the nearest canvas on or above its game object. It is registered there
// by the canvas's gather in hierarchy order (its main slot), and a second time after its
// children when it has a pop instruction (its pop slot, drawn with the pop materials: what a mask
// uses to undo what it drew).
//
// Threads: main thread. The renderables Sync writes are read by the canvas's batch jobs, which
// are never running while it syncs. The mesh contents are shared with the mesh and with job
// records and counted atomically. Failure: a material index out of range logs an error and
// changes nothing; a mesh with more than kMaxCanvasSubMeshes sub-meshes logs a warning and only
// its first ones are drawn; a renderer without a canvas keeps its change bits until it is
// registered and queued again.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/GfxDevice/GfxResourceHandle.h"
#include "Runtime/Meshes/SubMesh.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/UI/CanvasRenderData.h"

#include <cstdint>

class Material;
class Mesh;
class SharedMeshContents;
class Texture;
class Transform;
class TypeRegistry;

namespace UI
{
class Canvas;
struct CanvasData;

// Change bits of a renderer, set by its setters and applied by Sync in the order of the sync's
// steps (order, transform, cull, mesh, mesh bounds, bounds, clip, colour, group alpha,
// materials), not in bit order.
enum CanvasRendererChange : uint32_t
{
    kCanvasRendererBounds = 0x001,
    kCanvasRendererTransform = 0x002,
    kCanvasRendererMeshBounds = 0x004,
    kCanvasRendererMaterials = 0x008,
    kCanvasRendererClip = 0x010,
    kCanvasRendererMesh = 0x020,
    kCanvasRendererColor = 0x040,
    kCanvasRendererGroupAlpha = 0x080,
    kCanvasRendererOrder = 0x100,
    kCanvasRendererCull = 0x200,
    // Sync even while the game object is inactive in the hierarchy.
    kCanvasRendererEvenInactive = 0x400,
    // Makes the transform, bounds and clip steps mark the canvas's geometry for a rebuild.
    kCanvasRendererRebatch = 0x800,

    // What a registration sets, so that the next sync fills the new renderables completely.
    kCanvasRendererAllChanges = 0xBFF,
};

class CanvasRenderer : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(CanvasRenderer, Virel::Component)
    VIREL_DECLARE_SERIALIZE(CanvasRenderer)

public:
    static constexpr int32_t kPersistentTypeID = 222;

    explicit CanvasRenderer(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~CanvasRenderer() override;

    // Registers the three transform-change systems (moved, new father, new sibling order) and
    // the handlers of the canvas-group and canvas-hierarchy messages; the cleanup removes the
    // systems.
    static void InitializeClass();
    static void CleanupClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void MainThreadCleanup() override;
    void WillDestroyComponent() override;
    void Deactivate(DeactivateOperation operation) override;

    // Nothing beyond the component's own fields: all state is set at run time.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }

    // Setters: each records its change bits (with kCanvasRendererRebatch) and queues the
    // renderer with the canvas manager; see the implementation for when a value counts as
    // changed.
    void SetColor(const ColorRGBA& color);
    const ColorRGBA& GetColor() const { return m_Color; }
    void SetMesh(Mesh* mesh);
    void SetMaterialCount(int count);
    void SetMaterial(Material* material, int index);
    void SetPopMaterialCount(int count);
    void SetPopMaterial(Material* material, int index);
    void SetTexture(Texture* texture);
    void SetAlphaTexture(Texture* texture);
    void SetCull(bool cull);
    void EnableRectClipping(const Rectf& rect);
    void DisableRectClipping();
    void SetHasPopInstruction(bool pop);
    // Mesh, colour, materials and textures back to none.
    void Clear();

    // Processes pending transform changes, then answers whether the transform or the bounds
    // wait for the next sync.
    bool GetHasMoved();

    bool GetCull() const { return m_Cull != 0; }
    int GetMaterialCount() const { return int(m_Materials.size()); }
    int GetPopMaterialCount() const { return int(m_PopMaterials.size()); }
    // Instance ids (0 for none).
    int32_t GetMaterialID(int index) const { return m_Materials[index]; }
    int32_t GetPopMaterialID(int index) const { return m_PopMaterials[index]; }
    // The main slot's absolute depth when registered, else -1.
    int32_t GetAbsoluteDepth() const;
    bool GetHasPopInstruction() const { return m_PopInstruction != 0; }
    bool IsClipping() const { return m_Clipping != 0; }
    const Rectf& GetClipRect() const { return m_ClipRect; }
    TextureHandle GetTextureID() const { return m_Texture; }
    TextureHandle GetAlphaTextureID() const { return m_AlphaTexture; }
    const Vector4f& GetTexelInfo() const { return m_TexelInfo; }
    bool IsAlphaOnlyTexture() const { return m_AlphaOnly != 0; }
    SharedMeshContents* GetMeshContents() const { return m_MeshContents; }
    const MinMaxAABB& GetBounds() const { return m_Bounds; }

    // The canvas it belongs to; changing it takes the renderer off the old canvas's queue.
    Canvas* GetCanvas() const { return m_Canvas; }
    void SetCanvas(Canvas* canvas);

    // For the gather: the two registrations, the pending change bits, and what the renderer
    // currently adds to its canvas's vertex and index totals.
    CanvasRendererSlot& GetMainSlot() { return m_MainSlot; }
    CanvasRendererSlot& GetPopSlot() { return m_PopSlot; }
    const CanvasRendererSlot& GetMainSlot() const { return m_MainSlot; }
    const CanvasRendererSlot& GetPopSlot() const { return m_PopSlot; }
    uint32_t GetChangeBits() const { return m_ChangeBits; }
    uint32_t GetCountedVertices() const { return m_CountedVertices; }
    uint32_t GetCountedIndices() const { return m_CountedIndices; }
    // Registers the main or the pop slot in the canvas's render data, with the renderer's
    // canvas set to it, nothing counted yet and every change bit pending, and queues it.
    void RegisterSlot(Canvas& canvas, bool popSlot);
    // ORs the bits in and queues the renderer with its canvas.
    void Mark(uint32_t bits);

    // Applies the pending change bits to the registered slots' renderables; called for the
    // queued renderers of a canvas before it batches.
    void Sync();
    // Ask for the memory a sync reads, to be had by the time it runs: the renderer's own, then
    // its game object's and its renderable's (these through the former).
    void PrefetchForSync() const;
    void PrefetchSyncTargets() const;
    // Handles the reports of the three renderer change systems: a new father re-finds the
    // canvas, a new sibling order regathers, a move marks transform, bounds and clip.
    static void ProcessTransformChanges();

    // The message handlers.
    void OnCanvasGroupChanged();
    void OnCanvasHierarchyChanged();

private:
    // Sets the order bit on the canvases above the given one, walking up and stopping after the
    // first that has renderables.
    static void MarkAncestorsOrderDirty(Canvas* canvas);
    // Re-finds the canvas after the renderer got a new father.
    void RefindCanvas();
    void SetTransformInterest(bool on);
    void Recount();
    void SyncRenderable(CanvasRenderable& renderable, bool popSlot, uint32_t bits, CanvasData& data);
    void SetMaterialIn(dynamic_array<int32_t>& list, Material* material, int index);
    void SetCountIn(dynamic_array<int32_t>& list, int count);
    void ReleaseMesh();

    ColorRGBA m_Color;
    SharedMeshContents* m_MeshContents;
    MinMaxAABB m_Bounds;
    dynamic_array<int32_t> m_Materials;
    dynamic_array<int32_t> m_PopMaterials;
    TextureHandle m_Texture;
    TextureHandle m_AlphaTexture;
    Vector4f m_TexelInfo;
    uint8_t m_AlphaOnly;
    uint16_t m_ChangeBits;
    uint8_t m_Cull;
    uint8_t m_Clipping;
    Rectf m_ClipRect;
    uint8_t m_PopInstruction;
    Canvas* m_Canvas;
    uint32_t m_CountedVertices;
    uint32_t m_CountedIndices;
    uint8_t m_TransformInterest;
    CanvasRendererSlot m_MainSlot;
    CanvasRendererSlot m_PopSlot;
};

void RegisterCanvasRendererClass(TypeRegistry& registry);

// The canvas on the transform's game object, or on the nearest ancestor that has one.
Canvas* FindCanvasAtOrAbove(Transform* transform);

} // namespace UI
