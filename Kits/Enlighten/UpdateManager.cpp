/*
 * Keeps the systems, probe sets, lights and environments that the CPU solver works on, and changes
 * them through a queue of commands. A public call builds a command, EnqueueCommand copies it into
 * a block, and DrainCommands runs the blocks one at a time on the worker, where the Worker
 * functions edit the arrays. Update queues a pass like any other command, so a pass sees the
 * changes queued before it and none queued after. The mutex guards only the queue and its flags;
 * the arrays have no lock because they are touched from the worker, or from the caller once the
 * worker is idle or stopped.
 */
#include "Kits/Enlighten/UpdateManager.h"

#include "Kits/Enlighten/SolverPass.h"
#include "Runtime/Core/Threads/Thread.h"

#include <cstring>

namespace Enlighten
{
namespace
{
// Both halves must match. The arrays below are searched linearly with this test.
bool SameId(const Geo::GeoGuid& a, const Geo::GeoGuid& b)
{
    return a.A == b.A && a.B == b.B;
}

// Appends to an array in kit memory, doubling its capacity; false when the allocator fails.
template <typename T> bool Append(T*& items, int32_t& count, int32_t& capacity, const T& value)
{
    // Capacity goes 0, 8, 16, 32 and so on. When the allocation fails, the old array, count and
    // capacity are still intact, so the caller only has to deal with the value it could not store.
    if (count == capacity)
    {
        const int32_t grown = capacity == 0 ? 8 : capacity * 2;
        T* larger = static_cast<T*>(Geo::GeoAlignedMalloc(sizeof(T) * size_t(grown), 16, "UpdateManagerList"));
        if (larger == nullptr)
            return false;
        for (int32_t i = 0; i < count; ++i)
            new (&larger[i]) T(items[i]);
        // The old block goes before value is stored, so value must not refer to an element of
        // items.
        Geo::GeoAlignedFree(items);
        items = larger;
        capacity = grown;
    }
    new (&items[count++]) T(value);
    return true;
}

// Removes entry i, keeping the order of the others (passes solve in the order of addition).
template <typename T> void RemoveAt(T* items, int32_t& count, int32_t i)
{
    // With entries a, b, c, d and i = 1, c and d each move down one slot and the count becomes 3.
    // The last slot keeps a stale copy that the count hides, and nothing is destroyed here, so a
    // caller that owns the entry saves its pointer first.
    for (int32_t j = i + 1; j < count; ++j)
        items[j - 1] = items[j];
    --count;
}

// A change the manager makes on itself, carried by one command type.
template <typename Param> using WorkerCall = void (MultithreadCpuUpdateManager::*)(Param);
} // namespace

// The commands of the manager's own operations.
class ManagerCommand : public Command
{
public:
    enum Kind
    {
        kAddSystem,
        kRemoveSystem,
        kAddProbeSet,
        kRemoveProbeSet,
        kRemoveLight,
        kSetEnvironment,
        kRemoveEnvironment,
        kReleaseSpace,
        kSolveParameters,
        kUpdateEverything,
        kUpdateCounter,
        kPass,
    };
    explicit ManagerCommand(Kind kind) : m_Kind(kind) {}
    void Execute(MultithreadCpuUpdateManager& m) override
    {
        switch (m_Kind)
        {
        case kAddSystem:
            m.WorkerAddSystem(m_System);
            break;
        case kRemoveSystem:
            m.WorkerRemoveSystem(m_Id);
            break;
        case kAddProbeSet:
            m.WorkerAddProbeSet(m_ProbeSet);
            break;
        case kRemoveProbeSet:
            m.WorkerRemoveProbeSet(m_Id);
            break;
        case kRemoveLight:
            m.WorkerRemoveLight(m_Id);
            break;
        case kSetEnvironment:
            m.WorkerSetEnvironment(m_Environment);
            break;
        case kRemoveEnvironment:
            m.WorkerRemoveEnvironment(m_Id);
            break;
        case kReleaseSpace:
            m.WorkerReleaseSpace(m_Space);
            break;
        case kSolveParameters:
            m.WorkerSetSolveParameters(m_Parameters);
            break;
        case kUpdateEverything:
            m.WorkerUpdateEverything();
            break;
        case kUpdateCounter:
            m.WorkerSetUpdateCounter(m_Counter);
            break;
        case kPass:
            m.WorkerRunPass();
            break;
        }
    }

