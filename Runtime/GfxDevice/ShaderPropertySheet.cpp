/*
 * Stores shader property values by name id and kind, and gives them a hash and a flat block form.
 * Setters look a name up within its kind's range and append the property when it is missing; names
 * and descriptors are inserted in kind order, while value bytes go at the end of the data buffer.
 * An insertion therefore shifts the indices of later kinds but leaves byte offsets alone, so
 * texture code looks its index up again after adding derived vectors. Colour conversion happens in
 * setters and getters, and copies move stored bytes. ComputeHash must run after changes and before
 * WriteFlat if the block is to carry current hashes.
 */
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/GfxDevice/FastPropertyName.h"

#include <xxhash.h>

#include <cmath>
#include <cstring>

namespace
{
// Bytes per element, indexed by ShaderPropertyKind, so the order must follow that enum.
// AddProperty, SetValue and AttachFlat size their copies and checks from it.
const uint32_t kElementSizes[kShaderPropKindCount] = {4, 16, 64, sizeof(ShaderPropertyTexture), 4};
// Seeds the first link of the hash chain in ComputeHash; another value changes both hashes of
// non-empty sheets.
const uint32_t kHashSeed = 0x8F37154Bu;
// Indexed by DerivedVector, so the order must match that enum.
const char* const kDerivedSuffixes[ShaderPropertySheet::kDerivedVectorCount] = {"_ST", "_TexelSize", "_HDR"};
// Six 32-bit range bounds make 24 bytes. With the two trailing 4-byte hashes that gives the 32
// fixed bytes that GetFlatSize and AttachFlat write as a literal, so a new property kind means
// changing those literals too.
const size_t kFlatHeaderSize = sizeof(int32_t) * (kShaderPropKindCount + 1);

ShaderPropertySheet* g_GlobalProperties = nullptr;

bool IsLinearColorSpace()
{
    return GetActiveColorSpace() == kLinearColorSpace;
}

// Answers a reference so that WriteDerivedVector can both test the link and fill it in. It refers
// to the caller's local copy of the entry, which still has to be stored with WriteTexture.
int32_t& DerivedIndex(ShaderPropertyTexture& entry, int which)
{
    return which == ShaderPropertySheet::kDerivedScaleOffset ? entry.scaleOffsetIndex
           : which == ShaderPropertySheet::kDerivedTexelSize ? entry.texelSizeIndex
                                                             : entry.hdrIndex;
}

int32_t DerivedName(const TexturePropertyNames& names, int which)
{
    return which == ShaderPropertySheet::kDerivedScaleOffset ? names.scaleOffsetName
           : which == ShaderPropertySheet::kDerivedTexelSize ? names.texelSizeName
                                                             : names.hdrName;
}
} // namespace

// Creation takes no lock, so first use must not race between threads.
ShaderPropertySheet& GetGlobalShaderProperties()
{
    if (g_GlobalProperties == nullptr)
        g_GlobalProperties = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    return *g_GlobalProperties;
}

ShaderPropertySheet* GetGlobalShaderPropertiesIfCreated()
{
    return g_GlobalProperties;
}

// Drops the reference held here and clears the pointer, so a later GetGlobalShaderProperties makes
// a fresh, empty sheet.
void CleanupGlobalShaderProperties()
{
    if (g_GlobalProperties != nullptr)
        g_GlobalProperties->Release();
    g_GlobalProperties = nullptr;
}

ShaderPropertySheet::ShaderPropertySheet(MemoryLabel label)
    : ThreadSharedObject(label), m_Names(label), m_Descriptors(label), m_Data(label), m_ContentHash(0), m_LayoutHash(0)
{
    std::memset(m_Ranges, 0, sizeof(m_Ranges));
}

ShaderPropertySheet::ShaderPropertySheet(const ShaderPropertySheet& other, MemoryLabel label)
    : ShaderPropertySheet(label)
{
    CopyArrays(other);
}

void ShaderPropertySheet::CopyFrom(const ShaderPropertySheet& other)
{
    if (&other != this)
        CopyArrays(other);
}

