#pragma once
// GPU programs and their parameter layouts. A GpuProgram is one compiled shader stage (or, on
// the GL back ends, one linked program) owned by the device that created it. Its
// GpuProgramParamLayout says which values the program reads (floats, vectors, matrices, loose
// or inside constant buffers), which textures, buffers and samplers; the layout is filled by the
// back end when it reflects the compiled program and is read-only afterwards.
//
// When a pass is applied, GpuProgramParamLayout::WriteValues resolves every parameter from two
// property sheets, the builtins or a default, and appends one flat parameter buffer, which the
// threadable devices read in SetShadersThreadable (slot 251) on whatever thread owns them:
//   value sections: the global list, then one per constant buffer: entries {u32 header:
//     position in the list (low 16), element count (high 16); elements: 4 bytes per float, 16
//     per vector, 64 per matrix}, ended by 0x0000FFFF;
//   texture section: u32 count, then count GfxTextureBinding (12 bytes);
//   buffer section: pairs {u32 position, u32 value}, ended by 0xFFFFFFFF;
//   sampler section: u32 count, then count 64-bit words.
// All words are little-endian.
//
// Threads: layouts are built on the device's thread and then shared read-only; writing values
// runs where the main-thread device's builtins may be read. Failures are logged; an unknown
// program type yields no program.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

class GpuProgramParamLayout;

// The program type a shader variant is stored with. The GLSL types are the dialects of the GL
// context levels (the capability record lists the ones a context takes); the Metal types are the
// Metal device's two stages. The other known types (no stage, and the dialects of renderers this
// engine has no device for) make no program; a type outside the known range is unrecognised.
enum GpuProgramType : int32_t
{
    kGpuProgramNoStage = 1,
    kGpuProgramGLES31AEP = 2,
    kGpuProgramGLES31 = 3,
    kGpuProgramGLES3 = 4,
    kGpuProgramGLES = 5,
    kGpuProgramGLCore32 = 6,
    kGpuProgramGLCore41 = 7,
    kGpuProgramGLCore43 = 8,
    kGpuProgramMetalVS = 23,
    kGpuProgramMetalFS = 24,

    kGpuProgramFirstKnown = kGpuProgramNoStage,
    kGpuProgramLastKnown = 25,
    kGpuProgramFirstGLSL = kGpuProgramGLES31AEP,
    kGpuProgramLastGLSL = kGpuProgramGLCore43,
};

inline bool IsKnownGpuProgramType(int programType)
{
    return programType >= kGpuProgramFirstKnown && programType <= kGpuProgramLastKnown;
}
inline bool IsGlslGpuProgramType(int programType)
{
    return programType >= kGpuProgramFirstGLSL && programType <= kGpuProgramLastGLSL;
}

// The base of every back end's program. A program whose build failed stays alive and answers
// false from IsSupported, so the shader system can pick another variant.
class GpuProgram
{
public:
    GpuProgram();
    virtual ~GpuProgram() {}
    GpuProgram(const GpuProgram&) = delete;
    GpuProgram& operator=(const GpuProgram&) = delete;

    virtual bool IsSupported() const { return !m_Failed; }

    int32_t GetProgramKind() const { return m_ProgramKind; }
    // The vertex input slot of each of the 32 channels (0xFF: none), copied in by the shader
    // side once the program is made.
    void SetInputSlots(const uint8_t* slots);
    const uint8_t* GetInputSlots() const { return m_InputSlots; }

protected:
    int32_t m_ProgramKind; // which back end's program this is; -1 until one says
    bool m_Failed;
    bool m_SecondFlag;
    int32_t m_Word;
    int32_t m_BackendWords[8];
    uint8_t m_InputSlots[32];
};

// The program kind of an OpenGL ES (and desktop core) GLSL program.
enum : int32_t
{
    kGpuProgramKindGLSL = 6,
};

// What creating a program takes and hands back. In: the layout the shader side registered (a
// copy the caller owns, or null), the shader's name, the variant's input slots and whether a
// shader-compiler extension plugin handles it. Out: the layout the back end reflected into
// (the given one, or a new one the caller then owns), the vertex channels the program reads,
// the ordinary property ids it uses, and eight words a Metal program copies.
struct GpuProgramCreationOutput
{
    GpuProgramCreationOutput();
    GpuProgramParamLayout* layout;
    uint32_t channelMask;
    dynamic_array<int32_t>* usedPropertyNames; // sorted, unique; null when the caller keeps none
    const char* name;                          // the shader's name for messages, null for "<unknown>"
    const uint8_t* inputSlots;                 // 32 bytes, or null
    bool pluginHandled;
    int32_t backendWords[8];
};

enum GpuProgramValueFlags : uint8_t
{
    kGpuParamMatrix = 1 << 0,
    // A matrix the program declares as an array of vectors (uploaded as vectors).
    kGpuParamVectorArray = 1 << 1,
};

