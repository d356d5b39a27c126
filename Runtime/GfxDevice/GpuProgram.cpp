/*
 * Collects the parameters a compiled shader program reads into a layout, writes their values as
 * one flat byte buffer, and reads parts of that buffer back for the device. The Add methods run
 * first, then Finalize sorts the value lists. From then on a parameter's position in its list is
 * the key shared by the written headers, SkipValueSection and the offsets of the uniform cache, so
 * a list must not be reordered between writing and reading. WriteValues emits the full set
 * resolved from two sheets and can note what a replay must fetch again, while WriteSheetValues
 * emits what one sheet holds. The section readers each return the start of the next section, so
 * they have to be called in the order the sections were written.
 */
#include "Runtime/GfxDevice/GpuProgram.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ResolvedParamValue.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include <algorithm>
#include <cstring>

namespace
{
// Cannot be taken for an entry of WriteValueSection: an entry there counts at least one element,
// so its header is 0x00010000 or more as long as position and count each fit in 16 bits.
const uint32_t kSectionEnd = 0x0000FFFFu;
const uint32_t kBufferSectionEnd = 0xFFFFFFFFu;

// An index of -1 marks the matrix as absent until AddValueParam meets its name.
const GpuProgramBuiltinMatrixParam kUnusedBuiltin = {-1, 0, 0, -1, 0};

// Turns a name into its property id and, when the caller keeps a list, adds the id there. Builtin
// ids and -1 are left out of the list but still returned, so the parameter record is made either
// way.
int32_t RegisterName(const char* name, dynamic_array<int32_t>* usedNames)
{
    const int32_t id = FastPropertyName::FromName(name);
    if (usedNames != nullptr && id != -1 && !FastPropertyName::IsBuiltin(id))
        InsertPropertyNameId(*usedNames, id);
    return id;
}

// Appends bytes to the output; the writer reserved the bound up front, so this rarely grows.
class FlatWriter
{
public:
    explicit FlatWriter(dynamic_array<uint8_t>& out) : m_Out(out) {}