void ShaderPropertySheet::CopyArrays(const ShaderPropertySheet& other)
{
    // A sheet attached to a flat block never writes into it.
    if (!m_Names.owns_data() || !m_Descriptors.owns_data() || !m_Data.owns_data())
        Clear(false);
    // The bounds, names, descriptors and data describe each other and have to be copied together.
    // Offsets count from the start of the data buffer, so they hold in the copy without
    // adjustment.
    std::memcpy(m_Ranges, other.m_Ranges, sizeof(m_Ranges));
    m_Names.assign(other.m_Names.begin(), other.m_Names.end());
    m_Descriptors.assign(other.m_Descriptors.begin(), other.m_Descriptors.end());
    m_Data.assign(other.m_Data.begin(), other.m_Data.end());
    // The hashes are taken over as they stand, so if the source changed after its last
    // ComputeHash, the copy's hashes are equally out of date.
    m_ContentHash = other.m_ContentHash;
    m_LayoutHash = other.m_LayoutHash;
}

void ShaderPropertySheet::Clear(bool keepMemory)
{
    std::memset(m_Ranges, 0, sizeof(m_Ranges));
    m_ContentHash = 0;
    m_LayoutHash = 0;
    // Storage can be kept for refilling only when the sheet owns it. A sheet viewing a flat block
    // drops the view instead, even with keepMemory, because refilling would write into the block.
    if (keepMemory && m_Names.owns_data() && m_Descriptors.owns_data() && m_Data.owns_data())
    {
        m_Names.resize_uninitialized(0);
        m_Descriptors.resize_uninitialized(0);
        m_Data.resize_uninitialized(0);
        return;
    }
    m_Names.release_storage();
    m_Descriptors.release_storage();
    m_Data.release_storage();
}

uint32_t ShaderPropertySheet::GetElementSize(int kind)
{
    return kind >= 0 && kind < kShaderPropKindCount ? kElementSizes[kind] : 0;
}

const char* ShaderPropertySheet::GetDimensionName(int dimension)
{
    static const char* const kNames[] = {"NONE", "any", "2D", "3D", "cubemap", "texarray", "cubearray"};
    return dimension >= 0 && dimension < static_cast<int>(sizeof(kNames) / sizeof(kNames[0])) ? kNames[dimension]
                                                                                              : "unknown";
}

void ShaderPropertySheet::ReserveProperties(int count)
{
    // A negative count would turn into a huge size in the cast below.
    if (count <= 0)
        return;
    m_Names.reserve(static_cast<size_t>(count));
    m_Descriptors.reserve(static_cast<size_t>(count));
}

void ShaderPropertySheet::ReserveData(size_t bytes)
{
    m_Data.reserve(bytes);
}

// Searches the kind's range from front to back, since names are not sorted within it. The same
// name may exist under several kinds as separate properties. The answer is valid until a property
// is added to this kind's range or an earlier one, or the sheet is cleared or replaced.
int ShaderPropertySheet::FindPropertyIndex(int32_t name, int kind) const
{
    if (kind < 0 || kind >= kShaderPropKindCount)
        return -1;
    for (int i = m_Ranges[kind]; i < m_Ranges[kind + 1]; ++i)
        if (m_Names[i] == name)
            return i;
    return -1;
}

int ShaderPropertySheet::FindProperty(int32_t name, int kind) const
{
    const int index = FindPropertyIndex(name, kind);
    return index < 0 ? -1 : index - m_Ranges[kind];
}

bool ShaderPropertySheet::HasProperty(int32_t name) const
{
    for (int i = 0; i < GetPropertyCount(); ++i)
        if (m_Names[i] == name)
            return true;
    return false;
}

// Unlike an index, the byte offset stays valid when other properties are added, because values are
// appended and not moved within the buffer.
int ShaderPropertySheet::ValueOffset(int32_t name, int kind) const
{
    const int index = FindPropertyIndex(name, kind);
    return index < 0 ? -1 : static_cast<int>(GetOffset(m_Descriptors[index]));
}

bool ShaderPropertySheet::CanHoldMoreValues(int32_t name, size_t bytes) const
{
    // Offsets have 20 bits: past 1 MiB of values an offset would wrap onto values stored earlier.
    if (m_Data.size() + bytes <= kMaxDataSize)
        return true;
    ErrorStringMsg("Shader property sheet cannot hold more than %u bytes of values; property '%s' (%u bytes) was "
                   "not added.",
                   static_cast<unsigned>(kMaxDataSize), FastPropertyName::GetName(name), static_cast<unsigned>(bytes));
    return false;
}

