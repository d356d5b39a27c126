// The OpenGL ES device's programs, buffers and draws: the bound program and its builtin
// matrices, the uniform buffers bound before each draw, the vertex attributes of a draw's
// declaration, the draws per stereo mode and eye, and their statistics.

#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinningGLES.h"
#include "Runtime/GfxDevice/opengles/UniformReflectionGLES.h"

#include <algorithm>
#include <cstring>

namespace
{
// Turns program, buffer and draw requests into GL work around one bound program and its parameter
// layout. SetShadersThreadable binds the program, sends its parameters and works out where its
// builtin matrices go. The draw slots then bind vertex attributes where they have streams, call
// BeforeDrawCall, issue the GL draw and end with AfterDrawCall. Changed matrices, uniform buffers
// and random-write targets take effect in BeforeDrawCall, so a draw issued without it would use
// stale state. The two calls must stay paired, because AfterDrawCall restores the stereo matrices
// that BeforeDrawCall zeroes for a masked eye.
const Matrix4x4f kZeroMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);

// Gives 0, GL's "no buffer" name, both for a null buffer and for one without storage. The cast is
// unchecked: the buffer must be a BufferGLES, as CreateBuffer makes.
uint32_t GLNameOf(const GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return 0;
    const DataBufferGLES* storage = static_cast<const BufferGLES*>(buffer)->GetStorage();
    return storage != nullptr ? storage->GetGLName() : 0;
}
} // namespace

// Programs and shader parameters.

GpuProgram* GfxDeviceGLES::CreateGpuProgram(int programType, const core::string& source,
                                            GpuProgramCreationOutput& output)
{
    return CreateGpuProgramGLES(programType, source, output);
}

bool GfxDeviceGLES::IsProgramTypeUnusable(int programType) const
{
    return IsGpuProgramTypeUnusableGLES(programType);
}

void GfxDeviceGLES::SetShadersThreadable(GpuProgram* const* programs, const GpuProgramParamLayout* const* layouts,
                                         const uint8_t* parameterBuffer)
{
    // The linked GL program stands for every stage. Shaders keep it as their vertex program
    // (slot 1); a program given in slot 0 comes first.
    GpuProgram* program = nullptr;
    const GpuProgramParamLayout* layout = nullptr;
    // A null array unbinds the current program, since program then stays null and the else branch
    // below is taken.
    if (programs != nullptr)
    {
        // When slot 0 is null, slot 1 is read without a further check, so programs and layouts
        // need at least two entries. The layout is taken from the same slot as the program.
        const int slot = programs[0] != nullptr ? 0 : 1;
        program = programs[slot];
        layout = layouts != nullptr ? layouts[slot] : nullptr;
    }
    GlslGpuProgramGLES* previous = m_Program;
    // The kind check is what makes the downcast valid. A program of another kind is treated like
    // none at all.
    if (program != nullptr && program->GetProgramKind() == kGpuProgramKindGLSL)
    {
        m_Program = static_cast<GlslGpuProgramGLES*>(program);
        m_Layout = layout;
        if (layout != nullptr)
        {
            // The program's uniform blocks get their records (zeroed) the first time they are
            // seen, so that their values have somewhere to go.
            for (const GpuProgramConstantBuffer& buffer : layout->ConstantBuffers())
            {
                // The lookup takes the size as well as the name. Creation has to come before the
                // binding loop below, which asks for the index of these same records.
                if (m_ConstantBuffers.Find(buffer.name, static_cast<uint32_t>(buffer.size)) < 0)
                    m_ConstantBuffers.Create(buffer.name, static_cast<uint32_t>(buffer.size), nullptr);
            }
            ApplyProgramParameters(*m_Program, *layout, parameterBuffer, m_ConstantBuffers, this);
        }
        else
        {
            // Without a layout nothing describes how parameterBuffer is arranged, so it is dropped
            // and the program is applied with an empty layout.
            static const GpuProgramParamLayout s_Empty;
            ApplyProgramParameters(*m_Program, s_Empty, nullptr, m_ConstantBuffers, this);
        }
    }
    else
    {
        m_Program = nullptr;
        m_Layout = nullptr;
    }
    // Loose uniforms keep their values per GL program, so a newly bound one may hold old matrices
    // even if no matrix has changed since. Rebinding the same program leaves the flag as it is.
    if (m_Program != previous)
        m_UploadAllMatrices = true;

    // The table is rebuilt on every bind, also when nothing is bound, so that no entry keeps
    // pointing at the previous layout's records. The layout is held by raw pointer and must
    // outlive its binding.
    for (int i = 0; i < kPerDrawMatrixCount; ++i)
    {
        BuiltinMatrixBinding& binding = m_MatrixBindings[i];
        binding.present = false;
        binding.record = nullptr;
        binding.bufferIndex = -1;
        if (m_Layout == nullptr)
            continue;
        const GpuProgramBuiltinMatrixParam& record = m_Layout->BuiltinMatrix(i);
        binding.record = &record;
        // A negative index means that the program does not read this matrix; UploadBuiltinMatrix
        // then skips it.
        binding.present = record.index >= 0;
        // A negative constantBuffer marks a loose uniform. One beyond the list, such as 2 in a
        // layout with two blocks, also leaves bufferIndex at -1, but UploadBuiltinMatrix tells the
        // two apart by the record and uploads nothing for it.
        if (!binding.present || record.constantBuffer < 0 ||
            record.constantBuffer >= static_cast<int>(m_Layout->ConstantBuffers().size()))
            continue;
        const GpuProgramConstantBuffer& buffer = m_Layout->ConstantBuffers()[record.constantBuffer];
        // The returned index is the record that UploadBuiltinMatrix writes to; a negative one
        // makes it skip the matrix.
        binding.bufferIndex =
            m_ConstantBuffers.SetBindingPoint(buffer.name, buffer.bindIndex, static_cast<uint32_t>(buffer.size));
    }
}

