// The state cache of GLApi: the setters that drop calls which would change nothing, the
// deletions that unbind what they delete, and the reset that brings a context and the cache
// into agreement.
#include "Runtime/GfxDevice/opengles/GLApi.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GLDeviceState.h"
#include "Runtime/GfxDevice/opengles/GLTranslationTables.h"

#include <cstring>
#include <pthread.h>

namespace
{
// Stands for an unknown or deleted object. ResetState stores it ahead of a bind so that the
// comparison with the record fails and the call reaches GL.
const GLContextBoundName kStaleName = {kGLNoName, kNoContextHandle};
const GLContextBoundName kDefaultNoContext = {0, kGLNoContextGiven};

// m_Buffers is one array: the plain targets first, then a block of records per indexed target,
// each block starting where the one before ends. A binding point's record is at first + point.
enum : uint32_t
{
    kUniformFirst = GLApi::kPlainBufferTargets,
    kTransformFeedbackFirst = kUniformFirst + GLApi::kMaxUniformBufferBindings,
    kStorageFirst = kTransformFeedbackFirst + GLApi::kMaxTransformFeedbackBindings,
    kAtomicCounterFirst = kStorageFirst + GLApi::kMaxStorageBufferBindings,
};

// The device may report more units or binding points than the cache has records for; loops over
// the record arrays use the smaller number.
uint32_t CappedCount(uint32_t count, uint32_t maximum)
{
    return count < maximum ? count : maximum;
}

// An index beyond the table takes entry 0 instead of reading past the end, so a description with a
// bad value still converts to a valid GL enumeration.
uint32_t GLValue(const uint32_t* table, uint32_t count, uint32_t index)
{
    return index < count ? table[index] : table[0];
}
} // namespace

// The description is kept beside the converted values because SetStencilState still reads the
// enable flag and the read and write masks from it.
void ConvertStencilState(const StencilStateDesc& desc, GLStencilState& out)
{
    out.desc = desc;
    out.frontFunc = GLValue(kGLCompareFunctions, 9, desc.front.func);
    out.frontFail = GLValue(kGLStencilOperations, 8, desc.front.failOp);
    out.frontDepthFail = GLValue(kGLStencilOperations, 8, desc.front.zFailOp);
    out.frontPass = GLValue(kGLStencilOperations, 8, desc.front.passOp);
    out.backFunc = GLValue(kGLCompareFunctions, 9, desc.back.func);
    out.backFail = GLValue(kGLStencilOperations, 8, desc.back.failOp);
    out.backDepthFail = GLValue(kGLStencilOperations, 8, desc.back.zFailOp);
    out.backPass = GLValue(kGLStencilOperations, 8, desc.back.passOp);
}

// Fills seven values for each of the eight targets: four factors, the colour and alpha equations,
// and a flag word. blendingNeeded is one answer for the whole description, so a single target that
// blends sets it.
void ConvertBlendState(const BlendStateDesc& desc, GLBlendState& out)
{
    out.desc = desc;
    // Alpha to mask counts as blending even when each target would simply overwrite.
    bool blends = desc.alphaToMask != 0;
    for (int i = 0; i < 8; ++i)
    {
        const BlendTargetDesc& target = desc.renderTargets[i];
        uint16_t* gl = out.targets[i];
        gl[0] = static_cast<uint16_t>(GLValue(kGLBlendFactors, 11, target.srcBlend));
        gl[1] = static_cast<uint16_t>(GLValue(kGLBlendFactors, 11, target.dstBlend));
        gl[2] = static_cast<uint16_t>(GLValue(kGLBlendFactors, 11, target.srcBlendAlpha));
        gl[3] = static_cast<uint16_t>(GLValue(kGLBlendFactors, 11, target.dstBlendAlpha));
        gl[4] = static_cast<uint16_t>(GLValue(kGLBlendOperations, 36, target.blendOp));
        gl[5] = static_cast<uint16_t>(GLValue(kGLBlendOperations, 36, target.blendOpAlpha));
        const auto minMax = [](uint8_t op) { return op == 3 || op == 4; };
        const auto advanced = [](uint8_t op) { return op >= 21 && op <= 35; };
        // Bit 0 is set when either operation is 3 or 4, bit 1 when either is from 21 to 35. Colour
        // operation 3 with alpha operation 0 gives 1; colour 21 with alpha 3 gives 3.
        gl[6] = static_cast<uint16_t>(((minMax(target.blendOp) || minMax(target.blendOpAlpha)) ? 1 : 0) |
                                      ((advanced(target.blendOp) || advanced(target.blendOpAlpha)) ? 2 : 0));
        // Factors 1, 0, 1, 0 with both operations 0 are the one combination treated as needing no
        // blending.
        if (target.srcBlend != 1 || target.dstBlend != 0 || target.srcBlendAlpha != 1 || target.dstBlendAlpha != 0 ||
            target.blendOp != 0 || target.blendOpAlpha != 0)
            blends = true;
    }
    out.blendingNeeded = blends ? 1 : 0;
}

