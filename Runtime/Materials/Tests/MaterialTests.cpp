/*
 * Checks materials from building to drawing: the saved properties, the shared data built from them
 * and the shader, and what draws and render jobs take from that data. A setter changes the built
 * data and, for properties the shader declares, the saved form; a rebuild starts again from the
 * saved form. The tests look at the built data through PeekSharedMaterialData, or hold it with
 * GetSharedMaterialDataRef, which has to be matched by a Release. The fixture builds one supported
 * shader for the tests to make materials from, and single tests change shared state such as the
 * colour space, play mode or failing device programs.
 */
#include "Runtime/Materials/Material.h"

#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/Materials/Testing/MaterialTestSupport.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
using material_test::MaterialShaderTest;
using material_test::Name;

// Reads the built sheet directly and gives -1000 for a missing property. Material::GetFloat gives
// 0 in that case, which could not be told from a stored zero.
float SheetFloat(const SharedMaterialData& data, const char* name)
{
    const int index = data.properties.FindPropertyIndex(Name(name), kShaderPropFloat);
    return index >= 0 ? data.properties.GetFloat(index) : -1000.0f;
}

// The four stored floats of a vector property, as the sheet keeps them.
std::vector<float> RawVector(const SharedMaterialData& data, const char* name)
{
    // The offset is in bytes and negative when the sheet has no such vector; an empty result then
    // stands for "not found".
    const int offset = data.properties.GetVectorOffset(Name(name));
    if (offset < 0)
        return {};
    float value[4];
    // Copied as raw bytes, so the caller sees the numbers as stored, without the colour conversion
    // that GetColor applies in linear space.
    std::memcpy(value, data.properties.GetData() + offset, sizeof(value));
    return std::vector<float>(value, value + 4);
}

// Records the ids in the order they are visited and returns each one unchanged, so running a remap
// with it leaves the material as it was.
class MaterialReferenceRecorder : public GenerateIDFunctor
{
public:
    int32_t GenerateInstanceID(int32_t instanceId, uint32_t) override
    {
        visited.push_back(instanceId);
        return instanceId;
    }
    std::vector<int32_t> visited;
};

class ScopedColorSpace
{
public:
    // The saved value is taken in the initialiser, before the body sets the new one. Copying is
    // ruled out below because each copy would restore the setting when it ended.
    explicit ScopedColorSpace(int space) : m_Saved(GetActiveColorSpace()) { SetActiveColorSpace(space); }
    ~ScopedColorSpace() { SetActiveColorSpace(m_Saved); }
    ScopedColorSpace(const ScopedColorSpace&) = delete;
    ScopedColorSpace& operator=(const ScopedColorSpace&) = delete;

private:
    int m_Saved;
};

class MaterialTest : public MaterialShaderTest
{
protected:
    void SetUp() override
    {
        MaterialShaderTest::SetUp();
        // Built after the base SetUp has run. The fatal checks that follow keep a test body from
        // starting without a usable shader.
        m_Shader = Built(material_test::TestShaderForm("Test/MaterialLit"));
        ASSERT_NE(nullptr, m_Shader->GetRuntimeShader());
        ASSERT_TRUE(m_Shader->IsSupported());
    }
    Shader* m_Shader = nullptr;
};