    // Counts from the start of the output array, including bytes that were there before this
    // writer was made.
    size_t Position() const { return m_Out.size(); }
    // Copies the value in the host's byte order, so the little-endian format depends on a
    // little-endian host.
    void Word(uint32_t value) { Bytes(&value, sizeof(value)); }
    void Bytes(const void* data, size_t size)
    {
        const size_t at = m_Out.size();
        m_Out.resize_uninitialized(at + size);
        // The address is taken after the resize because growing may move the storage.
        std::memcpy(m_Out.data() + at, data, size);
    }
    void Zeros(size_t size)
    {
        const size_t at = m_Out.size();
        m_Out.resize_uninitialized(at + size);
        std::memset(m_Out.data() + at, 0, size);
    }

private:
    dynamic_array<uint8_t>& m_Out;
};

// A matrix takes 64 bytes and a vector 16 whatever their declared rows and columns; a two-column
// vector still takes 16. The writers, the size bound and SkipValueSection share this function, so
// a change here changes the format for them all.
uint32_t ElementBytes(const GpuProgramValueParam& param)
{
    return param.IsMatrix() ? 64u : param.columns == 1 ? 4u : 16u;
}

// Tests in the same order as ElementBytes and ResolveValue: the matrix flag comes before the
// column count, so a one-column record with the flag is a matrix in all three.
int PatchKind(const GpuProgramValueParam& param)
{
    return param.IsMatrix() ? kPatchMatrix : param.columns == 1 ? kPatchFloat : kPatchVector;
}

ResolvedParamValue ResolveValue(const GpuProgramValueParam& param, const ShaderPropertySheet* first,
                                const ShaderPropertySheet* second)
{
    if (param.IsMatrix())
        return ResolveMatrixParamValue(first, second, param.name);
    if (param.columns == 1)
        return ResolveFloatParamValue(first, second, param.name);
    return ResolveVectorParamValue(first, second, param.name);
}

// A value found in the first sheet is final once written. The three sources listed here may give
// another value at replay, and that includes a value found nowhere, which was written from its
// default.
bool IsPatchedSource(int32_t source)
{
    return source == kResolvedFromSecondSheet || source == kResolvedFromBuiltin || source == kResolvedNowhere;
}

// The lookup goes through uint32_t first so that a negative one does not sign-extend. For example,
// low 5 and lookup -1 give 0xFFFFFFFF00000005.
uint64_t PropertyReference(uint32_t low, int32_t lookup)
{
    return uint64_t(low) | (uint64_t(static_cast<uint32_t>(lookup)) << 32);
}

// Writes each parameter at its declared element count, whether or not a sheet supplies that many,
// so the section's size depends on the list alone. For a vector array of 4 at position 1 with 2
// elements available, the header is 0x00040001, followed by 32 copied bytes and 32 zero bytes.
void WriteValueSection(const GpuProgramValueList& list, const ShaderPropertySheet* first,
                       const ShaderPropertySheet* second, FlatWriter& writer, uint64_t patchBase,
                       GpuProgramPatchLists* patches)
{
    for (size_t position = 0; position < list.values.size(); ++position)
    {
        const GpuProgramValueParam& param = list.values[position];
        const uint32_t declared = param.ElementCount();
        writer.Word(static_cast<uint32_t>(position) | (declared << 16));
        const ResolvedParamValue value = ResolveValue(param, first, second);
        // A count of zero or below means nothing is copied and the whole value is zero-filled.
        const uint32_t available = value.count > 0 ? static_cast<uint32_t>(value.count) : 0u;
        const uint32_t written = std::min(declared, available);
        const uint32_t elementBytes = ElementBytes(param);
        if (patches != nullptr && IsPatchedSource(value.source))
        {
            const int kind = PatchKind(param);
            DisplayListPatch patch = {};
            // Taken after the header and before the elements, so the patch points at the first
            // value byte. With an empty output and a patchBase of 0, the first global's header is
            // at 0 and its patch offset is 4.
            patch.byteOffset = patchBase + writer.Position();
            patch.propertyReference = PropertyReference(static_cast<uint32_t>(param.name), value.lookup);
            patch.recordedArraySize = static_cast<uint16_t>(available);
            patch.valueCount = static_cast<uint16_t>(declared);
            patches->patches[kind].push_back(patch);
            // Adds up elements, not patches: a float array of 8 adds one patch and 8 to the total.
            patches->valueTotals[kind] += declared;
        }
        writer.Bytes(value.value, size_t(written) * elementBytes);
        writer.Zeros(size_t(declared - written) * elementBytes);
    }
    writer.Word(kSectionEnd);
}

// Unlike WriteValueSection, leaves out parameters the sheet lacks and writes just the elements it
// has, without zero padding. The header keeps the parameter's position in the full list, so gaps
// between entries are normal, and a reader has to use the header's count instead of the declared
// one.
void WriteSheetValueSection(const GpuProgramValueList& list, const ShaderPropertySheet& sheet, FlatWriter& writer)
{
    for (size_t position = 0; position < list.values.size(); ++position)
    {
        const GpuProgramValueParam& param = list.values[position];
        const int kind = param.IsMatrix()     ? kShaderPropMatrix
                         : param.columns == 1 ? kShaderPropFloat
                                              : kShaderPropVector;
        const int index = sheet.FindPropertyIndex(param.name, kind);
        if (index < 0)
            continue;
        const uint32_t descriptor = sheet.GetDescriptor(index);
        // The smaller of the two counts keeps the copy inside the sheet's value and within what
        // the program declared.
        const uint32_t count = std::min(ShaderPropertySheet::GetArraySize(descriptor), param.ElementCount());
        writer.Word(static_cast<uint32_t>(position) | (count << 16));
        writer.Bytes(sheet.GetData() + ShaderPropertySheet::GetOffset(descriptor), size_t(count) * ElementBytes(param));
    }
    writer.Word(kSectionEnd);
}

// Orders by rows, then columns, then vectors before matrices of equal shape. AddVectorParam passes
// one row, so floats (1x1) come first, wider vectors next, and matrices with more rows last, which
// is the grouping FinalizeList counts on.
bool SortsBefore(const GpuProgramValueParam& a, const GpuProgramValueParam& b)
{
    if (a.rows != b.rows)
        return a.rows < b.rows;
    if (a.columns != b.columns)
        return a.columns < b.columns;
    return !a.IsMatrix() && b.IsMatrix();
}

// Sorts one list, counts its three groups and returns the most bytes its section can take. A
// float, a vector and a matrix array of 2 give 4 + (4 + 4) + (4 + 16) + (4 + 128) = 164, where the
// leading 4 is the end marker.
uint32_t FinalizeList(GpuProgramValueList& list)
{
    // The sort is stable, so parameters of equal shape keep the order they were added in and their
    // positions are predictable.
    if (list.values.size() >= 2)
        std::stable_sort(list.values.begin(), list.values.end(), &SortsBefore);
    list.floatCount = list.vectorCount = list.matrixCount = 0;
    // The index carries on from one loop to the next, so these counts are right only on a sorted
    // list.
    size_t i = 0;
    while (i < list.values.size() && list.values[i].columns == 1 && !list.values[i].IsMatrix())
        ++i, ++list.floatCount;
    while (i < list.values.size() && !list.values[i].IsMatrix())
        ++i, ++list.vectorCount;
    list.matrixCount = static_cast<int32_t>(list.values.size() - i);

    uint32_t bound = 4;
    for (const GpuProgramValueParam& param : list.values)
        bound += 4 + ElementBytes(param) * param.ElementCount();
    return bound;
}

// Copies the bytes because a section may start at any address, where reading through a uint32_t
// pointer could be misaligned.
uint32_t ReadWord(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}
} // namespace

