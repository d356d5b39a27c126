// The Metal programs the shader writer derives from the OpenGL ES ones: every built-in and game
// shader's programs compile through the Metal kit, their stored constant records give the
// offsets and strides the compiled code reads, their inputs are channels and outputs of the
// vertex stage; the layout of each value type, the preprocessor's branches and macros, and the
// constructs the translation refuses with their reason.
#include "Kits/Metal/MTLFunction.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/Testing/MTLTestDevice.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Shaders/ShaderAssetFields.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "Tools/DataBuilder/DeferredResources.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/GameShaders.h"
#include "Tools/DataBuilder/MetalProgramTranslator.h"
#include "Tools/DataBuilder/ProbeShaders.h"
#include "Tools/DataBuilder/ShaderAssetWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Checks translated Metal programs by two routes. One builds whole shaders, unpacks their Metal
// blob, reads each stored entry back and compiles its source; the other hands GLSL ES text
// straight to TranslateGLSLESToMetal and inspects the result or the refusal. Both compile through
// CompiledStage, and ReadConstantMembers then takes the constant layout out of the compiled
// SPIR-V, so the recorded offsets are compared with what the code itself reads. The device has to
// outlive the compiled stages, which is why each test declares it first.
const uint32_t kMetalPlatform = 14;

// What a compiled function's code says of its constant buffer: each member's offset and, for
// arrays, the stride, by member name.
struct SpirvMember
{
    // Byte offset from the start of the constant buffer; stays 0 when the module gives the member
    // no offset decoration.
    uint32_t offset = 0;
    // Bytes between two elements; 0 means the member's type has no stride decoration, as for a
    // plain vector.
    uint32_t arrayStride = 0;
};

// SPIR-V packs a string into words with the first character in the lowest byte, so the word
// 0x00006261 reads as "ab". Reading stops at the first zero byte, or after count words if there is
// none.
std::string SpirvString(const uint32_t* words, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        for (int shift = 0; shift < 32; shift += 8)
        {
            const char c = static_cast<char>((words[i] >> shift) & 0xFFu);
            if (c == '\0')
                return text;
            text += c;
        }
    return text;
}

// Walks the module once to collect names, offsets, strides and struct types by id, and joins them
// only afterwards, because SPIR-V places names and decorations ahead of the types they refer to. A
// module without the constant buffer's name gives an empty map.
std::map<std::string, SpirvMember> ReadConstantMembers(const std::vector<uint32_t>& spirv)
{
    // Opcode and decoration numbers from the SPIR-V specification, limited to the instructions
    // needed here; the walk steps over the rest.
    enum
    {
        kOpName = 5,
        kOpMemberName = 6,
        kOpTypeStruct = 30,
        kOpDecorate = 71,
        kOpMemberDecorate = 72,
        kDecorationArrayStride = 6,
        kDecorationOffset = 35
    };
    // Zero is no valid SPIR-V id, so it stands for "not found" and matches no struct below.
    uint32_t block = 0;
    std::map<uint32_t, std::vector<uint32_t>> structMembers;
    // Keyed by the id of the array type, not by the struct member: SPIR-V decorates the type with
    // its stride.
    std::map<uint32_t, uint32_t> strides;
    std::map<uint32_t, std::string> names;
    std::map<std::pair<uint32_t, uint32_t>, std::string> allMemberNames;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> allMemberOffsets;
    // The first five words are the module header; instructions start behind it.
    for (size_t at = 5; at < spirv.size();)
    {
        // The high half of an instruction's first word is its length in words, that first word
        // included; the low half is the opcode.
        const uint32_t count = spirv[at] >> 16;
        const uint32_t opcode = spirv[at] & 0xFFFFu;
        // A length of zero would keep the loop on the same word for ever, and one past the end
        // would read outside the module. Either ends the walk with what has been collected so far.
        if (count == 0 || at + count > spirv.size())
            break;
        // Operands start after the length word, so an instruction of count words has count - 1 of
        // them. A name spends one on its target id, leaving count - 2 words of text; a member name
        // also spends one on the member index, leaving count - 3.
        const uint32_t* operands = &spirv[at + 1];
        if (opcode == kOpName && count >= 3)
            names[operands[0]] = SpirvString(operands + 1, count - 2);
        else if (opcode == kOpMemberName && count >= 4)
            allMemberNames[{operands[0], operands[1]}] = SpirvString(operands + 2, count - 3);
        else if (opcode == kOpMemberDecorate && count >= 5 && operands[2] == kDecorationOffset)
            allMemberOffsets[{operands[0], operands[1]}] = operands[3];
        else if (opcode == kOpDecorate && count >= 4 && operands[1] == kDecorationArrayStride)
            strides[operands[0]] = operands[2];
        else if (opcode == kOpTypeStruct)
            structMembers[operands[0]] = std::vector<uint32_t>(operands + 1, operands + count - 1);
        at += count;
    }
    // The buffer is recognised by its name, since ids differ from one compilation to the next.
    // Should several ids carry the name, the highest is taken, as the map is ordered by id.
    for (const auto& name : names)
        if (name.second == kMetalConstantBufferName)
            block = name.first;
    std::map<std::string, SpirvMember> members;
    for (const auto& name : allMemberNames)
    {
        if (name.first.first != block)
            continue;
        SpirvMember member;
        // The subscript adds a zero offset for a member that has none, so the lookup cannot fail.
        member.offset = allMemberOffsets[name.first];
        const std::vector<uint32_t>& types = structMembers[block];
        if (name.first.second < types.size())
        {
            // Goes from the member's index to its type id and from there to the stride; a type
            // with no entry leaves arrayStride at 0.
            const auto stride = strides.find(types[name.first.second]);
            if (stride != strides.end())
                member.arrayStride = stride->second;
        }
        members[name.second] = member;
    }
    return members;
}

