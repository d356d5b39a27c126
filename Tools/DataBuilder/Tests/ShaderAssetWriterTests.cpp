/*
 * Builds shader descriptions in memory, has BuildShaderAssetFields turn them into the fields of a
 * stored shader, and checks the result from both ends. The parsed form is inspected directly. The
 * program code is followed from a sub-program's blob index into the decompressed blob of its
 * platform, where the entry is parsed again. Some tests also serialize the fields to bytes and
 * read them back under a test device, whose renderer decides which platform's blob the reader
 * keeps. The helpers come in that order: describe, write, read, decompress, fetch an entry. The
 * last tests put the error shader and the clear shader through the same build.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Shaders/ShaderAssetFields.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/Testing/ShaderVariantTestDevice.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/ShaderAssetWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// Takes the GPU program type as a plain int32_t, so the refusal test can also pass values such as
// 99 that the writer must turn down.
ShaderVariantDescription WriterVariant(int32_t type, const char* keywords, const char* code)
{
    ShaderVariantDescription variant;
    variant.gpuProgramType = type;
    variant.keywords = keywords;
    variant.code = code;
    return variant;
}

// Two sub-shaders; the first pass has ES3 and ES2 variants with keywords, a grab pass and a pass
// that uses another shader's pass follow.
ShaderDescription WriterTestShader()
{
    // The shader names three others: the fallback, the dependency's target and the shader of the
    // use pass. All three are in the fixture's written names, so a test that wants an unresolved
    // name has to add one itself.
    ShaderDescription shader;
    shader.name = "Writer/Lit";
    shader.fallbackName = "Writer/Fallback";
    SerializedProperty color;
    color.m_Name = "_Color";
    color.m_Description = "Colour";
    color.m_DefValue[0] = 1.0f;
    shader.properties.push_back(color);
    SerializedShaderDependency dependency;
    dependency.from = "Outline";
    dependency.to = "Writer/Outline";
    shader.dependencies.push_back(dependency);

    ShaderSubShaderDescription first;
    first.lod = 300;
    first.tags.push_back(ShaderTagDescription{"RenderType", "Opaque"});
    ShaderPassDescription lit;
    lit.name = "FORWARD";
    lit.tags.push_back(ShaderTagDescription{"LightMode", "ForwardBase"});
    lit.state.culling = SerializedShaderFloatValue(1.0f);
    ShaderProgramDescription vertex;
    vertex.kind = kShaderProgramVertex;
    // Order and keywords of these variants are what the tests count on. ES3 comes before ES2,
    // which fixes the order of the platforms. The three keyword sets all differ, so the writer
    // adds three Metal pairs, one to a set.
    vertex.variants.push_back(WriterVariant(kGpuProgramGLES3, "", "#version 300 es\n// es3 plain\n"));
    vertex.variants.push_back(WriterVariant(kGpuProgramGLES3, "FOG_EXP2 WRITER_SHINY", "#version 300 es\n// fog\n"));
    vertex.variants.push_back(WriterVariant(kGpuProgramGLES, "FOG_EXP2", "#version 100\n// es2 fog\n"));
    lit.programs.push_back(vertex);
    first.passes.push_back(lit);
    ShaderPassDescription grab;
    grab.type = kSerializedPassGrab;
    grab.textureName = "_Grabbed";
    first.passes.push_back(grab);
    shader.subShaders.push_back(first);

    ShaderSubShaderDescription second;
    second.lod = 100;
    ShaderPassDescription use;
    use.type = kSerializedPassUse;
    // The shader's own name has a slash in it, so the pass is the part after the last one: the
    // dependency test expects this to resolve to 'Writer/Used', id 502.
    use.useName = "Writer/Used/SHADOWCASTER";
    second.passes.push_back(use);
    shader.subShaders.push_back(second);
    return shader;
}

// Serializes the fields into memory with the same Transfer that ReadWriterFields runs in the other
// direction. A failed Finish is recorded as a test failure, but the bytes written so far are still
// returned.
std::vector<uint8_t> WriteWriterFields(ShaderAssetFieldsWithBlobs& fields)
{
    BlockMemoryCacheWriter cache(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(cache);
    fields.Transfer(transfer);
    EXPECT_TRUE(transfer.GetCursor().Finish());
    std::vector<uint8_t> bytes(static_cast<size_t>(cache.GetFileLength()));
    // data() of an empty vector may be null, so nothing is copied when nothing was written.
    if (!bytes.empty())
        cache.CopyTo(bytes.data());
    return bytes;
}

// True only if the transfer met no error and used up exactly the bytes given. With 100 bytes
// stored, a reader that stops at 96 fails here even without an error of its own, which catches a
// field that is written but not read.
bool ReadWriterFields(const std::vector<uint8_t>& bytes, ShaderAssetFields& fields)
{
    const uint8_t* block = bytes.data();
    // The whole vector is handed over as a single block: block size and total length are the same
    // number, so an array of one block pointer is enough. The reader works on the caller's bytes,
    // which have to stay alive until the cursor is closed.
    MemoryCacherReadBlocks reader(&block, bytes.size(), bytes.size());
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, bytes.size());
    fields.Transfer(transfer);
    const bool ok = !transfer.HasError();
    // Close stands left of the &&, so the cursor is closed after a failed transfer too.
    return transfer.GetCursor().Close() == bytes.size() && ok;
}

// The decompressed blob of the platform at index i of the stored arrays.
ShaderProgramBlobBytes DecompressWriterBlob(const ShaderAssetFieldsWithBlobs& fields, size_t i)
{
    // Every array pointer is moved to element i and given a count of one, so the selection has a
    // single candidate. The compressed blob is passed whole, because the offsets count from its
    // beginning and not from the platform's own range.
    ShaderPlatformBlobs blobs;
    blobs.platforms = &fields.platforms[i];
    blobs.platformCount = 1;
    blobs.offsets = &fields.offsets[i];
    blobs.offsetCount = 1;
    blobs.compressedLengths = &fields.compressedLengths[i];
    blobs.compressedLengthCount = 1;
    blobs.decompressedLengths = &fields.decompressedLengths[i];
    blobs.decompressedLengthCount = 1;
    blobs.compressedBlob = fields.compressedBlob.data();
    blobs.compressedBlobSize = fields.compressedBlob.size();
    ShaderProgramBlobBytes bytes;
    // The renderer is the same for each index; what decides the blob is the one-element platform
    // array.
    EXPECT_TRUE(SelectAndDecompressPlatformBlob(blobs, kGfxRendererNull, bytes));
    return bytes;
}

// Entries made by ReadBinarySubProgram go back through DeleteBinarySubProgram. Holding them in a
// unique_ptr with this deleter frees them also when a failed ASSERT leaves the test early.
struct SubProgramDeleter
{
    void operator()(SerializedSubProgram* sub) const { DeleteBinarySubProgram(sub); }
};
typedef std::unique_ptr<SerializedSubProgram, SubProgramDeleter> ReadSubProgram;

// Finds the entry's byte range in the blob's table and parses it. An index the table does not hold
// gives an empty pointer, which the callers check before use. Some callers pass a temporary blob
// and use the entry after it is gone, so an entry must not point into the blob it was read from.
ReadSubProgram ReadWriterEntry(const ShaderProgramBlobBytes& blob, uint32_t index)
{
    const ShaderProgramBlobTable table(blob.data(), blob.size());
    const uint8_t* first = nullptr;
    const uint8_t* end = nullptr;
    if (!table.GetEntry(index, first, end))
        return ReadSubProgram();
    return ReadSubProgram(ReadBinarySubProgram(first, end));
}

// Parses space-separated keyword names, so that the tests compare keyword sets and not their text.
ShaderKeywordSet WriterKeywords(const char* text)
{
    ShaderKeywordSet set;
    ParseShaderKeywordSet(text, set);
    return set;
}

// The length comes from the stored range and not from a terminator, so zero bytes inside the code
// are kept. Metal code needs this, as its entry point's name stands behind four leading bytes.
std::string WriterCode(const SerializedSubProgram& sub)
{
    return std::string(sub.m_Code.begin(), sub.m_Code.end());
}

// Gives the names WriterTestShader refers to the instance ids 501 to 503. They are the ids the
// dependency test expects, so a change here has to be made there as well.
class ShaderAssetWriter : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Written.Add("Writer/Fallback", 501);
        m_Written.Add("Writer/Used", 502);
        m_Written.Add("Writer/Outline", 503);
    }
    WrittenShaderNames m_Written;
};

// Checks the layout of the stored arrays first, then follows each sub-program of the parsed form
// into its blob. The described variants are compared with their source text, the Metal ones by
// type, keywords and entry point.
TEST_F(ShaderAssetWriter, EachVariantIsAnEntryOfItsPlatformsBlobWithItsCodeAndKeywords)
{
    ShaderAssetFieldsWithBlobs fields;
    ASSERT_TRUE(BuildShaderAssetFields(WriterTestShader(), m_Written, fields));

    // Parallel arrays, platforms in the order their first variant came (Metal's after the
    // described ones), each range inside.
    EXPECT_EQ((std::vector<uint32_t>{9, 5, 14}),
              std::vector<uint32_t>(fields.platforms.begin(), fields.platforms.end()));
    ASSERT_EQ(3u, fields.offsets.size());
    ASSERT_EQ(3u, fields.compressedLengths.size());
    ASSERT_EQ(3u, fields.decompressedLengths.size());
    // The ranges lie end to end without gaps. With compressed lengths of 100, 60 and 40 the
    // offsets would be 0, 100 and 160, and the blob 200 bytes long.
    EXPECT_EQ(0u, fields.offsets[0]);
    EXPECT_EQ(fields.compressedLengths[0], fields.offsets[1]);
    EXPECT_EQ(size_t(fields.offsets[1]) + fields.compressedLengths[1], fields.offsets[2]);
    EXPECT_EQ(fields.compressedBlob.size(), size_t(fields.offsets[2]) + fields.compressedLengths[2]);

    // Each keyword set's Metal pair joins the described variants: the vertex program in the
    // vertex kind, the fragment program in the fragment kind the pass now has.
    const SerializedPass& pass = fields.m_ParsedForm.m_SubShaders[0].m_Passes[0];
    EXPECT_EQ((1u << kShaderProgramVertex) | (1u << kShaderProgramFragment), pass.m_ProgramMask);
    const auto& subs = pass.m_Programs[kShaderProgramVertex].m_SubPrograms;
    const auto& fragmentSubs = pass.m_Programs[kShaderProgramFragment].m_SubPrograms;
    // Three described variants and three Metal vertex programs make six. The fragment kind has
    // only the Metal ones, so subs[3 + i] and fragmentSubs[i] are the two halves of one pair.
    ASSERT_EQ(6u, subs.size());
    ASSERT_EQ(3u, fragmentSubs.size());
    // The platform index is a position in the parallel arrays, not the platform's number. Blob
    // indices start again at 0 in each platform's blob, which is why the ES2 variant, third in the
    // pass, is entry 0.
    struct Expected
    {
        size_t platformIndex;
        uint32_t blobIndex;
        int type;
        const char* keywords;
        const char* code;
    };
    const Expected expected[] = {
        {0, 0, kGpuProgramGLES3, "", "#version 300 es\n// es3 plain\n"},
        {0, 1, kGpuProgramGLES3, "FOG_EXP2 WRITER_SHINY", "#version 300 es\n// fog\n"},
        {1, 0, kGpuProgramGLES, "FOG_EXP2", "#version 100\n// es2 fog\n"},
    };
    const ShaderProgramBlobBytes blobs[] = {DecompressWriterBlob(fields, 0), DecompressWriterBlob(fields, 1)};
    EXPECT_EQ(2u, ShaderProgramBlobTable(blobs[0].data(), blobs[0].size()).GetEntryCount());
    EXPECT_EQ(1u, ShaderProgramBlobTable(blobs[1].data(), blobs[1].size()).GetEntryCount());
    for (size_t i = 0; i < 3; ++i)
    {
        const Expected& e = expected[i];
        EXPECT_EQ(e.blobIndex, subs[i].m_BlobIndex) << i;
        EXPECT_EQ(e.type, subs[i].m_GpuProgramType) << i;
        EXPECT_TRUE(subs[i].m_KeywordSet == WriterKeywords(e.keywords)) << i;
        EXPECT_TRUE(subs[i].m_Code.empty()) << "the code lives in the blob";
        ReadSubProgram entry = ReadWriterEntry(blobs[e.platformIndex], e.blobIndex);
        ASSERT_NE(nullptr, entry) << i;
        EXPECT_EQ(e.type, entry->m_GpuProgramType) << i;
        EXPECT_EQ(e.code, WriterCode(*entry)) << i;
        EXPECT_TRUE(entry->m_KeywordSet == WriterKeywords(e.keywords)) << i;
        EXPECT_TRUE(entry->m_VectorParams.empty() && entry->m_ConstantBuffers.empty() && entry->m_TextureParams.empty())
            << "the device reflects the uniforms";
    }
    const ShaderProgramBlobBytes metal = DecompressWriterBlob(fields, 2);
    EXPECT_EQ(6u, ShaderProgramBlobTable(metal.data(), metal.size()).GetEntryCount());
    // One for each pair, in the order in which the described variants first used the set.
    const char* metalKeywords[] = {"", "FOG_EXP2 WRITER_SHINY", "FOG_EXP2"};
    for (uint32_t i = 0; i < 3; ++i)
    {
        const SerializedSubProgram* pair[] = {&subs[3 + i], &fragmentSubs[i]};
        const int types[] = {kGpuProgramMetalVS, kGpuProgramMetalFS};
        const char* entryPoints[] = {"vertexMain", "fragmentMain"};
        for (uint32_t stage = 0; stage < 2; ++stage)
        {
            EXPECT_EQ(types[stage], pair[stage]->m_GpuProgramType) << i;
            // The stages of a pair are neighbours in the blob, vertex first: pair 1 has its vertex
            // program at entry 2 and its fragment program at entry 3.
            EXPECT_EQ(2 * i + stage, pair[stage]->m_BlobIndex) << i;
            EXPECT_TRUE(pair[stage]->m_KeywordSet == WriterKeywords(metalKeywords[i])) << i;
            ReadSubProgram entry = ReadWriterEntry(metal, pair[stage]->m_BlobIndex);
            ASSERT_NE(nullptr, entry) << i;
            EXPECT_EQ(types[stage], entry->m_GpuProgramType) << i;
            const std::string code = WriterCode(*entry);
            // Has to stop the test when it fails: with fewer than four bytes, the pointer taken
            // below would lie beyond the string's end.
            ASSERT_GT(code.size(), 4u);
            // Building the string from a char pointer ends it at the first zero byte, so only the
            // name is compared and not what may follow it.
            EXPECT_EQ(entryPoints[stage], std::string(code.c_str() + 4)) << "the entry point after the offset";
        }
    }
}

TEST_F(ShaderAssetWriter, TheParsedFormKeepsTheDescribedShaderAndItsStates)
{
    ShaderAssetFieldsWithBlobs fields;
    ASSERT_TRUE(BuildShaderAssetFields(WriterTestShader(), m_Written, fields));
    const SerializedShader& parsed = fields.m_ParsedForm;
    EXPECT_EQ("Writer/Lit", parsed.m_Name);
    EXPECT_EQ("Writer/Fallback", parsed.m_FallbackName);
    ASSERT_EQ(1u, parsed.m_PropInfo.m_Props.size());
    EXPECT_EQ("_Color", parsed.m_PropInfo.m_Props[0].m_Name);
    ASSERT_EQ(2u, parsed.m_SubShaders.size());
    const SerializedSubShader& first = parsed.m_SubShaders[0];
    EXPECT_EQ(300, first.m_LOD);
    // Tags are stored as ids, the key as well as the value, so both names are looked up before
    // comparing.
    EXPECT_EQ(GetShaderTagID("Opaque"), first.m_Tags.tags.at(GetShaderTagID("RenderType")));
    ASSERT_EQ(2u, first.m_Passes.size());
    EXPECT_EQ("FORWARD", first.m_Passes[0].m_Name);
    // The description sets the name on the pass alone; the writer has to copy it into the state
    // too.
    EXPECT_EQ("FORWARD", first.m_Passes[0].m_State.m_Name);
    EXPECT_EQ(1.0f, first.m_Passes[0].m_State.culling.val);
    EXPECT_EQ(GetShaderTagID("ForwardBase"), first.m_Passes[0].m_Tags.tags.at(GetShaderTagID("LightMode")));
    EXPECT_EQ(kSerializedPassGrab, first.m_Passes[1].m_Type);
    EXPECT_EQ("_Grabbed", first.m_Passes[1].m_TextureName);
    // A grab pass describes no programs, so no kind's bit is set.
    EXPECT_EQ(0u, first.m_Passes[1].m_ProgramMask);
    EXPECT_EQ(100, parsed.m_SubShaders[1].m_LOD);
    EXPECT_EQ("Writer/Used/SHADOWCASTER", parsed.m_SubShaders[1].m_Passes[0].m_UseName);
    EXPECT_TRUE(fields.m_ShaderIsBaked);
}

// Adds three awkward references to the standard shader: a name it already has as fallback, its own
// name, and one that is not among the written names. None of them makes the build fail.
TEST_F(ShaderAssetWriter, TheShadersItNamesAreItsDependenciesWhenWrittenToo)
{
    ShaderDescription shader = WriterTestShader();
    // Named twice (fallback and dependency), itself, and one not written.
    SerializedShaderDependency again;
    again.from = "Base";
    again.to = "Writer/Fallback";
    shader.dependencies.push_back(again);
    SerializedShaderDependency self;
    self.from = "Self";
    self.to = "Writer/Lit";
    shader.dependencies.push_back(self);
    SerializedShaderDependency missing;
    missing.from = "Gone";
    missing.to = "Writer/Missing";
    shader.dependencies.push_back(missing);

    // Capturing starts before the build, since the message about the unresolved name is printed
    // during it.
    ConsoleCapture console;
    ShaderAssetFieldsWithBlobs fields;
    ASSERT_TRUE(BuildShaderAssetFields(shader, m_Written, fields));
    std::vector<int32_t> ids;
    for (const PPtr<Shader>& dependency : fields.m_Dependencies)
        ids.push_back(dependency.GetInstanceID());
    // The use pass's shader comes first, then the fallback, then the listed dependencies. The
    // repeated fallback appears once, in the fallback's place ahead of 503, and the shader itself
    // is left out.
    EXPECT_EQ((std::vector<int32_t>{502, 501, 503}), ids);
    EXPECT_TRUE(
        console.Contains("Shader 'Writer/Lit' names the shader 'Writer/Missing', which is not written with it."))
        << console.Text();
}

// Each case puts one bad value into an otherwise minimal shader. The build must return false and
// name the value on the console.
TEST_F(ShaderAssetWriter, ADescriptionItCannotWriteIsRefusedWithItsReason)
{
    struct Case
    {
        int kind;
        int type;
        const char* code;
        const char* message;
    };
    // The kinds tried are the two just outside the valid range: 0, and the slot count, which the
    // message shows as 6. Valid kinds are therefore 1 to 5.
    const Case cases[] = {
        {kShaderProgramVertex, 1, "x", "Shader 'Writer/Bad': no platform takes programs of GPU program type 1."},
        {kShaderProgramVertex, 99, "x", "no platform takes programs of GPU program type 99."},
        {0, kGpuProgramGLES3, "x", "Shader 'Writer/Bad': program kind 0 is none of vertex to domain."},
        {kShaderProgramSlotCount, kGpuProgramGLES3, "x", "program kind 6 is none of vertex to domain."},
    };
    for (const Case& c : cases)
    {
        ShaderDescription shader;
        shader.name = "Writer/Bad";
        ShaderProgramDescription program;
        program.kind = c.kind;
        program.variants.push_back(WriterVariant(c.type, "", c.code));
        ShaderPassDescription pass;
        pass.programs.push_back(program);
        ShaderSubShaderDescription sub;
        sub.passes.push_back(pass);
        shader.subShaders.push_back(sub);
        // A new capture for each case, so that a message printed for an earlier one cannot satisfy
        // the check.
        ConsoleCapture console;
        ShaderAssetFieldsWithBlobs fields;
        EXPECT_FALSE(BuildShaderAssetFields(shader, m_Written, fields)) << c.message;
        EXPECT_TRUE(console.Contains(c.message)) << console.Text();
    }
}

// Reads the same bytes once for each renderer. The file carries the blobs of all three platforms,
// and the reader must end up with exactly the one its device runs, already decompressed.
TEST_F(ShaderAssetWriter, AStoredShaderReadsBackWithTheBlobOfTheRunningRenderer)
{
    ShaderAssetFieldsWithBlobs fields;
    ASSERT_TRUE(BuildShaderAssetFields(WriterTestShader(), m_Written, fields));
    const std::vector<uint8_t> bytes = WriteWriterFields(fields);
    struct Case
    {
        GfxRendererType renderer;
        size_t platformIndex;
    };
    // The index is the position of the renderer's platform in the stored arrays, following the
    // order 9, 5, 14 checked above.
    const Case cases[] = {{kGfxRendererOpenGLES3x, 0}, {kGfxRendererOpenGLES20, 1}, {kGfxRendererMetal, 2}};
    for (const Case& c : cases)
    {
        VariantTestDevice device(c.renderer);
        ShaderAssetFields read;
        ConsoleCapture console;
        {
            // The device only has to be current during the read, where the blob is chosen. The
            // fields are declared outside this block so that they can be checked after it.
            VariantTestDeviceScope scope(device);
            ASSERT_TRUE(ReadWriterFields(bytes, read)) << console.Text();
        }
        EXPECT_TRUE(console.Text().empty()) << console.Text();
        EXPECT_EQ(DecompressWriterBlob(fields, c.platformIndex), read.m_ProgramBlob) << c.renderer;
        // The keywords are names in the file, sets again once read.
        const auto& subs = read.m_ParsedForm.m_SubShaders[0].m_Passes[0].m_Programs[kShaderProgramVertex].m_SubPrograms;
        ASSERT_EQ(6u, subs.size());
        EXPECT_TRUE(subs[1].m_KeywordSet == WriterKeywords("FOG_EXP2 WRITER_SHINY"));
        EXPECT_EQ(3u, read.m_Dependencies.size());
        EXPECT_TRUE(read.m_ShaderIsBaked);
    }
}

// What the Metal device does not reflect reads back from the stored entries: channels, the
// constant buffer with its values' offsets and binding, the textures with their samplers.
TEST_F(ShaderAssetWriter, AStoredShadersMetalEntriesReadBackWithTheirParameterRecords)
{
    ShaderDescription shader;
    shader.name = "Writer/MetalRecords";
    shader.subShaders.emplace_back();
    shader.subShaders.back().passes.emplace_back();
    // One ES3 source holds both stages, divided by the VERTEX and FRAGMENT sections. The records
    // checked below all come from its declarations: two attributes, a matrix and a float for the
    // vertex stage, a colour and a texture for the fragment stage.
    AddLinkedProgramVariant(shader.subShaders.back().passes.back(), kGpuProgramGLES3, "",
                            "#version 300 es\n#ifdef VERTEX\nin highp vec4 _glesVertex;\n"
                            "in highp vec4 _glesMultiTexCoord0;\nuniform highp mat4 virel_MatrixVP;\n"
                            "uniform highp float _Scale;\nout highp vec2 uv;\n"
                            "void main() { gl_Position = virel_MatrixVP * _glesVertex * _Scale; "
                            "uv = _glesMultiTexCoord0.xy; }\n#endif\n"
                            "#ifdef FRAGMENT\nprecision mediump float;\nuniform vec4 _Color;\n"
                            "uniform sampler2D _MainTex;\nin highp vec2 uv;\nout vec4 fragColor;\n"
                            "void main() { fragColor = texture(_MainTex, uv) * _Color; }\n#endif\n");
    ShaderAssetFieldsWithBlobs fields;
    ASSERT_TRUE(BuildShaderAssetFields(shader, m_Written, fields));
    const std::vector<uint8_t> bytes = WriteWriterFields(fields);
    VariantTestDevice device(kGfxRendererMetal);
    ShaderAssetFields read;
    {
        VariantTestDeviceScope scope(device);
        ASSERT_TRUE(ReadWriterFields(bytes, read));
    }
    const SerializedPass& pass = read.m_ParsedForm.m_SubShaders[0].m_Passes[0];
    // Index 0 is the described ES3 variant in both kinds, so the translated Metal program is at 1.
    // The type checks below guard that assumption.
    const SerializedSubProgram& vertexSub = pass.m_Programs[kShaderProgramVertex].m_SubPrograms[1];
    const SerializedSubProgram& fragmentSub = pass.m_Programs[kShaderProgramFragment].m_SubPrograms[1];
    ASSERT_EQ(kGpuProgramMetalVS, vertexSub.m_GpuProgramType);
    ASSERT_EQ(kGpuProgramMetalFS, fragmentSub.m_GpuProgramType);

    // Taken from the blob the read produced, not from the fields that were written, so the records
    // have been through storage and decompression.
    ReadSubProgram vertex = ReadWriterEntry(read.m_ProgramBlob, vertexSub.m_BlobIndex);
    ASSERT_NE(nullptr, vertex);
    ASSERT_EQ(2u, vertex->m_Channels.m_Channels.size());
    EXPECT_EQ(kShaderChannelVertex, vertex->m_Channels.m_Channels[0].source);
    // Targets are the input slot plus 12: the position in slot 0 gives 12, the texture coordinate
    // in slot 3 gives 15.
    EXPECT_EQ(12, vertex->m_Channels.m_Channels[0].target);
    EXPECT_EQ(kShaderChannelTexCoord0, vertex->m_Channels.m_Channels[1].source);
    EXPECT_EQ(15, vertex->m_Channels.m_Channels[1].target) << "attribute 3 is input slot 3";
    EXPECT_TRUE(vertex->m_VectorParams.empty() && vertex->m_MatrixParams.empty()) << "no values outside buffers";
    ASSERT_EQ(1u, vertex->m_ConstantBuffers.size());
    const ConstantBuffer& vertexBuffer = vertex->m_ConstantBuffers[0];
    EXPECT_EQ("VirelConstants", vertexBuffer.m_Name);
    // The matrix takes bytes 0 to 63 and the float 64 to 67. The size is then rounded up to the
    // matrix's alignment of 16, which makes 80.
    EXPECT_EQ(80, vertexBuffer.m_Size);
    ASSERT_EQ(1u, vertexBuffer.m_MatrixParams.size());
    EXPECT_EQ("virel_MatrixVP", vertexBuffer.m_MatrixParams[0].m_Name);
    EXPECT_EQ(0, vertexBuffer.m_MatrixParams[0].m_Index);
    EXPECT_EQ(4, vertexBuffer.m_MatrixParams[0].m_RowCount);
    ASSERT_EQ(1u, vertexBuffer.m_VectorParams.size());
    EXPECT_EQ("_Scale", vertexBuffer.m_VectorParams[0].m_Name);
    EXPECT_EQ(64, vertexBuffer.m_VectorParams[0].m_Index);
    // For vectors this is the number of components: 1 for the float here, 4 for the fragment
    // stage's vec4.
    EXPECT_EQ(1, vertexBuffer.m_VectorParams[0].m_Dim);
    ASSERT_EQ(1u, vertex->m_ConstantBufferBindings.size());
    EXPECT_EQ("VirelConstants", vertex->m_ConstantBufferBindings[0].m_Name);
    EXPECT_EQ(0, vertex->m_ConstantBufferBindings[0].m_Index);
    EXPECT_TRUE(vertex->m_TextureParams.empty());

    ReadSubProgram fragment = ReadWriterEntry(read.m_ProgramBlob, fragmentSub.m_BlobIndex);
    ASSERT_NE(nullptr, fragment);
    EXPECT_TRUE(fragment->m_Channels.m_Channels.empty());
    ASSERT_EQ(1u, fragment->m_ConstantBuffers.size());
    // A single vec4 of four 4-byte floats. The fragment stage has a buffer of its own, so its
    // offsets begin at 0 again.
    EXPECT_EQ(16, fragment->m_ConstantBuffers[0].m_Size);
    ASSERT_EQ(1u, fragment->m_ConstantBuffers[0].m_VectorParams.size());
    EXPECT_EQ("_Color", fragment->m_ConstantBuffers[0].m_VectorParams[0].m_Name);
    EXPECT_EQ(0, fragment->m_ConstantBuffers[0].m_VectorParams[0].m_Index);
    EXPECT_EQ(4, fragment->m_ConstantBuffers[0].m_VectorParams[0].m_Dim);
    ASSERT_EQ(1u, fragment->m_TextureParams.size());
    EXPECT_EQ("_MainTex", fragment->m_TextureParams[0].m_Name);
    EXPECT_EQ(0, fragment->m_TextureParams[0].m_Index);
    EXPECT_EQ(0, fragment->m_TextureParams[0].m_SamplerIndex);
    EXPECT_EQ(2, fragment->m_TextureParams[0].m_Dim);
}

// Built with an empty table of written names, since this test looks only at programs. Both stages
// are searched for in one entry because the ES code is a single source with a section for each.
TEST(BuiltinShaders, TheErrorShaderHasOneMagentaProgramForOpenGLES3AndOne2)
{
    ShaderAssetFieldsWithBlobs fields;
    ASSERT_TRUE(BuildShaderAssetFields(MakeErrorShaderDescription(), WrittenShaderNames(), fields));
    EXPECT_EQ("Hidden/InternalErrorShader", fields.m_ParsedForm.m_Name);
    // A pass needs both kinds: the fragment one holds the same variants without code.
    const SerializedPass& pass = fields.m_ParsedForm.m_SubShaders[0].m_Passes[0];
    EXPECT_EQ((1u << kShaderProgramVertex) | (1u << kShaderProgramFragment), pass.m_ProgramMask);
    ASSERT_EQ(3u, pass.m_Programs[kShaderProgramFragment].m_SubPrograms.size());
    // The fragment variant has its own entry after the vertex one, so within the ES3 blob the
    // vertex program is entry 0 and the fragment program entry 1.
    EXPECT_EQ(1u, pass.m_Programs[kShaderProgramFragment].m_SubPrograms[0].m_BlobIndex);
    EXPECT_EQ(kGpuProgramMetalFS, pass.m_Programs[kShaderProgramFragment].m_SubPrograms[2].m_GpuProgramType);
    EXPECT_EQ((std::vector<uint32_t>{9, 5, 14}),
              std::vector<uint32_t>(fields.platforms.begin(), fields.platforms.end()));
    // In the order of the platforms above, so that i serves as both the blob's index and the
    // type's.
    const int types[] = {kGpuProgramGLES3, kGpuProgramGLES};
    for (size_t i = 0; i < 2; ++i)
    {
        ReadSubProgram entry = ReadWriterEntry(DecompressWriterBlob(fields, i), 0);
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(types[i], entry->m_GpuProgramType);
        const std::string code = WriterCode(*entry);
        for (const char* part :
             {"#ifdef VERTEX", "#ifdef FRAGMENT", "virel_ObjectToWorld", "virel_MatrixVP", "vec4(1.0, 0.0, 1.0, 1.0)"})
            EXPECT_NE(std::string::npos, code.find(part)) << part;
    }
}
// Pass n of the clear shader writes what the clear flags n name and keeps the rest.
TEST(BuiltinShaders, TheClearShaderHasAPassForEachCombinationOfClearFlags)
{
    // The pass index is itself the set of flags: bit 1 goes with the colour mask, bit 2 with depth
    // writing, bit 4 with the stencil. Pass 5 is 1 + 4, so it has colour mask 15, no depth write,
    // stencil write mask 255 and stencil pass operation 2.
    ShaderAssetFieldsWithBlobs fields;
    ASSERT_TRUE(BuildShaderAssetFields(MakeClearShaderDescription(), WrittenShaderNames(), fields));
    EXPECT_EQ("Hidden/InternalClear", fields.m_ParsedForm.m_Name);
    ASSERT_EQ(1u, fields.m_ParsedForm.m_SubShaders.size());
    const auto& passes = fields.m_ParsedForm.m_SubShaders[0].m_Passes;
    ASSERT_EQ(size_t(kClearShaderPassCount), passes.size());
    for (int flags = 0; flags < kClearShaderPassCount; ++flags)
    {
        // Adds the flags to a failure's message, as the checks below read the same for every pass.
        SCOPED_TRACE(flags);
        const SerializedShaderState& state = passes[size_t(flags)].m_State;
        EXPECT_EQ((flags & 1) != 0 ? 15.0f : 0.0f, state.rtBlend[0].colMask.val);
        EXPECT_EQ((flags & 2) != 0 ? 1.0f : 0.0f, state.zWrite.val);
        // Depth test, culling and stencil comparison do not depend on the flags; only what is
        // written changes from pass to pass.
        EXPECT_EQ(8.0f, state.zTest.val);
        EXPECT_EQ(0.0f, state.culling.val);
        EXPECT_EQ((flags & 4) != 0 ? 255.0f : 0.0f, state.stencilWriteMask.val);
        EXPECT_EQ(8.0f, state.stencilOp.comp.val);
        EXPECT_EQ((flags & 4) != 0 ? 2.0f : 0.0f, state.stencilOp.pass.val);
        // OpenGL ES 3 and 2, and the Metal program.
        EXPECT_EQ(3u, passes[size_t(flags)].m_Programs[kShaderProgramVertex].m_SubPrograms.size());
    }
    // Still three platforms however many passes there are: the programs of all passes share one
    // blob for each platform.
    EXPECT_EQ((std::vector<uint32_t>{9, 5, 14}),
              std::vector<uint32_t>(fields.platforms.begin(), fields.platforms.end()));
    for (size_t i = 0; i < 2; ++i)
    {
        // Looks at the first entry of the two ES blobs only; the loop above has already counted
        // the variants of each pass.
        ReadSubProgram entry = ReadWriterEntry(DecompressWriterBlob(fields, i), 0);
        ASSERT_NE(nullptr, entry);
        const std::string code = WriterCode(*entry);
        for (const char* part : {"_glesVertex", "_glesColor", "virel_MatrixVP", "colour"})
            EXPECT_NE(std::string::npos, code.find(part)) << part;
    }
}
} // namespace
