// Shaders, constants and draws of the Metal device: set-shaders lays out the programs' constant
// buffers in the uploader's block, the before-draw update writes the builtin matrices and binds
// the block, and each draw finds its pipeline, sets only the encoder state that changed and binds
// its vertex streams once per base vertex.
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"
#include "Runtime/GfxDevice/metal/MetalStateTables.h"

#include <algorithm>
#include <cstring>

namespace
{
// The builtin matrix groups, in the order of the layouts' per-draw records.
enum
{
    // These values serve both as indices into m_BuiltinGroups and as the argument of
    // BuiltinMatrix, so they must stay equal to the layouts' record numbers.
    kGroupWorld = kPerDrawObjectToWorld,
    kGroupWorldInverse = kPerDrawWorldToObject,
    kGroupView = kPerDrawView,
    kGroupViewInverse = kPerDrawInverseView,
    kGroupProjection = kPerDrawProjection,
    kGroupViewProjection = kPerDrawViewProjection,
};

// A null program and one that is not a Metal program both give null, which callers treat as a
// stage with no program.
GpuProgramMetal* AsMetalProgram(GpuProgram* program)
{
    return dynamic_cast<GpuProgramMetal*>(program);
}

} // namespace

// Works in three steps that depend on each other: lay out the constant buffers of all stages in
// one block, write the parameter stream into it, then note where each stage wants the builtin
// matrices. BeforeDrawCall uses those notes through WriteBuiltinGroup.
void GfxDeviceMetal::SetShadersThreadable(GpuProgram* const* programs, const GpuProgramParamLayout* const* layouts,
                                          const uint8_t* parameterBuffer)
{
    EnsureRenderPass();
    m_Uploader.BeginLayout();
    for (int stage = 1; stage < kGfxShaderStageCount; ++stage)
    {
        m_Programs[stage] = programs != nullptr ? AsMetalProgram(programs[stage]) : nullptr;
        m_Layouts[stage] = layouts != nullptr ? layouts[stage] : nullptr;
        // Program and layout count only together: a stage lacking either one adds no buffers,
        // takes nothing from the stream and gets no matrices.
        if (m_Programs[stage] == nullptr || m_Layouts[stage] == nullptr)
            continue;
        for (const GpuProgramConstantBuffer& buffer : m_Layouts[stage]->ConstantBuffers())
            m_Uploader.AddBuffer(stage, uint32_t(std::max(0, buffer.size)), buffer.bindIndex);
    }
    // The block and its offsets are ready only after every stage has added its buffers, so
    // ApplyParameters cannot run in the loop above.
    m_Uploader.FinishLayout();
    // One stream holds the values of all stages back to back. Each ApplyParameters returns where
    // the next stage's values begin, so the stages must be visited in the order the stream was
    // written; a null stream ends the loop.
    const uint8_t* stream = parameterBuffer;
    for (int stage = 1; stage < kGfxShaderStageCount && stream != nullptr; ++stage)
        if (m_Programs[stage] != nullptr && m_Layouts[stage] != nullptr)
            stream = m_Programs[stage]->ApplyParameters(*this, *m_Layouts[stage], stream, m_Uploader.GetBlock(),
                                                        m_Uploader.GetOffsets(stage));

    for (int group = 0; group < kPerDrawMatrixCount; ++group)
    {
        MetalBuiltinGroup& table = m_BuiltinGroups[group];
        table = MetalBuiltinGroup();
        for (int stage = 1; stage < kGfxShaderStageCount; ++stage)
        {
            // -1 marks a stage that does not take this matrix; the stage mask is what
            // WriteBuiltinGroup tests.
            table.bufferIndex[stage] = -1;
            const GpuProgramParamLayout* layout = m_Programs[stage] != nullptr ? m_Layouts[stage] : nullptr;
            if (layout == nullptr)
                continue;
            // The record names its constant buffer by position in the layout's list, while the
            // uploader goes by bind index, so it is translated here. With constantBuffer 1 bound
            // at index 3 and index 64, the table gets buffer 3 and offset 64.
            const GpuProgramBuiltinMatrixParam& record = layout->BuiltinMatrix(group);
            if (record.index < 0 || record.constantBuffer < 0 ||
                record.constantBuffer >= int(layout->ConstantBuffers().size()))
                continue;
            const int bindIndex = layout->ConstantBuffers()[record.constantBuffer].bindIndex;
            if (bindIndex < 0 || bindIndex >= MetalConstantBufferUploader::kBufferIndices)
                continue;
            // One bit per stage: stage 1 sets 2 and stage 2 sets 4, so a matrix used by both has
            // the mask 6.
            table.stageMask |= 1u << stage;
            table.offset[stage] = record.index;
            table.bufferIndex[stage] = bindIndex;
        }
    }
    // A new block holds none of the matrices yet: the next draw writes every group it uses.
    m_WriteAllBuiltinGroups = true;
}

