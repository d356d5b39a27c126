/*
 * Checks a property sheet that can queue properties and merge them into its ordered layout in one
 * step. AddPendingProperty writes the values to the sheet's data at once but holds back the entry,
 * so lookups miss it until MergePendingProperties puts it at the end of its kind's range. The
 * fixture drives such a sheet next to a plain ShaderPropertySheet that gets the same properties
 * through its setters, and DynamicSheetLayout takes snapshots for comparing them. Data follows the
 * order of queuing, while entries are grouped by kind.
 */
#include "Runtime/GfxDevice/DynamicPropertySheet.h"

#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
int32_t DynamicSheetId(const char* name)
{
    return FastPropertyName::FromName(name);
}

// Everything of a sheet's layout and values, for comparing two sheets.
struct DynamicSheetLayout
{
    // The begin of each kind's range, closed by the property count, so kind k covers ranges[k] up
    // to ranges[k + 1]. {0, 3, 5, 5, 6, 6} means three floats, two vectors, no matrix, one texture
    // and no buffer.
    std::vector<int> ranges;
    std::vector<int32_t> names;
    std::vector<uint32_t> descriptors;
    std::vector<uint8_t> data;

    explicit DynamicSheetLayout(const ShaderPropertySheet& sheet)
    {
        for (int kind = 0; kind < kShaderPropKindCount; ++kind)
            ranges.push_back(sheet.GetRangeBegin(kind));
        ranges.push_back(sheet.GetPropertyCount());
        for (int i = 0; i < sheet.GetPropertyCount(); ++i)
        {
            names.push_back(sheet.GetNameID(i));
            descriptors.push_back(sheet.GetDescriptor(i));
        }
        // Copied, so a snapshot taken before a merge still holds the old bytes after it.
        data.assign(sheet.GetData(), sheet.GetData() + sheet.GetDataSize());
    }
    bool operator==(const DynamicSheetLayout& other) const
    {
        // Descriptors hold data offsets, so for two sheets to match, their values must also have
        // been laid down in the same order.
        return ranges == other.ranges && names == other.names && descriptors == other.descriptors && data == other.data;
    }
};

class DynamicPropertySheetTest : public testing::Test
{
protected:
    DynamicPropertySheetTest()
        : m_Sheet(VIREL_NEW(DynamicPropertySheet, kMemGfxDevice)(kMemGfxDevice)),
          m_Reference(VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice))
    {
    }
    // The sheets are given up with Release rather than deleted, one call for the one creation in
    // the constructor.
    ~DynamicPropertySheetTest() override
    {
        m_Sheet->Release();
        m_Reference->Release();
    }

    // The name must already be merged: GetFloatOffset gives -1 for a queued float, and the read
    // would then start before the data.
    float FloatOf(int32_t name) const
    {
        float value;
        std::memcpy(&value, m_Sheet->GetData() + m_Sheet->GetFloatOffset(name), sizeof(value));
        return value;
    }

    DynamicPropertySheet* m_Sheet;
    ShaderPropertySheet* m_Reference;
};

