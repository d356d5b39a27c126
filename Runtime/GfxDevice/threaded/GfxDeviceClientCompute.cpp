// The client's compute slots: compute buffers, random-write targets, programs and their
// reflection, constant buffers, resources and dispatches.

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/ComputeProgramTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RandomWriteTargets.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClientCommands.h"

// Compute. Programs are handed out as the client's records; compute buffers are the base's ids.

void GfxDeviceClient::SetComputeBufferData(ComputeBufferHandle buffer, const void* data, size_t size, size_t offset)
{
    // Without serializing, the call reaches the real device on this thread at once. Otherwise it
    // becomes a command in the current stream. The other slots here split the same way.
    if (!m_Serializing)
    {
        m_RealDevice->SetComputeBufferData(buffer, data, size, offset);
        return;
    }
    // A display list performs its commands at every call. An invalid recording is still called
    // once by EndRecording, which then releases the list and returns false, so this upload is not
    // replayed later.
    MarkRecordingInvalid();
    // Null data is sent as length 0, so the block is not asked to read size bytes from a null
    // pointer.
    const uint64_t length = data != nullptr ? size : 0;
    GfxCommandValues& values = BeginCommand();
    values.Int(buffer.m_ID).Long(length).Long(offset).Block(data, length);
    WriteCommand(kGfxCmdSetComputeBufferData, values);
}

void GfxDeviceClient::GetComputeBufferData(ComputeBufferHandle buffer, void* destination, size_t size, size_t offset)
{
    if (!m_Serializing)
    {
        m_RealDevice->GetComputeBufferData(buffer, destination, size, offset);
        return;
    }
    // Only the destination's address goes into the command, so that memory has to stay valid until
    // the command has been performed.
    Record(kGfxCmdGetComputeBufferData, buffer, static_cast<uint64_t>(size), static_cast<uint64_t>(offset),
           destination);
}

// The device refuses (and warns of) an index outside its targets, keeping none for it; the
// client's answer follows it.
bool GfxDeviceClient::KeepSetRandomWriteTargetTexture(int index, TextureHandle)
{
    // The flag is sticky: a valid index sets it, and a later index out of range leaves it as it
    // was. Only KeepClearRandomWriteTargets resets it here.
    m_RandomWriteTargets = m_RandomWriteTargets || RandomWriteTargets::IsIndex(index);
    return true;
}

bool GfxDeviceClient::KeepSetRandomWriteTargetBuffer(int index, ComputeBufferHandle)
{
    m_RandomWriteTargets = m_RandomWriteTargets || RandomWriteTargets::IsIndex(index);
    return true;
}

bool GfxDeviceClient::KeepClearRandomWriteTargets()
{
    // Textures and buffers share this one flag, so a single clear covers both kinds.
    m_RandomWriteTargets = false;
    return true;
}

bool GfxDeviceClient::HasRandomWriteTargets()
{
    // A device with no random-write targets answers false, whatever was set before.
    return GetGraphicsCaps().maxRandomWriteTargets > 0 && m_RandomWriteTargets;
}

namespace
{
GfxClientComputeProgram* ClientProgram(ComputeProgram* program)
{
    // The ComputeProgram pointer callers hold is really the address of a client record. It must
    // come back through this cast and must not be passed to the real device as it is.
    return reinterpret_cast<GfxClientComputeProgram*>(program);
}
ComputeProgram* RealProgram(ComputeProgram* program)
{
    // The result can also be null for a program that exists here, while its create command has not
    // been answered.
    return program != nullptr ? ClientProgram(program)->real : nullptr;
}
} // namespace

GfxClientComputeProgram* GfxClientComputeProgram::Create()
{
    GfxClientComputeProgram* record = VIREL_NEW(GfxClientComputeProgram, kMemGfxThread)();
    // Null means "no real program yet"; CreateComputeProgram tests it to tell a refusal from a
    // success.
    record->real = nullptr;
    return record;
}

void GfxClientComputeProgram::Destroy(ComputeProgram* handle)
{
    if (handle != nullptr)
        VIREL_DELETE(FromHandle(handle), kMemGfxThread);
}