void GfxDeviceGLES::ApplyShaderProperties(const ShaderPropertySheet& properties)
{
    // Sheets need the program and layout of the last SetShadersThreadable call, so a program bound
    // without a layout ignores them.
    if (properties.IsEmpty() || m_Program == nullptr || m_Layout == nullptr)
        return;
    m_ParameterValues.clear();
    // The sheet's values are first written out as a parameter buffer in the layout's form, so that
    // they can go through the same ApplyProgramParameters call as the values given at bind time.
    m_Layout->WriteSheetValues(properties, m_ParameterValues);
    ApplyProgramParameters(*m_Program, *m_Layout, m_ParameterValues.data(), m_ConstantBuffers, this);
}

// The device's stage numbers (1 vertex, 2 fragment, 3 geometry, 4 hull, 5 domain) name other
// stages than the GL layer's.
bool GfxDeviceGLES::IsShaderStageActive(int stage)
{
    static const int kGLStages[] = {-1,           kGLStageVertex, kGLStageFragment, kGLStageGeometry,
                                    kGLStageHull, kGLStageDomain};
    // The table has six entries, so stages 0 to 5 may index it. Stage 3 becomes kGLStageGeometry,
    // stage 0 maps to -1 and gives false, and stage 6 is turned away here.
    if (m_Program == nullptr || stage < 0 || stage >= static_cast<int>(sizeof(kGLStages) / sizeof(kGLStages[0])))
        return false;
    return kGLStages[stage] >= 0 && m_Program->HasStage(kGLStages[stage]);
}

void GfxDeviceGLES::DestroySubProgram(ShaderSubProgram* subProgram)
{
    delete subProgram;
}

void GfxDeviceGLES::DestroyGpuProgram(GpuProgram* program)
{
    if (program == nullptr)
        return;
    // The bound program must be forgotten before it is deleted, or the next draw would use a
    // dangling pointer. Clearing m_Program also means that a new program allocated at the same
    // address still counts as a change in SetShadersThreadable and receives its matrices.
    if (program == m_Program)
    {
        m_Program = nullptr;
        m_Layout = nullptr;
        for (BuiltinMatrixBinding& binding : m_MatrixBindings)
            binding = BuiltinMatrixBinding{false, nullptr, -1};
    }
    delete program;
}

void GfxDeviceGLES::SetGpuProgramDebugName(GpuProgram* program, const char* name)
{
    // Labels are a debugging aid, so a missing capability or an unsupported program is passed over
    // silently. The kind check must come before the downcast below.
    if (program == nullptr || name == nullptr || !GetGraphicsCaps().hasDebugLabel ||
        program->GetProgramKind() != kGpuProgramKindGLSL || !program->IsSupported())
        return;
    const uint32_t glName = static_cast<GlslGpuProgramGLES*>(program)->GetGLProgram();
    // Both 0 and kGLNoName stand for a program without a GL object to label.
    if (glName != 0 && glName != kGLNoName)
        m_Api.SetObjectLabel(kGLObjectProgram, glName, name);
}

