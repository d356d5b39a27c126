#pragma once
// RendererTypeUpdater: brings the transform info of the scene's renderers (world matrix,
// previous world matrix, world bounds) up to date only where their Transform changed, per
// renderer type, in job batches run over the Transform change dispatch. Renderer types that
// register the same functions share one change-tracking system, so a change is visited once.
//
// UpdateAll runs before the data is read (the pre-render scene update, and culling and the
// shadow pass once they exist); UpdateRendererIfNeeded brings one renderer up to date on
// demand and leaves its change pending for the next batched update. The frame counter moves
// only while something needs motion vectors; at each advance, renderers that did not move in
// the frame before get a previous matrix equal to their current one, once.
//
// Main thread; the update functions run on job workers, each renderer visited by one batch,
// and UpdateAll returns after all of them finished. A type without a system (none registered,
// or the dispatch's 64 systems taken) gets no updates and is never up to date.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Transform/TransformChangeDispatch.h"

#include <cstdint>

class Renderer;
class SceneRendererRegistry;

// The job data of the shared update functions: the registry's bounds array (null when the
// renderer being updated alone is not in the scene) and the frame counter value.
struct RendererTransformJobData
{
    AABB* worldBounds;
    int32_t frame;
};

// (job data, job index, changed transforms, their system masks, count)
typedef TransformChangeBatchFunc RendererUpdateFunc;
typedef void* (*CreateBatchJobDataFunc)(SceneRendererRegistry& registry, int32_t frame, MemoryLabel label);
typedef void* (*CreateSingleJobDataFunc)(SceneRendererRegistry& registry, Renderer& renderer, int32_t frame,
                                         MemoryLabel label);
typedef void (*ReleaseJobDataFunc)(void* jobData, MemoryLabel label);
typedef void (*RendererFrameFunc)(SceneRendererRegistry& registry, int32_t frame);
// Work a type does before its transform updates: for all changed renderers, or for one.
typedef void (*RendererPrepareFunc)();
typedef void (*RendererPrepareSingleFunc)(Renderer& renderer);

void* CreateRendererTransformJobData(SceneRendererRegistry& registry, int32_t frame, MemoryLabel label);
void* CreateSingleRendererTransformJobData(SceneRendererRegistry& registry, Renderer& renderer, int32_t frame,
                                           MemoryLabel label);
void ReleaseRendererTransformJobData(void* jobData, MemoryLabel label);

class RendererTypeUpdater
{
public:
    static constexpr int kTypeCount = 12;

    struct Entry
    {
        RendererFrameFunc frameCallback = nullptr;
        int system = -1;
        CreateBatchJobDataFunc createBatch = nullptr;
        CreateSingleJobDataFunc createSingle = nullptr;
        ReleaseJobDataFunc release = nullptr;
        RendererUpdateFunc update = nullptr;
        RendererPrepareFunc prepare = nullptr;
        RendererPrepareSingleFunc prepareSingle = nullptr;
        bool ownsSystem = false;
    };

    RendererTypeUpdater() = default;
    // Removes the systems its entries own from the dispatch.
    ~RendererTypeUpdater();
    RendererTypeUpdater(const RendererTypeUpdater&) = delete;
    RendererTypeUpdater& operator=(const RendererTypeUpdater&) = delete;

    // A type outside 0..11 is refused with an error.
    void RegisterType(int rendererType, RendererUpdateFunc update, CreateBatchJobDataFunc createBatch,
                      CreateSingleJobDataFunc createSingle, ReleaseJobDataFunc release);
    const Entry& GetEntry(int rendererType) const { return m_Entries[rendererType]; }
    // Runs before the type's batched update (prepare) and before a single renderer's (prepareSingle).
    void SetPrepareCallbacks(int rendererType, RendererPrepareFunc prepare, RendererPrepareSingleFunc prepareSingle);

    void AddTransformInterest(Renderer& renderer);
    void RemoveTransformInterest(Renderer& renderer);
    // Marks the renderer's Transform changed for every renderer system it is interested in.
    void MarkTransformDataDirty(Renderer& renderer);
    bool IsUpToDate(const Renderer& renderer) const;
    void UpdateRendererIfNeeded(Renderer& renderer, SceneRendererRegistry& registry);
    void UpdateAll(SceneRendererRegistry& registry);
    void NotifyFrame(SceneRendererRegistry& registry);

    int32_t GetFrameCounter() const { return m_FrameCounter; }
    // The frame start of a frame in which a camera asks for motion vectors.
    void AdvanceFrameCounter() { ++m_FrameCounter; }
    uint64_t GetRendererSystemsMask() const { return m_RendererSystemsMask; }

private:
    const Entry* EntryOf(const Renderer& renderer) const;

    Entry m_Entries[kTypeCount];
    uint64_t m_RendererSystemsMask = 0;
    int32_t m_LastNotifiedFrame = 0;
    int32_t m_FrameCounter = 0;
};

// Null before runtime initialisation and after cleanup.
RendererTypeUpdater* GetRendererTypeUpdater();
// The renderers' share of the pre-render scene update: every type's frame callback, then the
// transform data of the renderers whose Transform changed. Nothing while there is no updater.
void UpdateRenderersBeforeRendering();
void RegisterRendererTypeUpdaterRecord();