    Kind m_Kind;
    Geo::GeoGuid m_Id = {0, 0};
    BaseSystem* m_System = nullptr;
    BaseProbeSet* m_ProbeSet = nullptr;
    MultithreadCpuUpdateManager::Environment* m_Environment = nullptr;
    RadSystemSolutionSpace* m_Space = nullptr;
    SolveParameters m_Parameters;
    int32_t m_Counter = 0;
};

// Sits at the start of each command block and links the queue. Freeing the header frees the
// command's memory too, so the command's destructor has to run first.
struct MultithreadCpuUpdateManager::CommandHeader
{
    CommandHeader* m_Next;
    Command* m_Command;
};

bool IsValidOutput(const RadSystemSolutionSpace* space)
{
    // The acquire load lets a thread that sees a count above zero also see what the solver wrote
    // before raising it with release order.
    return space != nullptr && space->m_SolvedPasses.load(std::memory_order_acquire) > 0;
}

void BaseSystem::SetAlbedoData(SystemAlbedoData data)
{
    // The data is stored even when it is not flagged as changed; the flag only decides whether a
    // system whose update counter has reached 0 is solved again.
    m_Albedo = data;
    if (data.m_Changed)
        m_NeedsUpdate = true;
}

void BaseSystem::SetSolutionSpace(RadSystemSolutionSpace* space)
{
    m_Space = space;
    // A new space holds nothing from this system yet, so one solve is forced even if the counter
    // has run out.
    m_NeedsUpdate = true;
}

// Keeps two views of the space: m_OwnerSpace changes at once for the owner's thread, m_Space when
// the worker reaches the command. The command finds the system by id and does nothing if it is not
// held, so AddSystem has to be queued first.
void BaseSystem::GiveSolutionSpace(MultithreadCpuUpdateManager& manager, RadSystemSolutionSpace* space)
{
    m_OwnerSpace = space;
    manager.EnqueueCommand(
        SetParameterCommand<BaseSystem, RadSystemSolutionSpace*>(m_Id, &BaseSystem::SetSolutionSpace, space));
}

CpuSystem::~CpuSystem()
{
    // Only the solver's lighting buffer belongs to the system. Its solution space outlives it and
    // is released separately.
    Geo::GeoAlignedFree(m_InputLighting);
}

void CpuSystem::CommitOutput()
{
    // A system may have lost its space, or a solve may have written nothing; in both cases there
    // is nothing to finalise.
    if (m_Space != nullptr && m_Space->HasNewOutput())
        m_Space->FinaliseOutput();
}

BaseProbeSet::~BaseProbeSet()
{
    // Frees the private solve buffer only; m_Output and m_Positions are the caller's memory.
    Geo::GeoAlignedFree(m_Solved);
}

MultithreadCpuUpdateManager::MultithreadCpuUpdateManager(const UpdateManagerProperties& properties)
    : m_Properties(properties)
{
    // The group is started before the worker exists, so its threads are ready for the first pass.
    if (m_Properties.m_ThreadGroup != nullptr)
        m_Properties.m_ThreadGroup->Start();
    m_Thread = Geo::GeoNew<Thread>("EnlightenSolverThread");
    if (m_Thread == nullptr)
        return;
    m_Thread->SetName("EnlightenSolver");
    // If the thread could not be created or started, m_WorkerRunning stays false and
    // EnqueueCommand carries out each command on the caller's thread instead.
    m_WorkerRunning = m_Thread->Run(&WorkerThreadMain, this);
}

void MultithreadCpuUpdateManager::Release()
{
    // Pairs with CreateUpdateManager, which builds the object by placement new in kit memory:
    // destroy first, then free the block. The pointer is dead after this call.
    this->~MultithreadCpuUpdateManager();
    Geo::GeoAlignedFree(this);
}

MultithreadCpuUpdateManager::~MultithreadCpuUpdateManager()
{
    // The order matters: the worker drains its queue, which may still contain passes that need the
    // thread group and the arrays, so both must survive until it has left.
    StopWorkerThread();
    Geo::GeoDelete(m_Thread);
    StopThreadGroup();
    for (int32_t i = 0; i < m_SystemCount; ++i)
    {
        // The space is read before the system is deleted, since the pointer lives in the system.
        // Each space is released once per system holding it, so two systems must not share one.
        RadSystemSolutionSpace* space = m_Systems[i]->m_Space;
        DeleteSystem(m_Systems[i]);
        ReleaseSystemSolutionSpace(space);
    }
    for (int32_t i = 0; i < m_ProbeSetCount; ++i)
        DeleteProbeSet(m_ProbeSets[i]);
    for (int32_t i = 0; i < m_EnvironmentCount; ++i)
    {
        Geo::GeoAlignedFree(m_Environments[i]->m_Data);
        Geo::GeoAlignedFree(m_Environments[i]);
    }
    Geo::GeoAlignedFree(m_Systems);
    Geo::GeoAlignedFree(m_ProbeSets);
    Geo::GeoAlignedFree(m_Lights);
    Geo::GeoAlignedFree(m_Environments);
}

void MultithreadCpuUpdateManager::StopThreadGroup()
{
    if (m_Properties.m_ThreadGroup == nullptr)
        return;
    m_Properties.m_ThreadGroup->Stop();
    m_Properties.m_ThreadGroup->Release();
    m_Properties.m_ThreadGroup = nullptr;
}

void* MultithreadCpuUpdateManager::ReserveCommand(size_t payloadSize)
{
    // One block: the header, then the payload at the next 16-byte boundary.
    const size_t headerSize = (sizeof(CommandHeader) + 15) & ~size_t(15);
    uint8_t* block = static_cast<uint8_t*>(Geo::GeoAlignedMalloc(headerSize + payloadSize, 16, "UpdateCommand"));
    return block != nullptr ? block + headerSize : nullptr;
}

void MultithreadCpuUpdateManager::CommitCommand(Command* command)
{
    const size_t headerSize = (sizeof(CommandHeader) + 15) & ~size_t(15);
    // Finds the header from the command's address, which relies on the Command base lying at the
    // very start of the payload.
    CommandHeader* header = reinterpret_cast<CommandHeader*>(reinterpret_cast<uint8_t*>(command) - headerSize);
    header->m_Next = nullptr;
    header->m_Command = command;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // An empty queue has both ends null, so the new block becomes the first as well as the
        // last; otherwise it is linked behind the last one, which keeps commands in order.
        if (m_Last != nullptr)
            m_Last->m_Next = header;
        else
            m_First = header;
        m_Last = header;
    }
    m_Wake.notify_one();
}