// One compiled Metal program, released at the end of the scope.
struct CompiledStage
{
    // Failure is not reported here: function stays null when either step fails, and the caller
    // asserts on it with Reason() as the message.
    CompiledStage(MTLDevice* device, const std::string& source, const char* entryPoint)
    {
        library = device->NewLibraryWithSource(source.data(), source.size(), nullptr, &error);
        if (library != nullptr)
            function = library->NewFunctionWithName(entryPoint);
    }
    // Each pointer is released only if it was obtained, so a stage whose compilation failed is
    // released as well. The function goes before the library it came from.
    ~CompiledStage()
    {
        if (function != nullptr)
            function->Release();
        if (library != nullptr)
            library->Release();
        if (error != nullptr)
            error->Release();
    }
    // A copy would hold the same three pointers and release them a second time.
    CompiledStage(const CompiledStage&) = delete;
    CompiledStage& operator=(const CompiledStage&) = delete;
    std::string Reason() const { return error != nullptr ? error->localizedFailureReason : std::string(); }

    MTLLibrary* library = nullptr;
    MTLFunction* function = nullptr;
    MTLCompileError* error = nullptr;
};

// The stride ApplyParameters writes an array's elements in.
uint32_t WrittenStride(bool matrix, int columns)
{
    // Scalars are packed and all other vectors take a full 16-byte slot. For example, d[3] at
    // offset 40 has its elements at 40, 44 and 48, while f[2] at 128 has them at 128 and 144.
    return matrix ? 64u : columns == 1 ? 4u : 16u;
}

