/*
 * Runs the update manager end to end on small scenes and compares the pixels or probe coefficients
 * it writes with values worked out by hand. A test allocates a system or probe set through the
 * manager, enqueues lights and parameters as commands, calls Update for a pass, and waits in
 * FlushCommands before it reads any output, because the worker thread writes it. The output memory
 * belongs to the test, so the manager is stopped and released before the floor or vector goes
 * away. The buffer and packing functions are tested at the end without a manager.
 */
#include "Kits/Enlighten/EnlightenDataWriter.h"
#include "Kits/Enlighten/InputLighting.h"
#include "Kits/Enlighten/Testing/CountingGeoMemory.h"
#include "Kits/Enlighten/UpdateManager.h"
#include "Runtime/Core/Math/Half.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace
{
using namespace Enlighten;

// The output textures of a test: plain pixel memory the solver writes through.
class TestUpdater : public IGpuTextureUpdater
{
public:
    TestUpdater(void* destination, int32_t pitch) : m_Destination(destination), m_Pitch(pitch) {}
    // The updater frees itself through the kit's allocator but leaves the pixels alone, which
    // belong to the test's vector.
    void Release() override { Geo::GeoDelete(this); }
    void* GetDestination() override { return m_Destination; }
    int32_t GetRowPitch() const override { return m_Pitch; }
    int32_t GetSlicePitch() const override { return 0; }
    bool Lock() override { return true; }
    void Unlock() override {}
    void BeginUpdate() override {}
    void EndUpdate() override {}
    void Discard() override {}
    bool IsFormatSupported(int32_t) const override { return true; }
    void* m_Destination;
    int32_t m_Pitch;
};
class TestTexture : public IGpuTexture
{
public:
    void Release() override
    {
        // The texture owns its updater, so the updater has to go first, while m_Updater can still
        // be read.
        m_Updater->Release();
        Geo::GeoDelete(this);
    }
    IGpuTextureUpdater* GetUpdater() override { return m_Updater; }
    IGpuTextureUpdater* m_Updater = nullptr;
};
// The texture keeps the address of the vector's storage, so the vector must have its final size
// before this call and must not be resized while the texture lives. The pitch is in bytes: 8
// pixels of 4 bytes give 32.
IGpuTexture* MakeTexture(std::vector<uint32_t>& pixels, int32_t width)
{
    TestTexture* texture = Geo::GeoNew<TestTexture>("TestTexture");
    // The updater's constructor takes arguments, so it is built in place in a kit block, which
    // GeoDelete in its Release gives back.
    void* memory = Geo::GeoAlignedMalloc(sizeof(TestUpdater), 16, "TestUpdater");
    texture->m_Updater = new (memory) TestUpdater(pixels.data(), width * 4);
    return texture;
}

// A fork-join group on plain threads, one item per thread, that counts the items it ran.
class TestThreadGroup : public IThreadGroup
{
public:
    TestThreadGroup() {}
    void Release() override { Geo::GeoDelete(this); }
    void Start() override { ++m_Starts; }
    void Stop() override { ++m_Stops; }
    int32_t GetNumThreads() const override { return m_Count; }
    // Expects one item per thread, m_Count in all, and returns only when all the threads are done.
    void Execute(TaskItem* const* items) override
    {
        std::vector<std::thread> threads;
        for (int32_t i = 0; i < m_Count; ++i)
            threads.emplace_back(
                [item = items[i]]
                {
                    // RunTask is repeated until it returns false, so a thread that finishes early
                    // goes on to take more work.
                    while (RunTask(*item))
                    {
                    }
                });
        for (std::thread& thread : threads)
            thread.join();
        // Counted after the join on the calling thread, so a plain int is enough.
        ++m_Executes;
    }
    int32_t m_Count = 1;
    int m_Starts = 0, m_Stops = 0, m_Executes = 0;
};

// A floor of 8 x 8 texels covering (-4..4, 0, -4..4), facing up.
struct Floor
{
    // The floor keeps its 8 x 8 units of world space at any size, so a texel is 8 / size wide: 1
    // by default, 4 for size 2. On the diagonal of the default floor, texel (i, i) has its centre
    // at i - 3.5 in both x and z.
    explicit Floor(uint64_t seed, int32_t size = 8)
    {
        const float origin[3] = {-4, 0, -4}, u[3] = {8, 0, 0}, v[3] = {0, 0, 8}, up[3] = {0, 1, 0};
        plane = CreateSamplePlane(Geo::GeoGuid{seed, seed + 1}, size, size, origin, u, v, up);
        irradiance.assign(size_t(size * size), 0u);
        direction.assign(size_t(size * size), 0u);
        const size_t clusters = size_t(size * size);
        albedo = static_cast<AlbedoBuffer*>(Geo::GeoAlignedMalloc(CalcAlbedoBufferSize(plane.m_Workspace), 16, "A"));
        CreateAlbedoBuffer(albedo, plane.m_Workspace);
        // The cluster colours follow the buffer's header directly, 4 bytes for each cluster, with
        // one cluster per texel. Filling them with 255 gives albedo 1, so the results depend on
        // light and bounce alone.
        uint8_t* colours = reinterpret_cast<uint8_t*>(albedo + 1);
        for (size_t c = 0; c < clusters * 4; ++c)
            colours[c] = 255;
    }
    // The manager is handed pointers to the albedo and to the plane's data, so it has to be
    // released before the floor is destroyed.
    ~Floor()
    {
        Geo::GeoAlignedFree(albedo);
        FreeSamplePlane(plane);
    }
    // Connects the floor to a manager: system, output textures, then albedo. The width of 8 is
    // fixed here and in Red, so only a floor of the default size fits. The caller need not free
    // the system or the solution space; tests that do not remove them leave both to the manager's
    // Release.
    BaseSystem* AddTo(MultithreadCpuUpdateManager& manager, int32_t format = kIrradianceOutputRGB9E5)
    {
        BaseSystem* system = manager.AllocateSystem(plane.m_Workspace, nullptr, 1);
        EXPECT_TRUE(manager.AddSystem(system));
        space = manager.AllocateSystemSolutionSpace(plane.m_Core, MakeTexture(irradiance, 8), MakeTexture(direction, 8),
                                                    nullptr, nullptr, format);
        system->GiveSolutionSpace(manager, space);
        SystemAlbedoData data;
        data.m_AlbedoBuffer = albedo;
        data.m_Changed = true;
        // The albedo travels as a command, so it takes its place in the queue ahead of the lights
        // a test enqueues afterwards.
        manager.EnqueueCommand(
            SetParameterCommand<BaseSystem, SystemAlbedoData>(system->GetId(), &BaseSystem::SetAlbedoData, data));
        return system;
    }
    float Red(int x, int y) const
    {
        float rgb[3];
        UnpackRGB9E5(irradiance[size_t(y * 8 + x)], rgb);
        return rgb[0];
    }
    SamplePlane plane;
    std::vector<uint32_t> irradiance, direction;
    AlbedoBuffer* albedo = nullptr;
    RadSystemSolutionSpace* space = nullptr;
};

PointLight MakePointLight(float x, float y, float z, float range)
{
    PointLight light;
    // Every light made here has the same id, so enqueueing a second one replaces the first instead
    // of adding to it.
    light.m_Id = Geo::GeoGuid{77, 78};
    light.m_Position[0] = x, light.m_Position[1] = y, light.m_Position[2] = z;
    light.m_Colour[0] = light.m_Colour[1] = light.m_Colour[2] = 1.0f;
    light.m_Range = range;
    return light;
}

class EnlightenUpdateManager : public testing::Test
{
protected:
    void SetUp() override
    {
        // The half conversions in these tests and in the code they call rely on this table, so it
        // is built before anything else.
        BuildFloatToHalfTable();
        Geo::SetMemoryAllocator(&m_Memory);
    }
    void TearDown() override
    {
        // Zero is reached only if the manager has been released and has given back its systems,
        // solution spaces and textures.
        EXPECT_EQ(m_Memory.Live(), 0u);
        Geo::SetMemoryAllocator(nullptr);
    }
    UpdateManagerProperties Properties(IThreadGroup* group = nullptr, int32_t solveType = 1)
    {
        UpdateManagerProperties properties;
        properties.m_IrradianceOutputFormat = kIrradianceOutputRGB9E5;
        properties.m_SolveType = solveType;
        properties.m_ThreadGroup = group;
        return properties;
    }
    CountingGeoMemory m_Memory;
};

TEST_F(EnlightenUpdateManager, QueuedCommandsRunInOrderAndAPassLightsTheFloorUnderAPointLight)
{
    Floor floor(1);
    MultithreadCpuUpdateManager* manager = CreateUpdateManager<MultithreadCpuUpdateManager>(Properties(), "Test");
    ASSERT_TRUE(manager->IsWorkerThreaded());
    BaseSystem* system = floor.AddTo(*manager);
    manager->EnqueueCommand(UpdateLightCommandGeneric<PointLight>(MakePointLight(-3, 1, -3, 6)));
    // The manager knows the system as soon as it is added, whether or not the worker has got to
    // it; its output stays invalid until a pass has solved it.
    EXPECT_TRUE(manager->HasSystem(system->GetId()));
    EXPECT_FALSE(IsValidOutput(floor.space));

    manager->Update();
    // Update leaves the pass to the worker. Without this wait the checks below would race with the
    // thread that writes the pixels.
    manager->FlushCommands();
    EXPECT_FALSE(manager->IsBusy());
    ASSERT_TRUE(IsValidOutput(floor.space));
    EXPECT_TRUE(floor.space->IsOutputValid(0));
    // Nearest the light is brightest; the far corner lies beyond the range.
    EXPECT_GT(floor.Red(0, 0), floor.Red(3, 3));
    // The light at (-3, 1, -3) reaches 6 units. Texel (0, 0) is about 1.2 away and (3, 3) about
    // 3.7, both within reach; (7, 7) is about 9.2 away and gets nothing.
    EXPECT_GT(floor.Red(3, 3), 0.0f);
    EXPECT_EQ(floor.Red(7, 7), 0.0f);
    // The directionality points up towards the light, which is above and to -x.
    const uint32_t d = floor.direction[size_t(2 * 8 + 2)];
    // The low byte is x and the next one y, with 128 about zero. From texel (2, 2), centred at
    // -1.5 in x and z, the light lies along (-1.5, 1, -1.5): x falls below 128 and y rises above
    // it.
    EXPECT_LT(int(d & 0xFF), 128);
    EXPECT_GT(int((d >> 8) & 0xFF), 128);

    // The light moved across: the lit corner follows it in the next pass.
    manager->EnqueueCommand(UpdateLightCommandGeneric<PointLight>(MakePointLight(3, 1, 3, 6)));
    manager->Update();
    manager->FlushCommands();
    // Black here shows that the light was replaced by its id; had the old one stayed, this corner
    // would still be lit.
    EXPECT_EQ(floor.Red(0, 0), 0.0f);
    EXPECT_GT(floor.Red(7, 7), floor.Red(4, 4));

    manager->RemoveLight(Geo::GeoGuid{77, 78});
    manager->Update();
    manager->FlushCommands();
    EXPECT_EQ(floor.Red(7, 7), 0.0f);

    // The system is the worker's to delete once removed: only its id is used from here.
    const Geo::GeoGuid id = system->GetId();
    // The solution space is given back before its system is removed, while the system it belongs
    // to still exists.
    manager->ReleaseSolutionSpaces(&floor.space, 1);
    manager->RemoveSystem(id, 0);
    // The manager forgets the id at once, without waiting for the worker to carry out the removal.
    EXPECT_FALSE(manager->HasSystem(id));
    manager->StopWorkerThread();
    manager->Release();
}

TEST_F(EnlightenUpdateManager, AStoppedWorkerCarriesCommandsOutAtOnce)
{
    Floor floor(2);
    MultithreadCpuUpdateManager* manager = CreateUpdateManager<MultithreadCpuUpdateManager>(Properties(), "Test");
    // From here commands run on the calling thread and Update solves before it returns, so this
    // test reads the pixels without FlushCommands.
    manager->StopWorkerThread();
    EXPECT_FALSE(manager->IsWorkerThreaded());
    floor.AddTo(*manager);
    manager->EnqueueCommand(UpdateLightCommandGeneric<PointLight>(MakePointLight(0, 1, 0, 10)));
    manager->Update();
    EXPECT_FALSE(manager->IsBusy());
    EXPECT_GT(floor.Red(4, 4), 0.0f);
    manager->Release();
}

TEST_F(EnlightenUpdateManager, TheThreadGroupSolvesWhatOneThreadSolves)
{
    // Equal seeds give both managers the same floors, each with its own pixels. Two floors make
    // two units for three threads, so the units can be solved at the same time and one thread may
    // find none left.
    Floor plainA(3), plainB(4), splitA(3), splitB(4);
    const PointLight light = MakePointLight(1, 2, -1, 9);
    MultithreadCpuUpdateManager* plain = CreateUpdateManager<MultithreadCpuUpdateManager>(Properties(), "Plain");
    TestThreadGroup* group = Geo::GeoNew<TestThreadGroup>("Group");
    // The manager starts the group while it is being created, so the thread count has to be set
    // before that.
    group->m_Count = 3;
    MultithreadCpuUpdateManager* split = CreateUpdateManager<MultithreadCpuUpdateManager>(Properties(group), "Split");
    EXPECT_EQ(group->m_Starts, 1);
    for (MultithreadCpuUpdateManager* manager : {plain, split})
    {
        Floor& a = manager == plain ? plainA : splitA;
        Floor& b = manager == plain ? plainB : splitB;
        a.AddTo(*manager);
        b.AddTo(*manager);
        manager->EnqueueCommand(UpdateLightCommandGeneric<PointLight>(light));
        manager->Update();
        manager->FlushCommands();
    }
    // One Update makes one Execute, however many systems the pass holds.
    EXPECT_EQ(group->m_Executes, 1);
    // The packed texels must match bit for bit. That can be asked because a system is solved whole
    // by a single thread, so the split does not change the order of its sums.
    EXPECT_EQ(plainA.irradiance, splitA.irradiance);
    EXPECT_EQ(plainB.irradiance, splitB.irradiance);
    EXPECT_EQ(plainB.direction, splitB.direction);
    EXPECT_GT(plainA.Red(4, 4), 0.0f);
    split->StopWorkerThread();
    // The test never releases the group itself; the manager has to, or the group would still be
    // counted in TearDown.
    split->Release();
    plain->StopWorkerThread();
    plain->Release();
}

TEST_F(EnlightenUpdateManager, UpdateCountersDecideWhichSystemsASolveTakes)
{
    Floor floor(5);
    MultithreadCpuUpdateManager* manager = CreateUpdateManager<MultithreadCpuUpdateManager>(Properties(), "Test");
    floor.AddTo(*manager);
    // Set before the first pass, so that only being new can get the system solved.
    manager->SetUpdateCounter(0);
    manager->Update();
    manager->FlushCommands();
    // Newly added, it is solved once even with a counter of 0.
    EXPECT_TRUE(IsValidOutput(floor.space));
    // The first pass ran without a light and left the floor black. This light arrives after it, so
    // black below means that the system was skipped.
    manager->EnqueueCommand(UpdateLightCommandGeneric<PointLight>(MakePointLight(0, 1, 0, 10)));
    manager->Update();
    manager->FlushCommands();
    EXPECT_EQ(floor.Red(4, 4), 0.0f) << "a counter of 0 keeps the system as it was";
    // Lifts the hold of the counter, so the next pass takes the system and picks up the light that
    // has been waiting.
    manager->UpdateEverything();
    manager->Update();
    manager->FlushCommands();
    EXPECT_GT(floor.Red(4, 4), 0.0f);
    manager->StopWorkerThread();
    manager->Release();
}

TEST_F(EnlightenUpdateManager, ProbeSetsSolveIntoTheirOwnBufferAndPublishOnRequest)
{
    RadProbeSetCore* core = CreateSampleRadProbeSetCore(Geo::GeoGuid{9, 9}, 2, 27, 0xFFFF);
    // Four floats per probe, the position first: one probe at (0, 1, 0), the other 50 units along
    // x.
    const float positions[8] = {0, 1, 0, 1, 50, 1, 0, 1};
    // Two probes of 27 coefficients, nine for each colour channel, need 54 floats; the 53 offered
    // first are refused. The -1 marks values that have not been written yet.
    std::vector<float> output(54, -1.0f);
    MultithreadCpuUpdateManager* manager = CreateUpdateManager<MultithreadCpuUpdateManager>(Properties(), "Test");
    EXPECT_EQ(manager->AllocateProbeSet(core, 0, positions, kProbeOutputSH, output.data(), 53 * sizeof(float)), nullptr)
        << "an output too small for the probes";
    BaseProbeSet* probeSet =
        manager->AllocateProbeSet(core, 0, positions, kProbeOutputSH, output.data(), output.size() * sizeof(float));
    ASSERT_NE(probeSet, nullptr);
    EXPECT_TRUE(manager->AddProbeSet(probeSet));
    manager->EnqueueCommand(UpdateLightCommandGeneric<PointLight>(MakePointLight(0, 3, 0, 10)));
    manager->Update();
    manager->FlushCommands();
    EXPECT_EQ(probeSet->GetUpdateCount(), 1);
    EXPECT_EQ(output[0], -1.0f) << "nothing reaches the output before it is published";
    // Publishing moves the solved values to the caller's output when the test asks for it, so the
    // worker never writes there during a pass. A second call without a new solve has nothing to
    // hand over and returns false.
    EXPECT_TRUE(manager->PublishProbeOutput(probeSet));
    EXPECT_FALSE(manager->PublishProbeOutput(probeSet)) << "nothing new since";
    EXPECT_GT(output[0], 0.0f);
    // Probe 0 is 2 units from the light and probe 1 about 50, with a range of 10. The second
    // probe's block starts at 27, and a 0 there instead of -1 shows that it was published too.
    EXPECT_EQ(output[27], 0.0f) << "the second probe is beyond the light's range";
    manager->RemoveProbeSet(Geo::GeoGuid{9, 9}, 0);
    manager->StopWorkerThread();
    manager->Release();
    // The core stays the test's own and is freed only after the manager that was using it.
    FreeDataObject(core);
}

TEST_F(EnlightenUpdateManager, AnEnvironmentLightsTheFloorFromAbove)
{
    Floor floor(6);
    MultithreadCpuUpdateManager* manager = CreateUpdateManager<MultithreadCpuUpdateManager>(Properties(), "Test");
    BaseSystem* system = floor.AddTo(*manager);
    const Geo::GeoGuid environmentId{0, 8};
    // The system refers to its environment by id, so this may come before the environment itself
    // is set; both have to be there when the pass runs.
    manager->EnqueueCommand(
        SetParameterCommand<BaseSystem, Geo::GeoGuid>(system->GetId(), &BaseSystem::SetEnvironmentId, environmentId));
    // A sky of radiance 1 above the horizon, black below.
    const int n = 8;
    std::vector<float> cube(size_t(6 * n * n * 4), 0.0f);
    for (int face = 0; face < 6; ++face)
        for (int t = 0; t < n * n; ++t)
        {
            // Face 2 looks straight up and face 3 straight down. On the four side faces the rows
            // run from the top, so with n = 8 texels 0 to 31 are sky and 32 to 63 are black.
            const bool above = face == 2 || (face != 3 && t / n < n / 2);
            for (int k = 0; k < 3; ++k)
                cube[size_t((face * n * n + t) * 4 + k)] = above ? 1.0f : 0.0f;
        }
    manager->SetEnvironment(environmentId, n, cube.data());
    manager->Update();
    manager->FlushCommands();
    // Irradiance is kept divided by pi, so the up-facing floor receives 1 from this sky and sends
    // out 0.9. Without the division it would be about 2.8.
    const float lit = floor.Red(4, 4);
    EXPECT_NEAR(lit, 0.9f, 0.1f) << "albedo 1 times bounce 0.9 of an upper hemisphere of radiance 1";
    // The system still names the id, but no environment answers to it any more, which counts as
    // black.
    manager->RemoveEnvironment(environmentId);
    manager->Update();
    manager->FlushCommands();
    EXPECT_EQ(floor.Red(4, 4), 0.0f);
    manager->StopWorkerThread();
    manager->Release();
}

TEST_F(EnlightenUpdateManager, SolveParametersScaleTheOutputAndAChangeResolvesEverything)
{
    Floor floor(7);
    MultithreadCpuUpdateManager* manager = CreateUpdateManager<MultithreadCpuUpdateManager>(Properties(), "Test");
    floor.AddTo(*manager);
    manager->SetUpdateCounter(0);
    // Queued ahead of the first pass, so the one solve that a new system gets already includes the
    // light.
    manager->EnqueueCommand(UpdateLightCommandGeneric<PointLight>(MakePointLight(0, 1, 0, 10)));
    manager->Update();
    manager->FlushCommands();
    const float before = floor.Red(4, 4);
    SolveParameters parameters;
    parameters.m_IndirectOutputScale = 2.0f;
    // The counter is still 0, so only the change of parameters can bring about the second solve.
    manager->SetSolveParameters(parameters);
    manager->Update();
    manager->FlushCommands();
    // The allowance is 1 percent of the expected value, room for the rounding of the packed
    // format.
    EXPECT_NEAR(floor.Red(4, 4), 2.0f * before, 0.02f * before);
    manager->StopWorkerThread();
    manager->Release();
}

TEST(EnlightenInputLighting, FalloffTableSamplesAndRGB9E5RoundTrip)
{
    float table[kFalloffTableSize];
    GetDefaultFalloffTable(table);
    struct Case
    {
        // The default falloff is a straight line, 1 - distance, where 1 is the end of the light's
        // range; from there on it stays 0.
        float distance, expected;
    } cases[] = {{0.0f, 1.0f}, {0.25f, 0.75f}, {0.5f, 0.5f}, {0.99f, 0.01f}, {1.0f, 0.0f}, {1.5f, 0.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(SampleFalloffTable(table, c.distance), c.expected, 1e-4f) << c.distance;
    EXPECT_NEAR(SampleFalloffTable(nullptr, 0.25f), 0.75f, 1e-4f) << "null takes the default table";

    for (float value : {0.0f, 0.001f, 0.5f, 1.0f, 4.595f, 300.0f})
    {
        float rgb[3];
        UnpackRGB9E5(PackRGB9E5(value, value * 0.5f, 0.0f), rgb);
        EXPECT_NEAR(rgb[0], value, value / 256.0f + 1e-6f) << value;
        // The three channels share the exponent of the largest, so green's error is bounded by
        // red's value and not by its own. For 300 the step is 1 for both channels, within the
        // allowed 300 / 256.
        EXPECT_NEAR(rgb[1], value * 0.5f, value / 256.0f + 1e-6f) << value;
        EXPECT_EQ(rgb[2], 0.0f);
    }
}

TEST_F(EnlightenUpdateManager, AlbedoAndEmissionBuffersAverageTheirClustersTexels)
{
    // Size 2 gives four clusters with centres at -2 and 2. This floor is not passed to a manager,
    // so the fixed width in AddTo does not matter.
    Floor floor(8, 2);
    const size_t materialSize = CalcDynamicMaterialWorkspaceSize(floor.plane.m_MaterialData);
    // The caller supplies memory of the calculated size and the object is built inside it, so
    // freeing the object's pointer at the end frees the block.
    DynamicMaterialWorkspace* materials =
        CreateDynamicMaterialWorkspace(Geo::GeoAlignedMalloc(materialSize, 16, "M"), floor.plane.m_MaterialData);
    AlbedoBuffer* albedo = CreateAlbedoBuffer(
        Geo::GeoAlignedMalloc(CalcAlbedoBufferSize(floor.plane.m_Workspace), 16, "A"), floor.plane.m_Workspace);
    EmissiveBuffer* emissive = CreateEmissiveBuffer(
        Geo::GeoAlignedMalloc(CalcEmissiveBufferSize(floor.plane.m_Workspace), 16, "E"), floor.plane.m_Workspace);
    // A 4 x 4 image over the 2 x 2 texels: each texel samples the image texel at twice its place.
    uint8_t image[4 * 4 * 4] = {};
    for (int i = 0; i < 16; ++i)
        image[i * 4] = uint8_t(i * 16);
    InputTextureSamplePoint texture;
    texture.m_Data = image;
    texture.m_Width = texture.m_Height = 4;
    texture.m_Pitch = 16;
    ASSERT_TRUE(InitialiseAlbedoBufferFromTexture(materials, floor.plane.m_MaterialData, floor.plane.m_Workspace,
                                                  texture, 1, albedo));
    const uint8_t* clusterAlbedo = GetClusterAlbedo(*albedo);
    // Texel (x, y) reads image texel (2x, 2y), so the four clusters take indices 0, 2, 8 and 10,
    // and red is 16 times the index.
    const int expectedRed[4] = {0, 32, 128, 160};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(clusterAlbedo[c * 4], expectedRed[c]) << c;
    // A row of four RGBA8 texels needs 16 bytes, so 8 cannot hold one.
    texture.m_Pitch = 8;
    EXPECT_FALSE(InitialiseAlbedoBufferFromTexture(materials, floor.plane.m_MaterialData, floor.plane.m_Workspace,
                                                   texture, 1, albedo))
        << "a pitch shorter than a row";

    // Emission: a dynamic material colour replaces what the texture gives.
    uint16_t halves[2 * 2 * 4];
    for (uint16_t& half : halves)
        half = FloatToHalf(0.5f);
    InputTextureSamplePoint emission;
    emission.m_Data = halves;
    emission.m_Width = emission.m_Height = 2;
    // Two texels of four 16-bit halves make a row of 16 bytes.
    emission.m_Pitch = 16;
    ASSERT_TRUE(InitialiseEmissiveBufferFromTexture(materials, floor.plane.m_MaterialData, floor.plane.m_Workspace,
                                                    emission, 1, emissive));
    EXPECT_EQ(HalfToFloat(GetClusterEmission(*emissive)[0]), 0.5f);
    std::vector<uint8_t> scratch(CalcMaterialGuidsLookupWorkspaceSize(floor.plane.m_MaterialData));
    const MaterialGuids all = {Geo::GeoGuid{~0ull, ~0ull}, Geo::GeoGuid{~0ull, ~0ull}, Geo::GeoGuid{~0ull, ~0ull}};
    const float colour[4] = {2.0f, 0.0f, 1.0f, 1.0f};
    ASSERT_TRUE(InitialiseMaterialEmissiveAsDynamic(materials, floor.plane.m_MaterialData, all, scratch.data()));
    ASSERT_TRUE(SetMaterialEmissiveColour(materials, floor.plane.m_MaterialData, all, colour, scratch.data()));
    // The two calls above change the material workspace and are not given the emissive buffer, so
    // the colour appears only once the buffer is filled again.
    ASSERT_TRUE(InitialiseEmissiveBufferFromTexture(materials, floor.plane.m_MaterialData, floor.plane.m_Workspace,
                                                    emission, 1, emissive));
    EXPECT_EQ(HalfToFloat(GetClusterEmission(*emissive)[0]), 2.0f);
    EXPECT_EQ(HalfToFloat(GetClusterEmission(*emissive)[3]), 0.5f) << "alpha stays the texture's";

    InputWorkspaceDebugPoint point;
    ASSERT_EQ(GetNumInputWorkspacePoints(floor.plane.m_Workspace), 4);
    ASSERT_TRUE(GetInputWorkspaceDebugPoint(floor.plane.m_Workspace, 3, point));
    // Point 3 is the last of the four, in the second column: -4 + 1.5 * 4 = 2. Index 4 is one past
    // the end and is refused below.
    EXPECT_FLOAT_EQ(point.m_Position[0], 2.0f);
    EXPECT_FLOAT_EQ(point.m_Normal[1], 1.0f);
    EXPECT_FALSE(GetInputWorkspaceDebugPoint(floor.plane.m_Workspace, 4, point));
    Geo::GeoAlignedFree(materials);
    Geo::GeoAlignedFree(albedo);
    Geo::GeoAlignedFree(emissive);
}
} // namespace