void GfxDeviceGLES::UpdateConstantBuffer(int bufferName, int size, const void* data)
{
    // Besides skipping empty updates, this keeps negative sizes from the unsigned casts below,
    // where -1 would become 4294967295.
    if (size <= 0)
        return;
    // An unknown block is created on first use, even with null data. For a known block null data
    // changes nothing, and otherwise the whole block is overwritten from offset 0.
    const int index = m_ConstantBuffers.Find(bufferName, static_cast<uint32_t>(size));
    if (index < 0)
        m_ConstantBuffers.Create(bufferName, static_cast<uint32_t>(size), data);
    else if (data != nullptr)
        m_ConstantBuffers.UpdateBytes(index, 0, data, static_cast<uint32_t>(size));
}

// Buffers.

GfxBuffer* GfxDeviceGLES::CreateBuffer(const GfxBufferDesc& desc, const void* initialData, int flags)
{
    (void)flags;
    BufferGLES* buffer = VIREL_NEW(BufferGLES, kMemGfxDevice)(desc, initialData);
    // Registration here and LinkBuffer below are undone by ForgetBuffer and UnlinkBuffer in
    // DeleteBuffer; a change to one side needs its match on the other.
    m_Compute.RegisterBuffer(*buffer);
    if (initialData != nullptr)
        GetFrameStats().AddUploadedBytes(desc.target, desc.size);
    LinkBuffer(buffer);
    return buffer;
}

void GfxDeviceGLES::UpdateBuffer(GfxBuffer* buffer, const void* data, int flags)
{
    (void)flags;
    if (buffer == nullptr)
        return;
    // Update receives no size, so the data stands for the whole buffer and the statistics count
    // desc.size bytes.
    static_cast<BufferGLES*>(buffer)->Update(data);
    GetFrameStats().AddUploadedBytes(buffer->desc.target, buffer->desc.size);
}

void* GfxDeviceGLES::BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size)
{
    return buffer != nullptr ? static_cast<BufferGLES*>(buffer)->BeginWrite(offset, size) : nullptr;
}

void GfxDeviceGLES::EndBufferWrite(GfxBuffer* buffer, size_t bytesWritten)
{
    if (buffer == nullptr)
        return;
    // The statistics count what the caller reports as written, not what it reserved: 4096 bytes
    // requested and 1000 written add 1000.
    static_cast<BufferGLES*>(buffer)->EndWrite(bytesWritten);
    GetFrameStats().AddUploadedBytes(buffer->desc.target, bytesWritten);
}

void GfxDeviceGLES::DeleteBuffer(GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    // The device's list, the skinning requests and ComputeGLES must all let go of the buffer
    // before it is deleted, or they could be left with a dangling pointer. The memory label has to
    // match the one used in CreateBuffer.
    UnlinkBuffer(buffer);
    DropSkinningRequestsUsing(buffer);
    m_Compute.ForgetBuffer(*static_cast<BufferGLES*>(buffer));
    VIREL_DELETE(static_cast<BufferGLES*>(buffer), kMemGfxDevice);
}

void* GfxDeviceGLES::GetNativeVertexBufferPointer(GfxBuffer* buffer)
{
    // The pointer carries the GL buffer name as a number and must not be dereferenced. It is null
    // when the buffer has no storage.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(GLNameOf(buffer)));
}

void* GfxDeviceGLES::GetNativeIndexBufferPointer(GfxBuffer* buffer)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(GLNameOf(buffer)));
}

VertexDeclaration* GfxDeviceGLES::GetVertexDeclaration(const VertexChannelLayout& layout)
{
    return m_VertexDeclarations.GetVertexDecl(layout);
}

// Before and after a draw.

