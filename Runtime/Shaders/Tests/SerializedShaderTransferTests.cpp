/*
 * Checks the stored form of a shader and its records: exact bytes, type tree, and reading back
 * streamed or checked against the tree, in either byte order. Builders fill a shader with values
 * that differ from the defaults, a writer turns it into bytes, and the readers bring those bytes
 * back from a stream cut into small blocks. Other tests read older or partial layouts, remap
 * references, pick a program blob and feed in damaged data. Writing can change the record being
 * written, because a pass rebuilds its name map, so the helpers take records by non-const
 * reference.
 */
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/SwappedBinaryReadTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/ShaderAssetFields.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/ShaderBlobWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
typedef std::vector<uint8_t> RecordBytes;

// ---- Writing, reading and describing one record

template <typename T> RecordBytes WriteShaderRecord(T& value)
{
    // Calls the record's own Transfer, so the output is its fields alone, without a header, and
    // starts at offset 0. Paddings are therefore counted from the start of the record. The cursor
    // is finished before the length is read.
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    value.Transfer(transfer);
    EXPECT_TRUE(transfer.GetCursor().Finish());
    RecordBytes bytes(static_cast<size_t>(writer.GetFileLength()));
    // An empty vector may have no buffer to copy into.
    if (!bytes.empty())
        writer.CopyTo(bytes.data());
    return bytes;
}

// Describes the fields the record would store. The type name goes on the root, and a checked read
// of the tree has to pass the same one.
template <typename T> void GenerateShaderRecordTree(T& value, TypeTree& tree, const char* typeName)
{
    TypeTreeTransfer transfer(tree, 0);
    transfer.TransferRoot(value, typeName);
}

// The bytes at an offset of a stream cut into small blocks, so that values cross blocks and
// reads past the record's range are caught.
class ShaderRecordStream
{
public:
    // The record does not start at 0, so a reader that mixes up positions in the record with
    // positions in the stream is caught.
    static const uint64_t kOffset = 8;

    explicit ShaderRecordStream(const RecordBytes& bytes, size_t blockSize = 16) : m_Size(bytes.size())
    {
        // Sized once and the record copied in: growing a vector by inserts trips the optimised
        // build's bounds analysis.
        RecordBytes stream(kOffset + bytes.size() + 16, 0xEE);
        // The 8 bytes before the record and the 16 after it stay 0xEE, so a read outside the range
        // meets neither zeros nor the end of the memory.
        std::copy(bytes.begin(), bytes.end(), stream.begin() + kOffset);
        // The last block may be shorter. A record of 20 bytes makes a stream of 8 + 20 + 16 = 44,
        // cut into blocks of 16, 16 and 12.
        for (size_t at = 0; at < stream.size(); at += blockSize)
            m_Blocks.emplace_back(stream.begin() + at, stream.begin() + std::min(stream.size(), at + blockSize));
        // Taken once the blocks are complete. The blocks must not change afterwards, because the
        // reader works through these pointers.
        for (RecordBytes& block : m_Blocks)
            m_Pointers.push_back(block.data());
        m_Reader.reset(new MemoryCacherReadBlocks(m_Pointers.data(), stream.size(), blockSize));
    }

    MemoryCacherReadBlocks& Reader() { return *m_Reader; }
    uint64_t Size() const { return m_Size; }

private:
    uint64_t m_Size;
    std::vector<RecordBytes> m_Blocks;
    std::vector<const uint8_t*> m_Pointers;
    // Declared last and so destroyed first, while the blocks and the pointer list it was built on
    // still exist.
    std::unique_ptr<MemoryCacherReadBlocks> m_Reader;
};

// A streamed read of the whole record; false on an error or when it did not end at the end.
template <typename Transfer, typename T> bool ReadShaderRecordStreamed(const RecordBytes& bytes, T& value)
{
    ShaderRecordStream stream(bytes);
    Transfer transfer(0);
    transfer.GetCursor().Open(stream.Reader(), ShaderRecordStream::kOffset, stream.Size());
    value.Transfer(transfer);
    // Asked before the cursor is closed; the close is still carried out after an error, and the
    // end it gives is then compared.
    const bool ok = !transfer.HasError();
    const uint64_t end = transfer.GetCursor().Close();
    // The end is a position in the stream, so the offset is added: a record of 20 bytes must end
    // at 28. A read that stops early fails here even when it reported no error.
    return ok && end == ShaderRecordStream::kOffset + stream.Size();
}

// Reads by matching the record against the tree, not by field order alone. Unlike the streamed
// read it does not compare the end position, so input that lacks just the last padding can still
// pass.
template <typename T>
bool ReadShaderRecordChecked(const RecordBytes& bytes, const TypeTree& tree, T& value, const char* typeName,
                             bool otherByteOrder)
{
    ShaderRecordStream stream(bytes);
    // The flag tells the transfer that the bytes are in the other order. The tree is passed as it
    // was generated in both cases.
    CheckedReadTransfer transfer(otherByteOrder ? kTransferOtherByteOrder : 0);
    transfer.SetupRead(stream.Reader(), ShaderRecordStream::kOffset, stream.Size(), tree);
    transfer.TransferClass(value, "Base", typeName);
    transfer.EndRead();
    return !transfer.HasError();
}

// Rewrites bytes written in this machine's order into the other order, walking the tree that
// describes them: every leaf of 2, 4 or 8 bytes and every array count is reversed.
bool SwapShaderRecordNode(const TypeTreeIterator& it, RecordBytes& bytes, size_t& position)
{
    // The position is shared by all levels of the recursion and moves past each node in stored
    // order. False means that the bytes ended before the tree did.
    const TypeTreeNode* node = it.GetNode();
    if (node->m_IsArray)
    {
        if (position + 4 > bytes.size())
            return false;
        // The count is copied out before its bytes are reversed, since the loop below needs it in
        // this machine's order.
        int32_t count = 0;
        std::memcpy(&count, &bytes[position], 4);
        std::reverse(bytes.begin() + static_cast<long>(position), bytes.begin() + static_cast<long>(position) + 4);
        position += 4;
        // The first child of an array node is its "size", dealt with above; the next one is
        // "data", which describes a single element and is walked again for each of them.
        const TypeTreeIterator element = it.Children().Next();
        for (int32_t i = 0; i < count; ++i)
            if (!SwapShaderRecordNode(element, bytes, position))
                return false;
    }
    else if (it.Children().IsNull())
    {
        const size_t size = static_cast<size_t>(node->m_ByteSize);
        if (position + size > bytes.size())
            return false;
        // Single bytes, such as characters and bools, have no order and stay as they are.
        if (size == 2 || size == 4 || size == 8)
            std::reverse(bytes.begin() + static_cast<long>(position),
                         bytes.begin() + static_cast<long>(position + size));
        position += size;
    }
    else
    {
        for (TypeTreeIterator child = it.Children(); !child.IsNull(); child = child.Next())
            if (!SwapShaderRecordNode(child, bytes, position))
                return false;
    }
    // Padding follows the whole node, so this comes after its children. A string of 5 characters
    // ends at 4 + 5 = 9 and the position moves on to 12.
    if (node->m_MetaFlag & kTypeTreeAlignBytes)
        position = (position + 3) & ~size_t(3);
    return true;
}

// Returns a swapped copy and leaves the input alone. The walk must end exactly at the last byte,
// which also shows that the tree accounts for every byte written.
RecordBytes SwapShaderRecordBytes(const RecordBytes& bytes, const TypeTree& tree)
{
    RecordBytes swapped = bytes;
    size_t position = 0;
    EXPECT_TRUE(SwapShaderRecordNode(tree.Root(), swapped, position));
    EXPECT_EQ(bytes.size(), position);
    return swapped;
}

