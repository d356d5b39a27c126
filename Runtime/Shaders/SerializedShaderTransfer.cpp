// The Transfer templates of the stored shader records (SerializedShader.h) and of the Shader
// asset's own fields (ShaderAssetFields.h), compiled here once for every transfer kind:
// type-tree generation, the streamed reads in both byte orders, the checked read, the streamed
// write and the reference remap.
//
// What the kinds share is written once; where they differ the helpers below decide:
// - "SInt8" fields are int32 in memory and one byte stored (sign-extended on read, the low
//   byte written);
// - property names of the render state are FastPropertyName ids in memory and their text
//   stored ("<noninit>" for none);
// - maps are stored as pairs in ascending byte-wise key order; tag maps merge into what the
//   record holds on read, the pass's name map is emptied first;
// - a pass's names are compacted before it is written and resolved after it is read.
// The remap touches nothing but the shader's dependencies: the parsed form holds no references.
//
// Threads: the thread that reads or writes the shader. Failure: a corrupt stream fails the read
// through the transfer's error state (the cursor logs it); a field the checked read does not
// find keeps its value.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/LeastStoredSizeTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/StoredMapTransfer.h"
#include "Runtime/Serialize/StoredPair.h"
#include "Runtime/Serialize/SwappedBinaryReadTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/ShaderAssetFields.h"
#include "Runtime/Shaders/ShaderPassNames.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

// Moves shader records between memory and their stored form, one record type per Transfer, with
// the order of calls inside each being the stored order. Control goes from ShaderAssetFields
// through the parsed shader, its sub-shaders, passes and programs down to single parameters, each
// owner transferring the records it holds. The pass is where names come together: its parameters
// store only indices, so the name table is compacted before anything of the pass is written and
// resolved once all of it is read. After the parsed form, the asset reads the blobs of all
// platforms and has one unpacked into m_ProgramBlob. This assertion keeps the compaction's slot
// count equal to that of the pass.
static_assert(static_cast<int>(kPassProgramSlotCount) == static_cast<int>(kShaderProgramSlotCount),
              "the name compaction walks every program slot of a stored pass");

namespace
{
// Being constexpr, this can steer an if constexpr, so code for one kind of transfer is not
// compiled for the others. The checked read is left out because it finds fields by name and needs
// its own path for property names.
template <typename TransferFunction> constexpr bool IsStreamedRead()
{
    return std::is_same<TransferFunction, BinaryReadTransfer>::value ||
           std::is_same<TransferFunction, SwappedBinaryReadTransfer>::value;
}

// An int32 member stored as one signed byte.
template <typename TransferFunction> void TransferSInt8(TransferFunction& transfer, int32_t& value, const char* name)
{
    // The detour through uint32_t takes the low byte without relying on a signed narrowing. -1
    // becomes 0xFF and reads back as -1, but 200 becomes 0xC8 and reads back as -56, so only -128
    // to 127 survive a round trip.
    int8_t stored = static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFu));
    transfer.Transfer(stored, name);
    // The member changes only when a read really found the field. A missing tier, for example,
    // keeps its default of 3, and a write leaves the int32 as it was even when its upper bits were
    // not stored.
    if (transfer.IsReading() && transfer.DidReadLastProperty())
        value = stored;
}

// Shared by the streamed and checked reads, so both treat an early read in the same way. The text
// has to stay valid only for the duration of the call.
void SetPropertyNameFromText(FastPropertyName& name, const char* text)
{
    // Before the registry starts a name would be queued with a pointer to this text, which does
    // not outlive the read.
    if (!AreFastPropertyNamesInitialized())
    {
        ErrorStringMsg("The shader property name '%s' is read before the property names exist; it is left unset.",
                       text);
        // Index -1 marks the value as having no property, so the constant stored beside it is what
        // remains in use.
        name.index = -1;
        return;
    }
    name.SetFromName(text);
}