// The kind must already be valid and arraySize at most 1023, as neither is checked here: 1024
// shifted by 20 is bit 30, which is kGammaFlag. No search for an existing property is made either.
int ShaderPropertySheet::AddProperty(int32_t name, int kind, uint32_t arraySize)
{
    // The end of the kind's range, read before the bounds move. With two floats, three vectors and
    // one texture the bounds are 0, 2, 5, 5, 6, 6; a new vector goes in at index 5, the bounds
    // become 0, 2, 6, 6, 7, 7 and the texture moves from 5 to 6.
    const int index = m_Ranges[kind + 1];
    const size_t offset = m_Data.size();
    const size_t bytes = static_cast<size_t>(arraySize) * kElementSizes[kind];
    // Checked before anything changes, so a refused property leaves bounds, names and descriptors
    // in step.
    if (!CanHoldMoreValues(name, bytes))
        return -1;
    for (int k = kind + 1; k <= kShaderPropKindCount; ++k)
        ++m_Ranges[k];
    // Packs the offset into the low 20 bits and the element count into the next 10; the two flag
    // bits start clear. Three vectors at offset 16 give 16 | (3 << 20), which is 0x300010.
    const uint32_t descriptor = static_cast<uint32_t>(offset) | (arraySize << kArraySizeShift);
    m_Names.insert(m_Names.begin() + index, name);
    m_Descriptors.insert(m_Descriptors.begin() + index, descriptor);
    m_Data.reserve(offset + static_cast<size_t>(arraySize) * kElementSizes[kind]);
    m_Data.resize_uninitialized(offset + static_cast<size_t>(arraySize) * kElementSizes[kind], true);
    return index;
}

int ShaderPropertySheet::FindOrAddProperty(int32_t name, int kind, uint32_t arraySize, int flags)
{
    if (kind < 0 || kind >= kShaderPropKindCount)
        return -1;
    // kFlagKnownNew skips the linear search when filling a sheet. Used for a name that is already
    // there, it adds a second entry, and lookups keep finding the first one.
    if (!(flags & kFlagKnownNew))
    {
        const int index = FindPropertyIndex(name, kind);
        if (index >= 0)
            return index;
    }
    return AddProperty(name, kind, arraySize);
}

// The colour space is asked for on each call and is not recorded with the value, so a colour must
// be read under the same space in which it was stored.
bool ShaderPropertySheet::StoresLinear(int index) const
{
    return (m_Descriptors[index] & kGammaFlag) != 0 && IsLinearColorSpace();
}

// Shared path of the single-value setters: finds or adds the property, then copies one element in
// unconverted. On an existing array property this replaces the first element.
int ShaderPropertySheet::SetValue(int32_t name, int kind, const void* value, int flags)
{
    const int index = FindOrAddProperty(name, kind, 1, flags);
    if (index < 0)
        return -1;
    // The flag is only ever added here. Once a property is marked as a colour, later calls without
    // kFlagColor still get the conversion.
    if (flags & kFlagColor)
        m_Descriptors[index] |= kGammaFlag;
    std::memcpy(ValueAt(index), value, kElementSizes[kind]);
    return index;
}

void ShaderPropertySheet::SetFloat(int32_t name, int flags, float value)
{
    const int index = SetValue(name, kShaderPropFloat, &value, flags);
    // The conversion comes after SetValue because the colour flag may stem from an earlier call
    // and is known only once the property is found. The linear value then overwrites the raw one.
    if (index >= 0 && StoresLinear(index))
    {
        const float linear = GammaToLinearSpace(value);
        std::memcpy(ValueAt(index), &linear, sizeof(linear));
    }
}

void ShaderPropertySheet::SetVector(int32_t name, const float* value, int flags)
{
    const int index = SetValue(name, kShaderPropVector, value, flags);
    if (index >= 0 && StoresLinear(index))
    {
        // The fourth component is alpha and is stored without conversion; GetVector skips it in
        // the same way.
        const float linear[4] = {GammaToLinearSpace(value[0]), GammaToLinearSpace(value[1]),
                                 GammaToLinearSpace(value[2]), value[3]};
        std::memcpy(ValueAt(index), linear, sizeof(linear));
    }
}