// Every value record of the stored entry names a member the code reads at the record's offset.
void ExpectRecordsMatchCode(const SerializedSubProgram& entry, const MTLFunction& function, const std::string& what)
{
    // The expected side comes from the compiled code alone, so a mistake shared by the
    // translator's source and its records cannot hide here unless the compiler agrees with it.
    const std::map<std::string, SpirvMember> members = ReadConstantMembers(function.GetSpirv());
    size_t records = 0;
    for (const ConstantBuffer& buffer : entry.m_ConstantBuffers)
    {
        EXPECT_EQ(std::string(kMetalConstantBufferName), buffer.m_Name.c_str()) << what;
        // The assertion inside leaves only this lambda, so one missing member does not keep the
        // other records from being checked.
        auto check = [&](const core::string& name, int index, int arraySize, bool matrix, int columns)
        {
            // Counted ahead of the lookup, so that a record without a member still enters the
            // total compared at the end.
            ++records;
            const auto found = members.find(std::string(name.c_str()));
            ASSERT_NE(members.end(), found) << what << ": " << name.c_str();
            EXPECT_EQ(uint32_t(index), found->second.offset) << what << ": " << name.c_str();
            // The value has to end within the buffer: a three-component vector at 16 needs a size
            // of at least 28, and a matrix at 64 at least 128.
            EXPECT_LE(uint32_t(index) + (matrix ? 64u : 4u * uint32_t(columns)), uint32_t(buffer.m_Size))
                << what << ": " << name.c_str();
            if (arraySize != 0)
            {
                // Compared for arrays only, because a single value has no stride in the code and
                // would read as 0.
                EXPECT_EQ(WrittenStride(matrix, columns), found->second.arrayStride) << what << ": " << name.c_str();
            }
        };
        for (const VectorParameter& vector : buffer.m_VectorParams)
            check(vector.m_Name, vector.m_Index, vector.m_ArraySize, false, vector.m_Dim);
        for (const MatrixParameter& matrix : buffer.m_MatrixParams)
            check(matrix.m_Name, matrix.m_Index, matrix.m_ArraySize, true, 4);
    }
    // The lookups above go from record to member; equal totals cover the other direction and
    // reveal a member the code declares but no record would fill.
    EXPECT_EQ(members.size(), records) << what << ": every member has its record";
}

struct MetalSubProgramDeleter
{
    void operator()(SerializedSubProgram* sub) const { DeleteBinarySubProgram(sub); }
};
// Owns what ReadBinarySubProgram returns and frees it through DeleteBinarySubProgram, also when an
// assertion leaves the test early.
typedef std::unique_ptr<SerializedSubProgram, MetalSubProgramDeleter> MetalReadSubProgram;

// Gathers the descriptions made one by one, then those of the built-in and game tables. A shader
// added to one of the tables is covered without a change here; one with a Make function of its own
// has to be added to the list.
std::vector<ShaderDescription> EveryWrittenShader()
{
    std::vector<ShaderDescription> shaders = {MakeErrorShaderDescription(),
                                              MakeClearShaderDescription(),
                                              MakeScreenSpaceShadowsShaderDescription(),
                                              MakeDepthNormalsShaderDescription(),
                                              MakeDeferredShadingShaderDescription(),
                                              MakeStencilWriteShaderDescription(),
                                              MakePrePassLightingShaderDescription(),

                                              MakeDeferredReflectionsShaderDescription(),
                                              MakeCombineDepthNormalsShaderDescription(),
                                              MakeMotionVectorsShaderDescription()};
    // The shadow caster is available as a bare pass, so it is wrapped in a shader with one
    // subshader to go through the same writer as the others.
    ShaderDescription casters;
    casters.name = "Test/Casters";
    casters.subShaders.emplace_back();
    casters.subShaders.back().passes.push_back(MakeShadowCasterPass());
    shaders.push_back(casters);
    // Each table getter overwrites count with its own length, so every loop has to run before the
    // next getter is called.
    size_t count = 0;
    const BuiltinResourceShader* blits = GetBuiltinBlitShaders(count);
    for (size_t i = 0; i < count; ++i)
        shaders.push_back(blits[i].describe());
    const BuiltinResourceShader* guiShaders = GetBuiltinGUIShaders(count);
    for (size_t i = 0; i < count; ++i)
        shaders.push_back(guiShaders[i].describe());
    const BuiltinResourceShader* probes = GetBuiltinProbeShaders(count);
    for (size_t i = 0; i < count; ++i)
        shaders.push_back(probes[i].describe());
    const BuiltinSkyboxShader* skies = GetBuiltinSkyboxShaders(count);
    for (size_t i = 0; i < count; ++i)
        shaders.push_back(skies[i].describe());
    const GameShader* game = GetGameShaders(count);
    for (size_t i = 0; i < count; ++i)
        shaders.push_back(game[i].describe());
    return shaders;
}