// Overwrites values in the block that SetShadersThreadable laid out, so it must come after it and
// before the draw that needs the values. An empty sheet returns without opening a pass.
void GfxDeviceMetal::ApplyShaderProperties(const ShaderPropertySheet& properties)
{
    if (properties.IsEmpty())
        return;
    EnsureRenderPass();
    for (int stage = 1; stage < kGfxShaderStageCount; ++stage)
    {
        if (m_Programs[stage] == nullptr || m_Layouts[stage] == nullptr)
            continue;
        // The scratch buffer is filled afresh for each stage, so each stage's values start at its
        // beginning and the pointer ApplyParameters returns is not needed.
        m_ParameterValues.clear();
        m_Layouts[stage]->WriteSheetValues(properties, m_ParameterValues);
        m_Programs[stage]->ApplyParameters(*this, *m_Layouts[stage], m_ParameterValues.data(), m_Uploader.GetBlock(),
                                           m_Uploader.GetOffsets(stage));
    }
}

bool GfxDeviceMetal::IsShaderStageActive(int stage)
{
    return stage >= 1 && stage < kGfxShaderStageCount && m_Programs[stage] != nullptr;
}

void GfxDeviceMetal::DestroySubProgram(ShaderSubProgram* subProgram)
{
    delete subProgram;
}

// Clears each stage that uses the program, so no later draw reaches it through these pointers.
// PrepareDraw then refuses to draw until shaders are set again. The program is only compared, not
// read.
void GfxDeviceMetal::ForgetProgram(const GpuProgram* program)
{
    for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
        if (m_Programs[stage] == program)
        {
            m_Programs[stage] = nullptr;
            m_Layouts[stage] = nullptr;
        }
}

// Copies one matrix to each stage that asked for it. A group no stage uses costs one test.
void GfxDeviceMetal::WriteBuiltinGroup(int group, const Matrix4x4f& matrix)
{
    const MetalBuiltinGroup& table = m_BuiltinGroups[group];
    uint8_t* block = m_Uploader.GetBlock();
    if (table.stageMask == 0 || block == nullptr)
        return;
    for (int stage = 1; stage < kGfxShaderStageCount; ++stage)
    {
        if ((table.stageMask & (1u << stage)) == 0)
            continue;
        // The start of the constant buffer in the block plus the matrix's offset in that buffer: a
        // buffer at 256 and an offset of 64 put the matrix at byte 320.
        const uint32_t at = m_Uploader.GetOffsets(stage)[table.bufferIndex[stage]] + uint32_t(table.offset[stage]);
        // A matrix is 16 floats, 64 bytes. One that would run past the block's end is skipped, and
        // the sum is made in 64 bits so that it cannot wrap.
        if (uint64_t(at) + 64 <= m_Uploader.GetBlockSize())
            std::memcpy(block + at, matrix.GetPtr(), 64);
    }
}

// Points stages 1 and 2, vertex and fragment, at the uploader's current block. It has to be
// repeated for each new block, because the offsets move with it.
void GfxDeviceMetal::BindConstantBuffers()
{
    // Written before the binding, so the stereo values are in the block these stages are about to
    // read.
    WriteStereoConstantBuffers();
    for (int stage = 1; stage <= 2; ++stage)
    {
        const GpuProgramParamLayout* layout = m_Programs[stage] != nullptr ? m_Layouts[stage] : nullptr;
        if (layout == nullptr || m_Uploader.GetBuffer() == nullptr)
            continue;
        for (const GpuProgramConstantBuffer& buffer : layout->ConstantBuffers())
            if (buffer.bindIndex >= 0 && buffer.bindIndex < MetalConstantBufferUploader::kBufferIndices)
                BindBuffer(stage, m_Uploader.GetBuffer(), m_Uploader.GetBufferOffset(stage, buffer.bindIndex),
                           buffer.bindIndex);
    }
}