void* MultithreadCpuUpdateManager::WorkerThreadMain(void* self)
{
    static_cast<MultithreadCpuUpdateManager*>(self)->DrainCommands();
    return nullptr;
}

void MultithreadCpuUpdateManager::DrainCommands()
{
    // The lock is held except while a command runs, so the owner can go on queuing during a long
    // pass.
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;)
    {
        // The wait ends for work or for quitting, and work is tested first below, so a quit
        // request does not drop queued commands.
        m_Wake.wait(lock, [this] { return m_First != nullptr || m_Quit; });
        if (m_First == nullptr)
            break; // quit with nothing left to run
        CommandHeader* header = m_First;
        m_First = header->m_Next;
        if (m_First == nullptr)
            m_Last = nullptr;
        // Covers the time when the command has left the queue but has not finished; without it
        // FlushCommands would see an empty queue and return too early.
        m_Executing = true;
        lock.unlock();
        header->m_Command->Execute(*this);
        header->m_Command->~Command();
        Geo::GeoAlignedFree(header);
        lock.lock();
        m_Executing = false;
        if (m_First == nullptr)
            m_Idle.notify_all();
    }
    m_Idle.notify_all();
}

// Waits until the queue is empty and no command is running. Without a worker there is nothing to
// wait for, as commands ran when they were issued. A command must not call this on the worker:
// m_Executing would stay true and the wait would not end.
void MultithreadCpuUpdateManager::FlushCommands()
{
    if (!m_WorkerRunning)
        return;
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Idle.wait(lock, [this] { return m_First == nullptr && !m_Executing; });
}