// Finds a node by names joined with '/'. The empty path gives the root, and a name that is not
// found gives a null iterator and ends the search.
TypeTreeIterator ShaderRecordNodeAt(const TypeTree& tree, const std::string& path)
{
    TypeTreeIterator it = tree.Root();
    size_t begin = 0;
    while (begin < path.size() && !it.IsNull())
    {
        size_t end = path.find('/', begin);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(begin, end - begin);
        TypeTreeIterator child = it.Children();
        // Compares the whole name, so an array element's field such as "m_DefValue[3]" is found as
        // plain text.
        while (!child.IsNull() && name != child.Name())
            child = child.Next();
        it = child;
        // Steps over the slash. After the last name this lies beyond the path and the loop ends.
        begin = end + 1;
    }
    return it;
}

// ---- A shader that uses every part of the stored form

VectorParameter MakeVectorParam(const char* name, int index, int type, int dim)
{
    // Only the text of the name is set. A pass builds its name map from these texts when it is
    // written, so the name index needs no value here.
    VectorParameter p;
    p.m_Name = name;
    p.m_Index = index;
    p.m_ArraySize = 2;
    p.m_Type = type;
    p.m_Dim = dim;
    return p;
}

MatrixParameter MakeMatrixParam(const char* name, int index, int rows)
{
    MatrixParameter p;
    p.m_Name = name;
    p.m_Index = index;
    p.m_ArraySize = 1;
    p.m_Type = 0;
    p.m_RowCount = rows;
    return p;
}

// Fills every list of a sub-program. The two arguments differ between callers, so the programs of
// a pass can be told apart after a read.
SerializedSubProgram MakeFullSubProgram(const char* keyword, int gpuProgramType)
{
    SerializedSubProgram sub;
    sub.m_BlobIndex = 3;
    ShaderBindChannel a, b, c;
    // Negative on purpose: the source is stored as a signed byte, 0xFF for -1.
    a.source = -1;
    a.target = 4;
    b.source = 5;
    b.target = 12;
    c.source = 2;
    c.target = 27;
    sub.m_Channels.m_Channels = {a, b, c};
    sub.m_Channels.m_SourceMap = 0x13;
    sub.m_KeywordSet.Enable(GetShaderKeywordIndex(keyword));
    // Each sub-program ends up with two keywords, its own and this one that all of them share.
    sub.m_KeywordSet.Enable(GetShaderKeywordIndex("RECORDS_SHARED_KEYWORD"));
    sub.m_ShaderHardwareTier = 1;
    sub.m_GpuProgramType = gpuProgramType;
    // The type -3 of the second parameter tests that a signed byte is widened with its sign; read
    // as unsigned it would become 253.
    sub.m_VectorParams = {MakeVectorParam("_Color", 0, 0, 4), MakeVectorParam("_Signed", 16, -3, 2)};
    sub.m_MatrixParams = {MakeMatrixParam("virel_ObjectToWorld", 32, 4)};
    TextureParameter texture;
    texture.m_Name = "_MainTex";
    texture.m_Index = 1;
    texture.m_SamplerIndex = 2;
    texture.m_Dim = 4;
    sub.m_TextureParams = {texture};
    BufferBinding buffer;
    buffer.m_Name = "_Lights";
    buffer.m_Index = 3;
    sub.m_BufferParams = {buffer};
    ConstantBuffer cb;
    cb.m_Name = "PerDraw";
    cb.m_MatrixParams = {MakeMatrixParam("_Bones", 0, 3)};
    // "_Color" is used here and in the sub-program's own list, as "PerDraw" is below for a buffer
    // and its binding. The pass's name map is keyed by text, so both uses share one entry.
    cb.m_VectorParams = {MakeVectorParam("_Color", 64, 0, 4), MakeVectorParam("_Tint", 80, 0, 3)};
    cb.m_Size = 84;
    sub.m_ConstantBuffers = {cb};
    BufferBinding cbBinding;
    cbBinding.m_Name = "PerDraw";
    cbBinding.m_Index = 1;
    sub.m_ConstantBufferBindings = {cbBinding};
    UAVParameter uav;
    uav.m_Name = "_Output";
    // The two indices differ, so a read that swapped them would show.
    uav.m_Index = 5;
    uav.m_OriginalIndex = 7;
    sub.m_UAVParams = {uav};
    SamplerParameter sampler;
    sampler.sampler = 0x55u;
    sampler.bindPoint = 2;
    sub.m_Samplers = {sampler};
    sub.m_ShaderRequirements = 0x21;
    return sub;
}

// A state value holds a number and, optionally, the property it is taken from. Values built
// without this helper keep the property index -1, and the tests need both kinds.
SerializedShaderFloatValue NamedFloat(float value, const char* property)
{
    SerializedShaderFloatValue v(value);
    v.name.SetFromName(property);
    return v;
}

SerializedPass MakeFullNormalPass()
{
    SerializedPass pass;
    pass.m_Type = kSerializedPassNormal;
    SerializedShaderState& state = pass.m_State;
    state.m_Name = "main state";
    state.rtBlend[0].srcBlend = NamedFloat(5.0f, "_SrcBlend");
    state.rtBlend[0].destBlend = SerializedShaderFloatValue(10.0f);
    // The default mask is 15, so 7 on a target other than 0 shows that the later targets are
    // stored too.
    state.rtBlend[3].colMask = SerializedShaderFloatValue(7.0f);
    state.rtSeparateBlend = true;
    state.zTest = NamedFloat(4.0f, "_ZTest");
    state.zWrite = SerializedShaderFloatValue(1.0f);
    state.culling = SerializedShaderFloatValue(2.0f);
    state.offsetUnits = SerializedShaderFloatValue(-1.5f);
    state.stencilOpFront.comp = NamedFloat(8.0f, "_StencilComp");
    state.stencilOpBack.zFail = SerializedShaderFloatValue(3.0f);
    state.stencilRef = SerializedShaderFloatValue(9.0f);
    state.fogColor.x = SerializedShaderFloatValue(0.25f);
    state.fogColor.w = NamedFloat(1.0f, "_FogAlpha");
    state.fogColor.name.SetFromName("_FogColor");
    state.fogMode = 2;
    state.gpuProgramID = 7;
    // Keys and values are tag ids in memory but are stored as texts, so the read has to turn them
    // back into ids.
    state.m_Tags.tags[GetShaderTagID(core::string("StateTag"))] = GetShaderTagID(core::string("On"));
    state.m_LOD = 250;
    state.lighting = true;
    // One bit for each program, at the position of its index. All five are set because the pass
    // fills all five.
    pass.m_ProgramMask = (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment) |
                         (1u << kShaderProgramGeometry) | (1u << kShaderProgramHull) | (1u << kShaderProgramDomain);
    // Two sub-programs here and one in each of the other programs, so the count differs between
    // neighbours.
    pass.m_Programs[kShaderProgramVertex].m_SubPrograms = {MakeFullSubProgram("RECORDS_VERTEX_A", 1),
                                                           MakeFullSubProgram("RECORDS_VERTEX_B", 2)};
    pass.m_Programs[kShaderProgramFragment].m_SubPrograms = {MakeFullSubProgram("RECORDS_FRAGMENT", 3)};
    pass.m_Programs[kShaderProgramGeometry].m_SubPrograms = {MakeFullSubProgram("RECORDS_GEOMETRY", 4)};
    pass.m_Programs[kShaderProgramHull].m_SubPrograms = {MakeFullSubProgram("RECORDS_HULL", 5)};
    pass.m_Programs[kShaderProgramDomain].m_SubPrograms = {MakeFullSubProgram("RECORDS_DOMAIN", 6)};
    pass.m_HasInstancingVariant = true;
    pass.m_Name = "FORWARD";
    pass.m_Tags.tags[kShaderTagLightMode] = GetShaderTagID(core::string("ForwardBase"));
    return pass;
}

