// The client's render-surface and texture slots: surface records and their backings, resolves,
// render targets, transient records, texture uploads, copies and sparse textures, asynchronous
// uploads and debug names.

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/threaded/ClientRenderSurfaces.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClientCommands.h"

#include <cstring>

// Render surfaces: callers get the client's records at once; the real records are stored into
// them by the render thread (or at once).

void GfxDeviceClient::DiscardContents(RenderSurfaceBase*& surface)
{
    // A null surface is a no-op on every path. Otherwise the client's own record changes at once,
    // before any command runs, so code that reads it next already sees the cleared usage and the
    // don't-care load action.
    if (surface == nullptr)
        return;
    ClientSurface(surface)->usage = 0;
    surface->loadAction = kRenderLoadActionDontCare;
    if (m_Serializing)
    {
        // The command names the client's record, not the real one: the real pointer may not be
        // filled in yet at recording time, because the render thread stores it when it performs
        // the allocation.
        Record(kGfxCmdDiscardContents, surface);
        return;
    }
    RenderSurfaceBase* real = RealSurface(surface);
    if (real != nullptr)
        m_RealDevice->DiscardContents(real);
}

// Clears the usage marks on whatever m_Colors and m_Depth hold. It does not look at render pass
// attachments. All slots are walked with a null test, since SetRenderTargetsImpl leaves null in
// the slots past the count and may be given null targets within it.
void GfxDeviceClient::ResetActiveRenderTargetUsage()
{
    for (RenderSurfaceBase* color : m_Colors)
        if (color != nullptr)
            ClientSurface(color)->usage = 0;
    if (m_Depth != nullptr)
        ClientSurface(m_Depth)->usage = 0;
}

void GfxDeviceClient::ResetRenderTargetUsage(RenderSurfaceBase* surface)
{
    if (surface != nullptr)
        ClientSurface(surface)->usage = 0;
}

// Answers from the current subpass if there is one, otherwise from the targets
// SetRenderTargetsImpl stored. In both cases the result is a client record, and null means that
// nothing is bound at that index.
RenderSurfaceBase* GfxDeviceClient::GetActiveRenderColorSurface(int index)
{
    const GfxRenderPassState& pass = GetRenderPassState();
    // The upper bound matters as much as the sign: an index past the last subpass falls through to
    // m_Colors instead of reading outside the array.
    if (pass.currentSubPass >= 0 && static_cast<size_t>(pass.currentSubPass) < pass.subPasses.size())
    {
        const RenderSubPass& sub = pass.subPasses[pass.currentSubPass];
        if (index < 0 || static_cast<size_t>(index) >= sub.colors.size())
            return nullptr;
        // A subpass lists attachment numbers, not surfaces, so there are two lookups. With colors
        // {2, 0}, index 0 gives the surface of attachment 2 and index 1 that of attachment 0. A
        // negative or out-of-range number gives null.
        const int attachment = sub.colors[index];
        return attachment >= 0 && static_cast<size_t>(attachment) < pass.attachments.size()
                   ? pass.attachments[attachment].surface
                   : nullptr;
    }
    return index >= 0 && index < 8 ? m_Colors[index] : nullptr;
}

// Depth belongs to the pass as a whole, so the subpass is tested only for being current and its
// own entry is not read. During a pass without a depth attachment the answer is null, even if
// m_Depth still holds a surface.
RenderSurfaceBase* GfxDeviceClient::GetActiveRenderDepthSurface()
{
    const GfxRenderPassState& pass = GetRenderPassState();
    if (pass.currentSubPass >= 0)
        return pass.depthAttachment >= 0 && static_cast<size_t>(pass.depthAttachment) < pass.attachments.size()
                   ? pass.attachments[pass.depthAttachment].surface
                   : nullptr;
    return m_Depth;
}

// Counts slots, not surfaces: a subpass entry with a negative attachment, or a null colour inside
// the stored count, is still counted. Callers must therefore test what GetActiveRenderColorSurface
// returns for each index.
int GfxDeviceClient::GetActiveRenderTargetCount()
{
    const GfxRenderPassState& pass = GetRenderPassState();
    if (pass.currentSubPass >= 0 && static_cast<size_t>(pass.currentSubPass) < pass.subPasses.size())
        return static_cast<int>(pass.subPasses[pass.currentSubPass].colors.size());
    return m_ColorCount;
}

