// Blits and image filters without drawing: the filter lists' order, the blit's messages for a
// missing shader and a bad pass, and what a blit does not draw. What blits draw is checked on
// the OpenGL ES device (BlitGLESImageTests.cpp).

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Materials/Testing/MaterialTestSupport.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The two functions differ only in address, which is enough: the lists tell filters of one
// behaviour apart by their function pointer.
void FilterA(Virel::Component*, RenderTexture*, RenderTexture*) {}
void FilterB(Virel::Component*, RenderTexture*, RenderTexture*) {}

// By default the filter belongs in the after-everything list; afterOpaque sends it to the other
// one.
ImageFilter Filter(Virel::Component* behaviour, ImageFilterFunction function, bool afterOpaque = false)
{
    ImageFilter filter;
    filter.behaviour = behaviour;
    filter.function = function;
    filter.afterOpaque = afterOpaque ? 1 : 0;
    return filter;
}

// Flattens a list in its own order, doubled behaviours included, so one comparison checks order
// and count together.
std::vector<Virel::Component*> Behaviours(const ImageFilterList& list)
{
    std::vector<Virel::Component*> out;
    for (const ImageFilter& filter : list)
        out.push_back(filter.behaviour);
    return out;
}

// One object with four components serves as the source of behaviours. A component's index is also
// its expected order key, so At(2) has key 2.
class ImageFiltersTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Object = CreateGameObject("Filters", {"Transform", "Camera", "MeshFilter", "MeshRenderer"});
        ASSERT_NE(nullptr, m_Object);
        // At() and the expected keys rely on these exact positions; one more component could shift
        // them.
        ASSERT_EQ(4u, m_Object->GetComponentCount());
    }
    void TearDown() override { DestroyObjectImmediate(m_Object); }
    Virel::Component* At(int index) { return &m_Object->GetComponentAtIndex(size_t(index)); }

    GameObject* m_Object = nullptr;
};

TEST_F(ImageFiltersTest, FiltersRunInTheirComponentOrderAndAreListedOnce)
{
    ImageFilters filters;
    // Added as 3, 1, 2, so the order 1, 2, 3 can come only from sorting by component index, not
    // from the order of the calls.
    filters.Add(Filter(At(3), &FilterA));
    filters.Add(Filter(At(1), &FilterA));
    filters.Add(Filter(At(2), &FilterA));
    EXPECT_EQ((std::vector<Virel::Component*>{At(1), At(2), At(3)}), Behaviours(filters.GetAfterEverythingFilters()));

    // The same pair again is moved, not doubled; another function of the same behaviour is a
    // filter of its own and goes after the equal key.
    filters.Add(Filter(At(2), &FilterA));
    // The list goes from 1A 2A 3A to 1A 1B 2A 3A: the repeated 2A leaves three entries, and 1B,
    // with the same key as 1A, lands behind it.
    filters.Add(Filter(At(1), &FilterB));
    const ImageFilterList& list = filters.GetAfterEverythingFilters();
    ASSERT_EQ(4u, list.size());
    EXPECT_EQ((std::vector<Virel::Component*>{At(1), At(1), At(2), At(3)}), Behaviours(list));
    // The behaviours alone cannot show which of the two At(1) entries comes first; the functions
    // can.
    EXPECT_EQ(&FilterA, list[0].function);
    EXPECT_EQ(&FilterB, list[1].function);

    // Moving a filter to the other list takes it out of the first.
    filters.Add(Filter(At(2), &FilterA, true));
    EXPECT_EQ((std::vector<Virel::Component*>{At(2)}), Behaviours(filters.GetAfterOpaqueFilters()));
    EXPECT_EQ(3u, filters.GetAfterEverythingFilters().size());

    // Removal needs both behaviour and function to match, so 1B stays when 1A goes.
    filters.Remove(At(1), &FilterA);
    EXPECT_EQ((std::vector<Virel::Component*>{At(1), At(3)}), Behaviours(filters.GetAfterEverythingFilters()));
    EXPECT_EQ(&FilterB, filters.GetAfterEverythingFilters()[0].function);
    // Remove is not told which list to look in, yet it also finds a filter in the after-opaque
    // list.
    filters.Remove(At(2), &FilterA);
    EXPECT_TRUE(filters.GetAfterOpaqueFilters().empty());
}

TEST_F(ImageFiltersTest, AFilterWithoutAGameObjectGoesFirst)
{
    // The key is the component's index, and a null behaviour gets -1, below index 0. The null
    // filter is added second below, so it can only come first by its key.
    EXPECT_EQ(2, GetImageFilterOrderKey(At(2)));
    EXPECT_EQ(-1, GetImageFilterOrderKey(nullptr));
    ImageFilters filters;
    filters.Add(Filter(At(0), &FilterA));
    filters.Add(Filter(nullptr, &FilterB));
    EXPECT_EQ((std::vector<Virel::Component*>{nullptr, At(0)}), Behaviours(filters.GetAfterEverythingFilters()));
}