void GfxDeviceGLES::UploadBuiltinMatrix(const BuiltinMatrixBinding& binding, const Matrix4x4f& matrix)
{
    if (!binding.present || binding.record == nullptr)
        return;
    // The record's index has two meanings: a byte offset when the matrix lives in a uniform block,
    // a uniform location when it is loose. In a block, index 128 writes bytes 128 to 191, the 16
    // floats of one matrix.
    if (binding.bufferIndex >= 0)
    {
        m_ConstantBuffers.UpdateBytes(binding.bufferIndex, static_cast<uint32_t>(binding.record->index),
                                      matrix.GetPtr(), 64);
        return;
    }
    if (binding.record->constantBuffer >= 0)
        return; // a block member whose block has no record
    // Both forms send the same 16 floats untransposed; the call must match how the shader declares
    // the uniform, as four vectors or as one matrix. glUniform calls write to GL's current
    // program, so that has to be m_Program here.
    if (binding.record->vectorArray != 0)
        m_Api.gl.glUniform4fv(binding.record->index, 4, matrix.GetPtr());
    else
        m_Api.gl.glUniformMatrix4fv(binding.record->index, 1, GL_FALSE, matrix.GetPtr());
}

void GfxDeviceGLES::BeforeDrawCall()
{
    Framebuffers().ApplyPending();
    // The result is dropped, so the call can matter only through its side effects. Keep it ahead
    // of the change mask, which is read next.
    GetWorldViewMatrix();

    const uint8_t changes = GetMatrixChangeMask();
    // World changes come through m_BuiltinMatricesDirty, view changes through bit 1 of the mask
    // and projection changes through bit 2. With a mask of 2 and both flags clear, just the
    // projection and view-projection matrices are sent.
    if (m_BuiltinMatricesDirty || m_UploadAllMatrices || changes != 0)
    {
        const BuiltinShaderParams& builtins = GetBuiltinParams();
        const Matrix4x4f& world = GetWorldMatrix();
        if (m_BuiltinMatricesDirty || m_UploadAllMatrices)
        {
            Matrix4x4f worldToObject;
            // The affine inverse is right only for a world matrix whose last row is 0, 0, 0, 1.
            InvertAffineMatrix(world, worldToObject);
            UploadBuiltinMatrix(m_MatrixBindings[kPerDrawObjectToWorld], world);
            UploadBuiltinMatrix(m_MatrixBindings[kPerDrawWorldToObject], worldToObject);
        }
        if ((changes & 1) != 0 || m_UploadAllMatrices)
        {
            UploadBuiltinMatrix(m_MatrixBindings[kPerDrawView], builtins.matrices[kShaderMatView]);
            UploadBuiltinMatrix(m_MatrixBindings[kPerDrawInverseView], builtins.matrices[kShaderMatInvView]);
        }
        if ((changes & 2) != 0 || m_UploadAllMatrices)
            UploadBuiltinMatrix(m_MatrixBindings[kPerDrawProjection], builtins.matrices[kShaderMatProj]);
        // View-projection depends on both view and projection, so it is sent whenever this block
        // runs instead of testing the bits again.
        UploadBuiltinMatrix(m_MatrixBindings[kPerDrawViewProjection], builtins.matrices[kShaderMatViewProj]);
        // The marks are cleared even for matrices the bound program does not read. Another program
        // that does read them still gets them, because binding it sets m_UploadAllMatrices.
        ClearMatrixChangeMask();
        m_BuiltinMatricesDirty = false;
        m_UploadAllMatrices = false;
    }

    // Instanced stereo draws every instance for both eyes: an eye left out of the mask gets
    // zero matrices, so its instances produce nothing.
    const int mode = GetStereoMode();
    if ((mode == kStereoRenderingSinglePass || mode == kStereoRenderingSinglePassInstanced) && m_EyeMask != 3)
    {
        // The per-eye block stores the left matrix first and the right one 64 bytes later. Mask 1
        // (left only) gives offset 64 and zeroes the right eye; mask 2 gives offset 0 and zeroes
        // the left.
        const uint32_t eyeOffset = (m_EyeMask & 1) != 0 ? 64 : 0;
        UploadStereoValue(m_StereoBufferIndex[1], kStereoBlockProjection + eyeOffset, kZeroMatrix.GetPtr(), 64);
        UploadStereoValue(m_StereoBufferIndex[1], kStereoBlockViewProjection + eyeOffset, kZeroMatrix.GetPtr(), 64);
    }

    // Comes after the matrix and stereo writes above, so that the draw sees their values. kEyeNone
    // is the device's own marker and has to be translated to the buffer set's kNoEye.
    m_ConstantBuffers.Apply(m_CurrentEye == kEyeNone ? ConstantBufferSetGLES::kNoEye : m_CurrentEye, false);
    m_Compute.BindRandomWriteTargets(m_Layout);
}