// Fills in the builtin matrices, binds the block and the random-write targets, and then moves on
// to a new block. PrepareDraw calls it once the pipeline is known to exist.
void GfxDeviceMetal::BeforeDrawCall()
{
    const BuiltinShaderParams& builtins = GetBuiltinParams();
    const Matrix4x4f& world = GetWorldMatrix();
    GetWorldViewMatrix();
    Matrix4x4f worldToObject;
    InvertAffineMatrix(world, worldToObject);
    // The world matrix and its inverse are written for every draw, without asking the change mask,
    // which is used only for view and projection.
    WriteBuiltinGroup(kGroupWorld, world);
    WriteBuiltinGroup(kGroupWorldInverse, worldToObject);
    // Bit 1 stands for the view and bit 2 for the projection. After a new layout both count as
    // changed, since 3 sets both bits. A mask of 2 writes the projection and the view-projection
    // and leaves the two view matrices alone.
    const uint8_t changes = GetMatrixChangeMask() | (m_WriteAllBuiltinGroups ? 3 : 0);
    if ((changes & 1) != 0)
    {
        WriteBuiltinGroup(kGroupView, builtins.matrices[kShaderMatView]);
        WriteBuiltinGroup(kGroupViewInverse, builtins.matrices[kShaderMatInvView]);
    }
    if ((changes & 2) != 0)
        WriteBuiltinGroup(kGroupProjection, builtins.matrices[kShaderMatProj]);
    // The product depends on both matrices, so a change to either one is enough.
    if (changes != 0)
        WriteBuiltinGroup(kGroupViewProjection, builtins.matrices[kShaderMatViewProj]);
    // Matrices that change later go into a later block, so the flags stay set until every
    // block written from now on has them.
    ClearMatrixChangeMask();
    m_WriteAllBuiltinGroups = false;
    BindConstantBuffers();
    BindRandomWriteTargets();
    // Comes after the binding: the draw keeps the block it was given, and later writes go into a
    // copy that starts with the same values.
    m_Uploader.CopyForward();
}

// Writes the first instance and the instance count into each constant buffer that carries the
// draw-call name, and tells whether there was one. A count of 0 is written as 1, the same number
// IssueRanges draws.
bool GfxDeviceMetal::WriteDrawCallInfo(uint32_t firstInstance, uint32_t instanceCount)
{
    bool wrote = false;
    const uint32_t values[2] = {firstInstance, std::max(instanceCount, 1u)};
    uint8_t* block = m_Uploader.GetBlock();
    for (int stage = 1; stage <= 2 && block != nullptr; ++stage)
    {
        const GpuProgramParamLayout* layout = m_Programs[stage] != nullptr ? m_Layouts[stage] : nullptr;
        if (layout == nullptr)
            continue;
        for (const GpuProgramConstantBuffer& buffer : layout->ConstantBuffers())
        {
            // The buffer must have room for both values, 8 bytes; a smaller one is passed over so
            // that the copy does not run into its neighbour in the block.
            if (!IsMetalDeviceFilledBuffer(buffer.name, m_DrawCallInfoName) || buffer.bindIndex < 0 ||
                buffer.bindIndex >= MetalConstantBufferUploader::kBufferIndices || buffer.size < int(sizeof(values)))
                continue;
            std::memcpy(block + m_Uploader.GetOffsets(stage)[buffer.bindIndex], values, sizeof(values));
            wrote = true;
        }
    }
    return wrote;
}