// A FastPropertyName stored as its text.
template <typename TransferFunction>
void TransferPropertyName(TransferFunction& transfer, FastPropertyName& name, const char* fieldName)
{
    // A property name is no object reference, so the remap has nothing to do here. The later
    // branches hang on else, so they are discarded for the remap and need not compile for it.
    if constexpr (std::is_same<TransferFunction, RemapTransfer>::value)
        return;
    else if constexpr (IsStreamedRead<TransferFunction>())
        transfer.ReadStringWith([&](const char* text) { SetPropertyNameFromText(name, text); });
    else if constexpr (std::is_same<TransferFunction, CheckedReadTransfer>::value)
    {
        // The checked read looks the field up by name and may not find it, so the text first goes
        // into a temporary string.
        core::string text(kMemTempAlloc);
        transfer.Transfer(text, fieldName);
        // Without this test a missing field would register the empty temporary as a property name
        // and overwrite the name the record already had.
        if (transfer.DidReadLastProperty())
            SetPropertyNameFromText(name, text.c_str());
    }
    else
    {
        // This branch serves the kinds that do not read. The id is turned into text because ids
        // are handed out by the running process and would mean nothing in another one.
        core::string text(FastPropertyName::GetName(name.index), kMemTempAlloc);
        transfer.Transfer(text, fieldName);
    }
}

// Looks at the key alone and ignores the value. Pairs with equal keys therefore count as equal,
// and the stable sort keeps them in the order they were added.
template <typename Pair> bool ComesFirstByKeyText(const Pair& a, const Pair& b)
{
    return a.first < b.first;
}

typedef StoredPair<core::string, core::string> StoredTag;
typedef StoredPair<core::string, int32_t> StoredNameIndex;
} // namespace

template <typename TransferFunction> void SerializedTagMap::Transfer(TransferFunction& transfer)
{
    // The return stands without an else, so the code after it is still compiled for the remap
    // although it does not run. Whatever is added below must therefore compile for RemapTransfer
    // too.
    if constexpr (std::is_same<TransferFunction, RemapTransfer>::value)
        return;
    // Stays empty for a read, which fills it, and for type-tree generation, which describes the
    // layout and not the contents.
    dynamic_array<StoredTag> pairs(kMemTempAlloc);
    if (!transfer.IsReading() && !transfer.IsGeneratingTypeTree())
    {
        pairs.reserve(tags.size());
        // This walk goes by ShaderTagID, an order that depends on the ids given in this process.
        // The pairs are therefore not yet in stored order.
        for (const auto& entry : tags)
        {
            StoredTag pair;
            pair.first = GetShaderTagName(entry.first);
            pair.second = GetShaderTagName(entry.second);
            pairs.push_back(pair);
        }
        // Sorting by text makes the output independent of tag ids. If "Queue" had id 2 and
        // "LightMode" id 5, the walk above would give "Queue" first, and the sort puts "LightMode"
        // before it.
        std::stable_sort(pairs.begin(), pairs.end(), ComesFirstByKeyText<StoredTag>);
    }
    TransferStoredMap(transfer, pairs, "tags");
    // Stored tags join those the record holds: a stored key replaces the value of an equal one.
    if (transfer.IsReading() && transfer.DidReadLastProperty())
        for (const StoredTag& pair : pairs)
            tags[GetShaderTagID(pair.first)] = GetShaderTagID(pair.second);
}

// ---- Render state

template <typename TransferFunction> void SerializedShaderFloatValue::Transfer(TransferFunction& transfer)
{
    // The constant and the name are both stored, whether or not a property is named, so the record
    // has the same fields in either case.
    transfer.Transfer(val, "val");
    TransferPropertyName(transfer, name, "name");
}

template <typename TransferFunction> void SerializedShaderVectorValue::Transfer(TransferFunction& transfer)
{
    // Each component is a full float value with a property name of its own. A vector thus stores
    // five names, four for its components and one for the whole.
    transfer.Transfer(x, "x");
    transfer.Transfer(y, "y");
    transfer.Transfer(z, "z");
    transfer.Transfer(w, "w");
    TransferPropertyName(transfer, name, "name");
}