// Measures colour target 0 only, so a depth-only setup reports 0.
int GfxDeviceClient::GetCurrentTargetWidth()
{
    RenderSurfaceBase* surface = GetActiveRenderColorSurface(0);
    if (surface == nullptr)
        return 0;
    // A zero width in the client's record means that it does not know the size. The real record is
    // then asked, provided it exists already; if not, the caller gets 0.
    if (surface->width == 0 && RealSurface(surface) != nullptr)
        return RealSurface(surface)->width;
    return surface->width;
}

// Works as GetCurrentTargetWidth does, but decides on the fallback by the height alone, so the two
// sizes may come from different records.
int GfxDeviceClient::GetCurrentTargetHeight()
{
    RenderSurfaceBase* surface = GetActiveRenderColorSurface(0);
    if (surface == nullptr)
        return 0;
    if (surface->height == 0 && RealSurface(surface) != nullptr)
        return RealSurface(surface)->height;
    return surface->height;
}

// Judged by colour target 0 alone; with no colour bound there the answer is false, whatever the
// depth target is.
bool GfxDeviceClient::IsCurrentTargetBackBuffer()
{
    RenderSurfaceBase* surface = GetActiveRenderColorSurface(0);
    return surface != nullptr && surface->backBuffer != 0;
}

// Hands the given surfaces to the real device, then brings the client's own back-buffer records in
// line with them, so that size and format queries on those records need no round trip to the
// render thread.
void GfxDeviceClient::SetBackBufferSurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (m_Serializing)
        Record(kGfxCmdSetBackBufferSurfaces, color, depth);
    else
        m_RealDevice->SetBackBufferSurfaces(RealSurface(color), RealSurface(depth));
    RenderSurfaceBase* records[2] = {GfxDevice::GetBackBufferColorSurface(), GfxDevice::GetBackBufferDepthSurface()};
    RenderSurfaceBase* given[2] = {color, depth};
    for (int i = 0; i < 2; ++i)
    {
        // Null on either side leaves that record as it was. When the caller passes the back-buffer
        // record itself there is nothing to copy.
        if (given[i] == nullptr || records[i] == nullptr || given[i] == records[i])
            continue;
        // Only the client's copy: the command above already gave the real device the surfaces.
        CopyClientSurfaceKeepingReal(records[i], given[i]);
        // The copy overwrote the whole description, this flag included, and the given surface need
        // not have been marked as a back buffer. Setting it has to come after the copy.
        records[i]->backBuffer = 1;
    }
}

// Colour and depth records share one type here, so the size is the same for both. It is the size
// of the client's record, which is larger than the plain description because it also holds the
// real pointer and the usage.
int GfxDeviceClient::GetRenderSurfaceRecordSize(bool color)
{
    (void)color;
    return static_cast<int>(sizeof(GfxClientSurface));
}

// Returns the client's record immediately. When serializing, its real pointer is filled in later
// by the render thread, so a caller must not expect RealSurface to give a result straight away.
RenderSurfaceBase* GfxDeviceClient::AllocRenderSurface(bool color)
{
    RenderSurfaceBase* surface = AllocClientSurface(color);
    if (m_Serializing)
    {
        // A display list performs its commands at every call; an object is made only once.
        MarkRecordingInvalid();
        Record(kGfxCmdAllocRenderSurface, surface, color);
    }
    else if (m_RealDevice != nullptr)
        ClientSurface(surface)->real = m_RealDevice->AllocRenderSurface(color);
    return surface;
}

