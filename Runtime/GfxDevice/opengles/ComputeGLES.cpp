/*
 * Runs compute work for the OpenGL ES device: it tracks compute buffers, images and hidden
 * counters, builds and reflects kernels, and dispatches them. Binding calls look up a record by
 * handle, ask m_Barriers for the barrier that the record's last write calls for, then stamp the
 * record if the coming operation writes it. Dispatch issues the pending barriers just before the
 * GL call and closes the operation after it, so resources must be bound first. CPU transfers issue
 * their barriers at once. Counters live in their buffer's own storage until a kernel places them
 * in one shared counter buffer, whose slots m_CounterOwners tracks.
 */
#include "Runtime/GfxDevice/opengles/ComputeGLES.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/GfxDevice/opengles/GLDeviceState.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"
#include "Runtime/GfxDevice/opengles/UniformReflectionGLES.h"

#include <algorithm>
#include <cstring>

namespace
{
// Not owned: the setter only stores the pointer, and the destructor clears it if it still points
// at the dying object.
ComputeGLES* s_Current = nullptr;

// As a bit pattern this value also has kImageBufferBit set, so a slot must be compared with it
// before its bits are tested, or "no binding" would be taken for an image unit.
const int32_t kNoBufferBinding = 0x7FFFFFFF;
// The top two bits of a slot say how the kernel sees the buffer, the rest is the unit. 0x80000003
// is a buffer sampled on texture unit 3, 0x40000002 an image on unit 2, and plain 5 a storage
// buffer at binding 5.
const uint32_t kSampledBufferBit = 0x80000000u;
const uint32_t kImageBufferBit = 0x40000000u;
// Sampled and image access both go through a view of this format, so each texel covers four bytes
// of the buffer.
const GfxFormat kBufferViewFormat = kGfxFormatR32_SFloat;

// Two values mean that there is no GL object: zero and kGLNoName.
bool HasGLName(uint32_t name)
{
    return name != 0 && name != kGLNoName;
}

// Yields 0 without storage, which in GL unbinds the target instead of leaving an earlier buffer
// bound.
uint32_t StorageName(const DataBufferGLES* storage)
{
    return storage != nullptr ? storage->GetGLName() : 0u;
}

// Size 0 means the whole buffer; a range outside it is logged and refused.
bool ResolveRange(uint64_t bufferSize, size_t& size, size_t offset)
{
    // The replacement ignores the offset, so zero goes with offset 0: on a 64-byte buffer, size 0
    // at offset 16 becomes 64 bytes at 16 and is refused.
    if (size == 0)
        size = static_cast<size_t>(bufferSize);
    // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids offset
    // + size, which could overflow. With 64 bytes, 16 at 48 passes (16 <= 16) and 16 at 56 fails
    // (16 > 8).
    if (offset <= bufferSize && size <= bufferSize - offset)
        return true;
    ErrorStringMsg("ComputeBuffer: %llu bytes at %llu lie outside the buffer of %llu bytes",
                   static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset),
                   static_cast<unsigned long long>(bufferSize));
    return false;
}

