// Building the runtime shader form: names and fallback, default properties, use passes, state
// values, grab passes, fallbacks and the cycles between shaders.

#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Testing/RuntimeShaderTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace runtime_shader_test;

namespace
{
// Serialized shaders, sub-shaders and passes are made by hand, run through the builders, and the
// runtime objects that come out are compared with what was stored. Shaders that others reach by
// name, through a use pass, a fallback or a dependency, are registered in m_Library first, since
// the builders look names up while they run. Problems met during a build show up as a null result
// or as text in m_Console. Passes are reference counted and may be shared between sub-shaders, so
// several tests check pointer identity and counts, and passes built alone are kept in m_Passes
// until TearDown releases them.
class RuntimeShaderBuildTest : public ::testing::Test
{
protected:
    // Builds with the third argument false, the non-baked mode, which leaves m_Dependencies empty
    // afterwards. A test that needs the list kept must call BuildRuntimeShader itself.
    RuntimeShaderPtr BuildOwnShader(SerializedShader& serialized)
    {
        return RuntimeShaderPtr(BuildRuntimeShader(serialized, m_Dependencies, false, nullptr));
    }
    // The result is null when a use pass in the sub-shader can't be resolved, so callers check it
    // before reading passes.
    SubShaderPtr BuildOwnSubShader(const SerializedSubShader& serialized)
    {
        return SubShaderPtr(BuildRuntimeSubShader(serialized, m_Dependencies, false, nullptr));
    }
    // A pass built alone; released at the end of the test.
    ShaderPass* BuildPassAlone(const SerializedPass& serialized)
    {
        ShaderPass* pass = BuildShaderPass(serialized, nullptr);
        // A build may give no pass, as for a deferred pass without deferred shading. Null is kept
        // out of the list because TearDown calls Release on every entry.
        if (pass != nullptr)
            m_Passes.push_back(pass);
        return pass;
    }
    // Runs before the fixture's members are destroyed, so the device and the caps are still in
    // place while the passes are released.
    void TearDown() override
    {
        for (ShaderPass* pass : m_Passes)
            pass->Release();
    }