// A program the device refuses is no program here either. Only a command recorded where nothing
// answers it at once (into a list, or without a render thread) keeps its record unanswered.
ComputeProgram* GfxDeviceClient::CreateComputeProgram(const uint8_t* code, size_t size)
{
    // The record comes first because its address is both the handle returned and the place the
    // create command is given for its answer.
    GfxClientComputeProgram* record = GfxClientComputeProgram::Create();
    bool answered = true;
    if (m_Serializing)
    {
        MarkRecordingInvalid();
        // Both conditions must hold for the answer to be readable below: the client waits for the
        // worker, and the command was written.
        answered = WaitsForWorker();
        const uint64_t length = code != nullptr ? size : 0;
        GfxCommandValues& values = BeginCommand();
        values.Ptr(record).Long(length).Block(code, length);
        // WriteCommand stands on the left of && so that it runs even when answered is already
        // false; swapped, an unanswered create would never be written.
        answered = WriteCommand(kGfxCmdCreateComputeProgram, values) && answered;
    }
    else
        record->real = m_RealDevice->CreateComputeProgram(code, size);
    // A null real program means refusal only once answered. If the create is still pending, the
    // record is returned with real null, because the recorded command holds its address and
    // freeing it would leave that pointer dangling.
    if (answered && record->real == nullptr)
    {
        GfxClientComputeProgram::Destroy(reinterpret_cast<ComputeProgram*>(record));
        return nullptr;
    }
    return reinterpret_cast<ComputeProgram*>(record);
}

void GfxDeviceClient::DestroyComputeProgram(ComputeProgram* program)
{
    if (program == nullptr)
        return;
    if (m_Serializing)
    {
        MarkRecordingInvalid();
        // The render thread destroys the real program and frees the record.
        Record(kGfxCmdDestroyComputeProgram, program);
        return;
    }
    // The real pointer lives in the record, so the real program is destroyed before the record is
    // freed. A record without a real program just goes away.
    if (ClientProgram(program)->real != nullptr)
        m_RealDevice->DestroyComputeProgram(ClientProgram(program)->real);
    GfxClientComputeProgram::Destroy(program);
}

void GfxDeviceClient::ReflectComputeProgram(ComputeProgram* program, ComputeProgramParamDesc& params,
                                            ComputeProgramReflection& output, bool keepExisting)
{
    if (program == nullptr)
        return;
    if (!m_Serializing)
    {
        m_RealDevice->ReflectComputeProgram(RealProgram(program), params, output, keepExisting);
        return;
    }
    // The command carries the addresses of the caller's params and output, so a list replayed
    // later could write through references that are gone.
    MarkRecordingInvalid();
    // This layout is shared with whoever reads the command: four 8-byte pointers, one flag byte
    // and seven bytes of padding make the 40 asserted below.
    struct
    {
        ComputeProgram* program;
        ComputeProgramParamDesc* params;
        ComputeProgramReflection* output;
        void* spare;
        uint8_t keepExisting, padding[7];
    } record = {program, &params, &output, nullptr, keepExisting ? uint8_t(1) : uint8_t(0), {}};
    static_assert(sizeof(record) == 40, "the reflection record");
    Record(kGfxCmdReflectComputeProgram, Rec(record));
}

namespace
{
// One create or destroy command carries at most kGfxMaxConstantBuffersPerCommand records; more
// are refused in either mode, so a call behaves the same with and without a render thread.
bool ConstantBufferCountFits(int count, const char* operation)
{
    // Create and destroy index stack arrays of exactly this many elements, so the check has to
    // pass before either fills them. A count equal to the limit is accepted.
    if (count <= kGfxMaxConstantBuffersPerCommand)
        return true;
    ErrorStringMsg("GfxDevice: %s of %d compute constant buffers refused; at most %d are taken at once", operation,
                   count, kGfxMaxConstantBuffersPerCommand);
    return false;
}

// The items of a create or destroy: the count, then each record.
GfxCommandValues& AddRecords(GfxCommandValues& values, int count, GfxClientConstantBuffer* const* records)
{
    // The count goes first so that the reader knows how many record pointers follow.
    values.Int(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i)
        values.Ptr(records[i]);
    return values;
}
} // namespace