// Takes back a record from AllocRenderSurface. After the call the caller must not touch it, with
// the back-buffer records as the exception: those are only parked in m_RetiredBackBuffers, colour
// in slot 0 and depth in slot 1.
void GfxDeviceClient::DeallocRenderSurface(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    if (surface == GfxDevice::GetBackBufferColorSurface() || surface == GfxDevice::GetBackBufferDepthSurface())
    {
        // Commands still queued may name the back-buffer records, and their real records are
        // the real device's own: they go when the render thread has quit.
        m_RetiredBackBuffers[surface->colorSurface ? 0 : 1] = surface;
        return;
    }
    if (m_Serializing)
    {
        // The render thread frees the real record and then this one, once: a display list
        // performs its commands at every call.
        MarkRecordingInvalid();
        Record(kGfxCmdDeallocRenderSurface, surface);
        return;
    }
    // The real record goes first because the pointer to it is stored in the client's record, which
    // the last line frees.
    if (m_RealDevice != nullptr && RealSurface(surface) != nullptr)
        m_RealDevice->DeallocRenderSurface(RealSurface(surface));
    DeallocClientSurface(surface);
}

namespace
{
// The description a surface command carries: the record's head as it is now.
RenderSurfaceBase DescriptionOf(const RenderSurfaceBase* surface)
{
    RenderSurfaceBase description;
    // A null surface yields a description of zeros instead of indeterminate bytes, since these
    // bytes are copied into a command as they stand.
    std::memset(static_cast<void*>(&description), 0, sizeof(description));
    if (surface != nullptr)
        description = *surface;
    return description;
}
} // namespace

// Shares CreateSurfaceBacking with the depth variant; the two differ only in the command they
// record and the device method they call.
bool GfxDeviceClient::CreateColorSurfaceBacking(RenderSurfaceBase* surface, int colorFormat)
{
    return CreateSurfaceBacking(surface, colorFormat, kGfxCmdCreateColorSurfaceBacking,
                                &GfxDevice::CreateColorSurfaceBacking);
}

bool GfxDeviceClient::CreateDepthSurfaceBacking(RenderSurfaceBase* surface, int depthFormat)
{
    return CreateSurfaceBacking(surface, depthFormat, kGfxCmdCreateDepthSurfaceBacking,
                                &GfxDevice::CreateDepthSurfaceBacking);
}

// Makes the backing for either kind of surface. The command number serves the serializing path and
// the member pointer the direct one, so a caller must pass a matching pair. The result is false
// for a null surface, for a command that could not be recorded, for a failed creation, and on the
// direct path when there is no real record.
bool GfxDeviceClient::CreateSurfaceBacking(RenderSurfaceBase* surface, int format, uint32_t command,
                                           bool (GfxDevice::*create)(RenderSurfaceBase*, int))
{
    if (surface == nullptr)
        return false;
    if (m_Serializing)
    {
        // A replay would make the backing again over the one the first run made.
        MarkRecordingInvalid();
        // The description travels inside the command as it is now, so later changes to the
        // client's record cannot alter what this backing is created from.
        if (!Record(command, surface, format, Rec(*surface)))
            return false;
        // Written live, the command was waited for: the render thread marked a failure here.
        return (surface->flags & kSurfaceCreateBackingFailed) == 0;
    }
    RenderSurfaceBase* real = RealSurface(surface);
    if (real == nullptr)
        return false;
    // The order is copy out, create, copy back. The real device reads size and flags from its own
    // record, which is stale until the first copy, and what it writes there during creation
    // reaches the client only through the second. The copy back happens on failure too, so the
    // flags stay in step.
    CopyHeadToReal(surface);
    const bool created = (m_RealDevice->*create)(real, format);
    CopyHeadFromReal(surface);
    return created;
}

// Assigns only the RenderSurfaceBase part. The client's extra fields, such as real and usage, lie
// outside it and have no counterpart in the real record. Without a real record nothing happens.
void GfxDeviceClient::CopyHeadToReal(RenderSurfaceBase* surface)
{
    RenderSurfaceBase* real = RealSurface(surface);
    if (real != nullptr)
        *real = *static_cast<RenderSurfaceBase*>(surface);
}

// The reverse of CopyHeadToReal. Since only the head is overwritten, the client's real pointer
// survives and the two records stay linked.
void GfxDeviceClient::CopyHeadFromReal(RenderSurfaceBase* surface)
{
    RenderSurfaceBase* real = RealSurface(surface);
    if (real != nullptr)
        *static_cast<RenderSurfaceBase*>(surface) = *real;
}

