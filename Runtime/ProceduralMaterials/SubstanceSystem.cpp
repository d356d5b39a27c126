/*
 * Runs texture generation for procedural materials on one worker thread, driven by command lists.
 * The main thread fills a staging list, Update swaps it to the worker when that is idle, and the
 * worker answers through an integration list that a later Update dispatches on the main thread. A
 * request for an unlinked material passes through packing and integration before generation, and
 * its outputs are uploaded in IntegrateResults. Commands own the state copies and buffers they
 * carry. Counters of pending commands, outputs and fences tell WaitUntilIdle when the work has
 * drained, so Update must keep being called.
 */
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/Player/ProceduralLoadHooks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/ScriptManager.h"

#include <algorithm>

namespace
{
SubstanceSystem* s_System = nullptr;

// Commands carry instance IDs because a material can be destroyed while they wait; the result is
// null for a missing object or one of another type.
ProceduralMaterial* FindMaterial(int32_t instanceId)
{
    Object* object = Object::IDToPointer(instanceId);
    return object != nullptr && object->Is<ProceduralMaterial>() ? static_cast<ProceduralMaterial*>(object) : nullptr;
}

void DestroyState(SubstanceState* state)
{
    VIREL_DELETE(state, kMemSubstance);
}
} // namespace

SubstanceSystem* GetSubstanceSystem()
{
    return s_System;
}

// Returns null when a system already exists or the engine context couldn't be made. The pointer is
// published before the hooks are installed, because the hooks read it.
SubstanceSystem* CreateSubstanceSystem(const SubstanceSystemSettings& settings)
{
    if (s_System != nullptr)
        return nullptr;
    SubstanceSystem* system = VIREL_NEW(SubstanceSystem, kMemSubstance)(settings);
    if (system->GetEngineContext() == nullptr)
    {
        VIREL_DELETE(system, kMemSubstance);
        return nullptr;
    }
    s_System = system;
    // Loads count themselves and wait for what they queued.
    static const ProceduralLoadHooks kLoadHooks = {[] { s_System->IncrementLoadCounter(); },
                                                   [] { return s_System->IsBusy(); }, [] { s_System->Update(true); }};
    SetProceduralLoadHooks(&kLoadHooks);
    return system;
}

// The hooks go first, so a load can't call into a system being deleted. s_System stays set until
// the destructor ends because the worker may still be finishing a list, and without it
// OnOutputCompleted would throw the outputs away.
void DestroySubstanceSystem()
{
    SubstanceSystem* system = s_System;
    if (system == nullptr)
        return;
    SetProceduralLoadHooks(nullptr);
    VIREL_DELETE(system, kMemSubstance);
    s_System = nullptr;
}

// If the context fails, the constructor returns with no worker started, and CreateSubstanceSystem
// recognises this by the null context.
SubstanceSystem::SubstanceSystem(const SubstanceSystemSettings& settings) : m_ProcessorMode(settings.processorMode)
{
    SubstanceContextCallbacks callbacks;
    callbacks.malloc = &SubstanceSystem::OnMalloc;
    callbacks.free = [](void* pointer) { VIREL_FREE(kMemSubstance, pointer); };
    callbacks.outputCompleted = &SubstanceSystem::OnOutputCompleted;
    if (substanceContextInit(&m_EngineContext, callbacks) != 0)
    {
        ErrorString("Failed to initialize the substance engine context");
        m_EngineContext = nullptr;
        return;
    }
    // Sent as a command, so the worker meets it before any generation request staged later.
    if (settings.enableGeneration)
    {
        SubstanceCommand command;
        command.op = kSubstanceCommandEnableGeneration;
        PostStaging(command);
    }
    m_Worker.SetName("SubstanceWorker");
    m_Worker.Run(&SubstanceSystem::WorkerEntry, this);
}

