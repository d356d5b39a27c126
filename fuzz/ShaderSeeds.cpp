// Writes the seed corpus of fuzz_shader: the stored fields of Shader assets as the engine writes
// them (an empty one, one with a pass whose state names properties and whose programs hold
// every parameter kind and keywords, one with a pass reusing others and a grab pass, and that
// one with blob arrays), through the engine's own write. Each pass's state takes over 1 KB, so
// the seeds hold few passes to keep the inputs small.

#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Shaders/ShaderAssetFields.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "fuzz/SeedWriter.h"

#include <cstdint>
#include <vector>

namespace
{
// Serializes through the value's own Transfer, so both ShaderAssetFields and
// ShaderAssetFieldsWithBlobs go through the same steps. The output gathers in the memory writer
// and is then copied into one contiguous vector.
template <typename T> std::vector<uint8_t> WriteShaderSeed(T& value)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    value.Transfer(transfer);
    // Finish comes before the length is asked for, so the size covers everything the cursor was
    // given.
    transfer.GetCursor().Finish();
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    if (!bytes.empty())
        writer.CopyTo(bytes.data());
    return bytes;
}

// Puts one entry in each parameter list. The same vector and matrix go both into the loose lists
// and into the constant buffer, as separate copies, so a change made after an assignment does not
// reach the lists.
SerializedSubProgram MakeSeedSubProgram(const char* keyword)
{
    SerializedSubProgram sub;
    sub.m_BlobIndex = 0;
    ShaderBindChannel channel;
    channel.source = 0;
    channel.target = 12;
    sub.m_Channels.m_Channels = {channel, channel};
    // The set holds indices, not names, so the keyword is first turned into its index in the
    // global registry.
    sub.m_KeywordSet.Enable(GetShaderKeywordIndex(keyword));
    VectorParameter vector;
    vector.m_Name = "_Color";
    vector.m_Dim = 4;
    sub.m_VectorParams = {vector};
    MatrixParameter matrix;
    matrix.m_Name = "virel_ObjectToWorld";
    matrix.m_RowCount = 4;
    sub.m_MatrixParams = {matrix};
    TextureParameter texture;
    texture.m_Name = "_MainTex";
    texture.m_Dim = 2;
    sub.m_TextureParams = {texture};
    BufferBinding buffer;
    buffer.m_Name = "PerDraw";
    sub.m_BufferParams = {buffer};
    ConstantBuffer cb;
    cb.m_Name = "PerDraw";
    cb.m_VectorParams = {vector};
    cb.m_MatrixParams = {matrix};
    cb.m_Size = 80;
    sub.m_ConstantBuffers = {cb};
    // Shares the name PerDraw with the constant buffer above, so the binding and the buffer it
    // names agree.
    sub.m_ConstantBufferBindings = {buffer};
    UAVParameter uav;
    uav.m_Name = "_Output";
    sub.m_UAVParams = {uav};
    sub.m_Samplers = {SamplerParameter()};
    return sub;
}

// The flag picks only which passes the sub-shader receives. All three passes are built either way,
// so the tag and keyword lookups run on both paths.
ShaderAssetFields MakeSeedShader(bool withProgramPass)
{
    ShaderAssetFields fields;
    SerializedShader& shader = fields.m_ParsedForm;
    SerializedProperty property;
    property.m_Name = "_MainTex";
    property.m_Type = kSerializedPropertyTexture;
    property.m_Attributes = {core::string("NoScaleOffset")};
    shader.m_PropInfo.m_Props = {property};
    SerializedPass normal;
    normal.m_State.rtBlend[0].srcBlend.name.SetFromName("_SrcBlend");
    normal.m_State.fogColor.name.SetFromName("_FogColor");
    // Both key and value are tag ids, so each string goes through the tag registry.
    normal.m_State.m_Tags.tags[GetShaderTagID(core::string("StateTag"))] = GetShaderTagID(core::string("On"));
    // One bit per stage; the two bits set here match the two m_Programs entries filled below.
    normal.m_ProgramMask = (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment);
    normal.m_Programs[kShaderProgramVertex].m_SubPrograms = {MakeSeedSubProgram("FOG_EXP2")};
    normal.m_Programs[kShaderProgramFragment].m_SubPrograms = {MakeSeedSubProgram("SHADOWS_DEPTH")};
    normal.m_Tags.tags[kShaderTagLightMode] = GetShaderTagID(core::string("ForwardBase"));
    SerializedPass use;
    use.m_Type = kSerializedPassUse;
    use.m_UseName = "Other/PASS";
    SerializedPass grab;
    grab.m_Type = kSerializedPassGrab;
    grab.m_TextureName = "_Grab";
    SerializedSubShader sub;
    if (withProgramPass)
        sub.m_Passes = {normal};
    else
        sub.m_Passes = {use, grab};
    sub.m_Tags.tags[kShaderTagQueue] = GetShaderTagID(core::string("Geometry"));
    shader.m_SubShaders = {sub};
    shader.m_Name = "Seed/Shader";
    shader.m_FallbackName = "Seed/Fallback";
    SerializedShaderDependency dependency;
    dependency.from = "Base";
    dependency.to = "Seed/Base";
    shader.m_Dependencies = {dependency};
    // These are object references, unlike the from and to names in the parsed form's own
    // m_Dependencies.
    fields.m_Dependencies = {PPtr<Shader>(3)};
    return fields;
}

} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    // Must come before MakeSeedShader, which uses the keyword and tag registries.
    RegisterLinkedLibraries();
    InitializeCoreRuntime(argc, const_cast<const char**>(argv));
    ShaderAssetFields empty;
    ShaderAssetFields programs = MakeSeedShader(true);
    ShaderAssetFields reusing = MakeSeedShader(false);
    ShaderAssetFieldsWithBlobs blobs;
    // Takes only the parsed form; the object reference MakeSeedShader also sets is left behind.
    blobs.m_ParsedForm = MakeSeedShader(false).m_ParsedForm;
    // The four arrays run in parallel. Entry 1 is platform 5, whose 4 compressed bytes start at
    // offset 4 of the 8-byte blob and are declared to unpack to 8.
    blobs.platforms = {9, 5};
    blobs.offsets = {0, 4};
    blobs.compressedLengths = {4, 4};
    blobs.decompressedLengths = {8, 8};
    blobs.compressedBlob = {0x80, 1, 2, 3, 0x80, 4, 5, 6};
    blobs.m_ShaderIsBaked = true;
    bool ok = WriteSeed(folder, "empty", WriteShaderSeed(empty));
    // The write stands left of && so that it still runs after an earlier one has failed.
    ok = WriteSeed(folder, "pass-with-programs", WriteShaderSeed(programs)) && ok;
    ok = WriteSeed(folder, "use-and-grab-passes", WriteShaderSeed(reusing)) && ok;
    ok = WriteSeed(folder, "with-blob-arrays", WriteShaderSeed(blobs)) && ok;
    return ok ? 0 : 1;
}
