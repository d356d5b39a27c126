/*
 * Checks that the names in a shader pass can be swapped for indexes into one table and brought
 * back. CompactPassNames gives each distinct name of the walked programs one index and notes it in
 * the records and keyword lists; ResolvePassNames goes from those indexes back to text and keyword
 * sets. Both run here on small stub structs, which need only the member names the two functions
 * touch. MakePass builds the shared input, and its names and their order fix the numbers both
 * tests expect.
 */
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Shaders/ShaderPassNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The least of a stored pass that the name compaction walks, until the stored passes exist.
namespace
{
// An index of -1 means the record has no place in the name table, which is how the tests recognise
// records that were never walked.
struct NamedRecord
{
    core::string m_Name;
    int m_NameIndex = -1;
};
// A buffer is a named record itself, so its own name takes an index before those of its members:
// PerDraw gets 3, _Scale 4 and _Bones 5.
struct StubConstantBuffer : NamedRecord
{
    std::vector<NamedRecord> m_VectorParams;
    std::vector<NamedRecord> m_MatrixParams;
};
struct StubSubProgram
{
    std::vector<NamedRecord> m_VectorParams;
    std::vector<NamedRecord> m_MatrixParams;
    std::vector<NamedRecord> m_TextureParams;
    std::vector<NamedRecord> m_UAVParams;
    std::vector<StubConstantBuffer> m_ConstantBuffers;
    std::vector<NamedRecord> m_ConstantBufferBindings;
    std::vector<NamedRecord> m_BufferParams;
    // These point into the pass's name table, not into the keyword registry, so they keep their
    // meaning when another process numbers its keywords differently.
    std::vector<uint16_t> m_KeywordIndices;
    // Holds keywords by their registry number in the running process, so it has to be rebuilt from
    // m_KeywordIndices after a read.
    ShaderKeywordSet m_KeywordSet;
};
struct StubProgram
{
    std::vector<StubSubProgram> m_SubPrograms;
};
struct StubPass
{
    core::map<core::string, int> m_NameIndices;
    uint32_t m_ProgramMask = 0;
    StubProgram m_Programs[kPassProgramSlotCount];
    // The slot is not range-checked and must lie below kPassProgramSlotCount. The pointer leads
    // into this pass, so it is valid only as long as the pass is.
    StubProgram* GetProgram(int slot) { return &m_Programs[slot]; }
};

NamedRecord Named(const char* name)
{
    NamedRecord record;
    record.m_Name = name;
    return record;
}

// A vertex, a fragment and a domain program (slots and mask bits 1, 2 and 5) sharing names, a
// geometry program the mask leaves out, and slot 0, which is never stored, with its bit set.
StubPass MakePass()
{
    StubPass pass;
    pass.m_ProgramMask = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 5);
    StubSubProgram vertex;
    vertex.m_VectorParams = {Named("_Color"), Named("_Tint")};
    vertex.m_MatrixParams = {Named("virel_MatrixVP")};
    StubConstantBuffer buffer;
    buffer.m_Name = "PerDraw";
    buffer.m_VectorParams = {Named("_Scale")};
    buffer.m_MatrixParams = {Named("_Bones")};
    vertex.m_ConstantBuffers = {buffer};
    // Repeats the buffer's own name, so the binding must share index 3 and not add an entry.
    vertex.m_ConstantBufferBindings = {Named("PerDraw")};
    vertex.m_KeywordSet.Enable(GetShaderKeywordIndex("FOG_EXP2"));
    vertex.m_KeywordSet.Enable(GetShaderKeywordIndex("PASS_NAMES_LOCAL_KEYWORD"));
    StubSubProgram fragment;
    fragment.m_TextureParams = {Named("_MainTex")};
    fragment.m_VectorParams = {Named("_Color")};
    fragment.m_UAVParams = {Named("_Output")};
    fragment.m_BufferParams = {Named("_Data")};
    fragment.m_KeywordSet.Enable(GetShaderKeywordIndex("FOG_EXP2"));
    StubSubProgram domain;
    // _Tessellation is new and takes the last index, 11, while _Tint was already seen in the
    // vertex program and keeps 1.
    domain.m_MatrixParams = {Named("_Tessellation"), Named("_Tint")};
    pass.m_Programs[1].m_SubPrograms = {vertex};
    pass.m_Programs[2].m_SubPrograms = {fragment};
    pass.m_Programs[5].m_SubPrograms = {domain};
    StubSubProgram skipped;
    skipped.m_VectorParams = {Named("_NeverIndexed")};
    pass.m_Programs[3].m_SubPrograms = {skipped};
    StubSubProgram slotZero;
    slotZero.m_VectorParams = {Named("_SlotZero")};
    pass.m_Programs[0].m_SubPrograms = {slotZero};
    return pass;
}

