// Compute on the Metal device: kernels made from their program blobs, one compute encoder per
// dispatch (opened by SetComputeProgram, ended by the dispatch), constants through the
// uploader, resources bound at the kernel's indices, direct and indirect dispatch, the counter
// copy, and the random-write targets that draws bind to the fragment stage.
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLComputePipelineState.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"
#include "Runtime/GfxDevice/metal/MetalFrames.h"

#include <algorithm>
#include <cstring>

namespace
{
enum : uint32_t
{
    kShaderCapabilityCompute = 0x4000u,
    // Three 32-bit words, one per axis, so 3 * 4 = 12 bytes at the end of the blob.
    kSizeWords = 12,
};

MTLSize ThreadgroupOf(const MetalComputeProgram& program)
{
    return {program.threadgroupSize[0], program.threadgroupSize[1], program.threadgroupSize[2]};
}
} // namespace

// The source text comes first and the three threadgroup words close the blob: a blob of 100 bytes
// holds 88 bytes of source, with words at bytes 88, 92 and 96. parts->source points into the blob
// without copying, so the blob must outlive parts. A blob of exactly 12 bytes is accepted with an
// empty source; on false, parts is left as it was.
bool ParseMetalComputeBlob(const uint8_t* blob, size_t size, MetalComputeBlob* parts)
{
    // The size is unsigned: without this test a shorter blob would make size - kSizeWords wrap to
    // a huge source length.
    if (blob == nullptr || size < kSizeWords)
        return false;
    parts->source = reinterpret_cast<const char*>(blob);
    parts->sourceLength = size - kSizeWords;
    const uint8_t* words = blob + parts->sourceLength;
    for (int axis = 0; axis < 3; ++axis)
    {
        const uint8_t* word = words + 4 * axis;
        // The word is put together byte by byte, least significant first, so neither the blob's
        // alignment nor the host's byte order matters: bytes 40 01 00 00 (hex) give 0x140, which
        // is 320. Each byte is widened to unsigned before the shift, so a high byte of 0x80 or
        // more does not reach a sign bit.
        parts->threadgroupSize[axis] =
            uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
    }
    return true;
}

// Every failure returns null. The steps run from blob to library to function to pipeline, and only
// then is a program allocated, so the early exits have no program to undo; the one late exit, for
// too many threads, goes through DestroyComputeProgram.
ComputeProgram* GfxDeviceMetal::CreateComputeProgram(const uint8_t* code, size_t size)
{
    if ((GetGraphicsCaps().shaderCapabilityBits & kShaderCapabilityCompute) == 0)
        return nullptr;
    MetalComputeBlob blob = {};
    if (!ParseMetalComputeBlob(code, size, &blob))
    {
        // A null code pointer is reported as zero bytes, whatever size came with it.
        ErrorStringMsg("Metal: a compute program of %zu bytes is shorter than its threadgroup size; no program made",
                       code != nullptr ? size : size_t(0));
        return nullptr;
    }
    MTLStrong<MTLLibrary> library =
        MTLStrong<MTLLibrary>::Adopt(CompileMetalLibrary(blob.source, blob.sourceLength, true, kMetalNoRemap));
    if (!library)
    {
        PrintConsole("Metal: Failed to create compute library\n");
        return nullptr;
    }
    MTLStrong<MTLFunction> function = MTLStrong<MTLFunction>::Adopt(library->NewFunctionWithName("computeMain"));
    if (!function)
    {
        PrintConsole("Metal: Failed to get shader entry point\n");
        return nullptr;
    }
    MTLComputePipelineState* pipeline = GetComputePipeline(function.Get());
    if (pipeline == nullptr)
    {
        // Every compile makes a new function: a refused one is not kept.
        m_ComputePipelines.Forget(function.Get());
        return nullptr;
    }
    MetalComputeProgram* program = VIREL_NEW(MetalComputeProgram, kMemGfxDevice)();
    program->pipeline.Set(pipeline);
    // Registered before the thread count is checked, because DestroyComputeProgram refuses a
    // program it does not find in this list.
    m_ComputePrograms.push_back(program);
    // The product is kept in 64 bits. Both factors of a step are below 2^32, so no step can
    // overflow: 0x10000 * 0x10000 gives 2^32, which is past the limit, and the third axis is then
    // ignored.
    uint64_t threads = 1;
    for (int axis = 0; axis < 3; ++axis)
    {
        program->threadgroupSize[axis] = blob.threadgroupSize[axis];
        // Past 32 bits the count is too large whatever follows: it stops growing there.
        threads = threads > 0xFFFFFFFFull ? threads : threads * blob.threadgroupSize[axis];
    }
    // The limit belongs to the built pipeline, not to the device alone, so this check cannot move
    // ahead of GetComputePipeline.
    const uint64_t maximum = pipeline->GetMaxTotalThreadsPerThreadgroup();
    if (threads > maximum)
    {
        // The message prints with %d, so a count above 0x7FFFFFFF is shown as 0x7FFFFFFF instead
        // of turning negative.
        char text[192];
        std::snprintf(text, sizeof(text),
                      "Metal: Compute shader has %d threads in a threadgroup which is more than the supported max of "
                      "%d in this device\n",
                      int(threads > 0x7FFFFFFFull ? 0x7FFFFFFFull : threads), int(maximum));
        PrintConsole("%s", text);
        // Takes the program out of the list and its pipeline out of the cache again, besides
        // freeing it.
        DestroyComputeProgram(program);
        return nullptr;
    }
    return program;
}

