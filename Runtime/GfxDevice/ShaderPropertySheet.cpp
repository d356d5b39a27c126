#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Matrix4x4.h"

#include <cstring>

namespace
{
const uint32_t kElementSizes[kShaderPropKindCount] = {4, 16, 64, sizeof(ShaderPropertyTexture), 4};

ShaderPropertySheet* g_GlobalProperties = nullptr;
}

ShaderPropertySheet& GetGlobalShaderProperties()
{
    if (g_GlobalProperties == nullptr)
        g_GlobalProperties = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    return *g_GlobalProperties;
}

void CleanupGlobalShaderProperties()
{
    if (g_GlobalProperties != nullptr)
        g_GlobalProperties->Release();
    g_GlobalProperties = nullptr;
}

ShaderPropertySheet::ShaderPropertySheet(MemoryLabel label)
    : ThreadSharedObject(label), m_Names(label), m_Descriptors(label), m_Data(label)
{
    std::memset(m_Ranges, 0, sizeof(m_Ranges));
}

uint32_t ShaderPropertySheet::GetElementSize(int kind)
{
    return kind >= 0 && kind < kShaderPropKindCount ? kElementSizes[kind] : 0;
}

void ShaderPropertySheet::ReserveProperties(int count)
{
    if (count <= 0)
        return;
    m_Names.reserve(static_cast<size_t>(count));
    m_Descriptors.reserve(static_cast<size_t>(count));
}

void ShaderPropertySheet::ReserveData(size_t bytes)
{
    m_Data.reserve(bytes);
}

namespace
{
template <typename T> void AppendBytes(dynamic_array<uint8_t>& out, const T* values, size_t count)
{
    const size_t offset = out.size();
    out.resize_uninitialized(offset + sizeof(T) * count);
    if (count != 0)
        std::memcpy(out.data() + offset, values, sizeof(T) * count);
}
}

void ShaderPropertySheet::Serialize(dynamic_array<uint8_t>& out) const
{
    const uint32_t count = static_cast<uint32_t>(GetPropertyCount());
    const uint32_t dataSize = static_cast<uint32_t>(m_Data.size());
    AppendBytes(out, m_Ranges, kShaderPropKindCount + 1);
    AppendBytes(out, &dataSize, 1);
    AppendBytes(out, m_Names.data(), count);
    AppendBytes(out, m_Descriptors.data(), count);
    AppendBytes(out, m_Data.data(), dataSize);
}

bool ShaderPropertySheet::Deserialize(const uint8_t* bytes, size_t size)
{
    std::memset(m_Ranges, 0, sizeof(m_Ranges));
    m_Names.clear();
    m_Descriptors.clear();
    m_Data.clear();
    int32_t ranges[kShaderPropKindCount + 1];
    uint32_t dataSize = 0;
    const size_t head = sizeof(ranges) + sizeof(dataSize);
    bool ok = bytes != nullptr && size >= head;
    if (ok)
    {
        std::memcpy(ranges, bytes, sizeof(ranges));
        std::memcpy(&dataSize, bytes + sizeof(ranges), sizeof(dataSize));
        ok = ranges[0] == 0;
        for (int kind = 0; ok && kind < kShaderPropKindCount; ++kind)
            ok = ranges[kind + 1] >= ranges[kind];
    }
    const uint64_t count = ok ? static_cast<uint64_t>(ranges[kShaderPropKindCount]) : 0;
    ok = ok && head + count * 8 + dataSize == size;
    if (!ok)
    {
        ErrorString("The serialized shader properties are not a property sheet");
        return false;
    }
    std::memcpy(m_Ranges, ranges, sizeof(ranges));
    m_Names.resize_uninitialized(count);
    m_Descriptors.resize_uninitialized(count);
    m_Data.resize_uninitialized(dataSize);
    const uint8_t* cursor = bytes + head;
    if (count != 0)
    {
        std::memcpy(m_Names.data(), cursor, count * 4);
        std::memcpy(m_Descriptors.data(), cursor + count * 4, count * 4);
    }
    if (dataSize != 0)
        std::memcpy(m_Data.data(), cursor + count * 8, dataSize);
    return true;
}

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