void MultithreadCpuUpdateManager::StopWorkerThread()
{
    if (!m_WorkerRunning)
        return;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Set under the mutex so that the worker cannot test the flag, miss the change and then go
        // to sleep after the notification.
        m_Quit = true;
    }
    m_Wake.notify_one();
    // The worker runs what is queued before it leaves.
    m_Thread->WaitForExit(kThreadWaitNone);
    // From here on commands run directly on the caller's thread, so the manager can still be used
    // after the worker has stopped.
    m_WorkerRunning = false;
}

void MultithreadCpuUpdateManager::Update()
{
    // Busy is raised before the pass is queued. In the other order a fast worker could finish and
    // clear the flag first, and the late store would leave the manager busy with no pass pending.
    m_Busy.store(true, std::memory_order_release);
    EnqueueCommand(ManagerCommand(ManagerCommand::kPass));
}

bool MultithreadCpuUpdateManager::HasSystem(Geo::GeoGuid id)
{
    // The array belongs to the worker, so the caller may search it only once everything queued has
    // run; this also makes an AddSystem issued just before count.
    FlushCommands();
    return WorkerFindSystem(id) != nullptr;
}

RadSystemSolutionSpace*
MultithreadCpuUpdateManager::AllocateSystemSolutionSpace(const RadSystemCore* core, IGpuTexture* irradiance,
                                                         IGpuTexture* directionality, IGpuTexture* third,
                                                         IGpuTexture* fourth, int32_t irradianceFormat)
{
    // On a null result the textures remain the caller's. On success the space holds them, and
    // ReleaseSystemSolutionSpace calls Release on each.
    if (core == nullptr || (irradianceFormat != kIrradianceOutputRGB9E5 && irradianceFormat != kIrradianceOutputRGBM8))
        return nullptr;
    RadSystemSolutionSpace* space = Geo::GeoNew<RadSystemSolutionSpace>("RadSystemSolutionSpace");
    if (space == nullptr)
        return nullptr;
    space->m_Core = core;
    space->m_Textures[0] = irradiance;
    space->m_Textures[1] = directionality;
    space->m_Textures[2] = third;
    space->m_Textures[3] = fourth;
    space->m_IrradianceFormat = irradianceFormat;
    return space;
}

void MultithreadCpuUpdateManager::ReleaseSystemSolutionSpace(RadSystemSolutionSpace* space)
{
    if (space == nullptr)
        return;
    for (IGpuTexture* texture : space->m_Textures)
        if (texture != nullptr)
            texture->Release();
    Geo::GeoDelete(space);
}

BaseSystem* MultithreadCpuUpdateManager::AllocateSystem(const InputWorkspace* workspace,
                                                        const VisibilityData* visibility, int32_t /*flags*/)
{
    // A null visibility is accepted here; only the workspace is required, because the system takes
    // its id from it.
    if (workspace == nullptr)
        return nullptr;
    CpuSystem* system = CreateSystem();
    if (system == nullptr)
        return nullptr;
    // The new system has no solution space, so passes skip it until one is given. It starts marked
    // for update with a counter of -1, and is then solved in every pass.
    system->m_Id = workspace->m_SystemId;
    system->m_InputWorkspace = workspace;
    system->m_Visibility = visibility;
    return system;
}

// Creation and DestroySystem form a pair: a subclass that allocates differently must override
// both.
CpuSystem* MultithreadCpuUpdateManager::CreateSystem()
{
    return Geo::GeoNew<CpuSystem>("CpuSystem");
}

void MultithreadCpuUpdateManager::DestroySystem(CpuSystem* system)
{
    Geo::GeoDelete(system);
}

void MultithreadCpuUpdateManager::DeleteSystem(BaseSystem* system)
{
    // The cast holds because systems come from CreateSystem, which returns a CpuSystem.
    if (system != nullptr)
        DestroySystem(static_cast<CpuSystem*>(system));
}

