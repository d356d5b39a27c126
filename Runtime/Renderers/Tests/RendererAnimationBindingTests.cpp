#include "Runtime/Renderers/RendererAnimationBinding.h"

#include "Runtime/Core/Testing/RecordingAnimation.h"
#include "Runtime/Core/Interfaces/IAnimation.h"
#include "Runtime/Core/Interfaces/IEnlighten.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Materials/Testing/MaterialTestSupport.h"
#include "Runtime/Renderers/MeshRenderer.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using material_test::Name;

// Records the emission colours handed to realtime GI.
class RecordingEnlighten : public IEnlighten
{
public:
    void OnSceneLoaded(int32_t, int32_t) override {}
    void UpdateSceneSystems(int32_t, bool, const core::string&, bool) override {}
    bool IsRealtimeLightmapFormatRGB9e5() const override { return false; }
    void UpdateRendererEmission(const Object& renderer, const ColorRGBA& emission) override
    {
        renderers.push_back(renderer.GetInstanceID());
        colors.push_back(emission);
    }
    // Parallel lists: entry i of both comes from the same call.
    std::vector<int32_t> renderers;
    std::vector<ColorRGBA> colors;
};

// Gives each test a bare MeshRenderer with two material slots, and bindings registered with
// m_Animation instead of the module that was current before.
class RendererAnimationBindingTest : public material_test::MaterialShaderTest
{
protected:
    void SetUp() override
    {
        MaterialShaderTest::SetUp();
        m_PreviousAnimation = GetAnimationInterface();
        // The order matters: the bindings are released while the previous module is still current,
        // so that module is the one told, and are registered again only once the recording one is
        // in place.
        Renderer::ReleaseAnimationBindings();
        SetAnimationInterface(&m_Animation);
        Renderer::RegisterAnimationBindings();
        m_Renderer = Track(Object::Produce<MeshRenderer>());
        m_Renderer->Reset();
        m_Renderer->SetMaterialCount(2);
    }
    // Mirrors SetUp: the recording module hears the release before the previous one returns and
    // gets the bindings again. The swap has to finish here because m_Animation dies with the
    // fixture.
    void TearDown() override
    {
        Renderer::ReleaseAnimationBindings();
        SetAnimationInterface(m_PreviousAnimation);
        Renderer::RegisterAnimationBindings();
        MaterialShaderTest::TearDown();
    }

    // The kind must be registered at the time of the call, since the result is a reference to the
    // binding itself.
    const IAnimationBinding& Binding(int32_t kind) const
    {
        const IAnimationBinding* binding = GetRendererAnimationBinding(kind);
        EXPECT_NE(nullptr, binding);
        return *binding;
    }
    // Generates and binds the path on the renderer; false when either step refuses it.
    bool Bind(int32_t kind, const char* path, bool reference, BoundValue& bound, CurveBinding* generated = nullptr)
    {
        CurveBinding curve;
        curve.isPPtrCurve = reference ? 1 : 0;
        if (!Binding(kind).GenerateBinding(path, reference, curve))
            return false;
        if (generated != nullptr)
            *generated = curve;
        // A null result means the renderer has nothing to bind. The curve only describes the path;
        // this step ties it to m_Renderer.
        return Binding(kind).BindValue(*m_Renderer, curve, bound) != nullptr;
    }
    // A material of a shader that declares no properties.
    Material* BareMaterial()
    {
        SerializedShader form;
        form.m_Name = "Test/Bare";
        SerializedSubShader subShader;
        subShader.m_Passes.push_back(material_test::TestPass("Forward", "FORWARDBASE"));
        form.m_SubShaders.push_back(subShader);
        return NewMaterial(Built(form));
    }
    Material* LitMaterial() { return NewMaterial(Built(material_test::TestShaderForm("Test/MaterialLit"))); }

    RecordingAnimation m_Animation;
    IAnimation* m_PreviousAnimation = nullptr;
    MeshRenderer* m_Renderer = nullptr;
};

// Registration follows the order 21, 22, 26, all for the Renderer type, and release reports the
// same order. The lookup by kind gives the very object the module was handed, and null after the
// release.
TEST_F(RendererAnimationBindingTest, TheThreeBindingsComeAndGoWithTheAnimationModule)
{
    ASSERT_EQ(3u, m_Animation.registered.size());
    const int32_t kinds[3] = {21, 22, 26};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(Renderer::GetTypeStatic(), m_Animation.registered[i].type);
        EXPECT_EQ(kinds[i], m_Animation.registered[i].kind);
        EXPECT_EQ(GetRendererAnimationBinding(kinds[i]), m_Animation.registered[i].binding);
    }
    Renderer::ReleaseAnimationBindings();
    EXPECT_EQ(std::vector<int32_t>({21, 22, 26}), m_Animation.unregistered);
    EXPECT_EQ(nullptr, GetRendererAnimationBinding(22));
    // Without an animation module, registering does nothing: the lookup stays null and the
    // recorder still holds its first three entries.
    SetAnimationInterface(nullptr);
    Renderer::RegisterAnimationBindings();
    EXPECT_EQ(nullptr, GetRendererAnimationBinding(21));
    EXPECT_EQ(3u, m_Animation.registered.size());
    // Brings back the state SetUp left, so TearDown releases registered bindings as it does after
    // the other tests.
    SetAnimationInterface(&m_Animation);
    Renderer::RegisterAnimationBindings();
}

