#pragma once
// ShaderPropertySheet: typed shader property values keyed by property name ids: a shader's
// defaults, a material's values, a renderer's property block, the global shader properties.
// A sheet is three flat arrays (name ids, descriptors, data) and six kind-range bounds, so the
// device and its back ends read it in place, copy it with three memory copies and hash it.
//
// Colours (properties set with kFlagColor) are kept linear while the project's active colour
// space is linear, and read back in the user's space by GetFloat and GetVector. Every texture
// property keeps three derived vectors, named by its name and "_ST" (scale and offset),
// "_TexelSize" and "_HDR" (decode values). The flat form (GetFlatSize, WriteFlat, AttachFlat) is
// the block in which a sheet crosses to the render thread, which uses it in place: the kind
// ranges, name ids, descriptors, value bytes and both hashes, little-endian, unpadded. The
// setters that take a Texture and the conversions to a material's saved values live with the
// shaders.
//
// A sheet is written by one thread and read by others only after it is published through its
// reference count or as a flat block. Lookups answer -1 for absence; the array caps are warnings
// and a texture of the wrong dimension is an error that keeps the assignment; a flat block that
// is not a sheet is refused (logged, false). The values fill at most 1 MiB, because offsets have
// 20 bits: an addition past that is refused with a logged error and the property is not added.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GfxResourceHandle.h"
#include "Runtime/GfxDevice/ThreadSharedObject.h"

#include <cstdint>

struct Matrix4x4f;

enum ShaderPropertyKind
{
    kShaderPropFloat = 0,
    kShaderPropVector = 1,
    kShaderPropMatrix = 2,
    kShaderPropTexture = 3,
    kShaderPropBuffer = 4,
    kShaderPropKindCount = 5,
};

// A texture property's value: eight 32-bit fields.
struct ShaderPropertyTexture
{
    TextureHandle texture; // none when not valid
    int32_t dimension;
    int32_t declaredDimension; // 1 = any
    int32_t secondary;
    int32_t defaultName;      // property name id of the default texture, -1 for none
    int32_t scaleOffsetIndex; // the derived vectors, from the start of the vector range; -1 = none
    int32_t texelSizeIndex;
    int32_t hdrIndex;
};

// The texture property and the names of its derived vectors; -1 for a derived name takes the
// property's name text with the suffix.
struct TexturePropertyNames
{
    int32_t name;
    int32_t scaleOffsetName;
    int32_t texelSizeName;
    int32_t hdrName;

    explicit TexturePropertyNames(int32_t property)
        : name(property), scaleOffsetName(-1), texelSizeName(-1), hdrName(-1)
    {
    }
};

// What a texture setter writes: the entry's id, dimension and secondary value, and the
// "_TexelSize" and "_HDR" vectors.
struct ShaderTextureInfo
{
    TextureHandle texture;
    int32_t dimension;
    int32_t secondary;
    float texelSize[4];
    float hdrDecode[4];
};

// A shader's declared default of a texture property: the default texture's name id and the
// dimension the property declares.
struct ShaderTextureDefault
{
    int32_t defaultName;
    int32_t dimension;
};

class ShaderPropertySheet : public ThreadSharedObject
{
public:
    enum : uint32_t
    {
        kOffsetMask = (1u << 20) - 1,
        kArraySizeShift = 20,
        kArraySizeMask = 0x3FFu,
        kGammaFlag = 1u << 30,
        kDerivedFlag = 1u << 31,
        kMaxArraySize = 1023,
        kMaxDataSize = 1u << 20, // bytes of values; offsets have 20 bits
    };
    enum DerivedVector
    {
        kDerivedScaleOffset = 0,
        kDerivedTexelSize = 1,
        kDerivedHDR = 2,
        kDerivedVectorCount = 3,
    };
    enum SetFlags
    {
        kFlagColor = 1 << 0,    // the property is a colour (gamma flag)
        kFlagKnownNew = 1 << 1, // the caller knows the property is absent
    };

    explicit ShaderPropertySheet(MemoryLabel label);
    // A copy of other under the label, its arrays at their exact sizes.
    ShaderPropertySheet(const ShaderPropertySheet& other, MemoryLabel label);
    ShaderPropertySheet(const ShaderPropertySheet&) = delete;
    ShaderPropertySheet& operator=(const ShaderPropertySheet&) = delete;