BaseProbeSet* MultithreadCpuUpdateManager::AllocateProbeSet(const RadProbeSetCore* core, int32_t /*flags*/,
                                                            const float* positions, int32_t outputKind, float* output,
                                                            size_t outputBytes)
{
    if (core == nullptr || outputKind != kProbeOutputSH)
        return nullptr;
    const int32_t count = GetProbeCount(*core);
    // 27 floats take 108 bytes per probe, so 10 probes need 1080 bytes. A negative count would
    // wrap here, but the next test rejects it before the size is compared.
    const size_t needed = size_t(count) * kProbeOutputFloats * sizeof(float);
    if (count < 0 || (count > 0 && (positions == nullptr || output == nullptr)) || outputBytes < needed)
        return nullptr;
    BaseProbeSet* probeSet = Geo::GeoNew<BaseProbeSet>("BaseProbeSet");
    if (probeSet == nullptr)
        return nullptr;
    probeSet->m_Id = core->m_Header.m_ProbeSetId;
    probeSet->m_Core = core;
    probeSet->m_Positions = positions;
    probeSet->m_ProbeCount = count;
    probeSet->m_Output = output;
    // A set without probes is valid and has no solve buffer; PublishProbeOutput checks for that.
    if (count > 0)
    {
        probeSet->m_Solved = static_cast<float*>(Geo::GeoAlignedMalloc(needed, 16, "ProbeSetSolution"));
        if (probeSet->m_Solved == nullptr)
        {
            Geo::GeoDelete(probeSet);
            return nullptr;
        }
        memset(probeSet->m_Solved, 0, needed);
    }
    return probeSet;
}

void MultithreadCpuUpdateManager::DeleteProbeSet(BaseProbeSet* probeSet)
{
    Geo::GeoDelete(probeSet);
}

bool MultithreadCpuUpdateManager::PublishProbeOutput(BaseProbeSet* probeSet)
{
    // While a pass is pending or running the worker may be writing m_Solved, so nothing is copied.
    if (probeSet == nullptr || IsBusy())
        return false;
    const int32_t solved = probeSet->GetUpdateCount();
    // Both counts start at 0, so nothing is published before the first solve. If two passes ran
    // since the last call, say 3 against 1, the latest result is copied once and the count jumps
    // to 3.
    if (solved == probeSet->m_PublishedCount || probeSet->m_Solved == nullptr)
        return false;
    probeSet->m_PublishedCount = solved;
    memcpy(probeSet->m_Output, probeSet->m_Solved, size_t(probeSet->m_ProbeCount) * kProbeOutputFloats * sizeof(float));
    return true;
}

void MultithreadCpuUpdateManager::SetSolveParameters(const SolveParameters& parameters)
{
    ManagerCommand command(ManagerCommand::kSolveParameters);
    command.m_Parameters = parameters;
    EnqueueCommand(command);
}

bool MultithreadCpuUpdateManager::AddSystem(BaseSystem* system)
{
    if (system == nullptr)
        return false;
    ManagerCommand command(ManagerCommand::kAddSystem);
    command.m_System = system;
    EnqueueCommand(command);
    return true;
}

bool MultithreadCpuUpdateManager::AddProbeSet(BaseProbeSet* probeSet)
{
    // False means the caller still owns the set; after true it belongs to the manager and must not
    // be deleted by the caller.
    if (probeSet == nullptr || m_Properties.m_UseProbeSetLod)
        return false;
    ManagerCommand command(ManagerCommand::kAddProbeSet);
    command.m_ProbeSet = probeSet;
    EnqueueCommand(command);
    return true;
}

void MultithreadCpuUpdateManager::RemoveSystem(Geo::GeoGuid id, int32_t /*flags*/)
{
    ManagerCommand command(ManagerCommand::kRemoveSystem);
    command.m_Id = id;
    EnqueueCommand(command);
}

void MultithreadCpuUpdateManager::RemoveProbeSet(Geo::GeoGuid id, int32_t /*flags*/)
{
    ManagerCommand command(ManagerCommand::kRemoveProbeSet);
    command.m_Id = id;
    EnqueueCommand(command);
}

void MultithreadCpuUpdateManager::RemoveLight(Geo::GeoGuid id)
{
    ManagerCommand command(ManagerCommand::kRemoveLight);
    command.m_Id = id;
    EnqueueCommand(command);
}