// Changes records only and makes no GL call. With m_CacheEnabled off, the setters that consult it
// send their calls whatever is recorded, until ResetState has made GL and the records agree.
void GLApi::ForgetCachedState()
{
    m_Program = kGLNoName;
    m_ProgramHasTessellation = 0;
    m_Framebuffers[0] = m_Framebuffers[1] = kDefaultNoContext;
    for (uint32_t& buffer : m_Buffers)
        buffer = kGLNoName;
    m_VertexArray = kStaleName;
    std::memset(m_Attributes, 0, sizeof(m_Attributes));
    m_DefaultVertexArray = kStaleName;
    m_EnabledAttributes = 0;
    m_CullMode = kGLNoName;
    m_PatchVertices = kGLNoName;
    // SetStencilState compares without looking at m_CacheEnabled, so the null matters: it rejects
    // null as an argument, hence the next state passed differs from the record and is sent.
    m_StencilState = nullptr;
    m_StencilReference = 0;
    m_CapabilityBits = 0;
    m_Wireframe = 0;
    m_ClipDistances = 0;
    m_ActiveUnit = kGLNoName;
    for (int unit = 0; unit < kMaxTextureUnits; ++unit)
    {
        m_UnitTextures[unit] = kGLNoName;
        m_UnitTargets[unit] = GL_TEXTURE_2D;
        m_UnitSamplers[unit] = kGLNoName;
    }
    m_Context = kNoContextHandle;
    m_ContextThread = static_cast<uint64_t>(pthread_self());
    m_CacheEnabled = false;
    m_VertexInputStale = false;
}

// Framebuffers and vertex arrays are not shared between GL contexts, and the same number may name
// another object in each. A name 5 made in one context becomes kGLNoName while another is current,
// so it cannot hit the other's object 5. Name 0 passes through unchanged.
GLuint GLApi::NameForCurrentContext(GLContextBoundName object) const
{
    return object.name != 0 && object.context != m_Context ? kGLNoName : object.name;
}

void GLApi::SetCapability(GLCapability capability, bool on)
{
    // Checked before the shift below, which needs a capability that has a bit in the mask.
    if (capability >= kGLCapabilityCount)
        return;
    const uint32_t bit = 1u << capability;
    // The bits are updated even while the cache is off, so the calls ResetState makes through here
    // leave a true record behind.
    if (m_CacheEnabled && ((m_CapabilityBits & bit) != 0) == on)
        return;
    if (on)
    {
        m_CapabilityBits |= bit;
        gl.glEnable(kGLCapabilities[capability]);
    }
    else
    {
        m_CapabilityBits &= ~bit;
        gl.glDisable(kGLCapabilities[capability]);
    }
}

void GLApi::EnableCapability(GLCapability capability)
{
    SetCapability(capability, true);
}

void GLApi::DisableCapability(GLCapability capability)
{
    SetCapability(capability, false);
}

// Only the name is compared. The tessellation flag is recorded when the program changes, so a
// repeated name keeps the flag it was first given.
void GLApi::UseProgram(uint32_t name, bool hasTessellation)
{
    if (m_CacheEnabled && name == m_Program)
        return;
    m_Program = name;
    m_ProgramHasTessellation = hasTessellation ? 1 : 0;
    gl.glUseProgram(name);
}

