// The SubstanceSystem with its worker thread over the procedural-texture kit: packing,
// queueing and coalescing, integration capped per frame, generation of only what changed with
// the memory budget, kit failures logged on the main thread, and the frozen material's managed
// exception. Nothing in the player creates the system: every test here makes its own.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/ProcessorCount.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"
#include "Runtime/ProceduralMaterials/Tests/ProceduralTestSupport.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using procedural_test::OutputSpec;
using procedural_test::ProceduralTest;

// Output 10: a solid colour of "Colour" (UID 1); output 11: noise of "$randomseed" (UID 2);
// both sized by "$outputsize" (UID 3, log2 of the sides). Input 4 is a float the material
// misdescribes as an unsupported kind.
std::vector<uint8_t> TestAssembly()
{
    // The defaults for colour and size differ from what Inputs() sets: blue against red, and log2
    // size 2 against 3. Red pixels in an 8 x 8 image therefore prove that the material's values
    // reached the kit.
    return SubstanceAssemblyBuilder()
        .FloatInput(1, kSubstanceInputFloat4, 0.0f, 0.0f, 1.0f, 1.0f)
        .IntInput(2, kSubstanceInputInteger, 5)
        .IntInput(3, kSubstanceInputInteger2, 2, 2)
        .FloatInput(4, kSubstanceInputFloat, 0.0f)
        .Output(10, kSubstancePatternSolid, 4, 4, 1, 0, 3)
        .Output(11, kSubstancePatternNoise, 4, 4, 2, 0, 3)
        .Build();
}

// Gives each test its own system and one archive of the test assembly. Tests either load materials
// and wait for the worker, or post results and errors by hand and step frames with Update to look
// at one stage alone.
class SubstanceSystemTest : public ProceduralTest
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(nullptr, GetSubstanceSystem()) << "nothing but a test creates the system";
        SubstanceSystemSettings settings;
        m_System = CreateSubstanceSystem(settings);
        ASSERT_NE(nullptr, m_System);
        // The archive is the first object tracked, and the reverse-order teardown therefore
        // deletes it after the materials and textures that refer to it.
        m_Archive = Archive(TestAssembly());
    }
    void TearDown() override
    {
        // The order matters: pending work finishes while its materials and textures still exist,
        // then they are deleted, then anything the deletions queued is drained, and the system
        // goes last.
        m_System->WaitUntilIdle();
        ProceduralTest::TearDown();
        m_System->WaitUntilIdle();
        DestroySubstanceSystem();
        EXPECT_EQ(nullptr, GetSubstanceSystem());
    }

    std::vector<SubstanceInput> Inputs()
    {
        std::vector<SubstanceInput> inputs;
        // The identifier is left at 0 to be filled in from the package. The last set lists the
        // output UIDs the input alters, so a new colour concerns output 10 but not 11.
        inputs.push_back(Input("Colour", 3, 0, {1.0f, 0.0f, 0.0f, 1.0f}, {10}));
        inputs.push_back(Input("$randomseed", 4, 0, {5.0f}, {11}));
        // The values are log2 of the sides, so 3 and 3 ask for 8 x 8 images.
        inputs.push_back(Input("$outputsize", 8, 0, {3.0f, 3.0f}, {10, 11}));
        // The index ties an input to its position in the assembly: index 0 is the input with UID
        // 1.
        for (uint32_t i = 0; i < inputs.size(); ++i)
            inputs[i].internalIndex = i;
        return inputs;
    }
    // A material of both outputs (RAW, readable) as a load leaves it, then awoken.
    ProceduralMaterial* Loaded(int32_t behavior, const char* name = "Wood", uint32_t flags = kSubstanceReadable)
    {
        // Both specs keep the default format 1, which ReadPixels32 requires of an output.
        ProceduralMaterial* material = MakeMaterial(m_Archive, {{10}, {11}}, Inputs(), behavior, name);
        // The flags go in before AwakeFromLoad, because that call already queues the material.
        material->GetState().m_Flags |= flags;
        material->AwakeFromLoad(kDidLoadFromDisk);
        return material;
    }
    static ProceduralTexture& Output(ProceduralMaterial& material, size_t index)
    {
        return *material.m_Textures[index].Get();
    }
    static std::vector<ColorRGBA32> Pixels(ProceduralTexture& texture)
    {
        // These parameters describe the CPU copy, so this helper is meant for outputs of readable
        // materials.
        const TextureParameters& parameters = texture.m_BakedParameters;
        std::vector<ColorRGBA32> pixels(size_t(parameters.width) * parameters.height);
        EXPECT_TRUE(texture.ReadPixels32(pixels.data()));
        return pixels;
    }
    static SubstanceHandleStats Stats(ProceduralMaterial& material)
    {
        SubstanceHandleStats stats;
        // An ASSERT cannot be used in a function that returns a value, so the null check is
        // repeated below before the handle is touched.
        EXPECT_NE(nullptr, material.GetState().linked);
        // The counters belong to the linked handle, not to the material, so materials packed
        // together share them.
        if (material.GetState().linked != nullptr)
            substanceHandleGetStats(material.GetState().linked->handle, &stats);
        return stats;
    }
    static bool Same(const ColorRGBA32& a, const ColorRGBA32& b)
    {
        return a.GetR() == b.GetR() && a.GetG() == b.GetG() && a.GetB() == b.GetB() && a.GetA() == b.GetA();
    }

    SubstanceSystem* m_System = nullptr;
    SubstanceArchive* m_Archive = nullptr;
};