void ShaderPropertySheet::SetMatrix(int32_t name, const Matrix4x4f* value, int flags)
{
    SetValue(name, kShaderPropMatrix, value->GetPtr(), flags);
}

void ShaderPropertySheet::SetBuffer(int32_t name, ComputeBufferHandle value, int flags)
{
    SetValue(name, kShaderPropBuffer, &value, flags);
}

void ShaderPropertySheet::SetVectorComponent(int32_t name, int component, const float* defaults, int flags, float value)
{
    if (component < 0 || component > 3)
        return;
    const bool linear = IsLinearColorSpace();
    float start[4];
    int index = FindPropertyIndex(name, kShaderPropVector);
    // An existing vector is read in its stored form, so the components that are not replaced go
    // back unchanged and are not converted a second time.
    if (index >= 0)
        std::memcpy(start, ValueAt(index), sizeof(start));
    else
    {
        std::memcpy(start, defaults, sizeof(start));
        if ((flags & kFlagColor) && component != 3 && linear)
            for (int c = 0; c < 3; ++c)
                start[c] = GammaToLinearSpace(start[c]);
        index = AddProperty(name, kShaderPropVector, 1);
        if (index < 0)
            return;
    }
    if (flags & kFlagColor)
        m_Descriptors[index] |= kGammaFlag;
    start[component] =
        component != 3 && (m_Descriptors[index] & kGammaFlag) && linear ? GammaToLinearSpace(value) : value;
    std::memcpy(ValueAt(index), start, sizeof(start));
}

// 1023 is the largest count that fits the descriptor's 10 size bits; a larger one would spill into
// the flag bits.
uint32_t ShaderPropertySheet::CapArraySize(int32_t name, uint32_t count) const
{
    if (count <= kMaxArraySize)
        return count;
    WarningStringMsg("Property (%s) exceeds maximum allowed array size (%d). Cap to (%d).",
                     FastPropertyName::GetName(name), static_cast<int>(count), static_cast<int>(kMaxArraySize));
    return kMaxArraySize;
}

void ShaderPropertySheet::ReserveArrayProperty(int32_t name, int kind, uint32_t count)
{
    // The two kind comparisons rely on float, vector and matrix being consecutive in the enum;
    // texture and buffer arrays are turned away.
    if (count == 0 || kind < kShaderPropFloat || kind > kShaderPropMatrix || FindPropertyIndex(name, kind) >= 0)
        return;
    AddProperty(name, kind, CapArraySize(name, count));
}

int ShaderPropertySheet::SetArrayProperty(int32_t name, int kind, const void* source, uint32_t count)
{
    if (count == 0 || kind < kShaderPropFloat || kind > kShaderPropMatrix)
        return -1;
    count = CapArraySize(name, count);
    const int index = FindOrAddProperty(name, kind, count, 0);
    if (index < 0)
        return -1;
    // The size is fixed when the property is added, because other values may follow it directly in
    // the buffer. With 4 elements stored, a call with 6 writes 4, and a call with 2 writes the
    // first 2 and keeps the rest.
    const uint32_t stored = GetArraySize(m_Descriptors[index]);
    if (stored < count)
    {
        WarningStringMsg("Property (%s) exceeds previous array size (%d vs %d). Cap to previous size.",
                         FastPropertyName::GetName(name), static_cast<int>(count), static_cast<int>(stored));
        count = stored;
    }
    const size_t bytes = static_cast<size_t>(count) * kElementSizes[kind];
    if (source != nullptr)
        std::memcpy(ValueAt(index), source, bytes);
    else
        std::memset(ValueAt(index), 0, bytes);
    return index;
}

// Answers a copy, so a changed entry has no effect until WriteTexture stores it. The copy also
// stays usable when an addition reallocates the data buffer.
ShaderPropertyTexture ShaderPropertySheet::ReadTexture(int index) const
{
    ShaderPropertyTexture entry;
    std::memcpy(&entry, m_Data.data() + GetOffset(m_Descriptors[index]), sizeof(entry));
    return entry;
}