// The record keeps the name together with its own context, while GL gets the name as translated
// for the current one. The early return does not consult m_CacheEnabled, so the records must be
// made stale to force a bind.
void GLApi::BindFramebuffer(int slot, GLContextBoundName framebuffer)
{
    if (slot != 0 && slot != 1)
        return;
    // Name 0 is every context's default framebuffer, whatever context it is given with.
    if ((framebuffer.name == 0 && m_Framebuffers[slot].name == 0) || framebuffer == m_Framebuffers[slot])
        return;
    // Where the table gives GL_FRAMEBUFFER, one GL call sets both the draw and the read binding,
    // so both records have to change or the other slot would keep a framebuffer that is no longer
    // bound.
    const GLenum target = m_Tables->framebufferTargets[slot];
    if (target == GL_FRAMEBUFFER)
        m_Framebuffers[0] = m_Framebuffers[1] = framebuffer;
    else
        m_Framebuffers[slot] = framebuffer;
    gl.glBindFramebuffer(target, NameForCurrentContext(framebuffer));
}

// Rebinds the slots that hold the framebuffer before deleting it. GL would otherwise fall back to
// framebuffer 0 by itself and leave the records naming a deleted object. The caller's handle ends
// up stale, so a second call returns at once.
void GLApi::DeleteFramebuffer(GLContextBoundName& framebuffer, GLContextBoundName& fallback)
{
    if (framebuffer.name == 0 || framebuffer.name == kGLNoName)
        return;
    // The fallback is the caller's own variable: if it names the framebuffer being deleted, it is
    // changed to the default one, which the binds below then use.
    if (framebuffer == fallback)
        fallback = kDefaultNoContext;
    if (m_Framebuffers[0] == framebuffer)
        BindFramebuffer(0, fallback);
    if (m_Framebuffers[1] == framebuffer)
        BindFramebuffer(1, fallback);
    const GLuint name = NameForCurrentContext(framebuffer);
    gl.glDeleteFramebuffers(1, &name);
    framebuffer = kStaleName;
}

// A unit out of range leaves the active unit alone. DeleteTexture relies on this when it restores
// an active unit that was unknown.
void GLApi::ActiveTexture(uint32_t unit)
{
    if (unit >= kMaxTextureUnits || (m_CacheEnabled && unit == m_ActiveUnit))
        return;
    gl.glActiveTexture(GL_TEXTURE0 + unit);
    m_ActiveUnit = unit;
}

void GLApi::BindTexture(uint32_t name, GLenum target)
{
    const uint32_t unit = m_ActiveUnit;
    if (unit >= kMaxTextureUnits)
    {
        // No unit known to be active: nothing to record it under.
        gl.glBindTexture(target, name);
        return;
    }
    // The name alone is compared, because GL fixes a texture's target at its first bind. Name 0
    // has no such target, so a 0 for another target is dropped when 0 is already recorded;
    // UnbindTextureUnit therefore clears the other targets itself.
    if (m_CacheEnabled && m_UnitTextures[unit] == name)
        return;
    gl.glBindTexture(target, name);
    m_UnitTextures[unit] = name;
    m_UnitTargets[unit] = target;
}

void GLApi::BindTextureToUnit(uint32_t unit, uint32_t name, GLenum target)
{
    ActiveTexture(unit);
    BindTexture(name, target);
}

// Clears the units that still record the texture before deleting it. GL may hand the number out
// again, and a record still holding it would make BindTexture drop the bind of the new texture.
void GLApi::DeleteTexture(uint32_t& name)
{
    if (name == 0 || name == kGLNoName)
        return;
    // The unbinding below moves the active unit, so the one to restore is saved first.
    const uint32_t active = m_ActiveUnit;
    const uint32_t units = CappedCount(GetGraphicsCaps().maxTextureUnits, kMaxTextureUnits);
    for (uint32_t unit = 0; unit < units; ++unit)
    {
        // The recorded target is needed because binding 0 clears only the binding point of the
        // target it is given.
        if (m_UnitTextures[unit] == name)
            BindTextureToUnit(unit, 0, m_UnitTargets[unit]);
    }
    ActiveTexture(active);
    const GLuint deleted = name;
    gl.glDeleteTextures(1, &deleted);
    name = kGLNoName;
}

// glBindSampler takes the unit as an argument, so the active unit does not matter here. Sampler 0
// makes GL use the texture's own parameters.
void GLApi::BindSampler(uint32_t unit, uint32_t sampler)
{
    if (unit >= kMaxTextureUnits || (m_CacheEnabled && m_UnitSamplers[unit] == sampler))
        return;
    m_UnitSamplers[unit] = sampler;
    gl.glBindSampler(unit, sampler);
}