SerializedProperty MakeProperty(const char* name, int type, float first)
{
    SerializedProperty p;
    p.m_Name = name;
    p.m_Description = core::string("The ") + name;
    p.m_Attributes = {core::string("HDR"), core::string("NoScaleOffset")};
    p.m_Type = type;
    // Only vector properties get a flag, so the five properties of the full shader do not all
    // store the same value.
    p.m_Flags = type == kSerializedPropertyVector ? static_cast<uint32_t>(kSerializedPropertyFlagGamma) : 0u;
    // Four different numbers, 0.5, 1.5, 2.5 and 3.5 for a first value of 0.5, so components in the
    // wrong order are noticed.
    p.m_DefValue[0] = first;
    p.m_DefValue[1] = first + 1.0f;
    p.m_DefValue[2] = first + 2.0f;
    p.m_DefValue[3] = first + 3.0f;
    p.m_DefTexture.m_DefaultName = type == kSerializedPropertyTexture ? "white" : "";
    // Neither 4 nor 2 is the default dimension, which is 1, so the stored value has to be read for
    // the test to pass.
    p.m_DefTexture.m_TexDim = type == kSerializedPropertyTexture ? 4 : 2;
    return p;
}

// Puts one property of each of five types, three types of pass and two sub-shaders into one
// shader, so a round trip goes through the different branches of the stored form.
SerializedShader MakeFullShader()
{
    SerializedShader shader;
    shader.m_PropInfo.m_Props = {MakeProperty("_Color", kSerializedPropertyColor, 0.5f),
                                 MakeProperty("_Offset", kSerializedPropertyVector, 1.0f),
                                 MakeProperty("_Gloss", kSerializedPropertyFloat, 0.25f),
                                 MakeProperty("_Cutoff", kSerializedPropertyRange, 0.75f),
                                 MakeProperty("_MainTex", kSerializedPropertyTexture, 0.0f)};
    SerializedSubShader first;
    first.m_LOD = 300;
    first.m_Tags.tags[kShaderTagRenderType] = GetShaderTagID(core::string("Opaque"));
    first.m_Tags.tags[kShaderTagQueue] = GetShaderTagID(core::string("Geometry"));
    SerializedPass use;
    use.m_Type = kSerializedPassUse;
    use.m_UseName = "Other/Shader/SHADOWCASTER";
    SerializedPass grab;
    grab.m_Type = kSerializedPassGrab;
    grab.m_TextureName = "_GrabTexture";
    first.m_Passes = {MakeFullNormalPass(), use, grab};
    SerializedSubShader second;
    second.m_LOD = 100;
    // The type is left alone: a new pass is already a normal one.
    SerializedPass plain;
    plain.m_Name = "PLAIN";
    // The fragment bit is set although the pass has no fragment sub-program, so a program that is
    // enabled but empty is stored as well.
    plain.m_ProgramMask = (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment);
    plain.m_Programs[kShaderProgramVertex].m_SubPrograms = {MakeFullSubProgram("RECORDS_PLAIN", 1)};
    second.m_Passes = {plain};
    shader.m_SubShaders = {first, second};
    shader.m_Name = "Records/Full";
    shader.m_CustomEditorName = "RecordsEditor";
    shader.m_FallbackName = "Records/Fallback";
    SerializedShaderDependency dependency;
    dependency.from = "BaseMap";
    dependency.to = "Records/BaseMap";
    shader.m_Dependencies = {dependency, dependency};
    // The two dependencies start as copies; a different "from" tells the first from the second.
    shader.m_Dependencies[1].from = "Other";
    shader.m_DisableNoSubshadersMessage = true;
    return shader;
}

ShaderAssetFields MakeFullShaderAsset()
{
    ShaderAssetFields fields;
    fields.m_ParsedForm = MakeFullShader();
    fields.m_Dependencies = {PPtr<Shader>(41), PPtr<Shader>(-7)};
    // False on purpose. The write stores true all the same, which the check of the read shader
    // confirms.
    fields.m_ShaderIsBaked = false;
    return fields;
}

// What a read must have brought back beyond its bytes: names, keyword sets, ids and signs.
void ExpectFullShaderMemoryForm(const ShaderAssetFields& read)
{
    const SerializedShader& shader = read.m_ParsedForm;
    // The sizes are asserted first because the lines below index into these lists. A failed
    // assertion leaves this function only, not the test that called it.
    ASSERT_EQ(2u, shader.m_SubShaders.size());
    ASSERT_EQ(3u, shader.m_SubShaders[0].m_Passes.size());
    const SerializedPass& pass = shader.m_SubShaders[0].m_Passes[0];
    EXPECT_EQ(FastPropertyName::FromName("_SrcBlend"), pass.m_State.rtBlend[0].srcBlend.name.index);
    // This blend value was built without a property, so it must come back with the index that
    // means unset and not with its neighbour's.
    EXPECT_EQ(-1, pass.m_State.rtBlend[0].destBlend.name.index);
    EXPECT_EQ(FastPropertyName::FromName("_FogColor"), pass.m_State.fogColor.name.index);
    EXPECT_EQ(GetShaderTagID(core::string("ForwardBase")), pass.m_Tags.tags.at(kShaderTagLightMode));
    EXPECT_EQ(GetShaderTagID(core::string("On")),
              pass.m_State.m_Tags.tags.at(GetShaderTagID(core::string("StateTag"))));
    // The domain program is the last one filled in and its records sit deep in the data, so right
    // values here also show that the reads before it took the right number of bytes.
    const SerializedSubProgram& domain = pass.m_Programs[kShaderProgramDomain].m_SubPrograms[0];
    EXPECT_STREQ("_Signed", domain.m_VectorParams[1].m_Name.c_str());
    EXPECT_EQ(-3, domain.m_VectorParams[1].m_Type) << "an SInt8 is sign-extended";
    EXPECT_EQ(-1, domain.m_Channels.m_Channels[0].source);
    EXPECT_STREQ("_Tint", domain.m_ConstantBuffers[0].m_VectorParams[1].m_Name.c_str());
    EXPECT_TRUE(domain.m_KeywordSet.IsEnabled(GetShaderKeywordIndex("RECORDS_DOMAIN")));
    EXPECT_TRUE(domain.m_KeywordSet.IsEnabled(GetShaderKeywordIndex("RECORDS_SHARED_KEYWORD")));
    // Exactly the two that were enabled: a wrongly read keyword index would add a third or lose
    // one.
    EXPECT_EQ(2, domain.m_KeywordSet.CountEnabled());
    EXPECT_EQ(kSerializedPassUse, shader.m_SubShaders[0].m_Passes[1].m_Type);
    EXPECT_EQ(2u, read.m_Dependencies.size());
    EXPECT_EQ(41, read.m_Dependencies[0].GetInstanceID());
    EXPECT_EQ(-7, read.m_Dependencies[1].GetInstanceID());
    EXPECT_TRUE(read.m_ShaderIsBaked) << "what is written is baked";
}

enum ShaderRecordReadKind
{
    kRecordsStreamed,
    kRecordsStreamedSwapped,
    kRecordsChecked,
    kRecordsCheckedSwapped,
};

// The result becomes part of a test name, for which gtest allows letters, digits and underscores
// only.
const char* ShaderRecordReadKindName(ShaderRecordReadKind kind)
{
    switch (kind)
    {
    case kRecordsStreamed:
        return "Streamed";
    case kRecordsStreamedSwapped:
        return "StreamedOtherByteOrder";
    case kRecordsChecked:
        return "Checked";
    case kRecordsCheckedSwapped:
        return "CheckedOtherByteOrder";
    }
    return "";
}