// One value parameter. A record with one column is a float, one without the matrix flag a
// vector, one with it a matrix.
struct GpuProgramValueParam
{
    int32_t name;
    int32_t index;     // location or byte offset in the program
    int32_t arraySize; // 0 = not an array
    int32_t extra;     // the back end's word: the GL value kind
    uint8_t rows;
    uint8_t columns;
    uint8_t flags; // GpuProgramValueFlags

    bool IsMatrix() const { return (flags & kGpuParamMatrix) != 0; }
    bool IsFloat() const { return columns == 1 && !IsMatrix(); }
    uint32_t ElementCount() const { return arraySize > 0 ? static_cast<uint32_t>(arraySize) : 1u; }
};

// A value list (the global one or a constant buffer's), sorted by Finalize: floats, vectors,
// matrices.
struct GpuProgramValueList
{
    explicit GpuProgramValueList(MemoryLabel label = kMemDynamicArray) : values(label) {}
    dynamic_array<GpuProgramValueParam> values;
    int32_t floatCount = 0;
    int32_t vectorCount = 0;
    int32_t matrixCount = 0;
};

struct GpuProgramConstantBuffer
{
    int32_t name;
    GpuProgramValueList list;
    // 0: its values are written into the flat buffer; otherwise the buffer is filled another way
    // (2: not from property sheets either).
    int32_t mode;
    int32_t size;      // bytes
    int32_t bindIndex; // the program's binding point
    bool isInstancing;
};

struct GpuProgramTextureParam
{
    int32_t name;
    int32_t unit;
    int32_t samplerUnit;
    int32_t dimension;
};

struct GpuProgramIndexedParam
{
    int32_t name;
    int32_t index;
    int32_t value;
};

struct GpuProgramBufferParam
{
    int32_t name;
    int32_t index;
    int32_t words[2];
};

// The per-draw builtin matrices, in the order of their builtin names.
enum BuiltinPerDrawMatrix
{
    kPerDrawObjectToWorld = 0,
    kPerDrawWorldToObject,
    kPerDrawView,
    kPerDrawInverseView,
    kPerDrawProjection,
    kPerDrawViewProjection,
    kPerDrawMatrixCount
};
struct GpuProgramBuiltinMatrixParam
{
    int32_t index; // location or byte offset; -1 = the program does not use it
    uint16_t rows;
    uint16_t columns;
    int32_t constantBuffer; // the layout's constant buffer, -1 for a loose uniform
    uint8_t vectorArray;    // declared as an array of vectors
};

// A value of a recorded command that must be fetched again when a display list is replayed.
struct DisplayListPatch
{
    uint64_t byteOffset;
    // Low 32 bits: the property name id or builtin code; high 32 bits: the value's signed byte
    // offset in a sheet (or the builtin index), negative when it is looked up by name.
    uint64_t propertyReference;
    uint32_t bindingWord0;
    int16_t bindingWord1;
    uint16_t recordedArraySize;
    uint16_t valueCount;
};
static_assert(sizeof(DisplayListPatch) == 32, "patches are 32-byte records");

enum GpuPatchKind
{
    kPatchFloat = 0,
    kPatchVector,
    kPatchMatrix,
    kPatchTexture,
    kPatchBuffer,
    kPatchKindCount
};
struct GpuProgramPatchLists
{
    dynamic_array<DisplayListPatch> patches[kPatchKindCount];
    uint64_t valueTotals[kPatchKindCount] = {};
};

// The back end's cache of the values it last uploaded: one float offset per value record
// (global list first, then each constant buffer's), into values, which start as quiet NaNs so
// the first upload of every value differs.
struct UniformValueCache
{
    explicit UniformValueCache(MemoryLabel label = kMemDynamicArray) : offsets(label), values(label) {}
    dynamic_array<uint32_t> offsets;
    dynamic_array<float> values;
};

class GpuProgramParamLayout
{
public:
    explicit GpuProgramParamLayout(MemoryLabel label = kMemDynamicArray);
    GpuProgramParamLayout(const GpuProgramParamLayout&) = delete;
    // Copies every record (a program is created with a copy of its variant's layout); moving
    // takes over another's records (the layout a creation produced replaces the variant's).
    GpuProgramParamLayout& operator=(const GpuProgramParamLayout&) = default;
    GpuProgramParamLayout& operator=(GpuProgramParamLayout&&) = default;