// Stops the worker, then frees what undelivered commands and results still own. The context is
// released last, after the handles.
SubstanceSystem::~SubstanceSystem()
{
    if (m_Worker.IsRunning())
    {
        // The worker finishes the list it holds, then sees the quit flag.
        while (m_WorkerBusy.load(std::memory_order_acquire) != 0)
            Thread::Sleep(0.001);
        m_Quit.store(true, std::memory_order_release);
        m_WorkerSemaphore.Signal();
        m_Worker.WaitForExit();
    }
    for (dynamic_array<SubstanceCommand>* list : {&m_StagingList, &m_WorkerList, &m_IntegrationList})
        for (SubstanceCommand& command : *list)
        {
            // What a pointer means depends on the op. An error command's pointer is text it
            // doesn't own, so it matches no branch here.
            if (command.op == kSubstanceCommandResult)
                FreeOutput(command.output);
            else if (command.pointer != nullptr &&
                     (command.op == kSubstanceCommandRelease || command.op == kSubstanceCommandGenerate ||
                      command.op == kSubstanceCommandQueueForPacking ||
                      command.op == kSubstanceCommandIntegrateAndQueue || command.op == kSubstanceCommandIntegrate))
                DestroyState(static_cast<SubstanceState*>(command.pointer));
            else if (command.op == kSubstanceCommandReleaseHandle)
                substanceHandleRelease(static_cast<SubstanceHandle*>(command.pointer));
        }
    for (SubstanceState* state : m_PackList)
        DestroyState(state);
    for (auto& entry : m_Results)
        for (auto& result : entry.second)
            FreeOutput(result.second);
    for (auto& entry : m_GeneratedOutputs)
        FreeOutput(entry.second);
    if (m_EngineContext != nullptr)
        substanceContextRelease(m_EngineContext);
}

void* SubstanceSystem::WorkerEntry(void* self)
{
    static_cast<SubstanceSystem*>(self)->WorkerLoop();
    return nullptr;
}

void SubstanceSystem::WorkerLoop()
{
    for (;;)
    {
        m_WorkerSemaphore.WaitForSignal();
        if (m_Quit.load(std::memory_order_acquire))
            return;
        Dispatch(m_WorkerList);
        // The release store comes after Dispatch has emptied the list; Update's exchange on the
        // same flag then sees it empty before swapping.
        m_WorkerBusy.store(0, std::memory_order_release);
    }
}

void* SubstanceSystem::OnMalloc(size_t size, size_t alignment)
{
    void* block = AllocateWithLabel(size, alignment, kMemSubstance, kAllocateOptionMayFail, __FILE__, __LINE__);
    if (block == nullptr)
        ErrorString(FormatString("Could not allocate %d bytes in OnMalloc (SubstanceSystem)", int(size)).c_str());
    return block;
}

void SubstanceSystem::FreeOutput(GeneratedOutput& output)
{
    VIREL_FREE(kMemSubstance, output.buffer);
    output.buffer = nullptr;
}

// Takes ownership of the buffer. An output with an unknown UID is freed at once. When two outputs
// land on one texture, the earlier buffer is freed and the later one kept.
void SubstanceSystem::OnOutputCompleted(SubstanceHandle*, void*, uint32_t uid, const GeneratedOutput& output)
{
    SubstanceSystem* system = s_System;
    GeneratedOutput record = output;
    const auto found = system != nullptr ? system->m_OutputLookup.find(uid) : decltype(system->m_OutputLookup.end())();
    if (system == nullptr || found == system->m_OutputLookup.end())
    {
        VIREL_FREE(kMemSubstance, record.buffer);
        return;
    }
    GeneratedOutput& slot = system->m_GeneratedOutputs[found->second.textureID];
    if (slot.buffer != nullptr)
        FreeOutput(slot);
    slot = record;
}

void SubstanceSystem::IntegrationLock()
{
    // The main thread holds the lock only to swap the list out, so a short sleep is enough. The
    // waiter semaphore is left to texture-input requests: a wake-up meant for the lock must never
    // be taken for a served request.
    int32_t expected = 0;
    while (!m_IntegrationLock.compare_exchange_weak(expected, 1, std::memory_order_acquire))
    {
        // A failed exchange writes the value it found into expected, so it is set back to 0 before
        // the next try.
        expected = 0;
        Thread::Sleep(0.0001);
    }
}

void SubstanceSystem::IntegrationUnlock()
{
    m_IntegrationLock.store(0, std::memory_order_release);
}

// The pending count is raised under the lock, so the main thread can't dispatch the command and
// lower the count before it is raised.
void SubstanceSystem::Post(const SubstanceCommand& command)
{
    IntegrationLock();
    m_PendingCommands.fetch_add(1);
    m_IntegrationList.push_back(command);
    IntegrationUnlock();
}

