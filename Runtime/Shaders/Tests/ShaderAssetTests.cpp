/*
 * Follows a shader asset from its stored form through load, build, queued rebuild and reset to
 * deletion, checking at each stage which runtime shader it draws with. Small helpers assemble
 * parsed forms in memory; the fixture turns them into Shader objects on a test device that accepts
 * one program type and refuses another. Loaded stops after the threaded half of a load and Built
 * runs the main-thread half too, so a test can look at a shader that still waits. The default
 * runtime shader, the queues and the material hooks are global, so teardown has to return them to
 * their starting state. A second fixture adds a resources file from which the error and clear
 * shaders are loaded.
 */
#include "Runtime/Shaders/Shader.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Persistent/ObjectWriting.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/Testing/RuntimeShaderTestSupport.h"
#include "Runtime/Shaders/Testing/ShaderVariantTestDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
// SetUp puts the second type, and not the first, among the device's unusable types. A pass of type
// 9 therefore builds, while a shader with nothing but type 13 ends up unsupported.
const int kShaderAssetUsableType = 9;
const int kShaderAssetUnusableType = 13;

// The name must not be null, because its length is counted up to the terminating zero.
ShaderTagID ShaderAssetTag(const char* name)
{
    return GetShaderTagID(name, std::char_traits<char>::length(name));
}

// A normal pass with a vertex and a fragment program of one variant each, of the type given.
SerializedPass ShaderAssetPass(const char* lightMode, int programType)
{
    SerializedPass pass;
    pass.m_Type = kSerializedPassNormal;
    pass.m_Name = lightMode != nullptr ? lightMode : "Plain";
    pass.m_State.m_Name = pass.m_Name;
    // Without a light mode the tag is left out altogether, not stored empty, which gives a pass
    // that names no light mode.
    if (lightMode != nullptr)
        pass.m_State.m_Tags.tags[kShaderTagLightMode] = ShaderAssetTag(lightMode);
    // The mask has to name the same program slots as the loop below fills; a slot added to one
    // must be added to the other.
    pass.m_ProgramMask = (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment);
    for (int slot : {int(kShaderProgramVertex), int(kShaderProgramFragment)})
    {
        SerializedSubProgram variant;
        variant.m_GpuProgramType = programType;
        pass.m_Programs[slot].m_SubPrograms.push_back(variant);
    }
    return pass;
}

// Passes keep the order given, and tests rely on it: in the first test SHADOWCASTER is second in
// its list, so the shadow caster lookup must report pass index 1.
SerializedSubShader ShaderAssetSubShader(std::initializer_list<SerializedPass> passes)
{
    SerializedSubShader subShader;
    for (const SerializedPass& pass : passes)
        subShader.m_Passes.push_back(pass);
    return subShader;
}

// A shader whose one sub-shader has a single pass of the program type.
SerializedShader ShaderAssetSingle(const char* name, int programType, const char* lightMode = nullptr)
{
    SerializedShader shader;
    shader.m_Name = name;
    shader.m_SubShaders.push_back(ShaderAssetSubShader({ShaderAssetPass(lightMode, programType)}));
    return shader;
}

// The stored form of a Shader object as a shader compiler writes it: the object's name, then the
// asset's fields.
struct ShaderAssetStoredObject
{
    // The order of the two transfers is part of the format. The streamed read gets the bytes
    // without a type tree, so name and fields must come in the order in which Shader reads them.
    core::string m_Name{kMemTempAlloc};
    ShaderAssetFieldsWithBlobs fields;

    static const char* GetTypeString() { return "Shader"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        fields.Transfer(transfer);
    }
};

// Notes the calls made through the material hooks. The hooks are plain function pointers with no
// object behind them, so the notes are static and outlive a test; SetUp must clear them or counts
// would carry over.
struct ShaderAssetMaterialRecord
{
    static inline std::vector<int32_t> repointed;
    static inline int refreshes = 0;
    // Keeps the id, not the pointer, because the deletion test compares the list after the shaders
    // are gone.
    static void Repoint(Shader& shader) { repointed.push_back(shader.GetInstanceID()); }
    static void Refresh() { ++refreshes; }
};

// Each test runs once per renderer type listed in the instantiation. Shaders made through Loaded
// or Built are noted in m_Made and deleted by TearDown; a test that produces a Shader itself has
// to add the id on its own.
class ShaderAssetTest : public testing::TestWithParam<GfxRendererType>
{
protected:
    ShaderAssetTest() : m_Device(GetParam()), m_Scope(m_Device) {}