// Writes the value, turns the bytes into the byte order of the read kind, and reads them into
// target through it.
template <typename T> bool ShaderRecordRoundTrip(ShaderRecordReadKind kind, T& written, T& target, const char* typeName)
{
    const RecordBytes bytes = WriteShaderRecord(written);
    // The tree comes from the written value. The checked read needs it to match fields, and the
    // swap needs it to find where each value begins.
    TypeTree tree;
    GenerateShaderRecordTree(written, tree, typeName);
    const bool swapped = kind == kRecordsStreamedSwapped || kind == kRecordsCheckedSwapped;
    const RecordBytes stored = swapped ? SwapShaderRecordBytes(bytes, tree) : bytes;
    if (swapped)
    {
        // If the swap changed nothing, the swapped read would pass without proving anything.
        EXPECT_NE(bytes, stored);
    }
    switch (kind)
    {
    case kRecordsStreamed:
        // A streamed read takes no tree; the byte order is chosen by the transfer type. The
        // checked read below uses one type and a flag instead.
        return ReadShaderRecordStreamed<BinaryReadTransfer>(stored, target);
    case kRecordsStreamedSwapped:
        return ReadShaderRecordStreamed<SwappedBinaryReadTransfer>(stored, target);
    case kRecordsChecked:
    case kRecordsCheckedSwapped:
        return ReadShaderRecordChecked(stored, tree, target, typeName, swapped);
    }
    // Reached only for a value outside the enumeration, and then counts as a failed read.
    return false;
}

class ShaderRecordRoundTripTest : public ::testing::TestWithParam<ShaderRecordReadKind>
{
};

TEST_P(ShaderRecordRoundTripTest, AFullShaderReadsBackToTheSameStoredForm)
{
    ShaderAssetFields written = MakeFullShaderAsset();
    ShaderAssetFields read;
    ConsoleCapture console;
    ASSERT_TRUE(ShaderRecordRoundTrip(GetParam(), written, read, "Shader")) << console.Text();
    // A read may succeed and still print a warning; that fails the test too.
    EXPECT_EQ(0u, console.Size()) << console.Text();
    // Written again, the read shader gives the same bytes: nothing stored was lost or changed.
    EXPECT_EQ(WriteShaderRecord(written), WriteShaderRecord(read));
    // Equal bytes cannot show a value that every write sets alike, such as the baked flag, so the
    // record in memory is checked as well.
    ExpectFullShaderMemoryForm(read);
}

INSTANTIATE_TEST_SUITE_P(ReadKinds, ShaderRecordRoundTripTest,
                         ::testing::Values(kRecordsStreamed, kRecordsStreamedSwapped, kRecordsChecked,
                                           kRecordsCheckedSwapped),
                         [](const ::testing::TestParamInfo<ShaderRecordReadKind>& info)
                         { return std::string(ShaderRecordReadKindName(info.param)); });

// ---- The type tree

TEST(SerializedShaderTypeTree, DescribesNamesTypesSizesAlignmentAndVersions)
{
    // Each row names a node by its path and gives its type, size, alignment and version. In these
    // rows the size is -1 where the stored length varies, as for a vector or a record that holds
    // strings, and a PPtr has a fixed 12.
    ShaderAssetFields fields = MakeFullShaderAsset();
    TypeTree tree;
    GenerateShaderRecordTree(fields, tree, "Shader");
    const uint32_t A = kTypeTreeAlignBytes;
    const struct
    {
        const char* path;
        const char* type;
        int32_t byteSize;
        uint32_t alignFlag;
        int version;
    } rows[] = {
        {"", "Shader", -1, 0, 1},
        {"m_ParsedForm", "SerializedShader", -1, 0, 1},
        {"m_ParsedForm/m_PropInfo", "SerializedProperties", -1, 0, 1},
        {"m_ParsedForm/m_PropInfo/m_Props", "vector", -1, A, 1},
        {"m_ParsedForm/m_PropInfo/m_Props/Array/data/m_Attributes", "vector", -1, A, 1},
        {"m_ParsedForm/m_PropInfo/m_Props/Array/data/m_Flags", "unsigned int", 4, 0, 1},
        {"m_ParsedForm/m_PropInfo/m_Props/Array/data/m_DefValue[3]", "float", 4, 0, 1},
        {"m_ParsedForm/m_PropInfo/m_Props/Array/data/m_DefTexture/m_TexDim", "int", 4, 0, 1},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data", "SerializedPass", -1, 0, 1},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_NameIndices", "map", -1, 0, 1},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_NameIndices/Array", "Array", -1, 0, 1},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_NameIndices/Array/size", "int", 4, 0, 1},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_NameIndices/Array/data", "pair", -1, 0, 1},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_NameIndices/Array/data/first", "string", -1, 0, 1},
        // A string's padding is marked on its characters.
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_NameIndices/Array/data/first/Array", "Array", -1,
         A, 1},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_NameIndices/Array/data/second", "int", 4, 0, 1},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_State", "SerializedShaderState", -1, 0, 2},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_State/rtBlend7", "SerializedShaderRTBlendState",
         -1, 0, 1},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_State/rtBlend7/colMask/val", "float", 4, 0, 1},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_State/rtSeparateBlend", "bool", 1, A, 1},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_State/fogColor/name/Array", "Array", -1, A, 1},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_State/m_Tags/tags", "map", -1, 0, 1},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_State/lighting", "bool", 1, A, 1},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/progDomain", "SerializedProgram", -1, A, 1},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/progVertex/m_SubPrograms/Array/data",
         "SerializedSubProgram", -1, 0, 2},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_HasInstancingVariant", "bool", 1, A, 1},
        {"m_ParsedForm/m_DisableNoSubshadersMessage", "bool", 1, A, 1},
        {"platforms", "vector", -1, A, 1},
        {"platforms/Array/data", "unsigned int", 4, 0, 1},
        {"compressedBlob/Array/data", "UInt8", 1, 0, 1},
        {"m_Dependencies", "vector", -1, A, 1},
        {"m_Dependencies/Array/data", "PPtr<Shader>", 12, 0, 1},
        {"m_ShaderIsBaked", "bool", 1, A, 1},
    };
    for (const auto& row : rows)
    {
        const TypeTreeIterator it = ShaderRecordNodeAt(tree, row.path);
        // Stops at a path that is not found, because the lines below use the node.
        ASSERT_FALSE(it.IsNull()) << row.path;
        EXPECT_STREQ(row.type, it.Type()) << row.path;
        EXPECT_EQ(row.byteSize, it.GetNode()->m_ByteSize) << row.path;
        // Only the alignment bit is compared; other bits of the meta flag are not looked at.
        EXPECT_EQ(row.alignFlag, it.GetNode()->m_MetaFlag & kTypeTreeAlignBytes) << row.path;
        EXPECT_EQ(row.version, it.GetNode()->m_Version) << row.path;
    }
    EXPECT_STREQ("Base", tree.Root().Name());
}