template <typename TransferFunction> void SerializedShaderRTBlendState::Transfer(TransferFunction& transfer)
{
    // These field names serve two layouts: a nested blend record and, in version 1 data, the state
    // record itself. Renaming one would break the lookup for both.
    transfer.Transfer(srcBlend, "srcBlend");
    transfer.Transfer(destBlend, "destBlend");
    transfer.Transfer(srcBlendAlpha, "srcBlendAlpha");
    transfer.Transfer(destBlendAlpha, "destBlendAlpha");
    transfer.Transfer(blendOp, "blendOp");
    transfer.Transfer(blendOpAlpha, "blendOpAlpha");
    transfer.Transfer(colMask, "colMask");
}

template <typename TransferFunction> void SerializedStencilOp::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(pass, "pass");
    transfer.Transfer(fail, "fail");
    transfer.Transfer(zFail, "zFail");
    transfer.Transfer(comp, "comp");
}

namespace
{
// The position in this table is the render target number. The targets are stored as eight
// separately named fields, not as a counted array, so names and order are part of the stored form.
const char* const kRTBlendFieldNames[kShaderMaxRenderTargets] = {"rtBlend0", "rtBlend1", "rtBlend2", "rtBlend3",
                                                                 "rtBlend4", "rtBlend5", "rtBlend6", "rtBlend7"};
}

template <typename TransferFunction> void SerializedShaderState::Transfer(TransferFunction& transfer)
{
    // Marks the layout that has one blend state per target. The check for version 1 below depends
    // on this number being raised when the layout changed.
    transfer.SetVersion(2);
    transfer.Transfer(m_Name, "m_Name");
    // All eight targets are transferred even when rtSeparateBlend is false. Skipping unused ones
    // would make the stored size depend on values and break kStoredFieldsFixed.
    for (int target = 0; target < kShaderMaxRenderTargets; ++target)
        transfer.Transfer(rtBlend[target], kRTBlendFieldNames[target]);
    transfer.Transfer(rtSeparateBlend, "rtSeparateBlend");
    if constexpr (std::is_same<TransferFunction, CheckedReadTransfer>::value)
    {
        // Version 1 held one blend state in the state itself: it becomes target 0's.
        if (transfer.IsOldVersion(1))
        {
            // Called directly and not through transfer.Transfer, so no nested field is opened and
            // srcBlend and the others are looked up among the state's own fields. Targets 1 to 7
            // keep the values they had.
            rtBlend[0].Transfer(transfer);
            // The record may have been used before, and a flag left at true would bring the other
            // seven targets into play, for which version 1 data has no values.
            rtSeparateBlend = false;
        }
    }
    // The flag before this takes a single byte, so the position must be brought back to the
    // boundary before the float values. Reads and writes share this call and so skip or pad the
    // same bytes.
    transfer.Align();
    transfer.Transfer(zClip, "zClip");
    transfer.Transfer(zTest, "zTest");
    transfer.Transfer(zWrite, "zWrite");
    transfer.Transfer(culling, "culling");
    transfer.Transfer(offsetFactor, "offsetFactor");
    transfer.Transfer(offsetUnits, "offsetUnits");
    transfer.Transfer(alphaToMask, "alphaToMask");
    transfer.Transfer(stencilOp, "stencilOp");
    transfer.Transfer(stencilOpFront, "stencilOpFront");
    transfer.Transfer(stencilOpBack, "stencilOpBack");
    transfer.Transfer(stencilReadMask, "stencilReadMask");
    transfer.Transfer(stencilWriteMask, "stencilWriteMask");
    transfer.Transfer(stencilRef, "stencilRef");
    transfer.Transfer(fogStart, "fogStart");
    transfer.Transfer(fogEnd, "fogEnd");
    transfer.Transfer(fogDensity, "fogDensity");
    transfer.Transfer(fogColor, "fogColor");
    transfer.Transfer(fogMode, "fogMode");
    transfer.Transfer(gpuProgramID, "gpuProgramID");
    transfer.Transfer(m_Tags, "m_Tags");
    transfer.Transfer(m_LOD, "m_LOD");
    transfer.Transfer(lighting, "lighting");
    // Closes the record on a boundary after the one-byte lighting flag, so that whatever the owner
    // stores next starts aligned.
    transfer.Align();
}

// ---- Programs