    void SetUp() override
    {
        InstallShaderAssetHooks();
        ShaderAssetMaterialRecord::repointed.clear();
        ShaderAssetMaterialRecord::refreshes = 0;
        // Static because its address is handed over and the hooks are called long after SetUp has
        // returned.
        static const ShaderMaterialHooks kHooks = {&ShaderAssetMaterialRecord::Repoint,
                                                   &ShaderAssetMaterialRecord::Refresh};
        // Set after InstallShaderAssetHooks, so the recording hooks are the last ones in place
        // when the test body starts.
        SetShaderMaterialHooks(&kHooks);
        m_Device.unusableTypes.insert(kShaderAssetUnusableType);
    }
    void TearDown() override
    {
        // Looking up by id lets a test delete its shaders itself: the id of a deleted object finds
        // nothing and is skipped, where a stored pointer would be deleted twice.
        for (int32_t id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                Object::Delete(object);
        // Drained once the shaders are gone, so no entry reaches the next test. The queue test
        // counts on this when it expects a size of exactly 1 after one call.
        ProcessShaderQueues();
        // The default is global as well. AShaderBuiltBeforeAnyDefaultStaysUnsupported begins by
        // asserting that there is none, and would fail if an earlier test left one behind.
        ReleaseDefaultShader();
        // The recording hooks are dropped last, because deleting shaders and draining the queues
        // above can still call them.
        SetShaderMaterialHooks(nullptr);
        InstallShaderAssetHooks();
    }

    // A shader as a load leaves it before its main-thread after-load: stored form in place,
    // waiting for its build when a default runtime shader existed at its construction.
    Shader* Loaded(const SerializedShader& parsed, const ShaderDependencyList& dependencies = {}, bool baked = false)
    {
        Shader* shader = Object::Produce<Shader>();
        // Noted before the fields are filled, so TearDown frees the shader however the test ends.
        m_Made.push_back(shader->GetInstanceID());
        shader->SetName(parsed.m_Name.c_str());
        shader->GetStoredFields().m_ParsedForm = parsed;
        shader->GetStoredFields().m_Dependencies = dependencies;
        shader->GetStoredFields().m_ShaderIsBaked = baked;
        // Must follow the assignments above, which take the place of reading the fields from a
        // file; this call is the step that comes after such a read.
        shader->AwakeFromLoadThreaded();
        return shader;
    }
    // Goes on from Loaded to the main-thread step, in which a waiting shader is built. The
    // fallback is looked up during that build, so a shader meant as fallback has to exist before
    // this call.
    Shader* Built(const SerializedShader& parsed, const ShaderDependencyList& dependencies = {}, bool baked = false)
    {
        Shader* shader = Loaded(parsed, dependencies, baked);
        shader->AwakeFromLoad(kDidLoadFromDisk);
        return shader;
    }
    // A default runtime shader as graphics start-up leaves it when no error shader exists.
    void StartWithoutErrorShader()
    {
        // Swallows the message about the missing error shader, which is expected here and is
        // checked in a test of its own.
        ConsoleCapture console;
        LoadErrorShaderAtGraphicsStartup();
        // A failing ASSERT leaves this helper but not the test that called it; the test runs on
        // with the failure recorded.
        ASSERT_NE(nullptr, GetDefaultRuntimeShader());
    }

    // Declared before m_Scope, which is constructed from it. Members are destroyed in reverse
    // order, so the scope ends while the device still exists.
    VariantTestDevice m_Device;
    VariantTestDeviceScope m_Scope;
    runtime_shader_test::ScopedShaderCaps m_Caps;
    std::vector<int32_t> m_Made;
};

// A shader with two sub-shaders (deferred, forward) and a fallback (vertex-lit), stored, read
// back, built after load: each rendering path gets its sub-shader.
TEST_P(ShaderAssetTest, AStoredShaderReadBackChoosesASubShaderPerPath)
{
    // Comes before any shader is made: a shader waits for its build only if a default runtime
    // shader existed when it was constructed, and the NeedsBuild check below depends on that.
    StartWithoutErrorShader();
    Shader* fallback = Built(ShaderAssetSingle("Asset/VertexLit", kShaderAssetUsableType, "VERTEX"));
    ASSERT_TRUE(fallback->IsSupported());

    ShaderAssetStoredObject stored;
    stored.m_Name = "Asset/Lit";
    SerializedShader& parsed = stored.fields.m_ParsedForm;
    parsed.m_Name = "Asset/Lit";
    // The fallback's sub-shaders are appended to the shader's own, so the runtime list becomes 0
    // deferred, 1 forward, 2 vertex-lit. The indexes expected below follow from this.
    parsed.m_FallbackName = "Asset/VertexLit";
    parsed.m_SubShaders.push_back(ShaderAssetSubShader({ShaderAssetPass("DEFERRED", kShaderAssetUsableType)}));
    parsed.m_SubShaders.push_back(ShaderAssetSubShader({ShaderAssetPass("FORWARDBASE", kShaderAssetUsableType),
                                                        ShaderAssetPass("SHADOWCASTER", kShaderAssetUsableType)}));
    parsed.m_SubShaders.back().m_Tags.tags[ShaderAssetTag("RenderType")] = ShaderAssetTag("Opaque");
    // Not baked, so the fallback is searched by name among the loaded shaders instead of in the
    // stored dependency list, which is empty here.
    stored.fields.m_ShaderIsBaked = false;

    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(stored, "Shader", bytes, tree);
    // The same bytes are read in two ways, once straight through and once guided by the type tree,
    // and both must give the same shader.
    for (bool checked : {false, true})
    {
        SCOPED_TRACE(checked ? "checked read" : "streamed read");
        Shader* shader = Object::Produce<Shader>();
        m_Made.push_back(shader->GetInstanceID());
        ConsoleCapture console;
        ASSERT_TRUE(checked ? SettingsTransfer::CheckedRead(bytes, tree, *shader)
                            : SettingsTransfer::Read(bytes, *shader))
            << console.Text();
        EXPECT_STREQ("Asset/Lit", shader->GetName());
        shader->AwakeFromLoadThreaded();
        EXPECT_TRUE(shader->NeedsBuild());
        shader->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_FALSE(shader->NeedsBuild());
        EXPECT_TRUE(shader->IsSupported()) << console.Text();

        const RuntimeShader& runtime = *shader->GetRuntimeShader();
        ASSERT_EQ(3u, runtime.m_SubShaders.size());
        // The value is an index into the runtime list: the only VERTEX pass is in the fallback, at
        // 2. The lightmapped path has no pass of its own kind and gets -1.
        EXPECT_EQ(2, runtime.m_CategorySubShader[kPassCategoryVertexLit]);
        EXPECT_EQ(-1, runtime.m_CategorySubShader[kPassCategoryVertexLitLightmapped]);
        EXPECT_EQ(1, runtime.m_CategorySubShader[kPassCategoryForward]);
        EXPECT_EQ(0, runtime.m_CategorySubShader[kPassCategoryDeferred]);
        EXPECT_EQ(0, shader->GetSupportedSubShaderIndex());
        // The fallback's sub-shader is shared, not rebuilt; it was found by name and listed.
        EXPECT_EQ(fallback->GetRuntimeShader()->m_SubShaders[0]->m_Passes[0], runtime.m_SubShaders[2]->m_Passes[0]);
        // The stored list was empty, so the single entry was added by the build when it found the
        // fallback.
        ASSERT_EQ(1u, shader->GetDependencies().size());
        EXPECT_EQ(fallback->GetInstanceID(), shader->GetDependencies()[0].GetInstanceID());
        // The stored form is freed once built.
        EXPECT_TRUE(shader->GetStoredFields().m_ParsedForm.m_SubShaders.empty());

        // The shadow caster: the forward sub-shader's own, and the shader's for the others.
        int index = -1;
        EXPECT_EQ(runtime.m_SubShaders[1]->m_Passes[1], shader->GetShadowCasterPass(1, index));
        EXPECT_EQ(1, index);
        // Sub-shader 0 has no shadow caster, so the answer comes from sub-shader 1, and the index
        // is that of the pass within sub-shader 1.
        EXPECT_EQ(runtime.m_SubShaders[1]->m_Passes[1], shader->GetShadowCasterPass(0, index));
        EXPECT_EQ(1, index);
        // The list holds three sub-shaders, so 3 is one past its end. The result is null, and the
        // index is still written: it goes from 1 back to 0.
        EXPECT_EQ(nullptr, shader->GetShadowCasterPass(3, index));
        EXPECT_EQ(0, index);
        // The tag was put on the sub-shader added last from the shader's own list, which is index
        // 1. A tag that is there with another value counts as not found and gives -1.
        EXPECT_EQ(1, shader->FindSubShaderWithTag(ShaderAssetTag("RenderType"), ShaderAssetTag("Opaque")));
        EXPECT_EQ(-1, shader->FindSubShaderWithTag(ShaderAssetTag("RenderType"), ShaderAssetTag("Transparent")));
    }
}

// Two messages are involved. The flag in the parsed form silences the error about unsuitable
// sub-shaders, while the warning about the default shader appears either way.
TEST_P(ShaderAssetTest, AnUnsupportedShaderSaysSoAndDrawsWithTheDefaultRuntimeShader)
{
    StartWithoutErrorShader();
    const std::string notSupported =
        "ERROR: Shader Shader is not supported on this GPU (none of subshaders/fallbacks are suitable)";
    const std::string settingToDefault = "WARNING: Shader Unsupported: 'Asset/Unusable' - Setting to default shader.\n";
    for (bool disabled : {false, true})
    {
        SCOPED_TRACE(disabled ? "message disabled" : "message on");
        SerializedShader parsed = ShaderAssetSingle("Asset/Unusable", kShaderAssetUnusableType);
        parsed.m_DisableNoSubshadersMessage = disabled;
        // Made anew in each round, so the counts belong to one build and not to both.
        ConsoleCapture console;
        Shader* shader = Built(parsed);
        EXPECT_EQ(disabled ? 0u : 1u, console.Occurrences(notSupported)) << console.Text();
        EXPECT_EQ(1u, console.Occurrences(settingToDefault)) << console.Text();
        // The shader does have a runtime form, but a borrowed one. A non-null GetRuntimeShader
        // therefore says nothing about support; IsSupported has to be asked.
        EXPECT_EQ(GetDefaultRuntimeShader(), shader->GetRuntimeShader());
        EXPECT_FALSE(shader->IsSupported());
        EXPECT_EQ(nullptr, shader->GetCachedShadowCasterPass());
    }
}

// For a baked shader the stored list is the sole source of dependencies. Three shaders set this
// up: one of the right name outside the list, one of another name inside it, and the wanted one
// after that.
TEST_P(ShaderAssetTest, ADependencyOfABakedShaderComesOnlyFromItsListBuiltWhenItWaits)
{
    StartWithoutErrorShader();
    // A loaded shader of the wanted name outside the list is not taken.
    Shader* outside = Built(ShaderAssetSingle("Asset/Base", kShaderAssetUsableType, "VERTEX"));
    // Loaded and not Built, so that this shader and the next still wait when the baked shader
    // walks its list.
    Shader* other = Loaded(ShaderAssetSingle("Asset/Other", kShaderAssetUsableType));
    Shader* wanted = Loaded(ShaderAssetSingle("Asset/Base", kShaderAssetUsableType, "VERTEX"));
    ASSERT_TRUE(wanted->NeedsBuild());

    SerializedShader parsed = ShaderAssetSingle("Asset/Baked", kShaderAssetUsableType, "FORWARDBASE");
    parsed.m_FallbackName = "Asset/Base";
    // The first id belongs to no shader made here. The search must step over it and go on to the
    // later entries.
    const ShaderDependencyList list = {PPtr<Shader>(int32_t(123456)), PPtr<Shader>(other), PPtr<Shader>(wanted)};
    Shader* baked = Built(parsed, list, true);

    // Every waiting entry met on the way is built; the list stays as stored.
    EXPECT_FALSE(other->NeedsBuild());
    EXPECT_FALSE(wanted->NeedsBuild());
    const RuntimeShader& runtime = *baked->GetRuntimeShader();
    // One sub-shader of its own and one from the fallback.
    ASSERT_EQ(2u, runtime.m_SubShaders.size());
    // The two candidates share a name, so the pass pointer is what tells which was taken: it must
    // be the listed shader's, and not the one outside.
    EXPECT_EQ(wanted->GetRuntimeShader()->m_SubShaders[0]->m_Passes[0], runtime.m_SubShaders[1]->m_Passes[0]);
    EXPECT_NE(outside->GetRuntimeShader()->m_SubShaders[0]->m_Passes[0], runtime.m_SubShaders[1]->m_Passes[0]);
    // Still three, with the entry that leads to no shader counted: a baked list is neither cleaned
    // up nor added to.
    EXPECT_EQ(3u, baked->GetDependencies().size());
    EXPECT_EQ(nullptr, FindShaderAssetDependency("Asset/Missing", baked->GetDependencies(), true));

    // A built-in shader's earlier name finds the listed shader of its current name.
    Shader* current = Loaded(ShaderAssetSingle("Legacy Shaders/VertexLit", kShaderAssetUsableType, "VERTEX"));
    ShaderDependencyList legacyList = {PPtr<Shader>(other), PPtr<Shader>(current)};
    // "VertexLit" is not the name of a listed shader; it leads to "Legacy Shaders/VertexLit". The
    // form with a leading space is accepted as well, but "Lightmapped/VertexLit" must not match
    // merely because its ending is the same.
    EXPECT_EQ(current, FindShaderAssetDependency("VertexLit", legacyList, true));
    EXPECT_EQ(current, FindShaderAssetDependency(" VertexLit", legacyList, true));
    EXPECT_EQ(nullptr, FindShaderAssetDependency("Lightmapped/VertexLit", legacyList, true));
}

// Without baking, a dependency is searched among the loaded shaders, built if it waits and
// appended to the list passed in, which is therefore both input and output.
TEST_P(ShaderAssetTest, ADependencyOfAShaderNotBakedIsFoundByNameAndListedOnce)
{
    StartWithoutErrorShader();
    Shader* base = Loaded(ShaderAssetSingle("Asset/ByName", kShaderAssetUsableType, "VERTEX"));
    ASSERT_TRUE(base->NeedsBuild());
    ShaderDependencyList list = {PPtr<Shader>(int32_t(98765))};
    // The first call builds the shader and appends it, taking the list from one entry to two. The
    // second call finds it again and must add nothing.
    EXPECT_EQ(base, FindShaderAssetDependency("Asset/ByName", list, false));
    EXPECT_FALSE(base->NeedsBuild());
    EXPECT_EQ(base, FindShaderAssetDependency("Asset/ByName", list, false));
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(base->GetInstanceID(), list[1].GetInstanceID());
    // A search that finds nothing leaves the list as it was.
    EXPECT_EQ(nullptr, FindShaderAssetDependency("Asset/Nobody", list, false));
    EXPECT_EQ(2u, list.size());

    // A build that is not baked starts from an empty list and lists what it found.
    SerializedShader parsed = ShaderAssetSingle("Asset/User", kShaderAssetUsableType, "FORWARDBASE");
    parsed.m_FallbackName = "Asset/ByName";
    // The stored list holds one id that leads nowhere. If the build kept it, the size below would
    // be 2 instead of 1.
    Shader* user = Built(parsed, {PPtr<Shader>(int32_t(98765))}, false);
    ASSERT_EQ(1u, user->GetDependencies().size());
    EXPECT_EQ(base->GetInstanceID(), user->GetDependencies()[0].GetInstanceID());
    EXPECT_EQ(2u, user->GetRuntimeShader()->m_SubShaders.size());
}

// No built-in resources are set up in this fixture, so loading the error shader fails. The failure
// must be reported once and still leave a usable default runtime shader.
TEST_P(ShaderAssetTest, AMissingErrorShaderIsLoggedAndAStandInKeepsShadersDrawable)
{
    ConsoleCapture console;
    VariantTestLogRecorder log;
    LoadErrorShaderAtGraphicsStartup();
    EXPECT_EQ(nullptr, GetCachedErrorShader());
    EXPECT_EQ(1u, log.Count("The built-in error shader \"Internal-ErrorShader.shader\" could not be loaded"))
        << console.Text();

    RuntimeShader* standIn = GetDefaultRuntimeShader();
    ASSERT_NE(nullptr, standIn);
    // The default is the fallback form itself and not a copy, so the two pointers are equal.
    EXPECT_EQ(GetFallbackRuntimeShader(), standIn);
    ASSERT_EQ(1u, standIn->m_SubShaders.size());
    const RuntimeSubShader& subShader = *standIn->m_SubShaders[0];
    ASSERT_EQ(1, subShader.m_PassCount);
    EXPECT_EQ(0, standIn->m_ActiveSubShader);
    // An "ALWAYS" pass serves the vertex-lit and forward paths.
    EXPECT_EQ(0, standIn->m_CategorySubShader[kPassCategoryVertexLit]);
    EXPECT_EQ(0, standIn->m_CategorySubShader[kPassCategoryForward]);
    for (ShaderProgram* program : subShader.m_Passes[0]->m_State.m_Programs)
        EXPECT_EQ(nullptr, program);
    EXPECT_FALSE(subShader.m_Passes[0]->m_State.m_StateCache.empty());

    Shader* shader = Built(ShaderAssetSingle("Asset/Unusable", kShaderAssetUnusableType));
    EXPECT_EQ(standIn, shader->GetRuntimeShader());
    EXPECT_FALSE(shader->IsSupported());
    EXPECT_EQ(0, shader->GetSupportedSubShaderIndex());
    int index = -1;
    EXPECT_EQ(nullptr, shader->GetShadowCasterPass(0, index));
}

// Here the build fails while there is no default to fall back on. The shader still gets a runtime
// form, and a default that appears later must not make it look supported.
TEST_P(ShaderAssetTest, AShaderBuiltBeforeAnyDefaultStaysUnsupported)
{
    ASSERT_EQ(nullptr, GetDefaultRuntimeShader());
    ConsoleCapture console;
    Shader* early = Built(ShaderAssetSingle("Asset/Early", kShaderAssetUnusableType));
    ASSERT_NE(nullptr, early->GetRuntimeShader());
    EXPECT_FALSE(early->IsSupported());
    StartWithoutErrorShader();
    EXPECT_FALSE(early->IsSupported());
}

// Covers the queues step by step. The refresh count is checked along the way, because the
// materials are to be refreshed once per processing pass that had entries, however many there
// were.
TEST_P(ShaderAssetTest, QueuedShadersAreRebuiltAndResetInOnePass)
{
    StartWithoutErrorShader();
    // A null shader queues id 0, which is skipped.
    QueueShaderRebuild(nullptr);
    QueueShaderReset(nullptr);
    EXPECT_EQ(1u, GetShaderRebuildQueueSize());
    EXPECT_EQ(1u, GetShaderResetQueueSize());
    ProcessShaderQueues();
    EXPECT_EQ(0u, GetShaderRebuildQueueSize());
    EXPECT_EQ(0u, GetShaderResetQueueSize());
    // Both queues held an entry, yet there is one refresh, not two.
    EXPECT_EQ(1, ShaderAssetMaterialRecord::refreshes);
    // Nothing queued: nothing happens, the materials are left alone.
    ProcessShaderQueues();
    EXPECT_EQ(1, ShaderAssetMaterialRecord::refreshes);

    // Every program of one shader fails on the GPU; the other loses its first sub-shader only.
    Shader* lost = Built(ShaderAssetSingle("Asset/Lost", kShaderAssetUsableType, "SHADOWCASTER"));
    // Its two sub-shaders serve different paths, so losing the forward one must leave the
    // vertex-lit one in use.
    SerializedShader twoParsed;
    twoParsed.m_Name = "Asset/Two";
    twoParsed.m_SubShaders.push_back(ShaderAssetSubShader({ShaderAssetPass("FORWARDBASE", kShaderAssetUsableType)}));
    twoParsed.m_SubShaders.push_back(ShaderAssetSubShader({ShaderAssetPass("VERTEX", kShaderAssetUsableType)}));
    Shader* two = Built(twoParsed);
    ASSERT_TRUE(lost->IsSupported());
    ASSERT_NE(nullptr, lost->GetCachedShadowCasterPass());
    ASSERT_EQ(1, two->GetRuntimeShader()->m_CategorySubShader[kPassCategoryVertexLit]);
    // Sets by hand the mark of a pass whose program was lost. Nothing happens until the shader is
    // queued and the queues are processed.
    lost->GetRuntimeShader()->m_SubShaders[0]->m_Passes[0]->m_State.m_LostProgram = true;
    two->GetRuntimeShader()->m_SubShaders[0]->m_Passes[0]->m_State.m_LostProgram = true;

    QueueShaderRebuild(lost);
    QueueShaderRebuild(two);
    ConsoleCapture console;
    ProcessShaderQueues();
    // A shader left with no sub-shader goes to the default within the same call, and no reset
    // entry is left for a later one.
    EXPECT_EQ(0u, GetShaderResetQueueSize());
    EXPECT_EQ(GetDefaultRuntimeShader(), lost->GetRuntimeShader());
    EXPECT_FALSE(lost->IsSupported());
    EXPECT_EQ(nullptr, lost->GetCachedShadowCasterPass());
    // The sub-shader left moved to index 0; no choice points past the list.
    const RuntimeShader& left = *two->GetRuntimeShader();
    ASSERT_EQ(1u, left.m_SubShaders.size());
    // This was 1 before the rebuild. With the first sub-shader gone the list has one entry, so an
    // index of 1 would now point past it.
    EXPECT_EQ(0, left.m_CategorySubShader[kPassCategoryVertexLit]);
    EXPECT_EQ(-1, left.m_CategorySubShader[kPassCategoryForward]);
    EXPECT_EQ(0, left.m_ActiveSubShader);
    EXPECT_TRUE(two->IsSupported());

    // A reset of a shader already on the default one changes nothing.
    QueueShaderReset(lost);
    ProcessShaderQueues();
    EXPECT_EQ(GetDefaultRuntimeShader(), lost->GetRuntimeShader());
    // One refresh for the null entries, one for the two rebuilds together and one for this reset.
    // The call with empty queues added none.
    EXPECT_EQ(3, ShaderAssetMaterialRecord::refreshes);
}

// A supported shader owns its runtime form and frees it on deletion. An unsupported one borrows
// the default form, which other shaders may be using and which must survive.
TEST_P(ShaderAssetTest, DeletingAShaderFreesItsOwnRuntimeFormOnlyAndTellsTheMaterials)
{
    StartWithoutErrorShader();
    Shader* own = Built(ShaderAssetSingle("Asset/Own", kShaderAssetUsableType));
    ConsoleCapture console;
    Shader* unsupported = Built(ShaderAssetSingle("Asset/Unusable", kShaderAssetUnusableType));
    ASSERT_TRUE(own->IsSupported());
    EXPECT_GT(m_Device.liveProgramCount.load(), 0);
    const int32_t ownId = own->GetInstanceID();
    const int32_t unsupportedId = unsupported->GetInstanceID();
    Object::Delete(own);
    EXPECT_EQ(0, m_Device.liveProgramCount.load());
    RuntimeShader* standIn = GetDefaultRuntimeShader();
    Object::Delete(unsupported);
    ASSERT_EQ(standIn, GetDefaultRuntimeShader());
    EXPECT_EQ(1u, standIn->m_SubShaders.size());
    // Materials are told about both shaders, in the order of deletion, the borrowing one included.
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((std::vector<int32_t>{ownId, unsupportedId}), ShaderAssetMaterialRecord::repointed);
}

TEST_P(ShaderAssetTest, TheNameAndTheStoredNameAreTheShaderName)
{
    Shader* shader = Object::Produce<Shader>();
    m_Made.push_back(shader->GetInstanceID());
    shader->SetName("Asset/Named");
    EXPECT_STREQ("Asset/Named", shader->GetName());
    // Written through the object, the name reads back as the shader name.
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*shader);
    Shader* read = Object::Produce<Shader>();
    m_Made.push_back(read->GetInstanceID());
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *read));
    EXPECT_STREQ("Asset/Named", read->GetName());
    // Nothing in this test sets the flag, so true is what a new Shader starts with. That is why a
    // test of an unbaked shader has to store false explicitly.
    EXPECT_TRUE(read->IsBaked());
    EXPECT_EQ(9u, GetShaderCompilerPlatform(kGfxRendererOpenGLES3x));
}

