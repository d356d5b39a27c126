// The procedural material's runtime without a SubstanceSystem, as in the player: inputs set
// with their clamping, enumeration and time rules, the fixed size and seed dropped, the
// BakeAndDiscard warning, and loads that never queue because the system does not exist.
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"
#include "Runtime/ProceduralMaterials/Tests/ProceduralTestSupport.h"
#include "Runtime/ScriptComponents/ScriptManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using procedural_test::ProceduralTest;

// Each test gets its own fixture object, so the archive and the materials made from it are not
// carried from one test to the next.
class ProceduralMaterialRuntime : public ProceduralTest
{
protected:
    void SetUp() override { m_Archive = Archive(SubstanceAssemblyBuilder().Output(10, 0, 4, 4).Build()); }
    void TearDown() override
    {
        // The BakeAndDiscard test switches play mode on, so it is switched off here, before the
        // base class tears down; otherwise later tests would start in play mode and their inputs
        // could be refused.
        SetPlayModeActive(false);
        ProceduralTest::TearDown();
    }
    // Makes a material with the single output 10 and a single input, which is why the tests can
    // read the input back as m_Inputs[0].
    ProceduralMaterial* WithInput(SubstanceInput input, int32_t behavior = kLoadingGenerate)
    {
        return MakeMaterial(m_Archive, {{10}}, {input}, behavior);
    }
    SubstanceArchive* m_Archive = nullptr;
};

TEST_F(ProceduralMaterialRuntime, WithoutTheSystemALoadQueuesNothing)
{
    ASSERT_EQ(nullptr, GetSubstanceSystem()) << "the player never creates the system";
    ProceduralMaterial* material = WithInput(Input("Colour", 3, 1));
    // Marked animated so that the load also covers a material of the kind the system keeps a list
    // of.
    material->GetState().m_Flags |= kSubstanceAnimated;
    material->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_FALSE(material->IsBroken());
    EXPECT_EQ(0, material->GetGenerationsInFlight());
    // Nothing took up the request to regenerate, so the flag is still set after the load.
    EXPECT_NE(0u, material->GetState().m_Flags & kSubstanceRegenerateAll);
    material->RebuildTextures();
    EXPECT_EQ(0, material->GetGenerationsInFlight());
}

TEST_F(ProceduralMaterialRuntime, SetValuesAreNormalisedForTheirKind)
{
    struct Row
    {
        const char* what;
        int32_t type;
        int32_t internalType;
        bool clamp;
        float minimum, maximum;
        float given;
        float expected;
    };
    // Integers add a half and drop the fraction before any clamp: 2.6 becomes 3.1, then 3, and the
    // range 0 to 2 makes it 2. With -2.6 the sum is -2.1, which gives -2 where rounding to nearest
    // would give -3.
    const Row rows[] = {
        {"clamped integer rounds then clamps", 1, 4, true, 0.0f, 2.0f, 2.6f, 2.0f},
        {"unclamped integer only rounds", 1, 4, false, 0.0f, 2.0f, 2.6f, 3.0f},
        {"negative integer rounds toward zero after adding a half", 1, 4, false, -9.0f, 9.0f, -2.6f, -2.0f},
        {"clamped float", 1, 0, true, -1.0f, 1.0f, 4.5f, 1.0f},
        {"unclamped float", 1, 0, false, -1.0f, 1.0f, 4.5f, 4.5f},
        {"clamp uses the integer parts of the range", 1, 8, true, 0.0f, 2.9f, 7.0f, 2.0f},
        {"enumeration keeps a listed value", kSubstanceInputTypeEnum, 4, false, 0.0f, 0.0f, 2.0f, 2.0f},
        {"enumeration takes the first item's value otherwise", kSubstanceInputTypeEnum, 4, false, 0.0f, 0.0f, 5.0f,
         1.0f},
    };
    for (const Row& row : rows)
    {
        SubstanceInput input = Input("Value", row.internalType, 1);
        input.type = row.type;
        input.flags = row.clamp ? uint32_t(kInputClamp) : 0u;
        input.minimum = row.minimum;
        input.maximum = row.maximum;
        // The list holds 1 and 2, so a given 2 is found, while 5 is not and falls back to the
        // first item, 1.
        for (int32_t value : {1, 2})
        {
            SubstanceEnumItem item;
            item.value = value;
            input.enumValues.push_back(item);
        }
        if (row.type != kSubstanceInputTypeEnum)
            input.enumValues.clear();
        ProceduralMaterial* material = WithInput(input);
        // The first two components get the value, but only the first is checked below.
        const float value[4] = {row.given, row.given, 0.0f, 0.0f};
        material->SetInputValue("Value", value);
        const SubstanceInput& set = material->GetState().m_Inputs[0];
        EXPECT_EQ(row.expected, set.value.scalar[0]) << row.what;
        EXPECT_NE(0u, set.flags & kInputModified) << row.what;
    }
}