GpuProgram::GpuProgram() : m_ProgramKind(-1), m_Failed(false), m_SecondFlag(false), m_Word(1)
{
    for (int32_t& word : m_BackendWords)
        word = -1;
    // Filling with 0xFF leaves each channel without an input slot.
    std::memset(m_InputSlots, 0xFF, sizeof(m_InputSlots));
}

// Copies 32 bytes, so slots must point to at least that many and must not be null.
void GpuProgram::SetInputSlots(const uint8_t* slots)
{
    std::memcpy(m_InputSlots, slots, sizeof(m_InputSlots));
}

GpuProgramCreationOutput::GpuProgramCreationOutput()
    : layout(nullptr), channelMask(0), usedPropertyNames(nullptr), name(nullptr), inputSlots(nullptr),
      pluginHandled(false)
{
    for (int32_t& word : backendWords)
        word = -1;
}

GpuProgramParamLayout::GpuProgramParamLayout(MemoryLabel label)
    : m_Globals(label), m_SizeBound(0), m_Textures(label), m_Indexed(label), m_Buffers(label), m_Samplers(label),
      m_ConstantBuffers(label)
{
    for (GpuProgramBuiltinMatrixParam& builtin : m_BuiltinMatrices)
        builtin = kUnusedBuiltin;
}

// Returns the list a parameter belongs to: a negative index is the global list, and an index past
// the end is logged and gives null, which makes AddValueParam drop the parameter.
GpuProgramValueList* GpuProgramParamLayout::ListFor(int constantBuffer)
{
    if (constantBuffer < 0)
        return &m_Globals;
    if (static_cast<size_t>(constantBuffer) >= m_ConstantBuffers.size())
    {
        ErrorString("GPU program parameter names a constant buffer the layout does not have.");
        return nullptr;
    }
    return &m_ConstantBuffers[static_cast<size_t>(constantBuffer)].list;
}

