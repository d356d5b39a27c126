/*
 * Walks the canvases held by the canvas manager and turns their batches into device draws or into
 * intermediate renderers for cameras. The overlay path goes from RenderOverlays through
 * DrawOverlay to DrawBatch, which issues the draws at once. The camera path goes from
 * RegisterWithCameras or RenderForCamera through AddBatchesToCamera to AddBatchRenderer, which
 * only creates renderers. Both recurse into child canvases where a placeholder batch marks their
 * position, so nesting decides the order. They share one global depth comparison property, which
 * each path sets before handling its canvases. The install function hooks these paths into the
 * player loop and the standalone camera callback.
 */
#include "Runtime/UI/CanvasDrawing.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraMath.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ScopedGfxBuffer.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/RenderNodes/CanvasBatchIntermediateRenderer.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasManager.h"

#include <cmath>
#include <cstring>

namespace UI
{
namespace
{
const char kClipRectKeyword[] = "VIREL_UI_CLIP_RECT";

// Resolved on first use: the property-name table is made at start-up, after static
// initialisation.
int32_t DepthComparisonName()
{
    static const int32_t name = FastPropertyName::FromName("virel_GUIZTestMode");
    return name;
}

int32_t UseClipRectName()
{
    static const int32_t name = FastPropertyName::FromName("_UseClipRect");
    return name;
}

int ScreenParamsSlot()
{
    // The lookup runs once and its result is kept, including the -1 that remains when the lookup
    // writes no index. Callers must therefore test for a negative slot before indexing the
    // built-in vectors.
    static const int slot = []()
    {
        int index = -1;
        FindBuiltinVectorParam("_ScreenParams", &index);
        return index;
    }();
    return slot;
}

void SetDepthComparison(float comparison)
{
    GetGlobalShaderProperties().SetFloat(DepthComparisonName(), 0, comparison);
}

// Reads a float out of the sheet's raw data by offset, copying the bytes so that the read does not
// depend on alignment. A property that the sheet lacks reads as 0, so callers cannot tell a
// missing value from a stored zero.
float FloatOf(const ShaderPropertySheet& sheet, int32_t name)
{
    const int offset = sheet.GetFloatOffset(name);
    float value = 0.0f;
    if (offset >= 0)
        std::memcpy(&value, sheet.GetData() + offset, sizeof(value));
    return value;
}

Material* ResolveMaterial(int32_t instanceId)
{
    // An id of 0 stands for no material and skips the object lookup.
    if (instanceId == 0)
        return nullptr;
    Object* object = Object::IDToPointer(instanceId);
    // The type check has to come before the static_cast, because an instance id can name an object
    // of another class. Such an id gives null, just like an id with no object.
    return object != nullptr && object->Is<Material>() ? static_cast<Material*>(object) : nullptr;
}

Camera* ResolveCamera(int32_t instanceId)
{
    if (instanceId == 0)
        return nullptr;
    Object* object = Object::IDToPointer(instanceId);
    return object != nullptr && object->Is<Camera>() ? static_cast<Camera*>(object) : nullptr;
}

// An empty box has every minimum at +infinity or every maximum at -infinity.
bool IsEmptyBounds(const MinMaxAABB& bounds)
{
    // All three axes have to be infinite together. A box with only m_Min.x at +infinity still
    // counts as non-empty.
    const bool minimaInfinite =
        bounds.m_Min.x == HUGE_VALF && bounds.m_Min.y == HUGE_VALF && bounds.m_Min.z == HUGE_VALF;
    const bool maximaInfinite =
        bounds.m_Max.x == -HUGE_VALF && bounds.m_Max.y == -HUGE_VALF && bounds.m_Max.z == -HUGE_VALF;
    return minimaInfinite || maximaInfinite;
}

} // namespace

int32_t GetCanvasDepthComparisonProperty()
{
    return DepthComparisonName();
}

float GetCanvasDepthComparison()
{
    return FloatOf(GetGlobalShaderProperties(), DepthComparisonName());
}

uint64_t GetCanvasBatchSortingData(int16_t sortingLayerValue, int16_t sortingOrder)
{
    // The sorting key fills the bits from 32 up and the group value starts at bit 12, leaving the
    // low 12 bits zero. A key of 5 contributes 0x500000000, so a difference in key outweighs
    // anything placed in the lower half.
    const uint64_t key = BaseRenderer::PackSortingKey(sortingLayerValue, sortingOrder);
    return (key << 32) | (uint64_t(BaseRenderer::kNoSortingGroup) << 12);
}

void BeginCanvasOverlayPass(int displayIndex)
{
    GfxDevice& device = GetGfxDevice();
    const float transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Colour and depth stay as the display's cameras left them.
    device.Clear(kGfxClearStencil, transparent, 1.0f, 0);
    int width = 0;
    int height = 0;
    GetCanvasDisplaySize(displayIndex, width, height);
    device.SetViewport(ToRectInt(Rectf(0.0f, 0.0f, float(width), float(height))));
    // The last two components hold one plus the size of a pixel as a fraction of the display. For
    // 1920 by 1080 the vector is 1920, 1080, about 1.00052 and about 1.00093.
    if (const int slot = ScreenParamsSlot(); slot >= 0)
    {
        BuiltinShaderParams& builtins = device.GetBuiltinParams();
        builtins.vectors[slot].Set(float(width), float(height), 1.0f + 1.0f / float(width),
                                   1.0f + 1.0f / float(height));
        // The vector is written straight into the device's parameter block, so the change has to
        // be flagged by hand.
        builtins.dirty = true;
    }
    SetDepthComparison(kCanvasDepthAlways);
}

// ---- Overlay canvases

void CanvasManager::RenderOverlays(int displayIndex)
{
    bool begun = false;
    // Drawing a canvas never lists or unlists one; a copy keeps the walk safe all the same.
    const std::vector<Canvas*> canvases = m_Canvases;
    for (Canvas* canvas : canvases)
    {
        if (canvas->GetRenderMode() != kCanvasOverlay || canvas->GetTargetDisplay() != displayIndex)
            continue;
        // The pass starts only at the first matching canvas. A display without overlay canvases
        // keeps its stencil, viewport, screen parameters and depth comparison untouched.
        if (!begun)
        {
            BeginCanvasOverlayPass(displayIndex);
            begun = true;
        }
        canvas->DrawOverlay();
    }
}

// View and world are identity, so the overlay projection alone takes the vertices to clip space.
void Canvas::SetOverlayMatrices()
{
    GfxDevice& device = GetGfxDevice();
    device.SetProjectionMatrix(GetOverlayProjection());
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetWorldMatrix(Matrix4x4f::identity);
}

void Canvas::DrawOverlay()
{
    WaitForBatches();
    const CanvasBatchData& batchData = m_RenderData.batchData;
    // Counts the placeholders used so far: the first one stands for m_Children[0], the next for
    // m_Children[1], and so on. The order of m_Children must therefore match the order of the
    // placeholders in the batch list.
    size_t nextChild = 0;
    // Without batches there are no placeholders to position the children, so they are drawn in
    // list order.
    if (batchData.batches.empty())
    {
        for (Canvas* child : m_Children)
            child->DrawOverlay();
        return;
    }
    for (const CanvasBatch& batch : batchData.batches)
    {
        if (batch.placeholder != 0 && nextChild < m_Children.size())
        {
            // Drawing the child at this point puts it over the parent's earlier batches and under
            // the later ones. With batches A, placeholder, B, the order is A, the child's whole
            // tree, then B.
            m_Children[nextChild++]->DrawOverlay();
            continue;
        }
        // A nested canvas drawn just before may have set its own matrices.
        SetOverlayMatrices();
        if (batchData.vertexBuffer != nullptr && batchData.indexBuffer != nullptr)
            DrawBatch(batch, *batchData.vertexBuffer, *batchData.indexBuffer);
    }
}

void Canvas::DrawBatch(const CanvasBatch& batch, ScopedGfxBuffer& vertexBuffer, ScopedGfxBuffer& indexBuffer)
{
    // A batch whose material id no longer resolves is skipped without a draw, and the canvas goes
    // on with its next batch.
    Material* material = ResolveMaterial(batch.materialId);
    if (material == nullptr)
        return;
    const int passCount = material->GetPassCount();
    Shader* shader = material->GetShader();
    RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    ShaderPassState* passState = GetGlobalShaderPassState();
    if (passCount == 0 || runtime == nullptr || passState == nullptr)
        return;
    const CanvasBatchData& batchData = m_RenderData.batchData;
    GfxDevice& device = GetGfxDevice();
    const GfxVertexStream stream = {vertexBuffer.GetBuffer(), batchData.vertexStride};
    // Passes are the outer loop, so every record of the batch is drawn with one pass before the
    // next begins. Two passes over three records give up to six draws.
    for (int pass = 0; pass < passCount; ++pass)
    {
        // The keyword must be settled before SetPass, which sets up the shader state for the draws
        // below. Batches can share a material, so the state left by an earlier batch cannot be
        // relied on.
        SetClipRectKeyword(batch, *material);
        const int channels = material->SetPass(pass, *passState, runtime->m_ActiveSubShader);
        // A negative result means the pass was not set, so nothing may be drawn with it. Otherwise
        // the value is the channel mask handed to DrawBuffers.
        if (channels < 0)
            continue;
        for (int32_t i = 0; i < batch.drawRecordCount; ++i)
        {
            // Records of a batch are contiguous in the canvas's shared array: a first record of 4
            // and a count of 3 give records 4, 5 and 6.
            const CanvasDrawRecord& record = batchData.drawRecords[size_t(batch.firstDrawRecord + i)];
            if (record.properties != nullptr)
                device.ApplyShaderProperties(*record.properties);
            device.DrawBuffers(indexBuffer.GetBuffer(), &stream, 1, &record.range, 1, batchData.vertexDeclaration,
                               uint32_t(channels));
        }
    }
}

void Canvas::SetClipRectKeyword(const CanvasBatch& batch, Material& material) const
{
    const CanvasBatchData& batchData = m_RenderData.batchData;
    bool clipped = false;
    // One record with a non-zero _UseClipRect turns the keyword on for the whole batch, so the
    // search stops at the first hit. Records without a property sheet count as unclipped.
    for (int32_t i = 0; i < batch.drawRecordCount && !clipped; ++i)
    {
        const CanvasDrawRecord& record = batchData.drawRecords[size_t(batch.firstDrawRecord + i)];
        clipped = record.properties != nullptr && FloatOf(*record.properties, UseClipRectName()) != 0.0f;
    }
    // Both branches write the keyword, since the material keeps it between batches.
    if (clipped)
        material.EnableKeyword(kClipRectKeyword);
    else
        material.DisableKeyword(kClipRectKeyword);
}

// ---- Camera and world canvases

void CanvasManager::RegisterWithCameras(uint32_t cameraLists, int display)
{
    SetDepthComparison(kCanvasDepthLessEqual);
    CameraRenderManager* cameras = GetCameraRenderManager();
    if (cameras == nullptr)
        return;
    // One counter runs through all canvases and cameras of this call, so later batches get higher
    // numbers. It starts again at 0 with each call.
    uint16_t counter = 0;
    const std::vector<Canvas*> canvases = m_Canvases;
    for (Canvas* canvas : canvases)
    {
        const int mode = canvas->GetRenderMode();
        if (mode != kCanvasCamera && mode != kCanvasWorld)
            continue;
        const CameraRenderManager::CameraList* lists[2] = {
            (cameraLists & kCanvasOffScreenCameras) != 0 ? &cameras->GetOffScreenCameras() : nullptr,
            (cameraLists & kCanvasOnScreenCameras) != 0 ? &cameras->GetOnScreenCameras() : nullptr};
        for (const CameraRenderManager::CameraList* list : lists)
        {
            if (list == nullptr)
                continue;
            for (int32_t id : *list)
            {
                Camera* camera = ResolveCamera(id);
                // A display of -1 accepts cameras of any display. Ids that no longer resolve to a
                // camera are passed over.
                if (camera == nullptr || (display != -1 && display != camera->GetTargetDisplay()))
                    continue;
                // A world canvas goes to every camera that gets this far, while a camera canvas
                // goes only to its root camera.
                if (mode == kCanvasWorld || canvas->GetRootCamera() == camera)
                    canvas->AddBatchesToCamera(camera, counter, false);
            }
        }
    }
}

void CanvasManager::RenderForCamera(Camera& camera)
{
    SetDepthComparison(kCanvasDepthLessEqual);
    uint16_t counter = 0;
    const std::vector<Canvas*> canvases = m_Canvases;
    for (Canvas* canvas : canvases)
    {
        const int mode = canvas->GetRenderMode();
        // The force flag is true here because a standalone camera may not be added to the camera
        // manager, and AddBatchesToCamera would otherwise reject it.
        if (mode == kCanvasWorld || (mode == kCanvasCamera && canvas->GetRootCamera() == &camera))
            canvas->AddBatchesToCamera(&camera, counter, true);
    }
}

// Takes the counter by reference so that numbering continues through nested canvases. If a parent
// has batches A, placeholder, B and the child has two batches, A gets 1, the child's get 2 and 3,
// and B gets 4.
void Canvas::AddBatchesToCamera(Camera* camera, uint16_t& counter, bool force)
{
    WaitForBatches();
    if (camera != nullptr && !force && !camera->IsAddedToManager())
        return;
    const Matrix4x4f matrix = GetRootLocalToWorld();
    const int layer = GetGameObjectPtr() != nullptr ? int(GetGameObject().GetLayer()) : 0;
    const CanvasBatchData& batchData = m_RenderData.batchData;
    if (batchData.batches.empty())
    {
        for (Canvas* child : m_Children)
            child->AddBatchesToCamera(camera, counter, force);
        return;
    }
    size_t nextChild = 0;
    for (const CanvasBatch& batch : batchData.batches)
    {
        if (batch.placeholder != 0 && nextChild < m_Children.size())
        {
            m_Children[nextChild++]->AddBatchesToCamera(camera, counter, force);
            continue;
        }
        ++counter;
        AddBatchRenderer(batch, matrix, layer, camera, counter);
    }
}

void Canvas::AddBatchRenderer(const CanvasBatch& batch, const Matrix4x4f& matrix, int layer, Camera* camera,
                              uint16_t counter)
{
    // Every batch of a sorting owner's tree carries the bounds of the whole tree, so that they
    // cull and sort as one.
    Canvas* owner = const_cast<Canvas*>(GetSortingOwner());
    const MinMaxAABB& bounds = owner->GetContentBounds();
    // A tree without content gets no renderer, though the caller has already advanced the counter
    // for this batch.
    if (IsEmptyBounds(bounds))
        return;
    CanvasBatchData& batchData = m_RenderData.batchData;
    CanvasBatchIntermediateRenderer* renderer = CanvasBatchIntermediateRenderer::Create(
        GetIntermediateRendererUsers(), batchData.vertexBuffer, batchData.vertexDeclaration,
        int32_t(batchData.vertexStride), batchData.indexBuffer, matrix, counter,
        AABB(bounds.GetCenter(), bounds.GetExtent()), batch.materialId, layer, 0, false,
        camera != nullptr ? camera->GetInstanceID() : 0);
    if (renderer == nullptr)
        return;
    // Layer and order come from the sorting owner and not from this canvas, so batches of nested
    // canvases under the same owner share one key. The counter passed to Create is what tells them
    // apart.
    renderer->SetPackedSortingData(0,
                                   GetCanvasBatchSortingData(owner->GetSortingLayerValue(), owner->GetSortingOrder()));
    if (Material* material = ResolveMaterial(batch.materialId))
        SetClipRectKeyword(batch, *material);
    // Each draw record becomes one sub-batch, so a single renderer covers the batch while every
    // range keeps its own property sheet.
    for (int32_t i = 0; i < batch.drawRecordCount; ++i)
    {
        const CanvasDrawRecord& record = batchData.drawRecords[size_t(batch.firstDrawRecord + i)];
        renderer->AddSubBatch(record.range, record.properties);
    }
}

// ---- The player's frame steps

void RenderCanvasOverlaysForCurrentDisplay()
{
    if (CanvasManager* manager = GetCanvasManager())
        manager->RenderOverlays(GetPlayerRenderingDisplay());
}

void RegisterCanvasesWithOffScreenCameras()
{
    if (CanvasManager* manager = GetCanvasManager())
        manager->RegisterWithCameras(kCanvasOffScreenCameras, -1);
}

void RegisterCanvasesWithOnScreenCameras()
{
    if (CanvasManager* manager = GetCanvasManager())
        manager->RegisterWithCameras(kCanvasOnScreenCameras, -1);
}

// The parameter is untyped to fit the callback list, so whoever invokes the list must pass a
// Camera pointer or null.
void RenderCanvasesForStandaloneCamera(void* camera)
{
    if (CanvasManager* manager = GetCanvasManager())
        if (camera != nullptr)
            manager->RenderForCamera(*static_cast<Camera*>(camera));
}

void InstallCanvasDrawingPhases()
{
    GetGlobalCallbackTable().cameraStandaloneRender.Register(&RenderCanvasesForStandaloneCamera);
    PlayerLoopCallbacks& table = GetPlayerLoopCallbacks();
    // The registration phase runs the second slot first.
    table.slots[kPlayerLoopCanvasCameraSecondSlot] = &RegisterCanvasesWithOffScreenCameras;
    table.slots[kPlayerLoopCanvasCameraFirstSlot] = &RegisterCanvasesWithOnScreenCameras;
    table.slots[kPlayerLoopCanvasOverlaySlot] = &RenderCanvasOverlaysForCurrentDisplay;
}

void RemoveCanvasDrawingPhases()
{
    GetGlobalCallbackTable().cameraStandaloneRender.Unregister(&RenderCanvasesForStandaloneCamera);
    PlayerLoopCallbacks& table = GetPlayerLoopCallbacks();
    const struct
    {
        int slot;
        PlayerLoopCallback callback;
    } installed[] = {{kPlayerLoopCanvasCameraSecondSlot, &RegisterCanvasesWithOffScreenCameras},
                     {kPlayerLoopCanvasCameraFirstSlot, &RegisterCanvasesWithOnScreenCameras},
                     {kPlayerLoopCanvasOverlaySlot, &RenderCanvasOverlaysForCurrentDisplay}};
    // A slot that has since been given another callback no longer matches and is left alone.
    for (const auto& entry : installed)
        if (table.slots[entry.slot] == entry.callback)
            table.slots[entry.slot] = nullptr;
}

} // namespace UI
