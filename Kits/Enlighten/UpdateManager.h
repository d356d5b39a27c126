#pragma once
// The kit's solver side: systems and probe sets made from their precomputed data, the solution
// spaces that hold a system's output textures, and the multithreaded CPU update manager whose
// worker thread ("EnlightenSolver") drains a command queue and runs solver passes, splitting each
// pass over the caller's thread group.
//
// Threads: the owner creates, feeds and releases the update manager on one thread (the main
// thread). Every change reaches the worker as a queued command, carried out in order; while the
// worker is stopped (or was never started) a command is carried out at once on the caller's
// thread. Flush returns once every command queued so far has run. A solver pass writes the
// output texels through the solution spaces' texture updaters and each system's output commit
// runs on the worker after the whole pass; IsBusy goes false (with release order) only after
// that, so an owner that reads the output only while IsBusy is false (acquire) sees it whole.
// Probe-set coefficients are solved into the probe set's own buffer and copied into the
// owner's output by PublishProbeOutput on the owner's thread, while the manager is not busy.
//
// Ownership: the manager owns the systems, probe sets and solution spaces it allocates once they
// are added (and frees those removed or released), the thread group of its properties and the
// environments. The precomputed data handed in stays the caller's and must outlive its use.
// Memory through the kit allocator. Failure: null or false results, nothing thrown.

#include "Kits/Enlighten/EnlightenData.h"
#include "Kits/Enlighten/GeoCore.h"
#include "Kits/Enlighten/GpuTexture.h"
#include "Kits/Enlighten/InputLighting.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <type_traits>

class Thread;

namespace Enlighten
{
class MultithreadCpuUpdateManager;
struct SolverPass;

// Irradiance output formats of a solution space.
enum : int32_t
{
    kIrradianceOutputRGB9E5 = 5,
    kIrradianceOutputRGBM8 = 6,
};
// Texture formats an output texture updater is asked for.
enum : int32_t
{
    kOutputTextureRGBA8 = 3,
    kOutputTextureRGB9E5 = 11,
};
// The range of the 8-bit RGBM irradiance encoding.
constexpr float kRGBMRange = 5.0f;
// Output kind of a probe set: one SH L2 record of 27 floats (9 per colour channel) per probe.
constexpr int32_t kProbeOutputSH = 9;
constexpr int32_t kProbeOutputFloats = 27;

uint32_t PackRGB9E5(float r, float g, float b);
void UnpackRGB9E5(uint32_t packed, float rgb[3]);

// One task of a solver pass handed to a thread of the thread group; RunTask carries out one
// unit of it and answers whether more units remain. A limiter, when set, can end the task loop
// early; the pass then finishes the remaining units itself.
class ITaskLimiter
{
public:
    virtual ~ITaskLimiter() {}
    virtual bool ShouldStop() = 0;
};
struct TaskItem
{
    SolverPass* m_Pass = nullptr;
    ITaskLimiter* m_Limiter = nullptr;
};
bool RunTask(TaskItem& item);

// The threads a pass is split over. Execute runs items[i] on thread i and returns when all have
// finished; the update manager calls it from its worker thread only.
class IThreadGroup
{
public:
    virtual void Release() = 0;
    virtual ~IThreadGroup() {}
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual int32_t GetNumThreads() const = 0;
    virtual void Execute(TaskItem* const* items) = 0;
};

struct UpdateManagerProperties
{
    int32_t m_IrradianceOutputFormat = kIrradianceOutputRGBM8;
    int32_t m_CubemapOutputFormat = 0;
    int32_t m_OutputFormatByteOrder = 0;
    // 0 non-directional, 1 directional: whether the directionality output is written.
    int32_t m_SolveType = 0;
    int32_t m_MaxSystemsPerTask = 0;
    IThreadGroup* m_ThreadGroup = nullptr;
    uint64_t m_WorkerThreadAffinity = 0;
    void* m_StatsProfile = nullptr;
    void* m_ThreadCreationCommand = nullptr;
    ITaskLimiter* m_Limiter = nullptr;
    int32_t m_InputLightingPrecisionHint = 0;
    bool m_UseEntireProbeSetSolver = false;
    bool m_UseProbeSetLod = false;
};

// A system's output: up to four textures (irradiance, directionality, two unused) the solver
// writes through their updaters.
class RadSystemSolutionSpace
{
public:
    const RadSystemCore* GetCore() const { return m_Core; }
    IGpuTexture* GetTexture(int index) const { return m_Textures[index]; }
    // Set by a solve that wrote output, cleared by FinaliseOutput (both on the worker thread).
    bool HasNewOutput() const { return m_HasNewOutput; }
    void FinaliseOutput() { m_HasNewOutput = false; }
    // Whether the last solve wrote valid output k (0 irradiance, 1 directionality).
    bool IsOutputValid(int output) const { return output >= 0 && output < 2 && m_Valid[output]; }

private:
    friend class MultithreadCpuUpdateManager;
    friend struct SolverPass;
    friend bool IsValidOutput(const RadSystemSolutionSpace* space);
    const RadSystemCore* m_Core = nullptr;
    IGpuTexture* m_Textures[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t m_IrradianceFormat = kIrradianceOutputRGBM8;
    bool m_HasNewOutput = false;
    bool m_Valid[2] = {false, false};
    std::atomic<int32_t> m_SolvedPasses{0};
};
// Whether a solve has written the space's output at least once; any thread.
bool IsValidOutput(const RadSystemSolutionSpace* space);

class BaseSystem
{
public:
    virtual ~BaseSystem() {}
    Geo::GeoGuid GetId() const { return m_Id; }
    const InputWorkspace* GetInputWorkspace() const { return m_InputWorkspace; }