TEST(MetalProgramTranslation, EveryBuiltinAndGameShaderStoresMetalProgramsThatCompileAndReadTheirRecords)
{
    MTLTestDevice test;
    ASSERT_NE(nullptr, test.device);
    // Empty: no other shader counts as written, hence the warnings captured below.
    const WrittenShaderNames written;
    ConsoleCapture console; // names not written with the shader are warned about
    size_t programs = 0;
    for (const ShaderDescription& description : EveryWrittenShader())
    {
        const std::string name = description.name.c_str();
        ShaderAssetFieldsWithBlobs fields;
        ASSERT_TRUE(BuildShaderAssetFields(description, written, fields)) << name;
        // Starts one past the last index to mean "not found"; the assertion after the loop turns
        // that into a failure.
        size_t platform = fields.platforms.size();
        for (size_t i = 0; i < fields.platforms.size(); ++i)
            if (fields.platforms[i] == kMetalPlatform)
                platform = i;
        ASSERT_LT(platform, fields.platforms.size()) << name << " has Metal programs";
        ShaderPlatformBlobs blobs;
        // Narrows the per-platform arrays to the Metal element, which is why all four counts are
        // 1, while the compressed bytes are passed whole. These are pointers into fields, which
        // must stay alive until the blob is unpacked.
        blobs.platforms = &fields.platforms[platform];
        blobs.offsets = &fields.offsets[platform];
        blobs.compressedLengths = &fields.compressedLengths[platform];
        blobs.decompressedLengths = &fields.decompressedLengths[platform];
        blobs.platformCount = blobs.offsetCount = blobs.compressedLengthCount = blobs.decompressedLengthCount = 1;
        blobs.compressedBlob = fields.compressedBlob.data();
        blobs.compressedBlobSize = fields.compressedBlob.size();
        ShaderProgramBlobBytes blob;
        ASSERT_TRUE(SelectAndDecompressPlatformBlob(blobs, kGfxRendererMetal, blob)) << name;
        const ShaderProgramBlobTable table(blob.data(), blob.size());

        for (const SerializedSubShader& sub : fields.m_ParsedForm.m_SubShaders)
            for (const SerializedPass& pass : sub.m_Passes)
            {
                const auto& vertexSubs = pass.m_Programs[kShaderProgramVertex].m_SubPrograms;
                const auto& fragmentSubs = pass.m_Programs[kShaderProgramFragment].m_SubPrograms;
                for (const SerializedSubProgram& vertexSub : vertexSubs)
                {
                    // A pass lists the programs of its other graphics devices beside the Metal
                    // ones; those are skipped.
                    if (vertexSub.m_GpuProgramType != kGpuProgramMetalVS)
                        continue;
                    // The fragment variant of the same keywords.
                    const SerializedSubProgram* fragmentSub = nullptr;
                    // Keyword sets are compared whole: a fragment program with one keyword more or
                    // less belongs to another variant and must not be paired with this vertex
                    // program.
                    for (const SerializedSubProgram& candidate : fragmentSubs)
                        if (candidate.m_GpuProgramType == kGpuProgramMetalFS &&
                            candidate.m_KeywordSet == vertexSub.m_KeywordSet)
                            fragmentSub = &candidate;
                    ASSERT_NE(nullptr, fragmentSub) << name;
                    uint32_t vertexOutputs = 0;
                    // The vertex stage has to come first, because the fragment stage's inputs are
                    // checked against the outputs it leaves in vertexOutputs.
                    for (const SerializedSubProgram* stageSub : {&vertexSub, fragmentSub})
                    {
                        const std::string what =
                            name + " / " + pass.m_Name.c_str() + " entry " + std::to_string(stageSub->m_BlobIndex);
                        const uint8_t* first = nullptr;
                        const uint8_t* end = nullptr;
                        ASSERT_TRUE(table.GetEntry(stageSub->m_BlobIndex, first, end)) << what;
                        // Reads the entry back from its stored bytes, so the checks below see what
                        // was serialized and not the description it was made from.
                        MetalReadSubProgram entry(ReadBinarySubProgram(first, end));
                        ASSERT_NE(nullptr, entry) << what;
                        EXPECT_EQ(stageSub->m_GpuProgramType, entry->m_GpuProgramType) << what;
                        // The program blob: source offset, entry-point name, source.
                        const std::string code(entry->m_Code.begin(), entry->m_Code.end());
                        // The offset takes four bytes and the name with its terminator follows, so
                        // anything of five bytes or less cannot hold a name, its terminator and a
                        // source.
                        ASSERT_GT(code.size(), 5u) << what;
                        uint32_t sourceOffset = 0;
                        // Copied bytewise because a character buffer promises no alignment for a
                        // 32-bit read.
                        std::memcpy(&sourceOffset, code.data(), 4);
                        ASSERT_LE(sourceOffset, code.size()) << what;
                        const std::string entryPoint = code.c_str() + 4;
                        // The source must begin right behind the name's terminator: a name of five
                        // characters gives 4 + 5 + 1 = 10.
                        ASSERT_EQ(sourceOffset, 4 + entryPoint.size() + 1) << what;
                        CompiledStage compiled(test.device, code.substr(sourceOffset), entryPoint.c_str());
                        // The error is checked apart from the function, so a compilation that
                        // yields a function along with a message fails too.
                        EXPECT_EQ(nullptr, compiled.error) << what << ":\n" << compiled.Reason();
                        ASSERT_NE(nullptr, compiled.function) << what << ":\n" << compiled.Reason();
                        ++programs;
                        const MTLFunctionReflection& reflection = compiled.function->GetReflection();
                        ExpectRecordsMatchCode(*entry, *compiled.function, what);
                        if (stageSub == &vertexSub)
                        {
                            EXPECT_EQ(MTLFunctionTypeVertex, compiled.function->GetFunctionType()) << what;
                            // One bit for each channel the stored entry binds, to be compared with
                            // the bit mask of the compiled inputs.
                            uint32_t channels = 0;
                            for (const ShaderBindChannel& channel : entry->m_Channels.m_Channels)
                                channels |= 1u << channel.source;
                            // A subset test: bound channels 0 and 3 give the mask 9, so an input
                            // at location 0 passes and one at location 1 fails. A channel that is
                            // bound but not read is allowed.
                            EXPECT_EQ(0u, reflection.inputLocations & ~channels)
                                << what << ": attribute n reads channel n";
                            vertexOutputs = reflection.outputLocations;
                        }
                        else
                        {
                            EXPECT_EQ(MTLFunctionTypeFragment, compiled.function->GetFunctionType()) << what;
                            // Outputs the fragment stage does not read are allowed; an input with
                            // no vertex output behind it is not.
                            EXPECT_EQ(0u, reflection.inputLocations & ~vertexOutputs)
                                << what << ": every input is a vertex output";
                            // A program without a colour output is accepted only if its source
                            // mentions gl_FragDepth, which makes the right side 1.
                            EXPECT_NE(0u, reflection.outputLocations | (code.find("gl_FragDepth") != std::string::npos))
                                << what;
                        }
                    }
                }
            }
    }
    // Counts stages, two for each variant, and guards against the loops passing because they found
    // next to nothing to check.
    EXPECT_GT(programs, 100u) << "the game's keyword variants are among them";
}

