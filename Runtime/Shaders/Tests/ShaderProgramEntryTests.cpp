/*
 * Checks the reading of binary shader program entries and of the table that locates them in a
 * platform blob. ReadBinarySubProgram walks an entry section by section: header, keywords, code,
 * vertex bindings, constant-buffer blocks and resource bindings, each count being checked against
 * the bytes left. ShaderProgramBlobTable checks its whole list of ranges on construction and then
 * hands out the start and end of single entries. ShaderBlobEntryWriter builds the input in the
 * same order as it is read, and the last test joins decompression, table and entry reader.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "Runtime/Shaders/ShaderBlobWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
// A program made by ReadBinarySubProgram has to be released through DeleteBinarySubProgram and not
// by a plain delete, so the owner type carries that rule.
struct SubProgramDeleter
{
    void operator()(SerializedSubProgram* program) const { DeleteBinarySubProgram(program); }
};
typedef std::unique_ptr<SerializedSubProgram, SubProgramDeleter> EntryTestProgram;

// A failed read gives an empty pointer, which tests compare with nullptr. Callers pass temporary
// bytes and look at the program afterwards, so the program must own everything it keeps.
EntryTestProgram ReadEntryForTest(const ShaderBlobTestBytes& entry)
{
    return EntryTestProgram(ReadBinarySubProgram(entry.data(), entry.data() + entry.size()));
}

// An entry of no keywords, no code and nothing bound, up to its vertex bindings: the caller adds
// the constant-buffer blocks and the resource bindings.
ShaderBlobEntryWriter EntryUpToBlocks(const std::vector<std::pair<uint32_t, uint32_t>>& pairs, uint32_t sourceMap)
{
    ShaderBlobEntryWriter writer;
    // The order of these calls is the format itself: the stored source map follows the code and
    // comes before the number of binding pairs. Moving one call shifts the meaning of each later
    // word.
    writer.Header(1).Keywords({}).Code({}).Word(sourceMap).Word(static_cast<uint32_t>(pairs.size()));
    for (const std::pair<uint32_t, uint32_t>& pair : pairs)
        writer.Word(pair.first).Word(pair.second);
    return writer;
}

// An entry whose only content is the given resource bindings.
ShaderBlobTestBytes EntryWithBindings(const std::vector<std::pair<uint32_t, uint32_t>>& kindAndB)
{
    ShaderBlobEntryWriter writer = EntryUpToBlocks({}, 0);
    // The first word says that there are no constant-buffer blocks, the second how many bindings
    // follow.
    writer.Word(0).Word(static_cast<uint32_t>(kindAndB.size()));
    // Name and index are the same for each binding, so the tests can look for index 6 whatever the
    // kind.
    for (const std::pair<uint32_t, uint32_t>& binding : kindAndB)
        writer.Binding("_Res", binding.first, 6, binding.second);
    return writer.Bytes();
}

// Follows one full entry through each list of the program. The values differ from field to field,
// so two fields read in the wrong order show up as a mismatch.
TEST(ShaderProgramEntry, ReadsEverySectionOfAnEntry)
{
    const ShaderBlobTestBytes entry = MakeShaderBlobTestEntry(17);
    ConsoleCapture capture;
    EntryTestProgram program = ReadEntryForTest(entry);
    ASSERT_NE(nullptr, program) << capture.Text();
    EXPECT_EQ(0u, capture.Size()) << capture.Text();

    EXPECT_EQ(17, program->m_GpuProgramType);
    EXPECT_EQ(0xFFFFFFFFu, program->m_BlobIndex);
    EXPECT_EQ(3, program->m_ShaderHardwareTier);
    // Keyword names in an entry are looked up in the registry and go straight into m_KeywordSet;
    // the index list is not filled on this path.
    EXPECT_TRUE(program->m_KeywordIndices.empty());
    ShaderKeywordSet keywords;
    keywords.Enable(GetShaderKeywordIndex("FOG_EXP2"));
    keywords.Enable(GetShaderKeywordIndex("SHADOWS_DEPTH"));
    EXPECT_EQ(keywords, program->m_KeywordSet);

    // 13 is not a multiple of four, so the sections after the code are found only if its three
    // padding bytes are skipped.
    ASSERT_EQ(13u, program->m_Code.size());
    for (size_t i = 0; i < 13; ++i)
        EXPECT_EQ(static_cast<uint8_t>(i * 7 + 1), program->m_Code[i]);

    ASSERT_EQ(2u, program->m_Channels.m_Channels.size());
    EXPECT_EQ(0, program->m_Channels.m_Channels[0].source);
    EXPECT_EQ(12, program->m_Channels.m_Channels[0].target);
    EXPECT_EQ(3, program->m_Channels.m_Channels[1].source);
    EXPECT_EQ(15, program->m_Channels.m_Channels[1].target);
    EXPECT_EQ(0x19, program->m_Channels.m_SourceMap); // bits 0 and 3 of the pairs, 0x10 stored

    // The first block is the global uniforms.
    ASSERT_EQ(1u, program->m_VectorParams.size());
    const VectorParameter& color = program->m_VectorParams[0];
    EXPECT_STREQ("_Color", color.m_Name.c_str());
    // An entry stores its names as text, so there is no index into a name table to report.
    EXPECT_EQ(-1, color.m_NameIndex);
    EXPECT_EQ(0, color.m_Index);
    EXPECT_EQ(4, color.m_Dim);
    ASSERT_EQ(1u, program->m_MatrixParams.size());
    const MatrixParameter& world = program->m_MatrixParams[0];
    EXPECT_STREQ("_World", world.m_Name.c_str());
    EXPECT_EQ(-1, world.m_NameIndex);
    EXPECT_EQ(16, world.m_Index);
    EXPECT_EQ(4, world.m_RowCount);

    // The entry has two blocks, but the first one's uniforms went to the program's own lists
    // above, so only PerDraw remains as a buffer.
    ASSERT_EQ(1u, program->m_ConstantBuffers.size());
    const ConstantBuffer& perDraw = program->m_ConstantBuffers[0];
    EXPECT_STREQ("PerDraw", perDraw.m_Name.c_str());
    EXPECT_EQ(-1, perDraw.m_NameIndex);
    EXPECT_EQ(36, perDraw.m_Size);
    EXPECT_TRUE(perDraw.m_MatrixParams.empty());
    ASSERT_EQ(1u, perDraw.m_VectorParams.size());
    EXPECT_STREQ("_Tint", perDraw.m_VectorParams[0].m_Name.c_str());
    EXPECT_EQ(3, perDraw.m_VectorParams[0].m_Dim);
    EXPECT_EQ(2, perDraw.m_VectorParams[0].m_ArraySize);

    ASSERT_EQ(1u, program->m_TextureParams.size());
    const TextureParameter& texture = program->m_TextureParams[0];
    EXPECT_STREQ("_MainTex", texture.m_Name.c_str());
    EXPECT_EQ(-1, texture.m_NameIndex);
    // Index 3 is the binding's own value, while sampler and dimension are both unpacked from its
    // second value.
    EXPECT_EQ(3, texture.m_Index);
    EXPECT_EQ(2, texture.m_SamplerIndex);
    EXPECT_EQ(2, texture.m_Dim);
    ASSERT_EQ(1u, program->m_ConstantBufferBindings.size());
    EXPECT_STREQ("PerDraw", program->m_ConstantBufferBindings[0].m_Name.c_str());
    EXPECT_EQ(1, program->m_ConstantBufferBindings[0].m_Index);
    ASSERT_EQ(1u, program->m_BufferParams.size());
    EXPECT_STREQ("_Lights", program->m_BufferParams[0].m_Name.c_str());
    EXPECT_EQ(4, program->m_BufferParams[0].m_Index);
    ASSERT_EQ(1u, program->m_UAVParams.size());
    EXPECT_STREQ("_Output", program->m_UAVParams[0].m_Name.c_str());
    EXPECT_EQ(5, program->m_UAVParams[0].m_Index);
    // Unlike the other kinds, this one uses the second value of its binding as the original index.
    EXPECT_EQ(7, program->m_UAVParams[0].m_OriginalIndex);
    ASSERT_EQ(1u, program->m_Samplers.size());
    EXPECT_EQ(2, program->m_Samplers[0].bindPoint);
    EXPECT_EQ(0x55u, program->m_Samplers[0].sampler);
}

// Each pair does two separate things: it sets a bit for its source in the source map, and it binds
// the source to its target. The rows show where the two part ways.
TEST(ShaderProgramEntry, VertexBindingsFollowTheChannelRules)
{
    typedef std::vector<std::pair<uint32_t, uint32_t>> Pairs;
    typedef std::vector<std::pair<int, int>> Channels;
    struct Case
    {
        const char* name;
        Pairs pairs;
        uint32_t storedSourceMap;
        Channels channels; // (source, target)
        int32_t sourceMap;
    };
    // In the third row target 12 moves from source 0 to source 3, but bit 0 stays set: 0x1 | 0x8 =
    // 0x9. A source counts modulo 32 for its bit only, so 33 sets bit 1 (0x2) and is still stored
    // as 33. For the same reason -1 sets bit 31.
    const Case cases[] = {
        {"appended in order", {{0, 12}, {2, 14}}, 0, {{0, 12}, {2, 14}}, 0x5},
        {"target -1 binds nothing but sets the bit", {{5, 0xFFFFFFFFu}}, 0, {}, 0x20},
        {"a bound target takes the new source", {{0, 12}, {3, 12}}, 0, {{3, 12}}, 0x9},
        {"source bits wrap at 32", {{33, 12}}, 0, {{33, 12}}, 0x2},
        {"a source of -1 sets bit 31", {{0xFFFFFFFFu, 13}}, 0, {{-1, 13}}, static_cast<int32_t>(0x80000000u)},
        {"stored map OR'ed in", {{1, 12}}, 0x100, {{1, 12}}, 0x102},
        {"no pairs keep the stored map", {}, 0x7, {}, 0x7},
    };
    for (const Case& row : cases)
    {
        ShaderBlobEntryWriter writer = EntryUpToBlocks(row.pairs, row.storedSourceMap);
        // Closes the entry with no constant-buffer blocks and no resource bindings.
        writer.Word(0).Word(0);
        EntryTestProgram program = ReadEntryForTest(writer.Bytes());
        ASSERT_NE(nullptr, program) << row.name;
        Channels channels;
        for (const ShaderBindChannel& channel : program->m_Channels.m_Channels)
            channels.emplace_back(channel.source, channel.target);
        EXPECT_EQ(row.channels, channels) << row.name;
        EXPECT_EQ(row.sourceMap, program->m_Channels.m_SourceMap) << row.name;
    }
}

TEST(ShaderProgramEntry, CodeIsPaddedToFourBytes)
{
    // Code of 5 bytes, three padding bytes that differ from the source map, then the rest.
    ShaderBlobEntryWriter writer;
    // The length word says 5, which is rounded up to 8 when moving on. A reader that skipped only
    // 5 bytes would take 0xEE bytes into the source map.
    writer.Header(2).Keywords({}).Word(5).Raw({0x11, 0x22, 0x33, 0x44, 0x55, 0xEE, 0xEE, 0xEE});
    // The source map, followed by zero counts for binding pairs, blocks and resource bindings.
    writer.Word(0x40).Word(0).Word(0).Word(0);
    const ShaderBlobTestBytes entry = writer.Bytes();

    EntryTestProgram program = ReadEntryForTest(entry);
    ASSERT_NE(nullptr, program);
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55}),
              std::vector<uint8_t>(program->m_Code.begin(), program->m_Code.end()));
    EXPECT_EQ(0x40, program->m_Channels.m_SourceMap);
}

// The low byte of the second value is the dimension and the upper 24 bits are the sampler. 0x302
// gives sampler 3 and dimension 2. Upper bits that are all ones mean no sampler, reported as -1,
// so 0xFFFFFF03 gives -1 and 3.
TEST(ShaderProgramEntry, TextureBindingsSplitTheirSamplerAndDimension)
{
    struct Case
    {
        uint32_t b;
        int sampler;
        int dim;
    };
    const Case cases[] = {
        {(3u << 8) | 2u, 3, 2}, {0xFFFFFF03u, -1, 3},
        {0xFFFFFF00u, -1, 0},   {0xFFFFFEFFu, 0xFFFFFE, 0xFF}, // just below: still a sampler
        {0x00000004u, 0, 4},
    };
    for (const Case& row : cases)
    {
        EntryTestProgram program = ReadEntryForTest(EntryWithBindings({{0, row.b}}));
        ASSERT_NE(nullptr, program) << row.b;
        ASSERT_EQ(1u, program->m_TextureParams.size()) << row.b;
        EXPECT_EQ(6, program->m_TextureParams[0].m_Index);
        EXPECT_EQ(row.sampler, program->m_TextureParams[0].m_SamplerIndex) << row.b;
        EXPECT_EQ(row.dim, program->m_TextureParams[0].m_Dim) << row.b;
    }
}

// Unknown kinds stand before and between the known ones on purpose: if one were skipped by the
// wrong number of bytes, the buffer of kind 2 and the sampler of kind 4 behind it would be
// misread. A sampler takes its value from the second number, here 8.
TEST(ShaderProgramEntry, UnknownBindingKindsAreConsumedAndIgnored)
{
    EntryTestProgram program = ReadEntryForTest(EntryWithBindings({{9, 1}, {2, 0}, {0xFFFFFFFFu, 0}, {4, 8}}));
    ASSERT_NE(nullptr, program);
    EXPECT_TRUE(program->m_TextureParams.empty());
    ASSERT_EQ(1u, program->m_BufferParams.size());
    EXPECT_EQ(6, program->m_BufferParams[0].m_Index);
    ASSERT_EQ(1u, program->m_Samplers.size());
    EXPECT_EQ(8u, program->m_Samplers[0].sampler);
}

TEST(ShaderProgramEntry, ASingleBlockHoldsOnlyTheGlobalUniforms)
{
    ShaderBlobEntryWriter writer = EntryUpToBlocks({}, 0);
    // A block starts with its name, its size and the number of its uniforms. As the first block it
    // turns into the program's own parameters, and its name and size are not kept as a buffer.
    writer.Word(1).Text("Globals").Word(64).Word(2);
    // The flag decides which list a uniform joins. As a vector, _Vec takes its dimension 2 from
    // the second of the two size values; as a matrix, _Mat takes its row count 3 from the first.
    // The last two numbers are array size and index.
    writer.Uniform("_Vec", 0, 1, 2, false, 3, 8).Uniform("_Mat", 0, 3, 4, true, 2, 32);
    writer.Word(0);
    EntryTestProgram program = ReadEntryForTest(writer.Bytes());
    ASSERT_NE(nullptr, program);
    EXPECT_TRUE(program->m_ConstantBuffers.empty());
    ASSERT_EQ(1u, program->m_VectorParams.size());
    EXPECT_EQ(8, program->m_VectorParams[0].m_Index);
    EXPECT_EQ(2, program->m_VectorParams[0].m_Dim);
    EXPECT_EQ(3, program->m_VectorParams[0].m_ArraySize);
    ASSERT_EQ(1u, program->m_MatrixParams.size());
    EXPECT_EQ(32, program->m_MatrixParams[0].m_Index);
    EXPECT_EQ(3, program->m_MatrixParams[0].m_RowCount);
    EXPECT_EQ(2, program->m_MatrixParams[0].m_ArraySize);
}

// Cuts a good entry at each length from 0 to one byte short of whole. No shorter prefix may pass
// as a program, and each failure logs exactly one line. The uncut entry at the end shows that the
// cut alone was to blame.
TEST(ShaderProgramEntry, EveryTruncationGivesNoProgram)
{
    const ShaderBlobTestBytes entry = MakeShaderBlobTestEntry(3);
    for (size_t length = 0; length < entry.size(); ++length)
    {
        // A copy of exactly that length, so the sanitizer sees any read past it.
        const ShaderBlobTestBytes cut(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(length));
        ConsoleCapture capture;
        EntryTestProgram program(ReadBinarySubProgram(cut.data(), cut.data() + cut.size()));
        EXPECT_EQ(nullptr, program) << length;
        EXPECT_EQ(1, capture.Count("The shader program entry is malformed")) << length << ": " << capture.Text();
    }
    EXPECT_NE(nullptr, ReadEntryForTest(entry));
}

// Each row damages one thing, and the message must name the section where reading stopped. This
// also shows that the sections before it were read correctly.
TEST(ShaderProgramEntry, MalformedEntriesGiveNoProgramAndAreLogged)
{
    struct Case
    {
        const char* name;
        ShaderBlobTestBytes entry;
        const char* message;
    };
    const ShaderBlobTestBytes full = MakeShaderBlobTestEntry(3);
    ShaderBlobTestBytes badMagic = full;
    badMagic[0] ^= 1;
    ShaderBlobTestBytes hugeKeywordCount = full;
    // The keyword count sits in bytes 24 to 27, right after the header. A change to the header's
    // size has to move these positions too.
    hugeKeywordCount[24] = hugeKeywordCount[25] = hugeKeywordCount[26] = hugeKeywordCount[27] = 0xFF;

    // Builds an entry that ends at its first non-zero count, with too little data behind it.
    // Counts of zero let the writing go on to the next section, so a test row sets only the count
    // it is about. A uniform count also needs blocks to be 1, because uniforms live inside a
    // block.
    const auto withCount =
        [](uint32_t keywords, uint32_t code, uint32_t pairs, uint32_t blocks, uint32_t uniforms, uint32_t bindings)
    {
        ShaderBlobEntryWriter writer;
        writer.Header(1).Word(keywords);
        if (keywords != 0)
            return writer.Text("A").Bytes();
        writer.Word(code);
        if (code != 0)
            return writer.Word(0).Bytes();
        writer.Word(0).Word(pairs);
        if (pairs != 0)
            return writer.Word(0).Word(12).Bytes();
        writer.Word(blocks);
        if (blocks != 0)
        {
            writer.Text("Globals").Word(16).Word(uniforms);
            if (uniforms != 0)
                return writer.Uniform("_A", 0, 1, 4, false, 0, 0).Bytes();
            return writer.Bytes();
        }
        return writer.Word(bindings).Binding("_T", 0, 0, 0).Bytes();
    };
    // The large counts are picked to catch 32-bit arithmetic: 0x20000000 pairs of 8 bytes come to
    // 0x100000000, which is 0 in 32 bits and would seem to fit. The small ones are wrong by a
    // single step, such as 8 bytes of code with only 4 present, or two bindings with one written.
    const Case cases[] = {
        {"wrong magic", badMagic, "the magic is wrong"},
        {"keyword count past the rest", hugeKeywordCount, "the keyword count is missing or larger"},
        {"two keywords, room for one", withCount(2, 0, 0, 0, 0, 0), "a keyword name runs past its end"},
        {"code longer than the rest", withCount(0, 0xFFFFFFFFu, 0, 0, 0, 0), "the code runs past its end"},
        {"code one word too long", withCount(0, 8, 0, 0, 0, 0), "the code runs past its end"},
        {"binding pairs past the rest", withCount(0, 0, 0x20000000u, 0, 0, 0), "the vertex binding count"},
        {"blocks past the rest", withCount(0, 0, 0, 0x40000000u, 0, 0), "the constant buffer count"},
        {"uniforms past the rest", withCount(0, 0, 0, 1, 0x10000000u, 0), "a uniform count"},
        {"bindings past the rest", withCount(0, 0, 0, 0, 0, 2), "the resource binding count"},
    };
    for (const Case& row : cases)
    {
        ConsoleCapture capture;
        EXPECT_EQ(nullptr, ReadEntryForTest(row.entry)) << row.name;
        EXPECT_TRUE(capture.Contains(row.message)) << row.name << ": " << capture.Text();
        EXPECT_EQ(GetConsoleChannelForMode(kLogModeError), capture.ChannelOf("The shader program entry is malformed"))
            << row.name;
    }

    ConsoleCapture capture;
    // A null range, and one whose end lies before its start, must give no program instead of a
    // huge size from the subtraction.
    EXPECT_EQ(nullptr, ReadBinarySubProgram(nullptr, nullptr));
    EXPECT_EQ(nullptr, ReadBinarySubProgram(full.data() + 8, full.data()));
}

// The type can be had without parsing the entry, but only once the first 8 bytes, four of magic
// and four of type, are there and the magic fits. Everything else gives 0.
TEST(ShaderProgramEntry, ProgramTypeIsReadOnlyFromAWholeHeader)
{
    const ShaderBlobTestBytes entry = MakeShaderBlobTestEntry(25);
    ShaderBlobTestBytes badMagic = entry;
    badMagic[3] = 0;
    struct Case
    {
        const char* name;
        const uint8_t* first;
        size_t size;
        int type;
    };
    const Case cases[] = {
        {"whole entry", entry.data(), entry.size(), 25},
        {"magic and type only", entry.data(), 8, 25},
        {"seven bytes", entry.data(), 7, 0},
        {"empty", entry.data(), 0, 0},
        {"wrong magic", badMagic.data(), badMagic.size(), 0},
        {"no bytes", nullptr, 0, 0},
    };
    for (const Case& row : cases)
        EXPECT_EQ(row.type, GetBinarySubProgramType(row.first, row.first + row.size)) << row.name;
}

// A string is a 4-byte length, its bytes and padding up to a multiple of four. "abc" takes 4 + 3 +
// 1 = 8 bytes, so the trailing 9 stays unread. On failure neither the position nor the value
// changes, which is why the value starts as "keep". The padding must be present as well: 7 of 8
// bytes are not enough. A length of 0xFFFFFFFF would round up to 0 in 32 bits and must still be
// refused.
TEST(ShaderProgramEntry, StringsMovePastTheirPaddingOnlyWhenTheyFit)
{
    struct Case
    {
        const char* name;
        ShaderBlobTestBytes bytes;
        bool fits;
        const char* text;
        size_t consumed;
    };
    const Case cases[] = {
        {"padded", {3, 0, 0, 0, 'a', 'b', 'c', 0, 9}, true, "abc", 8},
        {"a multiple of four", {4, 0, 0, 0, 'w', 'x', 'y', 'z'}, true, "wxyz", 8},
        {"empty", {0, 0, 0, 0}, true, "", 4},
        {"padding missing", {3, 0, 0, 0, 'a', 'b', 'c'}, false, "keep", 0},
        {"bytes missing", {6, 0, 0, 0, 'a', 'b'}, false, "keep", 0},
        {"length of all bits", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 'd'}, false, "keep", 0},
        {"no length", {1, 0, 0}, false, "keep", 0},
    };
    for (const Case& row : cases)
    {
        core::string value("keep");
        const uint8_t* position = row.bytes.data();
        EXPECT_EQ(row.fits, ReadBinaryString(position, row.bytes.data() + row.bytes.size(), value)) << row.name;
        EXPECT_STREQ(row.text, value.c_str()) << row.name;
        EXPECT_EQ(row.consumed, static_cast<size_t>(position - row.bytes.data())) << row.name;
    }
}

TEST(ShaderProgramBlobTable, LocatesEachEntry)
{
    const ShaderBlobTestBytes first = MakeShaderBlobTestEntry(1);
    // A different type and code size make the two entries unequal, so returning the wrong one
    // cannot go unnoticed.
    const ShaderBlobTestBytes second = MakeShaderBlobTestEntry(2, 40);
    const ShaderBlobTestBytes blob = MakeShaderBlobTestTable({first, second});
    ConsoleCapture capture;
    ShaderProgramBlobTable table(blob.data(), blob.size());
    EXPECT_TRUE(table.IsValid());
    ASSERT_EQ(2u, table.GetEntryCount());
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    // Entry 1 is asked for before entry 0, since entries can be fetched in any order.
    ASSERT_TRUE(table.GetEntry(1, begin, end));
    EXPECT_EQ(second, ShaderBlobTestBytes(begin, end));
    EXPECT_EQ(2, GetBinarySubProgramType(begin, end));
    ASSERT_TRUE(table.GetEntry(0, begin, end));
    EXPECT_EQ(first, ShaderBlobTestBytes(begin, end));
    // The index equal to the count is the first one outside the table. It fails quietly, without a
    // log line.
    EXPECT_FALSE(table.GetEntry(2, begin, end));
    EXPECT_EQ(0u, capture.Size()) << capture.Text();

    // No bytes at all counts as a valid table without entries and is not logged, whereas a blob of
    // one to three bytes is too short for its count and is invalid.
    ShaderProgramBlobTable empty(nullptr, 0);
    EXPECT_TRUE(empty.IsValid());
    EXPECT_EQ(0u, empty.GetEntryCount());
    EXPECT_FALSE(empty.GetEntry(0, begin, end));
    EXPECT_EQ(0u, capture.Size()) << capture.Text();
}

TEST(ShaderProgramBlobTable, RangesOutsideTheBlobMakeItInvalid)
{
    const ShaderBlobTestBytes entry = MakeShaderBlobTestEntry(1);
    const ShaderBlobTestBytes good = MakeShaderBlobTestTable({entry, entry});
    // Overwrites one 32-bit word, lowest byte first. The count is at 0, then each entry has an
    // offset and a length: at 4 and 8 for the first, at 12 and 16 for the second.
    const auto withWord = [&good](size_t at, uint32_t value)
    {
        ShaderBlobTestBytes bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
        return bytes;
    };
    const uint32_t size = static_cast<uint32_t>(good.size());
    struct Case
    {
        const char* name;
        ShaderBlobTestBytes blob;
    };
    // (size - 4) / 8 is how many pairs could fit behind the count, so one more must fail even if
    // the blob's contents were ignored. The second entry ends with the blob, so a single extra
    // byte takes it outside. In the last row 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits and would
    // look like a range near the front.
    const Case cases[] = {
        {"shorter than the count", ShaderBlobTestBytes(good.begin(), good.begin() + 3)},
        {"count past the blob", withWord(0, 0x10000000u)},
        {"count one past the table", withWord(0, (size - 4) / 8 + 1)},
        {"entry offset past the end", withWord(12, size + 1)},
        {"entry one byte too long", withWord(16, static_cast<uint32_t>(entry.size()) + 1)},
        {"offset and length overflow 32 bits",
         [&]
         {
             ShaderBlobTestBytes bytes = withWord(4, 0xFFFFFFF0u);
             bytes[8] = 0x20;
             bytes[9] = bytes[10] = bytes[11] = 0;
             return bytes;
         }()},
    };
    for (const Case& row : cases)
    {
        ConsoleCapture capture;
        // One bad range makes the whole table unusable: entry 0 is refused even in the rows that
        // damage only the second entry. The shader name is passed in for the warning.
        ShaderProgramBlobTable table(row.blob.data(), row.blob.size(), "Custom/Lit", 42);
        EXPECT_FALSE(table.IsValid()) << row.name;
        EXPECT_EQ(0u, table.GetEntryCount()) << row.name;
        const uint8_t* begin = nullptr;
        const uint8_t* end = nullptr;
        EXPECT_FALSE(table.GetEntry(0, begin, end)) << row.name;
        EXPECT_EQ(1, capture.Count("Failed to find expected binary shader data in 'Custom/Lit'."))
            << row.name << ": " << capture.Text();
        EXPECT_EQ(GetConsoleChannelForMode(kLogModeWarning), capture.ChannelOf("binary shader data")) << row.name;
    }

    ConsoleCapture capture;
    // Two bytes cannot hold the count. Without a shader name the warning falls back to a
    // placeholder.
    ShaderProgramBlobTable unnamed(good.data(), 2);
    EXPECT_EQ(1, capture.Count("Failed to find expected binary shader data in '<unknown shader>'.")) << capture.Text();
}

// Takes six entries the whole way: table, compression, platform selection, decompression, table
// lookup and entry reader. Types run from 1 to 6 and code sizes from 10 to 25 in steps of 3, so a
// mixed-up entry would be seen in either value.
TEST(ShaderProgramBlob, AWholePlatformBlobReadsBackThroughItsTable)
{
    std::vector<ShaderBlobTestBytes> entries;
    for (uint32_t i = 0; i < 6; ++i)
        entries.push_back(MakeShaderBlobTestEntry(i + 1, 10 + i * 3));
    const ShaderBlobTestBytes raw = MakeShaderBlobTestTable(entries);
    ShaderBlobTestBytes stored = CompressShaderBlobTestBytes(raw);

    const uint32_t platforms[] = {14};
    const uint32_t offsets[] = {0};
    const uint32_t compressedLengths[] = {static_cast<uint32_t>(stored.size())};
    const uint32_t decompressedLengths[] = {static_cast<uint32_t>(raw.size())};
    // The struct only points at the local arrays and the compressed bytes, which must stay in
    // place until the blob is decompressed.
    ShaderPlatformBlobs blobs;
    blobs.platforms = platforms;
    blobs.offsets = offsets;
    blobs.compressedLengths = compressedLengths;
    blobs.decompressedLengths = decompressedLengths;
    blobs.platformCount = blobs.offsetCount = blobs.compressedLengthCount = blobs.decompressedLengthCount = 1;
    blobs.compressedBlob = stored.data();
    blobs.compressedBlobSize = stored.size();

    ShaderProgramBlobBytes bytes;
    // With a single platform stored, entry 0 is the one used whichever renderer is asked for.
    ASSERT_TRUE(SelectAndDecompressPlatformBlob(blobs, 16, bytes));
    ShaderProgramBlobTable table(bytes.data(), bytes.size());
    ASSERT_EQ(6u, table.GetEntryCount());
    for (uint32_t i = 0; i < 6; ++i)
    {
        const uint8_t* begin = nullptr;
        const uint8_t* end = nullptr;
        ASSERT_TRUE(table.GetEntry(i, begin, end));
        // The range is only borrowed from the table, while the program built from it is owned here
        // and freed on each pass of the loop.
        EntryTestProgram program(ReadBinarySubProgram(begin, end));
        ASSERT_NE(nullptr, program) << i;
        EXPECT_EQ(static_cast<int>(i + 1), program->m_GpuProgramType);
        EXPECT_EQ(10 + i * 3, program->m_Code.size());
    }
}
} // namespace