    // Members are constructed from here down and destroyed in reverse: the device and caps exist
    // before the library and outlive it.
    ScopedRecordingDevice m_Device;
    ScopedShaderCaps m_Caps;
    ShaderLibrary m_Library;
    ConsoleCapture m_Console;
    ShaderDependencyList m_Dependencies;
    // Holds one reference for each pass built through BuildPassAlone. A test must not release
    // these passes itself, or TearDown would release them a second time.
    std::vector<ShaderPass*> m_Passes;
};

// Gives two grab passes: the named one, then "Other", which a lookup by pass name has to leave
// behind. Grab passes prepare no device state, which keeps tests about names and sharing small.
// Pass counts below rest on this: one added use pass that finds one match makes three.
SerializedSubShader MakeGrabSubShader(const char* passName, const char* lightMode = nullptr)
{
    SerializedSubShader subShader;
    subShader.m_Passes.push_back(MakeStoredPass(kSerializedPassGrab, passName, lightMode));
    subShader.m_Passes.push_back(MakeStoredPass(kSerializedPassGrab, "Other", lightMode));
    return subShader;
}

TEST_F(RuntimeShaderBuildTest, CopiesNamesAndDependenciesAndDropsAFallbackToItself)
{
    SerializedShader serialized;
    serialized.m_Name = "Self";
    serialized.m_CustomEditorName = "Editor";
    // The fallback equals the shader's own name. It is cleared without a message, which the check
    // for "fallback" in the console confirms.
    serialized.m_FallbackName = "Self";
    SerializedShaderDependency dependency;
    dependency.from = "From";
    // No shader of this name is in the library. The dependency entry is still copied to the
    // runtime shader, and the miss is only printed.
    dependency.to = "Missing";
    serialized.m_Dependencies.push_back(dependency);

    RuntimeShaderPtr shader = BuildOwnShader(serialized);
    EXPECT_EQ(std::string("Self"), shader->m_Name.c_str());
    EXPECT_EQ(std::string("Editor"), shader->m_CustomEditorName.c_str());
    EXPECT_TRUE(shader->m_FallbackName.empty());
    ASSERT_EQ(1u, shader->m_Dependencies.size());
    EXPECT_EQ(std::string("From"), shader->m_Dependencies[0].from.c_str());
    EXPECT_FALSE(m_Console.Contains("fallback"));
    EXPECT_TRUE(m_Console.Contains("Shader 'Self': dependency 'From' shader 'Missing' not found\n"));
    // With no sub-shaders stored, these three are the values a shader has when nothing sets them.
    EXPECT_EQ(-1, shader->m_CategorySubShader[0]);
    EXPECT_EQ(2000, shader->m_RenderQueue);
    EXPECT_EQ(-1, shader->m_MaximumLOD);
}

TEST_F(RuntimeShaderBuildTest, DefaultPropertiesMarkColoursByTypeAndFlag)
{
    struct Case
    {
        const char* name;
        int type;
        uint32_t flags;
        // The property kind expected in the sheet. Range and float both become kShaderPropFloat;
        // colour and vector both become kShaderPropVector.
        int kind; // -1: not added
        bool colour;
    };
    // A colour property is marked whatever its flags; other types need bit 0x20. So a vector with
    // flags 0 stays unmarked, one with 0x20 is marked, and a float with 0x10 is not. The last row
    // has a type the builder doesn't know and is left out of the sheet.
    const Case cases[] = {
        {"_BuildColour", kSerializedPropertyColor, 0, kShaderPropVector, true},
        {"_BuildVector", kSerializedPropertyVector, 0, kShaderPropVector, false},
        {"_BuildVectorGamma", kSerializedPropertyVector, 0x20, kShaderPropVector, true},
        {"_BuildFloat", kSerializedPropertyFloat, 0, kShaderPropFloat, false},
        {"_BuildRangeGamma", kSerializedPropertyRange, 0x20, kShaderPropFloat, true},
        {"_BuildOtherFlag", kSerializedPropertyFloat, 0x10, kShaderPropFloat, false},
        {"_BuildUnknown", 7, 0, -1, false},
    };
    SerializedShader serialized;
    serialized.m_Name = "Props";
    for (const Case& c : cases)
    {
        SerializedProperty property;
        property.m_Name = c.name;
        property.m_Type = c.type;
        property.m_Flags = c.flags;
        // Two different components are set, so a float property that reads 0.25 is shown to take
        // the first one.
        property.m_DefValue[0] = 0.25f;
        property.m_DefValue[1] = 0.5f;
        serialized.m_PropInfo.m_Props.push_back(property);
    }
    SerializedProperty texture;
    texture.m_Name = "_BuildTex";
    texture.m_Type = kSerializedPropertyTexture;
    texture.m_DefTexture.m_DefaultName = "white";
    texture.m_DefTexture.m_TexDim = 3;
    serialized.m_PropInfo.m_Props.push_back(texture);

    RuntimeShaderPtr shader = BuildOwnShader(serialized);
    const ShaderPropertySheet& sheet = *shader->m_DefaultProperties;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int32_t id = FastPropertyName::FromName(c.name);
        if (c.kind < 0)
        {
            // An unknown type is skipped on its own; the properties around it are still added.
            EXPECT_FALSE(sheet.HasProperty(id));
            continue;
        }
        // The lookup needs both id and kind. A negative index means no such entry, so it must be
        // ruled out before the descriptor or the value is read.
        const int index = sheet.FindPropertyIndex(id, c.kind);
        ASSERT_GE(index, 0);
        // The descriptor holds more than the gamma flag, so the bit is masked out and compared as
        // a bool.
        EXPECT_EQ(c.colour, (sheet.GetDescriptor(index) & ShaderPropertySheet::kGammaFlag) != 0);
        if (c.kind == kShaderPropFloat)
        {
            EXPECT_FLOAT_EQ(0.25f, sheet.GetFloat(index));
        }
    }
    const ShaderPropertyTexture* entry = sheet.GetTextureValue(FastPropertyName::FromName("_BuildTex"));
    ASSERT_NE(nullptr, entry);
    // The default texture is kept by the id of its name, here the built-in "white", and the
    // declared dimension 3 passes through unchanged.
    EXPECT_EQ(FastPropertyName::FromName("white"), entry->defaultName);
    EXPECT_EQ(3, entry->declaredDimension);
}