// A program with every value type the constants hold, under branches the keywords pick.
const char kLayoutProgram[] = R"(#version 300 es
#define PICKED
#define TEXCOORD_NAME _glesMultiTexCoord0
#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec4 TEXCOORD_NAME;
uniform highp float a;
uniform highp vec3 b;
uniform highp vec2 c;
uniform highp float d[3];
uniform highp mat4 e;
uniform highp vec4 f[2];
uniform highp ivec2 g;
#if defined(PICKED) && !defined(NOT_PICKED)
uniform highp vec4 h;
#elif defined(PICKED)
uniform highp vec4 wrongBranch;
#else
uniform highp vec4 noBranch;
#endif
#ifndef VIREL_METAL
uniform highp vec4 openGLESOnly;
#endif
out highp vec2 uv;
out highp vec4 tint;
void main()
{
    gl_Position = e * _glesVertex + vec4(a + d[2] + float(g.y), b) + f[1] + h;
    uv = TEXCOORD_NAME.xy + c;
    tint = f[0];
}
#endif
#ifdef FRAGMENT
precision mediump float;
uniform sampler2D _MainTex;
uniform samplerCube _Cube;
in highp vec4 tint;
in highp vec2 uv;
void main()
{
    gl_FragData[1] = tint;
    gl_FragData[0] = texture2D(_MainTex, uv) + textureCube(_Cube, tint.xyz);
}
#endif
)";