    // Parameters set through SetParameterCommand (worker thread).
    void SetEnvironmentId(Geo::GeoGuid id) { m_EnvironmentId = id; }
    void SetAlbedoData(SystemAlbedoData data);
    void SetSolutionSpace(RadSystemSolutionSpace* space);
    Geo::GeoGuid GetEnvironmentId() const { return m_EnvironmentId; }

    // The owner's view of the solution spaces it gave (owner's thread): GiveSolutionSpace
    // records the space and queues it for the worker.
    void GiveSolutionSpace(MultithreadCpuUpdateManager& manager, RadSystemSolutionSpace* space);
    RadSystemSolutionSpace* GetOwnerSolutionSpace() const { return m_OwnerSpace; }

protected:
    friend class MultithreadCpuUpdateManager;
    friend struct SolverPass;
    friend void CopyInputLightingBuffer(MultithreadCpuUpdateManager& manager,
                                        const struct CopyInputLightingBufferInfo& info);
    Geo::GeoGuid m_Id = {0, 0};
    Geo::GeoGuid m_EnvironmentId = {0, 0};
    const InputWorkspace* m_InputWorkspace = nullptr;
    const VisibilityData* m_Visibility = nullptr;
    SystemAlbedoData m_Albedo;
    // The worker's side: the space it solves into and the solver's per-cluster input lighting.
    RadSystemSolutionSpace* m_Space = nullptr;
    float* m_InputLighting = nullptr;
    int32_t m_InputLightingCount = 0;
    int32_t m_UpdateCounter = -1;
    bool m_NeedsUpdate = true;
    RadSystemSolutionSpace* m_OwnerSpace = nullptr;
};

// The kind of system the CPU update manager solves. CommitOutput finalises its first solution
// space's new output after a pass (worker thread).
class CpuSystem : public BaseSystem
{
public:
    CpuSystem() {}
    ~CpuSystem() override;
    virtual void CommitOutput();
    RadSystemSolutionSpace* GetSolutionSpace() const { return m_Space; }
};

class BaseProbeSet
{
public:
    ~BaseProbeSet();
    Geo::GeoGuid GetId() const { return m_Id; }
    void SetEnvironmentId(Geo::GeoGuid id) { m_EnvironmentId = id; }
    // How many passes have solved the set; any thread.
    int32_t GetUpdateCount() const { return m_UpdateCount.load(std::memory_order_acquire); }
    int32_t GetProbeCount() const { return m_ProbeCount; }

private:
    friend class MultithreadCpuUpdateManager;
    friend struct SolverPass;
    Geo::GeoGuid m_Id = {0, 0};
    Geo::GeoGuid m_EnvironmentId = {0, 0};
    const RadProbeSetCore* m_Core = nullptr;
    const float* m_Positions = nullptr;
    int32_t m_ProbeCount = 0;
    float* m_Output = nullptr;
    float* m_Solved = nullptr;
    std::atomic<int32_t> m_UpdateCount{0};
    int32_t m_PublishedCount = 0;
    int32_t m_UpdateCounter = -1;
    bool m_NeedsUpdate = true;
};

// A change for the worker. The owner builds one, hands it to EnqueueCommand, which copies it.
class Command
{
public:
    virtual ~Command() {}
    virtual void Execute(MultithreadCpuUpdateManager& manager) = 0;
};

template <class Object, class Param> class SetParameterCommand : public Command
{
public:
    typedef void (Object::*Setter)(Param);
    SetParameterCommand(Geo::GeoGuid id, Setter setter, Param value) : m_Id(id), m_Setter(setter), m_Value(value) {}
    void Execute(MultithreadCpuUpdateManager& manager) override;

private:
    Geo::GeoGuid m_Id;
    Setter m_Setter;
    Param m_Value;
};

template <class Light> class UpdateLightCommandGeneric : public Command
{
public:
    explicit UpdateLightCommandGeneric(const Light& light) : m_Light(light) {}
    void Execute(MultithreadCpuUpdateManager& manager) override;

private:
    Light m_Light;
};

template <class Param> class WorkerFunctionParameterCommand : public Command
{
public:
    typedef void (*Function)(MultithreadCpuUpdateManager& manager, const Param& param);
    WorkerFunctionParameterCommand(Function function, const Param& param) : m_Function(function), m_Param(param) {}
    void Execute(MultithreadCpuUpdateManager& manager) override { m_Function(manager, m_Param); }

private:
    Function m_Function;
    Param m_Param;
};

// Copies a system's input lighting (four floats per cluster) to the destination, at most
// m_Capacity floats; m_Count receives how many clusters were copied (0 when the system is
// unknown or was not solved yet).
struct CopyInputLightingBufferInfo
{
    Geo::GeoGuid m_SystemId = {0, 0};
    float* m_Destination = nullptr;
    int32_t m_Capacity = 0;
    int32_t* m_Count = nullptr;
};
void CopyInputLightingBuffer(MultithreadCpuUpdateManager& manager, const CopyInputLightingBufferInfo& info);

class MultithreadCpuUpdateManager
{
public:
    // An environment as the solver keeps it (SolverPass.h).
    struct Environment;