void GfxDeviceClient::DestroyRenderSurfaceBacking(RenderSurfaceBase* surface)
{
    if (m_Serializing)
        Record(kGfxCmdDestroyRenderSurfaceBacking, surface);
    else if (RealSurface(surface) != nullptr)
        m_RealDevice->DestroyRenderSurfaceBacking(RealSurface(surface));
}

// Updates the client's description at once so callers can read it back, then has the real records
// follow, by command or directly. Null on either side, or a copy onto itself, does nothing.
void GfxDeviceClient::CopyRenderSurfaceDesc(RenderSurfaceBase* destination, const RenderSurfaceBase* source)
{
    if (destination == nullptr || source == nullptr || destination == source)
        return;
    // A plain assignment of the whole record would also take over the source's real pointer, and
    // two client records would then share one real surface. This copy leaves the destination's
    // pointer alone.
    CopyClientSurfaceKeepingReal(destination, source);
    RenderSurfaceBase* real = RealSurface(destination);
    if (m_Serializing)
        Record(kGfxCmdCopyRenderSurfaceDesc, destination, source);
    else if (real != nullptr && RealSurface(const_cast<RenderSurfaceBase*>(source)) != nullptr)
        m_RealDevice->CopyRenderSurfaceDesc(real, RealSurface(const_cast<RenderSurfaceBase*>(source)));
}

void GfxDeviceClient::AliasRenderSurface(RenderSurfaceBase* copy, TextureHandle sourceTexture)
{
    // The real record takes the copy's description, as it does through the render thread.
    if (m_Serializing)
    {
        // Taken by value at recording time, so the render thread works from the description as it
        // is now, even if the client's record changes before the command runs.
        const RenderSurfaceBase description = DescriptionOf(copy);
        Record(kGfxCmdAliasRenderSurface, copy, sourceTexture, Rec(description));
        return;
    }
    CopyHeadToReal(copy);
    m_RealDevice->AliasRenderSurface(RealSurface(copy), sourceTexture);
}

// A query with a result, asked directly on the calling thread in every mode. It is not queued, so
// it says nothing about commands still waiting.
bool GfxDeviceClient::IsRenderTargetSizeSupported(int width, int height)
{
    return m_RealDevice->IsRenderTargetSizeSupported(width, height);
}

// Textures.

void GfxDeviceClient::UploadTexture2D(TextureHandle texture, int dimension, const uint8_t* data, int dataSize,
                                      int width, int height, int format, int mipCount, uint32_t uploadFlags,
                                      int colorSpace)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->UploadTexture2D(texture, dimension, data, dataSize, width, height, format, mipCount, uploadFlags,
                                      colorSpace);
        return;
    }
    MarkRecordingInvalid();
    // The size in the record and the length of the block must agree, as the record is what tells
    // the reader how many bytes follow. Null data with a dataSize of 4096 gives 0 for both, and so
    // does a negative dataSize.
    const int32_t size = data != nullptr && dataSize > 0 ? dataSize : 0;
    const int32_t record[9] = {static_cast<int32_t>(texture.m_ID), dimension, size, width, height, format, mipCount,
                               static_cast<int32_t>(uploadFlags),  colorSpace};
    // The values point at the record rather than copying it, so the array has to stay alive until
    // WriteCommand returns.
    GfxCommandValues& values = BeginCommand();
    values.Record(record).Block(data, static_cast<uint64_t>(size));
    WriteCommand(kGfxCmdUploadTexture2D, values);
}

void GfxDeviceClient::UploadTextureSubData2D(TextureHandle texture, const uint8_t* data, int dataSize, int mipLevel,
                                             int x, int y, int width, int height, int format)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->UploadTextureSubData2D(texture, data, dataSize, mipLevel, x, y, width, height, format);
        return;
    }
    MarkRecordingInvalid();
    const int32_t size = data != nullptr && dataSize > 0 ? dataSize : 0;
    // The byte count is the second word here, right after the texture, while UploadTexture2D has
    // the dimension in between. The order of words differs between commands and must match what
    // the reader of each one expects.
    const int32_t record[8] = {static_cast<int32_t>(texture.m_ID), size, mipLevel, x, y, width, height, format};
    GfxCommandValues& values = BeginCommand();
    values.Record(record).Block(data, static_cast<uint64_t>(size));
    WriteCommand(kGfxCmdUploadTextureSubData2D, values);
}