// Patch size and clip distances follow the program. The vertex input is marked stale even when the
// program is unchanged, so whoever next calls TakeVertexInputStale is told to set it up again.
void GLApi::SetProgram(uint32_t program, bool hasTessellation, int patchVertices, uint32_t clipMask)
{
    UseProgram(program, hasTessellation);
    if (hasTessellation && (GetGraphicsCaps().shaderCapabilityBits & kShaderRequirementTessellation) != 0)
        SetPatchVertices(patchVertices);
    SetClipDistances(clipMask);
    m_VertexInputStale = true;
}

// The unit has to be made active before BindTexture, which binds to and records under the active
// unit; the sampler goes by unit number.
void GLApi::BindTextureWithSampler(GLDeviceState& state, uint32_t name, GLenum target, uint32_t unit,
                                   uint32_t samplerBits)
{
    if (unit >= kMaxTextureUnits)
        return;
    // The cache's own records decide what reaches GL: every other road to a unit (texture work,
    // deletions, the blitter, a reset) keeps them true, where a second record would go stale.
    ActiveTexture(unit);
    if ((GetGraphicsCaps().shaderCapabilityBits & kShaderRequirementCompute) != 0)
        BindSampler(unit, state.GetSamplerObject(*this, samplerBits));
    // Runs for name 0 too, so clearing a unit through UnbindTextureUnit also notes it as used.
    state.NoteTextureUnitUsed(unit);
    BindTexture(name, target);
}

void GLApi::UnbindTextureUnit(GLDeviceState& state, uint32_t unit)
{
    if (unit >= kMaxTextureUnits)
        return;
    // Besides clearing the 2D binding and its record, this leaves the unit active, which the
    // direct binds below need since glBindTexture acts on the active unit. A unit holding a cube
    // map is recorded as 0 here and really loses the cube map in the loop.
    BindTextureWithSampler(state, 0, GL_TEXTURE_2D, unit, GLDeviceState::kNoSamplerBits);
    const GraphicsCaps& caps = GetGraphicsCaps();
    // A target the context does not support would raise a GL error, so each optional one carries
    // its capability.
    const struct
    {
        GLenum target;
        bool present;
    } kOthers[] = {{GL_TEXTURE_CUBE_MAP, true},
                   {GL_TEXTURE_3D, caps.has3DTextures},
                   {GL_TEXTURE_2D_ARRAY, caps.hasTexture2DArrays},
                   {GL_TEXTURE_CUBE_MAP_ARRAY, caps.hasCubemapArrays}};
    // Straight to GL whatever the cache holds: it knows the 2D target's binding only.
    for (const auto& other : kOthers)
        if (other.present)
            gl.glBindTexture(other.target, 0);
}

// The index serves both as a position in m_Buffers and as a GLBufferTarget. It is not checked
// here, so callers must keep it below kPlainBufferTargets.
void GLApi::BindPlainBuffer(uint32_t index, uint32_t name)
{
    if (m_CacheEnabled && m_Buffers[index] == name)
        return;
    m_Buffers[index] = name;
    gl.glBindBuffer(kGLBufferTargets[index], name);
}

// Returns the GL enumeration of the target, ready for a following buffer call, or GL_NONE without
// binding when the target is out of range.
GLenum GLApi::BindBuffer(uint32_t name, GLBufferTarget target)
{
    if (target >= kGLBufferTargetCount)
        return GL_NONE;
    if (target == kGLElementArrayBuffer)
        BindElementBuffer(name);
    else if (static_cast<uint32_t>(target) < static_cast<uint32_t>(kPlainBufferTargets))
        BindPlainBuffer(target, name);
    else
        gl.glBindBuffer(kGLBufferTargets[target], name); // the indexed targets' generic binding is not kept
    return kGLBufferTargets[target];
}

// Separate from the other plain targets because the element buffer belongs to the vertex input: a
// real change marks that input stale, a repeated bind does not.
void GLApi::BindElementBuffer(uint32_t name)
{
    if (m_CacheEnabled && m_Buffers[kGLElementArrayBuffer] == name)
        return;
    BindPlainBuffer(kGLElementArrayBuffer, name);
    m_VertexInputStale = true;
}

void GLApi::BindIndexedBuffer(uint32_t first, GLenum target, uint32_t point, uint32_t name)
{
    if (m_CacheEnabled && m_Buffers[first + point] == name)
        return;
    m_Buffers[first + point] = name;
    gl.glBindBufferBase(target, point, name);
}