void GfxDeviceGLES::AfterDrawCall()
{
    m_Compute.Barriers().EndOperation();
    const int mode = GetStereoMode();
    // The condition and offset repeat those of BeforeDrawCall, so neither the stereo mode nor the
    // eye mask may change between the two calls, or the wrong matrices would be restored.
    if ((mode == kStereoRenderingSinglePass || mode == kStereoRenderingSinglePassInstanced) && m_EyeMask != 3)
    {
        const uint32_t eyeOffset = (m_EyeMask & 1) != 0 ? 64 : 0;
        // Zeroing went to the uniform buffer alone, so StereoSupport's own copy of the per-eye
        // block still holds the real matrices and is the source for putting them back.
        for (uint32_t offset : {uint32_t(kStereoBlockProjection), uint32_t(kStereoBlockViewProjection)})
            UploadStereoValue(m_StereoBufferIndex[1], offset + eyeOffset,
                              GetStereoSupport().GetBlock(StereoSupport::kPerEyeBlock) + offset + eyeOffset, 64);
    }
}

// Draws.

void GfxDeviceGLES::BindAttributes(const GfxVertexStream* streams, int streamCount,
                                   const VertexDeclarationGLES& declaration, uint32_t channelMask, uint32_t baseVertex,
                                   int vertexCount)
{
    GLVertexStreamSource sources[8];
    // At most eight streams fit the array: later ones are dropped, and a negative count becomes 0.
    // Entries past count stay uninitialised, which is why count is passed on with the array.
    const int count = std::min(std::max(streamCount, 0), 8);
    for (int i = 0; i < count; ++i)
    {
        sources[i].buffer = GLNameOf(streams[i].buffer);
        sources[i].stride = streams[i].stride;
    }
    SetupVertexAttributes(channelMask, declaration.GetLayout(), sources, count, baseVertex, vertexCount, this);
}

void GfxDeviceGLES::CheckGeometryTopology(int topology)
{
    // A mismatch is reported but does not stop the draw. The flag belongs to the device and not to
    // the program, so once it is set, mismatches of other programs stay quiet too.
    if (m_Program == nullptr || !m_Program->HasGeometry() || m_Program->GetGeometryInputTopology() == topology)
        return;
    if (!m_TopologyWarningLogged)
    {
        m_TopologyWarningLogged = true;
        ErrorString("The given primitive topology does not match with the topology expected by the geometry shader");
    }
}

void GfxDeviceGLES::MarkBuffersUsed(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount)
{
    if (indexBuffer != nullptr && static_cast<BufferGLES*>(indexBuffer)->GetStorage() != nullptr)
        static_cast<BufferGLES*>(indexBuffer)->GetStorage()->MarkUsed();
    // With a count of 0 the streams pointer is never read, so callers without vertex streams may
    // pass null.
    for (int i = 0; i < streamCount; ++i)
    {
        BufferGLES* buffer = static_cast<BufferGLES*>(streams[i].buffer);
        if (buffer != nullptr && buffer->GetStorage() != nullptr)
            buffer->GetStorage()->MarkUsed();
    }
    m_ConstantBuffers.MarkUsed();
}

// Issues one GL draw per range. Unless the attributes are already bound, they are bound again
// where the base vertex changes: base vertices 0, 0 and 100 bind before the first and third range.
void GfxDeviceGLES::DrawRanges(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                               const GfxDrawRange* ranges, int rangeCount, const VertexDeclarationGLES& declaration,
                               uint32_t channelMask, bool attributesBound, bool instancedStereo)
{
    const uint32_t indexName = GLNameOf(indexBuffer);
    for (int i = 0; i < rangeCount; ++i)
    {
        const GfxDrawRange& range = ranges[i];
        // Without base-vertex draws the base vertex is folded into the attribute offsets.
        if (!attributesBound && (i == 0 || range.baseVertex != ranges[i - 1].baseVertex))
            BindAttributes(streams, streamCount, declaration, channelMask, range.baseVertex,
                           static_cast<int>(range.vertexCount));
        CheckGeometryTopology(range.topology);
        int instances = static_cast<int>(range.instanceCount);
        // Single-pass stereo needs one instance per eye. A count of 0 stands for a plain draw and
        // becomes 2, and a count of 5 becomes 10.
        if (instancedStereo)
            instances = (instances == 0 ? 1 : instances) * 2;
        const GfxPrimitiveType topology = static_cast<GfxPrimitiveType>(range.topology);
        if (indexBuffer != nullptr)
        {
            m_Api.BindElementBuffer(indexName);
            // The base vertex is passed only when the attributes were bound from vertex 0.
            // Otherwise BindAttributes has already shifted them, and passing it again would apply
            // it twice.
            m_Api.DrawElements(topology, range.firstIndexByte, static_cast<int>(range.indexCount),
                               attributesBound ? static_cast<int>(range.baseVertex) : 0, instances);
        }
        else
        {
            m_Api.DrawArrays(topology, static_cast<int>(range.firstVertex), static_cast<int>(range.vertexCount),
                             instances);
        }
    }
    // Counted per call, so multi-pass stereo counts the ranges once for each eye drawn. The
    // doubled instances of single-pass stereo do not show, because the ranges are passed
    // unchanged.
    GetFrameStats().AddDrawBuffers(ranges, rangeCount, indexBuffer != nullptr);
}

