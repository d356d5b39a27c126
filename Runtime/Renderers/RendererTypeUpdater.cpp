/*
 * Tracks which renderers have stale transform data and runs their type's update functions on them.
 * RegisterType fills a table entry and gives it a change-tracking system, one bit in 64-bit masks.
 * AddTransformInterest then enrols a renderer's Transform slot, so a type has to be registered
 * before its renderers are added. A set system bit marks a slot as changed: UpdateAll has the
 * dispatch process such slots in batches, and IsUpToDate reads the bit for one renderer. The
 * single updater lives from runtime initialisation to cleanup and is driven by the pre-render
 * hook.
 */
#include "Runtime/Renderers/RendererTypeUpdater.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/Renderer.h"

namespace
{
RendererTypeUpdater* s_Updater = nullptr;

// Renderers follow every value change of their Transform; the custom kind is how others mark
// a renderer's data stale without moving it.
constexpr uint32_t kRendererChangeKinds = kTransformChangeKindsTRS | kTransformChangeKindCustom;

// The Transform slot whose changes a renderer follows: its own game object's.
bool SlotOf(const Renderer& renderer, TransformRef& out)
{
    const GameObject* gameObject = renderer.GetGameObjectPtr();
    const Virel::Component* transform = gameObject != nullptr ? gameObject->GetTransformComponent() : nullptr;
    if (transform == nullptr)
        return false;
    out = static_cast<const Transform*>(transform)->GetTransformRef();
    return out.hierarchy != nullptr;
}
} // namespace

void* CreateRendererTransformJobData(SceneRendererRegistry& registry, int32_t frame, MemoryLabel label)
{
    return VIREL_NEW(RendererTransformJobData, label)(RendererTransformJobData{registry.GetBounds(), frame});
}

void* CreateSingleRendererTransformJobData(SceneRendererRegistry& registry, Renderer& renderer, int32_t frame,
                                           MemoryLabel label)
{
    // Bounds of a renderer outside the scene go to the renderer alone.
    AABB* bounds = renderer.IsInScene() ? registry.GetBounds() : nullptr;
    return VIREL_NEW(RendererTransformJobData, label)(RendererTransformJobData{bounds, frame});
}

void ReleaseRendererTransformJobData(void* jobData, MemoryLabel label)
{
    VIREL_DELETE(static_cast<RendererTransformJobData*>(jobData), label);
}

RendererTypeUpdater::~RendererTypeUpdater()
{
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    for (Entry& entry : m_Entries)
    {
        // Sharing entries hold the same system number, so only the owner removes it; otherwise it
        // would be removed twice.
        if (entry.ownsSystem && dispatch != nullptr)
            dispatch->RemoveSystem(entry.system);
    }
}

void RendererTypeUpdater::RegisterType(int rendererType, RendererUpdateFunc update, CreateBatchJobDataFunc createBatch,
                                       CreateSingleJobDataFunc createSingle, ReleaseJobDataFunc release)
{
    if (rendererType < 0 || rendererType >= kTypeCount)
    {
        ErrorString("Renderer type out of range for transform updates");
        return;
    }
    Entry& entry = m_Entries[rendererType];
    entry.update = update;
    entry.createBatch = createBatch;
    entry.createSingle = createSingle;
    entry.release = release;
    for (int other = 0; other < kTypeCount; ++other)
    {
        // If type 0 owns a system and type 3 registers the same three functions, type 3 takes over
        // that system. createSingle is not compared because single updates read it from the
        // renderer's own entry.
        const Entry& shared = m_Entries[other];
        if (other != rendererType && shared.ownsSystem && shared.update == update &&
            shared.createBatch == createBatch && shared.release == release)
        {
            entry.system = shared.system;
            entry.ownsSystem = false;
            return;
        }
    }
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    if (dispatch == nullptr)
        return;
    entry.system = dispatch->AddSystem(kRendererChangeKinds);
    entry.ownsSystem = entry.system != -1;
    // Read again after each added system so that the mask takes in the new one;
    // MarkTransformDataDirty sets no bits outside it.
    m_RendererSystemsMask = dispatch->GetInterestedSystemsMask(kTransformChangeKindCustom);
}

const RendererTypeUpdater::Entry* RendererTypeUpdater::EntryOf(const Renderer& renderer) const
{
    const int type = renderer.GetRendererType();
    if (type >= kTypeCount || m_Entries[type].system == -1 || m_Entries[type].update == nullptr)
        return nullptr;
    return &m_Entries[type];
}

void RendererTypeUpdater::AddTransformInterest(Renderer& renderer)
{
    const Entry* entry = EntryOf(renderer);
    TransformRef slot;
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    if (entry == nullptr || dispatch == nullptr || !SlotOf(renderer, slot))
        return;
    dispatch->SetSlotInterest(slot.hierarchy, int32_t(slot.index), entry->system, true);
    // Gives a newly added renderer its first update even if it does not move. It has to follow
    // SetSlotInterest, because marking skips systems the slot is not interested in.
    MarkTransformDataDirty(renderer);
}

void RendererTypeUpdater::RemoveTransformInterest(Renderer& renderer)
{
    const Entry* entry = EntryOf(renderer);
    TransformRef slot;
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    if (entry == nullptr || dispatch == nullptr || !SlotOf(renderer, slot))
        return;
    dispatch->SetSlotInterest(slot.hierarchy, int32_t(slot.index), entry->system, false);
    // Drops a change still pending for this system, while the bits of other systems stay. System 5
    // clears bit 0x20.
    slot.hierarchy->m_ChangedSystems[slot.index] &= ~(uint64_t(1) << entry->system);
}