TEST(SerializedShaderTypeTree, ProgramRecordsHaveTheirFixedSizesAndPadding)
{
    SerializedSubProgram sub = MakeFullSubProgram("RECORDS_TREE", 1);
    TypeTree tree;
    GenerateShaderRecordTree(sub, tree, "SerializedSubProgram");
    const uint32_t A = kTypeTreeAlignBytes;
    // The size of a fixed record leaves out its padding. A VectorParameter has 14 bytes, three
    // integers and two single bytes, and the alignment marked on m_Dim makes it take 16 in the
    // stream.
    const struct
    {
        const char* path;
        const char* type;
        int32_t byteSize;
        uint32_t alignFlag;
    } rows[] = {
        {"m_BlobIndex", "unsigned int", 4, 0},
        {"m_Channels", "ParserBindChannels", -1, 0},
        {"m_Channels/m_Channels", "vector", -1, A},
        {"m_Channels/m_Channels/Array/data", "ShaderBindChannel", 2, 0},
        {"m_Channels/m_Channels/Array/data/source", "SInt8", 1, 0},
        {"m_Channels/m_SourceMap", "int", 4, 0},
        {"m_KeywordIndices", "vector", -1, A},
        {"m_KeywordIndices/Array/data", "UInt16", 2, 0},
        {"m_ShaderHardwareTier", "SInt8", 1, 0},
        {"m_GpuProgramType", "SInt8", 1, A},
        {"m_VectorParams/Array/data", "VectorParameter", 14, 0},
        {"m_VectorParams/Array/data/m_Dim", "SInt8", 1, A},
        {"m_MatrixParams/Array/data/m_RowCount", "SInt8", 1, A},
        {"m_TextureParams/Array/data", "TextureParameter", 13, 0},
        {"m_BufferParams/Array/data", "BufferBinding", 8, 0},
        {"m_ConstantBuffers/Array/data", "ConstantBuffer", -1, 0},
        {"m_ConstantBuffers/Array/data/m_MatrixParams", "vector", -1, A},
        {"m_ConstantBuffers/Array/data/m_Size", "int", 4, 0},
        {"m_UAVParams/Array/data", "UAVParameter", 12, 0},
        {"m_Samplers/Array/data", "SamplerParameter", 8, 0},
        {"m_Samplers/Array/data/sampler", "unsigned int", 4, 0},
        {"m_ShaderRequirements", "int", 4, 0},
    };
    for (const auto& row : rows)
    {
        const TypeTreeIterator it = ShaderRecordNodeAt(tree, row.path);
        ASSERT_FALSE(it.IsNull()) << row.path;
        EXPECT_STREQ(row.type, it.Type()) << row.path;
        EXPECT_EQ(row.byteSize, it.GetNode()->m_ByteSize) << row.path;
        EXPECT_EQ(row.alignFlag, it.GetNode()->m_MetaFlag & kTypeTreeAlignBytes) << row.path;
    }
    EXPECT_EQ(2, tree.Root().GetNode()->m_Version);
    // A string's characters are an "Array" of meta flag 1 whose elements are "char" bytes.
    SerializedShaderFloatValue value;
    TypeTree valueTree;
    GenerateShaderRecordTree(value, valueTree, "SerializedShaderFloatValue");
    const TypeTreeIterator characters = ShaderRecordNodeAt(valueTree, "name/Array");
    ASSERT_FALSE(characters.IsNull());
    EXPECT_EQ(1u, characters.GetNode()->m_MetaFlag & 1u);
    EXPECT_STREQ("char", ShaderRecordNodeAt(valueTree, "name/Array/data").Type());
    EXPECT_EQ(1, ShaderRecordNodeAt(valueTree, "name/Array/data").GetNode()->m_ByteSize);
}

// ---- Exact bytes