// Takes no lock, so it must run on the main thread, where Update swaps the staging list.
void SubstanceSystem::PostStaging(const SubstanceCommand& command)
{
    m_PendingCommands.fetch_add(1);
    m_StagingList.push_back(command);
}

// Stores the pointer and not a copy of the text, so the text must outlive the command, as a string
// literal does.
void SubstanceSystem::PostError(int32_t materialID, uint32_t code, const char* text)
{
    SubstanceCommand command;
    command.op = kSubstanceCommandError;
    command.materialID = materialID;
    command.value = code;
    command.pointer = const_cast<char*>(text);
    Post(command);
}

// A piece of work moves from one counter to the next: commands, then outputs waiting for upload,
// then the fence.
bool SubstanceSystem::IsBusy() const
{
    return m_PendingCommands.load() > 0 || m_OutputsAwaiting.load() > 0 || m_FencesAwaiting.load() > 0;
}

// On the main thread it must call Update itself, because the lists are moved along there.
// m_Waiting holds back animation, which could otherwise keep asking for new work.
void SubstanceSystem::WaitUntilIdle()
{
    m_Waiting = true;
    while (IsBusy())
    {
        if (CurrentThread::IsMainThread())
            Update(false);
        Thread::Sleep(0.001);
    }
    m_Waiting = false;
}

void SubstanceSystem::ReleaseKitHandle(SubstanceHandle* handle)
{
    {
        m_HandleMapMutex.Lock();
        m_HandleMaterials.erase(handle);
        m_HandleMapMutex.Unlock();
    }
    // On the main thread with a busy worker, the handle may be in use, so its release is staged.
    // An idle worker can't become busy meanwhile, because Update on this same thread is what wakes
    // it.
    if (!CurrentThread::IsMainThread() || m_WorkerBusy.load() == 0)
    {
        substanceHandleRelease(handle);
        return;
    }
    SubstanceCommand command;
    command.op = kSubstanceCommandReleaseHandle;
    command.pointer = handle;
    PostStaging(command);
}

void SubstanceSystem::RegisterHandleMaterial(SubstanceHandle* handle, int32_t materialID)
{
    m_HandleMapMutex.Lock();
    m_HandleMaterials[handle].insert(materialID);
    m_HandleMapMutex.Unlock();
}

void SubstanceSystem::ForgetHandleMaterial(SubstanceHandle* handle, int32_t materialID)
{
    m_HandleMapMutex.Lock();
    auto found = m_HandleMaterials.find(handle);
    if (found != m_HandleMaterials.end())
        found->second.erase(materialID);
    m_HandleMapMutex.Unlock();
}

// Returns a copy, so the caller can walk it without holding the mutex; empty for an unknown
// handle.
std::set<int32_t> SubstanceSystem::GetHandleMaterials(SubstanceHandle* handle) const
{
    m_HandleMapMutex.Lock();
    auto found = m_HandleMaterials.find(handle);
    std::set<int32_t> materials = found != m_HandleMaterials.end() ? found->second : std::set<int32_t>();
    m_HandleMapMutex.Unlock();
    return materials;
}

// Clears the active record only if it is still this one, so a newer record survives.
void SubstanceSystem::ForgetActiveBudget(LinkedSubstance* record)
{
    LinkedSubstance* expected = record;
    m_ActiveBudget.compare_exchange_strong(expected, nullptr);
}

size_t SubstanceSystem::CountStaged(int32_t op) const
{
    size_t count = 0;
    for (const SubstanceCommand& command : m_StagingList)
        count += command.op == op ? 1 : 0;
    return count;
}

void SubstanceSystem::AddAnimatedMaterial(int32_t materialID)
{
    if (!IsAnimated(materialID))
        m_AnimatedMaterials.push_back(materialID);
}

void SubstanceSystem::RemoveAnimatedMaterial(int32_t materialID)
{
    m_AnimatedMaterials.erase(std::remove(m_AnimatedMaterials.begin(), m_AnimatedMaterials.end(), materialID),
                              m_AnimatedMaterials.end());
}

bool SubstanceSystem::IsAnimated(int32_t materialID) const
{
    return std::find(m_AnimatedMaterials.begin(), m_AnimatedMaterials.end(), materialID) != m_AnimatedMaterials.end();
}