void RendererTypeUpdater::MarkTransformDataDirty(Renderer& renderer)
{
    TransformRef slot;
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    if (dispatch == nullptr || !SlotOf(renderer, slot))
        return;
    // With renderer systems 0b0110 and slot interest 0b0011 only 0b0010 is marked, so systems of
    // other users are left alone.
    const uint64_t bits = m_RendererSystemsMask & slot.hierarchy->m_InterestedSystems[slot.index];
    if (bits == 0)
        return;
    slot.hierarchy->m_ChangedSystems[slot.index] |= bits;
    slot.hierarchy->m_CombinedChangedMask |= bits;
    dispatch->QueueHierarchy(slot.hierarchy);
}

// Without an entry, a slot or interest no change is recorded, so a clear bit would prove nothing
// and the answer is false.
bool RendererTypeUpdater::IsUpToDate(const Renderer& renderer) const
{
    const Entry* entry = EntryOf(renderer);
    TransformRef slot;
    const TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    if (entry == nullptr || dispatch == nullptr || !SlotOf(renderer, slot) ||
        !dispatch->IsSlotInterested(slot.hierarchy, int32_t(slot.index), entry->system))
        return false;
    return (slot.hierarchy->m_ChangedSystems[slot.index] & (uint64_t(1) << entry->system)) == 0;
}

void RendererTypeUpdater::SetPrepareCallbacks(int rendererType, RendererPrepareFunc prepare,
                                              RendererPrepareSingleFunc prepareSingle)
{
    if (rendererType < 0 || rendererType >= kTypeCount)
        return;
    // RegisterType leaves these two fields alone, so the callbacks may be set before or after it.
    m_Entries[rendererType].prepare = prepare;
    m_Entries[rendererType].prepareSingle = prepareSingle;
}

void RendererTypeUpdater::UpdateRendererIfNeeded(Renderer& renderer, SceneRendererRegistry& registry)
{
    // A renderer without interest counts as out of date, so it is recomputed on each call if its
    // type has a system.
    if (IsUpToDate(renderer))
        return;
    const Entry* entry = EntryOf(renderer);
    TransformRef slot;
    if (entry == nullptr || entry->createSingle == nullptr || entry->release == nullptr || !SlotOf(renderer, slot))
        return;
    if (entry->prepareSingle != nullptr)
        entry->prepareSingle(renderer);
    void* data = entry->createSingle(registry, renderer, m_FrameCounter, kMemTempAlloc);
    const uint64_t mask = uint64_t(1) << entry->system;
    // The slot's change stays pending: the next batched update visits the renderer again.
    entry->update(data, 0, &slot, &mask, 1);
    entry->release(data, kMemTempAlloc);
}

void RendererTypeUpdater::UpdateAll(SceneRendererRegistry& registry)
{
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    if (dispatch == nullptr)
        return;
    for (const Entry& entry : m_Entries)
    {
        // Types that share a system are covered by the owner's pass, which uses the owner's
        // prepare and createBatch.
        if (!entry.ownsSystem || entry.update == nullptr || entry.createBatch == nullptr || entry.release == nullptr)
            continue;
        if (entry.prepare != nullptr)
            entry.prepare();
        void* data = entry.createBatch(registry, m_FrameCounter, kMemTempAlloc);
        dispatch->ProcessChanges(uint64_t(1) << entry.system, entry.update, data, nullptr);
        // The batches read this data, so it is freed only after ProcessChanges has returned.
        entry.release(data, kMemTempAlloc);
    }
    // With the last frame at 4 and the counter at 5, previous matrices are stored for frame 4 and
    // the last frame becomes 5. Further calls at counter 5 skip this, so it happens once per
    // advance.
    if (m_LastNotifiedFrame < m_FrameCounter)
    {
        registry.StorePreviousMatrices(m_LastNotifiedFrame);
        m_LastNotifiedFrame = m_FrameCounter;
    }
}

void RendererTypeUpdater::NotifyFrame(SceneRendererRegistry& registry)
{
    for (const Entry& entry : m_Entries)
    {
        if (entry.frameCallback != nullptr)
            entry.frameCallback(registry, m_FrameCounter);
    }
}

RendererTypeUpdater* GetRendererTypeUpdater()
{
    return s_Updater;
}

void UpdateRenderersBeforeRendering()
{
    if (s_Updater == nullptr)
        return;
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    // The callbacks run first so that Transform changes they mark are taken up by the update right
    // after.
    s_Updater->NotifyFrame(registry);
    s_Updater->UpdateAll(registry);
}

namespace
{
void CreateRendererTypeUpdater(void*)
{
    s_Updater = VIREL_NEW(RendererTypeUpdater, kMemRenderer)();
    SetPreRenderSceneHook(&UpdateRenderersBeforeRendering);
}

void DestroyRendererTypeUpdater(void*)
{
    // The hook is removed before the updater is freed, so the pre-render update cannot reach a
    // deleted object.
    SetPreRenderSceneHook(nullptr);
    VIREL_DELETE(s_Updater, kMemRenderer);
    s_Updater = nullptr;
}
} // namespace

// Only records the two functions; the updater itself is made when runtime initialisation calls the
// first.
void RegisterRendererTypeUpdaterRecord()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateRendererTypeUpdater, &DestroyRendererTypeUpdater, 0);
}