// Returns the index to pass as constantBuffer when adding this buffer's parameters, so the buffer
// has to be added before them. It starts in mode 0, meaning its values go into the flat buffer
// until SetConstantBufferMode says otherwise.
int GpuProgramParamLayout::AddConstantBuffer(const char* name, int size, int bindIndex, bool isInstancing,
                                             dynamic_array<int32_t>* usedNames)
{
    m_ConstantBuffers.emplace_back();
    GpuProgramConstantBuffer& buffer = m_ConstantBuffers.back();
    buffer.name = RegisterName(name, usedNames);
    buffer.mode = 0;
    buffer.size = size;
    buffer.bindIndex = bindIndex;
    buffer.isInstancing = isInstancing;
    return static_cast<int>(m_ConstantBuffers.size() - 1);
}

void GpuProgramParamLayout::AddVectorParam(const char* name, int index, int arraySize, int extra, int columns,
                                           int constantBuffer, dynamic_array<int32_t>* usedNames)
{
    AddValueParam(name, index, arraySize, extra, 1, columns, constantBuffer, 0, usedNames);
}

void GpuProgramParamLayout::AddMatrixParam(const char* name, int index, int arraySize, int extra, int rows, int columns,
                                           int constantBuffer, dynamic_array<int32_t>* usedNames, uint8_t flags)
{
    // The matrix flag is added here even when the caller passes other flags, such as
    // kGpuParamVectorArray alone.
    AddValueParam(name, index, arraySize, extra, rows, columns, constantBuffer, flags | kGpuParamMatrix, usedNames);
}

// Records a per-draw builtin matrix in its own table as well as handling it as a value. The view
// and projection matrices end up in both places, so WriteValues still writes them. If the same
// builtin is added twice, the table keeps the later record.
void GpuProgramParamLayout::AddValueParam(const char* name, int index, int arraySize, int extra, int rows, int columns,
                                          int constantBuffer, uint8_t flags, dynamic_array<int32_t>* usedNames)
{
    int perDraw = -1;
    if (FindBuiltinPerDrawParam(name, &perDraw))
    {
        GpuProgramBuiltinMatrixParam& builtin = m_BuiltinMatrices[perDraw];
        builtin.index = index;
        builtin.rows = static_cast<uint16_t>(rows);
        builtin.columns = static_cast<uint16_t>(columns);
        builtin.constantBuffer = constantBuffer;
        builtin.vectorArray = (flags & kGpuParamVectorArray) != 0 ? 1 : 0;
        // The device sets these two itself at every draw.
        if (perDraw == kPerDrawObjectToWorld || perDraw == kPerDrawWorldToObject)
            return;
    }
    GpuProgramValueList* list = ListFor(constantBuffer);
    if (list == nullptr)
        return;
    GpuProgramValueParam param;
    param.name = RegisterName(name, usedNames);
    param.index = index;
    param.arraySize = arraySize;
    param.extra = extra;
    param.rows = static_cast<uint8_t>(rows);
    param.columns = static_cast<uint8_t>(columns);
    param.flags = flags;
    list->values.push_back(param);
}

void GpuProgramParamLayout::AddTextureParam(const char* name, int unit, int samplerUnit, int dimension,
                                            dynamic_array<int32_t>* usedNames)
{
    m_Textures.push_back(GpuProgramTextureParam{RegisterName(name, usedNames), unit, samplerUnit, dimension});
}

void GpuProgramParamLayout::AddBufferParam(const char* name, int index, int word0, int word1,
                                           dynamic_array<int32_t>* usedNames)
{
    m_Buffers.push_back(GpuProgramBufferParam{RegisterName(name, usedNames), index, {word0, word1}});
}

void GpuProgramParamLayout::AddIndexedParam(const char* name, int index, int value, dynamic_array<int32_t>* usedNames)
{
    m_Indexed.push_back(GpuProgramIndexedParam{RegisterName(name, usedNames), index, value});
}