void ShaderPropertySheet::WriteTexture(int index, const ShaderPropertyTexture& entry)
{
    std::memcpy(ValueAt(index), &entry, sizeof(entry));
}

int ShaderPropertySheet::AddBareTexture(int32_t name)
{
    const int index = AddProperty(name, kShaderPropTexture, 1);
    // No texture, dimension 0, declared dimension 1 (any), secondary 0, and no default name or
    // derived vectors. AddProperty leaves the bytes uninitialized, so the whole entry has to be
    // written.
    if (index >= 0)
        WriteTexture(index, ShaderPropertyTexture{TextureHandle(), 0, 1, 0, -1, -1, -1, -1});
    return index;
}

void ShaderPropertySheet::WriteTextureBinding(int index, TextureHandle texture, int dimension, int secondary)
{
    // Reading the entry first keeps its declared dimension, default name and derived-vector links,
    // which a new binding must not lose.
    ShaderPropertyTexture entry = ReadTexture(index);
    entry.texture = texture;
    entry.dimension = dimension;
    entry.secondary = secondary;
    WriteTexture(index, entry);
    CheckAssignedDimension(texture, dimension, entry.declaredDimension, m_Names[index]);
}

void ShaderPropertySheet::CheckAssignedDimension(TextureHandle texture, int dimension, int declaredDimension,
                                                 int32_t name)
{
    // Unbinding, meaning an invalid handle with dimension 0, is accepted whatever dimension the
    // property declares.
    if ((texture.IsValid() || dimension != 0) && declaredDimension != 1 && declaredDimension != dimension)
        ErrorStringMsg("Error assigning %s texture to %s texture property '%s': Dimensions must match",
                       GetDimensionName(dimension), GetDimensionName(declaredDimension),
                       FastPropertyName::GetName(name));
}

// Writes one derived vector of a texture, creating and linking it on first use. Adding the vector
// shifts the texture's index, so callers must look that index up again before their next use of
// it.
void ShaderPropertySheet::WriteDerivedVector(int textureIndex, int which, const TexturePropertyNames& names,
                                             const float value[4])
{
    ShaderPropertyTexture entry = ReadTexture(textureIndex);
    // Links are relative to the start of the vector range. New floats move that start and new
    // vectors go at the end, so a stored link keeps pointing at the same vector.
    int vector = DerivedIndex(entry, which) >= 0 ? m_Ranges[kShaderPropVector] + DerivedIndex(entry, which) : -1;
    if (vector < 0)
    {
        int32_t derivedName = DerivedName(names, which);
        if (derivedName == -1)
        {
            const core::string text =
                FormatString("%s%s", FastPropertyName::GetName(m_Names[textureIndex]), kDerivedSuffixes[which]);
            derivedName = FastPropertyName::FromName(text.c_str());
        }
        // A vector that already exists under the derived name is adopted and its value
        // overwritten. If the sheet is full, the texture stays without this link.
        vector = FindOrAddProperty(derivedName, kShaderPropVector, 1, 0);
        if (vector < 0)
            return;
        m_Descriptors[vector] |= kDerivedFlag;
        // The vector went in before the texture range: the texture's index moved with it.
        textureIndex = FindPropertyIndex(names.name, kShaderPropTexture);
        DerivedIndex(entry, which) = vector - m_Ranges[kShaderPropVector];
        WriteTexture(textureIndex, entry);
    }
    // The address is worked out only now, since adding the vector may have moved the data buffer.
    std::memcpy(ValueAt(vector), value, 16);
}