TEST_F(SubstanceSystemTest, ALoadedMaterialIsPackedGeneratedAndUploaded)
{
    ProceduralMaterial* material = Loaded(kLoadingGenerate);
    ASSERT_FALSE(material->IsBroken());
    // A request stays in flight until its result is integrated on this thread, so these two checks
    // do not depend on how fast the worker runs.
    EXPECT_EQ(1, material->GetGenerationsInFlight());
    EXPECT_TRUE(m_System->IsBusy());
    m_System->WaitUntilIdle();

    EXPECT_EQ(0, material->GetGenerationsInFlight());
    const SubstanceState& state = material->GetState();
    EXPECT_FALSE(state.IsBroken());
    EXPECT_EQ(0u, state.m_Flags & kSubstanceAwaitingIntegration);
    ASSERT_NE(nullptr, state.linked);
    EXPECT_EQ(1u, state.m_Inputs[0].internalIdentifier) << "identified from the package linked alone";
    for (size_t i = 0; i < 2; ++i)
    {
        ProceduralTexture& texture = Output(*material, i);
        EXPECT_TRUE(texture.HasGeneratedOutput());
        // 2 to the power 3 gives sides of 8, from the material's "$outputsize" and not from the
        // assembly's default of 2.
        EXPECT_EQ((TextureParameters{8, 8, 1, kTexFormatRGBA32}), texture.GetTextureParameters()) << i;
        EXPECT_EQ(int32_t(kProceduralUploadGenerated), texture.GetOutputDesc().uploadState);
    }
    const std::vector<ColorRGBA32> red = Pixels(Output(*material, 0));
    ASSERT_EQ(64u, red.size());
    EXPECT_TRUE(Same(ColorRGBA32(255, 0, 0, 255), red[0])) << int(red[0].GetR()) << " " << int(red[0].GetB());
    // The handle keeps the set of materials packed into it. This one was packed alone, so the set
    // holds just its id.
    EXPECT_EQ((std::set<int32_t>{material->GetInstanceID()}), m_System->GetHandleMaterials(state.linked->handle));
}

TEST_F(SubstanceSystemTest, OnlyTheOutputsAChangedInputAltersAreComputed)
{
    // The material is deliberately not readable: a readable one has both outputs computed on every
    // generation, as the next test shows, and that would hide the selection tested here.
    ProceduralMaterial* material = Loaded(kLoadingGenerate, "Wood", 0);
    m_System->WaitUntilIdle();
    const uint32_t computed = Stats(*material).computedOutputs;
    EXPECT_EQ(2u, computed) << "the first generation computes everything";

    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    material->SetInputValue("Colour", green);
    material->RebuildTextures();
    m_System->WaitUntilIdle();
    EXPECT_EQ(computed + 1, Stats(*material).computedOutputs) << "only the colour's output";

    // Nothing changed: nothing is handed to the kit and the request still closes.
    material->RebuildTextures();
    // Even an empty request counts as in flight, so it has to be closed although no output will
    // come back for it.
    EXPECT_EQ(1, material->GetGenerationsInFlight());
    m_System->WaitUntilIdle();
    EXPECT_EQ(computed + 1, Stats(*material).computedOutputs);
    EXPECT_EQ(0, material->GetGenerationsInFlight());
}