// Two floats and a vector queued on a sheet of a float, a vector and a texture: each kind's queued
// properties follow its own, in queue order, and nothing already there moves in the data.
TEST_F(DynamicPropertySheetTest, QueuedPropertiesFollowTheirKindsOwnInQueueOrder)
{
    const int32_t oldFloat = DynamicSheetId("_DynOldFloat");
    const int32_t oldVector = DynamicSheetId("_DynOldVector");
    const int32_t texture = DynamicSheetId("_DynTexture");
    const int32_t firstFloat = DynamicSheetId("_DynFirstFloat");
    const int32_t secondFloat = DynamicSheetId("_DynSecondFloat");
    const int32_t vector = DynamicSheetId("_DynVector");
    const float oldVectorValue[4] = {1, 2, 3, 4};
    const float vectorValue[4] = {5, 6, 7, 8};
    const float one = 1.5f;
    const float two = 2.5f;

    for (ShaderPropertySheet* sheet : {static_cast<ShaderPropertySheet*>(m_Sheet), m_Reference})
    {
        sheet->SetFloat(oldFloat, 0, 0.5f);
        sheet->SetVector(oldVector, oldVectorValue, 0);
        sheet->SetTextureFromID(texture, TextureHandle(), 2, 0);
    }
    const DynamicSheetLayout before(*m_Sheet);
    // Index 2 is the texture, after the float and the vector. Its descriptor is kept to check that
    // it changes place but not content.
    const uint32_t textureDescriptor = m_Sheet->GetDescriptor(2);

    // Queued interleaved; the values go to the data at once.
    EXPECT_EQ(static_cast<int>(before.data.size()), m_Sheet->AddPendingProperty(firstFloat, kShaderPropFloat, &one));
    EXPECT_LT(0, m_Sheet->AddPendingProperty(vector, kShaderPropVector, vectorValue));
    EXPECT_LT(0, m_Sheet->AddPendingProperty(secondFloat, kShaderPropFloat, &two));
    EXPECT_TRUE(m_Sheet->HasDynamicData());
    EXPECT_EQ(3, m_Sheet->GetPropertyCount()) << "queued properties wait for the merge";
    EXPECT_EQ(-1, m_Sheet->GetFloatOffset(firstFloat));

    m_Sheet->MergePendingProperties();
    EXPECT_FALSE(m_Sheet->HasDynamicData());
    EXPECT_TRUE(m_Sheet->GetPendingProperties().empty());
    const DynamicSheetLayout after(*m_Sheet);
    EXPECT_EQ((std::vector<int32_t>{oldFloat, firstFloat, secondFloat, oldVector, vector, texture}), after.names);
    EXPECT_EQ((std::vector<int>{0, 3, 5, 5, 6, 6}), after.ranges);
    EXPECT_EQ(before.descriptors[0], after.descriptors[0]);
    // The old vector goes from index 1 to 3 behind two new floats, and the texture from 2 to 5.
    // Their descriptors stay the same because the data they point to has not moved.
    EXPECT_EQ(before.descriptors[1], after.descriptors[3]);
    EXPECT_EQ(textureDescriptor, after.descriptors[5]);
    EXPECT_EQ(ShaderPropertySheet::GetOffset(textureDescriptor),
              static_cast<uint32_t>(m_Sheet->FindTextureValueOffset(texture)));
    // New values are appended, so the old data must be an unchanged prefix of the new.
    EXPECT_TRUE(std::equal(before.data.begin(), before.data.end(), after.data.begin()));
    EXPECT_EQ(1.5f, FloatOf(firstFloat));
    EXPECT_EQ(2.5f, FloatOf(secondFloat));
    EXPECT_EQ(0, std::memcmp(vectorValue, m_Sheet->GetData() + m_Sheet->GetVectorOffset(vector), sizeof(vectorValue)));

    // The same as adding them one by one in queue order, hashes included.
    m_Reference->SetFloat(firstFloat, 0, one);
    m_Reference->SetVector(vector, vectorValue, 0);
    m_Reference->SetFloat(secondFloat, 0, two);
    EXPECT_TRUE(DynamicSheetLayout(*m_Reference) == after);
    // Both sheets compute their hashes after the last change and before the hashes are read.
    m_Sheet->ComputeHash();
    m_Reference->ComputeHash();
    EXPECT_EQ(m_Reference->GetLayoutHash(), m_Sheet->GetLayoutHash());
    EXPECT_EQ(m_Reference->GetContentHash(), m_Sheet->GetContentHash());
}

TEST_F(DynamicPropertySheetTest, AnEmptyQueueLeavesTheSheetAsItIs)
{
    m_Sheet->MergePendingProperties();
    EXPECT_TRUE(m_Sheet->IsEmpty());
    const float value[4] = {1, 2, 3, 4};
    m_Sheet->SetVector(DynamicSheetId("_DynOnlyVector"), value, 0);
    // A vector and a buffer leave empty ranges for the kinds between them, which the merge must
    // keep as well.
    m_Sheet->SetBuffer(DynamicSheetId("_DynOnlyBuffer"), ComputeBufferHandle(), 0);
    const DynamicSheetLayout before(*m_Sheet);
    m_Sheet->MergePendingProperties();
    EXPECT_TRUE(DynamicSheetLayout(*m_Sheet) == before);
    EXPECT_FALSE(m_Sheet->HasDynamicData());
}