// Must run after the last Add call and before anything is written, since it fixes the positions
// used in headers. It reads each buffer's mode, so a mode changed later is not reflected in the
// bound.
void GpuProgramParamLayout::Finalize()
{
    uint32_t bound = FinalizeList(m_Globals);
    for (GpuProgramConstantBuffer& buffer : m_ConstantBuffers)
    {
        const uint32_t listBound = FinalizeList(buffer.list);
        // A buffer in another mode is still sorted and counted by FinalizeList, but WriteValues
        // emits just its 4-byte end marker.
        bound += buffer.mode != 0 ? 4u : listBound;
    }
    bound += 12u * static_cast<uint32_t>(m_Textures.size());
    bound += 8u * static_cast<uint32_t>(m_Samplers.size()) + 4u;
    // Each buffer entry takes 8 bytes when written, so 20 is more than enough.
    bound += 20u * static_cast<uint32_t>(m_Buffers.size());
    // Covers the texture count and the end marker of the buffer section.
    bound += 8u;
    m_SizeBound = bound;
}

// Appends the sections in a fixed order: globals, constant buffers, textures, buffers, samplers.
// Patch offsets are patchBase plus the position in out, and that position includes whatever out
// already held.
void GpuProgramParamLayout::WriteValues(const ShaderPropertySheet* first, const ShaderPropertySheet* second,
                                        dynamic_array<uint8_t>& out, uint64_t patchBase, GpuProgramPatchLists* patches,
                                        bool* recordingInvalid) const
{
    // The bound avoids repeated growth but is not a limit, since the writer resizes as it goes.
    out.reserve(out.size() + m_SizeBound);
    FlatWriter writer(out);
    WriteValueSection(m_Globals, first, second, writer, patchBase, patches);
    for (const GpuProgramConstantBuffer& buffer : m_ConstantBuffers)
    {
        // The empty section keeps one section per constant buffer, so a reader stepping through
        // them stays matched to the layout.
        if (buffer.mode != 0)
            writer.Word(kSectionEnd);
        else
            WriteValueSection(buffer.list, first, second, writer, patchBase, patches);
    }

    bool invalid = false;
    writer.Word(static_cast<uint32_t>(m_Textures.size()));
    for (const GpuProgramTextureParam& texture : m_Textures)
    {
        const ResolvedParamValue value = ResolveTextureParamValue(first, second, texture.name, texture.dimension);
        GfxTextureBinding binding;
        MakeTextureBinding(value.value, texture.unit, texture.samplerUnit, binding);
        if (patches != nullptr)
        {
            // A texture without a value cannot be patched and makes the recording invalid, whereas
            // a plain value found nowhere gets a patch. This is checked only with patch lists, so
            // without them recordingInvalid receives false.
            if (value.source == kResolvedNowhere)
                invalid = true;
            else if (value.source == kResolvedFromSecondSheet || value.source == kResolvedFromBuiltin)
            {
                DisplayListPatch patch = {};
                patch.byteOffset = patchBase + writer.Position();
                // A builtin is identified by its index combined with the texture code, any other
                // texture by its property id. The high half holds the lookup in both cases.
                const uint32_t low = value.source == kResolvedFromBuiltin
                                         ? (static_cast<uint32_t>(value.lookup) | kBuiltinCodeTexture)
                                         : static_cast<uint32_t>(texture.name);
                patch.propertyReference = PropertyReference(low, value.lookup);
                patch.bindingWord0 = static_cast<uint32_t>(texture.unit);
                patch.bindingWord1 = static_cast<int16_t>(texture.samplerUnit);
                patch.recordedArraySize = 1;
                patch.valueCount = 1;
                patches->patches[kPatchTexture].push_back(patch);
                patches->valueTotals[kPatchTexture] += 1;
            }
        }
        writer.Bytes(&binding, sizeof(binding));
    }
    if (recordingInvalid != nullptr)
        *recordingInvalid = invalid;

    for (size_t position = 0; position < m_Buffers.size(); ++position)
    {
        const ResolvedParamValue value = ResolveBufferParamValue(first, second, m_Buffers[position].name);
        // The position is written before the patch offset is taken, so the patch points at the
        // value word and not at the pair's start.
        writer.Word(static_cast<uint32_t>(position));
        if (patches != nullptr && IsPatchedSource(value.source))
        {
            DisplayListPatch patch = {};
            patch.byteOffset = patchBase + writer.Position();
            patch.propertyReference = PropertyReference(static_cast<uint32_t>(m_Buffers[position].name), value.lookup);
            patch.recordedArraySize = 1;
            patch.valueCount = 1;
            patches->patches[kPatchBuffer].push_back(patch);
            patches->valueTotals[kPatchBuffer] += 1;
        }
        writer.Bytes(value.value, sizeof(uint32_t));
    }
    writer.Word(kBufferSectionEnd);

    // Sampler words come straight from the layout; no sheet is consulted and no patch is made for
    // them.
    writer.Word(static_cast<uint32_t>(m_Samplers.size()));
    if (!m_Samplers.empty())
        writer.Bytes(m_Samplers.data(), m_Samplers.size() * sizeof(uint64_t));
}