int ShaderPropertySheet::ValueOffset(int32_t name, int kind) const
{
    const int index = FindPropertyIndex(name, kind);
    return index < 0 ? -1 : static_cast<int>(GetOffset(m_Descriptors[index]));
}

int ShaderPropertySheet::AddProperty(int32_t name, int kind, uint32_t arraySize)
{
    const int index = m_Ranges[kind + 1];
    const size_t offset = m_Data.size();
    // Offsets have 20 bits: a sheet never holds a megabyte of values.
    if (offset + static_cast<size_t>(arraySize) * kElementSizes[kind] > kOffsetMask)
    {
        ErrorString("Shader property sheet is full; the property was not added.");
        return -1;
    }
    for (int k = kind + 1; k <= kShaderPropKindCount; ++k)
        ++m_Ranges[k];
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
    if (!(flags & kFlagKnownNew))
    {
        const int index = FindPropertyIndex(name, kind);
        if (index >= 0)
            return index;
    }
    return AddProperty(name, kind, arraySize);
}

int ShaderPropertySheet::SetValue(int32_t name, int kind, const void* value, int flags)
{
    const int index = FindOrAddProperty(name, kind, 1, flags);
    if (index < 0)
        return -1;
    if (flags & kFlagColor)
        m_Descriptors[index] |= kGammaFlag;
    std::memcpy(ValueAt(index), value, kElementSizes[kind]);
    return index;
}

void ShaderPropertySheet::SetFloat(int32_t name, int flags, float value)
{
    SetValue(name, kShaderPropFloat, &value, flags);
}

void ShaderPropertySheet::SetVector(int32_t name, const float* value, int flags)
{
    SetValue(name, kShaderPropVector, value, flags);
}

void ShaderPropertySheet::SetMatrix(int32_t name, const Matrix4x4f* value, int flags)
{
    SetValue(name, kShaderPropMatrix, value->GetPtr(), flags);
}

void ShaderPropertySheet::SetBuffer(int32_t name, ComputeBufferHandle value, int flags)
{
    SetValue(name, kShaderPropBuffer, &value, flags);
}

uint32_t ShaderPropertySheet::CapArraySize(int32_t name, uint32_t count) const
{
    if (count <= kMaxArraySize)
        return count;
    WarningStringMsg("Property (%d) exceeds maximum allowed array size (%u). Cap to (%d).", name, count,
                     static_cast<int>(kMaxArraySize));
    return kMaxArraySize;
}

void ShaderPropertySheet::AddArrayProperty(int32_t name, int kind, uint32_t count)
{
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
    const uint32_t stored = GetArraySize(m_Descriptors[index]);
    if (stored < count)
    {
        WarningStringMsg("Property (%d) exceeds previous array size (%u vs %u). Cap to previous size.", name, count,
                         stored);
        count = stored;
    }
    const size_t bytes = static_cast<size_t>(count) * kElementSizes[kind];
    if (source != nullptr)
        std::memcpy(ValueAt(index), source, bytes);
    else
        std::memset(ValueAt(index), 0, bytes);
    return index;
}

void ShaderPropertySheet::SetTextureFromID(int32_t name, TextureHandle texture, int dimension, int secondary)
{
    int index = FindPropertyIndex(name, kShaderPropTexture);
    if (index < 0)
    {
        index = AddProperty(name, kShaderPropTexture, 1);
        if (index < 0)
            return;
        const ShaderPropertyTexture fresh = {TextureHandle(), 0, 1, 0, -1, -1, -1, -1};
        std::memcpy(ValueAt(index), &fresh, sizeof(fresh));
    }
    ShaderPropertyTexture entry;
    std::memcpy(&entry, ValueAt(index), sizeof(entry));
    entry.texture = texture;
    entry.dimension = dimension;
    entry.secondary = secondary;
    std::memcpy(ValueAt(index), &entry, sizeof(entry));
}

float ShaderPropertySheet::GetFloat(int index) const
{
    float value;
    std::memcpy(&value, m_Data.data() + GetOffset(m_Descriptors[index]), sizeof(value));
    return value;
}

const ShaderPropertyTexture* ShaderPropertySheet::GetTextureValue(int32_t name) const
{
    const int offset = FindTextureValueOffset(name);
    return offset < 0 ? nullptr : reinterpret_cast<const ShaderPropertyTexture*>(m_Data.data() + offset);
}