// Takes a snapshot for the worker, which then needn't touch the live material's state. The command
// that receives it owns it.
SubstanceState* SubstanceSystem::NewStateFrom(ProceduralMaterial& material)
{
    SubstanceState* state = VIREL_NEW(SubstanceState, kMemSubstance)();
    *state = material.GetState();
    for (ProceduralOutputDesc& output : state->outputs)
    {
        bool exists = false;
        for (const PPtr<ProceduralTexture>& texture : material.m_Textures)
            exists = exists || (texture.GetInstanceID() == output.textureID && texture.Get() != nullptr);
        output.ready = exists ? 1 : 0;
    }
    return state;
}

// A linked material gets a generation request, or a budget release if asked; an unlinked one goes
// to packing first and may come back here through kSubstanceCommandIntegrateAndQueue.
void SubstanceSystem::QueueSubstance(ProceduralMaterial& material, bool release)
{
    if (material.IsBroken() || !material.CheckNotFrozen("QueueSubstance"))
        return;
    SubstanceState& embedded = material.GetState();
    if (embedded.linked != nullptr && embedded.linked->handle != nullptr)
    {
        LinkedSubstance* linked = embedded.linked;
        if (release)
        {
            // The handle may be shared, so the images of the other materials registered for it are
            // released as well.
            for (int32_t id : GetHandleMaterials(linked->handle))
                if (ProceduralMaterial* other = FindMaterial(id))
                    for (SubstanceImageInput& image : other->GetState().imageInputs)
                        image.ReleaseKitImage();
            for (const SubstanceCommand& command : m_StagingList)
                if (command.op == kSubstanceCommandRelease &&
                    static_cast<SubstanceState*>(command.pointer)->linked == linked)
                    return;
            SubstanceCommand command;
            command.op = kSubstanceCommandRelease;
            command.pointer = NewStateFrom(material);
            PostStaging(command);
            return;
        }
        for (SubstanceCommand& command : m_StagingList)
        {
            SubstanceState* state = static_cast<SubstanceState*>(command.pointer);
            if (command.op == kSubstanceCommandGenerate && state->materialID == material.GetInstanceID())
            {
                // The request joins the one still waiting, which carries the newer values.
                SubstanceState* refreshed = NewStateFrom(material);
                DestroyState(state);
                command.pointer = refreshed;
                // Two requests now end in one closing decrement, so one count is given back here.
                material.AddGenerationsInFlight(-1);
                return;
            }
        }
        SubstanceCommand command;
        command.op = kSubstanceCommandGenerate;
        command.pointer = NewStateFrom(material);
        PostStaging(command);
        return;
    }
    const int32_t behavior = embedded.m_LoadingBehavior;
    const bool playing = IsPlayModeActive();
    // Carries an explicit request past PackAll, which otherwise just integrates these lazy states
    // in play mode.
    if (playing && (behavior == kLoadingNone || behavior == kLoadingNoneCached))
        embedded.m_Flags |= kSubstanceGenerateAnyway;
    if (QueueForPacking(material) && !(playing && behavior == BakeAndDiscard))
        material.AddGenerationsInFlight(-1);
}

// Returns true only when a request for this material is already staged, which tells QueueSubstance
// to give back the extra count. Both a new request and a refused one return false.
bool SubstanceSystem::QueueForPacking(ProceduralMaterial& material)
{
    SubstanceState& embedded = material.GetState();
    if (material.IsBroken() || (embedded.linked != nullptr && embedded.linked->handle != nullptr))
        return false;
    for (const SubstanceCommand& command : m_StagingList)
        if (command.op == kSubstanceCommandQueueForPacking &&
            static_cast<SubstanceState*>(command.pointer)->materialID == material.GetInstanceID())
            return true;
    SubstanceCommand command;
    command.op = kSubstanceCommandQueueForPacking;
    command.pointer = NewStateFrom(material);
    PostStaging(command);
    // Update turns any number of these into one kSubstanceCommandPackAll, staged behind the states
    // it is to pack.
    m_PackRequests.fetch_add(1);
    return false;
}

void SubstanceSystem::Dispatch(dynamic_array<SubstanceCommand>& commands)
{
    for (size_t i = 0; i < commands.size(); ++i)
    {
        SubstanceCommand command = commands[i];
        DispatchCommand(command);
        // Lowered after the handler, so follow-up work is counted before this command stops
        // counting and IsBusy has no gap between them.
        m_PendingCommands.fetch_sub(1);
    }
    // Storage grown past 32 commands by a burst is given back; a smaller block is kept for reuse.
    if (commands.capacity() > 32)
        commands.release_storage();
    else
        commands.clear();
}