TEST(MetalProgramTranslation, ConstantsTakeTheOffsetsTheValuesAreWrittenAtAndTheBranchesTheDefinesPick)
{
    MetalStageProgram vertex, fragment;
    std::string error;
    ASSERT_TRUE(TranslateGLSLESToMetal(kLayoutProgram, vertex, fragment, error)) << error;

    struct Expected
    {
        const char* name;
        uint32_t offset;
        uint32_t arraySize;
        bool matrix;
        uint32_t baseType;
    };
    // Each value is aligned before it is placed. After a (0 to 4), b moves up to 16 and ends at
    // 28; c needs a multiple of 8 and takes 32; d follows at 40 and ends at 52; the matrix moves
    // up to 64, f follows at 128 and g at 160, and h moves from 168 to 176. Only the integer
    // vector g has base type 1.
    const Expected expected[] = {
        {"a", 0, 0, false, 0}, {"b", 16, 0, false, 0},  {"c", 32, 0, false, 0},  {"d", 40, 3, false, 0},
        {"e", 64, 0, true, 0}, {"f", 128, 2, false, 0}, {"g", 160, 0, false, 1}, {"h", 176, 0, false, 0},
    };
    // Eight constants also prove the branches: h comes from the first one, and wrongBranch,
    // noBranch and openGLESOnly must all be absent.
    ASSERT_EQ(std::size(expected), vertex.constants.size());
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        EXPECT_EQ(expected[i].name, vertex.constants[i].name);
        EXPECT_EQ(expected[i].offset, vertex.constants[i].offset) << expected[i].name;
        EXPECT_EQ(expected[i].arraySize, vertex.constants[i].arraySize) << expected[i].name;
        EXPECT_EQ(expected[i].matrix, vertex.constants[i].matrix) << expected[i].name;
        EXPECT_EQ(expected[i].baseType, vertex.constants[i].baseType) << expected[i].name;
    }
    // The last value, h, starts at 176 and takes 16 bytes.
    EXPECT_EQ(192u, vertex.constantBufferSize);
    // Channel 3 is reached through the TEXCOORD_NAME macro, so it appears only if the macro is
    // expanded in the declaration.
    EXPECT_EQ((std::vector<uint32_t>{0, 3}), vertex.channels);
    EXPECT_TRUE(fragment.constants.empty());
    EXPECT_EQ(0u, fragment.constantBufferSize);
    ASSERT_EQ(2u, fragment.textures.size());
    EXPECT_EQ("_MainTex", fragment.textures[0].name);
    EXPECT_EQ(0u, fragment.textures[0].index);
    // The dimension is 2 for a sampler2D and 4 for a samplerCube; the index follows the order of
    // declaration.
    EXPECT_EQ(2u, fragment.textures[0].dimension);
    EXPECT_EQ("_Cube", fragment.textures[1].name);
    EXPECT_EQ(1u, fragment.textures[1].index);
    EXPECT_EQ(4u, fragment.textures[1].dimension);

    // The compiled code agrees on offsets, strides, attributes, varyings and outputs.
    MTLTestDevice test;
    ASSERT_NE(nullptr, test.device);
    CompiledStage compiledVertex(test.device, vertex.source, vertex.entryPoint.c_str());
    ASSERT_NE(nullptr, compiledVertex.function) << compiledVertex.Reason() << "\n" << vertex.source;
    const std::map<std::string, SpirvMember> members = ReadConstantMembers(compiledVertex.function->GetSpirv());
    ASSERT_EQ(std::size(expected), members.size());
    for (const Expected& e : expected)
        EXPECT_EQ(e.offset, members.at(e.name).offset) << e.name;
    // The scalar array is packed at 4 bytes and the vec4 array at 16, the same strides
    // WrittenStride gives.
    EXPECT_EQ(4u, members.at("d").arrayStride);
    EXPECT_EQ(16u, members.at("f").arrayStride);
    EXPECT_EQ((1u << 0) | (1u << 3), compiledVertex.function->GetReflection().inputLocations);
    // Bits 0 and 1, one for each of the two varyings; gl_Position takes no location.
    EXPECT_EQ(3u, compiledVertex.function->GetReflection().outputLocations);

    CompiledStage compiledFragment(test.device, fragment.source, fragment.entryPoint.c_str());
    ASSERT_NE(nullptr, compiledFragment.function) << compiledFragment.Reason() << "\n" << fragment.source;
    EXPECT_EQ(3u, compiledFragment.function->GetReflection().inputLocations);
    EXPECT_EQ(3u, compiledFragment.function->GetReflection().outputLocations) << "gl_FragData[0] and [1]";
    std::vector<uint32_t> bindings;
    for (const MTLFunctionBinding& binding : compiledFragment.function->GetBindings())
        bindings.push_back(binding.binding);
    EXPECT_EQ((std::vector<uint32_t>{132, 133, 164, 165}), bindings)
        << "textures at 132 + index, samplers at 164 + index";

    // Inside a subpass the device compiles with its remap tables in front: colour n goes to
    // XLT_REMAP_O[n].
    const std::string remapped =
        "#define XLT_REMAP_I {0,1,2,3,4,5,6,7}\n#define XLT_REMAP_O {3,2,1,0,4,5,6,7}\n" + fragment.source;
    CompiledStage compiledRemapped(test.device, remapped, fragment.entryPoint.c_str());
    ASSERT_NE(nullptr, compiledRemapped.function) << compiledRemapped.Reason();
    // Colour 0 goes to entry 0 of the table, which is 3, and colour 1 to entry 1, which is 2, so
    // bits 3 and 2 replace the bits 0 and 1 seen without the tables.
    EXPECT_EQ((1u << 3) | (1u << 2), compiledRemapped.function->GetReflection().outputLocations);
}