// Needs an open render pass. It finds the pipeline, then writes and binds constants, then sets the
// changed encoder state, and leaves the stream index and default-stream flag for BindStreams.
// False means nothing may be drawn.
bool GfxDeviceMetal::PrepareDraw(VertexDeclaration* declaration, const GfxVertexStream* streams, int streamCount,
                                 uint32_t channelMask)
{
    MTLRenderCommandEncoder* encoder = m_Commands.GetRenderEncoder();
    GpuProgramMetal* vertex = m_Programs[1];
    GpuProgramMetal* fragment = m_Programs[2];
    if (encoder == nullptr || vertex == nullptr || fragment == nullptr)
        return false;
    const RenderSurfaceMetal* depthSurface = MetalSurface(m_Setup.depth);
    const bool hasDepth = depthSurface != nullptr && depthSurface->texture != nullptr &&
                          depthSurface->texture->GetPixelFormat() != MTLPixelFormatInvalid;
    const bool hasStencil = depthSurface != nullptr && depthSurface->stencilTexture != nullptr &&
                            depthSurface->stencilTexture->GetPixelFormat() != MTLPixelFormatInvalid;

    const VertexDeclarationMetal* metalDeclaration = static_cast<const VertexDeclarationMetal*>(declaration);
    // The pipeline is looked up by this key, so the remaps, strides and layout word must all be
    // filled in before GetRenderPipeline.
    MetalRenderPipelineKey key = MakeMetalRenderPipelineKey(vertex, fragment, metalDeclaration, m_BlendState);
    key.inputRemap = m_InputRemap;
    key.outputRemap = m_OutputRemap;
    for (int i = 0; i < streamCount && i < 4; ++i)
        key.strides[i] = uint8_t(streams[i].stride);
    // Set when the shader asks for a channel the declaration does not supply: with channel mask 5
    // and a dimension of 0 for channel 2, the missing channel is fed from the default attribute
    // buffer. Draws without a declaration never set it.
    bool defaultStream = false;
    if (metalDeclaration != nullptr)
        for (int channel = 0; channel < 8; ++channel)
            if ((channelMask & (1u << channel)) != 0 && metalDeclaration->GetLayout().channels[channel].dimension == 0)
                defaultStream = true;
    const GpuProgramParamLayout* vertexLayout = m_Layouts[1];
    // Vertex streams share Metal's buffer indices with the vertex program's own buffers, so they
    // start after those: 1 buffer and 2 constant buffers put the first stream at index 3.
    const uint32_t firstStream =
        vertexLayout != nullptr ? uint32_t(vertexLayout->Buffers().size() + vertexLayout->ConstantBuffers().size()) : 0;
    key.layout = MakeMetalPipelineLayoutWord(defaultStream, firstStream, channelMask, uint32_t(FindRenderPassFormat()));
    MTLRenderPipelineState* pipeline = GetRenderPipeline(key);
    // Leaving here, before BeforeDrawCall, means a draw without a pipeline uses up no block and
    // keeps the dirty flags for the next one.
    if (pipeline == nullptr)
        return false;
    m_FirstStreamIndex = firstStream;
    m_DrawUsesDefaultStream = defaultStream;

    BeforeDrawCall();
    if (pipeline != m_LastRenderPipeline)
    {
        encoder->SetRenderPipelineState(pipeline);
        m_LastRenderPipeline = pipeline;
    }
    if (m_DepthStencilStateDirty)
    {
        m_DepthStencilStateDirty = false;
        MTLDepthStencilState* state = GetDepthStencilState(
            MakeMetalDepthStencilKey(m_DepthState, m_StencilState, GetInvertProjectionMatrix(), hasDepth, hasStencil));
        // Without a depth texture the state object is not set, but the stencil reference below
        // still is.
        if (hasDepth && state != nullptr)
            encoder->SetDepthStencilState(state);
        // Only the low 8 bits reach the encoder, so 0x1FF is set as 0xFF, while
        // m_EncoderStencilRef keeps the full value.
        encoder->SetStencilReferenceValue(uint32_t(m_StencilRef) & 0xFFu);
        m_EncoderStencilRef = m_StencilRef;
    }
    // While no raster state is set the flag stays dirty, so the settings are applied at the first
    // draw that has one.
    if (m_RasterStateDirty && m_RasterState != nullptr)
    {
        m_RasterStateDirty = false;
        const RasterStateDesc raster = MetalStateHandles::GetDesc(m_RasterState);
        // A forced cull mode of -1 means none is forced, and the raster state's own mode applies.
        const int cull = GetForceCullMode() != -1 ? GetForceCullMode() : raster.cullMode;
        const MTLCullMode mode = GetMetalCullMode(cull);
        encoder->SetCullMode(mode);
        // True when an odd number of the three switches is on: the inverted projection alone flips
        // the winding, and adding m_InvertWinding flips it back.
        const bool flip = (int(m_InvertWinding) ^ int(GetUserBackfaceMode()) ^ 1) == int(GetInvertProjectionMatrix());
        // Without culling the facing is always clockwise, whatever the switches say.
        encoder->SetFrontFacingWinding(mode != MTLCullModeNone && flip ? MTLWindingCounterClockwise
                                                                       : MTLWindingClockwise);
        float bias = 0.0f;
        float slope = 0.0f;
        GetGlobalDepthBias(bias, slope);
        // The raster state's bias and the global one are added and then negated: 1 and 2 give -3.
        // SetGlobalDepthBias therefore has to mark the raster state dirty.
        encoder->SetDepthBias(-(float(raster.depthBias) + bias), -(raster.slopeScaledDepthBias + slope), 0.0f);
        encoder->SetTriangleFillMode(m_Wireframe ? MTLTriangleFillModeLines : MTLTriangleFillModeFill);
    }
    return true;
}