// Every kind's range moves by what was queued before it, buffers and matrices too; a render
// loop's cycle of fill, merge and clear reuses the sheet.
TEST_F(DynamicPropertySheetTest, EveryKindMovesByTheQueuedPropertiesBeforeIt)
{
    const int32_t buffer = DynamicSheetId("_DynBuffer");
    const int32_t oldMatrix = DynamicSheetId("_DynOldMatrix");
    const int32_t bones = DynamicSheetId("_DynBones");
    const int32_t scale = DynamicSheetId("_DynScale");
    const Matrix4x4f identity = Matrix4x4f::identity;
    std::vector<Matrix4x4f> boneValues(3, Matrix4x4f::identity);
    // Makes the last of the three matrices different, so a wrong element count or order shows in
    // the data.
    boneValues[2].m_Data[12] = 7.0f;
    const float scaleValue = 3.0f;

    // The second pass starts from cleared sheets and must give the same ranges and names, so
    // nothing may linger from the first pass's queue.
    for (int cycle = 0; cycle < 2; ++cycle)
    {
        SCOPED_TRACE(cycle);
        for (ShaderPropertySheet* sheet : {static_cast<ShaderPropertySheet*>(m_Sheet), m_Reference})
        {
            sheet->SetBuffer(buffer, ComputeBufferHandle(), 0);
            sheet->SetMatrix(oldMatrix, &identity, 0);
        }
        // The matrices are queued before the float, so their data comes first although the float's
        // entry ends up at index 0.
        m_Sheet->AddPendingProperty(bones, kShaderPropMatrix, boneValues.data(), 3);
        m_Sheet->AddPendingProperty(scale, kShaderPropFloat, &scaleValue);
        m_Sheet->MergePendingProperties();

        m_Reference->SetArrayProperty(bones, kShaderPropMatrix, boneValues.data(), 3);
        m_Reference->SetFloat(scale, 0, scaleValue);
        const DynamicSheetLayout merged(*m_Sheet);
        // One float, no vector, two matrices, no texture and one buffer. The array of three
        // matrices takes a single entry, with its size kept in the descriptor.
        EXPECT_EQ((std::vector<int>{0, 1, 1, 3, 3, 4}), merged.ranges);
        EXPECT_EQ((std::vector<int32_t>{scale, oldMatrix, bones, buffer}), merged.names);
        EXPECT_EQ(3u, ShaderPropertySheet::GetArraySize(m_Sheet->GetDescriptor(2)));
        EXPECT_TRUE(DynamicSheetLayout(*m_Reference) == merged);

        m_Sheet->Clear(true);
        m_Reference->Clear(true);
        EXPECT_TRUE(m_Sheet->IsEmpty());
        EXPECT_FALSE(m_Sheet->HasDynamicData());
    }
}

