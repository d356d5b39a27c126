/*
 * Builds and tears down two kinds of reference-counted record: a private copy of a texture's
 * bytes, and a skinning record that shares one memory block with its matrices and weights. Neither
 * constructor reports an allocation failure by throwing: a texture record is left empty, and
 * SkinningJobRecord::Create answers null. A skinning record goes from Create, which sizes the
 * block, to the constructor, which points into it, and ends in the destructor, which waits for the
 * job before letting go of what the job uses. The block size in Create and the pointer arithmetic
 * in the constructor describe the same layout and must change together.
 */
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"

#include <cstring>
#include <new>

// Copies the caller's bytes, so the source need not outlive the call. The members start as null
// and 0 and change only on success, which leaves both early returns with a valid empty record.
SharedTextureData::SharedTextureData(MemoryLabel label, const uint8_t* data, size_t size)
    : ThreadSharedObject(label), m_Data(nullptr), m_Size(0)
{
    if (size == 0)
        return;
    m_Data = static_cast<uint8_t*>(VIREL_MALLOC(label, size));
    if (m_Data == nullptr)
        return;
    // Set only once the block exists, so a size above 0 means GetData is not null. A caller can
    // detect a failed allocation by asking for bytes and finding GetSize 0.
    m_Size = size;
    // A null source with a size above 0 still gives a buffer of that size, but nothing is written
    // to it here, so its contents must not be read as pixels.
    if (data != nullptr)
        std::memcpy(m_Data, data, size);
}

SharedTextureData::~SharedTextureData()
{
    // Frees under the label given to the base at construction, the same one the constructor
    // allocated with.
    VIREL_FREE(GetMemoryLabel(), m_Data);
}

namespace
{
constexpr size_t kSkinningRecordAlignment = 64;
// Rounds the record's size up to the next multiple of 64 so that the matrices after it begin on a
// 64-byte boundary of the aligned block. A record of 200 bytes would give (200 + 63) / 64 = 4 and
// so a header of 256 bytes; one of exactly 192 stays at 192.
constexpr size_t kSkinningHeaderSize =
    (sizeof(SkinningJobRecord) + kSkinningRecordAlignment - 1) / kSkinningRecordAlignment * kSkinningRecordAlignment;
} // namespace

SkinningJobRecord* SkinningJobRecord::Create(uint32_t boneCount, uint32_t blendShapeCount, bool atLeastOneMatrix)
{
    // Raises only the capacity: the record's boneCount field still starts at 0, while boneMatrices
    // is not null and has room for one matrix.
    if (boneCount == 0 && atLeastOneMatrix)
        boneCount = 1;
    // Header, matrices, then weights, with no padding between the last two. With 2 bones and 3
    // blend shapes that is the header plus 2 matrices plus 12 bytes of 4-byte floats. Widening the
    // counts to size_t first keeps the matrix product from wrapping at 32 bits on 64-bit targets.
    const size_t size = kSkinningHeaderSize + sizeof(Matrix4x4f) * size_t(boneCount) + sizeof(float) * blendShapeCount;
    void* block = VIREL_MALLOC_ALIGNED(kMemTempJobAlloc, size, kSkinningRecordAlignment);
    if (block == nullptr)
        return nullptr;
    // Covers the header alone. The matrices and weights are not cleared, so whoever fills the
    // record must write every one that will be read.
    std::memset(block, 0, kSkinningHeaderSize);
    return new (block) SkinningJobRecord(boneCount, blendShapeCount);
}

// The inner call is the member Release without arguments, which the class brings back with a using
// declaration because this static overload would otherwise hide it.
void SkinningJobRecord::Release(SkinningJobRecord* record)
{
    if (record != nullptr)
        record->Release();
}

// The counts passed in become capacities only; boneCount, vertexCount and blendShapeCount start at
// 0 and are for the code that fills the record to set. The base gets the same label that Create
// allocated the block with.
SkinningJobRecord::SkinningJobRecord(uint32_t matrixCapacity, uint32_t weightCapacity)
    : ThreadSharedObject(kMemTempJobAlloc), quality(0), skinData(nullptr), boneCount(0), vertexCount(0),
      blendShapeCount(0), boneMatrices(nullptr), blendShapeWeights(nullptr), blendShapeData(nullptr),
      meshContents(nullptr), created(1), fromRendererPath(0), m_MatrixCapacity(matrixCapacity),
      m_WeightCapacity(weightCapacity)
{
    // Valid only for an object placed at the start of a block sized by Create; a record made in
    // any other way would point past its own memory.
    uint8_t* payload = reinterpret_cast<uint8_t*>(this) + kSkinningHeaderSize;
    if (matrixCapacity > 0)
        boneMatrices = reinterpret_cast<Matrix4x4f*>(payload);
    // Skips the full matrix capacity, not boneCount, which is still 0 here. With a capacity of 0
    // the weights start right at the payload.
    if (weightCapacity > 0)
        blendShapeWeights = reinterpret_cast<float*>(payload + sizeof(Matrix4x4f) * matrixCapacity);
}

SkinningJobRecord::~SkinningJobRecord()
{
    // Only the last Release destroys a record, and its acquire-release decrement already orders
    // everything the other holders wrote before the job's memory goes.
    if (!fence.IsEmpty())
        WaitForJobTicket(fence);
    // Comes after the wait because the job may read the mesh until its fence has passed, and this
    // reference may be the last one keeping the mesh contents alive.
    if (meshContents != nullptr)
        meshContents->Release();
}