TEST_F(ProceduralMaterialRuntime, ChangesMarkTheInputAndCachingMaterialsRegenerateAll)
{
    SubstanceInput input = Input("Colour", 3, 1, {0.5f, 0.5f, 0.5f, 1.0f});
    input.label = "Tint";
    // Starting from no flags lets the checks below compare the whole flag word, so an extra bit
    // fails them too.
    input.flags = 0;
    ProceduralMaterial* plain = WithInput(input);
    const float same[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    plain->SetInputValue("Colour", same);
    EXPECT_EQ(0u, plain->GetState().m_Inputs[0].flags) << "an unchanged value changes nothing";
    // Only the second component differs from the stored value, which is enough to count as a
    // change.
    const float other[4] = {0.5f, 0.25f, 0.5f, 1.0f};
    plain->SetInputValue("Tint", other);
    EXPECT_EQ(0.25f, plain->GetState().m_Inputs[0].value.scalar[1]) << "found by its label";
    EXPECT_EQ(uint32_t(kInputModified), plain->GetState().m_Inputs[0].flags);
    EXPECT_EQ(0u, plain->GetState().m_Flags & kSubstanceInputsChanged);

    ProceduralMaterial* cached = WithInput(input, kLoadingGenerateAndCache);
    // Cleared first, so that finding it set below proves that SetInputValue raised it.
    cached->GetState().m_Flags &= ~uint32_t(kSubstanceRegenerateAll);
    cached->SetInputValue("Colour", other);
    EXPECT_NE(0u, cached->GetState().m_Flags & kSubstanceInputsChanged);
    EXPECT_NE(0u, cached->GetState().m_Flags & kSubstanceRegenerateAll);
    EXPECT_EQ(uint32_t(kInputModified | kInputDirty), cached->GetState().m_Inputs[0].flags);

    // Strings and textures.
    SubstanceInput text = Input("Label", 6, 2);
    text.type = kSubstanceInputTypeString;
    text.flags = 0;
    ProceduralMaterial* labelled = WithInput(text);
    labelled->SetInputString("Label", core::string("Strike"));
    EXPECT_STREQ("Strike", labelled->GetState().m_Inputs[0].value.stringvalue.c_str());
    EXPECT_EQ(uint32_t(kInputModified), labelled->GetState().m_Inputs[0].flags);
}

TEST_F(ProceduralMaterialRuntime, SettingTheFixedSizeDropsTheLinkedBlockEvenWhenUnchanged)
{
    SubstanceInput size = Input("$outputsize", 8, 3, {8.0f, 8.0f});
    ProceduralMaterial* material = WithInput(size);
    SubstanceState& state = material->GetState();
    state.m_Flags |= kSubstanceFixedSizeAndSeed;
    // No worker links anything here, so the linked block is made by hand: raw memory under the
    // substance label, aligned to 32 bytes, then constructed in place. After SetLinked the test
    // neither frees the record nor uses this pointer again.
    LinkedSubstance* record = static_cast<LinkedSubstance*>(
        AllocateWithLabel(sizeof(LinkedSubstance), 32, kMemSubstance, 0, __FILE__, __LINE__));
    new (record) LinkedSubstance();
    state.SetLinked(record);
    // Cleared so that the dirty bit checked below can only come from the call.
    state.m_Inputs[0].flags = 0;
    // Equal to the starting value. An ordinary input would be left untouched by this, but the
    // fixed size must still drop the linked block and ask for a full regeneration.
    const float same[4] = {8.0f, 8.0f, 0.0f, 0.0f};
    material->SetInputValue("$outputsize", same);
    EXPECT_EQ(nullptr, state.linked);
    EXPECT_EQ(0u, state.m_Flags & kSubstanceFixedSizeAndSeed);
    EXPECT_EQ(m_Archive->GetPackageData(), state.package) << "the package is taken again";
    EXPECT_NE(0u, state.m_Inputs[0].flags & kInputDirty);
    EXPECT_NE(0u, state.m_Flags & kSubstanceRegenerateAll);
}

TEST_F(ProceduralMaterialRuntime, BakeAndDiscardInputsCannotBeSetInPlayMode)
{
    ProceduralMaterial* material = WithInput(Input("Colour", 3, 1), BakeAndDiscard);
    material->SetName("Lane");
    // Switched on only once the material is made, so just the setting of the input runs in play
    // mode.
    SetPlayModeActive(true);
    // Has to exist before the call that warns, to catch its text.
    ConsoleCapture console;
    const float value[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    material->SetInputValue("Colour", value);
    EXPECT_NE(std::string::npos,
              console.Text().find("ProceduralMaterial Lane is in 'BakeAndDiscard' mode and its inputs cannot be set."))
        << console.Text();
    // The refused call asked for 1, and the input keeps its 0.
    EXPECT_EQ(0.0f, material->GetState().m_Inputs[0].value.scalar[0]);
}

TEST_F(ProceduralMaterialRuntime, TheTimeInputFollowsTheUpdateRate)
{
    SubstanceInput time = Input("$time", 0, 4);
    time.flags = 0;
    ProceduralMaterial* material = WithInput(time);
    SubstanceInput& input = material->GetState().m_Inputs[0];
    struct Step
    {
        float t;
        float expected;
    };
    // 42 ms between updates; going back in time updates at once.
    const Step steps[] = {{0.030f, 0.0f}, {0.043f, 0.043f}, {0.080f, 0.043f}, {0.086f, 0.086f}, {0.010f, 0.010f}};
    // The steps depend on their order, as the interval counts from the last update, not the last
    // call. 0.030 is too early; 0.043 updates; 0.080 is only 0.037 later and is skipped; 0.086 is
    // 0.043 after the last update and is taken; 0.010 lies before it and is taken at once.
    for (const Step& step : steps)
    {
        material->UpdateAnimation(step.t);
        EXPECT_FLOAT_EQ(step.expected, input.value.scalar[0]) << step.t;
    }
    material->m_AnimationUpdateRate = 0;
    // Far more than 42 ms later, so only the rate of 0 can hold the value back.
    material->UpdateAnimation(5.0f);
    EXPECT_FLOAT_EQ(0.010f, input.value.scalar[0]) << "a rate of 0 turns the updates off";
}

TEST_F(ProceduralMaterialRuntime, AlphaSourcesTakeTheirOutputsUID)
{
    ProceduralMaterial* material = MakeMaterial(m_Archive, {{10, 1, 1}, {11, 1, 2}}, {}, kLoadingNone);
    ProceduralOutputDesc& desc = material->m_Textures[0].Get()->GetOutputDesc();
    desc.AlphaSource = 2;
    // Runs after the description was changed, so that the new alpha source is the one resolved.
    material->SetupOutputs();
    material->AwakeFromLoad(kDidLoadFromDisk);
    // Source 2 resolves to the second output, whose UID is 11; the second output was given no
    // source and keeps 0.
    EXPECT_EQ(11u, material->GetState().outputs[0].AlphaAssemblyUID());
    EXPECT_EQ(0u, material->GetState().outputs[1].AlphaAssemblyUID());
}
} // namespace