// The base vertex is applied here, in the stream offsets, and not in the draw call: base vertex
// 100 with a stride of 32 moves the stream 3200 bytes on. Any change of base vertex therefore
// needs the streams bound again. At most four streams are taken, as in the pipeline key.
void GfxDeviceMetal::BindStreams(const GfxVertexStream* streams, int streamCount, uint32_t baseVertex)
{
    for (int j = 0; j < streamCount && j < 4; ++j)
    {
        BufferMetal* buffer = static_cast<BufferMetal*>(streams[j].buffer);
        // A stream without a buffer is skipped but keeps its index, so those after it stay where
        // the pipeline expects them.
        if (buffer == nullptr || !buffer->storage.buffer)
            continue;
        // Stamps the storage with the frame that uses it, as is done before the index and argument
        // buffers are drawn from.
        buffer->storage.frame = GetMetalCurrentFrameNumber();
        BindBuffer(1, buffer->storage.buffer.Get(), buffer->storage.offset + size_t(baseVertex) * streams[j].stride,
                   int(m_FirstStreamIndex) + j);
    }
    // The default attributes sit at a fixed distance after the first stream and start at offset 0,
    // since the base vertex does not apply to them.
    if (m_DrawUsesDefaultStream && m_DefaultVertexAttributeBuffer)
        BindBuffer(1, m_DefaultVertexAttributeBuffer.Get(), 0, int(m_FirstStreamIndex) + kMetalDefaultStream);
}

// Draws the ranges in order after PrepareDraw has succeeded, comparing each with the one before to
// avoid repeated bindings. The first range always binds, as nothing is known about what earlier
// draws left.
void GfxDeviceMetal::IssueRanges(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                                 const GfxDrawRange* ranges, int rangeCount, bool doubleInstances)
{
    MTLRenderCommandEncoder* encoder = m_Commands.GetRenderEncoder();
    BufferMetal* indices = static_cast<BufferMetal*>(indexBuffer);
    const bool perDraw = HasDrawCallInfo();
    for (int r = 0; r < rangeCount; ++r)
    {
        const GfxDrawRange& range = ranges[r];
        // Every range reads its own instance values: the first range and each whose values differ
        // from the last one's write them into the current block, which is bound and then left
        // behind, so no later write reaches what a queued range reads.
        if (perDraw && (r == 0 || range.baseInstance != ranges[r - 1].baseInstance ||
                        std::max(range.instanceCount, 1u) != std::max(ranges[r - 1].instanceCount, 1u)))
        {
            WriteDrawCallInfo(range.baseInstance, range.instanceCount);
            BindConstantBuffers();
            m_Uploader.CopyForward();
        }
        // Base vertices 0, 0 and 50 bind the streams twice, for the first and the third range.
        if (r == 0 || range.baseVertex != ranges[r - 1].baseVertex)
            BindStreams(streams, streamCount, range.baseVertex);
        // A count of 0 stands for a draw that is not instanced and becomes 1. Single-pass
        // instanced stereo draws each instance twice, so 3 becomes 6, while the count the shader
        // reads from the draw-call values stays 3.
        uint32_t instances = range.instanceCount == 0 ? 1 : range.instanceCount;
        if (doubleInstances)
            instances <<= 1;
        const MTLPrimitiveType type = GetMetalPrimitiveType(range.topology);
        if (indices != nullptr && indices->storage.buffer)
        {
            indices->storage.frame = GetMetalCurrentFrameNumber();
            // Indices are 16 bits wide, and firstIndexByte is already in bytes, so it is added to
            // the storage offset unscaled.
            encoder->DrawIndexedPrimitives(type, range.indexCount, MTLIndexTypeUInt16, indices->storage.buffer.Get(),
                                           indices->storage.offset + range.firstIndexByte, instances);
        }
        else
            encoder->DrawPrimitives(type, range.firstVertex, range.vertexCount, instances);
    }
    GetFrameStats().AddDrawBuffers(ranges, rangeCount, indices != nullptr);
}

