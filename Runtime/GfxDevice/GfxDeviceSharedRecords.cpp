#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"

#include "Runtime/Core/Allocator/Allocation.h"

#include <cstring>

SharedTextureData::SharedTextureData(MemoryLabel label, const uint8_t* data, size_t size)
    : ThreadSharedObject(label), m_Data(nullptr), m_Size(0)
{
    if (size == 0)
        return;
    m_Data = static_cast<uint8_t*>(VIREL_MALLOC(label, size));
    if (m_Data == nullptr)
        return;
    m_Size = size;
    if (data != nullptr)
        std::memcpy(m_Data, data, size);
}

SharedTextureData::~SharedTextureData()
{
    VIREL_FREE(GetMemoryLabel(), m_Data);
}

SkinningJobRecord::SkinningJobRecord(MemoryLabel label, uint32_t count)
    : ThreadSharedObject(label), boneCount(0), boneMatrices(nullptr)
{
    if (count == 0)
        return;
    boneMatrices = static_cast<Matrix4x4f*>(VIREL_MALLOC(label, sizeof(Matrix4x4f) * count));
    if (boneMatrices != nullptr)
        boneCount = count;
}

SkinningJobRecord::~SkinningJobRecord()
{
    VIREL_FREE(GetMemoryLabel(), boneMatrices);
}