// Drops each reference the device keeps to the program before the memory goes: the list entry, the
// cached pipeline, the current program and the last pipeline set.
void GfxDeviceMetal::DestroyComputeProgram(ComputeProgram* program)
{
    if (program == nullptr)
        return;
    MetalComputeProgram* metal = static_cast<MetalComputeProgram*>(program);
    auto live = std::find(m_ComputePrograms.begin(), m_ComputePrograms.end(), metal);
    // The pointer is only compared with the list up to here, not read through, so a program
    // already destroyed ends in the error message and not in a second delete.
    if (live == m_ComputePrograms.end())
    {
        ErrorString("Metal: a compute program this device does not hold cannot be destroyed");
        return;
    }
    m_ComputePrograms.erase(live);
    if (metal->pipeline)
        m_ComputePipelines.ForgetPipeline(metal->pipeline.Get());
    // ReadyComputeEncoder reads the pipeline out of m_ComputeProgram, so a pointer left here would
    // be read after the delete below.
    if (m_ComputeProgram == metal)
        m_ComputeProgram = nullptr;
    // A later pipeline could be created at the same address; ReadyComputeEncoder would then take
    // it as already set and skip it.
    if (m_LastComputePipeline == metal->pipeline.Get())
        m_LastComputePipeline = nullptr;
    VIREL_DELETE(metal, kMemGfxDevice);
}

// First call of a dispatch: constants and resources follow, then the dispatch of the same program.
// A null program changes nothing, and the program set before stays current.
void GfxDeviceMetal::SetComputeProgram(ComputeProgram* program)
{
    if (program == nullptr)
        return;
    // A Metal command buffer has one open encoder at a time, so the render pass and any blit or
    // compute encoder must end before the new one is made.
    EndRenderPass(true);
    m_Commands.EndBlitComputeEncoder();
    m_Commands.EnsureCommandBuffer(GetMainDisplayCommandQueue());
    m_Commands.NewComputeEncoder();
    // A new encoder starts with nothing bound, so what is remembered of the previous encoder's
    // state no longer holds.
    InvalidateEncoderState();
    m_ComputeProgram = static_cast<MetalComputeProgram*>(program);
    // Makes ReadyComputeEncoder set the pipeline on the new encoder even when the same kernel is
    // used twice in a row.
    m_LastComputePipeline = nullptr;
}