// The slot number ends up in the curve's attribute. Only the path is judged here: slot 12 is
// accepted although the renderer has two slots, because GenerateBinding never sees a renderer.
TEST_F(RendererAnimationBindingTest, MaterialSlotPathsNameASlotOnReferenceCurvesOnly)
{
    struct Case
    {
        const char* path;
        bool reference;
        bool bound;
        uint32_t slot;
    };
    // Digits are read up to the first other character, so "12x" gives 12, but both brackets must
    // be present. A slot of -1 is refused, yet that is no rule for all negative numbers: the next
    // test binds -5.
    const Case cases[] = {
        {"m_Materials.Array.data[2]", true, true, 2},    {"m_Materials.Array.data[2]", false, false, 0},
        {"m_Materials.Array.data[-1]", true, false, 0},  {"m_Materials.Array.data[1", true, false, 0},
        {"m_Materials.Array.data[12x]", true, true, 12}, {"m_Materials.Array.data]", true, false, 0},
        {"m_Material.Array.data[0]", true, false, 0},    {"", true, false, 0},
    };
    for (const Case& c : cases)
    {
        CurveBinding curve;
        EXPECT_EQ(c.bound, Binding(21).GenerateBinding(c.path, c.reference, curve)) << c.path;
        if (c.bound)
        {
            EXPECT_EQ(c.slot, curve.attribute) << c.path;
        }
    }
}

// Range is checked when a value is read or written, not when it is bound, so a curve made for a
// longer material list can be bound to this renderer without harm to its slots.
TEST_F(RendererAnimationBindingTest, SlotsOutsideTheMaterialListReadZeroAndIgnoreWrites)
{
    const IAnimationBinding& binding = Binding(21);
    BoundValue slot1;
    ASSERT_TRUE(Bind(21, "m_Materials.Array.data[1]", true, slot1));
    // Slot 1 is the last valid one of two. The number is stored as an instance ID as it stands; no
    // material with that ID has to exist.
    binding.SetPPtrValue(slot1, 4711);
    EXPECT_EQ(4711, m_Renderer->GetMaterialID(1));
    EXPECT_EQ(4711, binding.GetPPtrValue(slot1));
    EXPECT_EQ(0, m_Renderer->GetMaterialID(0));

    // The first slot past the end, a negative one and one that does not fit a signed 32-bit
    // integer. A write to them must neither lengthen the list nor touch slots 0 and 1.
    for (const char* path :
         {"m_Materials.Array.data[2]", "m_Materials.Array.data[-5]", "m_Materials.Array.data[4294967295]"})
    {
        BoundValue outside;
        ASSERT_TRUE(Bind(21, path, true, outside)) << path;
        binding.SetPPtrValue(outside, 99);
        EXPECT_EQ(0, binding.GetPPtrValue(outside)) << path;
        EXPECT_EQ(2, m_Renderer->GetMaterialCount()) << path;
        EXPECT_EQ(0, m_Renderer->GetMaterialID(0)) << path;
        EXPECT_EQ(4711, m_Renderer->GetMaterialID(1)) << path;
    }
}