void GfxDeviceClient::UploadTextureCube(TextureHandle texture, const uint8_t* data, int dataSize, int faceDataSize,
                                        int size, int format, int mipCount, uint32_t uploadFlags, int colorSpace)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount, uploadFlags,
                                        colorSpace);
        return;
    }
    MarkRecordingInvalid();
    // The colour space has no place in the command: the cube's data carries it.
    (void)colorSpace;
    // Named length because size is already the edge length of a face. The block covers dataSize
    // bytes as given; faceDataSize is only passed along and is not multiplied in.
    const int32_t length = data != nullptr && dataSize > 0 ? dataSize : 0;
    const int32_t record[7] = {static_cast<int32_t>(texture.m_ID), length, faceDataSize, size, format, mipCount,
                               static_cast<int32_t>(uploadFlags)};
    GfxCommandValues& values = BeginCommand();
    values.Record(record).Block(data, static_cast<uint64_t>(length));
    WriteCommand(kGfxCmdUploadTextureCube, values);
}

void GfxDeviceClient::UploadTexture3D(TextureHandle texture, const uint8_t* data, int dataSize, int width, int height,
                                      int depth, int format, int mipCount, uint32_t uploadFlags)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->UploadTexture3D(texture, data, dataSize, width, height, depth, format, mipCount, uploadFlags);
        return;
    }
    MarkRecordingInvalid();
    const int32_t size = data != nullptr && dataSize > 0 ? dataSize : 0;
    const int32_t record[8] = {static_cast<int32_t>(texture.m_ID), size, width, height, depth, format, mipCount,
                               static_cast<int32_t>(uploadFlags)};
    GfxCommandValues& values = BeginCommand();
    values.Record(record).Block(data, static_cast<uint64_t>(size));
    WriteCommand(kGfxCmdUploadTexture3D, values);
}

void GfxDeviceClient::DeleteTexture(TextureHandle texture)
{
    // Done on both paths and ahead of the deletion, so that the texture's end is not issued before
    // this call has returned.
    CompleteGfxDeviceJobs();
    if (m_Serializing)
    {
        // A display list performs its commands at every call; an object ends only once.
        MarkRecordingInvalid();
        Record(kGfxCmdDeleteTexture, texture);
    }
    else
        m_RealDevice->DeleteTexture(texture);
}

namespace
{
// Shared by the 2D-array and cube-array uploads, which fill words in different orders: the element
// count is words[2] for the first and the cube count is words[1] for the second. The explicit
// padding puts elementSize on an 8-byte boundary without leaving unset bytes: 4 + 4 + 8 + 24 = 40.
struct TextureArrayRecord
{
    TextureHandle texture;
    uint32_t padding;
    uint64_t elementSize;
    int32_t words[6];
};
static_assert(sizeof(TextureArrayRecord) == 40, "the texture-array record");
} // namespace

void GfxDeviceClient::UploadTexture2DArray(TextureHandle texture, const uint8_t* data, int elementSize, int width,
                                           int height, int elementCount, int format, int mipCount, uint32_t uploadFlags)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->UploadTexture2DArray(texture, data, elementSize, width, height, elementCount, format, mipCount,
                                           uploadFlags);
        return;
    }
    MarkRecordingInvalid();
    // Either all data is present or none is. If one of the three conditions fails, element size
    // and count are both recorded as 0, which makes the block empty, while the dimensions, format
    // and mip count still go through.
    const bool hasData = data != nullptr && elementSize > 0 && elementCount > 0;
    TextureArrayRecord record = {
        texture,
        0,
        hasData ? static_cast<uint64_t>(elementSize) : 0,
        {width, height, hasData ? elementCount : 0, format, mipCount, static_cast<int32_t>(uploadFlags)}};
    GfxCommandValues& values = BeginCommand();
    // The block holds every element one after the other: 6 elements of 1024 bytes make 6144. The
    // product is formed in 64 bits because array data can exceed what an int holds.
    values.Record(record).Block(data, record.elementSize * static_cast<uint64_t>(record.words[2]));
    WriteCommand(kGfxCmdUploadTexture2DArray, values);
}