// Produces the same sequence of sections as WriteValues, so the same readers can step through it,
// but textures and buffers missing from the sheet are left out. A buffer in mode 1 has its values
// written here, although WriteValues leaves its section empty.
void GpuProgramParamLayout::WriteSheetValues(const ShaderPropertySheet& sheet, dynamic_array<uint8_t>& out) const
{
    out.reserve(out.size() + m_SizeBound);
    FlatWriter writer(out);
    WriteSheetValueSection(m_Globals, sheet, writer);
    for (const GpuProgramConstantBuffer& buffer : m_ConstantBuffers)
    {
        if (buffer.mode == 2)
            writer.Word(kSectionEnd);
        else
            WriteSheetValueSection(buffer.list, sheet, writer);
    }

    // The count goes first but is known only at the end.
    const size_t countAt = writer.Position();
    writer.Word(0);
    uint32_t written = 0;
    for (const GpuProgramTextureParam& texture : m_Textures)
    {
        const int offset = sheet.FindTextureValueOffset(texture.name);
        if (offset < 0)
            continue;
        const void* value = sheet.GetData() + offset;
        // The first word is tested for an empty texture and the second is compared with the
        // declared dimension.
        uint32_t words[2];
        std::memcpy(words, value, sizeof(words));
        // A declared dimension of 1 accepts a texture of any dimension; otherwise a mismatch drops
        // the entry.
        if (words[0] == 0 || (texture.dimension != 1 && static_cast<int32_t>(words[1]) != texture.dimension))
            continue;
        GfxTextureBinding binding;
        MakeTextureBinding(value, texture.unit, texture.samplerUnit, binding);
        writer.Bytes(&binding, sizeof(binding));
        ++written;
    }
    // Patches the count through an offset, because the writes since then may have moved the
    // storage and left a saved pointer stale.
    std::memcpy(out.data() + countAt, &written, sizeof(written));

    for (size_t position = 0; position < m_Buffers.size(); ++position)
    {
        const int offset = sheet.FindBufferValueOffset(m_Buffers[position].name);
        if (offset < 0)
            continue;
        writer.Word(static_cast<uint32_t>(position));
        writer.Bytes(sheet.GetData() + offset, sizeof(uint32_t));
    }
    writer.Word(kBufferSectionEnd);
    // A sampler count of zero closes the format, as a sheet supplies no sampler words.
    writer.Word(0);
}

// Returns the position after the records even when the count is zero and the device is not called.
// The aligned copy is released when the block ends, so its pointer is valid only during the
// SetTextures call.
const uint8_t* ApplyTextureSection(const uint8_t* section, GfxDevice& device, int shaderStage)
{
    const uint32_t count = ReadWord(section);
    section += sizeof(uint32_t);
    if (count != 0)
    {
        // The section is not aligned for the records; hand the device an aligned copy.
        dynamic_array<GfxTextureBinding> bindings(kMemTempAlloc);
        bindings.resize_uninitialized(count);
        std::memcpy(bindings.data(), section, count * sizeof(GfxTextureBinding));
        device.SetTextures(shaderStage, static_cast<int>(count), bindings.data());
    }
    return section + count * sizeof(GfxTextureBinding);
}