void MultithreadCpuUpdateManager::RemoveEnvironment(Geo::GeoGuid id)
{
    ManagerCommand command(ManagerCommand::kRemoveEnvironment);
    command.m_Id = id;
    EnqueueCommand(command);
}

// Each space gets its own command, so passes queued earlier can still write into it before it is
// freed. The pointer array itself is read only during this call.
void MultithreadCpuUpdateManager::ReleaseSolutionSpaces(RadSystemSolutionSpace* const* spaces, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        if (spaces[i] == nullptr)
            continue;
        ManagerCommand command(ManagerCommand::kReleaseSpace);
        command.m_Space = spaces[i];
        EnqueueCommand(command);
    }
}

void MultithreadCpuUpdateManager::SetEnvironment(Geo::GeoGuid id, int32_t resolution, const float* data)
{
    if (resolution <= 0 || resolution > 256 || data == nullptr)
        return;
    // The texels are copied now, so the caller may refill its buffer at once.
    Environment* environment = Geo::GeoNew<Environment>("Environment");
    // Six faces of four floats per texel: resolution 16 gives 6 * 16 * 16 * 4 = 6144 floats. The
    // limit of 256 keeps the copy at 6 MiB or less.
    const size_t floats = size_t(6) * size_t(resolution) * size_t(resolution) * 4;
    float* copy = static_cast<float*>(Geo::GeoAlignedMalloc(floats * sizeof(float), 16, "EnvironmentTexels"));
    // Either allocation may have failed, so both are given back. No command is queued, and an
    // environment already held under this id stays in use.
    if (environment == nullptr || copy == nullptr)
    {
        Geo::GeoAlignedFree(copy);
        Geo::GeoDelete(environment);
        return;
    }
    memcpy(copy, data, floats * sizeof(float));
    environment->m_Id = id;
    environment->m_Resolution = resolution;
    environment->m_Data = copy;
    // Runs on the caller's thread, before the worker can see the environment.
    ProjectEnvironment(*environment);
    ManagerCommand command(ManagerCommand::kSetEnvironment);
    command.m_Environment = environment;
    EnqueueCommand(command);
}

void MultithreadCpuUpdateManager::UpdateEverything()
{
    EnqueueCommand(ManagerCommand(ManagerCommand::kUpdateEverything));
}

void MultithreadCpuUpdateManager::SetUpdateCounter(int32_t counter)
{
    ManagerCommand command(ManagerCommand::kUpdateCounter);
    command.m_Counter = counter;
    EnqueueCommand(command);
}

BaseSystem* MultithreadCpuUpdateManager::WorkerFindSystem(Geo::GeoGuid id)
{
    for (int32_t i = 0; i < m_SystemCount; ++i)
        if (SameId(m_Systems[i]->m_Id, id))
            return m_Systems[i];
    return nullptr;
}

BaseProbeSet* MultithreadCpuUpdateManager::WorkerFindProbeSet(Geo::GeoGuid id)
{
    for (int32_t i = 0; i < m_ProbeSetCount; ++i)
        if (SameId(m_ProbeSets[i]->m_Id, id))
            return m_ProbeSets[i];
    return nullptr;
}

void MultithreadCpuUpdateManager::WorkerAddSystem(BaseSystem* system)
{
    // A system of an id already held replaces it.
    WorkerRemoveSystem(system->m_Id);
    // The manager already owns the system, so it deletes it when the array cannot grow; the one it
    // was to replace is gone by then.
    if (!Append(m_Systems, m_SystemCount, m_SystemCapacity, system))
        DeleteSystem(system);
}

void MultithreadCpuUpdateManager::WorkerRemoveSystem(Geo::GeoGuid id)
{
    for (int32_t i = 0; i < m_SystemCount; ++i)
        if (SameId(m_Systems[i]->m_Id, id))
        {
            // Saved before RemoveAt, which puts the next entry into slot i. The system's solution
            // space is not freed here; that takes ReleaseSolutionSpaces.
            BaseSystem* system = m_Systems[i];
            RemoveAt(m_Systems, m_SystemCount, i);
            DeleteSystem(system);
            return;
        }
}

