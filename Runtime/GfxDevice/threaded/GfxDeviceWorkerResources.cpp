// The worker's resource commands: geometry jobs, render surfaces and targets, textures, plug-in
// events, compute, geometry-less draws, stereo and render passes. Each handler translates the
// client's records in its payload into the real objects they hold, performs the command on the
// real device and stores what it creates back into those records.

#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/ComputeProgramTypes.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderPassSetup.h"
#include "Runtime/GfxDevice/threaded/ClientConstantBuffers.h"
#include "Runtime/GfxDevice/threaded/ClientRenderSurfaces.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/ThreadedBuffer.h"

#include <cstring>
#include <type_traits>

namespace
{
using GfxWorkerTranslate::Pointer;
using GfxWorkerTranslate::Record;

GfxDevice& Real(GfxDeviceWorker& worker)
{
    return worker.GetRealDevice();
}

// Narrowing through uint32_t first keeps the item's low 32 bits and then reads them as signed, so
// an item holding 0xFFFFFFFF comes back as -1.
int32_t IntAt(const GfxCommandValues& items, size_t index)
{
    return static_cast<int32_t>(static_cast<uint32_t>(items[index].scalar));
}
uint32_t UintAt(const GfxCommandValues& items, size_t index)
{
    return static_cast<uint32_t>(items[index].scalar);
}
// Texture ids travel as raw 32-bit ids, so the handle is rebuilt from the number alone. Surfaces
// and compute programs travel as pointers to client records instead and need SurfaceAt or
// ProgramOf.
TextureHandle TextureAt(const GfxCommandValues& items, size_t index)
{
    return TextureHandle(UintAt(items, index));
}
ComputeBufferHandle ComputeBufferAt(const GfxCommandValues& items, size_t index)
{
    return ComputeBufferHandle(UintAt(items, index));
}
// The cast does not check the signature: F has to be the exact function type the client recorded
// at this index. The const_cast is there because reinterpret_cast may not drop const.
template <typename F> F FunctionAt(const GfxCommandValues& items, size_t index)
{
    return reinterpret_cast<F>(const_cast<void*>(items.PtrAt(index)));
}
// A data or streamed item: its bytes, or null when it carries none.
const uint8_t* DataAt(const GfxCommandValues& items, size_t index)
{
    // The index is tested before the item is touched, so asking for data past the end of a shorter
    // command gives null instead of reading beyond the items.
    return index < items.Count() && items[index].size != 0 ? static_cast<const uint8_t*>(items[index].data) : nullptr;
}
// Resolves a client surface to its real one for handlers that need nothing else from the client
// record. Handlers that write to the client record or free it take the raw pointer instead.
RenderSurfaceBase* SurfaceAt(const GfxCommandValues& items, size_t index)
{
    return GfxWorkerTranslate::Surface(items.PtrAt(index));
}
// Gives null both for a null handle and for a record whose real program is null, which is what
// CreateComputeProgram stores when the device returns no program. Callers therefore test the
// result, not the handle.
ComputeProgram* ProgramOf(ComputeProgram* handle)
{
    return handle != nullptr ? GfxClientComputeProgram::FromHandle(handle)->real : nullptr;
}

// Geometry jobs run on the real device's tracker; the handles were checked in the client's pool.

bool SyncAllGeometryJobs(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues&)
{
    Real(worker).GetGeometryJobTracker().SyncAllGeometryJobs(Real(worker));
    return false;
}

bool SyncGeometryJob(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    Real(worker).GetGeometryJobTracker().SyncGeometryJobSlot(Real(worker), UintAt(items, 0));
    return false;
}

bool ScheduleGeometryJobs(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    // The instructions name the client's buffer proxies; the tracker maps the real buffers they
    // hold.
    const GeometryJobInstruction* recorded = static_cast<const GeometryJobInstruction*>(items[2].data);
    const int count = IntAt(items, 1);
    // The instructions are copied because the loop below overwrites their buffer pointers, and the
    // recorded array in the payload is const. A null array or a count of zero or less leaves the
    // list empty, and the tracker is then called with a count of 0.
    dynamic_array<GeometryJobInstruction> instructions(kMemTempAlloc);
    if (recorded != nullptr && count > 0)
        instructions.assign(recorded, recorded + count);
    for (GeometryJobInstruction& instruction : instructions)
    {
        // Both pointers are replaced before scheduling, since the tracker belongs to the real
        // device and knows nothing of the client's proxies.
        instruction.vertexBuffer = ThreadedBuffer::GetReal(instruction.vertexBuffer);
        instruction.indexBuffer = ThreadedBuffer::GetReal(instruction.indexBuffer);
    }
    Real(worker).GetGeometryJobTracker().ScheduleGeometryJobs(Real(worker), FunctionAt<GeometryJobFunc>(items, 0),
                                                              instructions.data(),
                                                              static_cast<int>(instructions.size()));
    return false;
}

bool ScheduleDynamicVBOGeometryJobs(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream,
                                    const GfxCommandValues& items)
{
    // The jobs fill a chunk of the real dynamic VBO, which the next draw of the client's chunk
    // (10122) draws: it becomes the worker's current chunk.
    GfxDeviceWorker::DynamicChunk& chunk = worker.GetDynamicChunk();
    // The handle is reset before the call so that the validity test below judges what this call
    // filled in and not the write pointers of an earlier chunk.
    chunk.handle = DynamicVBOChunkHandle();
    Real(worker).GetGeometryJobTracker().ScheduleDynamicVBOGeometryJobs(
        Real(worker), FunctionAt<DynamicVBOGeometryJobFunc>(items, 0), FunctionAt<GeometryJobFunc>(items, 1),
        Pointer<JobTicket>(items, 2), Pointer<void>(items, 4), IntAt(items, 3), IntAt(items, 5), chunk.handle);
    // One write pointer is enough: a chunk with vertices and no indices is valid, and so is the
    // reverse. With both null, nothing was handed out and the chunk is marked invalid.
    chunk.valid = chunk.handle.vertexWritePointer != nullptr || chunk.handle.indexWritePointer != nullptr;
    worker.ReleaseReads(stream);
    return false;
}

// Render surfaces. A client record holds its real record; the description the real device builds
// on travels in the command, as the client record held it then.

void CopyDescriptionToReal(const GfxCommandValues& items, size_t index, RenderSurfaceBase* real)
{
    // The assignment below copies exactly these 32 bytes, through the base type. Anything a real
    // surface keeps after its base part is left as it was, and a change of the base's size stops
    // the build here.
    static_assert(sizeof(RenderSurfaceBase) == 32, "the description is the record's first eight words");
    if (real != nullptr)
        *real = Record<RenderSurfaceBase>(items, index);
}

// One body serves colour and depth; kColor only selects the device call. The client blocks on this
// command, so each way out of the handler has to signal completion first.
template <bool kColor>
bool CreateSurfaceBacking(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    RenderSurfaceBase* client = Pointer<RenderSurfaceBase>(items, 0);
    if (client == nullptr)
    {
        // There is no record to fill in, but the wait still has to be ended; returning without the
        // signal would leave the client blocked.
        worker.SignalCompletion();
        return false;
    }
    // The client record is kept beside the real one because the failure flag has to be written to
    // both, so SurfaceAt alone would not do here.
    RenderSurfaceBase* real = RealSurface(client);
    // This has to come before the device call, which builds on the description, and before the
    // failure flag is set: flags is part of the copied description, so a later copy would wipe the
    // flag out.
    CopyDescriptionToReal(items, 2, real);
    const int format = IntAt(items, 1);
    // A missing real record short-circuits to false, so the device is not called with null and the
    // client sees the same failure flag as when the device refuses.
    const bool created = real != nullptr && (kColor ? Real(worker).CreateColorSurfaceBacking(real, format)
                                                    : Real(worker).CreateDepthSurfaceBacking(real, format));
    // The failure is reported in both records; the client waits for this command and reads its
    // own record's flag once signalled.
    if (!created)
    {
        client->flags |= kSurfaceCreateBackingFailed;
        if (real != nullptr)
            real->flags |= kSurfaceCreateBackingFailed;
    }
    // Signalling comes last because the client may read its record's flags as soon as it wakes; a
    // flag written after this point could be missed.
    worker.SignalCompletion();
    return false;
}

bool AliasRenderSurface(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    RenderSurfaceBase* real = SurfaceAt(items, 0);
    // As when a backing is created, the real record gets the description from the command before
    // the device works on it, so later changes to the client's record do not affect this command.
    CopyDescriptionToReal(items, 2, real);
    Real(worker).AliasRenderSurface(real, TextureAt(items, 1));
    return false;
}

// Only the backing goes away here. The real and client records both stay, so the surface can be
// given a backing again, until DeallocRenderSurface releases them.
bool DestroyRenderSurfaceBacking(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    if (RenderSurfaceBase* real = SurfaceAt(items, 0))
        Real(worker).DestroyRenderSurfaceBacking(real);
    return false;
}

bool DiscardContents(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    RenderSurfaceBase* real = SurfaceAt(items, 0);
    if (real != nullptr)
        Real(worker).DiscardContents(real);
    return false;
}

bool SetRenderTargets(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    static_assert(sizeof(RenderTargetSetup) == 112, "the render-target record");
    const RenderTargetSetup setup = Record<RenderTargetSetup>(items, 0);
    // The recorded setup still names the client's surfaces, so it is translated as a whole before
    // the real device sees it. The size check above catches a change in the record that the
    // payload would otherwise no longer match.
    Real(worker).SetRenderTargets(TranslateRenderTargetSetup(setup, Real(worker)));
    return false;
}

bool SetBackBufferSurfaces(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    Real(worker).SetBackBufferSurfaces(SurfaceAt(items, 0), SurfaceAt(items, 1));
    return false;
}

// Creates the real record and stores it in the client's, which is where the other surface handlers
// look it up. This command therefore has to run before those that use the surface. With a null
// client record nothing is allocated, as there would be nowhere to keep the result.
bool AllocRenderSurface(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    RenderSurfaceBase* client = Pointer<RenderSurfaceBase>(items, 0);
    if (client != nullptr)
        ClientSurface(client)->real = Real(worker).AllocRenderSurface(items[1].scalar != 0);
    return false;
}

// Copies between the two real records only; the client's records are not touched here. If either
// side has no real record the command does nothing.
bool CopyRenderSurfaceDesc(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    RenderSurfaceBase* destination = SurfaceAt(items, 0);
    RenderSurfaceBase* source = SurfaceAt(items, 1);
    if (destination != nullptr && source != nullptr)
        Real(worker).CopyRenderSurfaceDesc(destination, source);
    return false;
}

bool DeallocRenderSurface(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    RenderSurfaceBase* client = Pointer<RenderSurfaceBase>(items, 0);
    // The real pointer lives inside the client record, so it is read and released before that
    // record is freed below. The client record is freed even when it never received a real one.
    if (RenderSurfaceBase* real = RealSurface(client))
        Real(worker).DeallocRenderSurface(real);
    FreeClientSurfaceRecord(client, kMemGfxThread);
    return false;
}

// Textures. Uploads carry their image as large data; its storage is given back after the call.

template <size_t N> struct Words
{
    // Integer arguments packed as consecutive 32-bit words, so Words<9> reads a 36-byte block. N
    // and the order of the words have to match what the client recorded; the handlers rely on
    // position alone.
    int32_t word[N];
};

bool UploadTexture2D(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream, const GfxCommandValues& items)
{
    const Words<9> r = Record<Words<9>>(items, 0);
    // Word 1 goes ahead of the image in this call, unlike the other uploads, where the data
    // directly follows the texture. The remaining words keep their recorded order, with word 7
    // passed as unsigned.
    Real(worker).UploadTexture2D(static_cast<TextureHandle>(r.word[0]), r.word[1], DataAt(items, 1), r.word[2],
                                 r.word[3], r.word[4], r.word[5], r.word[6], static_cast<uint32_t>(r.word[7]),
                                 r.word[8]);
    worker.ReleaseBufferData(stream);
    return false;
}

bool UploadTextureSubData2D(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream, const GfxCommandValues& items)
{
    const Words<8> r = Record<Words<8>>(items, 0);
    Real(worker).UploadTextureSubData2D(static_cast<TextureHandle>(r.word[0]), DataAt(items, 1), r.word[1], r.word[2],
                                        r.word[3], r.word[4], r.word[5], r.word[6], r.word[7]);
    // The image pointer passed to the device refers to the storage released here, so the release
    // has to stay after the upload in this and the other upload handlers.
    worker.ReleaseBufferData(stream);
    return false;
}

bool UploadTextureCube(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream, const GfxCommandValues& items)
{
    const Words<7> r = Record<Words<7>>(items, 0);
    // The command has no colour space: the cube's data carries it.
    Real(worker).UploadTextureCube(static_cast<TextureHandle>(r.word[0]), DataAt(items, 1), r.word[1], r.word[2],
                                   r.word[3], r.word[4], r.word[5], static_cast<uint32_t>(r.word[6]), 0);
    worker.ReleaseBufferData(stream);
    return false;
}

bool UploadTexture3D(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream, const GfxCommandValues& items)
{
    const Words<8> r = Record<Words<8>>(items, 0);
    Real(worker).UploadTexture3D(static_cast<TextureHandle>(r.word[0]), DataAt(items, 1), r.word[1], r.word[2],
                                 r.word[3], r.word[4], r.word[5], r.word[6], static_cast<uint32_t>(r.word[7]));
    worker.ReleaseBufferData(stream);
    return false;
}

// Shared by the 2D-array and cube-array uploads. The explicit padding after the 4-byte texture id
// puts the 64-bit size at offset 8, giving 4 + 4 + 8 + 6 * 4 = 40 bytes.
struct TextureArrayRecord
{
    TextureHandle texture;
    uint32_t padding;
    uint64_t elementSize;
    int32_t word[6];
};
static_assert(sizeof(TextureArrayRecord) == 40, "the texture-array record");

bool UploadTexture2DArray(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream, const GfxCommandValues& items)
{
    const TextureArrayRecord r = Record<TextureArrayRecord>(items, 0);
    // {width, height, element count, format, mip count, upload flags}
    Real(worker).UploadTexture2DArray(r.texture, DataAt(items, 1), static_cast<int>(r.elementSize), r.word[0],
                                      r.word[1], r.word[2], r.word[3], r.word[4], static_cast<uint32_t>(r.word[5]));
    worker.ReleaseBufferData(stream);
    return false;
}

bool UploadTextureCubeArray(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream, const GfxCommandValues& items)
{
    // The cube form has one dimension fewer than the 2D form, so its upload flags sit in word 4
    // rather than word 5, and word 5 is not read.
    const TextureArrayRecord r = Record<TextureArrayRecord>(items, 0);
    // {size, cube count, format, mip count, upload flags}
    Real(worker).UploadTextureCubeArray(r.texture, DataAt(items, 1), static_cast<int>(r.elementSize), r.word[0],
                                        r.word[1], r.word[2], r.word[3], static_cast<uint32_t>(r.word[4]));
    worker.ReleaseBufferData(stream);
    return false;
}

bool DeleteTexture(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    Real(worker).DeleteTexture(TextureAt(items, 0));
    return false;
}

// The id and the five integers fill 24 bytes, which leaves the pointer aligned to 8. The result
// points at memory on the client's side, which has to stay alive until completion is signalled.
struct SparseTextureRecord
{
    TextureHandle texture;
    int32_t width, height, format, mipCount, padding;
    SparseTextureInfo* result;
};

bool CreateSparseTexture(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    const SparseTextureRecord r = Record<SparseTextureRecord>(items, 0);
    // The texture is created whether or not a result is wanted. When it is, the information is
    // written before the signal below, so a woken client finds it complete.
    const SparseTextureInfo info = Real(worker).CreateSparseTexture(r.texture, r.width, r.height, r.format, r.mipCount);
    if (r.result != nullptr)
        *r.result = info;
    worker.SignalCompletion();
    return false;
}

bool UpdateSparseTextureTile(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream, const GfxCommandValues& items)
{
    // {texture, tile x, tile y, mip, data size, value}
    const Words<6> r = Record<Words<6>>(items, 0);
    // The recorded size decides whether there is data: with word 4 at zero the device receives
    // null and size 0, while the value in word 5 is still passed on.
    Real(worker).UpdateSparseTextureTile(static_cast<TextureHandle>(r.word[0]), r.word[1], r.word[2], r.word[3],
                                         r.word[4] != 0 ? DataAt(items, 1) : nullptr, r.word[4], r.word[5]);
    worker.ReleaseBufferData(stream);
    return false;
}

bool CopyTexture(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    const Words<2> r = Record<Words<2>>(items, 0);
    Real(worker).CopyTexture(static_cast<TextureHandle>(r.word[0]), static_cast<TextureHandle>(r.word[1]));
    return false;
}

bool CopyTextureElement(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    const Words<8> r = Record<Words<8>>(items, 0);
    // The two textures are words 0 and 4, and three words follow each of them in the call.
    Real(worker).CopyTextureElement(static_cast<TextureHandle>(r.word[0]), r.word[1], r.word[2], r.word[3],
                                    static_cast<TextureHandle>(r.word[4]), r.word[5], r.word[6], r.word[7]);
    return false;
}

bool CopyTextureRegion(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    const Words<14> r = Record<Words<14>>(items, 0);
    // The first texture is word 0, followed by seven words, and the second is word 8, followed by
    // five: 1 + 7 + 1 + 5 = 14. The two halves differ in length, so they can't be swapped by
    // moving one block of words.
    Real(worker).CopyTextureRegion(static_cast<TextureHandle>(r.word[0]), r.word[1], r.word[2], r.word[3], r.word[4],
                                   r.word[5], r.word[6], r.word[7], static_cast<TextureHandle>(r.word[8]), r.word[9],
                                   r.word[10], r.word[11], r.word[12], r.word[13]);
    return false;
}

// Plug-ins: parameter blocks travel as copies, which the callbacks receive.

bool IssuePluginCustomTextureUpdate(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    GfxPluginTextureUpdateParams params = Record<GfxPluginTextureUpdateParams>(items, 1);
    Real(worker).IssuePluginCustomTextureUpdate(FunctionAt<GfxPluginEventFunc>(items, 0), params);
    return false;
}

// Wraps the 32 bytes in a struct so that Record can return them by value, which C++ does not allow
// for a bare array.
struct PluginBlock
{
    uint8_t bytes[32];
};

bool IssuePluginEvent(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    // The block is a local copy, so the pointer given to the device is good only for the duration
    // of this call.
    const PluginBlock block = Record<PluginBlock>(items, 1);
    Real(worker).IssuePluginEvent(FunctionAt<GfxPluginEventFunc>(items, 0), block.bytes);
    return false;
}

bool IssuePluginEventAndData(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    // Data of a size travels as a copy, data of size 0 as the caller's pointer.
    const uint64_t size = items[2].scalar;
    // With size 16, the pointer leads to 16 bytes carried in the command, and the caller's
    // original may already be gone. With size 0, the caller's own pointer is passed on untouched,
    // so whatever it refers to must still exist when the worker gets here.
    void* data = size != 0 ? const_cast<void*>(items[3].data) : Pointer<void>(items, 3);
    Real(worker).IssuePluginEventAndData(FunctionAt<GfxPluginEventFunc>(items, 0), IntAt(items, 1), data,
                                         static_cast<size_t>(size));
    return false;
}

bool RunPluginCallback(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    Real(worker).RunPluginCallback(FunctionAt<GfxPluginCallbackFunc>(items, 0), IntAt(items, 1));
    return false;
}

// Compute. Programs and constant buffers are the client's records; buffers are plain ids.

bool SetComputeBufferData(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream, const GfxCommandValues& items)
{
    Real(worker).SetComputeBufferData(ComputeBufferAt(items, 0), DataAt(items, 3), static_cast<size_t>(items[1].scalar),
                                      static_cast<size_t>(items[2].scalar));
    worker.ReleaseBufferData(stream);
    return false;
}

bool GetComputeBufferData(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    // The device writes straight into the caller's memory. The signal follows the call, so the
    // caller must keep that memory alive and unread until it is signalled.
    Real(worker).GetComputeBufferData(ComputeBufferAt(items, 0), Pointer<void>(items, 3),
                                      static_cast<size_t>(items[1].scalar), static_cast<size_t>(items[2].scalar));
    worker.SignalCompletion();
    return false;
}

bool CreateComputeProgram(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream, const GfxCommandValues& items)
{
    GfxClientComputeProgram* record = Pointer<GfxClientComputeProgram>(items, 0);
    ComputeProgram* program = Real(worker).CreateComputeProgram(DataAt(items, 2), static_cast<size_t>(items[1].scalar));
    // Whatever the device returned is stored, null included: a null real program is how the client
    // learns of a refusal. The store has to come before the signal below.
    if (record != nullptr)
        record->real = program;
    worker.ReleaseBufferData(stream);
    // The client waits to learn whether the device took the program.
    worker.SignalCompletion();
    return false;
}

bool DestroyComputeProgram(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    ComputeProgram* handle = Pointer<ComputeProgram>(items, 0);
    // The real program is looked up through the client's record, so the record is destroyed last.
    // A program that was never created has no real object, and then only the record goes.
    if (ComputeProgram* real = ProgramOf(handle))
        Real(worker).DestroyComputeProgram(real);
    GfxClientComputeProgram::Destroy(handle);
    return false;
}

// Mirrors the recorded block: four pointers, then one flag byte padded out to eight bytes. The
// params and output pointers refer to the client's objects, which the device works on directly.
struct ReflectRecord
{
    ComputeProgram* program;
    ComputeProgramParamDesc* params;
    ComputeProgramReflection* output;
    void* spare;
    uint8_t keepExisting, padding[7];
};

bool ReflectComputeProgram(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    const ReflectRecord r = Record<ReflectRecord>(items, 0);
    // Without both objects the reflection is skipped, but completion is signalled either way so
    // that a waiting client is always released.
    if (r.params != nullptr && r.output != nullptr)
        Real(worker).ReflectComputeProgram(ProgramOf(r.program), *r.params, *r.output, r.keepExisting != 0);
    worker.SignalCompletion();
    return false;
}

// The constant-buffer commands carry a count and that many records. Their reader refuses a count
// above what the command takes; the arrays here are checked again before anything is copied.
bool ConstantBufferRecords(const GfxCommandValues& items, GfxClientConstantBuffer** records, uint32_t& count)
{
    // A valid command has one item for the count and one per record, so a count of 3 needs 4
    // items. A command without any items reads as count 0, fails the comparison with 1 and is
    // dropped too.
    count = items.Count() > 0 ? UintAt(items, 0) : 0;
    if (count > static_cast<uint32_t>(kGfxMaxConstantBuffersPerCommand) ||
        items.Count() != 1 + static_cast<size_t>(count))
    {
        ErrorStringMsg("Gfx command: %u compute constant buffers where at most %d are taken; the command is dropped",
                       count, kGfxMaxConstantBuffersPerCommand);
        return false;
    }
    // The caller's array holds kGfxMaxConstantBuffersPerCommand entries, so this loop depends on
    // the check above. Single records may be null; the callers deal with those entry by entry.
    for (uint32_t i = 0; i < count; ++i)
        records[i] = Pointer<GfxClientConstantBuffer>(items, 1 + i);
    return true;
}

bool CreateComputeConstantBuffers(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    GfxClientConstantBuffer* records[kGfxMaxConstantBuffersPerCommand];
    uint32_t count = 0;
    if (!ConstantBufferRecords(items, records, count) || count == 0)
        return false;
    uint32_t sizes[kGfxMaxConstantBuffersPerCommand];
    ComputeBufferHandle handles[kGfxMaxConstantBuffersPerCommand] = {};
    // A null record asks for size 0 instead of being left out, which keeps sizes, handles and
    // records in step: handle i always belongs to record i.
    for (uint32_t i = 0; i < count; ++i)
        sizes[i] = records[i] != nullptr ? records[i]->size : 0;
    Real(worker).CreateComputeConstantBuffers(static_cast<int>(count), sizes, handles);
    for (uint32_t i = 0; i < count; ++i)
        if (records[i] != nullptr)
            records[i]->real = handles[i];
    return false;
}

bool DestroyComputeConstantBuffers(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    GfxClientConstantBuffer* records[kGfxMaxConstantBuffersPerCommand];
    uint32_t count = 0;
    if (!ConstantBufferRecords(items, records, count) || count == 0)
        return false;
    ComputeBufferHandle handles[kGfxMaxConstantBuffersPerCommand];
    for (uint32_t i = 0; i < count; ++i)
    {
        // The real handle is copied out before the record that holds it is destroyed. The device
        // then gets all handles in one call and needs none of the records any more.
        handles[i] = records[i] != nullptr ? records[i]->real : ComputeBufferHandle();
        GfxClientConstantBuffer::Destroy(records[i]);
    }
    Real(worker).DestroyComputeConstantBuffers(static_cast<int>(count), handles);
    return false;
}

bool UpdateComputeConstantBuffers(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream, const GfxCommandValues& items)
{
    // {count, dirty mask}, then per buffer {record, size, offset, binding}, then the data's length
    // and the data.
    const uint32_t count = UintAt(items, 0);
    // With count 2 this expects 12 items: 0 and 1 are the count and mask, 2 to 5 and 6 to 9 the
    // two buffers, 10 the data's length and 11 the data. The indexing below relies on this shape.
    if (items.Count() != 4 + 4 * static_cast<size_t>(count))
        return false;
    // No fixed maximum applies in this handler, unlike creation and destruction, so the arrays are
    // sized from the count. They can start uninitialized because the loop writes each element of
    // all four.
    dynamic_array<ComputeBufferHandle> handles(kMemTempAlloc);
    dynamic_array<uint32_t> sizes(kMemTempAlloc);
    dynamic_array<uint32_t> offsets(kMemTempAlloc);
    dynamic_array<int> bindings(kMemTempAlloc);
    handles.resize_uninitialized(count);
    sizes.resize_uninitialized(count);
    offsets.resize_uninitialized(count);
    bindings.resize_uninitialized(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Each buffer takes four items after the first two, so buffer 0 starts at item 2 and
        // buffer 1 at item 6.
        const size_t at = 2 + 4 * static_cast<size_t>(i);
        const GfxClientConstantBuffer* record = Pointer<GfxClientConstantBuffer>(items, at);
        // A null record keeps its place with a default handle, so the later entries and the dirty
        // mask still line up.
        handles[i] = record != nullptr ? record->real : ComputeBufferHandle();
        sizes[i] = UintAt(items, at + 1);
        offsets[i] = UintAt(items, at + 2);
        bindings[i] = IntAt(items, at + 3);
    }
    Real(worker).UpdateComputeConstantBuffers(static_cast<int>(count), handles.data(), UintAt(items, 1),
                                              DataAt(items, items.Count() - 1), sizes.data(), offsets.data(),
                                              bindings.data());
    worker.ReleaseBufferData(stream);
    return false;
}

bool SetComputeUniform(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    // {program, parameter record, byte count, bytes}
    const ComputeProgramParam param = Record<ComputeProgramParam>(items, 1);
    // An empty value is not sent to the device at all, so the uniform keeps what it had.
    const void* data = items[3].size != 0 ? items[3].data : nullptr;
    if (data != nullptr)
        Real(worker).SetComputeUniform(ProgramOf(Pointer<ComputeProgram>(items, 0)), param, IntAt(items, 2), data);
    return false;
}

bool SetComputeResources(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    // Four groups of {count, records}: textures, samplers, buffers, random-write targets.
    ComputeTextureBindings textures;
    // Each group's pointer is used only if its count is above zero and is null otherwise. The
    // slots are not copied: the three binding structs point into the command's payload, so they
    // are good only for this call.
    textures.textureCount = IntAt(items, 0);
    textures.textures = textures.textureCount > 0 ? static_cast<const ComputeTextureSlot*>(items[1].data) : nullptr;
    textures.samplerCount = IntAt(items, 2);
    textures.samplers = textures.samplerCount > 0 ? static_cast<const uint32_t*>(items[3].data) : nullptr;
    ComputeBufferBindings buffers;
    buffers.count = IntAt(items, 4);
    buffers.buffers = buffers.count > 0 ? static_cast<const ComputeBufferSlot*>(items[5].data) : nullptr;
    ComputeRandomWriteBindings targets;
    targets.count = IntAt(items, 6);
    targets.targets = targets.count > 0 ? static_cast<const ComputeRandomWriteSlot*>(items[7].data) : nullptr;
    Real(worker).SetComputeResources(textures, buffers, targets);
    return false;
}

// The pointer is handed to the device as recorded, with no record to look through, unlike a
// compute program.
bool DestroyGpuProgram(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    Real(worker).DestroyGpuProgram(Pointer<GpuProgram>(items, 0));
    return false;
}

// Stereo and render passes.

bool ForwardToVRModule(GfxDeviceWorker& worker, ThreadedStreamBuffer&, const GfxCommandValues& items)
{
    const Words<2> r = Record<Words<2>>(items, 0);
    Real(worker).ForwardToVRModule(r.word[0], r.word[1]);
    return false;
}

bool BeginRenderPass(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream, const GfxCommandValues& items)
{
    // {sub-pass count}, per sub-pass {input count, inputs, colour count, colours, reads depth},
    // {attachment count, attachments, depth attachment index}.
    const size_t subPassCount = static_cast<size_t>(items[0].scalar);
    // Two sub-passes need 1 + 10 + 3 = 14 items: the sub-passes start at items 1 and 6 and the
    // attachment group at 11. Everything below is found by such arithmetic, so a command of
    // another length is ignored.
    if (items.Count() != 1 + 5 * subPassCount + 3)
        return false;
    RenderPassSetup setup(kMemTempAlloc);
    // Each sub-pass is copied from one made with the temporary allocator's label, so that its own
    // input and colour lists allocate there as well.
    setup.subPasses.resize_initialized(subPassCount, RenderSubPass(kMemTempAlloc));
    for (size_t i = 0; i < subPassCount; ++i)
    {
        const size_t at = 1 + 5 * i;
        RenderSubPass& subPass = setup.subPasses[i];
        const int32_t* inputs = static_cast<const int32_t*>(items[at + 1].data);
        const int32_t* colors = static_cast<const int32_t*>(items[at + 3].data);
        // The count is the item just before the array, and the two form a pointer range; a count
        // of 0 gives an empty list. The lists are copies, so the setup does not refer back to the
        // payload.
        subPass.inputs.assign(inputs, inputs + items[at].scalar);
        subPass.colors.assign(colors, colors + items[at + 2].scalar);
        subPass.readsDepth = static_cast<uint8_t>(items[at + 4].scalar);
    }
    const size_t at = 1 + 5 * subPassCount;
    const RenderPassAttachment* attachments = static_cast<const RenderPassAttachment*>(items[at + 1].data);
    // The attachments are copied first because the loop below replaces their surface pointers,
    // which the const payload does not allow. Sub-passes need no such step, as they hold only
    // integers.
    setup.attachments.assign(attachments, attachments + items[at].scalar);
    for (RenderPassAttachment& attachment : setup.attachments)
        attachment.surface = RealSurface(attachment.surface);
    // Read as signed, so a recorded index of -1 arrives as -1 and not as a large positive number.
    setup.depthAttachment = IntAt(items, at + 2);
    Real(worker).BeginRenderPass(setup);
    worker.ReleaseReads(stream);
    return false;
}

bool NextSubPass(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream, const GfxCommandValues&)
{
    Real(worker).NextSubPass();
    worker.ReleaseReads(stream);
    return false;
}

bool EndRenderPass(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream, const GfxCommandValues&)
{
    Real(worker).EndRenderPass();
    worker.ReleaseReads(stream);
    return false;
}

// Maps each command id to its handler. Entries follow the ids and not the grouping of the
// functions above, which is why AllocRenderSurface comes after the texture copies. A new handler
// has to be inserted at its id's place or the assertion below stops the build.
constexpr GfxWorkerHandlerEntry kHandlers[] = {
    {kGfxCmdSyncAllGeometryJobs, &SyncAllGeometryJobs},
    {kGfxCmdSyncGeometryJob, &SyncGeometryJob},
    {kGfxCmdScheduleGeometryJobs, &ScheduleGeometryJobs},
    {kGfxCmdScheduleDynamicVBOGeometryJobs, &ScheduleDynamicVBOGeometryJobs},
    {kGfxCmdCreateColorSurfaceBacking, &CreateSurfaceBacking<true>},
    {kGfxCmdCreateDepthSurfaceBacking, &CreateSurfaceBacking<false>},
    {kGfxCmdAliasRenderSurface, &AliasRenderSurface},
    {kGfxCmdDestroyRenderSurfaceBacking, &DestroyRenderSurfaceBacking},
    {kGfxCmdDiscardContents, &DiscardContents},
    {kGfxCmdSetRenderTargets, &SetRenderTargets},
    {kGfxCmdSetBackBufferSurfaces, &SetBackBufferSurfaces},
    {kGfxCmdUploadTexture2D, &UploadTexture2D},
    {kGfxCmdUploadTextureSubData2D, &UploadTextureSubData2D},
    {kGfxCmdUploadTextureCube, &UploadTextureCube},
    {kGfxCmdUploadTexture3D, &UploadTexture3D},
    {kGfxCmdUploadTexture2DArray, &UploadTexture2DArray},
    {kGfxCmdUploadTextureCubeArray, &UploadTextureCubeArray},
    {kGfxCmdDeleteTexture, &DeleteTexture},
    {kGfxCmdCreateSparseTexture, &CreateSparseTexture},
    {kGfxCmdUpdateSparseTextureTile, &UpdateSparseTextureTile},
    {kGfxCmdCopyTexture, &CopyTexture},
    {kGfxCmdCopyTextureElement, &CopyTextureElement},
    {kGfxCmdCopyTextureRegion, &CopyTextureRegion},
    {kGfxCmdAllocRenderSurface, &AllocRenderSurface},
    {kGfxCmdCopyRenderSurfaceDesc, &CopyRenderSurfaceDesc},
    {kGfxCmdDeallocRenderSurface, &DeallocRenderSurface},
    {kGfxCmdIssuePluginCustomTextureUpdate, &IssuePluginCustomTextureUpdate},
    {kGfxCmdIssuePluginEvent, &IssuePluginEvent},
    {kGfxCmdIssuePluginEventAndData, &IssuePluginEventAndData},
    {kGfxCmdRunPluginCallback, &RunPluginCallback},
    {kGfxCmdSetComputeBufferData, &SetComputeBufferData},
    {kGfxCmdGetComputeBufferData, &GetComputeBufferData},
    {kGfxCmdCreateComputeProgram, &CreateComputeProgram},
    {kGfxCmdDestroyComputeProgram, &DestroyComputeProgram},
    {kGfxCmdReflectComputeProgram, &ReflectComputeProgram},
    {kGfxCmdCreateComputeConstantBuffers, &CreateComputeConstantBuffers},
    {kGfxCmdDestroyComputeConstantBuffers, &DestroyComputeConstantBuffers},
    {kGfxCmdUpdateComputeConstantBuffers, &UpdateComputeConstantBuffers},
    {kGfxCmdSetComputeResources, &SetComputeResources},
    {kGfxCmdSetComputeUniform, &SetComputeUniform},
    {kGfxCmdDestroyGpuProgram, &DestroyGpuProgram},
    {kGfxCmdForwardToVRModule, &ForwardToVRModule},
    {kGfxCmdBeginRenderPass, &BeginRenderPass},
    {kGfxCmdNextSubPass, &NextSubPass},
    {kGfxCmdEndRenderPass, &EndRenderPass},
};

// Compares each entry with the one before it while compiling. Since equal ids fail as well as
// descending ones, this also rules out listing a command twice.
constexpr bool InIdOrder()
{
    for (size_t i = 1; i < sizeof(kHandlers) / sizeof(kHandlers[0]); ++i)
        if (kHandlers[i - 1].id >= kHandlers[i].id)
            return false;
    return true;
}
static_assert(InIdOrder(), "the resource handlers are listed in id order");
} // namespace

// Hands out the table itself, not a copy: it has static storage, so the pointer stays valid for
// the whole run and the caller must not free it. The count is given in entries, not bytes.
const GfxWorkerHandlerEntry* GetGfxWorkerResourceHandlers(size_t& count)
{
    count = sizeof(kHandlers) / sizeof(kHandlers[0]);
    return kHandlers;
}