TEST(ShaderPassNames, CompactionIndexesNamesInWalkOrderOnce)
{
    StubPass pass = MakePass();
    CompactPassNames(pass);
    // A name's position is its expected index. Within a program the vectors come first, then
    // matrices, then constant buffers, with keywords last; the slots follow in rising order.
    const char* const expected[] = {"_Color",   "_Tint",   "virel_MatrixVP", "PerDraw",
                                    "_Scale",   "_Bones",  "FOG_EXP2",       "PASS_NAMES_LOCAL_KEYWORD",
                                    "_MainTex", "_Output", "_Data",          "_Tessellation"};
    // The size must be checked before the loop: operator[] on the map inserts a missing name with
    // index 0, which would change the table being tested.
    ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), pass.m_NameIndices.size());
    for (int i = 0; i < static_cast<int>(sizeof(expected) / sizeof(expected[0])); ++i)
        EXPECT_EQ(i, pass.m_NameIndices[core::string(expected[i])]) << expected[i];
    const StubSubProgram& vertex = pass.m_Programs[1].m_SubPrograms[0];
    const StubSubProgram& fragment = pass.m_Programs[2].m_SubPrograms[0];
    const StubSubProgram& domain = pass.m_Programs[5].m_SubPrograms[0];
    EXPECT_EQ(3, vertex.m_ConstantBufferBindings[0].m_NameIndex);
    EXPECT_EQ(11, domain.m_MatrixParams[0].m_NameIndex) << "the domain program is the last slot walked";
    EXPECT_EQ(1, domain.m_MatrixParams[1].m_NameIndex);
    EXPECT_EQ(0, fragment.m_VectorParams[0].m_NameIndex) << "a shared name keeps its one index";
    EXPECT_EQ((std::vector<uint16_t>{6, 7}), vertex.m_KeywordIndices);
    EXPECT_EQ((std::vector<uint16_t>{6}), fragment.m_KeywordIndices);
    EXPECT_EQ(-1, pass.m_Programs[3].m_SubPrograms[0].m_VectorParams[0].m_NameIndex);
    EXPECT_EQ(-1, pass.m_Programs[0].m_SubPrograms[0].m_VectorParams[0].m_NameIndex) << "slot 0 is never walked";
}

TEST(ShaderPassNames, ResolutionRestoresNamesAndKeywordsInThisProcess)
{
    StubPass written = MakePass();
    CompactPassNames(written);
    // What a reader gets: indexes only, and keyword indexes of another process's registry.
    StubPass read = written;
    for (StubProgram& program : read.m_Programs)
        for (StubSubProgram& sub : program.m_SubPrograms)
        {
            sub.m_KeywordSet.Reset();
            // Plays the stale bit of a foreign registry: resolution has to replace the set, not
            // add to it.
            sub.m_KeywordSet.Enable(200);
            for (NamedRecord& record : sub.m_VectorParams)
                record.m_Name.clear();
            for (NamedRecord& record : sub.m_TextureParams)
                record.m_Name.clear();
            for (StubConstantBuffer& buffer : sub.m_ConstantBuffers)
                buffer.m_MatrixParams[0].m_Name.clear();
        }
    // An index past the table and none at all leave the record's text alone.
    read.m_Programs[2].m_SubPrograms[0].m_BufferParams[0].m_NameIndex = 99;
    read.m_Programs[2].m_SubPrograms[0].m_BufferParams[0].m_Name = "kept";
    // The table has 12 names, so 500 points past it. Resolution must pass over it, which leaves
    // the fragment's keyword set equal to the written one.
    read.m_Programs[2].m_SubPrograms[0].m_KeywordIndices.push_back(500);
    read.m_Programs[5].m_SubPrograms[0].m_MatrixParams[0].m_Name.clear();
    ResolvePassNames(read);

    const StubSubProgram& vertex = read.m_Programs[1].m_SubPrograms[0];
    const StubSubProgram& fragment = read.m_Programs[2].m_SubPrograms[0];
    EXPECT_STREQ("_Tessellation", read.m_Programs[5].m_SubPrograms[0].m_MatrixParams[0].m_Name.c_str());
    EXPECT_STREQ("_Tint", vertex.m_VectorParams[1].m_Name.c_str());
    EXPECT_STREQ("_Bones", vertex.m_ConstantBuffers[0].m_MatrixParams[0].m_Name.c_str());
    EXPECT_STREQ("_MainTex", fragment.m_TextureParams[0].m_Name.c_str());
    EXPECT_STREQ("kept", fragment.m_BufferParams[0].m_Name.c_str());
    // The written pass still has its original sets, and both passes use this process's registry,
    // so the sets can be compared directly.
    EXPECT_TRUE(vertex.m_KeywordSet == written.m_Programs[1].m_SubPrograms[0].m_KeywordSet);
    EXPECT_TRUE(fragment.m_KeywordSet == written.m_Programs[2].m_SubPrograms[0].m_KeywordSet);
    EXPECT_TRUE(read.m_Programs[0].m_SubPrograms[0].m_KeywordSet.IsEnabled(200)) << "slot 0 is never walked";
    EXPECT_FALSE(vertex.m_KeywordSet.IsEnabled(200));
}
} // namespace