TEST_F(MaterialTest, ABuildSavesTheShadersPropertiesAndSettersFollowTheSavedForm)
{
    Material* material = NewMaterial(m_Shader);
    ASSERT_NE(nullptr, material);
    EXPECT_STREQ("Test/MaterialLit", material->GetName());
    // Peeking takes no reference. A setter can replace the built data, so the pointer is fetched
    // anew further down and not kept across the changes.
    const SharedMaterialData* data = material->PeekSharedMaterialData();
    ASSERT_TRUE(data != nullptr && data->IsBuilt());
    EXPECT_EQ(m_Shader, data->shader);
    EXPECT_EQ(material->GetInstanceID(), data->ownerInstanceID);
    EXPECT_EQ(2, material->GetPassCount());

    // Every float, colour and texture the shader declares is saved.
    const VirelPropertySheet& saved = material->m_SavedProperties;
    // The saved form has been empty until the build, which adds the shader's declared properties
    // to it with their default values.
    EXPECT_EQ(1u, saved.m_Floats.count(Name("_Glossiness")));
    EXPECT_EQ(1u, saved.m_Floats.count(Name("_ZWriteProp")));
    EXPECT_EQ(1u, saved.m_Colors.count(Name("_Color")));
    EXPECT_EQ(1u, saved.m_Colors.count(Name("_Tint")));
    EXPECT_EQ(1u, saved.m_TexEnvs.count(Name(kMainTextureProperty)));
    EXPECT_EQ(0u, saved.m_Colors.count(Name("_MainTex_ST"))) << "derived vectors are not saved";
    EXPECT_FLOAT_EQ(0.5f, material->GetFloat(Name("_Glossiness")));
    // HasProperty answers from the built sheet, so the derived vector counts as present although
    // it was just shown to be absent from the saved form.
    EXPECT_TRUE(material->HasProperty(Name("_MainTex_ST")));
    EXPECT_FALSE(material->HasProperty(Name("_NotDeclared")));

    // A declared float is saved; an undeclared one lives in the built sheet until a rebuild.
    material->SetFloat(Name("_Glossiness"), 0.8f);
    material->SetFloat(Name("_NotDeclared"), 3.0f);
    EXPECT_FLOAT_EQ(0.8f, saved.m_Floats.at(Name("_Glossiness")));
    EXPECT_EQ(0u, saved.m_Floats.count(Name("_NotDeclared")));
    EXPECT_FLOAT_EQ(3.0f, material->GetFloat(Name("_NotDeclared")));

    // SetVector on a saved colour changes the sheet only; SetColor changes both.
    material->SetVector(Name("_Tint"), Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
    material->SetColor(Name("_Color"), ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_FLOAT_EQ(0.0f, material->GetColor(Name("_Tint")).g);
    // Rebuilding shows which values were saved. Glossiness 0.8 and the green of _Color, 0.2,
    // survive; the undeclared 3.0 is gone, and the zero written to _Tint by SetVector gives way to
    // the saved 0.5.
    material->BuildProperties();
    EXPECT_FLOAT_EQ(0.8f, material->GetFloat(Name("_Glossiness")));
    EXPECT_FLOAT_EQ(0.0f, material->GetFloat(Name("_NotDeclared"))) << "a missing property reads as zero";
    EXPECT_FLOAT_EQ(0.5f, material->GetColor(Name("_Tint")).g) << "the saved colour is back";
    EXPECT_FLOAT_EQ(0.2f, material->GetColor(Name("_Color")).g);
    const ColorRGBA missing = material->GetColor(Name("_NotDeclared"));
    EXPECT_EQ(0.0f, missing.r + missing.g + missing.b + missing.a);

    // Textures: the saved entry and the sheet; scale and offset go into "_ST".
    Texture2D* texture = Track(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    material->SetTexture(Name(kMainTextureProperty), texture);
    material->SetTextureScaleOffset(Name(kMainTextureProperty), Vector2f(2.0f, 3.0f), Vector2f(0.5f, 0.25f));
    EXPECT_EQ(texture, material->GetTexture(Name(kMainTextureProperty)));
    EXPECT_EQ(nullptr, material->GetTexture(Name("_NotDeclared")));
    // The vector holds the scale first and the offset after it: scale (2, 3) and offset (0.5,
    // 0.25) become 2, 3, 0.5, 0.25.
    EXPECT_EQ((std::vector<float>{2.0f, 3.0f, 0.5f, 0.25f}),
              RawVector(*material->PeekSharedMaterialData(), "_MainTex_ST"));
    EXPECT_FLOAT_EQ(3.0f, saved.m_TexEnvs.at(Name(kMainTextureProperty)).m_Scale.y);
    // Null is a valid value here and empties the slot; it is not a request to leave the texture as
    // it is.
    material->SetTexture(Name(kMainTextureProperty), nullptr);
    EXPECT_EQ(nullptr, material->GetTexture(Name(kMainTextureProperty)));
}

TEST_F(MaterialTest, VectorsMatricesAndArraysGoToTheBuiltSheetOnly)
{
    Material* material = NewMaterial(m_Shader);
    // Measured before the arrays are added, as the mark for two later checks: above it once the
    // sheet has grown, below it once the sheet is gone.
    const int64_t builtSize = material->GetRuntimeMemorySize();
    const float floats[3] = {1.0f, 2.0f, 3.0f};
    const Vector4f vectors[2] = {Vector4f(1, 2, 3, 4), Vector4f(5, 6, 7, 8)};
    Matrix4x4f matrices[2];
    // The second matrix is filled with 100 to 115, so the last float of a two-matrix array is 115,
    // which also ends the single matrix.
    for (int i = 0; i < 16; ++i)
    {
        matrices[0].m_Data[i] = float(i);
        matrices[1].m_Data[i] = float(100 + i);
    }
    material->SetFloatArray(Name("_MaterialFloats"), floats, 3);
    material->SetVectorArray(Name("_MaterialVectors"), vectors, 2);
    material->SetMatrixArray(Name("_MaterialMatrices"), matrices, 2);
    material->SetMatrix(Name("_MaterialMatrix"), matrices[1]);

    const ShaderPropertySheet& sheet = material->PeekSharedMaterialData()->properties;
    // What is expected of each property: its kind, its number of elements, and the last float of
    // its last element. If that float is in place, the array was neither cut short nor laid out
    // with the wrong element size.
    struct Expected
    {
        const char* name;
        int kind;
        uint32_t count;
        float last;
    };
    const Expected expected[] = {{"_MaterialFloats", kShaderPropFloat, 3, 3.0f},
                                 {"_MaterialVectors", kShaderPropVector, 2, 8.0f},
                                 {"_MaterialMatrices", kShaderPropMatrix, 2, 115.0f},
                                 {"_MaterialMatrix", kShaderPropMatrix, 1, 115.0f}};
    for (const Expected& e : expected)
    {
        const int index = sheet.FindPropertyIndex(Name(e.name), e.kind);
        ASSERT_GE(index, 0) << e.name;
        const uint32_t descriptor = sheet.GetDescriptor(index);
        EXPECT_EQ(e.count, ShaderPropertySheet::GetArraySize(descriptor)) << e.name;
        float last;
        // Start of the array plus its whole size, less the four bytes of one float. For two
        // vectors of 16 bytes that is 28 bytes in, the eighth float, which is 8.
        const size_t lastOffset =
            ShaderPropertySheet::GetOffset(descriptor) + e.count * ShaderPropertySheet::GetElementSize(e.kind) - 4;
        std::memcpy(&last, sheet.GetData() + lastOffset, sizeof(last));
        EXPECT_FLOAT_EQ(e.last, last) << e.name;
    }
    EXPECT_TRUE(material->m_SavedProperties.m_Floats.count(Name("_MaterialFloats")) == 0 &&
                material->m_SavedProperties.m_Colors.count(Name("_MaterialVectors")) == 0);
    EXPECT_GT(material->GetRuntimeMemorySize(), builtSize) << "the sheet grew";
    // Drops the built data, so the size must fall below even that of the sheet before the arrays
    // were added.
    material->InvalidateProperties();
    EXPECT_LT(material->GetRuntimeMemorySize(), builtSize) << "an unbuilt material has no sheet to count";
}

TEST_F(MaterialTest, ARenderJobsReferenceStaysAsItWasAfterASetter)
{
    Material* material = NewMaterial(m_Shader);
    // Stands in for a render job that still uses the data while the material is being changed.
    // This reference is the reason why the setters must not write into the same object.
    SharedMaterialData* held = material->GetSharedMaterialDataRef();
    ASSERT_NE(nullptr, held);
    // Copied now, so that the held data can be shown to keep its key after a value that the render
    // states read has changed.
    const int32_t heldKey = held->stateKey;

    material->SetFloat(Name("_Glossiness"), 0.9f);
    material->SetFloat(Name("_ZWriteProp"), 0.0f);
    material->EnableKeyword(material_test::kVariantKeyword);
    // The material has moved to data of its own. The checks that follow cover a plain float, a
    // float used by the render states, a keyword and the key, each still at its old value in the
    // held data.
    EXPECT_NE(held, material->PeekSharedMaterialData());
    EXPECT_FLOAT_EQ(0.5f, SheetFloat(*held, "_Glossiness"));
    EXPECT_FLOAT_EQ(1.0f, SheetFloat(*held, "_ZWriteProp"));
    EXPECT_FALSE(held->keywords.IsEnabled(GetShaderKeywordIndex(material_test::kVariantKeyword)));
    EXPECT_EQ(heldKey, held->stateKey);
    // One reference is left, the one taken by this test; the material gave up its own when it
    // switched to the copy.
    EXPECT_EQ(1, held->GetRefCount()) << "the material let go of the held copy";
    EXPECT_FLOAT_EQ(0.9f, SheetFloat(*material->PeekSharedMaterialData(), "_Glossiness"));
    // Gives up the last reference, so held must not be used after this line.
    held->Release();
}

TEST_F(MaterialTest, StateKeysFollowTheValuesTheRenderStatesRead)
{
    Material* material = NewMaterial(m_Shader);
    // Returns a reference when the state keys are up to date and null otherwise, without bringing
    // them up to date itself. A result that is not null has to be released.
    SharedMaterialData* ready = material->GetSharedMaterialDataIfReady();
    ASSERT_NE(nullptr, ready);
    const int32_t key = ready->stateKey;
    // Released before the setters run, so they do not find the data held by this test.
    ready->Release();
    // Every pass has a state-cache entry for the material's key.
    for (ShaderPass* pass : m_Shader->GetRuntimeShader()->m_SubShaders[0]->m_Passes)
        EXPECT_NE(nullptr, pass->m_State.FindStateCacheEntry(key));

    // A value no render state reads leaves the keys clean.
    material->SetFloat(Name("_Glossiness"), 0.1f);
    // Glossiness was changed but is not read by a render state, so the data is still ready without
    // any refresh.
    ready = material->GetSharedMaterialDataIfReady();
    ASSERT_NE(nullptr, ready);
    ready->Release();

    // One they read makes them dirty: jobs get nothing until the next request refreshes them.
    material->SetFloat(Name("_ZWriteProp"), 0.0f);
    EXPECT_EQ(nullptr, material->GetSharedMaterialDataIfReady());
    // This request does bring the keys up to date, unlike the one above that gave null, and it
    // returns a reference to be released.
    SharedMaterialData* refreshed = material->GetSharedMaterialDataRef();
    ASSERT_NE(nullptr, refreshed);
    EXPECT_FALSE(refreshed->AreStateKeysDirty());
    // _ZWriteProp went from 1 to 0, and a different value read by the render states has to lead to
    // a different key.
    EXPECT_NE(key, refreshed->stateKey);
    // The new key must be known to the pass as well; a key without an entry in the pass's cache
    // would leave a draw with no state to look up.
    const ShaderStateCacheEntry* entry =
        m_Shader->GetRuntimeShader()->m_SubShaders[0]->m_Passes[0]->m_State.FindStateCacheEntry(refreshed->stateKey);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(refreshed->stateKey, entry->key);
    EXPECT_NE(0, refreshed->shadowCasterHash) << "the shader has a shadow-caster pass";
    refreshed->Release();
}

TEST_F(MaterialTest, AKeywordSelectsTheVariantAndTheKeywordTextStaysSorted)
{
    Material* material = NewMaterial(m_Shader);
    ShaderPassState passState(kMemTempAlloc);
    ShaderPass& pass = *m_Shader->GetRuntimeShader()->m_SubShaders[0]->m_Passes[0];
    const int keyword = GetShaderKeywordIndex(material_test::kVariantKeyword);

    // Applies the pass as a draw would and returns the keywords of the fragment program that was
    // picked. The reference to the shared data is taken and released inside, so no call leaves the
    // data held.
    auto chosenKeywords = [&]()
    {
        SharedMaterialData* data = material->GetSharedMaterialDataRef();
        // Starts as all null, so a stage that gets no program can be recognised afterwards.
        ShaderSubProgram* chosen[kShaderStageCount] = {};
        Material::ApplySharedMaterialDataPass(*data, passState, m_Shader, pass, nullptr, nullptr, chosen);
        data->Release();
        EXPECT_NE(nullptr, chosen[kShaderProgramFragment]);
        // The expectation above does not end the test, so a missing program gives an empty keyword
        // set here and not a null access.
        return chosen[kShaderProgramFragment] != nullptr ? chosen[kShaderProgramFragment]->GetKeywords()
                                                         : ShaderKeywordSet();
    };
    // SetPass makes the keyword variant's programs, which no draw needed before, and leaves the
    // pass state as it was.
    material->EnableKeyword(material_test::kVariantKeyword);
    // Cleared so that the search below finds the variant's source only if this SetPass made it.
    m_Device.createdSources.clear();
    material->SetPass(0, passState, 0);
    // The material's keyword is needed while the program is chosen but must not remain in the pass
    // state, where it would carry over to the next draw.
    EXPECT_FALSE(passState.GetKeywords().IsEnabled(keyword));
    EXPECT_NE(m_Device.createdSources.end(), std::find(m_Device.createdSources.begin(), m_Device.createdSources.end(),
                                                       std::string(material_test::kKeywordCode)));
    EXPECT_TRUE(chosenKeywords().IsEnabled(keyword));
    material->DisableKeyword(material_test::kVariantKeyword);
    EXPECT_FALSE(chosenKeywords().IsEnabled(keyword));
    material->EnableKeyword(material_test::kVariantKeyword);
    EXPECT_FALSE(passState.GetKeywords().IsEnabled(keyword)) << "the pass state's keywords are restored";

    // The text lists the keywords sorted; enabling one again or disabling an absent one changes
    // nothing.
    material->EnableKeyword("MATERIAL_TEST_A");
    // MATERIAL_TEST_A was enabled last and still comes first, so the text follows the names and
    // not the order of the calls.
    EXPECT_EQ("MATERIAL_TEST_A MATERIAL_TEST_VARIANT", std::string(material->GetShaderKeywords().c_str()));
    // While this reference is held, a setter that changes something has to move the material to a
    // copy. The same pointer after the two calls therefore shows that neither changed anything.
    SharedMaterialData* before = material->GetSharedMaterialDataRef();
    material->EnableKeyword("MATERIAL_TEST_A");
    material->DisableKeyword("MATERIAL_TEST_NEVER_SET");
    EXPECT_EQ(before, material->PeekSharedMaterialData()) << "nothing changed, nothing was copied";
    before->Release();
    material->DisableKeyword(material_test::kVariantKeyword);
    EXPECT_EQ("MATERIAL_TEST_A", std::string(material->GetShaderKeywords().c_str()));
    EXPECT_FALSE(chosenKeywords().IsEnabled(keyword));

    // A pass the shader does not have is an error and draws nothing.
    ConsoleCapture console;
    // The result is -1 both for a pass index that is too high and for a sub-shader index that is
    // too high. The message is checked for the first case.
    EXPECT_EQ(-1, material->SetPass(5, passState, 0));
    EXPECT_EQ(-1, material->SetPass(0, passState, 3));
    EXPECT_TRUE(console.Contains("has no pass 5 in sub-shader 0"));
}

TEST_F(MaterialTest, AColourSetInLinearSpaceReadsBackAsSet)
{
    // In place before the material is made, so the build already works in linear space as the
    // setter does. The former space returns when the test ends.
    ScopedColorSpace linear(kLinearColorSpace);
    Material* material = NewMaterial(m_Shader);
    material->SetColor(Name("_Color"), ColorRGBA(0.5f, 0.5f, 0.5f, 1.0f));
    const ColorRGBA read = material->GetColor(Name("_Color"));
    // A tolerance is needed because the colour was converted to linear and back. Alpha is not
    // converted, so it is compared as an ordinary float.
    EXPECT_NEAR(0.5f, read.r, 1e-5f);
    EXPECT_NEAR(0.5f, read.g, 1e-5f);
    EXPECT_NEAR(0.5f, read.b, 1e-5f);
    EXPECT_FLOAT_EQ(1.0f, read.a);
    // The sheet holds the linear value, the saved form what was set.
    const std::vector<float> stored = RawVector(*material->PeekSharedMaterialData(), "_Color");
    ASSERT_EQ(4u, stored.size());
    // 0.5 becomes about 0.214 in linear space. The bound of 0.3 below makes sure a real conversion
    // took place, even if the helper itself were to return its input.
    EXPECT_NEAR(GammaToLinearSpace(0.5f), stored[0], 1e-6f);
    EXPECT_LT(stored[0], 0.3f);
    EXPECT_FLOAT_EQ(0.5f, material->m_SavedProperties.m_Colors.at(Name("_Color")).r);
    // A plain vector property is not converted.
    EXPECT_FLOAT_EQ(0.25f, RawVector(*material->PeekSharedMaterialData(), "_Tint")[0]);
}

TEST_F(MaterialTest, EqualContentsHashEqualAndEachPartCounts)
{
    Material* reference = NewMaterial(m_Shader);
    // One row changes one part of a material. The label goes into the failure message, which
    // otherwise would not tell the rows apart.
    struct Change
    {
        const char* what;
        std::function<void(Material&)> apply;
    };
    const Change changes[] = {
        {"a float", [](Material& m) { m.SetFloat(Name("_Glossiness"), 0.75f); }},
        {"a colour", [](Material& m) { m.SetColor(Name("_Color"), ColorRGBA(0, 1, 0, 1)); }},
        {"a keyword", [](Material& m) { m.EnableKeyword(material_test::kVariantKeyword); }},
        {"a texture's scale",
         [](Material& m) { m.SetTextureScaleOffset(Name(kMainTextureProperty), Vector2f(2, 2), Vector2f(0, 0)); }},
        {"the shader", [](Material& m) { m.m_Shader = PPtr<Shader>(); }},
    };
    for (const Change& change : changes)
    {
        // Made anew for each row, so the rows do not build on each other. The hashes must agree
        // before the change; only then does the difference afterwards come from that change.
        Material* same = NewMaterial(m_Shader);
        EXPECT_EQ(reference->ComputeContentHash(), same->ComputeContentHash()) << change.what;
        change.apply(*same);
        EXPECT_NE(reference->ComputeContentHash(), same->ComputeContentHash()) << change.what;
    }
}

TEST_F(MaterialTest, ARendererGetsOneInstanceOfItsOwn)
{
    Material* shared = NewMaterial(m_Shader);
    // Name, float, tag and keyword are set so that the instance can be checked for having taken
    // over each of these parts, not just the shader.
    shared->SetName("BallSkin");
    shared->SetFloat(Name("_Glossiness"), 0.3f);
    shared->SetStringTag(runtime_shader_test::Tag("MaterialTestTag"), runtime_shader_test::Tag("On"));
    shared->EnableKeyword(material_test::kVariantKeyword);
    Material* renderer = NewMaterial(nullptr); // any object stands in for a renderer
    // Making an instance outside play mode logs an error, so the main part of the test runs with
    // play mode on.
    SetPlayModeActive(true);

    Material* instance = Track(Material::InstantiateForRenderer(shared, *renderer));
    ASSERT_NE(nullptr, instance);
    ASSERT_NE(shared, instance);
    EXPECT_STREQ("BallSkin (Instance)", instance->GetName());
    // The instance remembers the renderer by id. That is how a later request can tell that the
    // material already belongs to it.
    EXPECT_EQ(renderer->GetInstanceID(), instance->GetInstanceOwnerID());
    EXPECT_EQ(shared->m_Shader, instance->m_Shader);
    // The data names the instance as its owner, so it is not still that of the shared material.
    EXPECT_EQ(instance->GetInstanceID(), instance->PeekSharedMaterialData()->ownerInstanceID);
    EXPECT_FLOAT_EQ(0.3f, instance->GetFloat(Name("_Glossiness")));
    EXPECT_TRUE(instance->IsKeywordEnabled(material_test::kVariantKeyword));
    EXPECT_EQ(runtime_shader_test::Tag("On"),
              instance->PeekSharedMaterialData()->FindStringTag(runtime_shader_test::Tag("MaterialTestTag")));
    // The second request answers the same instance, named once.
    EXPECT_EQ(instance, Material::InstantiateForRenderer(instance, *renderer));
    EXPECT_STREQ("BallSkin (Instance)", instance->GetName());
    // Changing the instance leaves the shared material alone.
    instance->SetFloat(Name("_Glossiness"), 0.9f);
    EXPECT_FLOAT_EQ(0.3f, shared->GetFloat(Name("_Glossiness")));
    EXPECT_EQ(0, shared->GetInstanceOwnerID());

    // Outside play mode the copy is still made, with an error naming the renderer.
    SetPlayModeActive(false);
    {
        // Each capture has a block of its own, so the error expected here cannot be found by the
        // check for the quiet call below.
        ConsoleCapture console;
        // A new object takes the renderer's part, so this is a first request and a copy is really
        // made.
        Material* editCopy = Track(Material::InstantiateForRenderer(shared, *NewMaterial(nullptr)));
        EXPECT_NE(nullptr, editCopy);
        EXPECT_TRUE(console.Contains("Instantiating material due to calling renderer.material during edit mode."));
    }
    {
        ConsoleCapture console;
        // The same call with the quiet flag, still outside play mode: the error must not appear.
        Track(Material::InstantiateForRenderer(shared, *NewMaterial(nullptr), Material::kInstantiateQuietly));
        EXPECT_FALSE(console.Contains("Instantiating material"));
    }
    // An empty slot instantiates the default material.
    Material* fromNothing = Track(Material::InstantiateForRenderer(nullptr, *renderer, Material::kInstantiateQuietly));
    ASSERT_NE(nullptr, fromNothing);
    EXPECT_EQ(GetDefaultMaterial()->m_Shader, fromNothing->m_Shader);
    // The default material came into being through the request above, so it is tracked like the
    // materials this test made itself.
    Track(GetDefaultMaterial());
}

TEST_F(MaterialTest, ChangingTheShaderResetsTheQueueAndTheRenderTypeOnly)
{
    Material* material = NewMaterial(m_Shader);
    const ShaderTagID other = runtime_shader_test::Tag("MaterialTestOther");
    // Each kind of setting gets a value that is not its default, so the checks after the change of
    // shader can tell what was reset and what was carried over.
    material->SetStringTag(kShaderTagRenderType, runtime_shader_test::Tag("Opaque"));
    material->SetStringTag(other, runtime_shader_test::Tag("Kept"));
    material->SetShaderPassEnabled(runtime_shader_test::Tag("SHADOWCASTER"), false);
    material->EnableKeyword(material_test::kVariantKeyword);
    material->SetCustomRenderQueue(2450);

    Shader* next = Built(material_test::TestShaderForm("Test/MaterialNext"));
    material->SetShader(next);
    // Fetched after SetShader, because the change may have replaced the material's data.
    const SharedMaterialData& data = *material->PeekSharedMaterialData();
    EXPECT_EQ(next, data.shader);
    // -1 means that no queue is set on the material, so the 2450 from above is gone.
    EXPECT_EQ(-1, material->GetCustomRenderQueue());
    EXPECT_EQ(kShaderTagNone, data.FindStringTag(kShaderTagRenderType));
    EXPECT_EQ(runtime_shader_test::Tag("Kept"), data.FindStringTag(other));
    // The disabled pass belongs to the material and not to the old shader, so it stays disabled
    // under the new one, as do the other tag and the keyword.
    EXPECT_FALSE(material->GetShaderPassEnabled(runtime_shader_test::Tag("SHADOWCASTER")));
    EXPECT_TRUE(material->IsKeywordEnabled(material_test::kVariantKeyword));
    EXPECT_STREQ(material_test::kVariantKeyword, material->GetShaderKeywords().c_str());

    // Tags stay sorted and unique; a value of 0 removes.
    material->SetStringTag(other, runtime_shader_test::Tag("Replaced"));
    // Setting and then removing the same tag also shows that the new value replaced the old. Had
    // it been added beside it, one of the two would still be found after the removal.
    material->SetStringTag(other, kShaderTagNone);
    EXPECT_EQ(kShaderTagNone, material->PeekSharedMaterialData()->FindStringTag(other));
    material->SetShaderPassEnabled(runtime_shader_test::Tag("SHADOWCASTER"), true);
    EXPECT_TRUE(material->GetShaderPassEnabled(runtime_shader_test::Tag("SHADOWCASTER")));
}

TEST_F(MaterialTest, ItsShaderAndSavedTexturesAreWhatItKeepsLoaded)
{
    Material* material = NewMaterial(m_Shader);
    Texture2D* texture = Track(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    material->SetTexture(Name(kMainTextureProperty), texture);
    // Gathers the ids that the material reports as its references: the shader first, then the
    // saved texture.
    MaterialReferenceRecorder collected;
    material->CollectReferences(collected);
    EXPECT_EQ((std::vector<int32_t>{m_Shader->GetInstanceID(), texture->GetInstanceID()}), collected.visited);
    // The unused-asset collector follows materials (through their reference transfer).
    EXPECT_FALSE(material->HasAssetClassFlag());
    MaterialReferenceRecorder remapped;
    // The second way to the same references. Both must agree, since a reference missing from the
    // remap would be missed by a collector that goes by it.
    RemapTransfer transfer(0, &remapped, false);
    material->VirtualTransferRemap(transfer);
    EXPECT_EQ(collected.visited, remapped.visited);
}

TEST_F(MaterialTest, DeletingAShaderMovesItsMaterialsToTheErrorShader)
{
    // The error shader has to exist before the deletion, as it is what the materials are moved to.
    Shader* error = StartWithErrorShader();
    ASSERT_NE(nullptr, error);
    Shader* doomed = Built(material_test::TestShaderForm("Test/MaterialDoomed"));
    Material* onDoomed = NewMaterial(doomed);
    Material* onOther = NewMaterial(m_Shader);
    // Held across the deletion, so the material cannot simply have its current data rewritten; the
    // switch has to happen on another copy.
    SharedMaterialData* held = onDoomed->GetSharedMaterialDataRef();
    Object::Delete(doomed);
    EXPECT_EQ(error, onDoomed->PeekSharedMaterialData()->shader);
    // The material on another shader must be left as it is: the deletion concerns only those that
    // use the deleted one.
    EXPECT_EQ(m_Shader, onOther->PeekSharedMaterialData()->shader);
    EXPECT_NE(held, onDoomed->PeekSharedMaterialData()) << "a held copy is not changed";
    held->Release();
    EXPECT_EQ(error, onDoomed->GetShader());
    ShaderPassState passState(kMemTempAlloc);
    // A draw after the deletion must find a shader to work with, and it must not bring the deleted
    // one back into the data.
    onDoomed->SetPass(0, passState, 0);
    EXPECT_EQ(error, onDoomed->PeekSharedMaterialData()->shader);
}

// The player's own frame: its shader maintenance phase, as the shaders library installs it.
TEST_F(MaterialTest, AShaderWhoseProgramsAllFailGoesToTheDefaultShaderAtTheFramesShaderMaintenance)
{
    // First the starting point: an error shader to fall back on, below that a device that refuses
    // the programs, and a shader that still counts as supported, since no program has been asked
    // for yet.
    ASSERT_NE(nullptr, StartWithErrorShader());
    // Every variant of both passes fails on the device: each draw falls back and queues the
    // shader, which the queue keeps once.
    m_Device.failingTypes.insert(kGpuProgramGLES3);
    Shader* failing = Built(material_test::TestShaderForm("Test/MaterialFailing"));
    ASSERT_TRUE(failing->IsSupported());
    Material* material = NewMaterial(failing);
    // The float is there while the material is built from its own shader, which gives the last
    // check of this test something to compare with.
    ASSERT_FLOAT_EQ(0.5f, SheetFloat(*material->PeekSharedMaterialData(), "_Glossiness"));
    ASSERT_EQ(0u, GetShaderRebuildQueueSize());

    ShaderPassState passState(kMemTempAlloc);
    ConsoleCapture console;
    // Three draws over two passes, one of them repeated, and yet the queue below must hold one
    // entry.
    for (int pass : {0, 1, 0})
        material->SetPass(pass, passState, 0);
    EXPECT_EQ(1u, GetShaderRebuildQueueSize());
    EXPECT_TRUE(failing->IsSupported()) << "nothing changes before the frame's maintenance";

    // The maintenance is run through the player loop's table of callbacks, so the test also shows
    // that it is installed there. The null check comes first because an empty slot could not be
    // called.
    const PlayerLoopCallback maintenance = GetPlayerLoopCallbacks().slots[106];
    ASSERT_NE(nullptr, maintenance);
    maintenance();
    EXPECT_FALSE(failing->IsSupported());
    // The Shader object stays, with the default runtime shader in place of its own, so the
    // materials that refer to it need not be given another shader.
    EXPECT_EQ(GetDefaultRuntimeShader(), failing->GetRuntimeShader());
    EXPECT_EQ(0u, GetShaderRebuildQueueSize());
    EXPECT_EQ(0u, GetShaderResetQueueSize());
    // The material was built again from the default shader, which declares no such float.
    EXPECT_EQ(failing, material->PeekSharedMaterialData()->shader);
    // -1000 is SheetFloat's answer for a missing property, so the float is really gone from the
    // sheet and not just zero.
    EXPECT_FLOAT_EQ(-1000.0f, SheetFloat(*material->PeekSharedMaterialData(), "_Glossiness"));
}

TEST_F(MaterialTest, AMaterialWithoutAShaderDrawsWithTheErrorShader)
{
    Shader* error = StartWithErrorShader();
    ASSERT_NE(nullptr, error);
    Material* material = NewMaterial(nullptr);
    // The material has no shader of its own, and the error shader is supplied when one is asked
    // for. Name, data and passes then behave as for any other shader.
    EXPECT_EQ(error, material->GetShader());
    EXPECT_EQ(error, material->PeekSharedMaterialData()->shader);
    EXPECT_EQ(1, material->GetPassCount());
    ShaderPassState passState(kMemTempAlloc);
    // The device's two ways of receiving a pass's programs.
    auto programSets = [this]() { return m_Device.GetLog().Count(62) + m_Device.GetLog().Count(251); };
    // The log already has entries from the setup, so the difference is what counts: one more set
    // of programs after SetPass.
    const int before = programSets();
    ConsoleCapture console;
    // Pass 0 of sub-shader 0 exists in the error shader, so this must go through without the
    // message about a missing pass.
    material->SetPass(0, passState, 0);
    EXPECT_FALSE(console.Contains("has no pass")) << console.Text();
    EXPECT_EQ(before + 1, programSets()) << "the error shader's pass was applied";
    ShaderSubProgram* chosen[kShaderStageCount] = {};
    // Applies the error shader's pass directly with the material's data, to see that a vertex
    // program is really chosen for it.
    SharedMaterialData* data = material->GetSharedMaterialDataRef();
    Material::ApplySharedMaterialDataPass(
        *data, passState, error, *error->GetRuntimeShader()->m_SubShaders[0]->m_Passes[0], nullptr, nullptr, chosen);
    data->Release();
    EXPECT_NE(nullptr, chosen[kShaderProgramVertex]);
}

TEST_F(MaterialTest, TheDefaultMaterialsAreMadeOnceAndAgainWhenDeleted)
{
    // The default material is expected to use the shader named "Standard", so that one has to be
    // there before the first request.
    Shader* standard = Built(material_test::TestShaderForm("Standard"));
    Material* first = GetStandardDefaultMaterial();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(standard, first->GetShader());
    EXPECT_EQ(Material::kDefaultMaterialHideFlags, first->GetHideFlags());
    // The second request, and the one through GetDefaultMaterial, must give the same object and
    // not a new material each time.
    EXPECT_EQ(first, GetStandardDefaultMaterial());
    EXPECT_EQ(first, GetDefaultMaterial());
    // No pipeline is given by the id 0, so there is no pipeline material to return.
    EXPECT_EQ(nullptr, GetRenderPipelineDefaultMaterial(0));
    Object::Delete(first);
    // After the deletion a kept pointer would be dangling, so the function has to notice and make
    // a new material. The result is not compared with first, as a new object may be given the same
    // address.
    Material* again = Track(GetStandardDefaultMaterial());
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(standard, again->GetShader());

    Material* empty = Track(GetEmptyMaterial());
    ASSERT_NE(nullptr, empty);
    // The empty material has no shader reference at all, so its shader id is 0; it is kept for
    // later requests like the others.
    EXPECT_EQ(0, empty->GetShaderInstanceID());
    EXPECT_EQ(empty, GetEmptyMaterial());
    Material* stencil = Track(GetStencilWriteMaterial());
    ASSERT_NE(nullptr, stencil);
    // Looks at the material's own reference and not at GetShader, which may supply a fallback. The
    // material is made even when its shader cannot be found.
    EXPECT_EQ(nullptr, stencil->m_Shader.Get()) << "no such shader and no error shader here";
}
} // namespace