template <typename TransferFunction> void ShaderBindChannel::Transfer(TransferFunction& transfer)
{
    // A channel is two bytes with no alignment of its own, so channels lie packed in their array:
    // three take six bytes after the count. ParserBindChannels aligns once after the whole array.
    // A source of -1 survives as the byte 0xFF.
    TransferSInt8(transfer, source, "source");
    TransferSInt8(transfer, target, "target");
}

template <typename TransferFunction> void ParserBindChannels::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Channels, "m_Channels");
    transfer.Align();
    // A second alignment, always satisfied by then, that the stored form carries.
    transfer.Align();
    transfer.Transfer(m_SourceMap, "m_SourceMap");
}

template <typename TransferFunction> void VectorParameter::Transfer(TransferFunction& transfer)
{
    // Only the index is stored, and m_Name is not touched here. The index has a meaning only
    // together with the name table of the pass that owns this parameter, so the record cannot be
    // read usefully on its own.
    transfer.Transfer(m_NameIndex, "m_NameIndex");
    transfer.Transfer(m_Index, "m_Index");
    transfer.Transfer(m_ArraySize, "m_ArraySize");
    TransferSInt8(transfer, m_Type, "m_Type");
    TransferSInt8(transfer, m_Dim, "m_Dim");
    // The two one-byte fields leave the position off the boundary. Aligning inside the record, and
    // not only after the array, makes the next element's int32 fields start aligned.
    transfer.Align();
}

template <typename TransferFunction> void MatrixParameter::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_NameIndex, "m_NameIndex");
    transfer.Transfer(m_Index, "m_Index");
    transfer.Transfer(m_ArraySize, "m_ArraySize");
    TransferSInt8(transfer, m_Type, "m_Type");
    // The layout matches VectorParameter up to this byte, which holds the row count where a vector
    // has m_Dim.
    TransferSInt8(transfer, m_RowCount, "m_RowCount");
    transfer.Align();
}

template <typename TransferFunction> void TextureParameter::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_NameIndex, "m_NameIndex");
    transfer.Transfer(m_Index, "m_Index");
    transfer.Transfer(m_SamplerIndex, "m_SamplerIndex");
    TransferSInt8(transfer, m_Dim, "m_Dim");
    // A single byte precedes this alignment, against two in the vector and matrix records, so the
    // padding differs and has to come from the call, not from a fixed count.
    transfer.Align();
}

template <typename TransferFunction> void BufferBinding::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_NameIndex, "m_NameIndex");
    // Both fields are full int32 values, so the record ends on a boundary without an Align.
    transfer.Transfer(m_Index, "m_Index");
}

template <typename TransferFunction> void UAVParameter::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_NameIndex, "m_NameIndex");
    transfer.Transfer(m_Index, "m_Index");
    transfer.Transfer(m_OriginalIndex, "m_OriginalIndex");
}

template <typename TransferFunction> void SamplerParameter::Transfer(TransferFunction& transfer)
{
    // Samplers carry no name index, so unlike the other parameter records they do not depend on
    // the pass's name table.
    transfer.Transfer(sampler, "sampler");
    transfer.Transfer(bindPoint, "bindPoint");
}

template <typename TransferFunction> void ConstantBuffer::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_NameIndex, "m_NameIndex");
    // Matrices come before vectors here, while SerializedSubProgram stores vectors first. Making
    // the two alike would break the reading of existing data.
    transfer.Transfer(m_MatrixParams, "m_MatrixParams");
    transfer.Align();
    transfer.Transfer(m_VectorParams, "m_VectorParams");
    transfer.Align();
    // The size is stored as it stands; rounding it up to a multiple of 16 is left to its users.
    transfer.Transfer(m_Size, "m_Size");
}