void GLApi::BindUniformBuffer(uint32_t point, uint32_t name)
{
    // The range check protects the neighbouring records: point kMaxUniformBufferBindings would
    // land on the record of transform feedback point 0. The three functions below check for the
    // same reason.
    if (point < kMaxUniformBufferBindings)
        BindIndexedBuffer(kUniformFirst, GL_UNIFORM_BUFFER, point, name);
}

void GLApi::BindTransformFeedbackBuffer(uint32_t point, uint32_t name)
{
    if (point < kMaxTransformFeedbackBindings)
        BindIndexedBuffer(kTransformFeedbackFirst, GL_TRANSFORM_FEEDBACK_BUFFER, point, name);
}

void GLApi::BindStorageBuffer(uint32_t point, uint32_t name)
{
    if (point < kMaxStorageBufferBindings)
        BindIndexedBuffer(kStorageFirst, GL_SHADER_STORAGE_BUFFER, point, name);
}

void GLApi::BindAtomicCounterBuffer(uint32_t point, uint32_t name)
{
    if (point < kMaxAtomicCounterBindings)
        BindIndexedBuffer(kAtomicCounterFirst, GL_ATOMIC_COUNTER_BUFFER, point, name);
}

// Compares with the record whether or not the cache is enabled, and writes 0 only after GL has
// been told, so the record stays true.
void GLApi::UnbindBufferIfCached(uint32_t index, uint32_t name)
{
    if (m_Buffers[index] != name)
        return;
    gl.glBindBuffer(kGLBufferTargets[index], 0);
    m_Buffers[index] = 0;
}

// Removes the buffer from the bindings that record it before the name is freed. GL may give the
// number to a new buffer, whose first bind would be dropped if a record still held the old one.
void GLApi::DeleteBuffer(uint32_t& name)
{
    if (name == 0 || name == kGLNoName)
        return;
    const GraphicsCaps& caps = GetGraphicsCaps();
    UnbindBufferIfCached(kGLArrayBuffer, name);
    // UnbindBufferIfCached does not touch the stale flag, so losing the element buffer is reported
    // here, as BindElementBuffer would do.
    if (m_Buffers[kGLElementArrayBuffer] == name)
    {
        UnbindBufferIfCached(kGLElementArrayBuffer, name);
        m_VertexInputStale = true;
    }
    if (caps.hasCopyBuffer)
    {
        UnbindBufferIfCached(kGLCopyReadBuffer, name);
        UnbindBufferIfCached(kGLCopyWriteBuffer, name);
    }
    if (caps.shaderCapabilityBits & 0x4000u)
        UnbindBufferIfCached(kGLDispatchIndirectBuffer, name);
    if (caps.hasDrawIndirect)
        UnbindBufferIfCached(kGLDrawIndirectBuffer, name);
    struct Indexed
    {
        uint32_t first, count;
        GLenum target;
    };
    const Indexed indexed[] = {{kUniformFirst, kMaxUniformBufferBindings, GL_UNIFORM_BUFFER},
                               {kTransformFeedbackFirst, kMaxTransformFeedbackBindings, GL_TRANSFORM_FEEDBACK_BUFFER},
                               {kStorageFirst, kMaxStorageBufferBindings, GL_SHADER_STORAGE_BUFFER},
                               {kAtomicCounterFirst, kMaxAtomicCounterBindings, GL_ATOMIC_COUNTER_BUFFER}};
    for (const Indexed& points : indexed)
    {
        for (uint32_t point = 0; point < points.count; ++point)
        {
            // No capability test is needed: a record equals this name only if the buffer was bound
            // to that point, as names 0 and kGLNoName have already returned.
            if (m_Buffers[points.first + point] == name)
            {
                m_Buffers[points.first + point] = 0;
                gl.glBindBufferBase(points.target, point, 0);
            }
        }
    }
    const GLuint deleted = name;
    gl.glDeleteBuffers(1, &deleted);
    name = kGLNoName;
}

// Name 0 counts as equal whatever contexts the two records carry; any other name must match in
// both name and context, so the same number from another context is bound anew.
void GLApi::BindVertexArray(GLContextBoundName vertexArray)
{
    if (m_CacheEnabled && ((vertexArray.name == 0 && m_VertexArray.name == 0) || vertexArray == m_VertexArray))
        return;
    m_VertexArray = vertexArray;
    gl.glBindVertexArray(NameForCurrentContext(vertexArray));
}