// The names become part of the test names and must differ within the suite. Any renderer but the
// null one is called GLES3, so a third value would need a name of its own.
INSTANTIATE_TEST_SUITE_P(Renderers, ShaderAssetTest, testing::Values(kGfxRendererOpenGLES3x, kGfxRendererNull),
                         [](const testing::TestParamInfo<GfxRendererType>& info)
                         { return info.param == kGfxRendererNull ? std::string("Null") : std::string("GLES3"); });

// The error and clear shaders, read from a built-in resources file the test writes.
class ShaderAssetBuiltinTest : public ShaderAssetTest
{
protected:
    // Works in two halves: the first writes both shaders to a file through one persistent manager,
    // the second starts a new manager on that file. Shaders obtained later thus come from a real
    // load. A failed ASSERT here makes the test framework skip the test body.
    void SetUp() override
    {
        ShaderAssetTest::SetUp();
        ASSERT_TRUE(m_Folder.Create("shader-builtins"));
        CreatePersistentManager();
        const ObjectWriteEntry entries[] = {{17, MakeBuiltin(17, "Hidden/InternalErrorShader")},
                                            {68, MakeBuiltin(68, "Hidden/InternalClear")}};
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteObjectsToSerializedFile(kBuiltinResourcesPath, entries, 2, ObjectWritingOptions(), bytes));
        // The originals go away once their bytes are written, so a shader found later must have
        // been read from the file.
        for (const ObjectWriteEntry& entry : entries)
            Object::Delete(entry.object);
        const std::string file = m_Folder.PathOf("builtins");
        FILE* stream = std::fopen(file.c_str(), "wb");
        ASSERT_NE(nullptr, stream);
        ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), stream));
        // Closing flushes the stream, so the data is complete before the new manager opens the
        // file.
        std::fclose(stream);
        // A fresh manager: the objects deleted above would count as destroyed in the old one.
        DestroyPersistentManager();
        CreatePersistentManager();
        // The table's own spelling of the path is the one the manager opens.
        GetPersistentManager().SetPathRemap(kBuiltinResourcesPath, file.c_str());
        ResetTable();
    }
    void TearDown() override
    {
        // The shared teardown goes first: it deletes the test's shaders and releases the default
        // form while the built-in shaders and the manager they were loaded through still exist.
        ShaderAssetTest::TearDown();
        GetBuiltinResourceTable()->DeleteLoadedObjects();
        DestroyPersistentManager();
        ResetTable();
    }
    static void ResetTable()
    {
        // Objects are deleted before the table is filled again, so no test starts with a built-in
        // shader that an earlier one loaded.
        BuiltinResourceTable& table = *GetBuiltinResourceTable();
        table.DeleteLoadedObjects();
        RegisterBuiltinResources(table);
    }
    // The instance id is derived from path and local id, so the object is written under the number
    // the table later asks for. It gets its stored form but no after-load step, and it is not
    // noted in m_Made because SetUp deletes it itself.
    Shader* MakeBuiltin(int64_t localId, const char* name)
    {
        Shader* shader = Object::Produce<Shader>(
            GetPersistentManager().InstanceIdFromPathAndLocalId(kBuiltinResourcesPath, localId));
        shader->SetName(name);
        shader->GetStoredFields().m_ParsedForm = ShaderAssetSingle(name, kShaderAssetUsableType);
        return shader;
    }

    ScopedTempDirectory m_Folder;
};