TEST_F(DynamicPropertySheetTest, WhatCannotBeQueuedIsRefusedAndLogged)
{
    const float values[16] = {};
    struct Case
    {
        const char* what;
        int kind;
        uint32_t arraySize;
    };
    // Textures and buffers cannot be queued, and array sizes of 0 and 1024 are outside the allowed
    // range.
    const Case cases[] = {
        {"a texture", kShaderPropTexture, 1}, {"a buffer", kShaderPropBuffer, 1},   {"no kind", -1, 1},
        {"no element", kShaderPropFloat, 0},  {"too many", kShaderPropFloat, 1024},
    };
    for (const Case& c : cases)
    {
        ConsoleCapture console;
        EXPECT_EQ(-1, m_Sheet->AddPendingProperty(DynamicSheetId("_DynRefused"), c.kind, values, c.arraySize))
            << c.what;
        EXPECT_TRUE(console.Contains("_DynRefused")) << c.what << ": " << console.Text();
    }
    // A refused call must leave neither an entry nor bytes behind.
    EXPECT_FALSE(m_Sheet->HasDynamicData());
    EXPECT_EQ(0u, m_Sheet->GetDataSize());

    // Values past 1 MiB would need offsets of more than 20 bits.
    const uint32_t maxMatrices = ShaderPropertySheet::kMaxArraySize;
    const size_t arrayBytes = maxMatrices * 64u;
    // Rounded down: the number of full-size arrays that fit, at 64 bytes to a matrix.
    const size_t fitting = ShaderPropertySheet::kMaxDataSize / arrayBytes;
    // Null values still take up their space, and queuing the same name again adds another entry,
    // so the offset grows by arrayBytes each time.
    for (size_t i = 0; i < fitting; ++i)
        ASSERT_EQ(static_cast<int>(i * arrayBytes),
                  m_Sheet->AddPendingProperty(DynamicSheetId("_DynBig"), kShaderPropMatrix, nullptr, maxMatrices));
    ConsoleCapture console;
    EXPECT_EQ(-1, m_Sheet->AddPendingProperty(DynamicSheetId("_DynBig"), kShaderPropMatrix, nullptr, maxMatrices));
    EXPECT_TRUE(console.Contains("cannot hold more than")) << console.Text();
    EXPECT_EQ(fitting, m_Sheet->GetPendingProperties().size());
    EXPECT_EQ(fitting * arrayBytes, m_Sheet->GetDataSize());
}
// A vector set for a draw: found ones are overwritten in place, others queued; colours are kept
// linear in a linear project (alpha as given) and marked as colours.
TEST_F(DynamicPropertySheetTest, SetVectorWithFlagsOverwritesFoundVectorsAndQueuesTheRest)
{
    // The colour space is global state, so the value found here is put back after the cases.
    const int previousSpace = GetActiveColorSpace();
    const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    const float linearHalf = GammaToLinearSpace(0.5f);
    struct Case
    {
        const char* name;
        int space;
        bool present; // the sheet holds the vector before the call
        int flags;
        size_t expectedPending;
        float expectedRGB;
        bool expectedColor;
    };
    // kFlagKnownNew appends without regard to what is there: the vector is queued although the
    // sheet has it. In gamma space a colour keeps its 0.5 but is still marked.
    const Case cases[] = {
        {"found, plain", kLinearColorSpace, true, 0, 0, 0.5f, false},
        {"found, colour, linear", kLinearColorSpace, true, ShaderPropertySheet::kFlagColor, 0, linearHalf, true},
        {"found, colour, gamma", kGammaColorSpace, true, ShaderPropertySheet::kFlagColor, 0, 0.5f, true},
        {"found but appended", kLinearColorSpace, true, ShaderPropertySheet::kFlagKnownNew, 1, 0.5f, false},
        {"missing, plain", kLinearColorSpace, false, 0, 1, 0.5f, false},
        {"missing, colour, linear", kLinearColorSpace, false, ShaderPropertySheet::kFlagColor, 1, linearHalf, true},
    };
    const int32_t name = DynamicSheetId("_DynVector");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetActiveColorSpace(c.space);
        // Each case starts from an empty sheet, so a pending entry is this case's own and sits at
        // index 0.
        m_Sheet->Clear(true);
        if (c.present)
        {
            // Zeros, so that an overwrite in place can be seen.
            const float zero[4] = {};
            m_Sheet->SetVector(name, zero, 0);
        }
        m_Sheet->SetVectorWithFlags(name, half, c.flags);
        ASSERT_EQ(c.expectedPending, m_Sheet->GetPendingProperties().size());
        uint32_t descriptor;
        // An overwritten vector is described by the sheet's own entry. A queued one is not in the
        // sheet yet, so its descriptor comes from the queue.
        if (c.expectedPending == 0)
            descriptor = m_Sheet->GetDescriptor(m_Sheet->FindPropertyIndex(name, kShaderPropVector));
        else
        {
            const DynamicPropertySheet::PendingProperty& pending = m_Sheet->GetPendingProperties()[0];
            EXPECT_EQ(kShaderPropVector, pending.kind);
            EXPECT_EQ(name, pending.name);
            descriptor = pending.descriptor;
            EXPECT_EQ(1u, ShaderPropertySheet::GetArraySize(descriptor));
        }
        EXPECT_EQ(c.expectedColor, (descriptor & ShaderPropertySheet::kGammaFlag) != 0);
        float stored[4];
        // This works before a merge as well, since a queued descriptor already holds the offset of
        // the stored value.
        std::memcpy(stored, m_Sheet->GetData() + ShaderPropertySheet::GetOffset(descriptor), sizeof(stored));
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(c.expectedRGB, stored[i]) << "component " << i;
        EXPECT_EQ(0.5f, stored[3]);
    }
    SetActiveColorSpace(previousSpace);

    // Appending the same colour twice gives two entries.
    m_Sheet->Clear(true);
    m_Sheet->SetVectorWithFlags(name, half, ShaderPropertySheet::kFlagColor | ShaderPropertySheet::kFlagKnownNew);
    m_Sheet->SetVectorWithFlags(name, half, ShaderPropertySheet::kFlagColor | ShaderPropertySheet::kFlagKnownNew);
    m_Sheet->MergePendingProperties();
    // Merging does not fold entries of the same name into one.
    EXPECT_EQ(2, m_Sheet->GetRangeEnd(kShaderPropVector) - m_Sheet->GetRangeBegin(kShaderPropVector));
}
} // namespace