TEST_F(SubstanceSystemTest, TwoRequestsBeforeTheWorkerTakesThemBecomeOneWithTheNewerValues)
{
    ProceduralMaterial* material = Loaded(kLoadingGenerate);
    m_System->WaitUntilIdle();
    const uint32_t computed = Stats(*material).computedOutputs;
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    material->SetInputValue("Colour", blue);
    material->RebuildTextures();
    material->SetInputValue("Colour", white);
    material->RebuildTextures();
    // The test relies on the first request still being staged when the second arrives. The second
    // is folded into it and does not raise the in-flight count again.
    EXPECT_EQ(1u, m_System->CountStaged(kSubstanceCommandGenerate));
    EXPECT_EQ(1, material->GetGenerationsInFlight());
    m_System->WaitUntilIdle();
    EXPECT_EQ(0, material->GetGenerationsInFlight());
    // One generation adds 2 computed outputs, where two separate ones would have added 4.
    EXPECT_EQ(computed + 2, Stats(*material).computedOutputs) << "one generation (readable: both outputs)";
    EXPECT_TRUE(Same(ColorRGBA32(255, 255, 255, 255), Pixels(Output(*material, 0))[0]));
}

TEST_F(SubstanceSystemTest, IntegrationIsCappedPerFrameAndGoesOnNextFrame)
{
    std::vector<ProceduralMaterial*> materials;
    // 41 is one more than the per-frame limit. Without package or textures these materials produce
    // no work of their own, so the results posted below are the only ones counted.
    for (int i = 0; i < 41; ++i)
        materials.push_back(MakeMaterial(nullptr, {}, {}, kLoadingNone, "Waiting"));
    ProceduralTexture* kept = OutputTexture({10}, "Kept");
    for (ProceduralMaterial* material : materials)
    {
        // Integrating a result closes one request, so each hand-made result needs a matching count
        // opened first.
        material->AddGenerationsInFlight(1);
        SubstanceCommand result;
        result.op = kSubstanceCommandResult;
        result.materialID = material->GetInstanceID();
        // All the results go to one texture, since the limit counts materials and not textures.
        result.textureID = kept->GetInstanceID();
        result.output.width = result.output.height = 1;
        result.output.mipCount = 1;
        // The system takes over the buffer and frees it, so it must come from the system's own
        // allocator. Four bytes hold the single RGBA texel.
        result.output.buffer = SubstanceSystem::OnMalloc(4, 16);
        std::memset(result.output.buffer, 0x7F, 4);
        m_System->Post(result);
    }
    // Code-made objects take ever smaller ids: the first one made has the largest.
    ProceduralMaterial* last = materials.front();
    // The largest id is searched for instead of assumed, so the checks below hold whatever order
    // the ids were given in.
    for (ProceduralMaterial* material : materials)
        if (material->GetInstanceID() > last->GetInstanceID())
            last = material;
    // One call is one frame: of 41 results 40 are integrated, in ascending order of material id,
    // and one is left.
    m_System->Update(false);
    EXPECT_EQ(1u, m_System->GetResultCount()) << "40 materials a frame";
    EXPECT_EQ(1, m_System->GetOutputsAwaiting());
    for (ProceduralMaterial* material : materials)
        EXPECT_EQ(material == last ? 1 : 0, material->GetGenerationsInFlight()) << "the largest id waits";
    m_System->Update(false);
    EXPECT_EQ(0u, m_System->GetResultCount());
    EXPECT_EQ(0, last->GetGenerationsInFlight());
    EXPECT_TRUE(kept->HasGeneratedOutput());
}

TEST_F(SubstanceSystemTest, ATextureDestroyedBeforeItsOutputArrivesFreesTheBufferAndClosesTheRequest)
{
    ProceduralMaterial* material = MakeMaterial(nullptr, {}, {}, kLoadingNone, "Gone");
    ProceduralTexture* texture = OutputTexture({10}, "Gone_0");
    // The id is kept past the deletion, so the result below names a texture that was destroyed
    // while its output was still being computed.
    const int32_t textureID = texture->GetInstanceID();
    Object::Delete(texture);
    material->AddGenerationsInFlight(1);
    SubstanceCommand result;
    result.op = kSubstanceCommandResult;
    result.materialID = material->GetInstanceID();
    result.textureID = textureID;
    result.output.width = result.output.height = 2;
    // 2 * 2 * 4 = 16 bytes. They are left unset because there is no texture left to upload them
    // to.
    result.output.buffer = SubstanceSystem::OnMalloc(16, 16);
    m_System->Post(result);
    m_System->WaitUntilIdle();
    // The material outlives its texture, so its count must still fall to 0. Otherwise it would
    // wait forever for an output that cannot arrive.
    EXPECT_EQ(0, material->GetGenerationsInFlight());
    EXPECT_EQ(0, m_System->GetOutputsAwaiting());
    EXPECT_FALSE(m_System->IsBusy());
}