    // Starts the worker thread and the thread group (when the properties give one).
    explicit MultithreadCpuUpdateManager(const UpdateManagerProperties& properties);
    virtual void Release();
    virtual ~MultithreadCpuUpdateManager();
    // Queues one solver pass; the owner skips the call while IsBusy.
    virtual void Update();
    void FlushCommands();
    void StopWorkerThread();
    bool IsBusy() const { return m_Busy.load(std::memory_order_acquire); }
    bool IsWorkerThreaded() const { return m_WorkerRunning; }
    bool HasSystem(Geo::GeoGuid id);

    // Made here, owned by the caller until added (or released with ReleaseSystemSolutionSpace /
    // DeleteSystem / DeleteProbeSet). Null for missing data.
    RadSystemSolutionSpace* AllocateSystemSolutionSpace(const RadSystemCore* core, IGpuTexture* irradiance,
                                                        IGpuTexture* directionality, IGpuTexture* third,
                                                        IGpuTexture* fourth, int32_t irradianceFormat);
    BaseSystem* AllocateSystem(const InputWorkspace* workspace, const VisibilityData* visibility, int32_t flags);
    // positions: four floats per probe, the core's probe count of them; output: room for
    // outputBytes, 27 floats per probe with kind kProbeOutputSH.
    BaseProbeSet* AllocateProbeSet(const RadProbeSetCore* core, int32_t flags, const float* positions,
                                   int32_t outputKind, float* output, size_t outputBytes);
    static void ReleaseSystemSolutionSpace(RadSystemSolutionSpace* space);
    void DeleteSystem(BaseSystem* system);
    static void DeleteProbeSet(BaseProbeSet* probeSet);

    void SetSolveParameters(const SolveParameters& parameters);
    bool AddSystem(BaseSystem* system);
    bool AddProbeSet(BaseProbeSet* probeSet);
    void RemoveSystem(Geo::GeoGuid id, int32_t flags);
    void RemoveProbeSet(Geo::GeoGuid id, int32_t flags);
    void RemoveLight(Geo::GeoGuid id);
    void RemoveEnvironment(Geo::GeoGuid id);
    void ReleaseSolutionSpaces(RadSystemSolutionSpace* const* spaces, int32_t count);
    // Copies 6 x resolution^2 texels of four floats (faces +X, -X, +Y, -Y, +Z, -Z, row-major).
    void SetEnvironment(Geo::GeoGuid id, int32_t resolution, const float* data);
    void UpdateEverything();
    void SetUpdateCounter(int32_t counter);