void GfxDeviceClient::UploadTextureCubeArray(TextureHandle texture, const uint8_t* data, int elementSize, int size,
                                             int cubeCount, int format, int mipCount, uint32_t uploadFlags)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->UploadTextureCubeArray(texture, data, elementSize, size, cubeCount, format, mipCount,
                                             uploadFlags);
        return;
    }
    MarkRecordingInvalid();
    const bool hasData = data != nullptr && elementSize > 0 && cubeCount > 0;
    TextureArrayRecord record = {
        texture,
        0,
        hasData ? static_cast<uint64_t>(elementSize) : 0,
        {size, hasData ? cubeCount : 0, format, mipCount, static_cast<int32_t>(uploadFlags), 0}};
    GfxCommandValues& values = BeginCommand();
    // Here elementSize is the size of one face, hence the factor 6: 2 cubes with faces of 1024
    // bytes make 12288 bytes. The record keeps the number of cubes, not of faces.
    values.Record(record).Block(data, record.elementSize * static_cast<uint64_t>(record.words[1]) * 6);
    WriteCommand(kGfxCmdUploadTextureCubeArray, values);
}

void GfxDeviceClient::CopyTexture(TextureHandle source, TextureHandle destination)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->CopyTexture(source, destination);
        return;
    }
    MarkRecordingInvalid();
    // Texture handles are not translated as surfaces are: the same ID is used on the client's side
    // and by the real device, so it can go into the command as it is.
    const uint32_t record[2] = {source.m_ID, destination.m_ID};
    Record(kGfxCmdCopyTexture, Rec(record));
}

void GfxDeviceClient::CopyTextureElement(TextureHandle source, int sourceElement, int sourceMip, int sourceExtra,
                                         TextureHandle destination, int destinationElement, int destinationMip,
                                         int destinationExtra)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->CopyTextureElement(source, sourceElement, sourceMip, sourceExtra, destination, destinationElement,
                                         destinationMip, destinationExtra);
        return;
    }
    MarkRecordingInvalid();
    // Source first, then destination, four words each in the same order, so a side can be read as
    // one group.
    const int32_t record[8] = {
        static_cast<int32_t>(source.m_ID),      sourceElement,      sourceMip,      sourceExtra,
        static_cast<int32_t>(destination.m_ID), destinationElement, destinationMip, destinationExtra};
    Record(kGfxCmdCopyTextureElement, Rec(record));
}

void GfxDeviceClient::CopyTextureRegion(TextureHandle source, int sourceElement, int sourceMip, int sourceExtra,
                                        int sourceX, int sourceY, int width, int height, TextureHandle destination,
                                        int destinationElement, int destinationMip, int destinationExtra,
                                        int destinationX, int destinationY)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->CopyTextureRegion(source, sourceElement, sourceMip, sourceExtra, sourceX, sourceY, width, height,
                                        destination, destinationElement, destinationMip, destinationExtra, destinationX,
                                        destinationY);
        return;
    }
    MarkRecordingInvalid();
    // The width and height appear once, after the source position, and apply to both sides; the
    // destination adds only its own position. The words follow the order of the parameters.
    const int32_t record[14] = {static_cast<int32_t>(source.m_ID),
                                sourceElement,
                                sourceMip,
                                sourceExtra,
                                sourceX,
                                sourceY,
                                width,
                                height,
                                static_cast<int32_t>(destination.m_ID),
                                destinationElement,
                                destinationMip,
                                destinationExtra,
                                destinationX,
                                destinationY};
    Record(kGfxCmdCopyTextureRegion, Rec(record));
}

// Has to return a value, so the serializing path sends along a pointer through which the result is
// written. It starts as zeros, which is what the caller receives if nothing is written there.
SparseTextureInfo GfxDeviceClient::CreateSparseTexture(TextureHandle texture, int width, int height, int format,
                                                       int mipCount)
{
    if (!m_Serializing)
        return m_RealDevice->CreateSparseTexture(texture, width, height, format, mipCount);
    MarkRecordingInvalid();
    SparseTextureInfo result = {0, 0};
    struct
    {
        TextureHandle texture;
        // The padding brings the pointer after it to offset 24, a multiple of 8: one 4-byte handle
        // and five 4-byte integers come before it, and the pointer completes the 32 bytes asserted
        // below.
        int32_t width, height, format, mipCount, padding;
        SparseTextureInfo* result;
    } record = {texture, width, height, format, mipCount, 0, ResultSlot(result)};
    static_assert(sizeof(record) == 32, "the sparse-texture record");
    Record(kGfxCmdCreateSparseTexture, Rec(record));
    return result;
}