TEST_F(SubstanceSystemTest, KitFailuresAreLoggedOnTheMainThreadWithTheMaterialsName)
{
    ProceduralMaterial* material = MakeMaterial(nullptr, {}, {}, kLoadingNone, "Lane wood");
    ProceduralMaterial* gone = MakeMaterial(nullptr, {}, {}, kLoadingNone, "Gone");
    const int32_t goneID = gone->GetInstanceID();
    Object::Delete(gone);
    ConsoleCapture console;
    // PostError only records the failure. The text is put together in Update, where the material's
    // name is looked up by id, and a deleted material is reported as INVALID.
    m_System->PostError(material->GetInstanceID(), 7, "Failed to start substance computation");
    m_System->PostError(goneID, 3, "Failed to apply substance texture outputs");
    m_System->Update(false);
    const std::string text = console.Text();
    EXPECT_NE(std::string::npos, text.find("Failed to start substance computation Material(Lane wood) Error Code (7)"))
        << text;
    EXPECT_NE(std::string::npos,
              text.find("Failed to apply substance texture outputs Material(INVALID) Error Code (3)"))
        << text;

    // A dirty input of a kind the kit does not take is logged with code 0; the rest still applies.
    ConsoleCapture generation;
    std::vector<SubstanceInput> inputs = Inputs();
    // Index 3 points at the assembly's fourth input, UID 4, which is a float there, while the
    // material claims kind 7.
    inputs.push_back(Input("Odd", 7, 0, {}, {11}));
    inputs.back().internalIndex = 3;
    ProceduralMaterial* odd = MakeMaterial(m_Archive, {{10}, {11}}, inputs, kLoadingGenerate, "Odd");
    odd->AwakeFromLoad(kDidLoadFromDisk);
    m_System->WaitUntilIdle();
    EXPECT_NE(std::string::npos,
              generation.Text().find("Unsupported substance input type Material(Odd) Error Code (0)"))
        << generation.Text();
    // Output 11 is the one the rejected input claims to alter, and it is generated all the same
    // from the remaining inputs.
    EXPECT_TRUE(Output(*odd, 1).HasGeneratedOutput());
}

TEST_F(SubstanceSystemTest, MaterialsThatCannotBeQueued)
{
    // No textures: broken at load and never queued.
    ProceduralMaterial* empty = MakeMaterial(m_Archive, {}, {}, kLoadingGenerate, "Empty");
    empty->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(empty->IsBroken());
    EXPECT_EQ(0, empty->GetGenerationsInFlight());
    // No package: broken too (except for baked materials).
    ProceduralMaterial* orphan = MakeMaterial(nullptr, {{10}}, {}, kLoadingGenerate, "Orphan");
    // The material is already broken after MakeMaterial, without any AwakeFromLoad.
    EXPECT_TRUE(orphan->IsBroken());
    // Only the loading behaviour differs from the orphan above, so that alone decides whether a
    // package is required.
    ProceduralMaterial* baked = MakeMaterial(nullptr, {{10}}, {}, BakeAndDiscard, "Baked");
    EXPECT_FALSE(baked->IsBroken());
    EXPECT_FALSE(m_System->IsBusy() && m_System->CountStaged(kSubstanceCommandQueueForPacking) != 0);
}