// Lets IssueRanges skip the per-range writes and extra blocks when neither the vertex nor the
// fragment program reads the instance values.
bool GfxDeviceMetal::HasDrawCallInfo() const
{
    for (int stage = 1; stage <= 2; ++stage)
    {
        const GpuProgramParamLayout* layout = m_Programs[stage] != nullptr ? m_Layouts[stage] : nullptr;
        if (layout == nullptr)
            continue;
        for (const GpuProgramConstantBuffer& buffer : layout->ConstantBuffers())
            if (IsMetalDeviceFilledBuffer(buffer.name, m_DrawCallInfoName))
                return true;
    }
    return false;
}

void GfxDeviceMetal::DrawBuffers(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                                 const GfxDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                                 uint32_t channelMask)
{
    if (declaration == nullptr || ranges == nullptr || rangeCount <= 0)
        return;
    EnsureRenderPass();
    if (!PrepareDraw(declaration, streams, streamCount, channelMask))
        return;
    const int mode = GetStereoMode();
    // In multi-pass stereo the ranges are issued once per active eye, and bit 0 of the mask is eye
    // 0, bit 1 eye 1. The eye already set goes first: with mask 3 and current eye 1, eye 1 is
    // drawn, then eye 0, and the next draw starts with eye 0. This takes one switch per draw and
    // not two.
    if (mode == kStereoRenderingMultiPass)
    {
        const int eye = GetStereoActiveEye();
        const int current = m_CurrentEye == 1 ? 1 : 0;
        if ((eye & (1 << current)) != 0)
            IssueRanges(indexBuffer, streams, streamCount, ranges, rangeCount, false);
        if ((eye & (1 << (1 - current))) != 0)
        {
            SwitchEye();
            IssueRanges(indexBuffer, streams, streamCount, ranges, rangeCount, false);
        }
    }
    else
        IssueRanges(indexBuffer, streams, streamCount, ranges, rangeCount, mode == kStereoRenderingSinglePassInstanced);
}

void GfxDeviceMetal::SwitchEye()
{
    m_CurrentEye = m_CurrentEye == 1 ? 0 : 1;
    // Follows the change of m_CurrentEye because BindConstantBuffers first rewrites the stereo
    // constants. The CopyForward after it keeps the next eye's values out of the block this eye's
    // draws read.
    BindConstantBuffers();
    m_Uploader.CopyForward();
    m_DeviceViewport = GetStereoViewport(m_CurrentEye);
    ApplyViewport();
    // A scissored eye keeps to its own rectangle.
    if (m_ScissorEnabled)
        SetScissorRect(
            GetStereoSupport().GetScissorRect(m_CurrentEye == 1 ? kStereoscopicEyeRight : kStereoscopicEyeLeft));
}

bool GfxDeviceMetal::ReadIndirectArguments(BufferMetal& buffer, uint32_t offset, bool indexed,
                                           MetalIndirectArguments* arguments)
{
    // The GPU may still be writing the arguments: wait for it (ending the pass first when the
    // writer is this frame's own buffer), and read only what lies inside the buffer's data.
    if (buffer.IsGpuWritePending())
        EndRenderPass(true);
    buffer.WaitForGpuWrites(*this);
    // An indexed draw has five argument words, 20 bytes; a plain one has four, 16 bytes.
    const size_t size = indexed ? 5 * sizeof(uint32_t) : 4 * sizeof(uint32_t);
    const size_t dataSize = size_t(buffer.desc.size);
    const uint8_t* data = static_cast<const uint8_t*>(buffer.storage.GetWriteAddress());
    // The subtraction comes after the offset test, so it cannot wrap. In a 32-byte buffer an
    // indexed draw fits at offset 12, where 20 bytes are left, but not at 16.
    if (data == nullptr || offset > dataSize || size > dataSize - offset)
    {
        ErrorStringMsg("Metal: an indirect draw's arguments at byte %u lie outside its %zu-byte buffer; nothing drawn",
                       offset, dataSize);
        return false;
    }
    uint32_t words[5] = {};
    std::memcpy(words, data + buffer.GetDataOffset() + offset, size);
    // Both layouts begin with the count, the instance count and the first vertex or index, so one
    // set of fields serves for either.
    arguments->count = words[0];
    arguments->instances = words[1];
    arguments->first = words[2];
    return true;
}