bool GLApi::IsVertexArray(GLContextBoundName vertexArray)
{
    return gl.glIsVertexArray(NameForCurrentContext(vertexArray)) == GL_TRUE;
}

// Enabling and layout are cached apart. An attribute that was disabled and comes back with the
// same buffer, format, components, stride and offset needs only the enable call.
void GLApi::SetVertexAttribute(uint32_t index, uint32_t buffer, GLVertexFormat format, int components, uint32_t stride,
                               uint64_t byteOffset)
{
    if (index >= kMaxVertexAttributes || format >= kGLVertexFormatCount)
        return;
    const uint32_t bit = 1u << index;
    if (!m_CacheEnabled || (m_EnabledAttributes & bit) == 0)
    {
        gl.glEnableVertexAttribArray(index);
        m_EnabledAttributes |= bit;
    }
    GLVertexAttribute& cached = m_Attributes[index];
    if (m_CacheEnabled && cached.buffer == buffer && cached.format == format && cached.components == components &&
        cached.stride == stride && cached.offset == byteOffset)
        return;
    cached.buffer = buffer;
    cached.format = static_cast<uint16_t>(format);
    cached.components = static_cast<uint8_t>(components);
    cached.stride = stride;
    cached.offset = byteOffset;
    const GLVertexFormatDesc& desc = m_Tables->vertexFormats[format];
    // Must come before the pointer call: glVertexAttribPointer takes its buffer from the current
    // GL_ARRAY_BUFFER binding, and the offset is then a byte position in that buffer passed as a
    // pointer.
    BindPlainBuffer(kGLArrayBuffer, buffer);
    const void* offset = reinterpret_cast<const void*>(static_cast<uintptr_t>(byteOffset));
    if (desc.kind == kGLVertexKindInteger)
        gl.glVertexAttribIPointer(index, components, desc.type, static_cast<GLsizei>(stride), offset);
    else
        gl.glVertexAttribPointer(index, components, desc.type,
                                 desc.kind == kGLVertexKindNormalized ? GL_TRUE : GL_FALSE,
                                 static_cast<GLsizei>(stride), offset);
}

// The layout record in m_Attributes is left in place, which is what lets SetVertexAttribute skip
// the pointer call when the attribute is enabled again unchanged.
void GLApi::DisableVertexAttribute(uint32_t index)
{
    if (index >= kMaxVertexAttributes)
        return;
    const uint32_t bit = 1u << index;
    if (m_CacheEnabled && (m_EnabledAttributes & bit) == 0)
        return;
    m_EnabledAttributes &= ~bit;
    gl.glDisableVertexAttribArray(index);
}

void GLApi::SetPatchVertices(int count)
{
    if (m_CacheEnabled && m_PatchVertices == static_cast<uint32_t>(count))
        return;
    m_PatchVertices = static_cast<uint32_t>(count);
    gl.glPatchParameteri(GL_PATCH_VERTICES, count);
}

// States are compared by address, so equal descriptions must share one object, as interning in
// GLDeviceState provides, and the object must outlive its use here because the pointer is kept. A
// new reference alone resends the whole state, since GL takes the reference together with the
// function.
void GLApi::SetStencilState(const GLStencilState* state, int reference)
{
    if (state == nullptr || (state == m_StencilState && reference == m_StencilReference))
        return;
    m_StencilState = state;
    m_StencilReference = reference;
    SetCapability(kGLStencilTest, state->desc.stencilEnable != 0);
    gl.glStencilFuncSeparate(GL_FRONT, state->frontFunc, reference, state->desc.readMask);
    gl.glStencilOpSeparate(GL_FRONT, state->frontFail, state->frontDepthFail, state->frontPass);
    gl.glStencilFuncSeparate(GL_BACK, state->backFunc, reference, state->desc.readMask);
    gl.glStencilOpSeparate(GL_BACK, state->backFail, state->backDepthFail, state->backPass);
    // glStencilMask sets the write mask of both faces, so no call per face is needed; the read
    // mask is likewise one value passed for both.
    gl.glStencilMask(state->desc.writeMask);
}