class BlitMessagesTest : public material_test::MaterialShaderTest
{
protected:
    void TearDown() override
    {
        // GetBlitMaterial keeps the material it makes, so it is forgotten here, before the base
        // fixture's teardown, and the next test starts without it.
        ForgetBlitMaterials();
        MaterialShaderTest::TearDown();
    }
    // A shader of one sub-shader with the passes.
    Shader* PassesShader(const char* name, int passes)
    {
        SerializedShader form = material_test::TestShaderForm(name);
        // The form comes with passes of its own; clearing them makes the pass count exactly the
        // argument, which the messages quote.
        form.m_SubShaders[0].m_Passes.clear();
        for (int i = 0; i < passes; ++i)
            form.m_SubShaders[0].m_Passes.push_back(material_test::TestPass("Pass", nullptr));
        return Built(form);
    }

    ShaderPassState m_PassState{kMemShader};
};

TEST_F(BlitMessagesTest, AMissingBlitShaderIsReportedEachTimeUntilItExists)
{
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        // A new capture for each attempt, so the second attempt cannot pass on the first one's
        // message.
        ConsoleCapture console;
        EXPECT_EQ(nullptr, GetBlitMaterial(kBlitMaterialCopy));
        EXPECT_NE(std::string::npos, console.Text().find("Unable to blit. Shader is not yet initialized!"))
            << console.Text();
    }
    // The failed lookups above must not be remembered: once a shader of this name exists, the next
    // call finds it and makes the material.
    Shader* copy = PassesShader("Hidden/BlitCopy", 1);
    Material* material = GetBlitMaterial(kBlitMaterialCopy);
    ASSERT_NE(nullptr, material);
    Track(material);
    EXPECT_EQ(copy, material->GetShader());
    EXPECT_EQ(Material::kDefaultMaterialHideFlags, material->GetHideFlags());
    EXPECT_EQ(material, GetBlitMaterial(kBlitMaterialCopy)) << "made once";
    // The count is one past the last kind and gives null.
    EXPECT_EQ(nullptr, GetBlitMaterial(kBlitMaterialKindCount));
    EXPECT_STREQ("Hidden/BlitCopyDepth", GetBlitShaderName(kBlitMaterialCopyDepth));
}

TEST_F(BlitMessagesTest, ABadPassIsReportedWithTheMaterialAndItsPassCount)
{
    Material* material = NewMaterial(PassesShader("Three passes", 3));
    material->SetName("Effect");
    // Three passes have the indices 0 to 2, so 3 is the first one too high, 7 is well beyond and
    // -2 is below the range.
    const struct
    {
        int pass;
        const char* message;
    } cases[] = {
        {3, "Invalid pass number (3) for Graphics.Blit (Material \"Effect\" with 3 passes)"},
        {-2, "Invalid pass number (-2) for Graphics.Blit (Material \"Effect\" with 3 passes)"},
        {7, "Invalid pass number (7) for Graphics.Blit (Material \"Effect\" with 3 passes)"},
    };
    for (const auto& c : cases)
    {
        ConsoleCapture console;
        // Building the material may have logged device calls; clearing here leaves only what the
        // blit itself does.
        m_Device.GetLog().Clear();
        BlitMaterial(m_PassState, nullptr, nullptr, 0, *material, c.pass, kBlitSetRenderTarget, -1,
                     Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
        EXPECT_NE(std::string::npos, console.Text().find(c.message)) << console.Text();
        EXPECT_EQ(0u, m_Device.GetLog().Size()) << "nothing reaches the device for pass " << c.pass;
    }
}

TEST_F(BlitMessagesTest, ABlitBindsItsTargetWhenAskedOrWhileRandomWriteTargetsAreBound)
{
    Material* material = NewMaterial(PassesShader("One pass", 1));
    struct Case
    {
        uint32_t flags;
        bool randomWrites;
        size_t bindings;
    };
    // With neither the flag nor random writes the target is left as it is; either one alone leads
    // to exactly one binding.
    const Case cases[] = {{0, false, 0}, {kBlitSetRenderTarget, false, 1}, {0, true, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.randomWrites);
        // The device's answer 210 tells the blit whether random writes are bound. The log is
        // cleared after it is set, so only the blit's own calls are counted.
        m_Device.SetAnswer(210, c.randomWrites);
        m_Device.GetLog().Clear();
        BlitMaterial(m_PassState, nullptr, nullptr, 0, *material, 0, c.flags, -1, Vector2f(1.0f, 1.0f),
                     Vector2f(0.0f, 0.0f));
        EXPECT_EQ(c.bindings, m_Device.GetLog().Count(246));
    }
    // The last case leaves the answer true, so it is put back.
    m_Device.SetAnswer(210, false);
}

TEST_F(BlitMessagesTest, ABlitOfATextureIntoItselfDoesNothing)
{
    // With the copy shader present, a missing shader cannot be the reason that nothing is drawn.
    // Source and target are both null and so count as the same texture.
    PassesShader("Hidden/BlitCopy", 1);
    ConsoleCapture console;
    m_Device.GetLog().Clear();
    Blit(m_PassState, nullptr, nullptr, 0, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), false);
    EXPECT_EQ(0u, m_Device.GetLog().Size());
    EXPECT_TRUE(console.Text().empty()) << console.Text();
}
} // namespace