// The attribute packs three things: the name's hash in the low 28 bits, the component in bits 28
// and 29, and the kind in bits 30 and 31. For "_Color.a" the component is 3, so the top four bits
// are the colour kind times 4, plus 3.
TEST_F(RendererAnimationBindingTest, MaterialPropertyPathsCarryTheirComponentAndKind)
{
    struct Case
    {
        const char* path;
        bool bound;
        const char* name;
        uint32_t component;
        uint32_t kind;
    };
    // The suffixes r, g, b, a and x, y, z, w both count from 0, and the letter decides between
    // colour and vector. No suffix means a float with component 0. An empty, unknown or two-letter
    // suffix is refused, as is any prefix other than "material.".
    const Case cases[] = {
        {"material._Color.a", true, "_Color", 3, kMaterialPropertyColorComponent},
        {"material._Color.g", true, "_Color", 1, kMaterialPropertyColorComponent},
        {"material._Tint.z", true, "_Tint", 2, kMaterialPropertyVectorComponent},
        {"material._Tint.x", true, "_Tint", 0, kMaterialPropertyVectorComponent},
        {"material._Glossiness", true, "_Glossiness", 0, kMaterialPropertyFloat},
        {"material._Color.q", false, nullptr, 0, 0},
        {"material._Color.ab", false, nullptr, 0, 0},
        {"material._Color.", false, nullptr, 0, 0},
        {"materials._Color.r", false, nullptr, 0, 0},
        {"_Color.r", false, nullptr, 0, 0},
    };
    for (const Case& c : cases)
    {
        CurveBinding curve;
        EXPECT_EQ(c.bound, Binding(22).GenerateBinding(c.path, false, curve)) << c.path;
        // Refused rows carry a null name, which must not reach HashName.
        if (!c.bound)
            continue;
        EXPECT_EQ(uint32_t(FastPropertyName::HashName(c.name)), curve.attribute & 0x0FFFFFFFu) << c.path;
        EXPECT_EQ(c.component, (curve.attribute >> 28) & 3u) << c.path;
        EXPECT_EQ(c.kind, curve.attribute >> 30) << c.path;
        BoundValue bound;
        ASSERT_NE(nullptr, Binding(22).BindValue(*m_Renderer, curve, bound)) << c.path;
        // Binding replaces the hash in the low 28 bits with the name's own value in this process
        // and keeps the top four bits, so component and kind can still be read from customValue.
        EXPECT_EQ(uint32_t(Name(c.name)), uint32_t(bound.customValue) & 0x0FFFFFFFu) << c.path;
        EXPECT_EQ(curve.attribute >> 28, uint32_t(bound.customValue) >> 28) << c.path;
    }
    // A valid property path is still refused for a reference curve, since properties are animated
    // by floats.
    CurveBinding curve;
    EXPECT_FALSE(Binding(22).GenerateBinding("material._Color.r", true, curve));
}

TEST_F(RendererAnimationBindingTest, ReadsComeFromTheFirstMaterialThatHasTheProperty)
{
    Material* lit = LitMaterial();
    lit->SetFloat(Name("_Glossiness"), 0.75f);
    lit->SetColor(Name("_Color"), ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));
    // Slot 0 declares nothing, so a read that stopped at the first material would give 0 instead
    // of 0.75.
    m_Renderer->SetMaterial(BareMaterial()->GetInstanceID(), 0);
    m_Renderer->SetMaterial(lit->GetInstanceID(), 1);

    BoundValue gloss, alpha, missing;
    ASSERT_TRUE(Bind(22, "material._Glossiness", false, gloss));
    ASSERT_TRUE(Bind(22, "material._Color.a", false, alpha));
    // A property no material declares can still be bound; it reads as 0 until something writes it.
    ASSERT_TRUE(Bind(22, "material._NotDeclaredAnywhere.r", false, missing));
    const IAnimationBinding& binding = Binding(22);
    EXPECT_FLOAT_EQ(0.75f, binding.GetFloatValue(gloss));
    EXPECT_FLOAT_EQ(0.4f, binding.GetFloatValue(alpha));
    EXPECT_EQ(0.0f, binding.GetFloatValue(missing));

    // A written value is the renderer's own and is read back from its sheet.
    binding.SetFloatValue(missing, 0.6f);
    EXPECT_FLOAT_EQ(0.6f, binding.GetFloatValue(missing));
    // From here the sheet hides the material: the read gives 0.25 while the material keeps its
    // 0.75, so other renderers using it are not affected.
    binding.SetFloatValue(gloss, 0.25f);
    EXPECT_FLOAT_EQ(0.25f, binding.GetFloatValue(gloss));
    EXPECT_FLOAT_EQ(0.75f, lit->GetFloat(Name("_Glossiness")));
}

TEST_F(RendererAnimationBindingTest, WritesCopyASheetARenderJobStillHolds)
{
    BoundValue green;
    ASSERT_TRUE(Bind(22, "material._Color.g", false, green));
    const IAnimationBinding& binding = Binding(22);
    // The first write gives the renderer its property sheet, which is why the pointer read next
    // must not be null.
    binding.SetFloatValue(green, 0.5f);
    ShaderPropertySheet* jobSheet = const_cast<ShaderPropertySheet*>(m_Renderer->GetCustomProperties());
    ASSERT_NE(nullptr, jobSheet);
    // Plays the render job's part. With this second reference the sheet counts as shared, and the
    // next write has to go to a copy.
    jobSheet->AddRef();
    const uint32_t jobHash = jobSheet->GetContentHash();

    binding.SetFloatValue(green, 0.9f);
    const ShaderPropertySheet* own = m_Renderer->GetCustomProperties();
    ASSERT_NE(jobSheet, own);
    // The colour is kept as one vector of four, with green at index 1. The job's sheet must still
    // show 0.5 and its old hash, while the renderer's new sheet holds 0.9 and hashes differently.
    float jobValue[4];
    jobSheet->GetVector(jobSheet->FindPropertyIndex(Name("_Color"), kShaderPropVector), jobValue);
    EXPECT_FLOAT_EQ(0.5f, jobValue[1]);
    EXPECT_EQ(jobHash, jobSheet->GetContentHash());
    EXPECT_FLOAT_EQ(0.9f, binding.GetFloatValue(green));
    EXPECT_NE(jobHash, own->GetContentHash());
    // Gives back the reference taken above.
    jobSheet->Release();
}