void GLApi::SetWireframe(bool on)
{
    if (!GetGraphicsCaps().hasPolygonMode || (m_CacheEnabled && (m_Wireframe != 0) == on))
        return;
    m_Wireframe = on ? 1 : 0;
    // GL switches polygon offset separately for lines and for filled polygons, so the line switch
    // follows the polygon mode.
    SetCapability(kGLPolygonOffsetLine, on);
    gl.glPolygonMode(GL_FRONT_AND_BACK, on ? GL_LINE : GL_FILL);
}

// Culling is a face plus an on/off switch in GL, so off leaves the face as it was and only clears
// the capability. A mode other than the three handled is recorded but sends nothing.
void GLApi::SetCullMode(uint32_t mode)
{
    if (m_CacheEnabled && mode == m_CullMode)
        return;
    m_CullMode = mode;
    if (mode == kGLCullBack || mode == kGLCullFront)
    {
        gl.glCullFace(mode == kGLCullBack ? GL_BACK : GL_FRONT);
        SetCapability(kGLCullFace, true);
    }
    else if (mode == kGLCullOff)
    {
        SetCapability(kGLCullFace, false);
    }
}

void GLApi::SetClipDistances(uint32_t mask)
{
    if (!GetGraphicsCaps().hasClipDistance || (m_CacheEnabled && mask == m_ClipDistances))
        return;
    // Only differing bits reach GL. Going from 3 to 6 gives 3 ^ 6 = 5: bit 0 is disabled, bit 2
    // enabled and bit 1 left alone. The loop ends once no changed bit remains at or above the
    // current one.
    const uint32_t changed = mask ^ m_ClipDistances;
    for (uint32_t bit = 0; bit < 32 && (changed >> bit) != 0; ++bit)
    {
        if ((changed >> bit) & 1u)
        {
            if ((mask >> bit) & 1u)
                gl.glEnable(GL_CLIP_DISTANCE0 + bit);
            else
                gl.glDisable(GL_CLIP_DISTANCE0 + bit);
        }
    }
    m_ClipDistances = mask;
}

// Records the handle that NameForCurrentContext compares with; it does not itself make the context
// current. An empty handle is refused and the former one kept.
bool GLApi::SetCurrentContext(EAGLContextHandle context)
{
    if (context == kNoContextHandle)
        return false;
    m_Context = context;
    return true;
}

// Reading clears the flag, so one change is reported to one caller; it is set again by SetProgram,
// a new element buffer, or the deletion of the bound one.
bool GLApi::TakeVertexInputStale()
{
    const bool stale = m_VertexInputStale;
    m_VertexInputStale = false;
    return stale;
}