TEST_F(SubstanceSystemTest, PackingSharesOneBlockAndPushesAPrototypeOncePerInstance)
{
    // Both materials are loaded before the wait, which lets one packing pass take them together.
    ProceduralMaterial* first = Loaded(kLoadingGenerate, "Wood");
    ProceduralMaterial* second = Loaded(kLoadingGenerate, "Wood");
    m_System->WaitUntilIdle();
    ASSERT_NE(nullptr, first->GetState().linked);
    EXPECT_EQ(first->GetState().linked, second->GetState().linked) << "packed together, one block";
    // Two instances of one prototype push the assembly twice: the second's UIDs were renamed.
    EXPECT_EQ(10u, first->GetState().outputs[0].selectUID);
    // UIDs must be unique within a linked block. The first instance keeps the assembly's 10 and
    // the second gets a new one, so code that asks the kit for an output has to use selectUID and
    // not the assembly's UID.
    EXPECT_NE(10u, second->GetState().outputs[0].selectUID);
    EXPECT_EQ(1u, first->GetState().m_Inputs[0].linkedIdentifier);
    EXPECT_NE(1u, second->GetState().m_Inputs[0].linkedIdentifier);
    // The renaming must not change the result: each instance still reads its own inputs and gives
    // the same colour.
    EXPECT_TRUE(Same(Pixels(Output(*first, 0))[0], Pixels(Output(*second, 0))[0]));

    // Another prototype of the same package is pushed once with the first.
    ProceduralMaterial* third = MakeMaterial(m_Archive, {{10}, {11}}, Inputs(), kLoadingGenerate, "Stone");
    // MakeMaterial takes the prototype name from the material's name, so "Stone" and "Wood" are
    // two prototypes. The earlier "Wood" block does not matter, since UIDs need to be unique only
    // within one link.
    ProceduralMaterial* fourth = MakeMaterial(m_Archive, {{10}, {11}}, Inputs(), kLoadingGenerate, "Wood");
    third->AwakeFromLoad(kDidLoadFromDisk);
    fourth->AwakeFromLoad(kDidLoadFromDisk);
    m_System->WaitUntilIdle();
    EXPECT_EQ(10u, third->GetState().outputs[0].selectUID);
    EXPECT_EQ(10u, fourth->GetState().outputs[0].selectUID) << "no second push: nothing renamed";
}

TEST_F(SubstanceSystemTest, AShuffleFailureBreaksOnlyThatMaterial)
{
    ConsoleCapture console;
    ProceduralMaterial* good = Loaded(kLoadingGenerate, "Good");
    // The assembly has no output 99, so this material fails during packing and not at load. It is
    // queued together with the good one to show that the failure does not spread through the
    // batch.
    ProceduralMaterial* bad = MakeMaterial(m_Archive, {{10}, {99}}, Inputs(), kLoadingGenerate, "Bad");
    bad->AwakeFromLoad(kDidLoadFromDisk);
    m_System->WaitUntilIdle();
    EXPECT_TRUE(bad->IsBroken());
    EXPECT_NE(std::string::npos, console.Text().find("Failed to pack substance (ShuffleOutputs, 3)")) << console.Text();
    EXPECT_FALSE(good->IsBroken());
    EXPECT_TRUE(Output(*good, 0).HasGeneratedOutput());
    // A material that fails to pack gets no result, so its request has to be closed by the failure
    // itself.
    EXPECT_EQ(0, bad->GetGenerationsInFlight());
}

TEST_F(SubstanceSystemTest, ACloneAloneReusesItsPackagesStoredBlock)
{
    ProceduralMaterial* source = Loaded(kLoadingGenerate, "Wood");
    m_System->WaitUntilIdle();
    // Only the copy is tracked here. Its textures still belong to the source until the rebuild.
    ProceduralMaterial* copy = Track(ProceduralMaterial::CreateInstanceCopy(*source));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(source->m_Textures[0], copy->m_Textures[0]) << "the copy shares the textures until its rebuild";
    EXPECT_NE(0u, copy->GetState().m_Flags & kSubstanceClone);
    copy->RebuildTextures();
    // The rebuild creates new textures that the fixture knows nothing about, so they are tracked
    // by hand to be deleted in TearDown.
    ProceduralTexture& cloned = Output(*copy, 0);
    Track(&cloned);
    Track(&Output(*copy, 1));
    EXPECT_NE(source->m_Textures[0], copy->m_Textures[0]);
    EXPECT_STREQ("Wood_0 (Clone)", cloned.GetName());
    m_System->WaitUntilIdle();
    SubstancePackageData* package = m_Archive->GetPackageData();
    ASSERT_EQ(1u, package->linkedByPrototype.count(core::string("Wood"))) << "the first clone stores its block";
    // The block is kept in the archive's package data under the prototype name, and comparing
    // addresses shows that the clone uses those very bytes and not a copy of them.
    const uint8_t* stored = package->linkedByPrototype[core::string("Wood")].first;
    ASSERT_NE(nullptr, copy->GetState().linked);
    EXPECT_EQ(stored, copy->GetState().linked->bytes);
    EXPECT_TRUE(cloned.HasGeneratedOutput());

    ProceduralMaterial* again = Track(ProceduralMaterial::CreateInstanceCopy(*source));
    again->RebuildTextures();
    Track(&Output(*again, 0));
    Track(&Output(*again, 1));
    m_System->WaitUntilIdle();
    ASSERT_NE(nullptr, again->GetState().linked);
    EXPECT_EQ(stored, again->GetState().linked->bytes) << "a later clone links nothing";
    // The bytes are shared but the linked objects are not: each clone has its own, so its input
    // values stay apart from the other's.
    EXPECT_NE(copy->GetState().linked, again->GetState().linked);
}