// Moves the viewport, scissor and uniform buffers to another eye in the middle of a draw, without
// repeating BeforeDrawCall. The eye stays current afterwards, so the next multi-pass draw starts
// with it.
void GfxDeviceGLES::SwitchEye(int eye)
{
    m_CurrentEye = eye;
    ApplyStereoViewport(eye);
    if (m_ScissorOn)
        Framebuffers().SetScissor(
            GetStereoSupport().GetScissorRect(eye == kEyeRight ? kStereoscopicEyeRight : kStereoscopicEyeLeft));
    m_ConstantBuffers.Apply(eye, false);
}

void GfxDeviceGLES::DrawBuffers(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                                const GfxDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                                uint32_t channelMask)
{
    if (declaration == nullptr || ranges == nullptr || rangeCount <= 0)
        return;
    const VertexDeclarationGLES& glDeclaration = *static_cast<VertexDeclarationGLES*>(declaration);
    uint32_t vertexCount = 0;
    // One attribute setup may serve all the ranges, so it is given the largest count: 24, 96 and
    // 60 vertices give 96.
    for (int i = 0; i < rangeCount; ++i)
        vertexCount = std::max(vertexCount, ranges[i].vertexCount);
    // With base-vertex draws one setup from vertex 0 is enough, as the draw call adds the base
    // itself. Without them DrawRanges does the binding.
    const bool bindOnce = GetGraphicsCaps().hasBaseVertexDraws;
    if (bindOnce)
        BindAttributes(streams, streamCount, glDeclaration, channelMask, 0, static_cast<int>(vertexCount));
    BeforeDrawCall();

    switch (GetStereoMode())
    {
    case kStereoRenderingSinglePass:
        DrawRanges(indexBuffer, streams, streamCount, ranges, rangeCount, glDeclaration, channelMask, bindOnce, true);
        break;
    case kStereoRenderingMultiPass:
    {
        // Starting with the current eye saves a switch: with both eyes enabled, one draw goes left
        // then right and the next right then left. kEyeNone counts as left.
        const int eye = m_CurrentEye == kEyeRight ? kEyeRight : kEyeLeft;
        const int other = eye == kEyeLeft ? kEyeRight : kEyeLeft;
        if ((m_EyeMask & (1 << eye)) != 0)
            DrawRanges(indexBuffer, streams, streamCount, ranges, rangeCount, glDeclaration, channelMask, bindOnce,
                       false);
        // Mask bit 1 is the left eye and bit 2 the right. The switch happens only if the other eye
        // is really drawn.
        if ((m_EyeMask & (1 << other)) != 0)
        {
            SwitchEye(other);
            DrawRanges(indexBuffer, streams, streamCount, ranges, rangeCount, glDeclaration, channelMask, bindOnce,
                       false);
        }
        break;
    }
    default:
        DrawRanges(indexBuffer, streams, streamCount, ranges, rangeCount, glDeclaration, channelMask, bindOnce, false);
        break;
    }
    MarkBuffersUsed(indexBuffer, streams, streamCount);
    AfterDrawCall();
}