TEST_F(RuntimeShaderBuildTest, UsePassSplitsAtTheLastSlash)
{
    LibraryShader& used = m_Library.Add("Group/Used");
    used.serialized.m_SubShaders.push_back(MakeGrabSubShader("Shared"));
    // A shader with this 256-character name is really in the library and has a "Shared" pass, so
    // the refusal below comes from the length and not from a failed lookup.
    const std::string longName(256, 'n');
    m_Library.Add(longName).serialized.m_SubShaders.push_back(MakeGrabSubShader("Shared"));

    struct Case
    {
        std::string useName;
        bool kept;
    };
    // The text before the last slash is the shader and the rest is the pass: "Group/Used/Shared"
    // gives "Group/Used" and "Shared". The other rows fail on a missing pass, no slash, an empty
    // shader name, an unknown shader, a pass name in another case, and a shader name that is too
    // long.
    const Case cases[] = {
        {"Group/Used/Shared", true},
        {"Group/Used/Missing", false},
        {"NoSlash", false},
        {"/Shared", false},
        {"Missing/Shared", false},
        {"Group/Used/shared", false},
        {longName + "/Shared", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.useName);
        SerializedSubShader serialized;
        serialized.m_Passes.push_back(MakeStoredPass(kSerializedPassGrab, "Own", nullptr));
        serialized.m_Passes.push_back(MakeUsePass(c.useName));
        serialized.m_LOD = 300;
        SubShaderPtr subShader = BuildOwnSubShader(serialized);
        // A single use pass that can't be resolved drops the whole sub-shader, although its "Own"
        // pass is valid.
        ASSERT_EQ(c.kept, subShader != nullptr);
        if (!c.kept)
            continue;
        // "Own" plus the one match. The used sub-shader's "Other" pass is not taken along.
        ASSERT_EQ(2, subShader->m_PassCount);
        EXPECT_EQ(300, subShader->m_LOD);
        ShaderPass* shared = subShader->m_Passes[1];
        // The pass is shared, not copied: both sub-shaders point to the same object, and each
        // holds one reference, which gives the count of 2.
        EXPECT_EQ(used.runtime->m_SubShaders[0]->m_Passes[0], shared);
        EXPECT_EQ(2, shared->m_RefCount);
    }
    // A name that long is refused before anything is looked up.
    for (const std::string& request : m_Library.Requests())
        EXPECT_NE(longName, request);
}

TEST_F(RuntimeShaderBuildTest, UsePassTakesEveryPassOfTheNameFromTheFirstSubShader)
{
    LibraryShader& used = m_Library.Add("Used");
    SerializedSubShader first;
    first.m_Passes.push_back(MakeStoredPass(kSerializedPassGrab, "P", "FORWARDBASE"));
    first.m_Passes.push_back(MakeStoredPass(kSerializedPassGrab, "Q", "FORWARDBASE"));
    first.m_Passes.push_back(MakeStoredPass(kSerializedPassGrab, "P", "FORWARDADD"));
    used.serialized.m_SubShaders.push_back(first);
    used.serialized.m_SubShaders.push_back(MakeGrabSubShader("P", "SHADOWCASTER"));
    RuntimeShader* usedRuntime = m_Library.Build("Used");
    // Makes the second sub-shader the active one, to show that a use pass ignores this and
    // searches the first in the list.
    usedRuntime->m_ActiveSubShader = 1;

    SerializedSubShader serialized;
    serialized.m_Passes.push_back(MakeUsePass("Used/P"));
    SubShaderPtr subShader = BuildOwnSubShader(serialized);
    ASSERT_NE(nullptr, subShader);
    // Of the passes P, Q, P the two named P are taken in their stored order, from indices 0 and 2.
    // The SHADOWCASTER pass of the second sub-shader, also named P, is not among them.
    ASSERT_EQ(2, subShader->m_PassCount);
    EXPECT_EQ(usedRuntime->m_SubShaders[0]->m_Passes[0], subShader->m_Passes[0]);
    EXPECT_EQ(usedRuntime->m_SubShaders[0]->m_Passes[2], subShader->m_Passes[1]);
}