    // Makes this sheet equal to other, keeping this sheet's label.
    void CopyFrom(const ShaderPropertySheet& other);
    // Empties the sheet; keepMemory keeps the arrays' storage for refilling.
    void Clear(bool keepMemory);

    virtual bool HasDynamicData() const { return false; }

    static uint32_t GetElementSize(int kind);
    static uint32_t GetOffset(uint32_t descriptor) { return descriptor & kOffsetMask; }
    static uint32_t GetArraySize(uint32_t descriptor) { return (descriptor >> kArraySizeShift) & kArraySizeMask; }
    static const char* GetDimensionName(int dimension);
    // Logs "Error assigning %s texture to %s texture property '%s': Dimensions must match" when
    // a texture (or a dimension) is given that the declared dimension does not take; 1 (any)
    // takes every one. The caller keeps what it was given either way.
    static void CheckAssignedDimension(TextureHandle texture, int dimension, int declaredDimension, int32_t name);

    int GetPropertyCount() const { return m_Ranges[kShaderPropKindCount]; }
    int GetRangeBegin(int kind) const { return m_Ranges[kind]; }
    int GetRangeEnd(int kind) const { return m_Ranges[kind + 1]; }
    int32_t GetNameID(int index) const { return m_Names[index]; }
    uint32_t GetDescriptor(int index) const { return m_Descriptors[index]; }
    const uint8_t* GetData() const { return m_Data.data(); }
    uint8_t* GetData() { return m_Data.data(); }
    size_t GetDataSize() const { return m_Data.size(); }
    bool IsEmpty() const { return GetPropertyCount() == 0; }

    void ReserveProperties(int count);
    void ReserveData(size_t bytes);

    // The index within the whole sheet, or -1.
    int FindPropertyIndex(int32_t name, int kind) const;
    // The index within the kind's range, or -1.
    int FindProperty(int32_t name, int kind) const;
    bool HasProperty(int32_t name) const;
    // The byte offset of the value in the data buffer, or -1.
    int GetFloatOffset(int32_t name) const { return ValueOffset(name, kShaderPropFloat); }
    int GetVectorOffset(int32_t name) const { return ValueOffset(name, kShaderPropVector); }
    int GetMatrixOffset(int32_t name) const { return ValueOffset(name, kShaderPropMatrix); }
    int FindTextureValueOffset(int32_t name) const { return ValueOffset(name, kShaderPropTexture); }
    int FindBufferValueOffset(int32_t name) const { return ValueOffset(name, kShaderPropBuffer); }

    // Appends a property at the end of its kind's range; its value bytes are the caller's to
    // write. Answers the index within the whole sheet.
    int AddProperty(int32_t name, int kind, uint32_t arraySize);
    int FindOrAddProperty(int32_t name, int kind, uint32_t arraySize, int flags);

    // Colours (kFlagColor now or earlier) are stored linear in a linear project.
    void SetFloat(int32_t name, int flags, float value);
    void SetVector(int32_t name, const float* value, int flags);
    void SetMatrix(int32_t name, const Matrix4x4f* value, int flags);
    void SetBuffer(int32_t name, ComputeBufferHandle value, int flags);
    // Replaces one component of a vector property; a missing property starts from defaults
    // (given in the user's colour space).
    void SetVectorComponent(int32_t name, int component, const float* defaults, int flags, float value);
    // Adds an array property when absent, with count elements capped at 1023 (logged); an
    // existing one is left as it is.
    void ReserveArrayProperty(int32_t name, int kind, uint32_t count);
    // Writes count elements from source (zeros when null), capped at 1023 and at the stored size
    // (both logged); the stored elements past count are kept. The index, or -1 for no elements.
    int SetArrayProperty(int32_t name, int kind, const void* source, uint32_t count);
    // The texture entry's id, dimension and secondary value only (the entry is added bare, with
    // no derived vectors, when missing).
    void SetTextureFromID(int32_t name, TextureHandle texture, int dimension, int secondary);
    // The byte offset of the texture entry, adding a default one (with its derived vectors).
    int FindOrAddTextureProperty(const TexturePropertyNames& names);
    // Adds the texture property with its derived vectors: scale (1, 1), offset (0, 0), texel
    // size (1, 1, 1, 1), the decode values of no HDR encoding. The index within the sheet.
    int AddTextureProperty(const TexturePropertyNames& names, const ShaderTextureDefault* declared);
    // The entry's id, dimension and secondary value and its texel-size and HDR vectors.
    void SetTextureFromInfo(const TexturePropertyNames& names, const ShaderTextureInfo& info);
    // A texture of width by height (2D) or, for id 0, none; no HDR encoding either way.
    void SetTextureFromIDWithSize(const TexturePropertyNames& names, TextureHandle texture, int32_t width,
                                  int32_t height, float inverseWidth, float inverseHeight);
    // The "_ST" vector only; a scale within 1e-6 of (1, 1) is stored as exactly that, an offset
    // within 1e-6 of (0, 0) likewise.
    void SetTextureScaleOffsetOnly(const TexturePropertyNames& names, const float scale[2], const float offset[2]);
    // Restores a whole entry saved from a sheet earlier.
    void SetTextureEntry(int32_t name, const ShaderPropertyTexture& entry);
    // The source's texture property (which must exist) and its derived vectors.
    void CopyTextureFrom(const TexturePropertyNames& names, const ShaderPropertySheet& source);
    // The source's vector at the index, with its colour and derived flags.
    void CopyVectorFrom(const ShaderPropertySheet& source, int sourceIndex);
    // Every texture entry holding the texture gets none.
    void ForgetTexture(TextureHandle texture);

