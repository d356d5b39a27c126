// The per-frame update of a canvas's render data: regather, absolute depths and the batch jobs.
#include "Runtime/UI/Canvas.h"

#include "Runtime/Objects/GameObject.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/UI/CanvasManager.h"

#include <algorithm>
#include <cmath>

namespace UI
{
namespace
{
constexpr int32_t kDefaultRectCellSize = 120;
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
            while (slot->renderableIndex > position && nextChild < children.size())
            {
                AssignAbsoluteDepths(*children[nextChild++], counter);
                ++position;
            }
            slot->absoluteDepth = counter++;
        }
        ++position;
    }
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
    return orderA != -1.0f && (orderA < orderB || orderB == -1.0f);
}

void AssignCanvasAbsoluteDepths(Canvas& sortingOwner)
{
    int32_t counter = 0;
    AssignAbsoluteDepths(sortingOwner, counter);
}

CanvasBatchSettings Canvas::GetBatchSettings() const
{
    CanvasBatchSettings settings;
    settings.notWorldSpace = GetRenderMode() != kCanvasWorld;
    const float bucket = GetRootCanvas()->m_SortingBucketNormalizedSize;
    settings.bucket = bucket != 0.0f ? bucket : kDefaultBucket;
    settings.rectCellSize = kDefaultRectCellSize;
    GameObject* gameObject = GetGameObjectPtr();
    if (RectTransform* rect = gameObject != nullptr ? gameObject->QueryComponent<RectTransform>() : nullptr)
    {
        const Rectf r = rect->GetRect();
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
    WaitForCanvasBatches(data.batchData);
    const float alpha = 1.0f;
    if ((data.dirtyBits & kCanvasDirtyOrder) != 0)
        data.dirtyBits = (data.dirtyBits & ~kCanvasDirtyOrder) | kCanvasDirtyGeometry;
    if ((data.dirtyBits & kCanvasDirtyGeometry) != 0)
    {
        const uint32_t count = alpha > 0.0f ? uint32_t(data.renderables.size()) : 0;
        ScheduleCanvasBatchJobs(data, count, GetBatchSettings(), alpha);
        data.dirtyBits &= ~kCanvasDirtyGeometry;
        SetBoundsDirtyUpwards();
    }
    // By index: an update may not change the children, but a child list is never held across
    // calls that could.
    for (size_t i = 0; i < m_Children.size(); ++i)
        m_Children[i]->UpdateBatches();
}

} // namespace UI
