/*
 * Turns a shader description into the stored fields of a shader asset, and makes the Shader object
 * that writes them. While the passes are walked, every variant adds an entry to its platform's
 * list and a sub-program holding the entry's index there; OpenGL ES programs also yield a
 * translated Metal pair. The lists are shared by all passes of a shader and are compressed into
 * one blob after the last pass. Names of used and fallback shaders are resolved through
 * WrittenShaderNames, so those shaders must be added to it first. An object from AddWrittenShader
 * must receive its fields through SetWrittenShaderFields before it is written.
 */
#include "Tools/DataBuilder/ShaderAssetWriter.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderAssetFields.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "Runtime/Shaders/ShaderBlobWriter.h"
#include "Tools/DataBuilder/DataFileBuilder.h"
#include "Tools/DataBuilder/MetalProgramTranslator.h"

#include <new>

#include <string>
#include <vector>

namespace
{
// A Shader whose write stores its program blobs. Only the write differs: the stored layout is
// the Shader's own, so its type tree and every other slot are the Shader's.
class WrittenShader final : public Shader
{
public:
    explicit WrittenShader(MemoryLabel label) : Shader(label, kCreateObjectDefault) {}

    // The base call is to NamedObject and not to Shader, so the fields below stand in the place of
    // the Shader's own. The name has to come first, as the stored layout has it.
    void VirtualTransferWrite(BinaryWriteTransfer& transfer) override
    {
        NamedObject::Transfer(transfer);
        m_Fields.Transfer(transfer);
    }