// The OpenGL ES 2 forms: attributes, varyings, texture2D and textureCube, gl_FragColor.
TEST(MetalProgramTranslation, AnOpenGLES2ProgramCompilesWithItsChannelsVaryingsAndColour)
{
    const char code[] = "#version 100\n#ifdef VERTEX\nattribute highp vec4 _glesVertex;\n"
                        "attribute lowp vec4 _glesColor;\nattribute highp vec4 _glesMultiTexCoord1;\n"
                        "uniform highp mat4 virel_MatrixVP;\nvarying lowp vec4 colour;\nvarying highp vec2 uv;\n"
                        "void main() { gl_Position = virel_MatrixVP * _glesVertex; colour = _glesColor; "
                        "uv = _glesMultiTexCoord1.xy; }\n#endif\n"
                        "#ifdef FRAGMENT\nprecision mediump float;\nuniform lowp sampler2D _MainTex;\n"
                        "uniform samplerCube _Cube;\nvarying highp vec2 uv;\nvarying lowp vec4 colour;\n"
                        "void main() { gl_FragColor = texture2D(_MainTex, uv) * textureCube(_Cube, colour.xyz) "
                        "* colour; }\n#endif\n";
    MetalStageProgram vertex, fragment;
    std::string error;
    ASSERT_TRUE(TranslateGLSLESToMetal(code, vertex, fragment, error)) << error;
    // The vertex position is channel 0, the colour 2 and the second texture coordinate 4.
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 4}), vertex.channels);
    // The fragment stage declares them in the other order: each takes its vertex output's place.
    EXPECT_NE(std::string::npos, fragment.source.find("layout(location = 1) in vec2 uv;")) << fragment.source;
    EXPECT_NE(std::string::npos, fragment.source.find("layout(location = 0) in vec4 colour;")) << fragment.source;

    MTLTestDevice test;
    ASSERT_NE(nullptr, test.device);
    CompiledStage compiledVertex(test.device, vertex.source, vertex.entryPoint.c_str());
    ASSERT_NE(nullptr, compiledVertex.function) << compiledVertex.Reason() << "\n" << vertex.source;
    EXPECT_EQ(nullptr, compiledVertex.error) << compiledVertex.Reason();
    EXPECT_EQ((1u << 0) | (1u << 2) | (1u << 4), compiledVertex.function->GetReflection().inputLocations);
    CompiledStage compiledFragment(test.device, fragment.source, fragment.entryPoint.c_str());
    ASSERT_NE(nullptr, compiledFragment.function) << compiledFragment.Reason() << "\n" << fragment.source;
    EXPECT_EQ(nullptr, compiledFragment.error) << compiledFragment.Reason();
    // Equality is right here, unlike a subset test, because the fragment stage reads both
    // varyings.
    EXPECT_EQ(compiledVertex.function->GetReflection().outputLocations,
              compiledFragment.function->GetReflection().inputLocations)
        << "the varyings meet whatever order each stage declares them in";
    EXPECT_EQ(1u, compiledFragment.function->GetReflection().outputLocations);
}