// What decides is the distance from zero, not the sign: -0.5 and 2.0 both set the bit, while
// 0.0005 and -0.0009 lie within the tolerance and clear it. Reading gives the bit back as 0 or 1,
// not the number written, so 2.0 reads as 1.
TEST_F(RendererAnimationBindingTest, ReceiveShadowsFollowsTheSignOfTheValueBeyondATolerance)
{
    const IAnimationBinding& binding = Binding(26);
    BoundValue bound;
    ASSERT_TRUE(Bind(26, "m_ReceiveShadows", false, bound));
    CurveBinding curve;
    EXPECT_FALSE(binding.GenerateBinding("m_ReceiveShadows", true, curve));
    const struct
    {
        float written;
        uint32_t bit;
    } cases[] = {{0.0005f, 0}, {-0.5f, 1}, {-0.0009f, 0}, {2.0f, 1}, {0.0f, 0}};
    // The rows share one renderer and alternate, so from the second on each write has to flip what
    // the one before it left.
    for (const auto& c : cases)
    {
        binding.SetFloatValue(bound, c.written);
        EXPECT_EQ(c.bit, m_Renderer->GetSetting(Renderer::kReceiveShadows)) << c.written;
        EXPECT_EQ(float(c.bit), binding.GetFloatValue(bound)) << c.written;
    }
}

// Each component is a curve of its own, written separately. Sending on blue alone gives realtime
// GI one complete colour per r, g, b round instead of three partly updated ones.
TEST_F(RendererAnimationBindingTest, AnAnimatedEmissionReachesRealtimeGIAfterItsBlueComponent)
{
    RecordingEnlighten enlighten;
    IEnlighten* previous = GetEnlightenInterface();
    SetEnlightenInterface(&enlighten);
    BoundValue r, g, b;
    ASSERT_TRUE(Bind(22, "material._EmissionColor.r", false, r));
    ASSERT_TRUE(Bind(22, "material._EmissionColor.g", false, g));
    ASSERT_TRUE(Bind(22, "material._EmissionColor.b", false, b));
    const IAnimationBinding& binding = Binding(22);

    // The upper 16 bits hold the realtime lightmap index, and 0xFFFE there means the renderer is
    // in none. Even a blue write then sends nothing.
    m_Renderer->SetLightmapIndexWord(0xFFFEu << 16);
    binding.SetFloatValue(b, 1.0f);
    EXPECT_TRUE(enlighten.colors.empty()) << "not in a realtime lightmap";

    // Index 3 puts the renderer in a realtime lightmap. Red and green only reach the sheet, and
    // the blue write then sends (0.25, 0.5, 0.75), replacing the blue of 1.0 written earlier.
    m_Renderer->SetLightmapIndexWord(3u << 16);
    binding.SetFloatValue(r, 0.25f);
    binding.SetFloatValue(g, 0.5f);
    EXPECT_TRUE(enlighten.colors.empty());
    binding.SetFloatValue(b, 0.75f);
    ASSERT_EQ(1u, enlighten.colors.size());
    EXPECT_EQ(m_Renderer->GetInstanceID(), enlighten.renderers[0]);
    EXPECT_FLOAT_EQ(0.25f, enlighten.colors[0].r);
    EXPECT_FLOAT_EQ(0.5f, enlighten.colors[0].g);
    EXPECT_FLOAT_EQ(0.75f, enlighten.colors[0].b);

    // With no Enlighten module the write must still land in the sheet; only the notification is
    // dropped.
    SetEnlightenInterface(nullptr);
    binding.SetFloatValue(b, 0.5f);
    EXPECT_EQ(1u, enlighten.colors.size());
    EXPECT_FLOAT_EQ(0.5f, binding.GetFloatValue(b));
    // The recorder is a local variable, so the global pointer has to leave it before the test
    // returns.
    SetEnlightenInterface(previous);
}
} // namespace