void GfxDeviceClient::UpdateSparseTextureTile(TextureHandle texture, int tileX, int tileY, int mip, const uint8_t* data,
                                              int dataSize, int value)
{
    if (!m_Serializing)
    {
        m_RealDevice->UpdateSparseTextureTile(texture, tileX, tileY, mip, data, dataSize, value);
        return;
    }
    MarkRecordingInvalid();
    const int32_t size = data != nullptr && dataSize > 0 ? dataSize : 0;
    const int32_t record[6] = {static_cast<int32_t>(texture.m_ID), tileX, tileY, mip, size, value};
    GfxCommandValues& values = BeginCommand();
    values.Record(record);
    // Without data the command ends after the record and has no block. The reader learns this from
    // the size word, which is 0 in that case.
    if (size != 0)
        values.Block(data, static_cast<uint64_t>(size));
    WriteCommand(kGfxCmdUpdateSparseTextureTile, values);
}

// Debug names.

namespace
{
// Layout for named objects that are known by a pointer. Textures use a shorter record of two
// 32-bit words, chosen in RecordDebugName.
struct DebugNameRecord
{
    const void* object;
    uint32_t lengthPlusOne, padding;
};
} // namespace

// Records a name for any kind of object; the command number decides which of the two layouts is
// written. For a texture, object is not an address but the handle's ID widened to pointer size.
void GfxDeviceClient::RecordDebugName(uint32_t id, const void* object, const char* name)
{
    MarkRecordingInvalid();
    const char* text = name != nullptr ? name : "";
    // Counts the terminating zero, so "Shadow" is stored as 7. A null name is recorded like an
    // empty one.
    const uint32_t lengthPlusOne = static_cast<uint32_t>(std::strlen(text)) + 1;
    // Both records outlive the write: the values only point at them.
    const uint32_t textureRecord[2] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object)), lengthPlusOne};
    const DebugNameRecord objectRecord = {object, lengthPlusOne, 0};
    GfxCommandValues& values = BeginCommand();
    if (id == kGfxCmdSetTextureDebugName)
        values.Record(textureRecord);
    else
        values.Record(objectRecord);
    values.String(text);
    WriteCommand(id, values);
}

void GfxDeviceClient::SetTextureDebugName(TextureHandle texture, const char* name)
{
    if (m_Serializing)
        RecordDebugName(kGfxCmdSetTextureDebugName, reinterpret_cast<const void*>(static_cast<uintptr_t>(texture.m_ID)),
                        name);
    else
        m_RealDevice->SetTextureDebugName(texture, name);
}

// The command carries the client's record while the direct call needs the real one. Translating
// before recording could yield null for a surface whose allocation is still queued.
void GfxDeviceClient::SetRenderSurfaceDebugName(RenderSurfaceBase* surface, const char* name)
{
    if (m_Serializing)
        RecordDebugName(kGfxCmdSetRenderSurfaceDebugName, surface, name);
    else
        m_RealDevice->SetRenderSurfaceDebugName(RealSurface(surface), name);
}

void GfxDeviceClient::SetBufferDebugName(GfxBuffer* buffer, const char* name)
{
    if (m_Serializing)
        RecordDebugName(kGfxCmdSetBufferDebugName, buffer, name);
    else
        m_RealDevice->SetBufferDebugName(RealBuffer(buffer), name);
}

// Unlike surfaces and buffers, the program pointer is passed on unchanged on both paths, as is the
// object in SetOtherDebugName.
void GfxDeviceClient::SetGpuProgramDebugName(GpuProgram* program, const char* name)
{
    if (m_Serializing)
        RecordDebugName(kGfxCmdSetGpuProgramDebugName, program, name);
    else
        m_RealDevice->SetGpuProgramDebugName(program, name);
}