TEST_F(SubstanceSystemTest, ARenderersOwnCopyOfAProceduralMaterialIsAProceduralCloneOfIt)
{
    ProceduralMaterial* source = Loaded(kLoadingGenerate, "Wood");
    m_System->WaitUntilIdle();
    const Object& renderer = *m_Archive; // any object stands in for a renderer

    Material* instance = Track(Material::InstantiateForRenderer(source, renderer, Material::kInstantiateQuietly));
    ASSERT_NE(nullptr, instance);
    // The exact type is asserted first because the static_cast below is valid only for a
    // ProceduralMaterial.
    ASSERT_EQ(ProceduralMaterial::GetTypeStatic(), instance->GetTypeVirtual());
    ProceduralMaterial& copy = static_cast<ProceduralMaterial&>(*instance);
    EXPECT_STREQ("Wood (Instance)", copy.GetName());
    EXPECT_EQ(renderer.GetInstanceID(), copy.GetInstanceOwnerID());
    EXPECT_EQ(source->m_Shader.GetInstanceID(), copy.m_Shader.GetInstanceID());
    EXPECT_NE(0u, copy.GetState().m_Flags & kSubstanceClone);
    EXPECT_NE(0u, copy.GetState().m_Flags & kSubstanceCloneTexturesOnRebuild);
    ASSERT_EQ(source->m_Textures.size(), copy.m_Textures.size());
    EXPECT_EQ(source->m_Textures[0], copy.m_Textures[0]) << "the textures are shared until the copy's rebuild";
    // Asking again for the same renderer returns the instance it already owns. Otherwise each call
    // would add another copy.
    EXPECT_EQ(instance, Material::InstantiateForRenderer(instance, renderer, Material::kInstantiateQuietly));

    // A plain material beside it still gets a plain copy.
    Material* plain = Track(Material::CreateFromCode());
    Material* plainInstance = Track(Material::InstantiateForRenderer(plain, renderer, Material::kInstantiateQuietly));
    ASSERT_NE(nullptr, plainInstance);
    EXPECT_EQ(Material::GetTypeStatic(), plainInstance->GetTypeVirtual());
}

TEST(SubstanceShuffle, EntriesFollowTheUsageAndTheFormat)
{
    ProceduralOutputDesc output;
    // Colour comes from UID 20 and alpha from UID 21, so the record has to mix two sources.
    output.SetLinkedUID(20);
    output.textureFormat = kTexFormatRGBA32;
    output.AlphaSource = 3;
    output.SetAlphaLinkedUID(21);
    output.AlphaSourceIsGrayscale = 1;
    output.m_AlphaSourceIsInverted = 1;
    SubstanceShuffle shuffle = BuildShuffleRecord(output);
    EXPECT_EQ(1u, shuffle.remap);
    EXPECT_EQ(21u, shuffle.channels[3].sourceUID);
    EXPECT_EQ(0u, shuffle.channels[3].sourceChannel) << "grayscale alpha reads the first channel";
    // An inverted channel runs from value0 = 1 to value1 = 0. The colour channel checked below is
    // not inverted and starts at 0.
    EXPECT_EQ(1.0f, shuffle.channels[3].value0);
    EXPECT_EQ(0.0f, shuffle.channels[3].value1);
    EXPECT_EQ(0.0f, shuffle.channels[0].value0);

    // The same description is reused, so the alpha settings from above still apply. With alpha
    // first, red moves to entry 1 and green to entry 2, and the inversion has to follow green
    // there.
    output.textureFormat = kTexFormatARGB32;
    output.usage = 4;
    shuffle = BuildShuffleRecord(output);
    EXPECT_EQ(3u, shuffle.channels[0].sourceChannel) << "alpha first for format 5";
    EXPECT_EQ(0u, shuffle.channels[1].sourceChannel);
    EXPECT_EQ(1.0f, shuffle.channels[2].value0) << "the normal map's green is inverted";

    output.textureFormat = kTexFormatRGBA32;
    output.usage = 3;
    shuffle = BuildShuffleRecord(output);
    // For usage 3 the inversion falls on the first channel, where usage 4 put it on green.
    EXPECT_EQ(1.0f, shuffle.channels[0].value0);
    EXPECT_EQ(0u, shuffle.channels[3].sourceChannel);
}