void MultithreadCpuUpdateManager::WorkerAddProbeSet(BaseProbeSet* probeSet)
{
    // Same steps as for systems: an older set of this id is deleted, the new one goes last, and it
    // is deleted if it cannot be stored.
    WorkerRemoveProbeSet(probeSet->m_Id);
    if (!Append(m_ProbeSets, m_ProbeSetCount, m_ProbeSetCapacity, probeSet))
        DeleteProbeSet(probeSet);
}

void MultithreadCpuUpdateManager::WorkerRemoveProbeSet(Geo::GeoGuid id)
{
    for (int32_t i = 0; i < m_ProbeSetCount; ++i)
        if (SameId(m_ProbeSets[i]->m_Id, id))
        {
            BaseProbeSet* probeSet = m_ProbeSets[i];
            RemoveAt(m_ProbeSets, m_ProbeSetCount, i);
            DeleteProbeSet(probeSet);
            return;
        }
}

void MultithreadCpuUpdateManager::WorkerSetLight(const InputLight& light)
{
    for (int32_t i = 0; i < m_LightCount; ++i)
        if (SameId(m_Lights[i].m_Id, light.m_Id))
        {
            // A known light is overwritten in place and keeps its position. Lights are stored by
            // value, so there is no object to free. Nothing is marked for update: a system with
            // counter 0 uses the change the next time it is solved.
            m_Lights[i] = light;
            return;
        }
    Append(m_Lights, m_LightCount, m_LightCapacity, light);
}

void MultithreadCpuUpdateManager::WorkerRemoveLight(Geo::GeoGuid id)
{
    for (int32_t i = 0; i < m_LightCount; ++i)
        if (SameId(m_Lights[i].m_Id, id))
        {
            RemoveAt(m_Lights, m_LightCount, i);
            return;
        }
}

void MultithreadCpuUpdateManager::WorkerSetEnvironment(Environment* environment)
{
    // The old environment is freed, not edited. Systems and probe sets refer to environments by id
    // and look them up in each pass, so no pointer to the old one needs correcting.
    WorkerRemoveEnvironment(environment->m_Id);
    if (!Append(m_Environments, m_EnvironmentCount, m_EnvironmentCapacity, environment))
    {
        Geo::GeoAlignedFree(environment->m_Data);
        Geo::GeoDelete(environment);
    }
}

void MultithreadCpuUpdateManager::WorkerRemoveEnvironment(Geo::GeoGuid id)
{
    for (int32_t i = 0; i < m_EnvironmentCount; ++i)
        if (SameId(m_Environments[i]->m_Id, id))
        {
            Environment* environment = m_Environments[i];
            RemoveAt(m_Environments, m_EnvironmentCount, i);
            Geo::GeoAlignedFree(environment->m_Data);
            Geo::GeoDelete(environment);
            return;
        }
}

const MultithreadCpuUpdateManager::Environment*
MultithreadCpuUpdateManager::WorkerFindEnvironment(Geo::GeoGuid id) const
{
    // Null is an ordinary result, for an id never set or since removed, and WorkerRunPass hands it
    // on to the pass.
    for (int32_t i = 0; i < m_EnvironmentCount; ++i)
        if (SameId(m_Environments[i]->m_Id, id))
            return m_Environments[i];
    return nullptr;
}

void MultithreadCpuUpdateManager::WorkerReleaseSpace(RadSystemSolutionSpace* space)
{
    // Every reference is cleared before the space is freed, so later passes skip those systems.
    // m_OwnerSpace is left alone, as it belongs to the owner's thread.
    for (int32_t i = 0; i < m_SystemCount; ++i)
        if (m_Systems[i]->m_Space == space)
            m_Systems[i]->m_Space = nullptr;
    ReleaseSystemSolutionSpace(space);
}

void MultithreadCpuUpdateManager::WorkerSetSolveParameters(const SolveParameters& parameters)
{
    // Setting equal parameters again costs nothing; a real change makes every earlier result out
    // of date, so everything is solved again.
    if (parameters == m_SolveParameters)
        return;
    m_SolveParameters = parameters;
    WorkerUpdateEverything();
}

void MultithreadCpuUpdateManager::WorkerUpdateEverything()
{
    for (int32_t i = 0; i < m_SystemCount; ++i)
        m_Systems[i]->m_NeedsUpdate = true;
    for (int32_t i = 0; i < m_ProbeSetCount; ++i)
        m_ProbeSets[i]->m_NeedsUpdate = true;
}