// Gives the encoder with the current kernel's pipeline set on it, or null when there is no current
// program or no encoder; callers then bind and dispatch nothing.
MTLComputeCommandEncoder* GfxDeviceMetal::ReadyComputeEncoder()
{
    if (m_ComputeProgram == nullptr)
        return nullptr;
    m_Commands.EnsureCommandBuffer(GetMainDisplayCommandQueue());
    MTLComputeCommandEncoder* encoder = m_Commands.GetComputeEncoder();
    if (encoder == nullptr)
        return nullptr;
    // The pipeline is set when it differs from the last one set, so binding resources and then
    // dispatching sets it once.
    if (m_LastComputePipeline != m_ComputeProgram->pipeline.Get())
    {
        encoder->SetComputePipelineState(m_ComputeProgram->pipeline.Get());
        m_LastComputePipeline = m_ComputeProgram->pipeline.Get();
    }
    return encoder;
}

// Buffer i is the sizes[i] bytes at data + offsets[i] and goes to index bindings[i]; a negative
// binding is skipped. It takes two passes, one to lay out every buffer and one to fill and bind
// them. The handles and the number beside them are not used.
void GfxDeviceMetal::UpdateComputeConstantBuffers(int count, ComputeBufferHandle*, uint32_t, const uint8_t* data,
                                                  const uint32_t* sizes, const uint32_t* offsets, const int* bindings)
{
    if (count <= 0 || data == nullptr || sizes == nullptr || offsets == nullptr || bindings == nullptr)
        return;
    // The kernel's block must not disturb the one the current draws' programs are laid out in.
    m_Uploader.Push();
    m_Uploader.BeginLayout();
    for (int i = 0; i < count; ++i)
        if (bindings[i] >= 0)
            m_Uploader.AddBuffer(kMetalStageCompute, sizes[i], bindings[i]);
    // Offsets within the block are settled only once all buffers have been added, which is why the
    // copying waits for a second loop.
    m_Uploader.FinishLayout();
    uint8_t* block = m_Uploader.GetBlock();
    // Without a block the loop copies and binds nothing, but the Pop below still runs, so the
    // draws' layout comes back either way.
    for (int i = 0; i < count && block != nullptr; ++i)
    {
        const int index = bindings[i];
        // The index is used to look into the offsets table, so it has to be below kBufferIndices
        // as well as not negative.
        if (index < 0 || index >= MetalConstantBufferUploader::kBufferIndices)
            continue;
        uint8_t* slot = block + m_Uploader.GetOffsets(kMetalStageCompute)[index];
        const uint8_t* source = data + offsets[i];
        // Four and eight bytes pass through a local word; memcpy on both sides asks no alignment
        // of source or slot, and the bytes end up the same as in the other branch.
        if (sizes[i] == 8 || sizes[i] == 4)
        {
            uint64_t word = 0;
            std::memcpy(&word, source, sizes[i]);
            std::memcpy(slot, &word, sizes[i]);
        }
        else
            std::memcpy(slot, source, sizes[i]);
        // Has to come before the Pop, while the uploader's buffer and offsets are still those of
        // the kernel's block.
        BindBuffer(kMetalStageCompute, m_Uploader.GetBuffer(), m_Uploader.GetBufferOffset(kMetalStageCompute, index),
                   index);
    }
    m_Uploader.Pop();
}