    // Stays at its defaults until SetWrittenShaderFields copies the built fields in; a write
    // before that stores an empty shader.
    ShaderAssetFieldsWithBlobs m_Fields;
};

// The maker handed to DataFileBuilder::AddMade. It returns null when the allocation fails, before
// anything is registered.
Object* MakeWrittenShader(int32_t instanceId)
{
    // The alignment is 16 or the class's own, whichever is larger.
    void* memory = AllocateWithLabel(sizeof(WrittenShader), alignof(WrittenShader) > 16 ? alignof(WrittenShader) : 16,
                                     kMemBaseObject, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory == nullptr)
        return nullptr;
    WrittenShader* shader = new (memory) WrittenShader(kMemBaseObject);
    // The id is set before the object is registered, and the lock spans both steps, so whoever
    // takes the lock never finds the object registered without its id.
    LockObjectCreation();
    shader->SetInstanceID(instanceId);
    Object::SetTypeAndRegister(shader);
    UnlockObjectCreation();
    return shader;
}

// A vertex binding's target for the input slot of an attribute location, and the kinds of
// resource binding the entries store.
const uint32_t kMetalInputSlotTarget = 12;
const uint32_t kMetalBindingTexture = 0;
const uint32_t kMetalBindingConstantBuffer = 1;

// The entries of one platform's blob, in blob-index order.
struct PlatformEntries
{
    uint32_t platform;
    std::vector<ShaderBlobTestBytes> entries;
};

// Names and values are both stored as tag ids. When a tag name occurs twice, the later value
// replaces the earlier one.
SerializedTagMap ToTagMap(const ShaderRecordArray<ShaderTagDescription>& tags)
{
    SerializedTagMap map;
    for (const ShaderTagDescription& tag : tags)
        map.tags[GetShaderTagID(tag.name)] = GetShaderTagID(tag.value);
    return map;
}

// Finds the platform's list or appends an empty one, so platforms stand in the order of their
// first program, which is also their order in the packed blob. The reference holds until a later
// call appends a platform, as the vector may then move its elements; do not keep it across calls.
PlatformEntries& EntriesOf(std::vector<PlatformEntries>& platforms, uint32_t platform)
{
    for (PlatformEntries& entries : platforms)
        if (entries.platform == platform)
            return entries;
    platforms.push_back(PlatformEntries{platform, {}});
    return platforms.back();
}

// Adds the sub-program of an entry of the type and keywords to program; make gives the entry's
// bytes from the keywords' names.
template <class MakeEntry>
bool AddProgramEntry(const char* shaderName, int32_t gpuProgramType, const core::string& keywordText,
                     std::vector<PlatformEntries>& platforms, SerializedProgram& program, MakeEntry make)
{
    // The platform is checked before anything is added, so a refused type leaves both the lists
    // and the program as they were.
    const uint32_t platform = GetShaderPlatformForProgramType(gpuProgramType);
    if (platform == 0)
    {
        ErrorStringMsg("Shader '%s': no platform takes programs of GPU program type %d.", shaderName,
                       int(gpuProgramType));
        return false;
    }
    SerializedSubProgram sub;
    sub.m_GpuProgramType = gpuProgramType;
    ParseShaderKeywordSet(keywordText.c_str(), sub.m_KeywordSet);
    dynamic_array<core::string> names(kMemTempAlloc);
    // The names are read back from the parsed set and not split from the text, so the entry and
    // its sub-program describe the same keywords.
    GetShaderKeywordNames(sub.m_KeywordSet, names);
    std::vector<std::string> keywords;
    for (const core::string& name : names)
        keywords.emplace_back(name.c_str(), name.size());

    PlatformEntries& entries = EntriesOf(platforms, platform);
    // The index is taken before the entry is appended: with three entries in the list the new one
    // gets index 3. Indices count per platform, so an OpenGL ES entry and a Metal entry may both
    // have index 0.
    sub.m_BlobIndex = static_cast<uint32_t>(entries.entries.size());
    entries.entries.push_back(make(static_cast<uint32_t>(gpuProgramType), keywords));
    program.m_SubPrograms.push_back(sub);
    return true;
}

// A variant without code still gets an entry and a sub-program, as happens for the fragment half
// of a linked program.
bool AddVariant(const char* shaderName, const ShaderVariantDescription& variant,
                std::vector<PlatformEntries>& platforms, SerializedProgram& program)
{
    const ShaderBlobTestBytes code(variant.code.begin(), variant.code.end());
    // The lambda may hold the code by reference because AddProgramEntry calls it before returning.
    return AddProgramEntry(shaderName, variant.gpuProgramType, variant.keywords, platforms, program,
                           [&code](uint32_t type, const std::vector<std::string>& keywords)
                           { return MakeShaderProgramEntry(type, keywords, code); });
}

// The entry of a Metal stage: its program blob, the vertex channels it reads (each at its
// channel's attribute), its constant buffer after the empty global block, and the buffer's
// binding and the textures, each with the sampler of its index.
ShaderBlobTestBytes MakeMetalProgramEntry(uint32_t programType, const std::vector<std::string>& keywords,
                                          const MetalStageProgram& stage)
{
    // The entry is a plain sequence without field names, so the order of these writes is the
    // format, and every count must match the number of records written after it.
    ShaderBlobEntryWriter writer;
    writer.Header(programType).Keywords(keywords).Code(MakeMetalProgramBlobBytes(stage));
    writer.Word(0).Word(static_cast<uint32_t>(stage.channels.size()));
    // Each channel is followed by its input slot: channel 3 is written as 3 and 12 + 3 = 15.
    for (uint32_t channel : stage.channels)
        writer.Word(channel).Word(kMetalInputSlotTarget + channel);
    const bool constants = !stage.constants.empty();
    // The count includes the global block, so a stage without constants still announces one
    // buffer.
    writer.Word(constants ? 2 : 1);
    // The global block has the same shape as the buffer below: a name, a size and a member count,
    // here with size and count 0.
    writer.Text("").Word(0).Word(0);
    if (constants)
    {
        writer.Text(kMetalConstantBufferName)
            .Word(stage.constantBufferSize)
            .Word(static_cast<uint32_t>(stage.constants.size()));
        for (const MetalConstantRecord& record : stage.constants)
            writer.Uniform(record.name, record.baseType, record.rows, record.columns, record.matrix, record.arraySize,
                           record.offset);
    }
    // The constant buffer's binding counts along with the textures: two textures and a constant
    // buffer make 3.
    writer.Word(static_cast<uint32_t>(stage.textures.size() + (constants ? 1 : 0)));
    if (constants)
        writer.Binding(kMetalConstantBufferName, kMetalBindingConstantBuffer, kMetalConstantBufferIndex, 0);
    // The last word holds the sampler index above the low 8 bits and the dimension within them. A
    // cube texture (dimension 4) at index 2 gives 2 * 256 + 4 = 516.
    for (const MetalProgramTextureRecord& texture : stage.textures)
        writer.Binding(texture.name, kMetalBindingTexture, texture.index, (texture.index << 8) | texture.dimension);
    return writer.Bytes();
}

// The types whose code AddMetalVariants may hand to the translator; desktop OpenGL programs are
// left out.
bool IsGLESProgramType(int32_t type)
{
    return type == kGpuProgramGLES || type == kGpuProgramGLES3 || type == kGpuProgramGLES31 ||
           type == kGpuProgramGLES31AEP;
}

// The pass's Metal programs, one pair per keyword set of its OpenGL ES programs, translated from
// the OpenGL ES 3 text where the set has one (the two language versions draw alike).
bool AddMetalVariants(const char* shaderName, const ShaderPassDescription& description,
                      std::vector<PlatformEntries>& platforms, SerializedPass& pass)
{
    // Holds one variant per keyword text, in the order of first appearance. The pointers reach
    // into the description, which must not change while they are used.
    std::vector<const ShaderVariantDescription*> sources;
    for (const ShaderProgramDescription& program : description.programs)
    {
        // A linked program keeps the text of both stages in its vertex variant, so the other kinds
        // have nothing to translate.
        if (program.kind != kShaderProgramVertex)
            continue;
        for (const ShaderVariantDescription& variant : program.variants)
        {
            if (!IsGLESProgramType(variant.gpuProgramType) || variant.code.empty())
                continue;
            bool known = false;
            for (const ShaderVariantDescription*& source : sources)
            {
                if (source->keywords != variant.keywords)
                    continue;
                known = true;
                // A stored GLES variant gives way to a later one of the same keywords, while a
                // GLES3 or newer one stays. Either order of the two therefore ends with the newer
                // text. The loop variable is a reference to the pointer, so the replacement keeps
                // its place in the list.
                if (source->gpuProgramType == kGpuProgramGLES)
                    source = &variant;
            }
            if (!known)
                sources.push_back(&variant);
        }
    }
    for (const ShaderVariantDescription* source : sources)
    {
        MetalStageProgram stages[2];
        std::string error;
        // One variant that cannot be translated fails the whole shader; no asset is built with its
        // Metal programs partly absent.
        if (!TranslateGLSLESToMetal(std::string(source->code.c_str(), source->code.size()), stages[0], stages[1],
                                    error))
        {
            ErrorStringMsg("Shader '%s': the Metal program of the variant '%s' cannot be made: %s.", shaderName,
                           source->keywords.c_str(), error.c_str());
            return false;
        }
        // Both arrays run parallel to stages: index 0 is the vertex stage and index 1 the fragment
        // stage.
        const int32_t kinds[2] = {kShaderProgramVertex, kShaderProgramFragment};
        const int32_t types[2] = {kGpuProgramMetalVS, kGpuProgramMetalFS};
        for (int i = 0; i < 2; ++i)
        {
            pass.m_ProgramMask |= 1u << kinds[i];
            const MetalStageProgram& stage = stages[i];
            // Both Metal types map to one platform, so the two stages of a set get neighbouring
            // indices in the same list: 0 and 1 for the first set of an empty list, 2 and 3 for
            // the next.
            if (!AddProgramEntry(shaderName, types[i], source->keywords, platforms, pass.m_Programs[kinds[i]],
                                 [&stage](uint32_t type, const std::vector<std::string>& keywords)
                                 { return MakeMetalProgramEntry(type, keywords, stage); }))
                return false;
        }
    }
    return true;
}

// Fills the pass from its description and adds its programs to the shared lists. After a false
// return both may be partly filled, and the caller gives up the whole shader.
bool BuildPass(const char* shaderName, const ShaderPassDescription& description,
               std::vector<PlatformEntries>& platforms, SerializedPass& pass)
{
    pass.m_Type = description.type;
    pass.m_State = description.state;
    // The name is set after the state is copied, as the copy would overwrite it.
    pass.m_State.m_Name = description.name;
    pass.m_Name = description.name;
    pass.m_Tags = ToTagMap(description.tags);
    // A normal pass is drawn by the tags of its render state (its light mode among them): the
    // pass's tags join them there.
    if (description.type == kSerializedPassNormal)
        for (const std::pair<const ShaderTagID, ShaderTagID>& tag : pass.m_Tags.tags)
            pass.m_State.m_Tags.tags[tag.first] = tag.second;
    pass.m_UseName = description.useName;
    pass.m_TextureName = description.textureName;
    for (const ShaderProgramDescription& program : description.programs)
    {
        // The kind is used as a shift count and as an index into m_Programs below, so it must be
        // within range first.
        if (program.kind < kShaderProgramVertex || program.kind >= kShaderProgramSlotCount)
        {
            ErrorStringMsg("Shader '%s': program kind %d is none of vertex to domain.", shaderName, int(program.kind));
            return false;
        }
        // The bit is set for a program that is listed, even when it has no variants.
        pass.m_ProgramMask |= 1u << program.kind;
        for (const ShaderVariantDescription& variant : program.variants)
            if (!AddVariant(shaderName, variant, platforms, pass.m_Programs[program.kind]))
                return false;
    }
    // Metal variants are added last, so their sub-programs follow the described ones of the same
    // kind.
    return AddMetalVariants(shaderName, description, platforms, pass);
}

// Adds the written shader of the name to the dependencies once; a name not written is reported.
void AddDependency(const char* shaderName, const core::string& name, const WrittenShaderNames& written,
                   ShaderAssetFieldsWithBlobs& out)
{
    // A shader without a fallback gives an empty name, and one that uses a pass of its own gives
    // its own name; neither is a dependency on another asset.
    if (name.empty() || name == shaderName)
        return;
    const int32_t instanceId = written.Find(name.c_str());
    // An id of 0 is Find's answer for an unknown name. It costs a warning and the dependency, but
    // the build goes on.
    if (instanceId == 0)
    {
        WarningStringMsg("Shader '%s' names the shader '%s', which is not written with it.", shaderName, name.c_str());
        return;
    }
    // The comparison is by id, so a shader named both as the fallback and in a used pass is listed
    // once.
    for (const PPtr<Shader>& dependency : out.m_Dependencies)
        if (dependency.GetInstanceID() == instanceId)
            return;
    out.m_Dependencies.push_back(PPtr<Shader>(instanceId));
}

// Appends each platform's compressed blob to one buffer and describes it in four parallel arrays,
// where index i in each belongs to the same platform.
bool PackPlatforms(const char* shaderName, const std::vector<PlatformEntries>& platforms,
                   ShaderAssetFieldsWithBlobs& out)
{
    for (const PlatformEntries& entries : platforms)
    {
        const ShaderBlobTestBytes blob = MakeShaderProgramBlob(entries.entries);
        const ShaderBlobTestBytes packed = CompressShaderProgramBlob(blob);
        // An empty result is the compressor's sign of failure.
        if (packed.empty())
        {
            ErrorStringMsg("Shader '%s': the program blob of platform %u (%zu bytes) does not compress.", shaderName,
                           unsigned(entries.platform), blob.size());
            return false;
        }
        out.platforms.push_back(entries.platform);
        // The offset is the buffer's size before this blob is appended. Packed blobs of 100 and 40
        // bytes get the offsets 0 and 100.
        out.offsets.push_back(static_cast<uint32_t>(out.compressedBlob.size()));
        out.compressedLengths.push_back(static_cast<uint32_t>(packed.size()));
        // The lengths before and after compression are both kept, as the unpacked size cannot be
        // read off the packed one.
        out.decompressedLengths.push_back(static_cast<uint32_t>(blob.size()));
        out.compressedBlob.insert(out.compressedBlob.end(), packed.begin(), packed.end());
    }
    return true;
}
} // namespace

