#pragma once
// ShaderPropertySheet: typed shader property values keyed by property name ids: a shader's
// defaults, a material's values, a renderer's property block, the global shader properties.
// A sheet is three flat arrays (name ids, descriptors, data) and six kind-range bounds, so the
// device and its back ends read it in place. This is the part of the sheet the graphics device
// reads, with the plain setters that fill it; the shader subsystem adds colour handling, the
// derived texture vectors, hashing and the flat form.
//
// A sheet is written by one thread and read by others only after it is published through its
// reference count. Lookups answer -1 for absence; setters always succeed.

#include "Runtime/Core/Containers/DynamicArray.h"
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
    TextureHandle texture;
    int32_t dimension;
    int32_t declaredDimension; // 1 = any
    int32_t secondary;
    int32_t defaultName; // property name id of the default texture, -1 for none
    int32_t scaleOffsetIndex; // the derived vectors, from the start of the vector range; -1 = none
    int32_t texelSizeIndex;
    int32_t hdrIndex;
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
    };
    enum SetFlags
    {
        kFlagColor = 1 << 0, // the property is a colour (gamma flag)
        kFlagKnownNew = 1 << 1, // the caller knows the property is absent
    };

    explicit ShaderPropertySheet(MemoryLabel label);

    virtual bool HasDynamicData() const { return false; }

    static uint32_t GetElementSize(int kind);
    static uint32_t GetOffset(uint32_t descriptor) { return descriptor & kOffsetMask; }
    static uint32_t GetArraySize(uint32_t descriptor) { return (descriptor >> kArraySizeShift) & kArraySizeMask; }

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

    void SetFloat(int32_t name, int flags, float value);
    void SetVector(int32_t name, const float* value, int flags);
    void SetMatrix(int32_t name, const Matrix4x4f* value, int flags);
    void SetBuffer(int32_t name, ComputeBufferHandle value, int flags);
    // Adds an array property when absent, with count elements capped at 1023 (logged).
    void AddArrayProperty(int32_t name, int kind, uint32_t count);
    // Writes count elements from source (zeros when null), capped at 1023 and at the stored size
    // (both logged); the stored elements past count are kept. The index, or -1 for no elements.
    int SetArrayProperty(int32_t name, int kind, const void* source, uint32_t count);
    // The texture entry's id, dimension and secondary value only.
    void SetTextureFromID(int32_t name, TextureHandle texture, int dimension, int secondary);

    // The sheet as bytes that another thread turns back into an equal sheet: the kind ranges,
    // the names and descriptors, then the value bytes.
    void Serialize(dynamic_array<uint8_t>& out) const;
    // Replaces the contents with serialized bytes; false, logged, with the sheet left empty when
    // the bytes are not a sheet.
    bool Deserialize(const uint8_t* bytes, size_t size);

    float GetFloat(int index) const;
    const ShaderPropertyTexture* GetTextureValue(int32_t name) const;

protected:
    ~ShaderPropertySheet() override {}

private:
    int ValueOffset(int32_t name, int kind) const;
    void* ValueAt(int index) { return m_Data.data() + GetOffset(m_Descriptors[index]); }
    int SetValue(int32_t name, int kind, const void* value, int flags);
    uint32_t CapArraySize(int32_t name, uint32_t count) const;

    int32_t m_Ranges[kShaderPropKindCount + 1];
    dynamic_array<int32_t> m_Names;
    dynamic_array<uint32_t> m_Descriptors;
    dynamic_array<uint8_t> m_Data;
};

// The global shader properties: what every shader pass reads when neither the material nor the
// renderer holds a value. Created on first use and released by CleanupGlobalShaderProperties
// (the library's cleanup record); main thread, or the thread that owns the real device.
ShaderPropertySheet& GetGlobalShaderProperties();
void CleanupGlobalShaderProperties();