// Serves both threads: the worker's list holds work such as packing and generation, and the
// integration list holds work that touches materials.
void SubstanceSystem::DispatchCommand(SubstanceCommand& command)
{
    SubstanceState* state = static_cast<SubstanceState*>(command.pointer);
    switch (command.op)
    {
    case kSubstanceCommandRegisterHandle:
        RegisterHandleMaterial(static_cast<SubstanceHandle*>(command.pointer), command.materialID);
        break;
    case kSubstanceCommandRelease:
        if (state->linked != nullptr)
            SetSubstanceBudget(state->linked, false);
        DestroyState(state);
        break;
    case kSubstanceCommandError:
    {
        ProceduralMaterial* material = FindMaterial(command.materialID);
        ErrorStringObject(FormatString("%s Material(%s) Error Code (%u)", static_cast<const char*>(command.pointer),
                                       material != nullptr ? material->GetName() : "INVALID", command.value)
                              .c_str(),
                          command.materialID);
        break;
    }
    case kSubstanceCommandPackAll:
        PackAll();
        break;
    case kSubstanceCommandEnableGeneration:
        m_GenerationEnabled.store(1, std::memory_order_release);
        break;
    case kSubstanceCommandGenerate:
        RunGeneration(state);
        break;
    case kSubstanceCommandRequeue:
        if (ProceduralMaterial* material = FindMaterial(command.materialID))
            QueueSubstance(*material, true);
        break;
    case kSubstanceCommandQueueForPacking:
        m_PackList.push_back(state);
        break;
    case kSubstanceCommandIntegrateAndQueue:
    case kSubstanceCommandIntegrate:
        if (ProceduralMaterial* material = FindMaterial(state->materialID))
        {
            // Comes first because QueueSubstance reads the material's own state, not this copy. If
            // the material is gone, the copy is just destroyed.
            material->IntegrateState(*state);
            if (command.op == kSubstanceCommandIntegrateAndQueue)
                QueueSubstance(*material, false);
        }
        DestroyState(state);
        break;
    case kSubstanceCommandReleaseHandle:
        substanceHandleRelease(static_cast<SubstanceHandle*>(command.pointer));
        break;
    case kSubstanceCommandResult:
        m_Results[command.materialID].emplace_back(command.textureID, command.output);
        m_OutputsAwaiting.fetch_add(1);
        break;
    // The worker waits on the fence, so the main thread isn't held up.
    case kSubstanceCommandWaitFence:
        if (IsGfxDevicePresent())
            GetGfxDevice().WaitOnCPUFence(command.value);
        m_FencesAwaiting.fetch_sub(1);
        break;
    case kSubstanceCommandCloseRequest:
        if (ProceduralMaterial* material = FindMaterial(command.materialID))
            material->AddGenerationsInFlight(-1);
        break;
    default:
        break;
    }
}

void SubstanceSystem::PackAll()
{
    if (!m_PackList.empty())
        PackSubstances(m_PackList);
    // Once a state is posted, the main thread may integrate and free it at any moment: read what is
    // needed of it before its command goes.
    bool requeue = false;
    const int32_t lastMaterialID = m_PackList.empty() ? 0 : m_PackList.back()->materialID;
    for (SubstanceState* state : m_PackList)
    {
        const int32_t materialID = state->materialID;
        const int32_t behavior = state->m_LoadingBehavior;
        const bool lazy = behavior == kLoadingNone || behavior == kLoadingNoneCached;
        SubstanceCommand command;
        command.pointer = state;
        // Integrated without generation: broken states, and lazy ones in play mode that were not
        // asked for.
        if (state->IsBroken() || ((state->m_Flags & kSubstanceGenerateAnyway) == 0 && IsPlayModeActive() && lazy))
        {
            command.op = kSubstanceCommandIntegrate;
            // A state that failed to pack is never generated: its request ends here.
            if (state->IsBroken())
            {
                Post(command);
                command.op = kSubstanceCommandCloseRequest;
                command.materialID = materialID;
                command.pointer = nullptr;
            }
        }
        else
        {
            command.op = kSubstanceCommandIntegrateAndQueue;
            requeue = requeue || !lazy;
        }
        Post(command);
    }
    // Posted behind the batch, this makes QueueSubstance stage a budget release after the batch's
    // generation requests. One material can stand for the others because states packed together
    // share one linked record.
    if (requeue)
    {
        SubstanceCommand command;
        command.op = kSubstanceCommandRequeue;
        command.materialID = lastMaterialID;
        Post(command);
    }
    m_PackList.clear();
}