// Indirect draws read their arguments from a compute buffer. Their vertex count is the GPU's, so
// the attributes are bound once, from the first vertex.
void GfxDeviceGLES::DrawBuffersIndirect(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                                        VertexDeclaration* declaration, uint32_t channelMask, int topology,
                                        ComputeBufferHandle argumentsBuffer, uint32_t argumentsOffset)
{
    uint32_t arguments = 0;
    // These checks come before any draw state is touched, so an unsupported or unprepared indirect
    // draw is skipped whole. PrepareIndirectArguments fills in the GL name of the arguments
    // buffer.
    if (declaration == nullptr || m_Api.gl.glDrawArraysIndirect == nullptr ||
        !m_Compute.PrepareIndirectArguments(argumentsBuffer, arguments))
        return;
    // Set before BeforeDrawCall so that the filter is in place for the whole draw; AfterDrawCall
    // ends the barrier operation.
    m_Compute.Barriers().SetFilter(kBarrierFilterIndirectDraw);
    BindAttributes(streams, streamCount, *static_cast<VertexDeclarationGLES*>(declaration), channelMask, 0, 0);
    BeforeDrawCall();
    CheckGeometryTopology(topology);
    const GfxPrimitiveType primitive = static_cast<GfxPrimitiveType>(topology);
    if (indexBuffer != nullptr)
    {
        m_Api.BindElementBuffer(GLNameOf(indexBuffer));
        m_Api.DrawElementsIndirect(primitive, arguments, argumentsOffset);
    }
    else
    {
        m_Api.DrawArraysIndirect(primitive, arguments, argumentsOffset);
    }
    MarkBuffersUsed(indexBuffer, streams, streamCount);
    AfterDrawCall();
}

void GfxDeviceGLES::DrawNullGeometry(int topology, int vertexCount, int instanceCount)
{
    // No vertex attributes are set up here, so the vertex shader has to derive its output from the
    // vertex and instance numbers or from buffers it reads itself.
    BeforeDrawCall();
    m_Api.DrawArrays(static_cast<GfxPrimitiveType>(topology), 0, vertexCount, instanceCount);
    AfterDrawCall();
}

void GfxDeviceGLES::DrawNullGeometryIndirect(int topology, ComputeBufferHandle arguments, uint32_t argumentsOffset)
{
    uint32_t buffer = 0;
    // The entry point is tested first, so no arguments are prepared on a context that cannot draw
    // indirectly.
    if (m_Api.gl.glDrawArraysIndirect == nullptr || !m_Compute.PrepareIndirectArguments(arguments, buffer))
        return;
    m_Compute.Barriers().SetFilter(kBarrierFilterIndirectDraw);
    BeforeDrawCall();
    m_Api.DrawArraysIndirect(static_cast<GfxPrimitiveType>(topology), buffer, argumentsOffset);
    AfterDrawCall();
}

void GfxDeviceGLES::DrawNullGeometryIndexed(int topology, GfxBuffer* indexBuffer, int indexCount, int instanceCount,
                                            int baseVertex)
{
    if (indexBuffer == nullptr)
        return;
    BeforeDrawCall();
    // The last argument is the first index: 16-bit indices from there.
    m_Api.BindElementBuffer(GLNameOf(indexBuffer));
    // A baseVertex of 6 starts reading at byte 12 of the index buffer. The draw's own base vertex
    // stays 0, so the index values are used as stored.
    m_Api.DrawElements(static_cast<GfxPrimitiveType>(topology), static_cast<uintptr_t>(baseVertex) * 2, indexCount, 0,
                       instanceCount);
    AfterDrawCall();
}

void GfxDeviceGLES::DrawNullGeometryIndexedIndirect(int topology, GfxBuffer* indexBuffer, ComputeBufferHandle arguments,
                                                    uint32_t argumentsOffset)
{
    uint32_t buffer = 0;
    // The arguments are prepared last, after the index buffer and the entry point have been found
    // usable.
    if (indexBuffer == nullptr || m_Api.gl.glDrawElementsIndirect == nullptr ||
        !m_Compute.PrepareIndirectArguments(arguments, buffer))
        return;
    m_Compute.Barriers().SetFilter(kBarrierFilterIndirectDraw);
    BeforeDrawCall();
    m_Api.BindElementBuffer(GLNameOf(indexBuffer));
    m_Api.DrawElementsIndirect(static_cast<GfxPrimitiveType>(topology), buffer, argumentsOffset);
    // There are no vertex streams to mark, so this covers the index buffer and the constant
    // buffers.
    MarkBuffersUsed(indexBuffer, nullptr, 0);
    AfterDrawCall();
}