// Binds in the order textures, read buffers, random writes, straight onto the open compute
// encoder, so it has effect only between SetComputeProgram and the dispatch. Slots whose resource
// is not found are passed over, and the others keep their own indices.
void GfxDeviceMetal::SetComputeResources(const ComputeTextureBindings& textures, const ComputeBufferBindings& buffers,
                                         const ComputeRandomWriteBindings& randomWrites)
{
    MTLComputeCommandEncoder* encoder = ReadyComputeEncoder();
    if (encoder == nullptr)
        return;
    // Fetched after ReadyComputeEncoder, which makes sure there is one; the buffers below are
    // marked with it so that later CPU reads know what to wait for.
    MTLCommandBuffer* commandBuffer = m_Commands.GetCommandBuffer();
    for (int i = 0; i < textures.textureCount && textures.textures != nullptr; ++i)
    {
        const ComputeTextureSlot& slot = textures.textures[i];
        if (slot.texture.m_ID == 0)
            continue;
        // The unit packs two numbers: the texture index in the low 16 bits and the sampler index
        // in the high 16. 0x00020005 means texture 5 with sampler 2. A sampler at or past
        // kSamplerSlots is passed on as -1. The cast to unsigned makes the right shift bring in
        // zeros.
        const int index = int(uint32_t(slot.unit) & 0xFFFF);
        const int sampler = int(uint32_t(slot.unit) >> 16);
        m_TextureBindings.BindTexture(kMetalStageCompute, index,
                                      sampler < MetalTextureBindings::kSamplerSlots ? sampler : -1, slot.texture,
                                      nullptr, encoder);
    }
    // A buffer's counter word lies before its data: a slot that names a counter binding gets the
    // buffer again from its start there.
    auto bindCounter = [&](BufferMetal& buffer, int counterBinding)
    {
        if (counterBinding >= 0 && buffer.HasCounter())
            BindBuffer(kMetalStageCompute, buffer.GetNativeBuffer(), buffer.GetStorage().offset, counterBinding);
    };
    for (int i = 0; i < buffers.count && buffers.buffers != nullptr; ++i)
    {
        const ComputeBufferSlot& slot = buffers.buffers[i];
        BufferMetal* buffer = FindComputeBuffer(slot.buffer);
        if (buffer == nullptr)
            continue;
        BindComputeBuffer(kMetalStageCompute, slot.slot, slot.buffer);
        bindCounter(*buffer, slot.counterBinding);
        // A buffer bound among the read buffers may still have its counter used by the kernel, so
        // the counter is tied to this command buffer even though the data is not marked as
        // written.
        if (buffer->HasCounter())
            buffer->SetCounterUser(commandBuffer);
    }
    for (int i = 0; i < randomWrites.count && randomWrites.targets != nullptr; ++i)
    {
        const ComputeRandomWriteSlot& slot = randomWrites.targets[i];
        if (slot.IsImage())
        {
            const MetalTextureRecord* record = FindTextureRecord(slot.GetImage());
            MTLTexture* texture = record != nullptr ? record->texture.Get() : nullptr;
            if (texture == nullptr)
                continue;
            const int index = slot.GetImageUnit();
            // With 4 levels, mipLevel 2 binds a view of that one level over all slices, while 0, a
            // negative level or 4 and above bind the texture itself.
            if (slot.mipLevel > 0 && uint32_t(slot.mipLevel) < texture->GetMipmapLevelCount())
            {
                // The kernel writes the level through a view that starts there.
                MTLStrong<MTLTexture> level = MTLStrong<MTLTexture>::Adopt(
                    texture->NewTextureView(texture->GetPixelFormat(), texture->GetTextureType(),
                                            uint32_t(slot.mipLevel), 1, 0, texture->GetSliceCount()));
                encoder->SetTexture(level.Get(), uint32_t(index));
            }
            else
                encoder->SetTexture(texture, uint32_t(index));
            continue;
        }
        BufferMetal* buffer = FindComputeBuffer(slot.GetBuffer());
        if (buffer == nullptr)
            continue;
        BindComputeBuffer(kMetalStageCompute, slot.unit, slot.GetBuffer());
        bindCounter(*buffer, slot.counterBinding);
        // The data is marked as written by this command buffer in any case, the counter only where
        // the buffer has one. DispatchComputeProgramIndirect and ReadIndirectArguments rely on the
        // mark to wait before they read on the CPU.
        buffer->SetGpuWriter(commandBuffer, buffer->HasCounter() ? commandBuffer : nullptr);
    }
}

// Only the program last given to SetComputeProgram is dispatched, because the encoder's bindings
// were made for it; for another one the call returns at once.
void GfxDeviceMetal::DispatchComputeProgram(ComputeProgram* program, int x, int y, int z)
{
    if (program == nullptr)
        return;
    MetalComputeProgram* metal = static_cast<MetalComputeProgram*>(program);
    if (m_ComputeProgram != metal)
        return;
    MTLComputeCommandEncoder* encoder = ReadyComputeEncoder();
    if (encoder == nullptr)
        return;
    // The sizes count threadgroups, not threads: 8 x 8 x 1 groups of 8 x 8 x 1 threads run 64 x 64
    // x 1 threads. The signs are tested before the casts, since -1 would become 4294967295. An
    // empty dispatch encodes nothing but still ends the encoder.
    if (x > 0 && y > 0 && z > 0)
        encoder->DispatchThreadgroups({uint32_t(x), uint32_t(y), uint32_t(z)}, ThreadgroupOf(*metal));
    m_Commands.EndBlitComputeEncoder();
}

