// The per-frame update of a canvas's render data: regather, absolute depths and the batch jobs.
#include "Runtime/UI/Canvas.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Transform/TransformChangeDispatch.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"

#include <algorithm>
#include <cmath>

namespace UI
{
namespace
{
// The canvas on the game object of a reported transform.
Canvas* CanvasOn(const TransformRef& ref)
{
    // A report can name a transform without a game object, or an object without a canvas; both
    // give null, so callers test the result.
    Transform* transform = ref.hierarchy->m_Transforms[ref.index];
    GameObject* gameObject = transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
    return gameObject != nullptr ? gameObject->QueryComponent<Canvas>() : nullptr;
}

constexpr int32_t kDefaultRectCellSize = 120;
// The largest float below 2^31 (2^31 - 128): a side capped to it still converts to int32_t without
// overflow.
constexpr float kLargestCellSize = 2147483520.0f;
constexpr float kDefaultBucket = 0.1f;

// Numbers the slots of canvas c, and its children where their places come, with the counter.
void AssignAbsoluteDepths(Canvas& canvas, int32_t& counter)
{
    CanvasData& data = canvas.GetRenderData();
    const std::vector<Canvas*>& children = canvas.GetChildren();
    size_t nextChild = 0;
    int32_t position = 0;
    for (CanvasRendererSlot* slot : data.slots)
    {
        if (slot != nullptr)
        {
            // A nested canvas takes a renderable but no slot, so a jump in renderableIndex marks
            // its place. With A at 0, a nested canvas at 1 and B at 2, position is 1 when B comes:
            // the child is numbered first, then B.
            while (slot->renderableIndex > position && nextChild < children.size())
            {
                AssignAbsoluteDepths(*children[nextChild++], counter);
                ++position;
            }
            slot->absoluteDepth = counter++;
        }
        ++position;
    }
    // What remains are children placed after the last slot and those the gather never reached.
    while (nextChild < children.size())
        AssignAbsoluteDepths(*children[nextChild++], counter);
}
} // namespace

bool CompareNestedCanvasOrder(const Canvas* a, const Canvas* b)
{
    if (a->GetRenderMode() != kCanvasOverlay && a->GetSortingLayerValue() != b->GetSortingLayerValue())
        return a->GetSortingLayerValue() < b->GetSortingLayerValue();
    if (a->GetSortingOrder() != b->GetSortingOrder())
        return a->GetSortingOrder() < b->GetSortingOrder();
    const float orderA = a->GetOrderInParent();
    const float orderB = b->GetOrderInParent();
    // -1 means the gather gave no place; such canvases sort last. Two of them compare false both
    // ways, as std::sort needs for equal elements.
    return orderA != -1.0f && (orderA < orderB || orderB == -1.0f);
}

void AssignCanvasAbsoluteDepths(Canvas& sortingOwner)
{
    // One counter runs through the whole tree, so depths continue across nested canvases instead
    // of restarting in each.
    int32_t counter = 0;
    AssignAbsoluteDepths(sortingOwner, counter);
}

CanvasBatchSettings Canvas::GetBatchSettings() const
{
    CanvasBatchSettings settings;
    settings.notWorldSpace = GetRenderMode() != kCanvasWorld;
    // The size may have been written without an after-load since (a setter, a script).
    const float bucket = ClampBucketSize(GetRootCanvas()->m_SortingBucketNormalizedSize);
    settings.bucket = bucket != 0.0f ? bucket : kDefaultBucket;
    settings.rectCellSize = kDefaultRectCellSize;
    GameObject* gameObject = GetGameObjectPtr();
    if (RectTransform* rect = gameObject != nullptr ? gameObject->QueryComponent<RectTransform>() : nullptr)
    {
        const Rectf r = rect->GetRect();
        // The cell is the longer side times the bucket: 800 by 600 with 0.1 gives 80. An empty
        // rectangle ends up with a cell of 1 below.
        const float side = std::fabs(std::max(r.width, r.height)) * settings.bucket;
        // A NaN side makes no cell of its own.
        const int32_t cell = side >= 0.0f ? int32_t(std::min(side, kLargestCellSize)) : 0;
        settings.rectCellSize = cell < 2 ? 1 : cell;
    }
    settings.channelFlags = m_AdditionalShaderChannelsFlag;
    return settings;
}

void Canvas::UpdateBatches()
{
    CanvasData& data = m_RenderData;
    // Earlier batch jobs may still read the renderables that the regather and the sync below
    // rewrite.
    WaitForCanvasBatches(data.batchData);
    RefreshMovedCanvases();
    const float alpha = GetGroupAlpha();
    // Runs before the regather, since a new father or sibling order can ask for one.
    CanvasRenderer::ProcessTransformChanges();
    Regather();
    // Must follow the regather: registering a slot leaves every change bit pending, and this sync
    // fills the new renderables before the jobs read them.
    if (CanvasManager* manager = GetCanvasManager())
        manager->SyncPendingRenderers(this);
    if ((data.dirtyBits & kCanvasDirtyGeometry) != 0)
    {
        // A fully transparent canvas is still scheduled, but with no renderables to batch.
        const uint32_t count = alpha > 0.0f ? uint32_t(data.renderables.size()) : 0;
        ScheduleCanvasBatchJobs(data, count, GetBatchSettings(), alpha);
        data.dirtyBits &= ~kCanvasDirtyGeometry;
        SetBoundsDirtyUpwards();
    }
    // By index: nothing a child's update does changes this list, but it is not held by reference
    // across calls that might.
    for (size_t i = 0; i < m_Children.size(); ++i)
        m_Children[i]->UpdateBatches();
}

void Canvas::RefreshMovedCanvases()
{
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    if (dispatch == nullptr || GetMovedSystem() < 0)
        return;
    dynamic_array<TransformRef> moved(kMemTempAlloc);
    dispatch->CollectChangedTransforms(GetMovedSystem(), moved);
    for (const TransformRef& ref : moved)
        if (Canvas* canvas = CanvasOn(ref))
        {
            // The canvas refreshed is the one on the reported transform, which need not be this
            // one.
            canvas->RecomputeWorldToCanvas();
            canvas->MarkDirty();
        }
}

void Canvas::Regather()
{
    CanvasData& data = m_RenderData;
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    if (dispatch != nullptr && GetSiblingOrderSystem() >= 0)
    {
        // A nested canvas that moved among its siblings draws at another place in its parent.
        dynamic_array<TransformRef> reordered(kMemTempAlloc);
        dispatch->CollectChangedTransforms(GetSiblingOrderSystem(), reordered);
        for (const TransformRef& ref : reordered)
            if (Canvas* canvas = CanvasOn(ref))
                if (canvas->m_ParentCanvas != nullptr)
                    canvas->m_ParentCanvas->MarkOrderDirty();
    }
    // Tested only after the reports above, because they can set this canvas's own order bit.
    if ((data.dirtyBits & kCanvasDirtyOrder) == 0)
        return;
    ResetRenderData();
    // Gather takes -1 as "no placeholder yet"; a stale order from the last gather would leave the
    // child without one.
    for (Canvas* child : m_Children)
        child->SetOrderInParent(-1.0f);
    if (Transform* own = GetOwnTransform())
    {
        int32_t counter = 0;
        Gather(*own, counter);
    }
    // The sort must come before the numbering, which takes the children in list order.
    std::sort(m_Children.begin(), m_Children.end(), &CompareNestedCanvasOrder);
    // Numbering restarts at the sorting owner, because a slot added or removed here shifts the
    // depths of everything drawn later.
    AssignCanvasAbsoluteDepths(*const_cast<Canvas*>(GetSortingOwner()));
    // Trading the order bit for the geometry bit makes UpdateBatches schedule new jobs in the same
    // pass.
    data.dirtyBits = (data.dirtyBits & ~kCanvasDirtyOrder) | kCanvasDirtyGeometry;
}

void Canvas::Gather(Transform& transform, int32_t& counter)
{
    GameObject* gameObject = transform.GetGameObjectPtr();
    // Nothing below an inactive object is drawn, and no canvas there is among the children.
    if (gameObject == nullptr || !gameObject->IsActiveInHierarchy())
        return;
    CanvasRenderer* renderer = gameObject->QueryComponent<CanvasRenderer>();
    // Below this canvas the nearest canvas is either one on this object or this canvas: the
    // gather never goes below another one.
    Canvas* own = gameObject->QueryComponent<Canvas>();
    if (own != nullptr && own != this)
    {
        Canvas* nested = own;
        // Climbs to the direct child of this canvas, as only direct children get placeholders
        // here.
        while (nested->m_ParentCanvas != nullptr && nested->m_ParentCanvas != this)
            nested = nested->m_ParentCanvas;
        if (nested->GetOrderInParent() == -1.0f)
        {
            AddNestedPlaceholder(*nested);
            nested->SetOrderInParent(float(counter++));
        }
        // The nested canvas registers the renderers on and below this object in its own gather.
        return;
    }
    if (renderer != nullptr)
        renderer->RegisterSlot(*this, false);
    for (size_t i = 0; i < transform.GetChildCount(); ++i)
        Gather(*transform.GetChild(i), counter);
    // Coming after the recursion, the pop slot follows the whole subtree: a renderer with two
    // child renderers gives main, first, second, pop.
    if (renderer != nullptr && renderer->GetMainSlot().owner == &m_RenderData && renderer->GetHasPopInstruction() &&
        gameObject->IsActiveInHierarchy())
        renderer->RegisterSlot(*this, true);
}

void Canvas::AddNestedPlaceholder(Canvas& nested)
{
    // The nested canvas updates after its parent, so its matrix is brought up to date here before
    // it is used below.
    nested.RecomputeWorldToCanvas();
    CanvasData& data = m_RenderData;
    data.renderables.emplace_back();
    CanvasRenderable& placeholder = data.renderables.back();
    placeholder.nestedCanvas = 1;
    GameObject* gameObject = nested.GetGameObjectPtr();
    if (RectTransform* rect = gameObject != nullptr ? gameObject->QueryComponent<RectTransform>() : nullptr)
    {
        const Rectf r = rect->GetRect();
        const Vector3f a(r.x, r.y, 0.0f);
        const Vector3f b(r.x + r.width, r.y + r.height, 0.0f);
        // Min and Max keep the box ordered for negative sizes: x 10 with width -4 spans 6 to 10.
        placeholder.localBounds = MinMaxAABB(Min(a, b), Max(a, b));
    }
    const Transform* transform = nested.GetOwnTransform();
    const Matrix4x4f localToWorld = transform != nullptr ? transform->GetLocalToWorldMatrix() : Matrix4x4f::identity;
    MultiplyAffineMatrices(nested.m_RenderData.worldToCanvas, localToWorld, placeholder.matrix);
    // Needs both the local bounds and the matrix, so it comes last.
    placeholder.UpdateCanvasBounds();
}

} // namespace UI