void GfxDeviceClient::CreateComputeConstantBuffers(int count, const uint32_t* sizes, ComputeBufferHandle* outBuffers)
{
    if (outBuffers == nullptr || count <= 0)
        return;
    // Every output is cleared before the limit is checked, so a refused call leaves invalid
    // handles and not stale ones.
    for (int i = 0; i < count; ++i)
        outBuffers[i] = ComputeBufferHandle();
    if (!ConstantBufferCountFits(count, "CreateComputeConstantBuffers"))
        return;
    GfxClientConstantBuffer* records[kGfxMaxConstantBuffersPerCommand];
    for (int i = 0; i < count; ++i)
    {
        // Without a sizes array each record is made with size 0.
        records[i] = GfxClientConstantBuffer::Create(sizes != nullptr ? sizes[i] : 0);
        outBuffers[i] = m_ConstantBuffers.Add(records[i]);
        if (outBuffers[i].IsValid())
            continue;
        // Out of handles: nothing of this call is made.
        GfxClientConstantBuffer::Destroy(records[i]);
        // Undoes the earlier entries. If the third Add fails (i = 2), record 2 was destroyed
        // directly above because the table did not take it, then entries 0 and 1 are removed from
        // the table, destroyed and their handles reset.
        for (int j = 0; j < i; ++j)
        {
            GfxClientConstantBuffer::Destroy(m_ConstantBuffers.Remove(outBuffers[j]));
            outBuffers[j] = ComputeBufferHandle();
        }
        return;
    }
    if (!m_Serializing)
    {
        ComputeBufferHandle real[kGfxMaxConstantBuffersPerCommand] = {};
        m_RealDevice->CreateComputeConstantBuffers(count, sizes, real);
        // Callers keep the client's handles; the real ones are stored only in the records, where
        // update and destroy look them up.
        for (int i = 0; i < count; ++i)
            records[i]->real = real[i];
        return;
    }
    MarkRecordingInvalid();
    // The handles are usable as soon as this returns, since later commands name the records and
    // not the real buffers.
    WriteCommand(kGfxCmdCreateComputeConstantBuffers, AddRecords(BeginCommand(), count, records));
}

void GfxDeviceClient::DestroyComputeConstantBuffers(int count, ComputeBufferHandle* buffers)
{
    // The limit is tested last, so an empty call returns without an error message. A refused call
    // leaves the caller's handles and the table untouched.
    if (buffers == nullptr || count <= 0 || !ConstantBufferCountFits(count, "DestroyComputeConstantBuffers"))
        return;
    GfxClientConstantBuffer* records[kGfxMaxConstantBuffersPerCommand];
    int known = 0;
    for (int i = 0; i < count; ++i)
    {
        // Unknown handles are skipped and the rest are packed: for a known, an unknown and a known
        // handle, records holds two entries and known is 2. Removing the entry here stops later
        // calls from finding a record about to be freed.
        if (GfxClientConstantBuffer* record = m_ConstantBuffers.Remove(buffers[i]))
            records[known++] = record;
        buffers[i] = ComputeBufferHandle();
    }
    if (known == 0)
        return;
    if (!m_Serializing)
    {
        ComputeBufferHandle real[kGfxMaxConstantBuffersPerCommand];
        for (int i = 0; i < known; ++i)
        {
            // The real handle is copied out before the record holding it is freed.
            real[i] = records[i]->real;
            GfxClientConstantBuffer::Destroy(records[i]);
        }
        m_RealDevice->DestroyComputeConstantBuffers(known, real);
        return;
    }
    // The render thread destroys the real buffers and frees the records.
    MarkRecordingInvalid();
    WriteCommand(kGfxCmdDestroyComputeConstantBuffers, AddRecords(BeginCommand(), known, records));
}

void GfxDeviceClient::UpdateComputeConstantBuffers(int count, ComputeBufferHandle* buffers, uint32_t dirtyMask,
                                                   const uint8_t* data, const uint32_t* sizes, const uint32_t* offsets,
                                                   const int* bindings)
{
    if (count <= 0 || buffers == nullptr || sizes == nullptr || offsets == nullptr || bindings == nullptr)
        return;
    if (!m_Serializing)
    {
        dynamic_array<ComputeBufferHandle> real(kMemTempAlloc);
        // This call has no upper limit on count, hence a sized array and not a fixed one. Leaving
        // it uninitialized is fine because the loop writes every element.
        real.resize_uninitialized(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            const GfxClientConstantBuffer* record = m_ConstantBuffers.Find(buffers[i]);
            // An unknown handle keeps its place as an invalid one; dropping it would shift the
            // others against sizes, offsets, bindings and the bits of dirtyMask.
            real[i] = record != nullptr ? record->real : ComputeBufferHandle();
        }
        m_RealDevice->UpdateComputeConstantBuffers(count, real.data(), dirtyMask, data, sizes, offsets, bindings);
        return;
    }
    MarkRecordingInvalid();
    // The data block reaches as far as the last byte a dirty buffer reads.
    uint64_t length = 0;
    // The mask has 32 bits, so later buffers cannot be dirty and a larger shift would be
    // undefined. With offsets {0, 256} and sizes {64, 128}, mask 2 gives 384 and mask 1 gives 64.
    // The sum is taken in 64 bits so it cannot wrap.
    for (int i = 0; data != nullptr && i < count && i < 32; ++i)
        if ((dirtyMask & (1u << i)) != 0 && static_cast<uint64_t>(offsets[i]) + sizes[i] > length)
            length = static_cast<uint64_t>(offsets[i]) + sizes[i];
    GfxCommandValues& values = BeginCommand();
    values.Int(static_cast<uint32_t>(count)).Int(dirtyMask);
    // All count entries are written, dirty or not, so positions still match the mask's bits; an
    // unknown handle travels as a null record.
    for (int i = 0; i < count; ++i)
        values.Ptr(m_ConstantBuffers.Find(buffers[i]))
            .Int(sizes[i])
            .Int(offsets[i])
            .Int(static_cast<uint32_t>(bindings[i]));
    values.Long(length).Block(data, length);
    WriteCommand(kGfxCmdUpdateComputeConstantBuffers, values);
}