// The group counts come from the arguments buffer. With indirect support the GPU reads them
// itself; otherwise the CPU reads them, first waiting for a pending GPU write, and makes a direct
// dispatch.
void GfxDeviceMetal::DispatchComputeProgramIndirect(ComputeProgram* program, ComputeBufferHandle arguments,
                                                    uint32_t argumentsOffset)
{
    if (program == nullptr)
        return;
    MetalComputeProgram* metal = static_cast<MetalComputeProgram*>(program);
    MTLComputeCommandEncoder* encoder = m_ComputeProgram == metal ? ReadyComputeEncoder() : nullptr;
    BufferMetal* buffer = FindComputeBuffer(arguments);
    if (encoder == nullptr || buffer == nullptr || !buffer->GetStorage().buffer)
    {
        m_Commands.EndBlitComputeEncoder();
        return;
    }
    const size_t dataSize = size_t(buffer->desc.size);
    // Written as a subtraction so that a large offset cannot wrap: in a 16-byte buffer offset 4
    // leaves exactly the 12 bytes needed, while offset 8 leaves 8 and is refused.
    if (argumentsOffset > dataSize || dataSize - argumentsOffset < 3 * sizeof(uint32_t))
    {
        ErrorStringMsg("Metal: an indirect dispatch's arguments at byte %u lie outside its %zu-byte buffer; nothing "
                       "dispatched",
                       argumentsOffset, dataSize);
        m_Commands.EndBlitComputeEncoder();
        return;
    }
    if (GetGraphicsCaps().hasIndirectArguments)
    {
        buffer->GetNativeBuffer();
        // Three offsets add up: where the storage starts in the Metal buffer, where the data
        // starts after the counter, and the caller's offset into the data.
        encoder->DispatchThreadgroupsWithIndirectBuffer(
            buffer->GetStorage().buffer.Get(), buffer->GetStorage().offset + buffer->GetDataOffset() + argumentsOffset,
            ThreadgroupOf(*metal));
        m_Commands.EndBlitComputeEncoder();
        return;
    }
    if (buffer->IsGpuWritePending())
    {
        // The GPU may still be writing the counts: they are read once it is done, and the
        // kernel's bindings go on in a new encoder on the next command buffer.
        MTLStageBindings kept = encoder->GetBindings();
        // The bindings are copied out before this call because the wait finishes the command
        // buffer the present encoder belongs to.
        buffer->WaitForGpuWrites(*this);
        m_Commands.EnsureCommandBuffer(GetMainDisplayCommandQueue());
        encoder = m_Commands.NewComputeEncoder();
        if (encoder == nullptr)
            return;
        // Set directly and not through ReadyComputeEncoder, which compares with
        // m_LastComputePipeline and could take the pipeline as set already, though this encoder is
        // new.
        encoder->SetComputePipelineState(metal->pipeline.Get());
        m_LastComputePipeline = metal->pipeline.Get();
        for (uint32_t i = 0; i < MTLStageBindings::kBufferSlots; ++i)
            if (kept.buffers[i])
                encoder->SetBuffer(kept.buffers[i].Get(), kept.bufferOffsets[i], i);
        for (uint32_t i = 0; i < MTLStageBindings::kTextureSlots; ++i)
            if (kept.textures[i])
                encoder->SetTexture(kept.textures[i].Get(), i);
        for (uint32_t i = 0; i < MTLStageBindings::kSamplerSlots; ++i)
            if (kept.samplers[i])
                encoder->SetSamplerState(kept.samplers[i].Get(), i);
    }
    // The counts start at zero, so when the storage has no CPU address the test below fails and
    // nothing is dispatched.
    uint32_t groups[3] = {};
    const uint8_t* data = static_cast<const uint8_t*>(buffer->GetStorage().GetWriteAddress());
    if (data != nullptr)
        std::memcpy(groups, data + buffer->GetDataOffset() + argumentsOffset, sizeof(groups));
    if (groups[0] > 0 && groups[1] > 0 && groups[2] > 0)
        encoder->DispatchThreadgroups({groups[0], groups[1], groups[2]}, ThreadgroupOf(*metal));
    m_Commands.EndBlitComputeEncoder();
}