void PutRecordWord(RecordBytes& out, uint32_t value)
{
    // Lowest byte first, so 3000 (0x0BB8) becomes B8 0B 00 00. The writer uses this machine's
    // order, so the exact bytes expected here are those of a little-endian machine.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// Length, characters, then zeros up to a multiple of 4. The padding is counted from the start of
// the output, so the output must begin where a record begins.
void PutRecordText(RecordBytes& out, const std::string& text)
{
    PutRecordWord(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    while (out.size() % 4 != 0)
        out.push_back(0);
}

TEST(SerializedShaderBytes, StringsBindingsParametersAndValuesTakeTheirStoredSizes)
{
    // A string of 5 takes 4 + 5 bytes and 3 of padding; one of 4 needs no padding.
    SerializedShaderDependency dependency;
    dependency.from = "abcde";
    dependency.to = "abcd";
    const RecordBytes dependencyBytes = {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    EXPECT_EQ(dependencyBytes, WriteShaderRecord(dependency));

    // Three bindings take 4 + 6 bytes and 2 of padding; the second alignment adds nothing.
    ParserBindChannels channels;
    ShaderBindChannel a, b, c;
    a.source = -1;
    a.target = 4;
    b.source = 5;
    b.target = 12;
    c.source = 2;
    c.target = 27;
    channels.m_Channels = {a, b, c};
    channels.m_SourceMap = 0x13;
    const RecordBytes channelBytes = {3, 0, 0, 0, 0xFF, 4, 5, 12, 2, 27, 0, 0, 0x13, 0, 0, 0};
    EXPECT_EQ(channelBytes, WriteShaderRecord(channels));

    // A vector parameter: three integers, two bytes, two of padding.
    VectorParameter vector = MakeVectorParam("_Unused", 16, 1, 4);
    // Written outside a pass, the parameter stores its name index as it stands. The text "_Unused"
    // does not appear in the bytes.
    vector.m_ArraySize = 0;
    vector.m_NameIndex = 2;
    // In order: name index 2, index 16, array size 0, then type 1 and dimension 4 as single bytes,
    // and two zeros of padding.
    const RecordBytes vectorBytes = {2, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 1, 4, 0, 0};
    EXPECT_EQ(vectorBytes, WriteShaderRecord(vector));

    // An unset property name is stored as "<noninit>" and read back as unset.
    SerializedShaderFloatValue unset(2.0f);
    // 2.0f is 0x40000000, so its four bytes are 0, 0, 0, 0x40. The text after it takes 4 + 9 bytes
    // and 3 of padding.
    RecordBytes unsetBytes = {0, 0, 0, 0x40};
    PutRecordText(unsetBytes, "<noninit>");
    EXPECT_EQ(unsetBytes, WriteShaderRecord(unset));
    // Starts with a property set, so the -1 below shows that the read clears it and does not just
    // leave it alone.
    SerializedShaderFloatValue read = NamedFloat(0.0f, "_SomethingElse");
    ASSERT_TRUE(ReadShaderRecordStreamed<BinaryReadTransfer>(unsetBytes, read));
    EXPECT_EQ(-1, read.name.index);
    EXPECT_EQ(2.0f, read.val);
    EXPECT_EQ(unsetBytes, WriteShaderRecord(read)) << "written again as \"<noninit>\"";
}

TEST(SerializedShaderBytes, MapsAreStoredInByteOrderOfTheirKeyTexts)
{
    SerializedTagMap map;
    map.tags[GetShaderTagID(core::string("recordsAlpha"))] = GetShaderTagID(core::string("RecordsZeta"));
    map.tags[GetShaderTagID(core::string("RecordsZeta"))] = GetShaderTagID(core::string("recordsAlpha"));
    map.tags[GetShaderTagID(core::string("RecordsQueue"))] = GetShaderTagID(core::string("Transparent"));
    // No tag has been registered under this id, so the key is stored as "<unknown tag>"; the value
    // kShaderTagNone is stored as an empty text.
    map.tags[987654] = kShaderTagNone;
    RecordBytes expected;
    PutRecordWord(expected, 4);
    // Ordered by the bytes of the key texts and not by tag id: '<' is 0x3C, 'R' is 0x52 and 'r' is
    // 0x72, so capitals come before small letters.
    const char* const pairs[][2] = {{"<unknown tag>", ""},
                                    {"RecordsQueue", "Transparent"},
                                    {"RecordsZeta", "recordsAlpha"},
                                    {"recordsAlpha", "RecordsZeta"}};
    for (const auto& pair : pairs)
    {
        PutRecordText(expected, pair[0]);
        PutRecordText(expected, pair[1]);
    }
    EXPECT_EQ(expected, WriteShaderRecord(map));

    // The pass's name map, rebuilt from the names before the write, goes out in the same order.
    SerializedPass pass;
    pass.m_ProgramMask = 1u << kShaderProgramFragment;
    SerializedSubProgram sub;
    sub.m_VectorParams = {MakeVectorParam("b", 0, 0, 4), MakeVectorParam("_b", 0, 0, 4), MakeVectorParam("_A", 0, 0, 4),
                          MakeVectorParam("_", 0, 0, 4)};
    pass.m_Programs[kShaderProgramFragment].m_SubPrograms = {sub};
    const RecordBytes passBytes = WriteShaderRecord(pass);
    RecordBytes names;
    PutRecordWord(names, 4);
    // The numbers follow the order in which the parameters stand in the sub-program: "b" is 0,
    // "_b" 1, "_A" 2 and "_" 3. The entries are stored by text, where '_' (0x5F) comes before 'b'
    // (0x62) and a shorter prefix comes first.
    const std::pair<const char*, uint32_t> entries[] = {{"_", 3}, {"_A", 2}, {"_b", 1}, {"b", 0}};
    for (const auto& entry : entries)
    {
        PutRecordText(names, entry.first);
        PutRecordWord(names, entry.second);
    }
    ASSERT_GE(passBytes.size(), names.size());
    // The name map is the first thing a pass stores, so only that many leading bytes are compared
    // and the rest of the pass does not matter.
    EXPECT_EQ(names, RecordBytes(passBytes.begin(), passBytes.begin() + static_cast<long>(names.size())));
}

TEST(SerializedShaderBytes, APassWithoutSubProgramsStoresAnEmptyNameMapAndEveryProgram)
{
    SerializedPass pass;
    pass.m_ProgramMask = (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment);
    // An entry that no parameter uses. The write rebuilds the map from the names in use, of which
    // there are none.
    pass.m_NameIndices[core::string("stale")] = 4;
    const RecordBytes bytes = WriteShaderRecord(pass);
    SerializedShaderState state;
    const size_t stateSize = WriteShaderRecord(state).size();
    // The mask follows the 4 bytes of the empty map's count, one more 4-byte value and the state.
    // The state's size is measured by writing a default one, which matches the state of this
    // untouched pass.
    const size_t maskAt = 4 + 4 + stateSize;
    ASSERT_GE(bytes.size(), maskAt + 4 + 5 * 4);
    EXPECT_EQ(RecordBytes(4, 0), RecordBytes(bytes.begin(), bytes.begin() + 4)) << "m_NameIndices: count 0";
    // The rebuild happens in the record itself, so the caller's map is empty after the write and
    // not just the stored one.
    EXPECT_TRUE(pass.m_NameIndices.empty());
    // 6 is 2 + 4: the vertex program has bit 1 and the fragment program bit 2.
    EXPECT_EQ((RecordBytes{6, 0, 0, 0}), RecordBytes(bytes.begin() + maskAt, bytes.begin() + maskAt + 4));
    // The mask names two programs, yet all five are stored, each as a count of 0: 5 * 4 = 20 zero
    // bytes.
    EXPECT_EQ(RecordBytes(20, 0), RecordBytes(bytes.begin() + maskAt + 4, bytes.begin() + maskAt + 24))
        << "the five programs, each an empty array";
}

// ---- The Shader asset's fields

TEST(ShaderAssetFieldsTransfer, AWrittenShaderCarriesNoBlobsAndIsBaked)
{
    ShaderAssetFields fields;
    fields.m_ParsedForm.m_Name = "Records/Small";
    // Held in memory only. The bytes expected below contain five empty arrays and none of these
    // three values.
    fields.m_ProgramBlob = {1, 2, 3};
    fields.m_Dependencies = {PPtr<Shader>(12)};
    fields.m_ShaderIsBaked = false;
    const RecordBytes bytes = WriteShaderRecord(fields);
    // The parsed form comes first in the stored record, so its size when written alone is the
    // place where the tail begins.
    const size_t parsedSize = WriteShaderRecord(fields.m_ParsedForm).size();
    RecordBytes tail(20, 0); // five empty blob arrays
    // One dependency: the count 1, then the three words of its 12-byte reference.
    PutRecordWord(tail, 1);
    PutRecordWord(tail, 12); // instance id as file id, path id 0
    PutRecordWord(tail, 0);
    PutRecordWord(tail, 0);
    // The flag is stored as 1 although the field was set to false, and three zeros pad it.
    tail.insert(tail.end(), {1, 0, 0, 0});
    ASSERT_EQ(parsedSize + tail.size(), bytes.size());
    EXPECT_EQ(tail, RecordBytes(bytes.begin() + static_cast<long>(parsedSize), bytes.end()));

    // Reading it selects and decompresses nothing: the program bytes held stay as they were.
    for (ShaderRecordReadKind kind : {kRecordsStreamed, kRecordsChecked})
    {
        ShaderAssetFields read;
        // Bytes that are in no blob of the stored shader, so finding them afterwards shows that
        // the read left the field alone.
        read.m_ProgramBlob = {9, 8};
        ConsoleCapture console;
        ASSERT_TRUE(ShaderRecordRoundTrip(kind, fields, read, "Shader")) << console.Text();
        EXPECT_EQ((ShaderProgramBlobBytes{9, 8}), read.m_ProgramBlob) << ShaderRecordReadKindName(kind);
        EXPECT_TRUE(read.m_ShaderIsBaked);
        EXPECT_STREQ("Records/Small", read.m_ParsedForm.m_Name.c_str());
    }
}

TEST(ShaderAssetFieldsTransfer, AReadDecompressesTheBlobOfTheRunningRenderer)
{
    // No device runs in these tests: the null renderer takes the first platform's blob.
    ASSERT_EQ(static_cast<int>(kGfxRendererNull), GetShaderBlobRendererType());
    // One entry here and two in the second table, so the two blobs differ in content and picking
    // the wrong one cannot pass.
    const ShaderBlobTestBytes first = MakeShaderBlobTestTable({MakeShaderBlobTestEntry(1)});
    const ShaderBlobTestBytes second =
        MakeShaderBlobTestTable({MakeShaderBlobTestEntry(2), MakeShaderBlobTestEntry(3)});
    const ShaderBlobTestBytes firstPacked = CompressShaderBlobTestBytes(first);
    const ShaderBlobTestBytes secondPacked = CompressShaderBlobTestBytes(second);
    ShaderAssetFieldsWithBlobs stored;
    stored.m_ParsedForm.m_Name = "Records/Blobs";
    // The lists run in parallel: the entries at index i give the platform of blob i, where it
    // starts in the joined bytes and its packed and unpacked lengths.
    stored.platforms = {9, 5};
    // The second blob starts right after the first one's packed bytes, in the order in which both
    // are appended below.
    stored.offsets = {0, static_cast<uint32_t>(firstPacked.size())};
    stored.compressedLengths = {static_cast<uint32_t>(firstPacked.size()), static_cast<uint32_t>(secondPacked.size())};
    stored.decompressedLengths = {static_cast<uint32_t>(first.size()), static_cast<uint32_t>(second.size())};
    stored.compressedBlob.assign(firstPacked.begin(), firstPacked.end());
    stored.compressedBlob.insert(stored.compressedBlob.end(), secondPacked.begin(), secondPacked.end());
    stored.m_Dependencies = {PPtr<Shader>(3)};
    stored.m_ShaderIsBaked = true;
    const RecordBytes bytes = WriteShaderRecord(stored);
    TypeTree tree;
    GenerateShaderRecordTree(stored, tree, "Shader");

    ShaderAssetFields streamed;
    ASSERT_TRUE(ReadShaderRecordStreamed<BinaryReadTransfer>(bytes, streamed));
    // The field holds the unpacked table, compared with the bytes as they were before packing.
    EXPECT_EQ(ShaderProgramBlobBytes(first.begin(), first.end()), streamed.m_ProgramBlob);
    ShaderAssetFields checked;
    ASSERT_TRUE(ReadShaderRecordChecked(bytes, tree, checked, "Shader", false));
    EXPECT_EQ(ShaderProgramBlobBytes(first.begin(), first.end()), checked.m_ProgramBlob);
    EXPECT_EQ(1u, checked.m_Dependencies.size());
    EXPECT_TRUE(checked.m_ShaderIsBaked);
}

class RecordingShaderIDFunctor : public GenerateIDFunctor
{
public:
    int32_t GenerateInstanceID(int32_t instanceId, uint32_t) override
    {
        // Noting each id in the order of the visits lets the test compare the sequence, not just
        // the set.
        m_Seen.push_back(instanceId);
        // Adding 100 keeps the results apart: 41 becomes 141 and -7 becomes 93.
        return instanceId + 100;
    }
    std::vector<int32_t> m_Seen;
};

TEST(ShaderAssetFieldsTransfer, TheRemapVisitsOnlyTheDependencies)
{
    ShaderAssetFields fields = MakeFullShaderAsset();
    // Written once before the remap and once after it; equal bytes show that the parsed form was
    // not touched.
    const RecordBytes parsedBefore = WriteShaderRecord(fields.m_ParsedForm);
    RecordingShaderIDFunctor functor;
    RemapTransfer transfer(0, &functor, true);
    fields.Transfer(transfer);
    EXPECT_EQ((std::vector<int32_t>{41, -7}), functor.m_Seen);
    EXPECT_EQ(141, fields.m_Dependencies[0].GetInstanceID());
    EXPECT_EQ(93, fields.m_Dependencies[1].GetInstanceID());
    EXPECT_EQ(parsedBefore, WriteShaderRecord(fields.m_ParsedForm));
}

// ---- Reads into records that hold data, and older data

// A state of version 1: one blend state stored in the state itself, no render targets.
struct VersionOneShaderState
{
    core::string m_Name{kMemTempAlloc};
    // Seven different numbers, so a value that ends up in the wrong blend field is noticed. The
    // mask of 6 also differs from the default of 15.
    SerializedShaderFloatValue srcBlend{5.0f}, destBlend{10.0f}, srcBlendAlpha{2.0f}, destBlendAlpha{3.0f},
        blendOp{1.0f}, blendOpAlpha{4.0f}, colMask{6.0f};
    SerializedShaderFloatValue zTest{3.0f};
    int32_t fogMode = 1;

    // The type name of the current state, so that the checked read takes this for an older layout
    // of the same record.
    static const char* GetTypeString() { return "SerializedShaderState"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // This number goes into the tree, where the current state has 2. It lets the reader see
        // that the blend fields lie in the state itself.
        transfer.SetVersion(1);
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(srcBlend, "srcBlend");
        transfer.Transfer(destBlend, "destBlend");
        transfer.Transfer(srcBlendAlpha, "srcBlendAlpha");
        transfer.Transfer(destBlendAlpha, "destBlendAlpha");
        transfer.Transfer(blendOp, "blendOp");
        transfer.Transfer(blendOpAlpha, "blendOpAlpha");
        transfer.Transfer(colMask, "colMask");
        transfer.Transfer(zTest, "zTest");
        transfer.Transfer(fogMode, "fogMode");
    }
};

// Puts a state one level below the root under a fixed name, so that the old and the current layout
// sit at the same place in their trees.
template <typename State> struct ShaderStateHolder
{
    State m_State;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_State, "m_State");
    }
};

TEST(SerializedShaderStateRead, AVersionOneStateBecomesTheBlendStateOfTargetZero)
{
    for (bool swapped : {false, true})
    {
        ShaderStateHolder<VersionOneShaderState> old;
        old.m_State.m_Name = "old";
        TypeTree tree;
        GenerateShaderRecordTree(old, tree, "Holder");
        // Makes sure that the tree really says version 1; otherwise the read would not take the
        // path this test is for.
        ASSERT_EQ(1, ShaderRecordNodeAt(tree, "m_State").GetNode()->m_Version);
        RecordBytes bytes = WriteShaderRecord(old);
        if (swapped)
            bytes = SwapShaderRecordBytes(bytes, tree);

        ShaderStateHolder<SerializedShaderState> read;
        // Set beforehand, so the false expected below shows that the conversion resets it. The old
        // layout has no such field.
        read.m_State.rtSeparateBlend = true;
        ConsoleCapture console;
        ASSERT_TRUE(ReadShaderRecordChecked(bytes, tree, read, "Holder", swapped)) << console.Text();
        const SerializedShaderState& state = read.m_State;
        EXPECT_STREQ("old", state.m_Name.c_str());
        EXPECT_FALSE(state.rtSeparateBlend);
        // In the same order as expected0, so the field number in a failure message points to the
        // blend value.
        const float target0[] = {state.rtBlend[0].srcBlend.val,      state.rtBlend[0].destBlend.val,
                                 state.rtBlend[0].srcBlendAlpha.val, state.rtBlend[0].destBlendAlpha.val,
                                 state.rtBlend[0].blendOp.val,       state.rtBlend[0].blendOpAlpha.val,
                                 state.rtBlend[0].colMask.val};
        const float expected0[] = {5, 10, 2, 3, 1, 4, 6};
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(expected0[i], target0[i]) << "field " << i << (swapped ? " swapped" : "");
        // The old state knew a single blend state. The other targets must keep the defaults and
        // not get copies of it.
        for (int target = 1; target < kShaderMaxRenderTargets; ++target)
        {
            const SerializedShaderRTBlendState& blend = state.rtBlend[target];
            EXPECT_EQ(1.0f, blend.srcBlend.val);
            EXPECT_EQ(0.0f, blend.destBlend.val);
            EXPECT_EQ(1.0f, blend.srcBlendAlpha.val);
            EXPECT_EQ(0.0f, blend.destBlendAlpha.val);
            EXPECT_EQ(0.0f, blend.blendOp.val);
            EXPECT_EQ(0.0f, blend.blendOpAlpha.val);
            EXPECT_EQ(15.0f, blend.colMask.val);
        }
        EXPECT_EQ(3.0f, state.zTest.val);
        EXPECT_EQ(1, state.fogMode);
        EXPECT_EQ(-1, state.gpuProgramID) << "absent fields keep their defaults";
        EXPECT_EQ(0.0f, state.stencilRef.val);
    }
}

TEST(SerializedShaderStateRead, StoredTagsJoinTheTagsARecordHolds)
{
    const ShaderTagID keptKey = GetShaderTagID(core::string("RecordsKept"));
    const ShaderTagID sharedKey = GetShaderTagID(core::string("RecordsShared"));
    const ShaderTagID newKey = GetShaderTagID(core::string("RecordsNew"));
    SerializedTagMap stored;
    stored.tags[sharedKey] = GetShaderTagID(core::string("FromFile"));
    stored.tags[newKey] = GetShaderTagID(core::string("Added"));
    for (ShaderRecordReadKind kind : {kRecordsStreamed, kRecordsStreamedSwapped, kRecordsChecked})
    {
        // Holds one key that is not stored and one that is. After the read there are three: the
        // kept one, the shared one with the stored value, and the new one.
        SerializedTagMap read;
        read.tags[keptKey] = GetShaderTagID(core::string("Kept"));
        read.tags[sharedKey] = GetShaderTagID(core::string("Replaced"));
        ASSERT_TRUE(ShaderRecordRoundTrip(kind, stored, read, "SerializedTagMap"));
        EXPECT_EQ(3u, read.tags.size()) << ShaderRecordReadKindName(kind);
        EXPECT_EQ(GetShaderTagID(core::string("Kept")), read.tags[keptKey]);
        EXPECT_EQ(GetShaderTagID(core::string("FromFile")), read.tags[sharedKey]);
        EXPECT_EQ(GetShaderTagID(core::string("Added")), read.tags[newKey]);
    }
}

// Stored data of a pass that kept only its name: every other field reads as its default.
struct NameOnlyPass
{
    core::string m_Name{kMemTempAlloc};
    // Must be the type name of the current pass, since the checked read is asked for that type.
    static const char* GetTypeString() { return "SerializedPass"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
    }
};

TEST(SerializedShaderStateRead, FieldsAbsentFromTheStoredTreeKeepTheirDefaults)
{
    NameOnlyPass old;
    old.m_Name = "ONLY";
    TypeTree tree;
    GenerateShaderRecordTree(old, tree, "SerializedPass");
    // A fresh pass holds the defaults, so whatever the stored tree does not name should still have
    // them after the read.
    SerializedPass pass;
    ASSERT_TRUE(ReadShaderRecordChecked(WriteShaderRecord(old), tree, pass, "SerializedPass", false));
    EXPECT_STREQ("ONLY", pass.m_Name.c_str());
    EXPECT_EQ(kSerializedPassNormal, pass.m_Type);
    EXPECT_EQ(0u, pass.m_ProgramMask);
    EXPECT_FALSE(pass.m_HasInstancingVariant);
    EXPECT_TRUE(pass.m_NameIndices.empty());
    EXPECT_TRUE(pass.m_Tags.tags.empty());
    EXPECT_EQ(-1, pass.m_State.fogMode);
    EXPECT_EQ(-1, pass.m_State.gpuProgramID);
    EXPECT_EQ(15.0f, pass.m_State.rtBlend[4].colMask.val);
    EXPECT_EQ(-1, pass.m_State.zTest.name.index);
    for (const SerializedProgram& program : pass.m_Programs)
        EXPECT_TRUE(program.m_SubPrograms.empty());
    // This sub-program and the property below are never read into. Their constructors alone give
    // the values that a field absent from a tree would keep.
    SerializedSubProgram sub;
    EXPECT_EQ(0xFFFFFFFFu, sub.m_BlobIndex);
    EXPECT_EQ(3, sub.m_ShaderHardwareTier);
    SerializedProperty property;
    EXPECT_EQ(1, property.m_DefTexture.m_TexDim);
}

// ---- Corrupt data

// A shader with one record of every kind, small enough to be cut at every length.
ShaderAssetFields MakeCompactShaderAsset()
{
    ShaderAssetFields fields;
    SerializedShader& shader = fields.m_ParsedForm;
    shader.m_PropInfo.m_Props = {MakeProperty("_MainTex", kSerializedPropertyTexture, 1.0f)};
    // Starts from the full pass and then drops the programs, so the state and tags stay filled
    // while the record stays short.
    SerializedPass pass = MakeFullNormalPass();
    pass.m_ProgramMask = 1u << kShaderProgramFragment;
    // The lists are emptied for all programs and not just masked out, because a pass stores each
    // program whether or not its mask bit is set.
    for (SerializedProgram& program : pass.m_Programs)
        program.m_SubPrograms.clear();
    pass.m_Programs[kShaderProgramFragment].m_SubPrograms = {MakeFullSubProgram("RECORDS_COMPACT", 2)};
    SerializedSubShader sub;
    sub.m_Passes = {pass};
    sub.m_Tags.tags[kShaderTagQueue] = GetShaderTagID(core::string("Geometry"));
    shader.m_SubShaders = {sub};
    shader.m_Name = "Records/Compact";
    // A dependency with two empty texts, which still stores their lengths.
    shader.m_Dependencies.resize(1);
    fields.m_Dependencies = {PPtr<Shader>(5)};
    return fields;
}

TEST(SerializedShaderCorruption, EveryTruncationFailsTheReadWithoutCrashing)
{
    ShaderAssetFields written = MakeCompactShaderAsset();
    const RecordBytes bytes = WriteShaderRecord(written);
    TypeTree tree;
    GenerateShaderRecordTree(written, tree, "Shader");
    // The swapped reads cut these bytes at the same lengths. Swapping keeps every value in its
    // place, so a cut falls in the same field in both orders.
    const RecordBytes swappedBytes = SwapShaderRecordBytes(bytes, tree);
    // The stored form ends with the baked flag and 3 bytes of padding, which only the streamed
    // read consumes.
    const size_t lastValueEnd = bytes.size() - 3;
    size_t corruptionsLogged = 0;
    // Goes from nothing at all to one byte short of the whole; the complete record is left out, as
    // it would read without an error.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        ConsoleCapture console;
        const RecordBytes cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
        const RecordBytes swappedCut(swappedBytes.begin(), swappedBytes.begin() + static_cast<long>(length));
        ShaderAssetFields streamed;
        EXPECT_FALSE(ReadShaderRecordStreamed<BinaryReadTransfer>(cut, streamed)) << length;
        ShaderAssetFields swapped;
        EXPECT_FALSE(ReadShaderRecordStreamed<SwappedBinaryReadTransfer>(swappedCut, swapped)) << length;
        ShaderAssetFields checked;
        // True for the last three lengths alone. For a record of 100 bytes these are 97, 98 and
        // 99, where all values are present and only padding is cut off.
        EXPECT_EQ(length >= lastValueEnd, ReadShaderRecordChecked(swappedCut, tree, checked, "Shader", true)) << length;
        // Counts a length once, however many of its three reads reported the damage, so the total
        // can be compared with the number of lengths.
        corruptionsLogged += console.Contains("is corrupted") ? 1 : 0;
    }
    EXPECT_EQ(bytes.size(), corruptionsLogged);
}