void SubstanceSystem::RunGeneration(SubstanceState* state)
{
    // With generation off, the request is still closed, or the material would go on counting it as
    // in flight.
    if (!IsGenerationEnabled())
    {
        SubstanceCommand close;
        close.op = kSubstanceCommandCloseRequest;
        close.materialID = state->materialID;
        Post(close);
        DestroyState(state);
        return;
    }
    m_StateBeingGenerated = state;
    m_GeneratedOutputs.clear();
    const bool generated = GenerateState(*state, m_GeneratedOutputs);

    // The state and its outputs reach the main thread in one dispatch.
    IntegrationLock();
    // Appended by hand because Post takes the same lock, which doesn't nest.
    SubstanceCommand integrate;
    integrate.op = kSubstanceCommandIntegrate;
    integrate.pointer = state;
    m_PendingCommands.fetch_add(1);
    m_IntegrationList.push_back(integrate);
    // On success the result commands take over the buffers, so the map is later cleared without
    // freeing them. On failure the partial outputs are freed, and a close command lowers the count
    // that IntegrateResults would have lowered.
    if (generated)
        for (auto& entry : m_GeneratedOutputs)
        {
            SubstanceCommand result;
            result.op = kSubstanceCommandResult;
            result.materialID = state->materialID;
            result.textureID = entry.first;
            result.output = entry.second;
            m_PendingCommands.fetch_add(1);
            m_IntegrationList.push_back(result);
        }
    else
    {
        for (auto& entry : m_GeneratedOutputs)
            FreeOutput(entry.second);
        SubstanceCommand close;
        close.op = kSubstanceCommandCloseRequest;
        close.materialID = state->materialID;
        m_PendingCommands.fetch_add(1);
        m_IntegrationList.push_back(close);
    }
    m_GeneratedOutputs.clear();
    // Until here the main thread can't take the list, so reading the state's ID above is still
    // valid; afterwards the state may be freed.
    IntegrationUnlock();
    m_StateBeingGenerated = nullptr;
}

// Blocks the worker until ServeTextureInput answers from the main thread. The plain fields are
// written before the flag's release store, and target stays valid because the caller is waiting.
bool SubstanceSystem::RequestTextureInput(int32_t materialID, int32_t textureID, ImageBuffer& target)
{
    m_TextureRequestMaterial = materialID;
    m_TextureRequestTexture = textureID;
    m_TextureRequestTarget = &target;
    m_TextureRequestFlag.store(1, std::memory_order_release);
    m_WaiterSemaphore.WaitForSignal();
    return target.HasData();
}