TEST_F(RuntimeShaderBuildTest, UsePassOfAShaderWithoutSubShadersDropsTheSubShader)
{
    m_Library.Add("Empty");
    // This shader is found by name but yields no runtime form, while "Empty" has a runtime form
    // with no sub-shaders to search. Both end the same way for the user of the pass.
    m_Library.Add("Refusing").refuseRuntime = true;
    for (const char* useName : {"Empty/P", "Refusing/P"})
    {
        SCOPED_TRACE(useName);
        SerializedSubShader serialized;
        serialized.m_Passes.push_back(MakeUsePass(useName));
        EXPECT_EQ(nullptr, BuildOwnSubShader(serialized));
    }
}

TEST_F(RuntimeShaderBuildTest, ShadowCasterLiteralUnitOffsetsBecomeZero)
{
    struct Case
    {
        const char* label;
        const char* lightMode;
        bool named;
        float units, factor;
        float expectUnits, expectFactor;
    };
    // Only a shadow caster whose stored units and factor are both 1 loses its offset. Units 1 with
    // factor 2 stays as stored, and so does 1, 1 in a forward pass or in one without a light mode.
    const Case cases[] = {
        {"caster 1 1", "SHADOWCASTER", false, 1.0f, 1.0f, 0.0f, 0.0f},
        {"caster named", "SHADOWCASTER", true, 1.0f, 1.0f, 0.0f, 0.0f},
        {"caster 1 2", "SHADOWCASTER", false, 1.0f, 2.0f, 1.0f, 2.0f},
        {"forward 1 1", "FORWARDBASE", false, 1.0f, 1.0f, 1.0f, 1.0f},
        {"no tags 1 1", nullptr, false, 1.0f, 1.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        SerializedPass stored = MakeStoredPass(kSerializedPassNormal, "Pass", c.lightMode);
        if (c.named)
        {
            // Named values take their numbers from properties later, so the rule for literal
            // offsets must not strip the names here.
            stored.m_State.offsetUnits = NamedValue("_BuildUnits");
            stored.m_State.offsetFactor = NamedValue("_BuildFactor");
        }
        else
        {
            stored.m_State.offsetUnits = SerializedShaderFloatValue(c.units);
            stored.m_State.offsetFactor = SerializedShaderFloatValue(c.factor);
        }
        ShaderPass* pass = BuildPassAlone(stored);
        ASSERT_NE(nullptr, pass);
        const ShaderState& state = pass->m_State;
        if (c.named)
        {
            // Named values keep their names and read as 0 until used.
            EXPECT_EQ(FastPropertyName::FromName("_BuildUnits"), state.m_OffsetUnits.name.index);
            EXPECT_EQ(FastPropertyName::FromName("_BuildFactor"), state.m_OffsetFactor.name.index);
            EXPECT_EQ(0.0f, state.m_OffsetUnits.value);
            continue;
        }
        EXPECT_EQ(c.expectUnits, state.m_OffsetUnits.value);
        EXPECT_EQ(c.expectFactor, state.m_OffsetFactor.value);
    }
}

TEST_F(RuntimeShaderBuildTest, LightingWithoutLightModeGivesVertex)
{
    SerializedPass lit = MakeStoredPass(kSerializedPassNormal, "Lit", nullptr);
    lit.m_State.lighting = true;
    SerializedPass tagged = MakeStoredPass(kSerializedPassNormal, "Tagged", "FORWARDBASE");
    tagged.m_State.lighting = true;
    SerializedPass unlit = MakeStoredPass(kSerializedPassNormal, "Unlit", nullptr);

    // Lighting switched on without a light mode makes the builder add the tag "Vertex". A stored
    // light mode wins, as the second pass shows.
    EXPECT_EQ(Tag("Vertex"), BuildPassAlone(lit)->FindTag(kShaderTagLightMode));
    EXPECT_EQ(Tag("FORWARDBASE"), BuildPassAlone(tagged)->FindTag(kShaderTagLightMode));
    ShaderPass* unlitPass = BuildPassAlone(unlit);
    // Looks in the tag map itself, to show that no light mode entry exists at all rather than one
    // with an empty value.
    EXPECT_EQ(unlitPass->m_Tags.end(), unlitPass->m_Tags.find(kShaderTagLightMode));
    EXPECT_EQ(std::string("Unlit"), unlitPass->m_Name.c_str());
}

TEST_F(RuntimeShaderBuildTest, DeferredPassIsLeftOutWithoutDeferredShading)
{
    const SerializedPass deferred = MakeStoredPass(kSerializedPassNormal, "Deferred", "DEFERRED");
    // The same stored pass is built first with the capability as the fixture sets it, so the null
    // result further down can only come from the changed cap.
    EXPECT_NE(nullptr, BuildPassAlone(deferred));
    GetGraphicsCaps().supportsDeferredShading = false;
    EXPECT_EQ(nullptr, BuildPassAlone(deferred));
    // Turning deferred shading off affects passes with the DEFERRED light mode; a forward pass
    // still builds.
    EXPECT_NE(nullptr, BuildPassAlone(MakeStoredPass(kSerializedPassNormal, "Forward", "FORWARDBASE")));
}

TEST_F(RuntimeShaderBuildTest, StateValuesKeepTheirNamesAndStencilOpsTheRuntimeOrder)
{
    SerializedPass stored = MakeStoredPass(kSerializedPassNormal, "Pass", nullptr);
    SerializedShaderState& state = stored.m_State;
    // Every operation gets its own number, so a mix-up between the stored order and the runtime
    // order would show as a wrong value.
    state.stencilOp.pass = SerializedShaderFloatValue(1.0f);
    state.stencilOp.fail = SerializedShaderFloatValue(2.0f);
    state.stencilOp.zFail = SerializedShaderFloatValue(3.0f);
    state.stencilOp.comp = SerializedShaderFloatValue(4.0f);
    state.stencilOpBack.comp = NamedValue("_BuildBackComp");
    state.stencilRef = NamedValue("_BuildRef");
    state.zTest = NamedValue("_BuildZTest");
    state.rtBlend[0].srcBlend = SerializedShaderFloatValue(5.0f);
    // Differs from target 0's value of 5 and from the unset value of 1, so the checks can tell
    // whether it was used, ignored or overwritten by target 0.
    state.rtBlend[1].srcBlend = SerializedShaderFloatValue(6.0f);
    state.gpuProgramID = 17;

    ShaderPass* pass = BuildPassAlone(stored);
    const ShaderState& built = pass->m_State;
    EXPECT_EQ(4.0f, built.m_StencilOp.comp.value);
    EXPECT_EQ(1.0f, built.m_StencilOp.pass.value);
    EXPECT_EQ(2.0f, built.m_StencilOp.fail.value);
    EXPECT_EQ(3.0f, built.m_StencilOp.zFail.value);
    EXPECT_EQ(FastPropertyName::FromName("_BuildBackComp"), built.m_StencilOpBack.comp.name.index);
    // A named value reads as 0 after the build; its name is kept so that the number can be looked
    // up later.
    EXPECT_EQ(0.0f, built.m_StencilRef.value);
    EXPECT_EQ(17, built.m_GpuProgramID);
    EXPECT_EQ(5.0f, built.m_Blend[0].srcBlend.value);
    EXPECT_EQ(1.0f, built.m_Blend[1].srcBlend.value); // without separate blending only target 0
    // Only the stencil reference adds to the pass's list while building.
    ASSERT_EQ(1u, pass->m_PropertyIDs.size());
    EXPECT_EQ(FastPropertyName::FromName("_BuildRef"), pass->m_PropertyIDs[0]);

    // With separate blending on, the stored 6 for target 1 comes through instead of 1.
    stored.m_State.rtSeparateBlend = true;
    EXPECT_EQ(6.0f, BuildPassAlone(stored)->m_State.m_Blend[1].srcBlend.value);

    // A built-in parameter as the reference is not a property the pass reads from sheets.
    stored.m_State.stencilRef.name.index = kFirstBuiltinPropertyID | 3;
    EXPECT_TRUE(BuildPassAlone(stored)->m_PropertyIDs.empty());
}

TEST_F(RuntimeShaderBuildTest, PassStatePreparesEntryZeroOnTheDevice)
{
    ShaderPass* pass = BuildPassAlone(MakeStoredPass(kSerializedPassNormal, "Pass", nullptr));
    // Building the pass already creates the cache entry with key 0, before anything is drawn. The
    // four device calls counted below, once each, show that its states are made at that moment.
    ASSERT_EQ(1u, pass->m_State.m_StateCache.size());
    EXPECT_EQ(0, pass->m_State.m_StateCache[0].key);
    EXPECT_EQ(1, m_Device.Log().Count(13)); // CreateBlendState
    EXPECT_EQ(1, m_Device.Log().Count(14));
    EXPECT_EQ(1, m_Device.Log().Count(15));
    EXPECT_EQ(1, m_Device.Log().Count(16));
}

TEST_F(RuntimeShaderBuildTest, GrabPassKeepsItsNameTagsAndTexture)
{
    SerializedPass named = MakeStoredPass(kSerializedPassGrab, "Grab", "FORWARDBASE");
    named.m_TextureName = "_BuildGrabbed";
    // Built without the fixture's helper, so the test owns the reference and has to release it
    // itself.
    ShaderPass* grab = BuildGrabPass(named);
    EXPECT_EQ(kShaderPassKindGrab, grab->m_Type);
    EXPECT_EQ(std::string("Grab"), grab->m_Name.c_str());
    EXPECT_EQ(Tag("FORWARDBASE"), grab->FindTag(kShaderTagLightMode));
    EXPECT_EQ(FastPropertyName::FromName("_BuildGrabbed"), grab->m_GrabTextureName.index);
    // A grab pass sets no render state, so nothing is prepared on the device for it.
    EXPECT_TRUE(grab->m_State.m_StateCache.empty());
    grab->Release();

    ShaderPass* plain = BuildGrabPass(MakeStoredPass(kSerializedPassGrab, "Plain", nullptr));
    // With no texture name stored the index stays -1, the value with which ApplyGrabNow and
    // ApplyGrabFromLoop select the default grab texture.
    EXPECT_EQ(-1, plain->m_GrabTextureName.index);
    plain->Release();
}

TEST_F(RuntimeShaderBuildTest, FallbackAppendsSharedCopiesOfItsSubShaders)
{
    LibraryShader& fallback = m_Library.Add("Fallback");
    SerializedSubShader fallbackSub = MakeGrabSubShader("FallbackPass");
    fallbackSub.m_LOD = 100;
    fallback.serialized.m_SubShaders.push_back(fallbackSub);

    SerializedShader serialized;
    serialized.m_Name = "Main";
    serialized.m_FallbackName = "Fallback";
    serialized.m_SubShaders.push_back(MakeGrabSubShader("MainPass"));
    // The fallback has not been built up to here. Building this shader looks it up in the library
    // and builds it on demand, once.
    RuntimeShaderPtr shader = BuildOwnShader(serialized);

    // The shader's own sub-shader comes first and the fallback's is appended after it.
    ASSERT_EQ(2u, shader->m_SubShaders.size());
    const RuntimeSubShader& copy = *shader->m_SubShaders[1];
    const RuntimeSubShader& original = *fallback.runtime->m_SubShaders[0];
    EXPECT_EQ(100, copy.m_LOD);
    // The sub-shader object is new but its passes are shared with the original, so each shared
    // pass counts 2 references while both shaders exist.
    EXPECT_EQ(original.m_Passes[0], copy.m_Passes[0]);
    EXPECT_EQ(2, copy.m_Passes[0]->m_RefCount);
    EXPECT_EQ(1, fallback.builds);
    EXPECT_EQ(0u, m_Console.Size());

    // The shared passes outlive the shader that copied them.
    shader.reset();
    // Destroying the shader gives back its reference, 2 down to 1, and the fallback's pass stays
    // alive.
    EXPECT_EQ(1, original.m_Passes[0]->m_RefCount);
}

TEST_F(RuntimeShaderBuildTest, FallbackProblemsArePrintedAndTheShaderStillBuilds)
{
    // The shader exists but its runtime build yields nothing, which gets another message than a
    // name that isn't found.
    m_Library.Add("NoRuntime").refuseRuntime = true;
    struct Case
    {
        const char* fallback;
        const char* line;
    };
    const Case cases[] = {
        {"Nowhere", "Shader 'Main': fallback shader 'Nowhere' not found\n"},
        {"NoRuntime", "Shader 'Main': failed to set fallback shader 'NoRuntime'\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fallback);
        // Empties the captured text so that the count of 1 below belongs to this row alone.
        m_Console.Clear();
        SerializedShader serialized;
        serialized.m_Name = "Main";
        serialized.m_FallbackName = c.fallback;
        serialized.m_SubShaders.push_back(MakeGrabSubShader("MainPass"));
        RuntimeShaderPtr shader = BuildOwnShader(serialized);
        // A failed fallback adds nothing and costs nothing: the shader keeps the one sub-shader of
        // its own.
        EXPECT_EQ(1u, shader->m_SubShaders.size());
        EXPECT_EQ(1, m_Console.Count(c.line));
    }
}

TEST_F(RuntimeShaderBuildTest, FallbackCycleEndsAsNotFound)
{
    LibraryShader& a = m_Library.Add("A");
    a.serialized.m_FallbackName = "B";
    a.serialized.m_SubShaders.push_back(MakeGrabSubShader("PassA"));
    LibraryShader& b = m_Library.Add("B");
    b.serialized.m_FallbackName = "A";
    b.serialized.m_SubShaders.push_back(MakeGrabSubShader("PassB"));
    // A dependency only has to exist: one whose build is under way is not missing.
    SerializedShaderDependency dependency;
    dependency.from = "Base";
    dependency.to = "A";
    b.serialized.m_Dependencies.push_back(dependency);

    // A needs B, so B is built inside A's build. B then asks for A, which is under way and can't
    // be used yet; that lookup counts as not found, and B finishes without a fallback. A continues
    // and appends B's sub-shader.
    RuntimeShader* runtimeA = m_Library.Build("A");
    ASSERT_NE(nullptr, runtimeA);
    // Asking for a shader whose build is under way must not start it again, or the two would call
    // each other without end.
    EXPECT_EQ(1, a.builds);
    EXPECT_EQ(1, b.builds);
    EXPECT_EQ(1, m_Console.Count("Shader 'B': fallback shader 'A' not found\n"));
    EXPECT_FALSE(m_Console.Contains("dependency"));
    // B has its own sub-shader only; A has its own and B's.
    EXPECT_EQ(1u, b.runtime->m_SubShaders.size());
    EXPECT_EQ(2u, runtimeA->m_SubShaders.size());
}

TEST_F(RuntimeShaderBuildTest, UsePassCycleEndsAndDropsTheSubShaderThatClosesIt)
{
    LibraryShader& a = m_Library.Add("A");
    SerializedSubShader aSub = MakeGrabSubShader("PassA");
    // A's sub-shader holds PassA, Other and this use pass, so it has 3 passes once "B/PassB" is
    // resolved.
    aSub.m_Passes.push_back(MakeUsePass("B/PassB"));
    a.serialized.m_SubShaders.push_back(aSub);
    LibraryShader& b = m_Library.Add("B");
    SerializedSubShader bSub = MakeGrabSubShader("PassB");
    bSub.m_Passes.push_back(MakeUsePass("A/PassA"));
    b.serialized.m_SubShaders.push_back(bSub);
    // Has no use pass, so it survives the cycle and leaves B a PassB that A can take.
    b.serialized.m_SubShaders.push_back(MakeGrabSubShader("PassB"));

    RuntimeShader* runtimeA = m_Library.Build("A");
    EXPECT_EQ(1, a.builds);
    EXPECT_EQ(1, b.builds);
    // B's first sub-shader used A, whose build was under way: it is gone, so A's use pass took
    // B's remaining (second) sub-shader's pass.
    ASSERT_EQ(1u, b.runtime->m_SubShaders.size());
    ASSERT_EQ(1u, runtimeA->m_SubShaders.size());
    // A's sub-shader stays whole: PassA, Other, and at index 2 the pass shared with B.
    EXPECT_EQ(3, runtimeA->m_SubShaders[0]->m_PassCount);
    EXPECT_EQ(b.runtime->m_SubShaders[0]->m_Passes[0], runtimeA->m_SubShaders[0]->m_Passes[2]);
}

TEST_F(RuntimeShaderBuildTest, BakedBuildKeepsTheDependencyListAndAnotherEmptiesIt)
{
    SerializedShader serialized;
    serialized.m_Name = "Deps";
    // One entry is enough to tell a kept list from an emptied one.
    m_Dependencies.push_back(PPtr<Shader>(42));
    // The baked build has to come first, because the second build empties the list that both
    // share.
    RuntimeShaderPtr baked(BuildRuntimeShader(serialized, m_Dependencies, true, nullptr));
    EXPECT_EQ(1u, m_Dependencies.size());
    RuntimeShaderPtr loose(BuildRuntimeShader(serialized, m_Dependencies, false, nullptr));
    EXPECT_TRUE(m_Dependencies.empty());
}
} // namespace