// Puts the current context into a known state. The cache is switched off first so that the setters
// used here send their calls even where the record already agrees, and on again as the last step,
// when both sides match. The context record may gain a new default vertex array.
void GLApi::ResetState(GLContextRecord& context)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    m_Context = EAGLContext::GetCurrentHandle();
    m_ContextThread = static_cast<uint64_t>(pthread_self());
    m_CacheEnabled = false;
    m_CapabilityBits = 0;

    gl.glDisable(GL_DEPTH_TEST);
    DisableCapability(kGLBlend);
    DisableCapability(kGLSampleAlphaToCoverage);
    DisableCapability(kGLStencilTest);
    DisableCapability(kGLPolygonOffsetFill);
    DisableCapability(kGLScissorTest);
    EnableCapability(kGLDither);
    if (IsGLDesktopLevel(m_Level) && caps.hasMultisampleFramebuffer)
        EnableCapability(kGLMultisample);
    if (caps.enableSeamlessCubeMaps)
        EnableCapability(kGLTextureCubeMapSeamless);
    if (caps.hasProgramPointSize)
        EnableCapability(kGLProgramPointSize);

    // The depth test ends up enabled with GL_ALWAYS and writes off, so fragments pass and depth
    // stays untouched, the same effect as a disabled test.
    gl.glDepthMask(GL_FALSE);
    EnableCapability(kGLDepthTest);
    gl.glDepthFunc(GL_ALWAYS);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
    gl.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    for (GLenum face : {GLenum(GL_FRONT), GLenum(GL_BACK)})
    {
        gl.glStencilFuncSeparate(face, GL_ALWAYS, 0, 255);
        gl.glStencilOpSeparate(face, GL_KEEP, GL_KEEP, GL_KEEP);
    }
    gl.glStencilMask(255);

    SetCullMode(kGLCullBack);
    gl.glFrontFace(GL_CW);
    if (caps.hasPolygonMode)
        SetWireframe(false);
    SetClipDistances(0);

    const uint32_t units = CappedCount(caps.maxTextureUnits, kMaxTextureUnits);
    // Marks the units beyond the device's limit unknown too. Without sampler objects the records
    // simply stay that way.
    for (uint32_t& sampler : m_UnitSamplers)
        sampler = kGLNoName;
    if (caps.hasSamplerObjects)
    {
        for (uint32_t unit = 0; unit < units; ++unit)
            BindSampler(unit, 0);
    }

    // GL is set to 0 directly below while the records stay unknown, so the first bind of each
    // plain target after the reset is sent, even a bind of 0.
    for (uint32_t index = 0; index < kPlainBufferTargets; ++index)
        m_Buffers[index] = kGLNoName;
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (caps.hasDrawIndirect)
        gl.glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
    if (caps.hasCopyBuffer)
    {
        gl.glBindBuffer(GL_COPY_READ_BUFFER, 0);
        gl.glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    }
    if (caps.hasUniformBuffers)
    {
        for (uint32_t point = 0; point < CappedCount(caps.maxUniformBufferBindings, kMaxUniformBufferBindings); ++point)
        {
            m_Buffers[kUniformFirst + point] = kGLNoName;
            gl.glBindBufferBase(GL_UNIFORM_BUFFER, point, 0);
        }
    }
    m_PatchVertices = kGLNoName;
    if (caps.shaderCapabilityBits & 0x4000u)
    {
        for (uint32_t point = 0; point < CappedCount(caps.maxStorageBufferBindings, kMaxStorageBufferBindings); ++point)
        {
            m_Buffers[kStorageFirst + point] = kGLNoName;
            gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, point, 0);
        }
        for (uint32_t point = 0; point < CappedCount(caps.maxAtomicCounterBufferBindings, kMaxAtomicCounterBindings);
             ++point)
        {
            m_Buffers[kAtomicCounterFirst + point] = kGLNoName;
            gl.glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, point, 0);
        }
        gl.glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, 0);
    }

    m_Program = 0;
    m_ProgramHasTessellation = 0;
    gl.glUseProgram(0);
    m_ActiveUnit = kGLNoName;
    // Counts down so that unit 0 is the last one touched and remains active. The test runs before
    // the decrement, which keeps the unsigned counter from wrapping inside the loop.
    for (uint32_t unit = units; unit-- > 0;)
    {
        m_UnitTextures[unit] = 0;
        BindTextureToUnit(unit, 0, GL_TEXTURE_2D);
    }

    // ES 2.0 has no unpack row length, hence the level test.
    if (m_Level >= kGLLevelES30)
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Rows are tightly packed: three RGB pixels of one byte per channel take 9 bytes, where GL's
    // default alignment of 4 would expect 12.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    // BindFramebuffer drops repeated binds even with the cache off, so without stale records a 0
    // already recorded would keep framebuffer 0 from being bound.
    m_Framebuffers[0] = m_Framebuffers[1] = kStaleName;
    BindFramebuffer(0, context.defaultFramebuffer);
    BindFramebuffer(1, kDefaultNoContext);

    if (caps.hasVertexArrayObjects)
    {
        // The default vertex array is made once per context and reused by later resets. One
        // recorded for another context cannot be bound here, so it is replaced by a new one.
        if (context.defaultVertexArray.name == kGLNoName || context.defaultVertexArray.context != m_Context)
        {
            GLuint name = 0;
            gl.glGenVertexArrays(1, &name);
            context.defaultVertexArray = {name, m_Context};
        }
        m_DefaultVertexArray = context.defaultVertexArray;
        m_VertexArray = kStaleName;
        BindVertexArray(m_DefaultVertexArray);
    }

    // Done after the vertex array bind, because the enabled flags belong to whichever vertex array
    // is bound.
    for (uint32_t index = 0; index < CappedCount(caps.maxVertexAttributes, kMaxVertexAttributes); ++index)
        gl.glDisableVertexAttribArray(index);
    m_EnabledAttributes = 0;
    // Zeroed records have 0 components, which no valid layout uses, so the first
    // SetVertexAttribute of each index sends its pointer.
    std::memset(m_Attributes, 0, sizeof(m_Attributes));

    m_CacheEnabled = true;
}