    // Copies a probe set's coefficients of its last solve into its output; owner's thread, only
    // while IsBusy is false. True when new coefficients were copied.
    bool PublishProbeOutput(BaseProbeSet* probeSet);

    // Copies the command into the worker's stream (header and payload in one reservation,
    // committed, then the worker woken), or carries it out at once without a worker thread.
    template <class C> void EnqueueCommand(const C& command)
    {
        if (!m_WorkerRunning)
        {
            C copy(command);
            copy.Execute(*this);
            return;
        }
        void* payload = ReserveCommand(sizeof(C));
        if (payload == nullptr)
            return;
        CommitCommand(new (payload) C(command));
    }

    // The worker's side, for commands (worker thread, or the caller's without a worker).
    BaseSystem* WorkerFindSystem(Geo::GeoGuid id);
    BaseProbeSet* WorkerFindProbeSet(Geo::GeoGuid id);
    void WorkerSetLight(const InputLight& light);
    void WorkerRunPass();
    int32_t WorkerSystemCount() const { return m_SystemCount; }

protected:
    // The system factory: a new CpuSystem in kit memory, freed by DeleteSystem.
    virtual CpuSystem* CreateSystem();
    virtual void DestroySystem(CpuSystem* system);

private:
    friend struct SolverPass;
    friend class ManagerCommand;
    struct CommandHeader;

    void* ReserveCommand(size_t payloadSize);
    void CommitCommand(Command* command);
    static void* WorkerThreadMain(void* self);
    void DrainCommands();
    void StopThreadGroup();

    void WorkerAddSystem(BaseSystem* system);
    void WorkerRemoveSystem(Geo::GeoGuid id);
    void WorkerAddProbeSet(BaseProbeSet* probeSet);
    void WorkerRemoveProbeSet(Geo::GeoGuid id);
    void WorkerRemoveLight(Geo::GeoGuid id);
    void WorkerSetEnvironment(Environment* environment);
    void WorkerRemoveEnvironment(Geo::GeoGuid id);
    void WorkerReleaseSpace(RadSystemSolutionSpace* space);
    void WorkerSetSolveParameters(const SolveParameters& parameters);
    void WorkerUpdateEverything();
    void WorkerSetUpdateCounter(int32_t counter);
    const Environment* WorkerFindEnvironment(Geo::GeoGuid id) const;

    UpdateManagerProperties m_Properties;
    // Worker-side state.
    BaseSystem** m_Systems = nullptr;
    int32_t m_SystemCount = 0;
    int32_t m_SystemCapacity = 0;
    BaseProbeSet** m_ProbeSets = nullptr;
    int32_t m_ProbeSetCount = 0;
    int32_t m_ProbeSetCapacity = 0;
    InputLight* m_Lights = nullptr;
    int32_t m_LightCount = 0;
    int32_t m_LightCapacity = 0;
    Environment** m_Environments = nullptr;
    int32_t m_EnvironmentCount = 0;
    int32_t m_EnvironmentCapacity = 0;
    SolveParameters m_SolveParameters;
    int32_t m_PassCount = 0;

    // The command stream.
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::condition_variable m_Idle;
    CommandHeader* m_First = nullptr;
    CommandHeader* m_Last = nullptr;
    bool m_Executing = false;
    bool m_Quit = false;
    bool m_WorkerRunning = false;
    std::atomic<bool> m_Busy{false};
    Thread* m_Thread = nullptr;
};

// A new update manager in kit memory (allocation name "HLRTManager (properties)" when made by
// the engine's factory); Release ends it.
template <class Manager> Manager* CreateUpdateManager(const UpdateManagerProperties& properties, const char* name)
{
    void* memory = Geo::GeoAlignedMalloc(sizeof(Manager), 16, name);
    return memory != nullptr ? new (memory) Manager(properties) : nullptr;
}

template <class Object, class Param> void SetParameterCommand<Object, Param>::Execute(MultithreadCpuUpdateManager& m)
{
    Object* object = nullptr;
    if constexpr (std::is_same<Object, BaseProbeSet>::value)
        object = m.WorkerFindProbeSet(m_Id);
    else
        object = m.WorkerFindSystem(m_Id);
    if (object != nullptr)
        (object->*m_Setter)(m_Value);
}

template <class Light> void UpdateLightCommandGeneric<Light>::Execute(MultithreadCpuUpdateManager& manager)
{
    manager.WorkerSetLight(m_Light);
}
} // namespace Enlighten