TEST(SubstanceBudget, ProcessorSlotsAndLevels)
{
    struct Row
    {
        int level;
        bool active;
        uint64_t budget;
    };
    // Being active overrides the level: level 4 gives 1 when idle but 67108864 (64 MiB) when
    // active, the same as level 0.
    const Row rows[] = {{0, true, 67108864}, {1, false, 134217728}, {2, false, 268435456},
                        {3, false, 0},       {4, false, 1},         {4, true, 67108864}};
    for (const Row& row : rows)
    {
        uint8_t record[kSubstanceMemoryBudgetRecordSize];
        BuildMemoryBudgetRecord(row.level, row.active, 0, record);
        uint64_t budget = 0;
        // The 8-byte budget starts at offset 72 of a plain byte array. memcpy reads it without
        // needing the array to be aligned for a 64-bit value.
        std::memcpy(&budget, record + 72, 8);
        EXPECT_EQ(row.budget, budget) << row.level;
        // The processor slots are the 32 bytes from 4 to 35, and mode 0 sets them to 9. Checking
        // both ends and the bytes just outside catches a fill that is off by one.
        EXPECT_EQ(9, record[4]);
        EXPECT_EQ(9, record[35]);
        EXPECT_EQ(0, record[0]);
        EXPECT_EQ(0, record[36]);
    }
    uint8_t record[kSubstanceMemoryBudgetRecordSize];
    BuildMemoryBudgetRecord(0, true, 1, record);
    EXPECT_EQ(9, record[4]);
    EXPECT_EQ(1, record[5]) << "mode 1: the first processor slot only";
    BuildMemoryBudgetRecord(0, true, 2, record);
    // The inner max guards against a count of 0 and the outer one against 1 / 2 = 0. With 8
    // processors half is 4, so byte 7 is the last slot in use and byte 8 the first one out of use.
    const int half = std::max(1, std::max(1, GetProcessorCount()) / 2);
    EXPECT_EQ(9, record[4 + half - 1]);
    EXPECT_EQ(1, record[4 + half]) << "mode 2: the first half";
}

TEST_F(SubstanceSystemTest, AnotherHandlesGenerationSetsThePreviousBudgetIdle)
{
    ProceduralMaterial* first = Loaded(kLoadingGenerate, "Wood");
    m_System->WaitUntilIdle();
    const uint32_t before = Stats(*first).budgetsSet;
    EXPECT_GE(before, 1u) << "made active for its own generation";
    // The second material is loaded after the first has finished, so it is packed separately and
    // gets its own handle.
    ProceduralMaterial* second = Loaded(kLoadingGenerate, "Stone");
    m_System->WaitUntilIdle();
    // With a shared handle no budget would go idle and the checks below would mean nothing.
    ASSERT_NE(first->GetState().linked, second->GetState().linked);
    const SubstanceHandleStats idle = Stats(*first);
    uint64_t budget = 0;
    std::memcpy(&budget, idle.budget + 72, 8);
    EXPECT_EQ(1u, budget) << "idle level 4";
    EXPECT_EQ(before + 1, idle.budgetsSet) << "set idle when the other handle became active";
    EXPECT_GE(Stats(*second).budgetsSet, 1u);
}

// A load operation with nothing of its own to read or activate.
class EmptyLoad : public PreloadManagerOperation
{
public:
    explicit EmptyLoad(MemoryLabel label) : PreloadManagerOperation(label) {}
    void Perform() override {}
    // Done on the first step, so the operation itself never holds up its integration and the wait
    // measured below comes from the substance system.
    bool IntegrateTimeSliced(int) override { return true; }
    void IntegrateMainThread() override {}
    bool GetAllowSceneActivation() const override { return true; }
    void SetAllowSceneActivation(bool) override {}
};