// Adds one variant to the vertex program and one to the fragment program, creating either if the
// pass lacks it. Repeated calls append, so a pass built by these calls alone has matching variants
// at equal positions in both programs.
void AddLinkedProgramVariant(ShaderPassDescription& pass, int32_t gpuProgramType, const char* keywords,
                             const char* code)
{
    for (int32_t kind : {int32_t(kShaderProgramVertex), int32_t(kShaderProgramFragment)})
    {
        ShaderProgramDescription* program = nullptr;
        for (ShaderProgramDescription& existing : pass.programs)
            if (existing.kind == kind)
                program = &existing;
        if (program == nullptr)
        {
            pass.programs.emplace_back();
            program = &pass.programs.back();
            program->kind = kind;
        }
        ShaderVariantDescription variant;
        variant.gpuProgramType = gpuProgramType;
        variant.keywords = keywords;
        // The fragment variant keeps its type and keywords but no code, so the linked text is
        // stored once.
        if (kind == kShaderProgramVertex)
            variant.code = code;
        program->variants.push_back(variant);
    }
}

// Adding a name again replaces its id.
void WrittenShaderNames::Add(const char* name, int32_t instanceId)
{
    m_Ids[core::string(name, kMemShader)] = instanceId;
}

// Returns 0 for an unknown name, so 0 cannot serve as the id of a written shader.
int32_t WrittenShaderNames::Find(const char* name) const
{
    const auto found = m_Ids.find(core::string(name, kMemTempAlloc));
    return found != m_Ids.end() ? found->second : 0;
}