const uint8_t* ApplySamplerSection(const uint8_t* section, GfxDevice& device, int shaderStage)
{
    const uint32_t count = ReadWord(section);
    section += sizeof(uint32_t);
    if (count != 0)
    {
        dynamic_array<uint64_t> samplers(kMemTempAlloc);
        samplers.resize_uninitialized(count);
        std::memcpy(samplers.data(), section, count * sizeof(uint64_t));
        device.SetSamplers(shaderStage, static_cast<int>(count), samplers.data());
    }
    return section + count * sizeof(uint64_t);
}

// Steps from header to header, so list must be the same finalized list the section was written
// from. Header 0x00020003 means 2 elements of the parameter at position 3; if that is a vector, 32
// bytes are skipped. A position outside the list counts as having no value bytes.
const uint8_t* SkipValueSection(const uint8_t* section, const GpuProgramValueList& list)
{
    for (;;)
    {
        const uint32_t header = ReadWord(section);
        section += sizeof(uint32_t);
        if (header == kSectionEnd)
            return section;
        const uint32_t position = header & 0xFFFFu;
        const uint32_t count = header >> 16;
        const uint32_t elementBytes = position < list.values.size() ? ElementBytes(list.values[position]) : 0u;
        section += size_t(count) * elementBytes;
    }
}

// Gives each parameter a start offset in floats, with one running total across all lists. Offsets
// follow list order, so build the cache after Finalize. Unlike the flat buffer, values are packed
// by rows times columns: a float, a four-column vector and a 4x4 matrix start at 0, 1 and 5, for
// 21 floats in total.
void BuildUniformValueCache(UniformValueCache& cache, const GpuProgramParamLayout& layout)
{
    cache.offsets.clear();
    uint32_t total = 0;
    auto addList = [&](const GpuProgramValueList& list)
    {
        for (const GpuProgramValueParam& param : list.values)
        {
            cache.offsets.push_back(total);
            total += param.ElementCount() * param.rows * param.columns;
        }
    };
    addList(layout.GlobalValues());
    for (const GpuProgramConstantBuffer& buffer : layout.ConstantBuffers())
        addList(buffer.list);
    cache.values.resize_uninitialized(total);
    const uint32_t quietNaN = 0x7FC00000u;
    // A NaN compares unequal to any number and to itself, so a float comparison against a fresh
    // entry reports a change.
    for (float& value : cache.values)
        std::memcpy(&value, &quietNaN, sizeof(value));
}

bool IsArrayUniformName(const char* name, size_t length, int reflectedSize, bool* endsWithArraySuffix)
{
    // The minimum length requires at least one character before the suffix, so "a[0]" matches and
    // "[0]" alone does not. The name is read by its length and needs no terminator.
    const bool suffix = length >= 4 && std::memcmp(name + length - 3, "[0]", 3) == 0;
    if (endsWithArraySuffix != nullptr)
        *endsWithArraySuffix = suffix;
    return suffix || reflectedSize > 1;
}

// Finds the place by binary search, so ids must already be sorted; inserting there keeps the list
// sorted and free of duplicates.
void InsertPropertyNameId(dynamic_array<int32_t>& ids, int32_t id)
{
    int32_t* at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at != ids.end() && *at == id)
        return;
    ids.insert(at, id);
}

bool IsGpuProgramTypeUnusable(int programType)
{
    // With no real device, a type outside the known range answers false here, so it is not
    // reported as unusable.
    if (!IsRealGfxDevicePresent())
        return IsKnownGpuProgramType(programType);
    return GetRealGfxDevice().IsProgramTypeUnusable(programType);
}

void WarnUnrecognisedGpuProgramType()
{
    WarningString("GpuProgram creation error: shader program type is unrecognised. You might have a precompiled "
                  "shader asset from an old Virel version.");
}
