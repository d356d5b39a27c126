#pragma once
// The stored parsed form of a shader: its declared properties, sub-shaders, passes, render states
// and the descriptions of its compiled programs. A Shader asset keeps one SerializedShader; the
// compiled code itself lives in the program blob of the running platform (ShaderProgramBlob.h),
// which a sub-program names by its blob index.
//
// Every record is a plain value (copying copies everything it holds) with the defaults a record
// has before it is read, and one Transfer template that visits its fields in stored order. The
// templates are compiled for the transfer kinds in SerializedShaderTransfer.cpp only; include
// this header to use the records, not to transfer them elsewhere. Each record stores the same
// fields whatever its values (kStoredFieldsFixed), so a stored count of records that the bytes
// left cannot hold fails the read before anything is allocated. The Shader asset's own stored
// fields around the parsed form are ShaderAssetFields.h.
//
// Names inside the programs are kept as text in memory and stored as indices into the pass's
// "m_NameIndices" (ShaderPassNames.h); property names of the render state are FastPropertyName
// ids; tags are ShaderTagID values. A record is owned and changed by one thread at a time.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Shaders/ShaderTags.h"

#include <cstdint>

template <typename T> using ShaderRecordArray = core::vector<T, kMemShader>;

// Tag name to tag value, as ids of the tag registry.
struct SerializedTagMap
{
    core::map<ShaderTagID, ShaderTagID, std::less<ShaderTagID>, kMemShader> tags;