TEST(MetalProgramTranslation, AConstructItCannotTranslateIsRefusedWithItsReason)
{
    // These pieces translate on their own, so each case built from them fails for the one
    // construct it adds.
    const std::string fragmentTail = "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n";
    const std::string vertexHead = "#ifdef VERTEX\nattribute vec4 _glesVertex;\n";
    const std::string vertexTail = "void main() { gl_Position = _glesVertex; }\n#endif\n";
    struct Case
    {
        const char* what;
        std::string code;
        const char* reason;
    };
    // Each reason is only the part of the message that names the construct, which leaves the
    // wording around it free to change.
    const Case cases[] = {
        {"a boolean uniform", vertexHead + "uniform bool flag;\n" + vertexTail + fragmentTail, "'flag' of type bool"},
        {"an array of two-column vectors", vertexHead + "uniform vec2 pairs[2];\n" + vertexTail + fragmentTail,
         "'pairs' of type vec2 array"},
        {"an input of no channel", vertexHead + "attribute vec4 position;\n" + vertexTail + fragmentTail,
         "'position' is no vertex channel"},
        {"a fragment input the vertex stage lacks",
         vertexHead + vertexTail +
             "#ifdef FRAGMENT\nvarying vec4 lost;\n"
             "void main() { gl_FragColor = lost; }\n#endif\n",
         "'lost' is no output of the vertex stage"},
        {"a function-like macro", "#define F(x) x\n" + vertexHead + vertexTail + fragmentTail,
         "not an object-like macro"},
        {"an unclosed #if", vertexHead + vertexTail + "#ifdef FRAGMENT\n", "not closed"},
        {"gl_FragData indexed by a variable",
         vertexHead + vertexTail + "#ifdef FRAGMENT\nvoid main() { int i = 0; gl_FragData[i] = vec4(1.0); }\n#endif\n",
         "gl_FragData"},
        {"an unknown directive", "#include \"other\"\n" + vertexHead + vertexTail + fragmentTail, "'#include'"},
    };
    for (const Case& c : cases)
    {
        MetalStageProgram vertex, fragment;
        std::string error;
        // Expectations rather than assertions, so that one accepted construct does not hide the
        // results of the cases after it.
        EXPECT_FALSE(TranslateGLSLESToMetal(c.code, vertex, fragment, error)) << c.what;
        EXPECT_NE(std::string::npos, error.find(c.reason)) << c.what << ": " << error;
    }
}

TEST(MetalProgramTranslation, AShaderWhoseProgramCannotBeTranslatedIsNotWrittenAndTheReasonLogged)
{
    ShaderDescription shader;
    shader.name = "Test/Untranslatable";
    shader.subShaders.emplace_back();
    shader.subShaders.back().passes.emplace_back();
    // Only an OpenGL ES 3 program is given; the writer derives the Metal one from it and fails on
    // 'position', which is no vertex channel. The empty string is the variant's keywords and shows
    // up as '' in the message.
    AddLinkedProgramVariant(shader.subShaders.back().passes.back(), kGpuProgramGLES3, "",
                            "#ifdef VERTEX\nin vec4 position;\nvoid main() { gl_Position = position; }\n#endif\n");
    // Has to exist before the build, since the reason is read from the console text logged during
    // it.
    ConsoleCapture console;
    ShaderAssetFieldsWithBlobs fields;
    EXPECT_FALSE(BuildShaderAssetFields(shader, WrittenShaderNames(), fields));
    // The message must lead to the source of the trouble: the shader, the variant, the stage and
    // the translator's own reason.
    EXPECT_NE(std::string::npos, console.Text().find("Shader 'Test/Untranslatable': the Metal program of the "
                                                     "variant '' cannot be made: vertex stage: the vertex input "
                                                     "'position' is no vertex channel."))
        << console.Text();
}
} // namespace