void GfxDeviceClient::SetOtherDebugName(void* object, const char* name)
{
    if (m_Serializing)
        RecordDebugName(kGfxCmdSetOtherDebugName, object, name);
    else
        m_RealDevice->SetOtherDebugName(object, name);
}

// Real surfaces and asynchronous texture uploads.

RenderSurfaceBase* GfxDeviceClient::GetRealRenderSurface(RenderSurfaceBase* surface)
{
    return RealSurface(surface);
}

// Transient records: client surface records that wrap a real surface for a while.

GfxTransientRecord* GfxDeviceClient::AllocateTransientRecord()
{
    return reinterpret_cast<GfxTransientRecord*>(AllocClientSurfaceRecord(kMemGfxDevice, false));
}

// Turns the record into a client surface that stands for source. The source is taken to be a real
// surface, not a client record, because it is stored as the real pointer. That pointer is
// borrowed, so the source has to outlive every use of the record. Filling again simply replaces
// the earlier contents.
void GfxDeviceClient::FillTransientRecord(GfxTransientRecord*& out, GfxTransientRecord* source, int value)
{
    if (out == nullptr || source == nullptr)
        return;
    GfxClientSurface* surface = reinterpret_cast<GfxClientSurface*>(out);
    RenderSurfaceBase* real = reinterpret_cast<RenderSurfaceBase*>(source);
    *static_cast<RenderSurfaceBase*>(surface) = *real;
    surface->real = real;
    surface->wrappedValue = value;
    surface->usage = 0;
}

void GfxDeviceClient::ReleaseTransientRecord(GfxTransientRecord*& record)
{
    FreeClientSurfaceRecord(reinterpret_cast<GfxClientSurface*>(record), kMemGfxDevice);
    // The pointer is passed by reference so the caller's copy is cleared as well and cannot be
    // used or released again by mistake.
    record = nullptr;
}

// Render targets; render passes are in GfxDeviceClientRenderPasses.cpp.

void GfxDeviceClient::SetRenderTargetsImpl(const RenderTargetSetup& setup)
{
    // Limits the count to the eight slots of m_Colors: -1 becomes 0 and 12 becomes 8.
    const int count = setup.colorCount < 0 ? 0 : (setup.colorCount > 8 ? 8 : setup.colorCount);
    // Has to run before the slots are overwritten below, as it compares old with new. A surface
    // with non-zero usage that is leaving its slot is set to 3. The comparison is slot by slot, so
    // a surface moving from slot 0 to slot 1 counts as leaving.
    if (IsStatsGathering())
    {
        for (int i = 0; i < 8; ++i)
            if (m_Colors[i] != nullptr && ClientSurface(m_Colors[i])->usage != 0 &&
                !(i < count && setup.color[i] == m_Colors[i]))
                ClientSurface(m_Colors[i])->usage = 3;
        if (m_Depth != nullptr && ClientSurface(m_Depth)->usage != 0 && setup.depth != m_Depth)
            ClientSurface(m_Depth)->usage = 3;
    }
    // Slots past the count are set to null, so no earlier target lingers there when fewer colours
    // are bound than before.
    for (int i = 0; i < 8; ++i)
        m_Colors[i] = i < count ? setup.color[i] : nullptr;
    m_Depth = setup.depth;
    m_ColorCount = count;
    RenderSurfaceBase* first = setup.color[0];
    // Only colour 0 is compared with the depth surface, and a back buffer is exempt. A mismatch is
    // reported, but the targets are still set.
    if (first != nullptr && !first->backBuffer && setup.depth != nullptr &&
        (first->width != setup.depth->width || first->height != setup.depth->height))
        ErrorString("Dimensions of color surface does not match dimensions of depth surface");
    if (m_Serializing)
    {
        // The setup goes into the command as raw bytes, so a change to the structure changes the
        // command's layout. The assertion makes such a change stop the build.
        static_assert(sizeof(RenderTargetSetup) == 112, "the render-target record");
        Record(kGfxCmdSetRenderTargets, Rec(setup));
        return;
    }
    // The setup names client records, which the real device does not know, so the direct path
    // translates it first. The recorded command above carries the client's pointers untranslated.
    m_RealDevice->SetRenderTargets(TranslateRenderTargetSetup(setup, *m_RealDevice));
}