// A value outside the program's constant buffers: the render thread sets it on the program
// between the commands before it and the next dispatch, as the caller set it.
void GfxDeviceClient::SetComputeUniform(ComputeProgram* program, const ComputeProgramParam& param, int byteSize,
                                        const void* data)
{
    if (program == nullptr || data == nullptr)
        return;
    if (!m_Serializing)
    {
        m_RealDevice->SetComputeUniform(RealProgram(program), param, byteSize, data);
        return;
    }
    MarkRecordingInvalid();
    // A negative size becomes 0; cast directly, -4 would turn into a length of nearly 4 GB.
    const uint32_t length = byteSize > 0 ? static_cast<uint32_t>(byteSize) : 0;
    GfxCommandValues& values = BeginCommand();
    // The parameter travels as raw bytes, so a change to its size has to be matched where the
    // command is read.
    static_assert(sizeof(ComputeProgramParam) == 24, "the parameter record of the command");
    values.Ptr(program).Block(&param, sizeof(param)).Int(length).Block(data, length);
    WriteCommand(kGfxCmdSetComputeUniform, values);
}

void GfxDeviceClient::SetComputeResources(const ComputeTextureBindings& textures, const ComputeBufferBindings& buffers,
                                          const ComputeRandomWriteBindings& randomWrites)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetComputeResources(textures, buffers, randomWrites);
        return;
    }
    // A count survives only if its array exists and it is positive, so no block below reads from
    // null. Textures and samplers are judged separately and may differ.
    const uint32_t textureCount = textures.textures != nullptr && textures.textureCount > 0 ? textures.textureCount : 0;
    const uint32_t samplerCount = textures.samplers != nullptr && textures.samplerCount > 0 ? textures.samplerCount : 0;
    const uint32_t bufferCount = buffers.buffers != nullptr && buffers.count > 0 ? buffers.count : 0;
    const uint32_t targetCount = randomWrites.targets != nullptr && randomWrites.count > 0 ? randomWrites.count : 0;
    GfxCommandValues& values = BeginCommand();
    // Each count precedes its block and is written even when it is 0, which keeps the order of
    // items fixed for the reader.
    values.Int(textureCount)
        .Block(textures.textures, sizeof(ComputeTextureSlot) * textureCount)
        .Int(samplerCount)
        .Block(textures.samplers, sizeof(uint32_t) * samplerCount)
        .Int(bufferCount)
        .Block(buffers.buffers, sizeof(ComputeBufferSlot) * bufferCount)
        .Int(targetCount)
        .Block(randomWrites.targets, sizeof(ComputeRandomWriteSlot) * targetCount);
    WriteCommand(kGfxCmdSetComputeResources, values);
}

bool GfxDeviceClient::KeepSetComputeProgram(ComputeProgram* program)
{
    return program != nullptr;
}

bool GfxDeviceClient::KeepDispatchComputeProgram(ComputeProgram* program, int, int, int)
{
    // Only the program decides the answer; the three sizes are not examined, so zeros among them
    // still give true.
    return program != nullptr;
}

bool GfxDeviceClient::KeepDispatchComputeProgramIndirect(ComputeProgram* program, ComputeBufferHandle, uint32_t)
{
    return program != nullptr;
}