// Copies the counter word from the start of the source's storage to destinationOffset within the
// destination's data, as a blit on the GPU, so the CPU never sees the value.
void GfxDeviceMetal::CopyComputeBufferCount(ComputeBufferHandle source, ComputeBufferHandle destination,
                                            uint32_t destinationOffset)
{
    BufferMetal* from = FindComputeBuffer(source);
    BufferMetal* to = FindComputeBuffer(destination);
    if (from == nullptr || to == nullptr || !from->GetStorage().buffer || !to->GetStorage().buffer)
        return;
    // The sum is taken in 64 bits: an offset close to 0xFFFFFFFF cannot wrap round and pass.
    if (uint64_t(destinationOffset) + BufferMetal::kCounterBytes > to->desc.size)
    {
        ErrorStringMsg("Metal: a counter copied to byte %u lies outside its %llu-byte destination; nothing copied",
                       destinationOffset, static_cast<unsigned long long>(to->desc.size));
        return;
    }
    EndRenderPass(true);
    m_Commands.EnsureCommandBuffer(GetMainDisplayCommandQueue());
    MTLBlitCommandEncoder* blit = m_Commands.NewBlitEncoder();
    if (blit == nullptr)
        return;
    MTLBuffer* target = to->GetNativeBuffer();
    blit->CopyFromBuffer(from->GetNativeBuffer(), from->GetStorage().offset, target,
                         to->GetStorage().offset + to->GetDataOffset() + destinationOffset, BufferMetal::kCounterBytes);
    m_Commands.EndBlitComputeEncoder();
    MTLCommandBuffer* commandBuffer = m_Commands.GetCommandBuffer();
    // Marks the destination as written, so an indirect dispatch or draw that reads these bytes on
    // the CPU waits for the blit.
    to->SetGpuWriter(commandBuffer, to->HasCounter() ? commandBuffer : nullptr);
}

// Only remembers the target. The binding is done by BindRandomWriteTargets, which BeforeDrawCall
// runs for every draw, so a target set here lasts over encoder changes until it is replaced or
// cleared.
void GfxDeviceMetal::SetRandomWriteTargetTexture(int index, TextureHandle texture)
{
    m_RandomWrites.SetTexture(index, texture);
}

void GfxDeviceMetal::SetRandomWriteTargetBuffer(int index, ComputeBufferHandle buffer)
{
    m_RandomWrites.SetBuffer(index, buffer);
}

void GfxDeviceMetal::ClearRandomWriteTargets()
{
    m_RandomWrites.Clear();
}

void GfxDeviceMetal::BindRandomWriteTargets()
{
    MTLRenderCommandEncoder* encoder = m_Commands.GetRenderEncoder();
    if (encoder == nullptr)
        return;
    // GetMax is an index and not a count, hence the <=: a maximum of 2 visits slots 0, 1 and 2.
    for (int i = 0; i <= m_RandomWrites.GetMax(); ++i)
    {
        // At an index that has a valid texture the buffer is not looked at; an index with neither
        // is left alone.
        if (m_RandomWrites.GetTexture(i).IsValid())
            m_TextureBindings.BindTexture(kMetalStageFragment, i, -1, m_RandomWrites.GetTexture(i), encoder, nullptr);
        else if (BufferMetal* buffer = FindComputeBuffer(m_RandomWrites.GetBuffer(i)))
        {
            BindComputeBuffer(kMetalStageFragment, i, m_RandomWrites.GetBuffer(i));
            MTLCommandBuffer* commandBuffer = m_Commands.GetCommandBuffer();
            // Marked again at each draw, since the command buffer may have changed since the last
            // one.
            buffer->SetGpuWriter(commandBuffer, buffer->HasCounter() ? commandBuffer : nullptr);
        }
    }
}