    // Recomputes both hashes (XXH32): the layout hash of the name ids and descriptors, the
    // content hash of the values seeded with it; 0 and 0 for an empty sheet. Setters leave the
    // hashes alone: owners call this after a batch of changes.
    void ComputeHash();
    uint32_t GetLayoutHash() const { return m_LayoutHash; }
    uint32_t GetContentHash() const { return m_ContentHash; }

    // The flat form: its size, written into a block of that size, and attached: the sheet then
    // views the block read-only (the block must outlive it and be 4-byte aligned) without
    // copying or allocating. A block that is not a sheet is refused, logged, and leaves the
    // sheet empty.
    size_t GetFlatSize() const;
    void WriteFlat(void* destination) const;
    bool AttachFlat(const void* block, size_t size);

    // Values by index within the sheet, colours in the user's colour space.
    float GetFloat(int index) const;
    void GetVector(int index, float out[4]) const;
    const ShaderPropertyTexture* GetTextureValue(int32_t name) const;

protected:
    ~ShaderPropertySheet() override {}

private:
    int ValueOffset(int32_t name, int kind) const;
    void* ValueAt(int index) { return m_Data.data() + GetOffset(m_Descriptors[index]); }
    int SetValue(int32_t name, int kind, const void* value, int flags);
    uint32_t CapArraySize(int32_t name, uint32_t count) const;
    // Whether bytes more of values keep every offset within 20 bits; a refusal is logged.
    bool CanHoldMoreValues(int32_t name, size_t bytes) const;
    bool StoresLinear(int index) const;
    ShaderPropertyTexture ReadTexture(int index) const;
    void WriteTexture(int index, const ShaderPropertyTexture& entry);
    int AddBareTexture(int32_t name);
    void WriteTextureBinding(int index, TextureHandle texture, int dimension, int secondary);
    void WriteDerivedVector(int textureIndex, int which, const TexturePropertyNames& names, const float value[4]);
    void CopyArrays(const ShaderPropertySheet& other);

    // Places its queued properties into the kind ranges in one pass.
    friend class DynamicPropertySheet;

    int32_t m_Ranges[kShaderPropKindCount + 1];
    dynamic_array<int32_t> m_Names;
    dynamic_array<uint32_t> m_Descriptors;
    dynamic_array<uint8_t> m_Data;
    uint32_t m_ContentHash;
    uint32_t m_LayoutHash;
};

// A sheet on the stack that views a flat block for one call (the render thread's copy of a sheet
// from the command stream); it owns nothing and is never shared.
class FlatShaderPropertySheet : public ShaderPropertySheet
{
public:
    explicit FlatShaderPropertySheet(MemoryLabel label = kMemTempAlloc) : ShaderPropertySheet(label) {}
    ~FlatShaderPropertySheet() override {}
};

// The global shader properties: what every shader pass reads when neither the material nor the
// renderer holds a value. Created on first use and released by CleanupGlobalShaderProperties
// (the library's cleanup record); main thread, or the thread that owns the real device.
ShaderPropertySheet& GetGlobalShaderProperties();
// The global sheet, or null while it has not been made (cleanup paths that must not make it).
ShaderPropertySheet* GetGlobalShaderPropertiesIfCreated();
void CleanupGlobalShaderProperties();