    static const char* GetTypeString() { return "SerializedTagMap"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

// ---- Render state

// A state value: the constant val, or the value of the named property when name is set.
struct SerializedShaderFloatValue
{
    float val = 0.0f;
    FastPropertyName name;

    SerializedShaderFloatValue() = default;
    explicit SerializedShaderFloatValue(float value) : val(value) {}

    static const char* GetTypeString() { return "SerializedShaderFloatValue"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct SerializedShaderVectorValue
{
    SerializedShaderFloatValue x, y, z, w;
    FastPropertyName name;

    static const char* GetTypeString() { return "SerializedShaderVectorValue"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct SerializedShaderRTBlendState
{
    SerializedShaderFloatValue srcBlend{1.0f};
    SerializedShaderFloatValue destBlend{0.0f};
    SerializedShaderFloatValue srcBlendAlpha{1.0f};
    SerializedShaderFloatValue destBlendAlpha{0.0f};
    SerializedShaderFloatValue blendOp{0.0f};
    SerializedShaderFloatValue blendOpAlpha{0.0f};
    SerializedShaderFloatValue colMask{15.0f};

    static const char* GetTypeString() { return "SerializedShaderRTBlendState"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct SerializedStencilOp
{
    SerializedShaderFloatValue pass;
    SerializedShaderFloatValue fail;
    SerializedShaderFloatValue zFail;
    SerializedShaderFloatValue comp;

    static const char* GetTypeString() { return "SerializedStencilOp"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

enum
{
    kShaderMaxRenderTargets = 8
};

struct SerializedShaderState
{
    core::string m_Name{kMemShader};
    SerializedShaderRTBlendState rtBlend[kShaderMaxRenderTargets];
    bool rtSeparateBlend = false;
    SerializedShaderFloatValue zClip;
    SerializedShaderFloatValue zTest;
    SerializedShaderFloatValue zWrite;
    SerializedShaderFloatValue culling;
    SerializedShaderFloatValue offsetFactor;
    SerializedShaderFloatValue offsetUnits;
    SerializedShaderFloatValue alphaToMask;
    SerializedStencilOp stencilOp;
    SerializedStencilOp stencilOpFront;
    SerializedStencilOp stencilOpBack;
    SerializedShaderFloatValue stencilReadMask;
    SerializedShaderFloatValue stencilWriteMask;
    SerializedShaderFloatValue stencilRef;
    SerializedShaderFloatValue fogStart;
    SerializedShaderFloatValue fogEnd;
    SerializedShaderFloatValue fogDensity;
    SerializedShaderVectorValue fogColor;
    int32_t fogMode = -1;
    int32_t gpuProgramID = -1;
    SerializedTagMap m_Tags;
    int32_t m_LOD = 0;
    bool lighting = false;

    static const char* GetTypeString() { return "SerializedShaderState"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

// ---- Programs

struct ShaderBindChannel
{
    int32_t source = -1; // vertex data channel, -1 for none
    int32_t target = 0;  // program input

    static const char* GetTypeString() { return "ShaderBindChannel"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct ParserBindChannels
{
    ShaderRecordArray<ShaderBindChannel> m_Channels;
    int32_t m_SourceMap = 0; // bit n: the program reads vertex channel n; 0 is taken as 1

    static const char* GetTypeString() { return "ParserBindChannels"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

// The name text of a parameter record is kept in memory only; m_NameIndex is what is stored.
struct SerializedNamedParameter
{
    core::string m_Name{kMemShader};
    int32_t m_NameIndex = -1;
};

struct VectorParameter : SerializedNamedParameter
{
    int32_t m_Index = 0;
    int32_t m_ArraySize = 0;
    int32_t m_Type = 0;
    int32_t m_Dim = 0;

    static const char* GetTypeString() { return "VectorParameter"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct MatrixParameter : SerializedNamedParameter
{
    int32_t m_Index = 0;
    int32_t m_ArraySize = 0;
    int32_t m_Type = 0;
    int32_t m_RowCount = 0;

    static const char* GetTypeString() { return "MatrixParameter"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct TextureParameter : SerializedNamedParameter
{
    int32_t m_Index = 0;
    int32_t m_SamplerIndex = 0;
    int32_t m_Dim = 0;

    static const char* GetTypeString() { return "TextureParameter"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct BufferBinding : SerializedNamedParameter
{
    int32_t m_Index = 0;

    static const char* GetTypeString() { return "BufferBinding"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct UAVParameter : SerializedNamedParameter
{
    int32_t m_Index = 0;
    int32_t m_OriginalIndex = 0;

    static const char* GetTypeString() { return "UAVParameter"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct SamplerParameter
{
    uint32_t sampler = 0;
    int32_t bindPoint = 0;

    static const char* GetTypeString() { return "SamplerParameter"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct ConstantBuffer : SerializedNamedParameter
{
    ShaderRecordArray<MatrixParameter> m_MatrixParams;
    ShaderRecordArray<VectorParameter> m_VectorParams;
    int32_t m_Size = 0; // bytes; used rounded up to a multiple of 16

    static const char* GetTypeString() { return "ConstantBuffer"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

// One compiled variant of a program: for one keyword combination, tier and GPU program type.
struct SerializedSubProgram
{
    SerializedSubProgram();

    uint32_t m_BlobIndex = 0xFFFFFFFFu; // entry in the program blob; all bits set for none
    ParserBindChannels m_Channels;
    ShaderRecordArray<uint16_t> m_KeywordIndices;
    int32_t m_ShaderHardwareTier = 3; // 0..2 one tier; 3 or more any
    int32_t m_GpuProgramType = 0;
    ShaderRecordArray<VectorParameter> m_VectorParams;
    ShaderRecordArray<MatrixParameter> m_MatrixParams;
    ShaderRecordArray<TextureParameter> m_TextureParams;
    ShaderRecordArray<BufferBinding> m_BufferParams;
    ShaderRecordArray<ConstantBuffer> m_ConstantBuffers;
    ShaderRecordArray<BufferBinding> m_ConstantBufferBindings;
    ShaderRecordArray<UAVParameter> m_UAVParams;
    ShaderRecordArray<SamplerParameter> m_Samplers;
    int32_t m_ShaderRequirements = 0;

    // In memory only: the keywords of m_KeywordIndices in this process's registry, and the
    // compiled code an entry of the program blob gave (empty for a stored record).
    ShaderKeywordSet m_KeywordSet;
    ShaderRecordArray<uint8_t> m_Code;

    static const char* GetTypeString() { return "SerializedSubProgram"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct SerializedProgram
{
    ShaderRecordArray<SerializedSubProgram> m_SubPrograms;

    static const char* GetTypeString() { return "SerializedProgram"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

// ---- Passes, sub-shaders, properties

enum SerializedPassType
{
    kSerializedPassNormal = 0, // its own state and programs
    kSerializedPassUse = 1,    // reuses the passes m_UseName names
    kSerializedPassGrab = 2    // grabs the screen into a texture
};

// Program kinds, the slot numbers of SerializedPass::GetProgram and the bits of m_ProgramMask.
enum ShaderProgramKind
{
    kShaderProgramVertex = 1,
    kShaderProgramFragment = 2,
    kShaderProgramGeometry = 3,
    kShaderProgramHull = 4,
    kShaderProgramDomain = 5,
    kShaderProgramSlotCount = 6 // slot 0 is never stored
};

struct SerializedPass
{
    core::map<core::string, int, std::less<core::string>, kMemShader> m_NameIndices;
    int32_t m_Type = kSerializedPassNormal;
    SerializedShaderState m_State;
    uint32_t m_ProgramMask = 0;
    SerializedProgram m_Programs[kShaderProgramSlotCount];
    bool m_HasInstancingVariant = false;
    core::string m_UseName{kMemShader};
    core::string m_Name{kMemShader};
    core::string m_TextureName{kMemShader};
    SerializedTagMap m_Tags;

    // The program of a kind, null outside 0..5.
    SerializedProgram* GetProgram(int slot)
    {
        return slot >= 0 && slot < kShaderProgramSlotCount ? &m_Programs[slot] : nullptr;
    }
    const SerializedProgram* GetProgram(int slot) const
    {
        return slot >= 0 && slot < kShaderProgramSlotCount ? &m_Programs[slot] : nullptr;
    }

    static const char* GetTypeString() { return "SerializedPass"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct SerializedSubShader
{
    ShaderRecordArray<SerializedPass> m_Passes;
    SerializedTagMap m_Tags;
    int32_t m_LOD = 0;

    static const char* GetTypeString() { return "SerializedSubShader"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct SerializedTextureProperty
{
    core::string m_DefaultName{kMemShader};
    int32_t m_TexDim = 1;

    static const char* GetTypeString() { return "SerializedTextureProperty"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

enum SerializedPropertyType
{
    kSerializedPropertyColor = 0,
    kSerializedPropertyVector = 1,
    kSerializedPropertyFloat = 2,
    kSerializedPropertyRange = 3,
    kSerializedPropertyTexture = 4
};

enum
{
    // A vector or float value that takes colour-space conversion.
    kSerializedPropertyFlagGamma = 0x20
};

struct SerializedProperty
{
    core::string m_Name{kMemShader};
    core::string m_Description{kMemShader};
    ShaderRecordArray<core::string> m_Attributes;
    int32_t m_Type = kSerializedPropertyColor;
    uint32_t m_Flags = 0;
    float m_DefValue[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    SerializedTextureProperty m_DefTexture;

    static const char* GetTypeString() { return "SerializedProperty"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct SerializedProperties
{
    ShaderRecordArray<SerializedProperty> m_Props;

    static const char* GetTypeString() { return "SerializedProperties"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct SerializedShaderDependency
{
    core::string from{kMemShader};
    core::string to{kMemShader};

    static const char* GetTypeString() { return "SerializedShaderDependency"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct SerializedShader
{
    SerializedProperties m_PropInfo;
    ShaderRecordArray<SerializedSubShader> m_SubShaders;
    core::string m_Name{kMemShader};
    core::string m_CustomEditorName{kMemShader};
    core::string m_FallbackName{kMemShader};
    ShaderRecordArray<SerializedShaderDependency> m_Dependencies;
    bool m_DisableNoSubshadersMessage = false;

    static const char* GetTypeString() { return "SerializedShader"; }

    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};