// m_KeywordSet and m_Code are not transferred, so a read leaves them as they were. The stored link
// to the compiled code is m_BlobIndex, and the stored form of the keywords is m_KeywordIndices.
template <typename TransferFunction> void SerializedSubProgram::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(m_BlobIndex, "m_BlobIndex");
    transfer.Transfer(m_Channels, "m_Channels");
    transfer.Transfer(m_KeywordIndices, "m_KeywordIndices");
    // Keyword indices take two bytes each, so an odd count ends off the boundary: three indices
    // occupy six bytes.
    transfer.Align();
    TransferSInt8(transfer, m_ShaderHardwareTier, "m_ShaderHardwareTier");
    // Both this and the tier pass through one signed byte, so a program type above 127 would come
    // back negative.
    TransferSInt8(transfer, m_GpuProgramType, "m_GpuProgramType");
    transfer.Align();
    transfer.Transfer(m_VectorParams, "m_VectorParams");
    transfer.Align();
    transfer.Transfer(m_MatrixParams, "m_MatrixParams");
    transfer.Align();
    transfer.Transfer(m_TextureParams, "m_TextureParams");
    transfer.Align();
    transfer.Transfer(m_BufferParams, "m_BufferParams");
    transfer.Align();
    transfer.Transfer(m_ConstantBuffers, "m_ConstantBuffers");
    transfer.Align();
    transfer.Transfer(m_ConstantBufferBindings, "m_ConstantBufferBindings");
    transfer.Align();
    transfer.Transfer(m_UAVParams, "m_UAVParams");
    transfer.Align();
    transfer.Transfer(m_Samplers, "m_Samplers");
    transfer.Align();
    transfer.Transfer(m_ShaderRequirements, "m_ShaderRequirements");
}

template <typename TransferFunction> void SerializedProgram::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_SubPrograms, "m_SubPrograms");
    transfer.Align();
}

// ---- Passes, sub-shaders, properties

namespace
{
// The pass's name map; a read replaces what the map held.
template <typename TransferFunction, typename NameMap>
void TransferNameIndices(TransferFunction& transfer, NameMap& names)
{
    // As with the tag map, the code below this return is still compiled for the remap and must
    // stay valid for it.
    if constexpr (std::is_same<TransferFunction, RemapTransfer>::value)
        return;
    dynamic_array<StoredNameIndex> pairs(kMemTempAlloc);
    if (!transfer.IsReading() && !transfer.IsGeneratingTypeTree())
    {
        // The map's own order is the byte-wise order of its keys.
        pairs.reserve(names.size());
        for (const auto& entry : names)
        {
            StoredNameIndex pair;
            pair.first = entry.first;
            pair.second = entry.second;
            pairs.push_back(pair);
        }
    }
    TransferStoredMap(transfer, pairs, "m_NameIndices");
    if (transfer.IsReading() && transfer.DidReadLastProperty())
    {
        // Emptied only once the field was found, so a missing one leaves the old table whole. Old
        // names must go, since their indices could now belong to other names. When a key is stored
        // twice, emplace keeps the first: "_Color" with 0 and then with 4 stays 0. Tags do the
        // opposite and keep the last.
        names.clear();
        for (const StoredNameIndex& pair : pairs)
            names.emplace(pair.first, pair.second);
    }
}

// Indexed by ShaderProgramKind. Slot 0 has no stored name, and the loop that uses this table
// starts at slot 1, so the null is not passed on as a field name.
const char* const kProgramFieldNames[kShaderProgramSlotCount] = {nullptr,        "progVertex", "progFragment",
                                                                 "progGeometry", "progHull",   "progDomain"};
} // namespace

template <typename TransferFunction> void SerializedPass::Transfer(TransferFunction& transfer)
{
    // This has to come first: the name table and the indices in the programs are both written
    // below and must agree. It also means that writing changes the pass in memory and is not a
    // read-only operation.
    if (transfer.IsWriting())
        CompactPassNames(*this);
    TransferNameIndices(transfer, m_NameIndices);
    transfer.Transfer(m_Type, "m_Type");
    transfer.Transfer(m_State, "m_State");
    transfer.Transfer(m_ProgramMask, "m_ProgramMask");
    // Slots 1 to 5 are stored whatever m_ProgramMask says, an unused one as an empty program.
    // Leaving some out by mask would make the stored fields depend on values.
    for (int slot = kShaderProgramVertex; slot < kShaderProgramSlotCount; ++slot)
    {
        transfer.Transfer(m_Programs[slot], kProgramFieldNames[slot]);
        transfer.Align();
    }
    transfer.Transfer(m_HasInstancingVariant, "m_HasInstancingVariant");
    transfer.Align();
    transfer.Transfer(m_UseName, "m_UseName");
    transfer.Transfer(m_Name, "m_Name");
    transfer.Transfer(m_TextureName, "m_TextureName");
    transfer.Transfer(m_Tags, "m_Tags");
    // Runs last because it needs both the name table from the start of the pass and the parameter
    // records inside the programs. Before this point the parameters just read have indices but not
    // yet their text.
    if (transfer.IsReading())
        ResolvePassNames(*this);
}