// Start-up loads the error shader and takes its runtime form as the default, while the clear
// shader waits for the first GetClearShader. Further calls must return the cached objects.
TEST_P(ShaderAssetBuiltinTest, TheErrorAndClearShadersLoadOnceAndTheErrorShaderGivesTheDefault)
{
    ASSERT_EQ(nullptr, GetCachedErrorShader());
    ASSERT_EQ(nullptr, GetCachedClearShader());
    ConsoleCapture console;
    VariantTestLogRecorder log;
    LoadErrorShaderAtGraphicsStartup();
    Shader* error = GetCachedErrorShader();
    ASSERT_NE(nullptr, error) << console.Text();
    EXPECT_STREQ("Hidden/InternalErrorShader", error->GetName());
    // Null is ruled out separately, because two null pointers would also compare equal.
    EXPECT_TRUE(error->GetRuntimeShader() != nullptr && error->GetRuntimeShader() == GetDefaultRuntimeShader());
    EXPECT_EQ(error, GetErrorShader());
    EXPECT_EQ(nullptr, GetCachedClearShader());
    Shader* clear = GetClearShader();
    ASSERT_NE(nullptr, clear);
    EXPECT_STREQ("Hidden/InternalClear", clear->GetName());
    EXPECT_EQ(clear, GetClearShader());
    EXPECT_EQ(0u, log.Entries().size()) << console.Text();
    // Drawn with the error shader, an unusable shader is unsupported.
    Shader* unsupported = Built(ShaderAssetSingle("Asset/Unusable", kShaderAssetUnusableType));
    EXPECT_EQ(error->GetRuntimeShader(), unsupported->GetRuntimeShader());
    EXPECT_FALSE(unsupported->IsSupported());

    // Shutdown frees the default form: no shader keeps pointing at it; the error shader leaves
    // the cache when it goes.
    ReleaseDefaultShader();
    EXPECT_EQ(nullptr, GetDefaultRuntimeShader());
    EXPECT_EQ(nullptr, error->GetRuntimeShader());
    EXPECT_EQ(nullptr, unsupported->GetRuntimeShader());
    // Deleting one built-in shader empties its own cache slot and must leave the clear shader's
    // alone.
    Object::Delete(error);
    EXPECT_EQ(nullptr, GetCachedErrorShader());
    EXPECT_EQ(clear, GetCachedClearShader());
}

INSTANTIATE_TEST_SUITE_P(Renderers, ShaderAssetBuiltinTest, testing::Values(kGfxRendererOpenGLES3x, kGfxRendererNull),
                         [](const testing::TestParamInfo<GfxRendererType>& info)
                         { return info.param == kGfxRendererNull ? std::string("Null") : std::string("GLES3"); });
} // namespace