// A counter of -1 solves in every pass, and a positive one for that many passes: 3 goes to 2, 1
// and 0. At 0 an item is solved only when m_NeedsUpdate is set. Items added later start at -1
// whatever was set here.
void MultithreadCpuUpdateManager::WorkerSetUpdateCounter(int32_t counter)
{
    for (int32_t i = 0; i < m_SystemCount; ++i)
        m_Systems[i]->m_UpdateCounter = counter;
    for (int32_t i = 0; i < m_ProbeSetCount; ++i)
        m_ProbeSets[i]->m_UpdateCounter = counter;
}

void MultithreadCpuUpdateManager::WorkerRunPass()
{
    SolverPass pass(*this, m_Properties, m_SolveParameters);
    for (int32_t i = 0; i < m_SystemCount; ++i)
    {
        BaseSystem* system = m_Systems[i];
        // A system without a space keeps its m_NeedsUpdate flag, so it is solved in the first pass
        // after it gets one.
        if (system->m_Space != nullptr && (system->m_NeedsUpdate || system->m_UpdateCounter != 0))
            pass.AddSystem(system, WorkerFindEnvironment(system->m_EnvironmentId));
    }
    for (int32_t i = 0; i < m_ProbeSetCount; ++i)
    {
        BaseProbeSet* probeSet = m_ProbeSets[i];
        // Probe sets solve into their own buffer, so they need no space to take part.
        if (probeSet->m_NeedsUpdate || probeSet->m_UpdateCounter != 0)
            pass.AddProbeSet(probeSet, WorkerFindEnvironment(probeSet->m_EnvironmentId));
    }
    pass.SetLights(m_Lights, m_LightCount);
    pass.Run(m_Properties.m_ThreadGroup);
    // Each system finalises its output once every texel of the pass is written.
    for (int32_t i = 0; i < pass.GetSystemCount(); ++i)
    {
        CpuSystem* system = static_cast<CpuSystem*>(pass.GetSystem(i));
        system->m_NeedsUpdate = false;
        // Only positive counters run down; -1 stays as it is and keeps the system in every pass.
        if (system->m_UpdateCounter > 0)
            --system->m_UpdateCounter;
        system->CommitOutput();
    }
    for (int32_t i = 0; i < pass.GetProbeSetCount(); ++i)
    {
        BaseProbeSet* probeSet = pass.GetProbeSet(i);
        probeSet->m_NeedsUpdate = false;
        if (probeSet->m_UpdateCounter > 0)
            --probeSet->m_UpdateCounter;
        // Raised after the solve, with release order, so a thread that reads the new count through
        // GetUpdateCount also sees the coefficients behind it.
        probeSet->m_UpdateCount.fetch_add(1, std::memory_order_release);
    }
    ++m_PassCount;
    // Must stay the last step: once the owner sees false it may read the textures and copy probe
    // results, so every commit and count has to be done by then.
    m_Busy.store(false, std::memory_order_release);
}

// Reads worker-side data, so it should be queued through WorkerFunctionParameterCommand, whose
// function type it fits. The destination and count pointers must then stay valid until the command
// has run.
void CopyInputLightingBuffer(MultithreadCpuUpdateManager& manager, const CopyInputLightingBufferInfo& info)
{
    int32_t copied = 0;
    const BaseSystem* system = manager.WorkerFindSystem(info.m_SystemId);
    if (system != nullptr && info.m_Destination != nullptr)
    {
        copied = system->m_InputLightingCount;
        // Cuts to whole clusters: with 5 clusters and room for 10 floats, 20 exceeds 10 and 10 / 4
        // = 2 clusters are copied.
        if (copied * 4 > info.m_Capacity)
            copied = info.m_Capacity / 4;
        if (copied > 0)
            memcpy(info.m_Destination, system->m_InputLighting, size_t(copied) * 4 * sizeof(float));
    }
    // Written even when nothing was copied, so the caller gets 0 and not an old value.
    if (info.m_Count != nullptr)
        *info.m_Count = copied;
}
} // namespace Enlighten