TEST_F(SubstanceSystemTest, LoadsCountThemselvesAndIntegrateWhileTheSystemIsBusy)
{
    ProceduralMaterial* material = Loaded(kLoadingGenerate);
    ASSERT_TRUE(m_System->IsBusy());
    // Read before the load is queued, since the loading thread may raise the counter at any time
    // afterwards.
    const uint32_t counted = m_System->GetLoadCounter();
    EmptyLoad* load = AsyncOperation::Make<EmptyLoad>(kMemDefault);
    PreloadManager manager;
    manager.AddToQueue(load);
    int steps = 0;
    // The test calls neither Update nor WaitUntilIdle here, so the pending output can be
    // integrated only through the manager's steps. The limit turns a load that never finishes into
    // a failure instead of a hang.
    while (!manager.IntegrateOne(PreloadManager::kIntegrateNone, 10) && steps < 20000)
    {
        ++steps;
        Thread::Sleep(0.0005);
    }
    EXPECT_TRUE(load->IsDone());
    EXPECT_EQ(counted + 1, m_System->GetLoadCounter()) << "counted on the loading thread";
    EXPECT_FALSE(m_System->IsBusy()) << "the load was integrated only once the system was idle";
    EXPECT_EQ(0, material->GetGenerationsInFlight());
    EXPECT_TRUE(Output(*material, 0).HasGeneratedOutput()) << "integrated by the load's own steps";
    // The manager is stopped before the test gives up its own reference, which kept the operation
    // alive for the checks above.
    manager.Stop();
    load->Release();
}

// ---- The frozen material's exception, raised inside a managed call

ProceduralMaterial* s_Frozen = nullptr;
// The method is bound as a static one without arguments, so the material is handed over through
// s_Frozen, which must be set before the call.
void QueueFrozen()
{
    GetSubstanceSystem()->QueueSubstance(*s_Frozen, false);
}

TEST_F(SubstanceSystemTest, QueueingAFrozenMaterialRaisesTheManagedInvalidOperation)
{
    // The managed runtime lasts for the whole process and another test may have started it. For
    // the same reason the image and the class are looked up before they are created.
    if (!ozmirt_is_running())
    {
        ASSERT_TRUE(ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr));
    }
    OzmirtImage* image = ozmirt_image_loaded("ProceduralTests.dll");
    if (image == nullptr)
        image = ozmirt_image_create("ProceduralTests.dll");
    OzmirtClass* object = ManagedRuntime::RequireCorlibClass("System", "Object");
    OzmirtClass* klass = ManagedRuntime::FindClassInImage(image, "Tests", "Freezer");
    if (klass == nullptr)
    {
        klass = ozmirt::DeclareClass(image, "Tests", "Freezer", object, kOzmirtObjectHeaderSize);
        ozmirt::AddStaticMethod<&QueueFrozen>(klass, "Queue");
    }
    s_Frozen = MakeMaterial(m_Archive, {{10}}, {}, kLoadingNone, "Glass");
    s_Frozen->GetState().m_Flags |= kSubstanceFrozen;
    ScriptingObjectPtr exception = nullptr;
    // The call goes through the managed runtime so that the raised exception comes back in the
    // last argument instead of unwinding through the test's native frames.
    ManagedRuntime::InvokeMethod(ManagedRuntime::FindMethod(klass, "Queue", 0), nullptr, nullptr, &exception);
    ASSERT_NE(nullptr, exception);
    EXPECT_STREQ("InvalidOperationException", ManagedRuntime::GetClassName(ManagedRuntime::GetObjectClass(exception)));
    EXPECT_STREQ("ProceduralMaterial Glass has been frozen with FreezeAndReleaseSourceData() and QueueSubstance() "
                 "cannot be used anymore.",
                 ManagedRuntime::StringToEngineString(ManagedRuntime::GetExceptionMessage(exception)).c_str());
    // Nothing was staged, so the frozen check comes before any change to the queue.
    EXPECT_EQ(0u, m_System->CountStaged(kSubstanceCommandQueueForPacking));
    // TearDown deletes the material, so the global must not keep pointing at it.
    s_Frozen = nullptr;
}
} // namespace