// A null cpuArguments leaves the reading to the GPU; otherwise the values read by
// ReadIndirectArguments go into a direct draw. The caller must have run PrepareDraw and bound any
// streams.
void GfxDeviceMetal::DrawIndirect(GfxBuffer* indexBuffer, int topology, BufferMetal& arguments,
                                  uint32_t argumentsOffset, const MetalIndirectArguments* cpuArguments)
{
    MTLRenderCommandEncoder* encoder = m_Commands.GetRenderEncoder();
    if (encoder == nullptr || !arguments.storage.buffer)
        return;
    const MTLPrimitiveType type = GetMetalPrimitiveType(topology);
    BufferMetal* indices = static_cast<BufferMetal*>(indexBuffer);
    arguments.storage.frame = GetMetalCurrentFrameNumber();
    if (indices != nullptr)
        indices->storage.frame = GetMetalCurrentFrameNumber();
    if (cpuArguments == nullptr)
    {
        // Metal takes the offset from the start of its buffer, so the storage's place and the
        // counter before the data are added to the caller's offset.
        const size_t offset = arguments.storage.offset + arguments.GetDataOffset() + argumentsOffset;
        if (indices != nullptr)
            encoder->DrawIndexedPrimitivesIndirect(type, MTLIndexTypeUInt16, indices->storage.buffer.Get(),
                                                   indices->storage.offset, arguments.storage.buffer.Get(), offset);
        else
            encoder->DrawPrimitivesIndirect(type, arguments.storage.buffer.Get(), offset);
        return;
    }
    // Read on the CPU: the first index, base vertex and first instance are not read.
    if (indices != nullptr)
        encoder->DrawIndexedPrimitives(type, cpuArguments->count, MTLIndexTypeUInt16, indices->storage.buffer.Get(),
                                       indices->storage.offset, cpuArguments->instances);
    else
        encoder->DrawPrimitives(type, cpuArguments->first, cpuArguments->count, cpuArguments->instances);
}

void GfxDeviceMetal::DrawBuffersIndirect(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                                         VertexDeclaration* declaration, uint32_t channelMask, int topology,
                                         ComputeBufferHandle argumentsBuffer, uint32_t argumentsOffset)
{
    BufferMetal* arguments = FindComputeBuffer(argumentsBuffer);
    if (declaration == nullptr || arguments == nullptr)
        return;
    const bool gpuArguments = GetGraphicsCaps().hasIndirectArguments;
    MetalIndirectArguments values = {};
    // Comes before EnsureRenderPass because the read may end the pass to wait for the GPU; done
    // later, it would throw away the encoder PrepareDraw had set up.
    if (!gpuArguments && !ReadIndirectArguments(*arguments, argumentsOffset, indexBuffer != nullptr, &values))
        return;
    EnsureRenderPass();
    if (!PrepareDraw(declaration, streams, streamCount, channelMask))
        return;
    // Bound with base vertex 0, since the CPU does not know the base vertex of an indirect draw at
    // this point.
    BindStreams(streams, streamCount, 0);
    DrawIndirect(indexBuffer, topology, *arguments, argumentsOffset, gpuArguments ? nullptr : &values);
}

// Draws without any vertex stream, so the vertex program has to make its vertices from the vertex
// and instance numbers. A negative vertex count becomes 0, and an instance count of 0 or less
// becomes 1.
void GfxDeviceMetal::DrawNullGeometry(int topology, int vertexCount, int instanceCount)
{
    EnsureRenderPass();
    if (!PrepareDraw(nullptr, nullptr, 0, 0))
        return;
    const uint32_t instances = instanceCount <= 0 ? 1u : uint32_t(instanceCount);
    m_Commands.GetRenderEncoder()->DrawPrimitives(GetMetalPrimitiveType(topology), 0,
                                                  uint32_t(std::max(0, vertexCount)), instances);
    // This range is filled in only for the frame statistics; the draw above does not use it.
    GfxDrawRange range = {};
    range.topology = topology;
    range.vertexCount = uint32_t(std::max(0, vertexCount));
    range.instanceCount = instances;
    GetFrameStats().AddDrawBuffers(&range, 1, false);
}