void SubstanceSystem::ServeTextureInput()
{
    int32_t expected = 1;
    // Turning 1 back into 0 claims the request once, and the acquire side makes the request's
    // fields visible.
    if (!m_TextureRequestFlag.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
        return;
    ImageBuffer& target = *m_TextureRequestTarget;
    Object* object = Object::IDToPointer(m_TextureRequestTexture);
    Texture* texture = object != nullptr && object->Is<Texture>() ? static_cast<Texture*>(object) : nullptr;
    bool extracted = texture != nullptr && target.HasData() && texture->ExtractImage(target, 2, false, 0);
    if (extracted)
    {
        if (texture->GetUsageMode() == 3)
            ConvertNormalMapXYToXYZ(target);
        target.FlipRows();
    }
    else
    {
        ProceduralMaterial* material = FindMaterial(m_TextureRequestMaterial);
        const char* name = material != nullptr ? material->GetName() : "INVALID";
        const bool hasImage = texture != nullptr && texture->GetIsReadable();
        const core::string message =
            hasImage ? FormatString("ProceduralMaterial(%s): Texture input is compressed in undecompressable format, "
                                    "you should switch it to RAW, then reimport the material",
                                    name)
                     : FormatString("ProceduralMaterial(%s): Unexpected error (Texture input is not in RAM), try a "
                                    "reimport",
                                    name);
        ErrorStringObject(message.c_str(), m_TextureRequestTexture);
        target.ClearImage(ColorRGBA32(255, 0, 0, 255), 3);
    }
    // Sent on both paths, because the requester is blocked until it arrives.
    m_WaiterSemaphore.Signal();
}

void SubstanceSystem::IntegrateResults()
{
    int handled = 0;
    // The limit counts materials, not textures, and spreads a large batch of uploads over several
    // calls.
    while (!m_Results.empty() && handled < kMaxIntegrationsPerFrame)
    {
        auto entry = m_Results.begin();
        ProceduralMaterial* material = FindMaterial(entry->first);
        if (material != nullptr)
        {
            for (auto& result : entry->second)
            {
                Object* object = Object::IDToPointer(result.first);
                if (object != nullptr && object->Is<ProceduralTexture>())
                    static_cast<ProceduralTexture*>(object)->UploadGenerated(result.second);
                // Freed and counted down even if the texture is gone, or IsBusy would stay true.
                FreeOutput(result.second);
                m_OutputsAwaiting.fetch_sub(1);
            }
            SubstanceState& state = material->GetState();
            if ((state.m_Flags & kSubstanceAwaitingIntegration) != 0)
            {
                state.m_Flags &= ~uint32_t(kSubstanceAwaitingIntegration);
                if (state.linked != nullptr)
                    state.linked->pendingIntegrations.fetch_sub(1);
            }
            // Once per entry, however many textures it held.
            material->AddGenerationsInFlight(-1);
        }
        else
        {
            for (auto& result : entry->second)
                FreeOutput(result.second);
            m_OutputsAwaiting.fetch_sub(int32_t(entry->second.size()));
        }
        m_Results.erase(entry);
        ++handled;
    }
    // Added when no output is left to upload. The worker then waits on the fence, so IsBusy stays
    // true until that wait has ended.
    if (handled > 0 && m_OutputsAwaiting.load() == 0)
    {
        SubstanceCommand command;
        command.op = kSubstanceCommandWaitFence;
        command.value = IsGfxDevicePresent() ? GetGfxDevice().InsertCPUFence() : 0;
        m_FencesAwaiting.fetch_add(1);
        PostStaging(command);
    }
}

// Packing is staged first so that it can go out with this call's swap, and results are uploaded
// last so that those dispatched in this call can go up at once. A true loading holds back
// animation.
void SubstanceSystem::Update(bool loading)
{
    if (m_PackRequests.exchange(0) > 0)
    {
        SubstanceCommand command;
        command.op = kSubstanceCommandPackAll;
        PostStaging(command);
    }
    int32_t unlocked = 0;
    // A single try: if the worker holds the lock, integration waits for the next call rather than
    // stalling this thread.
    if (m_IntegrationLock.compare_exchange_strong(unlocked, 1, std::memory_order_acquire))
    {
        // Integration may queue new commands; they go to the staging list.
        dynamic_array<SubstanceCommand> list(kMemSubstance);
        // Swapped out so that the handlers run without the lock and the worker can go on posting.
        list.swap(m_IntegrationList);
        IntegrationUnlock();
        Dispatch(list);
    }
    if (!m_StagingList.empty())
    {
        int32_t idle = 0;
        // While the worker is busy the commands stay staged, where QueueSubstance can still merge
        // a newer request into them.
        if (m_WorkerBusy.compare_exchange_strong(idle, 1, std::memory_order_acq_rel))
        {
            m_StagingList.swap(m_WorkerList);
            m_WorkerSemaphore.Signal();
        }
    }
    ServeTextureInput();
    if (!m_Waiting && !loading && IsPlayModeActive())
    {
        TimeManager* time = GetTimeManager();
        const float t = time != nullptr ? float(time->GetCurTime()) : 0.0f;
        // The index stays put after an erase, because the next material has moved into its place.
        for (size_t i = 0; i < m_AnimatedMaterials.size();)
        {
            ProceduralMaterial* material = FindMaterial(m_AnimatedMaterials[i]);
            if (material == nullptr)
            {
                m_AnimatedMaterials.erase(m_AnimatedMaterials.begin() + i);
                continue;
            }
            material->UpdateAnimation(t);
            ++i;
        }
    }
    IntegrateResults();
}