TEST(SerializedShaderCorruption, ACountTheBytesCannotHoldFailsBeforeAnythingIsAllocated)
{
    // Each sub-program takes at least 54 stored bytes: 3000 of them cannot lie in 4000 bytes,
    // though 4000 bytes would hold 3000 one-byte elements.
    EXPECT_EQ(54u, LeastStoredElementSize<SerializedSubProgram>());
    SerializedProgram probe;
    probe.m_SubPrograms.resize(1);
    TypeTree tree;
    GenerateShaderRecordTree(probe, tree, "SerializedProgram");
    RecordBytes bytes;
    // 3000 elements of at least 54 bytes would need 162000 bytes, far more than the 4000 zeros
    // that follow the count.
    PutRecordWord(bytes, 3000);
    bytes.resize(4 + 4000, 0);
    for (ShaderRecordReadKind kind : {kRecordsStreamed, kRecordsChecked})
    {
        SerializedProgram read;
        ConsoleCapture console;
        const bool ok = kind == kRecordsStreamed
                            ? ReadShaderRecordStreamed<BinaryReadTransfer>(bytes, read)
                            : ReadShaderRecordChecked(bytes, tree, read, "SerializedProgram", false);
        EXPECT_FALSE(ok) << ShaderRecordReadKindName(kind);
        EXPECT_TRUE(read.m_SubPrograms.empty()) << ShaderRecordReadKindName(kind);
        // The two readers word their reports differently: the checked one names the count it
        // refused.
        EXPECT_TRUE(console.Contains(kind == kRecordsStreamed ? "is corrupted" : "claims 3000 elements"))
            << console.Text();
    }
    // A negative count fails the same way.
    RecordBytes negative;
    // Read as a signed 32-bit number this is -2.
    PutRecordWord(negative, 0xFFFFFFFEu);
    SerializedProgram read;
    ConsoleCapture console;
    EXPECT_FALSE(ReadShaderRecordStreamed<BinaryReadTransfer>(negative, read));
    EXPECT_FALSE(ReadShaderRecordChecked(negative, tree, read, "SerializedProgram", false));
    EXPECT_TRUE(read.m_SubPrograms.empty());
}
} // namespace