int ShaderPropertySheet::AddTextureProperty(const TexturePropertyNames& names, const ShaderTextureDefault* declared)
{
    // The texture goes in first and its vectors after it. In an empty sheet it starts at index 0
    // and ends at 3, behind its three vectors, while its value stays at byte offset 0.
    int index = AddBareTexture(names.name);
    if (index < 0)
        return -1;
    if (declared != nullptr)
    {
        ShaderPropertyTexture entry = ReadTexture(index);
        entry.declaredDimension = declared->dimension;
        entry.defaultName = declared->defaultName;
        WriteTexture(index, entry);
    }
    const float scaleOffset[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    const float texelSize[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float hdr[4];
    TextureHDRDecodeValues(0, 0, hdr);
    WriteDerivedVector(index, kDerivedScaleOffset, names, scaleOffset);
    // The index is looked up anew for each vector, because the previous call may have inserted one
    // ahead of the texture range.
    WriteDerivedVector(FindPropertyIndex(names.name, kShaderPropTexture), kDerivedTexelSize, names, texelSize);
    WriteDerivedVector(FindPropertyIndex(names.name, kShaderPropTexture), kDerivedHDR, names, hdr);
    return FindPropertyIndex(names.name, kShaderPropTexture);
}

// Answers a byte offset and not an index. Callers here use it just to test for failure and then
// look the index up themselves.
int ShaderPropertySheet::FindOrAddTextureProperty(const TexturePropertyNames& names)
{
    int index = FindPropertyIndex(names.name, kShaderPropTexture);
    if (index < 0)
        index = AddTextureProperty(names, nullptr);
    return index < 0 ? -1 : static_cast<int>(GetOffset(m_Descriptors[index]));
}

void ShaderPropertySheet::SetTextureFromID(int32_t name, TextureHandle texture, int dimension, int secondary)
{
    int index = FindPropertyIndex(name, kShaderPropTexture);
    if (index < 0)
        index = AddBareTexture(name);
    if (index >= 0)
        WriteTextureBinding(index, texture, dimension, secondary);
}

// The scale and offset vector is left alone, so binding another texture keeps the tiling already
// set.
void ShaderPropertySheet::SetTextureFromInfo(const TexturePropertyNames& names, const ShaderTextureInfo& info)
{
    if (FindOrAddTextureProperty(names) < 0)
        return;
    WriteTextureBinding(FindPropertyIndex(names.name, kShaderPropTexture), info.texture, info.dimension,
                        info.secondary);
    WriteDerivedVector(FindPropertyIndex(names.name, kShaderPropTexture), kDerivedTexelSize, names, info.texelSize);
    WriteDerivedVector(FindPropertyIndex(names.name, kShaderPropTexture), kDerivedHDR, names, info.hdrDecode);
}

void ShaderPropertySheet::SetTextureFromIDWithSize(const TexturePropertyNames& names, TextureHandle texture,
                                                   int32_t width, int32_t height, float inverseWidth,
                                                   float inverseHeight)
{
    ShaderTextureInfo info = {
        texture, 2, 0, {inverseWidth, inverseHeight, static_cast<float>(width), static_cast<float>(height)}, {}};
    // Without a texture, dimension 0 keeps the dimension check silent, and a texel size of ones
    // replaces the values passed in.
    if (!texture.IsValid())
        info = ShaderTextureInfo{TextureHandle(), 0, 0, {1.0f, 1.0f, 1.0f, 1.0f}, {}};
    TextureHDRDecodeValues(0, 0, info.hdrDecode);
    SetTextureFromInfo(names, info);
}

void ShaderPropertySheet::SetTextureScaleOffsetOnly(const TexturePropertyNames& names, const float scale[2],
                                                    const float offset[2])
{
    if (FindOrAddTextureProperty(names) < 0)
        return;
    float value[4] = {scale[0], scale[1], offset[0], offset[1]};
    // Scales and offsets that went through float arithmetic snap back to the identity.
    if (std::fabs(value[0] - 1.0f) <= 1e-6f && std::fabs(value[1] - 1.0f) <= 1e-6f)
        value[0] = value[1] = 1.0f;
    if (std::fabs(value[2]) <= 1e-6f && std::fabs(value[3]) <= 1e-6f)
        value[2] = value[3] = 0.0f;
    WriteDerivedVector(FindPropertyIndex(names.name, kShaderPropTexture), kDerivedScaleOffset, names, value);
}

// The entry is stored whole, including its derived-vector links, so these must fit this sheet's
// vector range.
void ShaderPropertySheet::SetTextureEntry(int32_t name, const ShaderPropertyTexture& entry)
{
    int index = FindPropertyIndex(name, kShaderPropTexture);
    if (index < 0)
        index = AddProperty(name, kShaderPropTexture, 1);
    if (index >= 0)
        WriteTexture(index, entry);
}

void ShaderPropertySheet::CopyVectorFrom(const ShaderPropertySheet& source, int sourceIndex)
{
    // The stored bytes travel as they are: both sheets keep colours in the same space, so going
    // through the user's value could convert a colour twice.
    const int32_t name = source.m_Names[sourceIndex];
    // The property is found by name, as the source's index means nothing in this sheet.
    const int index = FindOrAddProperty(name, kShaderPropVector, 1, 0);
    if (index < 0)
        return;
    std::memcpy(ValueAt(index), source.m_Data.data() + GetOffset(source.m_Descriptors[sourceIndex]), 16);
    m_Descriptors[index] |= source.m_Descriptors[sourceIndex] & (kGammaFlag | kDerivedFlag);
}

void ShaderPropertySheet::CopyTextureFrom(const TexturePropertyNames& names, const ShaderPropertySheet& source)
{
    const int sourceIndex = source.FindPropertyIndex(names.name, kShaderPropTexture);
    if (sourceIndex < 0 || FindOrAddTextureProperty(names) < 0)
        return;
    const ShaderPropertyTexture from = source.ReadTexture(sourceIndex);
    const int index = FindPropertyIndex(names.name, kShaderPropTexture);
    ShaderPropertyTexture entry = ReadTexture(index);
    entry.texture = from.texture;
    entry.dimension = from.dimension;
    entry.declaredDimension = from.declaredDimension;
    entry.secondary = from.secondary;
    entry.defaultName = from.defaultName;
    entry.scaleOffsetIndex = entry.texelSizeIndex = entry.hdrIndex = -1;
    WriteTexture(index, entry);
    const int32_t derived[kDerivedVectorCount] = {from.scaleOffsetIndex, from.texelSizeIndex, from.hdrIndex};
    for (int32_t vector : derived)
        if (vector >= 0)
            CopyVectorFrom(source, source.m_Ranges[kShaderPropVector] + vector);
}

// Clears just the handle; dimension, links and derived vectors stay. The hashes are not updated
// here.
void ShaderPropertySheet::ForgetTexture(TextureHandle texture)
{
    for (int i = m_Ranges[kShaderPropTexture]; i < m_Ranges[kShaderPropTexture + 1]; ++i)
    {
        ShaderPropertyTexture entry = ReadTexture(i);
        if (entry.texture == texture)
        {
            entry.texture = TextureHandle();
            WriteTexture(i, entry);
        }
    }
}

void ShaderPropertySheet::ComputeHash()
{
    const size_t count = static_cast<size_t>(GetPropertyCount());
    if (count == 0)
    {
        m_LayoutHash = m_ContentHash = 0;
        return;
    }
    // The hashes are chained: names seed the descriptors' hash, and that layout hash seeds the one
    // over the values. Equal values under different names or offsets thus normally get different
    // content hashes.
    const uint32_t nameHash = XXH32(m_Names.data(), count * 4, kHashSeed);
    m_LayoutHash = XXH32(m_Descriptors.data(), count * 4, nameHash);
    m_ContentHash = XXH32(m_Data.data(), m_Data.size(), m_LayoutHash);
}

size_t ShaderPropertySheet::GetFlatSize() const
{
    return m_Data.size() + 8 * static_cast<size_t>(GetPropertyCount()) + 32;
}

// A sheet with one float gives 44 bytes: bounds at 0, the name at 24, the descriptor at 28, the
// value at 32, the content hash at 36 and the layout hash at 40. AttachFlat reads the same order,
// so the two must change together.
void ShaderPropertySheet::WriteFlat(void* destination) const
{
    uint8_t* cursor = static_cast<uint8_t*>(destination);
    const size_t count = static_cast<size_t>(GetPropertyCount());
    std::memcpy(cursor, m_Ranges, kFlatHeaderSize);
    cursor += kFlatHeaderSize;
    if (count != 0)
    {
        std::memcpy(cursor, m_Names.data(), count * 4);
        std::memcpy(cursor + count * 4, m_Descriptors.data(), count * 4);
    }
    cursor += count * 8;
    if (!m_Data.empty())
        std::memcpy(cursor, m_Data.data(), m_Data.size());
    cursor += m_Data.size();
    std::memcpy(cursor, &m_ContentHash, 4);
    std::memcpy(cursor + 4, &m_LayoutHash, 4);
}

// Checks the block's structure step by step, each check relying on the ones before it, and changes
// the bounds and arrays only once they have passed. Names, hashes and the links inside texture
// entries are taken as they are.
bool ShaderPropertySheet::AttachFlat(const void* block, size_t size)
{
    // Cleared before the checks, so a refused block leaves an empty sheet and not the previous
    // contents.
    Clear(false);
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    int32_t ranges[kShaderPropKindCount + 1];
    bool ok = bytes != nullptr && size >= 32 && reinterpret_cast<uintptr_t>(bytes) % 4 == 0;
    if (ok)
    {
        std::memcpy(ranges, bytes, sizeof(ranges));
        // Starting at 0 and never decreasing means no bound is negative, so the last one can serve
        // as the property count.
        ok = ranges[0] == 0;
        for (int kind = 0; ok && kind < kShaderPropKindCount; ++kind)
            ok = ranges[kind + 1] >= ranges[kind];
    }
    const size_t count = ok ? static_cast<size_t>(ranges[kShaderPropKindCount]) : 0;
    // Dividing the space avoids an overflow in count * 8 and keeps the subtraction below from
    // wrapping. For a 44-byte block, (44 - 32) / 8 allows one property and leaves 4 bytes of
    // values.
    ok = ok && count <= (size - 32) / 8;
    const size_t dataSize = ok ? size - 32 - count * 8 : 0;
    ok = ok && dataSize <= kMaxDataSize;
    const uint32_t* descriptors = ok ? reinterpret_cast<const uint32_t*>(bytes + kFlatHeaderSize + count * 4) : nullptr;
    for (int kind = 0; ok && kind < kShaderPropKindCount; ++kind)
        for (int i = ranges[kind]; ok && i < ranges[kind + 1]; ++i)
        {
            const uint64_t arraySize = GetArraySize(descriptors[i]);
            // Each value must have at least one element and end within the data, since later reads
            // go by the descriptor without a bounds check.
            ok = arraySize >= 1 && GetOffset(descriptors[i]) + arraySize * kElementSizes[kind] <= dataSize;
        }
    if (!ok)
    {
        ErrorString("A flat shader property block is not a property sheet; its properties were not applied.");
        return false;
    }
    std::memcpy(m_Ranges, ranges, sizeof(ranges));
    // A read-only view: the arrays never write to or free storage they do not own.
    uint8_t* view = const_cast<uint8_t*>(bytes);
    m_Names.assign_external(reinterpret_cast<int32_t*>(view + kFlatHeaderSize), count);
    m_Descriptors.assign_external(reinterpret_cast<uint32_t*>(view + kFlatHeaderSize + count * 4), count);
    m_Data.assign_external(view + kFlatHeaderSize + count * 8, dataSize);
    // The stored hashes are adopted without being recomputed from the contents.
    std::memcpy(&m_ContentHash, bytes + size - 8, 4);
    std::memcpy(&m_LayoutHash, bytes + size - 4, 4);
    return true;
}

// Undoes the conversion made by SetFloat, so a colour reads back as the user gave it, up to
// rounding. For an array property this reads the first element.
float ShaderPropertySheet::GetFloat(int index) const
{
    float value;
    std::memcpy(&value, m_Data.data() + GetOffset(m_Descriptors[index]), sizeof(value));
    return StoresLinear(index) ? LinearToGammaSpace(value) : value;
}

void ShaderPropertySheet::GetVector(int index, float out[4]) const
{
    std::memcpy(out, m_Data.data() + GetOffset(m_Descriptors[index]), 16);
    if (StoresLinear(index))
        for (int c = 0; c < 3; ++c)
            out[c] = LinearToGammaSpace(out[c]);
}

// The pointer leads straight into the data buffer; adding a property or clearing the sheet can
// leave it dangling.
const ShaderPropertyTexture* ShaderPropertySheet::GetTextureValue(int32_t name) const
{
    const int offset = FindTextureValueOffset(name);
    return offset < 0 ? nullptr : reinterpret_cast<const ShaderPropertyTexture*>(m_Data.data() + offset);
}
