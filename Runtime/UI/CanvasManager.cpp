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

// A camera that renders on its own sees the canvases as the frame's pre-render steps would
// leave them: camera canvases in front of their cameras, every listed canvas batched.
void UpdateCameraCanvasesBeforeStandaloneRender(void*)
{
    if (g_CanvasManager != nullptr)
        g_CanvasManager->UpdateCameraCanvases();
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
    if (canvas == nullptr || renderer == nullptr)
        return;
    GameObject* gameObject = canvas->GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActiveInHierarchy())
        return;
    m_PendingRenderers[canvas].Insert(renderer);
}

void CanvasManager::ClearRendererDirty(Canvas* canvas, CanvasRenderer* renderer)
{
    if (canvas != nullptr)
        m_PendingRenderers[canvas].Erase(renderer);
}

void CanvasManager::SyncPendingRenderers(const Canvas* canvas)
{
    std::map<const Canvas*, PendingQueue>::iterator found = m_PendingRenderers.find(canvas);
    if (found == m_PendingRenderers.end())
        return;
    // Taken out first: a renderer queued again while the others sync waits for the next sync.
    dynamic_array<CanvasRenderer*> syncing(kMemRenderer);
    syncing.swap(m_Syncing);
    found->second.TakeAll(syncing);
    // Each renderer, its game object and its renderable mostly lie apart in memory: the ones a
    // few places ahead are asked for while the current one syncs.
    constexpr size_t kRendererAhead = 8;
    constexpr size_t kPartsAhead = 4;
    const size_t count = syncing.size();
    for (size_t i = 0; i < count; ++i)
    {
        if (i + kRendererAhead < count)
            syncing[i + kRendererAhead]->PrefetchForSync();
        if (i + kPartsAhead < count)
            syncing[i + kPartsAhead]->PrefetchSyncTargets();
        syncing[i]->Sync();
    }
    syncing.clear();
    syncing.swap(m_Syncing);
}

void CanvasManager::DropPendingRenderers(const Canvas* canvas)
{
    m_PendingRenderers.erase(canvas);
}

const dynamic_array<CanvasRenderer*>* CanvasManager::GetPendingRenderers(const Canvas* canvas) const
{
    std::map<const Canvas*, PendingQueue>::const_iterator found = m_PendingRenderers.find(canvas);
    return found != m_PendingRenderers.end() ? &found->second.GetList() : nullptr;
}

// The pending queue

size_t CanvasManager::PendingQueue::Home(const CanvasRenderer* renderer) const
{
    const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(renderer));
    return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & (m_Table.size() - 1);
}

size_t CanvasManager::PendingQueue::Probe(const CanvasRenderer* renderer) const
{
    const size_t mask = m_Table.size() - 1;
    size_t at = Home(renderer);
    while (m_Table[at].renderer != nullptr && m_Table[at].renderer != renderer)
        at = (at + 1) & mask;
    return at;
}

void CanvasManager::PendingQueue::Grow()
{
    // A power of two, so that probing can mask, at most a quarter full afterwards.
    size_t size = 64;
    while (size < (m_List.size() + 1) * 4)
        size *= 2;
    m_Table.clear();
    m_Table.resize_initialized(size, Slot{nullptr, 0});
    for (size_t i = 0; i < m_List.size(); ++i)
        m_Table[Probe(m_List[i])] = Slot{m_List[i], uint32_t(i)};
}

void CanvasManager::PendingQueue::Insert(CanvasRenderer* renderer)
{
    // At most half full.
    if ((m_List.size() + 1) * 2 > m_Table.size())
        Grow();
    Slot& slot = m_Table[Probe(renderer)];
    if (slot.renderer == renderer)
        return;
    slot = Slot{renderer, uint32_t(m_List.size())};
    m_List.push_back(renderer);
}

void CanvasManager::PendingQueue::Erase(CanvasRenderer* renderer)
{
    if (m_List.empty() || renderer == nullptr)
        return;
    const size_t mask = m_Table.size() - 1;
    size_t hole = Probe(renderer);
    if (m_Table[hole].renderer != renderer)
        return;
    // The last renderer of the list takes the erased one's place.
    const uint32_t place = m_Table[hole].place;
    CanvasRenderer* last = m_List.back();
    m_List.pop_back();
    if (last != renderer)
    {
        m_List[place] = last;
        m_Table[Probe(last)].place = place;
    }
    // Backward-shift deletion: later entries of the probe run move up so that no probe stops
    // early at the hole.
    m_Table[hole].renderer = nullptr;
    for (size_t at = (hole + 1) & mask; m_Table[at].renderer != nullptr; at = (at + 1) & mask)
    {
        const size_t home = Home(m_Table[at].renderer);
        // The entry may move to the hole when the hole lies on its probe path from home.
        const bool between = hole <= at ? (home <= hole || home > at) : (home <= hole && home > at);
        if (between)
        {
            m_Table[hole] = m_Table[at];
            m_Table[at].renderer = nullptr;
            hole = at;
        }
    }
}

void CanvasManager::PendingQueue::TakeAll(dynamic_array<CanvasRenderer*>& into)
{
    into.clear();
    into.swap(m_List);
    for (Slot& slot : m_Table)
        slot.renderer = nullptr;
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
    static const StandaloneRenderHooks kStandaloneRender = {&UpdateCameraCanvasesBeforeStandaloneRender, nullptr,
                                                            &UpdateAndBatchCanvasesPhase};
    SetStandaloneRenderHooks(&kStandaloneRender);
}

void UnregisterCanvasPhases()
{
    PlayerLoopCallback* slots = GetPlayerLoopCallbacks().slots;
    slots[kPlayerLoopCanvasEarlyFitSlot] = nullptr;
    slots[kPlayerLoopCanvasLateFitSlot] = nullptr;
    slots[kPlayerLoopCanvasPreRenderFirstSlot] = nullptr;
    slots[kPlayerLoopCanvasPreRenderSecondSlot] = nullptr;
    if (GetStandaloneRenderHooks().first == &UpdateCameraCanvasesBeforeStandaloneRender)
        SetStandaloneRenderHooks(nullptr);
    if (GetUISystemInterface() == g_CanvasManager)
        SetUISystemInterface(nullptr);
    VIREL_DELETE(g_CanvasManager, kMemRenderer);
    g_CanvasManager = nullptr;
}

} // namespace UI