// Types that share a platform also share its list of entries and its blob. The result 0 means that
// no platform takes the type.
uint32_t GetShaderPlatformForProgramType(int32_t gpuProgramType)
{
    switch (gpuProgramType)
    {
    case kGpuProgramGLES:
        return GetShaderCompilerPlatformForRenderer(kGfxRendererOpenGLES20);
    case kGpuProgramGLES3:
    case kGpuProgramGLES31:
    case kGpuProgramGLES31AEP:
        return GetShaderCompilerPlatformForRenderer(kGfxRendererOpenGLES3x);
    case kGpuProgramGLCore32:
    case kGpuProgramGLCore41:
    case kGpuProgramGLCore43:
        return GetShaderCompilerPlatformForRenderer(kGfxRendererOpenGLCore);
    case kGpuProgramMetalVS:
    case kGpuProgramMetalFS:
        return GetShaderCompilerPlatformForRenderer(kGfxRendererMetal);
    default:
        return 0;
    }
}

// Starts by clearing out, so nothing of an earlier build survives. After a false return out is
// partly filled and must not be used.
bool BuildShaderAssetFields(const ShaderDescription& description, const WrittenShaderNames& written,
                            ShaderAssetFieldsWithBlobs& out)
{
    out = ShaderAssetFieldsWithBlobs();
    const char* name = description.name.c_str();
    SerializedShader& parsed = out.m_ParsedForm;
    parsed.m_Name = description.name;
    parsed.m_PropInfo.m_Props = description.properties;
    parsed.m_FallbackName = description.fallbackName;
    parsed.m_Dependencies = description.dependencies;
    parsed.m_DisableNoSubshadersMessage = description.disableNoSubshadersMessage;

    // One set of lists serves all sub-shaders, because a blob index is a position among all of the
    // shader's entries for a platform.
    std::vector<PlatformEntries> platforms;
    for (const ShaderSubShaderDescription& subDescription : description.subShaders)
    {
        SerializedSubShader sub;
        sub.m_Tags = ToTagMap(subDescription.tags);
        sub.m_LOD = subDescription.lod;
        for (const ShaderPassDescription& passDescription : subDescription.passes)
        {
            // The pass is added empty and filled in place, and the sub-shader is copied into the
            // parsed form once its passes are done.
            sub.m_Passes.emplace_back();
            if (!BuildPass(name, passDescription, platforms, sub.m_Passes.back()))
                return false;
            // "shader name/PASS NAME": the shader is what comes before the last slash.
            const core::string& use = passDescription.useName;
            // Shader names may contain slashes themselves, so the search runs from the end:
            // "Hidden/CubeCopy/BLIT" gives "Hidden/CubeCopy". Without a slash there is no shader
            // name to depend on.
            const size_t slash = use.rfind('/');
            if (passDescription.type == kSerializedPassUse && slash != core::string::npos)
                AddDependency(name, core::string(use.c_str(), slash, kMemTempAlloc), written, out);
        }
        parsed.m_SubShaders.push_back(sub);
    }
    // Dependencies are listed in the order they are met: used passes first, then the fallback,
    // then the described ones.
    AddDependency(name, description.fallbackName, written, out);
    for (const SerializedShaderDependency& dependency : description.dependencies)
        AddDependency(name, dependency.to, written, out);
    // Packing has to wait until every pass has added its entries, since each platform's list is
    // compressed as a whole.
    if (!PackPlatforms(name, platforms, out))
        return false;
    out.m_ShaderIsBaked = true;
    return true;
}

// The cast holds because MakeWrittenShader makes a class derived from Shader.
Shader* AddWrittenShader(DataFileBuilder& file, int64_t localId)
{
    return static_cast<Shader*>(file.AddMade(localId, &MakeWrittenShader));
}

bool SetWrittenShaderFields(Shader& shader, const ShaderAssetFieldsWithBlobs& fields)
{
    // A Shader made elsewhere has no m_Fields to fill, and its write would not store the blobs, so
    // it is refused.
    WrittenShader* written = dynamic_cast<WrittenShader*>(&shader);
    if (written == nullptr)
    {
        ErrorStringMsg("The shader '%s' was not made by the data builder; its programs cannot be written.",
                       shader.GetName());
        return false;
    }
    // The fields are copied, so the caller may reuse its own. The object's name is set as well
    // because NamedObject writes it apart from the name in the parsed form.
    written->m_Fields = fields;
    written->SetName(fields.m_ParsedForm.m_Name.c_str());
    return true;
}