template <typename TransferFunction> void SerializedSubShader::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Passes, "m_Passes");
    // Needed after an array whose elements may end off a boundary, since a pass closes with
    // strings and tags and not with an Align of its own.
    transfer.Align();
    transfer.Transfer(m_Tags, "m_Tags");
    transfer.Transfer(m_LOD, "m_LOD");
}

template <typename TransferFunction> void SerializedTextureProperty::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_DefaultName, "m_DefaultName");
    transfer.Transfer(m_TexDim, "m_TexDim");
}

template <typename TransferFunction> void SerializedProperty::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Name, "m_Name");
    transfer.Transfer(m_Description, "m_Description");
    transfer.Transfer(m_Attributes, "m_Attributes");
    transfer.Align();
    transfer.Transfer(m_Type, "m_Type");
    transfer.Transfer(m_Flags, "m_Flags");
    // The four numbers are separate fields with the brackets as part of their names, so no count
    // is stored. The checked read matches these exact texts.
    transfer.Transfer(m_DefValue[0], "m_DefValue[0]");
    transfer.Transfer(m_DefValue[1], "m_DefValue[1]");
    transfer.Transfer(m_DefValue[2], "m_DefValue[2]");
    transfer.Transfer(m_DefValue[3], "m_DefValue[3]");
    // Stored for properties of all types, not only textures, so a colour or a float carries an
    // unused texture record and the layout stays fixed.
    transfer.Transfer(m_DefTexture, "m_DefTexture");
}

template <typename TransferFunction> void SerializedProperties::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Props, "m_Props");
    transfer.Align();
}

template <typename TransferFunction> void SerializedShaderDependency::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(from, "from");
    transfer.Transfer(to, "to");
}

template <typename TransferFunction> void SerializedShader::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_PropInfo, "m_PropInfo");
    transfer.Transfer(m_SubShaders, "m_SubShaders");
    transfer.Align();
    transfer.Transfer(m_Name, "m_Name");
    transfer.Transfer(m_CustomEditorName, "m_CustomEditorName");
    transfer.Transfer(m_FallbackName, "m_FallbackName");
    transfer.Transfer(m_Dependencies, "m_Dependencies");
    transfer.Align();
    transfer.Transfer(m_DisableNoSubshadersMessage, "m_DisableNoSubshadersMessage");
    transfer.Align();
}

// ---- The Shader asset's own fields

int GetShaderBlobRendererType()
{
    // The real device is asked only when there is one; otherwise the null renderer's number is the
    // answer. The result decides which platform's blob a read unpacks, so the device should exist
    // before shaders are read if their compiled code is wanted.
    return IsRealGfxDevicePresent() ? static_cast<int>(GetRealGfxDevice().GetRenderer())
                                    : static_cast<int>(kGfxRendererNull);
}