// Linear search that returns the first match or null. The pointer goes into the array, so it must
// not be kept across an insertion or removal.
template <typename Entry> Entry* FindByName(dynamic_array<Entry>& entries, int32_t name)
{
    for (Entry& entry : entries)
    {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// A reflected value as a kernel parameter: vectors are columns of rows components.
ComputeProgramParam KernelParam(const GpuProgramValueParam& value)
{
    ComputeProgramParam param;
    param.name = value.name;
    param.location = value.index;
    param.type = value.extra;
    if (value.IsMatrix())
    {
        param.rows = value.rows;
        param.columns = value.columns;
    }
    else
    {
        // A vector arrives with its component count in columns. A three-component vector becomes
        // rows 3, columns 1, which is the shape SetUniform needs to choose the 3fv call.
        param.rows = value.columns;
        param.columns = 1;
    }
    param.arraySize = static_cast<int32_t>(value.ElementCount());
    return param;
}
} // namespace

ComputeGLES* GetCurrentComputeGLES()
{
    return s_Current;
}

void SetCurrentComputeGLES(ComputeGLES* compute)
{
    s_Current = compute;
}

ComputeGLES::ComputeGLES(GfxDevice& device, GLApi& api, GLDeviceState& state)
    : m_Device(device), m_Api(api), m_State(state), m_SharedCounters(nullptr)
{
    std::memset(m_CounterOwners, 0, sizeof(m_CounterOwners));
}

// Leaves the current pointer alone when another object has been made current in the meantime.
ComputeGLES::~ComputeGLES()
{
    Shutdown();
    if (s_Current == this)
        s_Current = nullptr;
}

// The gate for registering buffers, making constant buffers and creating programs. Without compute
// those calls yield nothing, and later lookups by handle find no record.
bool ComputeGLES::HasCompute() const
{
    return (GetGraphicsCaps().shaderCapabilityBits & kShaderRequirementCompute) != 0;
}

// Returns tracking to its starting state but keeps the buffer records, constant buffers and the
// shared counter buffer. Values in the shared slots are not copied back, so the next placement of
// a counter starts from the buffer's own counter storage.
void ComputeGLES::Reset()
{
    m_Barriers.Reset();
    ClearRandomWriteTargets();
    std::memset(m_CounterOwners, 0, sizeof(m_CounterOwners));
    // Goes with the cleared owner table: no record may claim a slot that the table no longer gives
    // it.
    for (auto& entry : m_Buffers)
        entry.second->sharedSlot = -1;
}

// Gives pooled storage back and deletes the records, but not the BufferGLES objects they point to.
// Pointers are nulled and maps emptied, so the destructor may run it again after an explicit call,
// and a later ForgetBuffer finds no record and returns.
void ComputeGLES::Shutdown()
{
    // Get makes the pool on first use, so calling it after the pool's own shutdown would create a
    // new one just to take these buffers back.
    const bool pool = DataBufferPoolGLES::Exists();
    if (m_SharedCounters != nullptr && pool)
        DataBufferPoolGLES::Get().Release(m_SharedCounters);
    m_SharedCounters = nullptr;
    for (auto& entry : m_ConstantBuffers)
    {
        if (pool)
            DataBufferPoolGLES::Get().Release(entry.second);
    }
    m_ConstantBuffers.clear();
    for (auto& entry : m_Buffers)
        VIREL_DELETE(entry.second, kMemGfxDevice);
    m_Buffers.clear();
    std::memset(m_CounterOwners, 0, sizeof(m_CounterOwners));
    m_RandomWrites.Clear();
}

// Buffers.

void ComputeGLES::RegisterBuffer(BufferGLES& buffer)
{
    // Buffers without a compute kind, such as plain vertex buffers, get no record, and calls that
    // name them by handle do nothing.
    const ComputeBufferHandle handle = buffer.desc.computeBuffer;
    if (!handle.IsValid() || (buffer.desc.target & kGfxBufferComputeKinds) == 0 || !HasCompute())
        return;
    // A reference to the map's own entry, so the record created below is stored in the map by the
    // assignment.
    ComputeBufferRecordGLES*& record = m_Buffers[handle];
    if (record == nullptr)
        record = VIREL_NEW(ComputeBufferRecordGLES, kMemGfxDevice)();
    *record = ComputeBufferRecordGLES();
    record->owner = &buffer;
}

// Removes the traces of a buffer before its record is deleted: map entry, random-write targets,
// counter slots and texture view. A raw pointer left in m_CounterOwners would be followed by the
// next EvictCounter on that slot.
void ComputeGLES::ForgetBuffer(BufferGLES& buffer)
{
    const ComputeBufferHandle handle = buffer.desc.computeBuffer;
    BufferMap::iterator found = m_Buffers.find(handle);
    // The handle may by now be registered to another buffer, whose record must survive this call.
    if (found == m_Buffers.end() || found->second->owner != &buffer)
        return;
    ComputeBufferRecordGLES* record = found->second;
    m_Buffers.erase(found);
    m_RandomWrites.ForgetBuffer(handle);
    for (ComputeBufferRecordGLES*& owner : m_CounterOwners)
    {
        if (owner == record)
            owner = nullptr;
    }
    if (record->textureView.IsValid())
    {
        m_Device.DeleteTexture(record->textureView);
        m_Device.FreeTextureID(record->textureView);
    }
    m_Device.FreeComputeBufferID(handle);
    VIREL_DELETE(record, kMemGfxDevice);
}

// Null for an invalid handle and for one that was not registered; callers treat both as nothing to
// do.
ComputeBufferRecordGLES* ComputeGLES::FindBuffer(ComputeBufferHandle handle) const
{
    if (!handle.IsValid())
        return nullptr;
    BufferMap::const_iterator found = m_Buffers.find(handle);
    return found != m_Buffers.end() ? found->second : nullptr;
}

void* ComputeGLES::GetNativeBufferPointer(ComputeBufferHandle handle) const
{
    const ComputeBufferRecordGLES* record = FindBuffer(handle);
    if (record == nullptr)
        return nullptr;
    // The pointer carries the GL buffer name as a number and must not be dereferenced. It can go
    // stale, because a whole upload in SetBufferData may swap the storage for another GL buffer.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(StorageName(record->owner->GetStorage())));
}

// Uploads from the CPU in a fixed order: a barrier against earlier writes, a choice of storage,
// the upload, then a new stamp so that later users of the buffer wait for the right write. A null
// source, unknown handle or bad range changes nothing.
void ComputeGLES::SetBufferData(ComputeBufferHandle handle, const void* data, size_t size, size_t offset)
{
    ComputeBufferRecordGLES* record = FindBuffer(handle);
    if (record == nullptr || data == nullptr)
        return;
    BufferGLES& buffer = *record->owner;
    const uint64_t bufferSize = buffer.desc.size;
    if (!ResolveRange(bufferSize, size, offset))
        return;
    m_Barriers.IssueNow(m_Api, kBarrierBufferUpdate, record->writeStamp);
    // A whole upload may go to fresh storage when the GPU still reads the old one; a partial one
    // keeps the storage, or the bytes around it would be lost.
    if ((offset == 0 && size == bufferSize) || buffer.GetStorage() == nullptr)
        buffer.EnsureStorage(BufferGLES::kMainStorage, bufferSize, buffer.GetUsage());
    // Read again from the buffer because EnsureStorage may have replaced the storage or failed to
    // get any.
    if (buffer.GetStorage() == nullptr)
        return;
    buffer.GetStorage()->Upload(offset, size, data);
    record->writeStamp = m_Barriers.Counter();
    m_Barriers.Require(kBarrierBufferUpdate, record->writeStamp);
}

// Reads back through a mapping. The barrier comes first so that shader writes are visible to it.
// If mapping fails the destination is left untouched, and the caller gets no sign of it.
void ComputeGLES::GetBufferData(ComputeBufferHandle handle, void* destination, size_t size, size_t offset)
{
    ComputeBufferRecordGLES* record = FindBuffer(handle);
    if (record == nullptr || destination == nullptr || record->owner->GetStorage() == nullptr)
        return;
    const uint64_t bufferSize = record->owner->desc.size;
    if (!ResolveRange(bufferSize, size, offset))
        return;
    m_Barriers.IssueNow(m_Api, kBarrierBufferUpdate, record->writeStamp);
    DataBufferGLES& storage = *record->owner->GetStorage();
    const void* mapped = storage.Map(offset, size, GL_MAP_READ_BIT);
    if (mapped != nullptr)
        std::memcpy(destination, mapped, size);
    storage.Unmap();
}

// A counter can live in two places. Its own storage is written so that a later placement starts
// from the value; the shared slot is written too when this buffer holds it, or kernels would go on
// counting from the old number.
void ComputeGLES::SetBufferCounterValue(ComputeBufferHandle handle, uint32_t value)
{
    ComputeBufferRecordGLES* record = FindBuffer(handle);
    if (record == nullptr)
        return;
    if (DataBufferGLES* counter = record->owner->GetCounterStorage())
        counter->Upload(0, sizeof(value), &value);
    // sharedSlot alone proves nothing: eviction clears the owner table but leaves the number in
    // the evicted record. The slot is this buffer's only while the table points back at the
    // record.
    if (record->sharedSlot >= 0 && m_CounterOwners[record->sharedSlot] == record && m_SharedCounters != nullptr)
        m_SharedCounters->Upload(static_cast<uint64_t>(record->sharedSlot) * 4, sizeof(value), &value);
}

// Copies the four-byte count inside GL, with no readback to the CPU. The source is the shared slot
// while the buffer holds one, else its own counter storage; a buffer with neither leaves the
// destination as it was.
void ComputeGLES::CopyBufferCount(ComputeBufferHandle sourceHandle, ComputeBufferHandle destinationHandle,
                                  uint32_t destinationOffset)
{
    ComputeBufferRecordGLES* source = FindBuffer(sourceHandle);
    ComputeBufferRecordGLES* destination = FindBuffer(destinationHandle);
    // A counter no kernel has placed yet still holds what was set in its own storage.
    if (source == nullptr || destination == nullptr)
        return;
    DataBufferGLES* target = destination->owner->GetStorage();
    // Widened before adding: in 32 bits an offset of 0xFFFFFFFC plus 4 would wrap to 0 and pass
    // the test.
    if (target == nullptr || uint64_t(destinationOffset) + 4 > destination->owner->desc.size)
        return;
    // The copy happens right here, so these barriers cannot wait for the next dispatch. They cover
    // the count in either of its two places and earlier writes to the destination.
    m_Barriers.IssueNow(m_Api, kBarrierBufferUpdate, source->writeStamp);
    m_Barriers.IssueNow(m_Api, kBarrierAtomicCounter, source->counterStamp);
    m_Barriers.IssueNow(m_Api, kBarrierBufferUpdate, destination->writeStamp);
    const bool ownsSlot =
        m_SharedCounters != nullptr && source->sharedSlot >= 0 && m_CounterOwners[source->sharedSlot] == source;
    if (ownsSlot)
        target->CopyFrom(*m_SharedCounters, static_cast<uint64_t>(source->counterOffset), destinationOffset, 4);
    else if (DataBufferGLES* counter = source->owner->GetCounterStorage())
        target->CopyFrom(*counter, 0, destinationOffset, 4);
}

// Binding.

void ComputeGLES::BindImage(TextureHandle texture, int unit)
{
    GLTextureRecord* record = FindGLTextureRecord(texture);
    if (record == nullptr || !HasGLName(record->name) || m_Api.gl.glBindImageTexture == nullptr)
        return;
    uint32_t name = record->name;
    GLenum format = record->internalFormat;
    if (format == GL_SRGB8 || format == GL_SRGB8_ALPHA8)
    {
        // Images cannot be sRGB: they go through a linear view of the same storage.
        const GLenum linear = format == GL_SRGB8 ? GL_RGB8 : GL_RGBA8;
        // The view is made on first use and kept in the texture's record. Without texture view
        // support the method returns and the unit keeps what it had.
        if (record->linearView == 0)
        {
            if (!GetGraphicsCaps().hasTextureViews || m_Api.gl.glTextureView == nullptr)
                return;
            const uint32_t view = m_Api.GenTextureName();
            m_Api.gl.glTextureView(view, record->target, record->name, linear, 0, record->mipCount, 0, record->depth);
            record->linearView = view;
        }
        name = record->linearView;
        format = linear;
    }
    // The barrier must be asked for with the stamp of the earlier write. Once the next line has
    // replaced it, that write can no longer be told apart from the coming one.
    m_Barriers.Require(kBarrierShaderImageAccess, record->writeStamp);
    record->writeStamp = m_Barriers.WriteStamp();
    // Read and write: a kernel may load from the image it stores to.
    m_Api.gl.glBindImageTexture(static_cast<GLuint>(unit), name, 0, GL_TRUE, 0, GL_READ_WRITE, format);
}

// Gives the buffer a texture face, which sampled and image slots need. The texture and its handle
// are made once and then follow the buffer: only the attachment changes when the storage does.
TextureHandle ComputeGLES::EnsureTextureView(ComputeBufferRecordGLES& record)
{
    const uint32_t buffer = StorageName(record.owner->GetStorage());
    GLTextureRecord* texture = record.textureView.IsValid() ? FindGLTextureRecord(record.textureView) : nullptr;
    if (texture == nullptr)
    {
        // An ID whose texture record is gone is used again rather than replaced, so the buffer
        // does not collect IDs.
        if (!record.textureView.IsValid())
            record.textureView = m_Device.CreateTextureID();
        texture = GetOrCreateGLTextureRecord(record.textureView);
        if (texture == nullptr)
            return TextureHandle();
        texture->target = GL_TEXTURE_BUFFER;
        texture->name = m_Api.GenTextureName();
        texture->format = kBufferViewFormat;
        texture->internalFormat = m_Api.GetFormatDesc(kBufferViewFormat).internalFormat;
        // Zero means nothing is attached to the new texture yet, so the comparison below attaches
        // any real buffer.
        record.textureViewBuffer = 0;
    }
    // Storage swapped through the pool has another GL name. Without this check the kernel would go
    // on reading the buffer that was given back.
    if (record.textureViewBuffer != buffer)
    {
        m_Api.SetTextureBuffer(texture->name, kBufferViewFormat, buffer);
        record.textureViewBuffer = buffer;
    }
    return record.textureView;
}

// The common path for buffers read or written by shaders. It decodes the slot, binds the storage
// or its texture view, records barriers and use, and places the hidden counter if there is one. A
// buffer with kNoBufferBinding skips the binding but still gets its barriers, marks and counter.
void ComputeGLES::BindComputeBuffer(ComputeBufferHandle handle, int32_t slot, int counterBinding, int counterOffset,
                                    bool markUsed, bool written)
{
    ComputeBufferRecordGLES* record = FindBuffer(handle);
    if (record == nullptr)
        return;
    BufferGLES& buffer = *record->owner;
    DataBufferGLES* storage = buffer.GetStorage();
    const uint32_t word = static_cast<uint32_t>(slot);
    if (slot != kNoBufferBinding)
    {
        if ((word & (kSampledBufferBit | kImageBufferBit)) == 0)
            m_Api.BindStorageBuffer(word, StorageName(storage));
        else if (GetGraphicsCaps().hasTextureBuffers)
        {
            const TextureHandle view = EnsureTextureView(*record);
            const GLTextureRecord* texture = FindGLTextureRecord(view);
            if (texture != nullptr && (word & kSampledBufferBit) != 0)
            {
                // What the kernel samples is the buffer's contents.
                m_Barriers.Require(kBarrierTextureFetch, std::max(record->writeStamp, texture->writeStamp));
                m_Api.BindTextureToUnit(word & 0xFFFFu, texture->name, GL_TEXTURE_BUFFER);
            }
            else if (texture != nullptr)
                BindImage(view, static_cast<int>(word & 0x3FFFFFFFu));
        }
    }
    if (markUsed && storage != nullptr)
        storage->MarkUsed();
    // Asked for before the stamp is renewed below, so that the barrier concerns the previous write
    // and not the one about to happen.
    m_Barriers.Require(kBarrierShaderStorage, record->writeStamp);
    if ((buffer.desc.target & kGfxBufferIndirectArguments) != 0)
        m_Barriers.Require(kBarrierCommand, record->writeStamp);
    if (written)
    {
        record->writeStamp = m_Barriers.WriteStamp();
        if (storage != nullptr)
            storage->MarkWritten();
    }
    // A negative binding or offset means no counter. The test also keeps a negative slot index out
    // of PlaceCounter.
    if (counterBinding >= 0 && counterOffset >= 0)
        PlaceCounter(*record, counterBinding, counterOffset);
}

// Saves a counter to its buffer's own storage and frees the slot. The shared buffer is used
// without a null test because PlaceCounter fills the owner table only after acquiring it.
void ComputeGLES::EvictCounter(int slot)
{
    ComputeBufferRecordGLES* owner = m_CounterOwners[slot];
    if (owner == nullptr)
        return;
    // Increments made by the last kernel must have landed before the value is copied out, or the
    // saved count would be too low.
    m_Barriers.IssueNow(m_Api, kBarrierAtomicCounter, owner->counterStamp);
    if (DataBufferGLES* counter = owner->owner->GetCounterStorage())
        counter->CopyFrom(*m_SharedCounters, static_cast<uint64_t>(slot) * 4, 0, 4);
    m_CounterOwners[slot] = nullptr;
}

// Moves a counter to the slot its kernel expects and binds the shared buffer. The order matters:
// save the slot's present owner, bring this counter's value in, then update the owner table.
// Filling the slot first would destroy the other buffer's count.
void ComputeGLES::PlaceCounter(ComputeBufferRecordGLES& record, int counterBinding, int counterOffset)
{
    // Slots are four bytes wide, so byte offset 12 is slot 3.
    const int target = counterOffset / 4;
    if (target >= kSharedCounterSlots)
    {
        ErrorStringMsg("ComputeBuffer: counter offset %d lies outside the shared counter buffer", counterOffset);
        return;
    }
    record.counterBinding = counterBinding;
    record.counterOffset = counterOffset;
    if (m_SharedCounters == nullptr)
        m_SharedCounters = DataBufferPoolGLES::Get().Acquire(kSharedCounterBytes, kGLBufferSharedCounters, true);
    if (m_SharedCounters == nullptr)
        return;
    if (m_CounterOwners[target] != nullptr && m_CounterOwners[target] != &record)
        EvictCounter(target);

    const int previous = record.sharedSlot;
    // Being the recorded owner decides where the live value is. An evicted record still has its
    // old slot number, but its value has gone back to its own storage.
    const bool ownsPrevious = previous >= 0 && m_CounterOwners[previous] == &record;
    // The value must be moved, and the copy runs now, so the barrier is issued now. A counter
    // already in its slot needs no copy, and its barrier can wait for the operation being
    // prepared.
    if (m_CounterOwners[target] != &record)
    {
        m_Barriers.IssueNow(m_Api, kBarrierAtomicCounter, record.counterStamp);
        // Source and target differ here, since this record owns the previous slot and not the
        // target, so the two four-byte ranges in the one buffer cannot overlap.
        if (ownsPrevious)
            m_SharedCounters->CopyFrom(*m_SharedCounters, static_cast<uint64_t>(previous) * 4,
                                       static_cast<uint64_t>(target) * 4, 4);
        else if (DataBufferGLES* counter = record.owner->GetCounterStorage())
            m_SharedCounters->CopyFrom(*counter, 0, static_cast<uint64_t>(target) * 4, 4);
    }
    else
    {
        m_Barriers.Require(kBarrierAtomicCounter, record.counterStamp);
    }
    // The counter is written by the operation being prepared.
    record.counterStamp = m_Barriers.WriteStamp();
    // Without this a moved counter would own two slots, and evicting the old one later would
    // overwrite its own storage with an outdated count.
    if (ownsPrevious && previous != target)
        m_CounterOwners[previous] = nullptr;
    m_CounterOwners[target] = &record;
    record.sharedSlot = target;
    m_SharedCounters->MarkUsed();
    m_Api.BindAtomicCounterBuffer(static_cast<uint32_t>(counterBinding), m_SharedCounters->GetGLName());
}

// Binds the random-write targets by index. A texture uses its index as the image unit; a buffer
// uses it as a position in the layout's buffer list, which supplies the real slot and counter, so
// a buffer beyond that list or without a layout is skipped.
void ComputeGLES::BindRandomWriteTargets(const GpuProgramParamLayout* layout)
{
    if ((GetGraphicsCaps().shaderCapabilityBits & kShaderRequirementRandomWrite) == 0)
        return;
    for (int i = 0; i <= m_RandomWrites.GetMax(); ++i)
    {
        if (m_RandomWrites.GetTexture(i).IsValid())
            BindImage(m_RandomWrites.GetTexture(i), i);
        else if (m_RandomWrites.GetBuffer(i).IsValid() && layout != nullptr &&
                 static_cast<size_t>(i) < layout->Buffers().size())
        {
            const GpuProgramBufferParam& param = layout->Buffers()[static_cast<size_t>(i)];
            BindComputeBuffer(m_RandomWrites.GetBuffer(i), param.index, param.words[0], param.words[1], false, true);
        }
    }
    // After the loop, so that the barriers asked for by all the targets go out together.
    m_Barriers.IssuePending(m_Api);
}

// Binds for reading: the buffer is marked used but gets no write stamp.
void ComputeGLES::BindProgramBuffer(const GpuProgramBufferParam& param, ComputeBufferHandle handle)
{
    if (handle.IsValid())
        BindComputeBuffer(handle, param.index, param.words[0], param.words[1], true, false);
}

// Random-write targets.

void ComputeGLES::SetRandomWriteTexture(int index, TextureHandle texture)
{
    m_RandomWrites.SetTexture(index, texture);
}

void ComputeGLES::SetRandomWriteBuffer(int index, ComputeBufferHandle buffer)
{
    m_RandomWrites.SetBuffer(index, buffer);
}

void ComputeGLES::ClearRandomWriteTargets()
{
    m_RandomWrites.Clear();
}

// Programs.

ComputeProgram* ComputeGLES::CreateProgram(const uint8_t* code, size_t size)
{
    if (!HasCompute() || code == nullptr || size == 0)
        return nullptr;
    const core::string source(reinterpret_cast<const char*>(code), size);
    uint32_t shader = m_Api.CompileShader(kGLStageCompute, source.c_str());
    if (!m_Api.CheckShader(shader))
        return nullptr;
    uint32_t program = m_Api.CreateComputeProgram(shader);
    // The program keeps what it linked; the shader object is not needed again.
    m_Api.DeleteShader(shader);
    if (!m_Api.CheckProgram(program))
    {
        ErrorString("ERROR: Unable to link compute shader!");
        return nullptr;
    }
    ComputeProgramGLES* result = VIREL_NEW(ComputeProgramGLES, kMemGfxDevice)();
    result->name = program;
    return result;
}

void ComputeGLES::DestroyProgram(ComputeProgram*& program)
{
    if (program == nullptr)
        return;
    ComputeProgramGLES* glProgram = static_cast<ComputeProgramGLES*>(program);
    m_Api.DeleteProgram(glProgram->name);
    VIREL_DELETE(glProgram, kMemGfxDevice);
    program = nullptr;
}

// Works in two modes. Normally it rebuilds the kernel's description from the linked program and
// merges its constant buffers into the output shared between kernels. With keepExisting it leaves
// the lists in place and only brings their bindings up to date by name.
void ComputeGLES::ReflectProgram(ComputeProgram* program, ComputeProgramParamDesc& kernel,
                                 ComputeProgramReflection& output, bool keepExisting)
{
    if (program == nullptr)
        return;
    const uint32_t name = static_cast<ComputeProgramGLES*>(program)->name;
    if (!HasGLName(name))
        return;
    m_Api.UseProgram(name);
    GpuProgramParamLayout layout(kMemGfxDevice);
    ReflectProgramParameters(name, layout, nullptr);

    if (!keepExisting)
    {
        kernel.params.clear();
        kernel.constantBuffers.clear();
        kernel.textures.clear();
        kernel.samplers.clear();
        kernel.buffers.clear();
        kernel.images.clear();
        GLint size[3] = {0, 0, 0};
        m_Api.gl.glGetProgramiv(name, GL_COMPUTE_WORK_GROUP_SIZE, size);
        for (int i = 0; i < 3; ++i)
            kernel.workGroupSize[i] = static_cast<uint32_t>(std::max(size[i], 0));

        for (const GpuProgramValueParam& value : layout.GlobalValues().values)
            kernel.params.push_back(KernelParam(value));
        for (const GpuProgramConstantBuffer& block : layout.ConstantBuffers())
        {
            // The output is not cleared, so kernels that declare the same block share one entry.
            // Its size is the largest seen, and each kernel adds the parameters not yet listed:
            // sizes 32 and then 48 give 48.
            ComputeProgramConstantBuffer* shared = FindByName(output.constantBuffers, block.name);
            if (shared == nullptr)
            {
                output.constantBuffers.push_back(ComputeProgramConstantBuffer(kMemDynamicArray));
                // Taken after the insertion, which may have moved the array's elements.
                shared = &output.constantBuffers.back();
                shared->name = block.name;
            }
            shared->size = std::max(shared->size, block.size);
            for (const GpuProgramValueParam& value : block.list.values)
            {
                if (FindByName(shared->params, value.name) == nullptr)
                    shared->params.push_back(KernelParam(value));
            }
            kernel.constantBuffers.push_back({block.name, block.bindIndex});
        }
        // GL samplers are combined: a texture's sampler is read on its own unit.
        for (const GpuProgramTextureParam& texture : layout.Textures())
        {
            kernel.textures.push_back({texture.name, texture.unit, texture.unit, texture.dimension});
            kernel.samplers.push_back({texture.name, texture.unit});
        }
        for (const GpuProgramBufferParam& buffer : layout.Buffers())
            kernel.buffers.push_back({buffer.name, buffer.index, buffer.words[0], buffer.words[1]});
        for (const GpuProgramIndexedParam& image : layout.IndexedParams())
            kernel.images.push_back({image.name, image.index});
        return;
    }

    // Keeping what the kernel has: only the bindings of entries found again are refreshed.
    for (const GpuProgramConstantBuffer& block : layout.ConstantBuffers())
    {
        if (ComputeProgramBinding* entry = FindByName(kernel.constantBuffers, block.name))
            entry->binding = block.bindIndex;
    }
    // Textures are stricter than the other lists: one the program no longer has is removed along
    // with its sampler, while missing buffers, blocks and images keep their old binding. The index
    // advances only past a kept entry, because an erase moves the next one into the current place.
    for (size_t i = 0; i < kernel.textures.size();)
    {
        ComputeProgramTextureBinding& entry = kernel.textures[i];
        const GpuProgramTextureParam* reflected = nullptr;
        for (const GpuProgramTextureParam& texture : layout.Textures())
        {
            if (texture.name == entry.name)
                reflected = &texture;
        }
        if (reflected != nullptr)
        {
            entry.unit = reflected->unit;
            entry.samplerUnit = reflected->unit;
            if (ComputeProgramBinding* sampler = FindByName(kernel.samplers, entry.name))
                sampler->binding = reflected->unit;
            ++i;
            continue;
        }
        for (size_t s = 0; s < kernel.samplers.size(); ++s)
        {
            if (kernel.samplers[s].name == entry.name)
            {
                kernel.samplers.erase(kernel.samplers.begin() + s);
                break;
            }
        }
        kernel.textures.erase(kernel.textures.begin() + i);
    }
    for (const GpuProgramBufferParam& buffer : layout.Buffers())
    {
        if (ComputeProgramBufferBinding* entry = FindByName(kernel.buffers, buffer.name))
        {
            entry->binding = buffer.index;
            entry->counterBinding = buffer.words[0];
            entry->counterOffset = buffer.words[1];
        }
    }
    for (const GpuProgramIndexedParam& image : layout.IndexedParams())
    {
        if (ComputeProgramBinding* entry = FindByName(kernel.images, image.name))
            entry->binding = image.index;
    }
}

// Checks the amount of data, then picks the GL call from the type and shape. The glProgramUniform
// calls name their program, so it need not be in use. An entry point the context lacks is passed
// over silently.
void ComputeGLES::SetUniform(ComputeProgram* program, const ComputeProgramParam& param, int byteSize, const void* data)
{
    if (program == nullptr || data == nullptr)
        return;
    const uint32_t name = static_cast<ComputeProgramGLES*>(program)->name;
    const int elements = std::max(param.arraySize, 1);
    // Counted in four-byte components: an array of two 4x4 matrices expects 4 * 4 * 2 = 32, or 128
    // bytes. Extra data is cut off because GL is given the element count; too little is refused,
    // since GL would read past its end.
    const int expected = param.rows * param.columns * elements;
    const int supplied = std::max(byteSize, 0) / 4;
    if (supplied > expected)
        WarningStringMsg("ComputeShader: Trying to set uniform with %i elements whereas only %i were expected. The "
                         "excess data is being discarded.",
                         supplied, expected);
    else if (supplied < expected)
    {
        ErrorStringMsg("ComputeShader: Trying to set uniform with %i elements whereas %i were expected. Could not set "
                       "uniform.",
                       supplied, expected);
        return;
    }

    const GLEntryPoints& gl = m_Api.gl;
    const GLint location = param.location;
    const GLsizei count = elements;
    const float* floats = static_cast<const float*>(data);
    const GLint* ints = static_cast<const GLint*>(data);
    const GLuint* uints = static_cast<const GLuint*>(data);
    if (param.type == kComputeParamFloat)
    {
        typedef void (*FloatVector)(GLuint, GLint, GLsizei, const GLfloat*);
        typedef void (*FloatMatrix)(GLuint, GLint, GLsizei, GLboolean, const GLfloat*);
        if (param.columns == 1 && param.rows >= 1 && param.rows <= 4)
        {
            const FloatVector vectors[4] = {gl.glProgramUniform1fv, gl.glProgramUniform2fv, gl.glProgramUniform3fv,
                                            gl.glProgramUniform4fv};
            if (vectors[param.rows - 1] != nullptr)
                vectors[param.rows - 1](name, location, count, floats);
            return;
        }
        // Shapes outside 2 to 4 on both sides, such as one row of three columns, have no matrix
        // call. The test also keeps the table indices within 0 to 2.
        if (param.columns < 2 || param.columns > 4 || param.rows < 2 || param.rows > 4)
            return;
        // By columns, then rows: GL's names say columns x rows.
        const FloatMatrix matrices[3][3] = {
            {gl.glProgramUniformMatrix2fv, gl.glProgramUniformMatrix2x3fv, gl.glProgramUniformMatrix2x4fv},
            {gl.glProgramUniformMatrix3x2fv, gl.glProgramUniformMatrix3fv, gl.glProgramUniformMatrix3x4fv},
            {gl.glProgramUniformMatrix4x2fv, gl.glProgramUniformMatrix4x3fv, gl.glProgramUniformMatrix4fv},
        };
        // Three columns of four rows pick matrices[1][2], the 3x4 call.
        const FloatMatrix call = matrices[param.columns - 2][param.rows - 2];
        if (call != nullptr)
            call(name, location, count, GL_FALSE, floats);
        return;
    }
    if (param.rows < 1 || param.rows > 4)
        return;
    if (param.type == kComputeParamUInt)
    {
        typedef void (*UIntVector)(GLuint, GLint, GLsizei, const GLuint*);
        const UIntVector vectors[4] = {gl.glProgramUniform1uiv, gl.glProgramUniform2uiv, gl.glProgramUniform3uiv,
                                       gl.glProgramUniform4uiv};
        if (vectors[param.rows - 1] != nullptr)
            vectors[param.rows - 1](name, location, count, uints);
        return;
    }
    // Integers, and booleans, which GL sets as integers.
    typedef void (*IntVector)(GLuint, GLint, GLsizei, const GLint*);
    const IntVector vectors[4] = {gl.glProgramUniform1iv, gl.glProgramUniform2iv, gl.glProgramUniform3iv,
                                  gl.glProgramUniform4iv};
    if (vectors[param.rows - 1] != nullptr)
        vectors[param.rows - 1](name, location, count, ints);
}

// Constant buffers.

void ComputeGLES::CreateConstantBuffers(int count, const uint32_t* sizes, ComputeBufferHandle* handles)
{
    if (handles == nullptr || count <= 0)
        return;
    for (int i = 0; i < count; ++i)
    {
        handles[i] = ComputeBufferHandle();
        if (!HasCompute() || sizes == nullptr)
            continue;
        DataBufferGLES* buffer = DataBufferPoolGLES::Get().Acquire(sizes[i], kGLBufferUniform, false);
        if (buffer == nullptr)
            continue;
        handles[i] = m_Device.CreateComputeBufferID();
        m_ConstantBuffers[handles[i]] = buffer;
    }
}

// Handles are reset as they are released, so a second call on the same array does nothing. The
// storage goes to the pool, which keeps it while the GPU may still read it.
void ComputeGLES::DestroyConstantBuffers(int count, ComputeBufferHandle* handles)
{
    if (handles == nullptr)
        return;
    for (int i = 0; i < count; ++i)
    {
        if (!handles[i].IsValid())
            continue;
        ConstantBufferMap::iterator found = m_ConstantBuffers.find(handles[i]);
        if (found != m_ConstantBuffers.end())
        {
            DataBufferPoolGLES::Get().Release(found->second);
            m_ConstantBuffers.erase(found);
        }
        handles[i] = ComputeBufferHandle();
    }
}

DataBufferGLES* ComputeGLES::FindConstantBuffer(ComputeBufferHandle handle) const
{
    ConstantBufferMap::const_iterator found = m_ConstantBuffers.find(handle);
    return found != m_ConstantBuffers.end() ? found->second : nullptr;
}

// Uploads the dirty entries and binds every known one with a binding of 0 or more. Bit i of the
// mask belongs to entry i: mask 5 uploads entries 0 and 2, and the others are bound with the
// contents they have.
void ComputeGLES::UpdateConstantBuffers(int count, const ComputeBufferHandle* handles, uint32_t dirtyMask,
                                        const uint8_t* data, const uint32_t* sizes, const uint32_t* offsets,
                                        const int* bindings)
{
    if (handles == nullptr || sizes == nullptr || offsets == nullptr || bindings == nullptr)
        return;
    for (int i = 0; i < count; ++i)
    {
        if (bindings[i] < 0)
            continue;
        ConstantBufferMap::iterator found = m_ConstantBuffers.find(handles[i]);
        if (found == m_ConstantBuffers.end())
            continue;
        // A reference into the map, so that a replacement from the pool is stored under the same
        // handle.
        DataBufferGLES*& buffer = found->second;
        // The mask has 32 bits, and shifting by 32 or more is undefined, so later entries are
        // bound without an upload.
        if (i < 32 && (dirtyMask & (1u << i)) != 0 && data != nullptr)
        {
            if (buffer->IsInUse())
            {
                // The GPU may still read the old values: they stay, new ones go elsewhere.
                DataBufferPoolGLES& pool = DataBufferPoolGLES::Get();
                pool.Release(buffer);
                buffer = pool.Acquire(sizes[i], kGLBufferUniform, false);
                if (buffer == nullptr)
                {
                    // The old buffer already belongs to the pool. Dropping the entry keeps a null
                    // pointer out of the map, and later calls skip the handle as unknown.
                    m_ConstantBuffers.erase(found);
                    continue;
                }
            }
            buffer->Upload(0, sizes[i], data + offsets[i]);
        }
        m_Api.BindUniformBuffer(static_cast<uint32_t>(bindings[i]), buffer->GetGLName());
        // Marked after the bind, so that another update before the GPU is done finds the buffer in
        // use and takes a different one.
        buffer->MarkUsed();
    }
}

// Resources and dispatch.

void ComputeGLES::SetResources(const ComputeTextureBindings& textures, const ComputeBufferBindings& buffers,
                               const ComputeRandomWriteBindings& randomWrites)
{
    for (int i = 0; i < textures.textureCount && textures.textures != nullptr; ++i)
    {
        const ComputeTextureSlot& slot = textures.textures[i];
        if (!slot.texture.IsValid() || slot.unit < 0 || slot.unit >= GLApi::kMaxTextureUnits)
            continue;
        const GLTextureRecord* record = FindGLTextureRecord(slot.texture);
        if (record == nullptr)
            continue;
        m_Barriers.Require(kBarrierTextureFetch, record->writeStamp);
        // Textures beyond the sampler list are still bound, with the value for no sampler.
        const uint32_t bits = i < textures.samplerCount && textures.samplers != nullptr ? textures.samplers[i]
                                                                                        : GLDeviceState::kNoSamplerBits;
        m_Api.BindTextureWithSampler(m_State, record->name, record->target, static_cast<uint32_t>(slot.unit), bits);
    }
    for (int i = 0; i < buffers.count && buffers.buffers != nullptr; ++i)
    {
        const ComputeBufferSlot& slot = buffers.buffers[i];
        BindComputeBuffer(slot.buffer, slot.slot, slot.counterBinding, slot.counterOffset, true, false);
    }
    for (int i = 0; i < randomWrites.count && randomWrites.targets != nullptr; ++i)
    {
        const ComputeRandomWriteSlot& slot = randomWrites.targets[i];
        if (slot.IsImage())
            BindImage(slot.GetImage(), slot.GetImageUnit());
        else
            BindComputeBuffer(slot.GetBuffer(), slot.unit, slot.counterBinding, slot.counterOffset, false, true);
    }
}

// Issues what the binding calls asked for, runs the kernel and closes the operation. The barriers
// must go out before the GL call, or the kernel could read data that earlier shader writes have
// not yet made visible.
void ComputeGLES::Dispatch(ComputeProgram* program, int x, int y, int z)
{
    if (program == nullptr || m_Api.gl.glDispatchCompute == nullptr)
        return;
    m_Api.UseProgram(static_cast<ComputeProgramGLES*>(program)->name);
    m_Barriers.SetFilter(kBarrierFilterDispatch);
    m_Barriers.IssuePending(m_Api);
    // Negative group counts become 0 before the cast; -1 would otherwise turn into 4294967295
    // groups.
    m_Api.Dispatch(static_cast<uint32_t>(std::max(x, 0)), static_cast<uint32_t>(std::max(y, 0)),
                   static_cast<uint32_t>(std::max(z, 0)));
    m_Barriers.EndOperation();
}

// Asks for the barrier and marks the storage used, but issues nothing: the caller does that before
// its GL call. glName is set only when the result is true.
bool ComputeGLES::PrepareIndirectArguments(ComputeBufferHandle arguments, uint32_t& glName)
{
    const ComputeBufferRecordGLES* record = FindBuffer(arguments);
    if (record == nullptr || record->owner->GetStorage() == nullptr)
        return false;
    // The arguments are read as commands: a shader's write to them needs the command barrier.
    m_Barriers.Require(kBarrierCommand, record->writeStamp);
    record->owner->GetStorage()->MarkUsed();
    glName = record->owner->GetStorage()->GetGLName();
    return true;
}

void ComputeGLES::DispatchIndirect(ComputeProgram* program, ComputeBufferHandle arguments, uint32_t argumentsOffset)
{
    uint32_t buffer = 0;
    // The preparation is tested last, so a missing program or entry point leaves no barrier asked
    // for and no use marked.
    if (program == nullptr || m_Api.gl.glDispatchComputeIndirect == nullptr ||
        !PrepareIndirectArguments(arguments, buffer))
        return;
    m_Api.UseProgram(static_cast<ComputeProgramGLES*>(program)->name);
    // A plain dispatch does not name the command barrier in its filter. Here GL itself reads the
    // group counts from the buffer, so that bit is added to let the barrier asked for above
    // through.
    m_Barriers.SetFilter(kBarrierFilterDispatch | MemoryBarrierBitGLES(kBarrierCommand));
    m_Barriers.IssuePending(m_Api);
    m_Api.DispatchIndirect(buffer, argumentsOffset);
    m_Barriers.EndOperation();
}
