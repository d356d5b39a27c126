/*
 * Keeps the drawing state of one UI element and copies it into the renderables that its canvas
 * batches. Setters store a value and set change bits through Mark, which also queues the renderer
 * with the canvas manager; Sync later turns those bits into writes on the main and pop renderables
 * and into dirty flags on CanvasData. Reparenting, reordering and moves arrive through three
 * transform change systems that must be added before any interest is set. A renderer's canvas
 * pointer and its registered slots are separate state, so for a while they can refer to different
 * canvases.
 */
#include "Runtime/UI/CanvasRenderer.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/MathUtility.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Transform/TransformChangeDispatch.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace UI
{
VIREL_IMPLEMENT_OBJECT_CLASS(CanvasRenderer, "UI", CanvasRenderer::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(CanvasRenderer)

namespace
{
// The renderer change systems: moved (position, rotation, scale), new father, new sibling order.
int s_MovedSystem = -1;
// The three ids stay -1 until InitializeClass finds a dispatch, and ProcessTransformChanges relies
// on that to do nothing.
int s_ParentSystem = -1;
int s_SiblingSystem = -1;

constexpr int kLoadedBit = 1;
// The bits a move sets. RefindCanvas sets the same ones when it finds no canvas and the renderer
// has no main slot.
constexpr uint32_t kMarkTransformAndBounds =
    kCanvasRendererTransform | kCanvasRendererBounds | kCanvasRendererClip | kCanvasRendererRebatch;

const char kMaterialIndexError[] = "Failed setting material. Index is out of bounds.";
// Canvas bounds this close to z = 0 lie in the canvas plane.

CanvasRenderer* RendererOfTransform(const TransformRef& ref)
{
    // A slot can hold no transform, and a transform no game object, so both are tested and callers
    // get null for either.
    Transform* transform = ref.hierarchy->m_Transforms[ref.index];
    GameObject* gameObject = transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
    return gameObject != nullptr ? gameObject->QueryComponent<CanvasRenderer>() : nullptr;
}

// Accepts null, so Sync code can pass m_Canvas without testing it first.
Transform* TransformOf(const Virel::Component* component)
{
    GameObject* gameObject = component != nullptr ? component->GetGameObjectPtr() : nullptr;
    return gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
}

// A component with no game object counts as inactive.
bool IsActiveInHierarchy(const Virel::Component& component)
{
    GameObject* gameObject = component.GetGameObjectPtr();
    return gameObject != nullptr && gameObject->IsActiveInHierarchy();
}

// Asks for a geometry rebuild only. Callers set layoutChanges or colourChanges themselves when
// those apply.
void MarkGeometry(CanvasData& data)
{
    data.dirtyBits |= kCanvasDirtyGeometry;
}

// A new colour or group alpha changes only what the vertices are tinted with, unless the
// alpha reaches or leaves 0, which takes the element out of the batches or back in.
void MarkColour(CanvasData& data, float alphaBefore, float alphaAfter)
{
    data.dirtyBits |= kCanvasDirtyGeometry;
    data.colourChanges = true;
    // An alpha going from 0.5 to 0.2 stays a colour change, while 0.5 to 0 or 0 to 0.3 flips the
    // comparison and also flags the layout.
    if ((alphaBefore > 0.0f) != (alphaAfter > 0.0f))
        data.layoutChanges = true;
}

void OnCanvasGroupChangedHandler(Virel::Component* receiver, int32_t, MessageData&)
{
    static_cast<CanvasRenderer*>(receiver)->OnCanvasGroupChanged();
}

void OnCanvasHierarchyChangedHandler(Virel::Component* receiver, int32_t, MessageData&)
{
    static_cast<CanvasRenderer*>(receiver)->OnCanvasHierarchyChanged();
}
} // namespace

// The search starts at the given transform itself, so a canvas on the same game object wins over
// one higher up. Transforms without a game object are stepped over, and null comes back when the
// root is passed.
Canvas* FindCanvasAtOrAbove(Transform* transform)
{
    for (Transform* t = transform; t != nullptr; t = t->GetParent())
    {
        GameObject* gameObject = t->GetGameObjectPtr();
        if (gameObject == nullptr)
            continue;
        if (Canvas* canvas = gameObject->QueryComponent<Canvas>())
            return canvas;
    }
    return nullptr;
}

CanvasRenderer::CanvasRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Color(1.0f, 1.0f, 1.0f, 1.0f), m_MeshContents(nullptr), m_Materials(kMemDynamicArray),
      m_PopMaterials(kMemDynamicArray), m_Texture(0), m_AlphaTexture(0), m_TexelInfo(0.0f, 0.0f, 0.0f, 0.0f),
      m_AlphaOnly(0), m_ChangeBits(0), m_Cull(0), m_Clipping(0), m_ClipRect(0.0f, 0.0f, 0.0f, 0.0f),
      m_PopInstruction(0), m_Canvas(nullptr), m_CountedVertices(0), m_CountedIndices(0), m_TransformInterest(0)
{
}

CanvasRenderer::~CanvasRenderer()
{
    // The mesh contents are reference counted. After MainThreadCleanup the pointer is already null
    // and this does nothing.
    ReleaseMesh();
}

void CanvasRenderer::InitializeClass()
{
    // Each kind of change gets a system of its own so that ProcessTransformChanges can handle them
    // in a fixed order, parents first.
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
    {
        s_MovedSystem = dispatch->AddSystem(kTransformChangeKindsTRS);
        s_ParentSystem = dispatch->AddSystem(kTransformChangeKindParent);
        s_SiblingSystem = dispatch->AddSystem(kTransformChangeKindSiblingOrder);
    }
    if (MessageDispatchTable* table = GetMessageDispatchTable())
    {
        table->RegisterHandler(GetTypeStatic(), kCanvasGroupChanged, &OnCanvasGroupChangedHandler);
        table->RegisterHandler(GetTypeStatic(), kCanvasHierarchyChanged, &OnCanvasHierarchyChangedHandler);
    }
}

void CanvasRenderer::CleanupClass()
{
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
    {
        dispatch->RemoveSystem(s_MovedSystem);
        dispatch->RemoveSystem(s_ParentSystem);
        dispatch->RemoveSystem(s_SiblingSystem);
    }
}

void RegisterCanvasRendererClass(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &CanvasRenderer::InitializeClass;
    callbacks.cleanup = &CanvasRenderer::CleanupClass;
    CanvasRenderer::RegisterClassType(registry, callbacks);
}

// Marking

void CanvasRenderer::Mark(uint32_t bits)
{
    // Bits accumulate until Sync clears them, and the field holds 16 bits, so a change flag above
    // bit 15 would be lost in the cast.
    m_ChangeBits = uint16_t(m_ChangeBits | bits);
    if (CanvasManager* manager = GetCanvasManager())
        manager->MarkRendererDirty(m_Canvas, this);
}

// Ties the renderer to a canvas and adds its main or pop slot to that canvas's renderables. The
// canvas is set before Mark runs, because Mark queues the renderer under m_Canvas.
void CanvasRenderer::RegisterSlot(Canvas& canvas, bool popSlot)
{
    SetCanvas(&canvas);
    canvas.GetRenderData().AddRenderable(popSlot ? m_PopSlot : m_MainSlot);
    // With the counts at zero the next Recount adds the whole mesh to the totals rather than a
    // difference from an earlier registration.
    m_CountedVertices = 0;
    m_CountedIndices = 0;
    // A new renderable holds none of this renderer's state yet, so every sync step has to run for
    // it.
    Mark(kCanvasRendererAllChanges);
}

// Changes only the pointer and the dirty queue. Registered slots stay with their old owner and
// m_ChangeBits is kept, so a caller that needs the renderer queued under the new canvas must call
// Mark afterwards.
void CanvasRenderer::SetCanvas(Canvas* canvas)
{
    if (canvas == m_Canvas)
        return;
    // Must come before the assignment, since the manager is given the canvas the renderer was
    // queued under.
    if (CanvasManager* manager = GetCanvasManager())
        manager->ClearRendererDirty(m_Canvas, this);
    m_Canvas = canvas;
}

// Setters

void CanvasRenderer::SetColor(const ColorRGBA& color)
{
    // Marked even when unchanged: the UI library sets the colour to ask for a rebuild.
    m_Color = color;
    Mark(kCanvasRendererColor | kCanvasRendererRebatch);
}

// Gives back the one reference SetMesh took. Clearing the pointer makes a second call harmless.
void CanvasRenderer::ReleaseMesh()
{
    if (m_MeshContents != nullptr)
        m_MeshContents->Release();
    m_MeshContents = nullptr;
}

// Holds a reference to the mesh's shared contents, not to the Mesh object, and takes a copy of its
// bounds. A null mesh leaves no contents and freshly initialised bounds, and is marked just like a
// real one so that the renderable drops its old mesh.
void CanvasRenderer::SetMesh(Mesh* mesh)
{
    ReleaseMesh();
    m_Bounds.Init();
    if (mesh != nullptr)
    {
        m_MeshContents = mesh->RetainSharedMeshContents();
        const AABB& bounds = mesh->GetBounds();
        m_Bounds = MinMaxAABB(bounds);
        if (mesh->GetSubMeshCount() > size_t(kMaxCanvasSubMeshes))
        {
            const char* name = mesh->GetName();
            // The first call only measures. Its result leaves out the terminator, so the buffer
            // gets one extra character, which the resize below cuts off again.
            const int size =
                std::snprintf(nullptr, 0, "Mesh '%s' has more than the %d submeshes. Extra submeshes will be ignored.",
                              name, kMaxCanvasSubMeshes);
            std::string message(size_t(size) + 1, '\0');
            std::snprintf(&message[0], message.size(),
                          "Mesh '%s' has more than the %d submeshes. Extra submeshes will be ignored.", name,
                          kMaxCanvasSubMeshes);
            message.resize(size_t(size));
            WarningStringObject(message.c_str(), mesh->GetInstanceID());
        }
    }
    Mark(kCanvasRendererMesh | kCanvasRendererMeshBounds | kCanvasRendererBounds | kCanvasRendererRebatch);
}

// Shared by the normal and pop material lists. Negative counts become 0, existing entries below
// the new count are kept, and added entries are 0, the value that stands for no material.
void CanvasRenderer::SetCountIn(dynamic_array<int32_t>& list, int count)
{
    if (count < 0)
        count = 0;
    if (size_t(count) == list.size())
        return;
    list.resize_initialized(size_t(count), 0);
    Mark(kCanvasRendererMaterials | kCanvasRendererRebatch);
}

// The list never grows here: an index at or past the count is reported and ignored, so the count
// must be set first. With a count of 2, only 0 and 1 are accepted.
void CanvasRenderer::SetMaterialIn(dynamic_array<int32_t>& list, Material* material, int index)
{
    if (index < 0 || size_t(index) >= list.size())
    {
        ErrorString(kMaterialIndexError);
        return;
    }
    // The comparison is between objects, not ids. If the stored id resolves to null, setting a
    // null material still writes 0 but asks for no rebuild.
    const Object* before = list[index] != 0 ? Object::IDToPointer(list[index]) : nullptr;
    list[index] = material != nullptr ? material->GetInstanceID() : 0;
    if (before != material)
        Mark(kCanvasRendererMaterials | kCanvasRendererRebatch);
}

void CanvasRenderer::SetMaterialCount(int count)
{
    SetCountIn(m_Materials, count);
}

void CanvasRenderer::SetMaterial(Material* material, int index)
{
    SetMaterialIn(m_Materials, material, index);
}

void CanvasRenderer::SetPopMaterialCount(int count)
{
    SetCountIn(m_PopMaterials, count);
}

void CanvasRenderer::SetPopMaterial(Material* material, int index)
{
    SetMaterialIn(m_PopMaterials, material, index);
}

void CanvasRenderer::SetTexture(Texture* texture)
{
    const TextureHandle id = texture != nullptr ? texture->GetTextureID() : TextureHandle(0);
    uint8_t alphaOnly = 0;
    // The type must be exactly Texture2D before the cast; textures of other types leave alphaOnly
    // at 0.
    if (texture != nullptr && texture->GetType() == Texture2D::GetTypeStatic() &&
        static_cast<Texture2D*>(texture)->GetTextureFormat() == kTexFormatAlpha8)
        alphaOnly = 1;
    const bool changed = id != m_Texture || alphaOnly != m_AlphaOnly;
    m_Texture = id;
    m_AlphaOnly = alphaOnly;
    // A texture of the same id with another size does not rebatch: its texel info travels with
    // the next change that does.
    m_TexelInfo = texture != nullptr ? Vector4f(texture->GetTexelSizeX(), texture->GetTexelSizeY(),
                                                float(texture->GetGPUWidth()), float(texture->GetGPUHeight()))
                                     : Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    if (changed)
        Mark(kCanvasRendererMaterials | kCanvasRendererRebatch);
}

void CanvasRenderer::SetAlphaTexture(Texture* texture)
{
    const TextureHandle id = texture != nullptr ? texture->GetTextureID() : TextureHandle(0);
    if (id == m_AlphaTexture)
        return;
    m_AlphaTexture = id;
    Mark(kCanvasRendererMaterials | kCanvasRendererRebatch);
}

void CanvasRenderer::SetCull(bool cull)
{
    if (uint8_t(cull) == m_Cull)
        return;
    m_Cull = uint8_t(cull);
    Mark(kCanvasRendererCull | kCanvasRendererRebatch);
}

void CanvasRenderer::EnableRectClipping(const Rectf& rect)
{
    // The comparison is exact, so even a tiny change in the rect marks the renderer. An equal rect
    // still counts as a change when clipping was off.
    if (m_Clipping != 0 && m_ClipRect.x == rect.x && m_ClipRect.y == rect.y && m_ClipRect.width == rect.width &&
        m_ClipRect.height == rect.height)
        return;
    m_Clipping = 1;
    m_ClipRect = rect;
    Mark(kCanvasRendererClip | kCanvasRendererRebatch);
}

void CanvasRenderer::DisableRectClipping()
{
    if (m_Clipping == 0)
        return;
    m_Clipping = 0;
    Mark(kCanvasRendererClip | kCanvasRendererRebatch);
}

void CanvasRenderer::SetHasPopInstruction(bool pop)
{
    if (uint8_t(pop) == m_PopInstruction)
        return;
    m_PopInstruction = uint8_t(pop);
    // The next gather adds or drops the pop registration.
    if (m_Canvas != nullptr)
        m_Canvas->MarkOrderDirty();
}

// Resets mesh, colour, materials and textures to their defaults. The pop materials, cull flag,
// clip rect and pop instruction keep their values, and the slots stay registered.
void CanvasRenderer::Clear()
{
    SetMesh(nullptr);
    if (m_Color.r != 1.0f || m_Color.g != 1.0f || m_Color.b != 1.0f || m_Color.a != 1.0f)
        m_Color = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    SetMaterialCount(0);
    SetTexture(nullptr);
    SetAlphaTexture(nullptr);
    // Marked without a test because several setters above stay silent when nothing changed. The
    // even-inactive bit lets Sync carry the reset to the renderables while the game object is
    // inactive.
    Mark(kCanvasRendererBounds | kCanvasRendererMeshBounds | kCanvasRendererMaterials | kCanvasRendererMesh |
         kCanvasRendererColor | kCanvasRendererEvenInactive | kCanvasRendererRebatch);
}

// Queries

bool CanvasRenderer::GetHasMoved()
{
    // Pending transform changes become change bits only here, so without this call a move since
    // the last processing would go unseen. It processes them for all renderers, not just this one.
    ProcessTransformChanges();
    // The answer lasts until Sync clears the bits, and a new mesh also counts because SetMesh sets
    // both bounds bits.
    return (m_ChangeBits & (kCanvasRendererBounds | kCanvasRendererTransform | kCanvasRendererMeshBounds |
                            kCanvasRendererEvenInactive)) != 0;
}

// Returns -1 for a renderer with no main slot.
int32_t CanvasRenderer::GetAbsoluteDepth() const
{
    return m_MainSlot.IsRegistered() ? m_MainSlot.absoluteDepth : -1;
}

// Sync

void CanvasRenderer::Recount()
{
    if (m_Canvas == nullptr)
        return;
    uint32_t vertices = 0;
    uint32_t indices = 0;
    if (m_Cull == 0 && m_MeshContents != nullptr)
    {
        const dynamic_array<SubMesh>& subMeshes = m_MeshContents->subMeshes;
        // Submeshes past the limit are not copied to the renderable, so they must not be counted
        // either.
        const size_t count = std::min(subMeshes.size(), size_t(kMaxCanvasSubMeshes));
        for (size_t i = 0; i < count; ++i)
        {
            vertices += subMeshes[i].vertexCount;
            indices += subMeshes[i].indexCount;
        }
        // The pop renderable draws the same mesh a second time, so 100 vertices and 150 indices
        // count as 200 and 300.
        if (m_PopInstruction != 0)
        {
            vertices *= 2;
            indices *= 2;
        }
    }
    CanvasData& data = m_Canvas->GetRenderData();
    // The subtraction is unsigned and may wrap: going from 100 to 40 gives 2^32 - 60, which lowers
    // a 32-bit total by 60.
    data.vertexTotal += vertices - m_CountedVertices;
    data.indexTotal += indices - m_CountedIndices;
    m_CountedVertices = vertices;
    m_CountedIndices = indices;
}

// Runs one step for each change bit on a single renderable. The order matters: matrix and local
// bounds are written before the canvas bounds are updated.
void CanvasRenderer::SyncRenderable(CanvasRenderable& renderable, bool popSlot, uint32_t bits, CanvasData& data)
{
    // Without this bit the transform, bounds and clip steps still write their values and flag the
    // layout, but do not ask for a geometry rebuild. The other steps ask for one regardless.
    const bool rebatch = (bits & kCanvasRendererRebatch) != 0;
    // Read only by the steps that need it: a sync of colours alone leaves the mesh untouched.
    const auto meshSubMeshes = [this]() -> size_t
    { return m_MeshContents != nullptr ? m_MeshContents->subMeshes.size() : 0; };
    // The material list is the only thing that differs between the two slots; mesh, colour, clip
    // and textures are shared.
    const dynamic_array<int32_t>& materials = popSlot ? m_PopMaterials : m_Materials;

    // Every step but the colour and group-alpha ones can change which elements there are, where
    // they lie or how they batch, whether or not it asks for a rebuild at once.
    constexpr uint32_t kTintSteps =
        kCanvasRendererColor | kCanvasRendererGroupAlpha | kCanvasRendererRebatch | kCanvasRendererEvenInactive;
    // Colour plus rebatch leaves nothing after the mask, so the layout flag is untouched; mesh
    // plus rebatch leaves the mesh bit and sets it.
    if ((bits & ~kTintSteps) != 0)
        data.layoutChanges = true;
    if ((bits & kCanvasRendererOrder) != 0)
        MarkGeometry(data);
    if ((bits & kCanvasRendererTransform) != 0)
    {
        Transform* transform = TransformOf(this);
        // Without a transform the element is treated as sitting at the world origin, unrotated and
        // unscaled.
        const Matrix4x4f localToWorld =
            transform != nullptr ? transform->GetLocalToWorldMatrix() : Matrix4x4f::identity;
        MultiplyAffineMatrices(data.worldToCanvas, localToWorld, renderable.matrix);
        if (rebatch)
            MarkGeometry(data);
    }
    if ((bits & kCanvasRendererCull) != 0)
    {
        Recount();
        renderable.cull = m_Cull;
        MarkGeometry(data);
    }
    if ((bits & kCanvasRendererMesh) != 0)
    {
        Recount();
        renderable.SetMesh(m_MeshContents);
        const size_t copied = std::min(meshSubMeshes(), size_t(kMaxCanvasSubMeshes));
        // Entries past the copied ones are reset, so a mesh with fewer submeshes leaves none of
        // the old ones behind.
        for (size_t i = 0; i < size_t(kMaxCanvasSubMeshes); ++i)
            renderable.subMeshes[i] = i < copied ? m_MeshContents->subMeshes[i] : SubMesh();
        // A submesh counts only if it has a material entry: 3 submeshes with 2 materials give at
        // most 2. The materials step works out the same number again, since either side can change
        // alone.
        renderable.subMeshCount = int32_t(std::min(copied, materials.size()));
        MarkGeometry(data);
    }
    if ((bits & kCanvasRendererMeshBounds) != 0)
    {
        renderable.localBounds = m_Bounds;
        MarkGeometry(data);
    }
    if ((bits & kCanvasRendererBounds) != 0)
    {
        // Runs after the matrix and mesh bounds steps, so what it reads of them is already new
        // when several bits are set together.
        renderable.UpdateCanvasBounds();
        if (rebatch)
            MarkGeometry(data);
    }
    if ((bits & kCanvasRendererClip) != 0)
    {
        renderable.clipEnabled = m_Clipping;
        renderable.clipRect = m_ClipRect;
        if (rebatch)
            MarkGeometry(data);
    }
    if ((bits & kCanvasRendererColor) != 0)
    {
        const float alphaBefore = renderable.color.a;
        renderable.color = m_Color;
        MarkColour(data, alphaBefore, renderable.color.a);
    }
    if ((bits & kCanvasRendererGroupAlpha) != 0)
    {
        const float alphaBefore = renderable.groupAlpha;
        renderable.groupAlpha = GetCanvasGroupAlphaProduct(TransformOf(this), TransformOf(m_Canvas), 1.0f);
        MarkColour(data, alphaBefore, renderable.groupAlpha);
    }
    if ((bits & kCanvasRendererMaterials) != 0)
    {
        const size_t count = std::min(materials.size(), size_t(kMaxCanvasSubMeshes));
        for (size_t i = 0; i < size_t(kMaxCanvasSubMeshes); ++i)
            renderable.materialIds[i] = i < count ? materials[i] : 0;
        renderable.subMeshCount = int32_t(std::min(meshSubMeshes(), count));
        renderable.texture = m_Texture;
        renderable.alphaTexture = m_AlphaTexture;
        renderable.texelInfo = m_TexelInfo;
        renderable.alphaOnly = m_AlphaOnly;
        MarkGeometry(data);
    }
}

void CanvasRenderer::PrefetchForSync() const
{
    // Prefetches are hints and change no state. The separate addresses cover members that may lie
    // on other cache lines than the start of the object.
    __builtin_prefetch(this);
    __builtin_prefetch(&m_ChangeBits);
    __builtin_prefetch(&m_MainSlot);
}

// Unlike PrefetchForSync this reads the renderer's own members, so it pays off only once those are
// in the cache.
void CanvasRenderer::PrefetchSyncTargets() const
{
    // What the sync reads first: the game object's activity and the main slot's renderable.
    if (GameObject* gameObject = GetGameObjectPtr())
        __builtin_prefetch(gameObject);
    // The index is checked because the element's address is formed here, and a slot may hold an
    // index outside the array.
    if (m_MainSlot.IsRegistered() && m_MainSlot.renderableIndex >= 0 &&
        size_t(m_MainSlot.renderableIndex) < m_MainSlot.owner->renderables.size())
        __builtin_prefetch(&m_MainSlot.owner->renderables[size_t(m_MainSlot.renderableIndex)].color);
}

// Copies pending changes to the registered renderables and clears the bits. When it returns early
// the bits stay set, so changes made while unregistered or inactive are applied by a later call.
void CanvasRenderer::Sync()
{
    if (!m_MainSlot.IsRegistered() || m_ChangeBits == 0)
        return;
    if (!IsActiveInHierarchy(*this) && (m_ChangeBits & kCanvasRendererEvenInactive) == 0)
        return;
    const uint32_t bits = m_ChangeBits;
    CanvasData& mainData = *m_MainSlot.owner;
    SyncRenderable(*mainData.GetRenderable(m_MainSlot), false, bits, mainData);
    if (m_PopSlot.IsRegistered())
    {
        CanvasData& popData = *m_PopSlot.owner;
        SyncRenderable(*popData.GetRenderable(m_PopSlot), true, bits, popData);
    }
    // Cleared only after both slots are done, since main and pop renderables take the same set of
    // changes.
    m_ChangeBits = 0;
}

// Transform changes

void CanvasRenderer::MarkAncestorsOrderDirty(Canvas* canvas)
{
    for (Canvas* above = canvas != nullptr ? canvas->GetParentCanvas() : nullptr; above != nullptr;
         above = above->GetParentCanvas())
    {
        above->MarkOrderDirty();
        if (!above->GetRenderData().renderables.empty())
            break;
    }
}

// Runs after a reparent. Both the new canvas and the one still holding the main slot need a new
// order, or the element would stay listed under its old canvas.
void CanvasRenderer::RefindCanvas()
{
    Canvas* found = FindCanvasAtOrAbove(TransformOf(this));
    SetCanvas(found);
    if (found != nullptr)
    {
        found->MarkOrderDirty();
        // SetCanvas leaves the slot alone, so its owner is still the previous canvas's data here.
        if (m_MainSlot.IsRegistered() && m_MainSlot.owner != &found->GetRenderData())
            m_MainSlot.owner->dirtyBits |= kCanvasDirtyOrder;
        MarkAncestorsOrderDirty(found);
        return;
    }
    if (m_MainSlot.IsRegistered())
        m_MainSlot.owner->dirtyBits |= kCanvasDirtyOrder;
    else
        Mark(kMarkTransformAndBounds);
}

// Handles the collected changes of every renderer in three passes. The parent pass comes first
// because the move pass reads m_Canvas and queues the renderer under it.
void CanvasRenderer::ProcessTransformChanges()
{
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    // Testing one id is enough, as InitializeClass sets all three together.
    if (dispatch == nullptr || s_MovedSystem < 0)
        return;
    dynamic_array<TransformRef> changed(kMemTempAlloc);

    dispatch->CollectChangedTransforms(s_ParentSystem, changed);
    for (const TransformRef& ref : changed)
        if (CanvasRenderer* renderer = RendererOfTransform(ref))
            renderer->RefindCanvas();

    changed.clear();
    dispatch->CollectChangedTransforms(s_SiblingSystem, changed);
    for (const TransformRef& ref : changed)
        if (CanvasRenderer* renderer = RendererOfTransform(ref))
            if (renderer->m_MainSlot.IsRegistered())
                renderer->m_MainSlot.owner->dirtyBits |= kCanvasDirtyOrder;

    changed.clear();
    dispatch->CollectChangedTransforms(s_MovedSystem, changed);
    for (const TransformRef& ref : changed)
    {
        CanvasRenderer* renderer = RendererOfTransform(ref);
        if (renderer == nullptr)
            continue;
        const Canvas* canvas = renderer->m_Canvas;
        // Pixel-perfect content snaps to the new position when its layout is told.
        if (canvas != nullptr && canvas->GetRenderMode() != kCanvasWorld && canvas->GetPixelPerfect())
            renderer->GetGameObject().SendMessage(kRectTransformDimensionsChange);
        renderer->Mark(kMarkTransformAndBounds);
    }
}

// Interest belongs to a slot in a transform hierarchy, so it needs a transform that is already in
// one. Otherwise it returns without touching the flag, and a later AwakeFromLoad tries again.
void CanvasRenderer::SetTransformInterest(bool on)
{
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    Transform* transform = TransformOf(this);
    if (dispatch == nullptr || transform == nullptr || transform->GetHierarchy() == nullptr)
        return;
    const int32_t slot = transform->GetSlot();
    dispatch->SetSlotInterest(transform->GetHierarchy(), slot, s_MovedSystem, on);
    dispatch->SetSlotInterest(transform->GetHierarchy(), slot, s_ParentSystem, on);
    dispatch->SetSlotInterest(transform->GetHierarchy(), slot, s_SiblingSystem, on);
    m_TransformInterest = uint8_t(on);
}

// Messages

void CanvasRenderer::OnCanvasGroupChanged()
{
    Mark(kCanvasRendererGroupAlpha | kCanvasRendererRebatch);
}

void CanvasRenderer::OnCanvasHierarchyChanged()
{
    // Must run before the pointer is dropped, because the walk starts from the current canvas.
    MarkAncestorsOrderDirty(m_Canvas);
    // The next gather registers the renderer with its canvas again.
    SetCanvas(nullptr);
}

// Life cycle

void CanvasRenderer::AwakeFromLoad(AwakeFromLoadMode awakeMode)
{
    Super::AwakeFromLoad(awakeMode);
    // Nothing is set up for an inactive renderer; transform interest and canvas are taken by a
    // later call made while it is active.
    if (!IsActiveInHierarchy(*this))
        return;
    if (m_TransformInterest == 0)
    {
        SetTransformInterest(true);
        Mark(kCanvasRendererTransform | kCanvasRendererEvenInactive | kCanvasRendererRebatch);
    }
    // A renderer loaded with its scene is found by its canvas's gather.
    if ((int(awakeMode) & kLoadedBit) == 0 && !m_MainSlot.IsRegistered())
    {
        Canvas* canvas = FindCanvasAtOrAbove(TransformOf(this));
        SetCanvas(canvas);
        if (canvas != nullptr)
        {
            // Only the order is marked here; the slot itself is added through RegisterSlot, which
            // then marks all changes.
            canvas->MarkOrderDirty();
            MarkAncestorsOrderDirty(canvas);
        }
    }
}

void CanvasRenderer::Deactivate(DeactivateOperation operation)
{
    Super::Deactivate(operation);
    if (m_TransformInterest == 0)
        return;
    // Cleared up front so that a nested Deactivate returns at the test above, and so that the flag
    // is 0 even if SetTransformInterest finds no transform.
    m_TransformInterest = 0;
    // Changes already made are handled before the interest goes.
    if (operation == kNormalDeactivate)
        ProcessTransformChanges();
    SetTransformInterest(false);
}

void CanvasRenderer::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_MainSlot.IsRegistered())
        m_MainSlot.owner->dirtyBits |= kCanvasDirtyOrder;
}

// Takes the renderer off its canvas's dirty queue and forgets the canvas. The slots stay
// registered until MainThreadCleanup removes them.
void CanvasRenderer::WillDestroyComponent()
{
    Super::WillDestroyComponent();
    SetCanvas(nullptr);
}

void CanvasRenderer::MainThreadCleanup()
{
    // Slots go first, while their owners can still be reached through them, so no renderable is
    // left for a renderer that is going away.
    if (m_MainSlot.IsRegistered())
        m_MainSlot.owner->RemoveRenderable(m_MainSlot);
    if (m_PopSlot.IsRegistered())
        m_PopSlot.owner->RemoveRenderable(m_PopSlot);
    Clear();
    // Has to follow Clear, whose marks queue the renderer again; otherwise the manager could keep
    // a pointer to a destroyed renderer.
    if (CanvasManager* manager = GetCanvasManager())
        manager->ClearRendererDirty(m_Canvas, this);
    Super::MainThreadCleanup();
}

} // namespace UI