template <typename TransferFunction> void ShaderAssetFields::Transfer(TransferFunction& transfer)
{
    // Only the dependencies hold object references. Returning here spares the remap a walk through
    // the whole parsed form and the blob arrays.
    if constexpr (std::is_same<TransferFunction, RemapTransfer>::value)
    {
        transfer.Transfer(m_Dependencies, "m_Dependencies");
        return;
    }
    transfer.Transfer(m_ParsedForm, "m_ParsedForm");

    // The blobs of every platform pass through temporaries; only the running one is kept, and
    // none is ever written back.
    ShaderRecordArray<uint32_t> platforms;
    // This array and the ones beside it are each stored with their own count. The counts are
    // handed on one by one below, so nothing here takes them to be equal.
    ShaderRecordArray<uint32_t> offsets;
    ShaderRecordArray<uint32_t> compressedLengths;
    ShaderRecordArray<uint32_t> decompressedLengths;
    ShaderRecordArray<uint8_t> compressedBlob;
    // These transfers also run when writing, with the arrays still empty. They cannot be skipped,
    // because a streamed read expects five counts at this place in the data.
    transfer.Transfer(platforms, "platforms");
    transfer.Align();
    transfer.Transfer(offsets, "offsets");
    transfer.Align();
    transfer.Transfer(compressedLengths, "compressedLengths");
    transfer.Align();
    transfer.Transfer(decompressedLengths, "decompressedLengths");
    transfer.Align();
    transfer.Transfer(compressedBlob, "compressedBlob");
    transfer.Align();
    // Limited to the three kinds that read, so generating a type tree, writing or measuring a
    // record leaves m_ProgramBlob alone.
    if constexpr (IsStreamedRead<TransferFunction>() || std::is_same<TransferFunction, CheckedReadTransfer>::value)
    {
        // A failed read has no blob arrays worth decompressing.
        if (!platforms.empty() && !transfer.HasError())
        {
            // Holds pointers into the local arrays and owns nothing. It is usable only while those
            // arrays live and are not resized, which is why the blob is unpacked before this
            // function ends.
            ShaderPlatformBlobs blobs;
            blobs.platforms = platforms.data();
            blobs.platformCount = platforms.size();
            blobs.offsets = offsets.data();
            blobs.offsetCount = offsets.size();
            blobs.compressedLengths = compressedLengths.data();
            blobs.compressedLengthCount = compressedLengths.size();
            blobs.decompressedLengths = decompressedLengths.data();
            blobs.decompressedLengthCount = decompressedLengths.size();
            blobs.compressedBlob = compressedBlob.data();
            blobs.compressedBlobSize = compressedBlob.size();
            // With no platforms stored or after a failed read this call is skipped, and
            // m_ProgramBlob keeps what it held.
            SelectAndDecompressPlatformBlob(blobs, GetShaderBlobRendererType(), m_ProgramBlob);
        }
    }

    transfer.Transfer(m_Dependencies, "m_Dependencies");
    transfer.Align();
    // What is written is always baked: its dependencies are the list just written.
    bool baked = transfer.IsWriting() ? true : m_ShaderIsBaked;
    // Goes through a local so that a write can store true without changing the asset in memory.
    // For a read the local starts as the member's value, so a field that is not found gives that
    // same value back.
    transfer.Transfer(baked, "m_ShaderIsBaked");
    if (transfer.IsReading())
        m_ShaderIsBaked = baked;
    transfer.Align();
}

// ---- Instantiation for every transfer kind

#define VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(Record)                                                               \
    template void Record::Transfer(TypeTreeTransfer&);                                                                 \
    template void Record::Transfer(BinaryReadTransfer&);                                                               \
    template void Record::Transfer(SwappedBinaryReadTransfer&);                                                        \
    template void Record::Transfer(CheckedReadTransfer&);                                                              \
    template void Record::Transfer(BinaryWriteTransfer&);                                                              \
    template void Record::Transfer(RemapTransfer&);                                                                    \
    template void Record::Transfer(LeastStoredSizeTransfer&);

// The templates are defined only in this source file, so each record needs its line here. A new
// record without one compiles, but fails to link where another source file transfers it. The lines
// come after the definitions because an explicit instantiation needs the body to be visible.
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(SerializedTagMap)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(SerializedShaderFloatValue)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(SerializedShaderVectorValue)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(SerializedShaderRTBlendState)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(SerializedStencilOp)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(SerializedShaderState)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(ShaderBindChannel)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(ParserBindChannels)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(VectorParameter)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(MatrixParameter)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(TextureParameter)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(BufferBinding)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(UAVParameter)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(SamplerParameter)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(ConstantBuffer)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(SerializedSubProgram)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(SerializedProgram)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(SerializedPass)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(SerializedSubShader)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(SerializedTextureProperty)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(SerializedProperty)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(SerializedProperties)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(SerializedShaderDependency)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(SerializedShader)
VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER(ShaderAssetFields)

#undef VIREL_INSTANTIATE_SHADER_RECORD_TRANSFER
