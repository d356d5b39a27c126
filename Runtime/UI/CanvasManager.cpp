#include "Runtime/UI/CanvasManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasRenderer.h"

#include <algorithm>

namespace UI
{
namespace
{
CanvasManager* g_CanvasManager = nullptr;

void FitCanvasesPhase()
{
    if (g_CanvasManager != nullptr)
        g_CanvasManager->FitCanvases();
}

void UpdateCameraCanvasesPhase()
{
    if (g_CanvasManager != nullptr)
        g_CanvasManager->UpdateCameraCanvases();
}

void UpdateAndBatchCanvasesPhase()
{
    if (g_CanvasManager != nullptr)
        g_CanvasManager->UpdateAndBatchCanvases();
}
} // namespace

bool CompareCanvasDrawOrder(const Canvas* a, const Canvas* b)
{
    const int modeA = a->GetRenderMode();
    const int modeB = b->GetRenderMode();
    if (modeA != modeB)
        return modeA < modeB;
    if (modeA == kCanvasCamera && a->GetPlaneDistance() != b->GetPlaneDistance())
        return a->GetPlaneDistance() > b->GetPlaneDistance();
    if (modeA == kCanvasOverlay && a->GetSortingOrder() != b->GetSortingOrder())
        return a->GetSortingOrder() < b->GetSortingOrder();
    return a->GetInstanceID() < b->GetInstanceID();
}

void CanvasManager::AddCanvas(Canvas* canvas)
{
    if (std::find(m_Canvases.begin(), m_Canvases.end(), canvas) != m_Canvases.end())
        return;
    std::vector<Canvas*>::iterator at = m_Canvases.end();
    if (canvas->GetRenderMode() == kCanvasOverlay)
    {
        const int16_t order = canvas->GetSortingOrder();
        at = std::find_if(m_Canvases.begin(), m_Canvases.end(),
                          [order](const Canvas* listed) { return listed->GetSortingOrder() > order; });
    }
    m_Canvases.insert(at, canvas);
}

void CanvasManager::RemoveCanvas(Canvas* canvas)
{
    m_Canvases.erase(std::remove(m_Canvases.begin(), m_Canvases.end(), canvas), m_Canvases.end());
    DropPendingRenderers(canvas);
}

void CanvasManager::SortCanvases()
{
    std::sort(m_Canvases.begin(), m_Canvases.end(), &CompareCanvasDrawOrder);
}

size_t CanvasManager::GetRenderOrder(const Canvas* canvas) const
{
    return size_t(std::find(m_Canvases.begin(), m_Canvases.end(), canvas) - m_Canvases.begin());
}

void CanvasManager::FitCanvases()
{
    // By index: what a fit notifies may change the list.
    for (size_t i = 0; i < m_Canvases.size(); ++i)
        m_Canvases[i]->FitToScreen(false);
}

void CanvasManager::UpdateCameraCanvases()
{
    for (size_t i = 0; i < m_Canvases.size(); ++i)
        if (m_Canvases[i]->GetRenderMode() == kCanvasCamera)
            m_Canvases[i]->FollowCamera();
}

void CanvasManager::UpdateAndBatchCanvases()
{
    // Without the managed canvas (no UI module loaded) there is nothing to tell.
    const UIModuleClassCache* classes = GetUIModuleClassCache();
    if (classes != nullptr && classes->m_CanvasSendWillRenderCanvases != nullptr)
    {
        ManagedCall call(classes->m_CanvasSendWillRenderCanvases);
        call.Invoke();
    }
    // By index: a managed handler may have changed the list.
    for (size_t i = 0; i < m_Canvases.size(); ++i)
        m_Canvases[i]->UpdateBatches();
}

void CanvasManager::MarkRendererDirty(Canvas* canvas, CanvasRenderer* renderer)
{
    if (canvas == nullptr)
        return;
    GameObject* gameObject = canvas->GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActiveInHierarchy())
        return;
    m_PendingRenderers[canvas].insert(renderer);
}

void CanvasManager::ClearRendererDirty(Canvas* canvas, CanvasRenderer* renderer)
{
    if (canvas != nullptr)
        m_PendingRenderers[canvas].erase(renderer);
}

void CanvasManager::SyncPendingRenderers(const Canvas* canvas)
{
    std::map<const Canvas*, std::set<CanvasRenderer*>>::iterator found = m_PendingRenderers.find(canvas);
    if (found == m_PendingRenderers.end())
        return;
    for (CanvasRenderer* renderer : found->second)
        renderer->Sync();
    found->second.clear();
}

void CanvasManager::DropPendingRenderers(const Canvas* canvas)
{
    m_PendingRenderers.erase(canvas);
}

const std::set<CanvasRenderer*>* CanvasManager::GetPendingRenderers(const Canvas* canvas) const
{
    std::map<const Canvas*, std::set<CanvasRenderer*>>::const_iterator found = m_PendingRenderers.find(canvas);
    return found != m_PendingRenderers.end() ? &found->second : nullptr;
}

CanvasManager* GetCanvasManager()
{
    return g_CanvasManager;
}

void RegisterCanvasPhases()
{
    if (g_CanvasManager == nullptr)
        g_CanvasManager = VIREL_NEW(CanvasManager, kMemRenderer)();
    SetUISystemInterface(g_CanvasManager);
    PlayerLoopCallback* slots = GetPlayerLoopCallbacks().slots;
    slots[kPlayerLoopCanvasEarlyFitSlot] = &FitCanvasesPhase;
    slots[kPlayerLoopCanvasLateFitSlot] = &FitCanvasesPhase;
    slots[kPlayerLoopCanvasPreRenderFirstSlot] = &UpdateCameraCanvasesPhase;
    slots[kPlayerLoopCanvasPreRenderSecondSlot] = &UpdateAndBatchCanvasesPhase;
}

void UnregisterCanvasPhases()
{
    PlayerLoopCallback* slots = GetPlayerLoopCallbacks().slots;
    slots[kPlayerLoopCanvasEarlyFitSlot] = nullptr;
    slots[kPlayerLoopCanvasLateFitSlot] = nullptr;
    slots[kPlayerLoopCanvasPreRenderFirstSlot] = nullptr;
    slots[kPlayerLoopCanvasPreRenderSecondSlot] = nullptr;
    if (GetUISystemInterface() == g_CanvasManager)
        SetUISystemInterface(nullptr);
    VIREL_DELETE(g_CanvasManager, kMemRenderer);
    g_CanvasManager = nullptr;
}

} // namespace UI