    // Building. Names are texts; the ordinary (not builtin) ids are added to usedNames when it
    // is given. constantBuffer is an index of ConstantBuffers() or -1 for the global list.
    int AddConstantBuffer(const char* name, int size, int bindIndex, bool isInstancing,
                          dynamic_array<int32_t>* usedNames);
    void AddVectorParam(const char* name, int index, int arraySize, int extra, int columns, int constantBuffer,
                        dynamic_array<int32_t>* usedNames);
    void AddMatrixParam(const char* name, int index, int arraySize, int extra, int rows, int columns,
                        int constantBuffer, dynamic_array<int32_t>* usedNames, uint8_t flags = kGpuParamMatrix);
    void AddValueParam(const char* name, int index, int arraySize, int extra, int rows, int columns, int constantBuffer,
                       uint8_t flags, dynamic_array<int32_t>* usedNames);
    void AddTextureParam(const char* name, int unit, int samplerUnit, int dimension, dynamic_array<int32_t>* usedNames);
    void AddBufferParam(const char* name, int index, int word0, int word1, dynamic_array<int32_t>* usedNames);
    void AddIndexedParam(const char* name, int index, int value, dynamic_array<int32_t>* usedNames);
    void AddSamplerWord(uint64_t word) { m_Samplers.push_back(word); }
    // Sorts and counts every value list and computes the size bound.
    void Finalize();

    // Appends the flat parameter buffer to out. With patch lists, values that must be fetched
    // again on replay get a patch at patchBase + their position in out, and recordingInvalid
    // (when given) says whether a texture found no value anywhere.
    void WriteValues(const ShaderPropertySheet* first, const ShaderPropertySheet* second, dynamic_array<uint8_t>& out,
                     uint64_t patchBase, GpuProgramPatchLists* patches, bool* recordingInvalid) const;
    // The same format from one sheet, holding only what the sheet has.
    void WriteSheetValues(const ShaderPropertySheet& sheet, dynamic_array<uint8_t>& out) const;

    const GpuProgramValueList& GlobalValues() const { return m_Globals; }
    const dynamic_array<GpuProgramConstantBuffer>& ConstantBuffers() const { return m_ConstantBuffers; }
    const dynamic_array<GpuProgramTextureParam>& Textures() const { return m_Textures; }
    const dynamic_array<GpuProgramIndexedParam>& IndexedParams() const { return m_Indexed; }
    const dynamic_array<GpuProgramBufferParam>& Buffers() const { return m_Buffers; }
    const dynamic_array<uint64_t>& Samplers() const { return m_Samplers; }
    const GpuProgramBuiltinMatrixParam& BuiltinMatrix(int which) const { return m_BuiltinMatrices[which]; }
    uint32_t GetSizeBound() const { return m_SizeBound; }
    void SetConstantBufferMode(int constantBuffer, int mode) { m_ConstantBuffers[constantBuffer].mode = mode; }

private:
    GpuProgramValueList* ListFor(int constantBuffer);

    GpuProgramValueList m_Globals;
    uint32_t m_SizeBound;
    dynamic_array<GpuProgramTextureParam> m_Textures;
    dynamic_array<GpuProgramIndexedParam> m_Indexed;
    dynamic_array<GpuProgramBufferParam> m_Buffers;
    dynamic_array<uint64_t> m_Samplers;
    dynamic_array<GpuProgramConstantBuffer> m_ConstantBuffers;
    GpuProgramBuiltinMatrixParam m_BuiltinMatrices[kPerDrawMatrixCount];
};

// The sub-programs a pass binds, one per shader stage (null where the stage has none), and the
// pass's own parameters, which the layouts read after the properties given with them.
enum : int
{
    kGfxShaderStageCount = 6,
};
struct GfxShaderPrograms
{
    const ShaderSubProgram* stages[kGfxShaderStageCount];
};
struct GfxPassParameters
{
    const ShaderPropertySheet* properties;
};

// Asked by the shader loader before it keeps a program variant: the real device's answer
// (GfxDevice::IsProgramTypeUnusable); without a real device every known type is unusable.
bool IsGpuProgramTypeUnusable(int programType);
// The warning of a program type outside the known range; the back ends' CreateGpuProgram log it.
void WarnUnrecognisedGpuProgramType();

// Reads a texture or sampler section of the flat buffer and hands it to the device (slot 56 or
// 57) when it is not empty; answers the position past it.
const uint8_t* ApplyTextureSection(const uint8_t* section, GfxDevice& device, int shaderStage);
const uint8_t* ApplySamplerSection(const uint8_t* section, GfxDevice& device, int shaderStage);
// The position past one value section (up to and including its end marker).
const uint8_t* SkipValueSection(const uint8_t* section, const GpuProgramValueList& list);

void BuildUniformValueCache(UniformValueCache& cache, const GpuProgramParamLayout& layout);

// A reflected uniform is an array when its reflected size is above 1 or its name (of at least
// four characters) ends in "[0]"; the suffix test is reported through endsWithArraySuffix.
bool IsArrayUniformName(const char* name, size_t length, int reflectedSize, bool* endsWithArraySuffix);

// Adds an id to a sorted list of ids when it is not there yet.
void InsertPropertyNameId(dynamic_array<int32_t>& ids, int32_t id);