// baseVertex moves the place where index reading starts and is not added to the indices: 6 starts
// 12 bytes further on, at two bytes per index. A negative value counts as 0.
void GfxDeviceMetal::DrawNullGeometryIndexed(int topology, GfxBuffer* indexBuffer, int indexCount, int instanceCount,
                                             int baseVertex)
{
    BufferMetal* indices = static_cast<BufferMetal*>(indexBuffer);
    if (indices == nullptr || !indices->storage.buffer)
        return;
    EnsureRenderPass();
    if (!PrepareDraw(nullptr, nullptr, 0, 0))
        return;
    const uint32_t instances = instanceCount <= 0 ? 1u : uint32_t(instanceCount);
    indices->storage.frame = GetMetalCurrentFrameNumber();
    // The last argument is the first index.
    m_Commands.GetRenderEncoder()->DrawIndexedPrimitives(
        GetMetalPrimitiveType(topology), uint32_t(std::max(0, indexCount)), MTLIndexTypeUInt16,
        indices->storage.buffer.Get(), indices->storage.offset + size_t(std::max(0, baseVertex)) * 2, instances);
    GfxDrawRange range = {};
    range.topology = topology;
    range.indexCount = uint32_t(std::max(0, indexCount));
    range.instanceCount = instances;
    GetFrameStats().AddDrawBuffers(&range, 1, true);
}

void GfxDeviceMetal::DrawNullGeometryIndirect(int topology, ComputeBufferHandle arguments, uint32_t argumentsOffset)
{
    BufferMetal* buffer = FindComputeBuffer(arguments);
    if (buffer == nullptr)
        return;
    EnsureRenderPass();
    // BindStreams is not needed here: there are no streams, and without a declaration PrepareDraw
    // does not ask for the default one.
    if (PrepareDraw(nullptr, nullptr, 0, 0))
        DrawIndirect(nullptr, topology, *buffer, argumentsOffset, nullptr);
}

void GfxDeviceMetal::DrawNullGeometryIndexedIndirect(int topology, GfxBuffer* indexBuffer,
                                                     ComputeBufferHandle arguments, uint32_t argumentsOffset)
{
    BufferMetal* buffer = FindComputeBuffer(arguments);
    // The index buffer is required because DrawIndirect chooses between the indexed and the plain
    // draw by whether it is null.
    if (buffer == nullptr || indexBuffer == nullptr)
        return;
    EnsureRenderPass();
    if (PrepareDraw(nullptr, nullptr, 0, 0))
        DrawIndirect(indexBuffer, topology, *buffer, argumentsOffset, nullptr);
}

void GfxDeviceMetal::SetInvertProjectionMatrix(bool enable)
{
    const bool before = GetInvertProjectionMatrix();
    GfxDevice::SetInvertProjectionMatrix(enable);
    // Both states depend on this flag: it is part of the depth-stencil key and takes part in the
    // choice of winding. They are applied at the next draw, in PrepareDraw.
    if (before != enable)
        m_DepthStencilStateDirty = m_RasterStateDirty = true;
}

void GfxDeviceMetal::SetUserBackfaceMode(bool enable)
{
    if (GetUserBackfaceMode() == enable)
        return;
    SetUserBackfaceFlag(enable);
    // The flag takes part in the winding, which PrepareDraw sets only while the raster state is
    // dirty.
    m_RasterStateDirty = true;
}

// Overrides the raster state's cull mode until -1 is set again. Setting the same value twice costs
// no encoder calls.
void GfxDeviceMetal::SetForceCullMode(int cullMode)
{
    if (GetForceCullMode() == cullMode)
        return;
    SetForceCullModeValue(cullMode);
    m_RasterStateDirty = true;
}

void GfxDeviceMetal::SetWireframe(bool enable)
{
    if (m_Wireframe == enable)
        return;
    m_Wireframe = enable;
    // The fill mode is set together with culling and bias, so one flag makes the next draw set all
    // of them again.
    m_RasterStateDirty = true;
}

// Marks the state dirty without comparing, so even an unchanged bias is set again at the next
// draw.
void GfxDeviceMetal::SetGlobalDepthBias(float bias, float slopeBias)
{
    GfxDevice::SetGlobalDepthBias(bias, slopeBias);
    m_RasterStateDirty = true;
}
