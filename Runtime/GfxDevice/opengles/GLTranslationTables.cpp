/*
 * Maps small engine indices to GL enums, and GL texture targets and sampler types back to
 * dimension numbers. The constant arrays are the same for all contexts, while Build fills the
 * parts that depend on the caps and context level. Texture targets are looked up first among the
 * built-in ones and then in a sorted list that RegisterTextureTarget extends. Sampler types come
 * from a sorted copy that Build makes, so Build must run before SamplerTypeDimension can find
 * them.
 */
#include "Runtime/GfxDevice/opengles/GLTranslationTables.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <algorithm>

// The position is the lookup key, here and in the arrays below: moving an entry changes the
// meaning of the stored index. Index 10, for example, is GL_ONE_MINUS_SRC_ALPHA.
const uint32_t kGLBlendFactors[11] = {GL_ZERO,
                                      GL_ONE,
                                      GL_DST_COLOR,
                                      GL_SRC_COLOR,
                                      GL_ONE_MINUS_DST_COLOR,
                                      GL_SRC_ALPHA,
                                      GL_ONE_MINUS_SRC_COLOR,
                                      GL_DST_ALPHA,
                                      GL_ONE_MINUS_DST_ALPHA,
                                      GL_SRC_ALPHA_SATURATE,
                                      GL_ONE_MINUS_SRC_ALPHA};
// Three groups share this index range. Entries 0 to 4 are ordinary blend equations, 5 to 20
// (GL_CLEAR to GL_OR_INVERTED) are logic operations, which GL takes through glLogicOp and not
// glBlendEquation, and 21 to 35 are the advanced equations of KHR_blend_equation_advanced, which
// need that extension or a context that includes them.
const uint32_t kGLBlendOperations[36] = {GL_FUNC_ADD,
                                         GL_FUNC_SUBTRACT,
                                         GL_FUNC_REVERSE_SUBTRACT,
                                         GL_MIN,
                                         GL_MAX,
                                         GL_CLEAR,
                                         GL_SET,
                                         GL_COPY,
                                         GL_COPY_INVERTED,
                                         GL_NOOP,
                                         GL_INVERT,
                                         GL_AND,
                                         GL_NAND,
                                         GL_OR,
                                         GL_NOR,
                                         GL_XOR,
                                         GL_EQUIV,
                                         GL_AND_REVERSE,
                                         GL_AND_INVERTED,
                                         GL_OR_REVERSE,
                                         GL_OR_INVERTED,
                                         GL_MULTIPLY_KHR,
                                         GL_SCREEN_KHR,
                                         GL_OVERLAY_KHR,
                                         GL_DARKEN_KHR,
                                         GL_LIGHTEN_KHR,
                                         GL_COLORDODGE_KHR,
                                         GL_COLORBURN_KHR,
                                         GL_HARDLIGHT_KHR,
                                         GL_SOFTLIGHT_KHR,
                                         GL_DIFFERENCE_KHR,
                                         GL_EXCLUSION_KHR,
                                         GL_HSL_HUE_KHR,
                                         GL_HSL_SATURATION_KHR,
                                         GL_HSL_COLOR_KHR,
                                         GL_HSL_LUMINOSITY_KHR};
// Index 0 is the disabled comparison, which always passes.
const uint32_t kGLCompareFunctions[9] = {GL_ALWAYS,  GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                         GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
// Indices 3 and 4 clamp at the ends of the stencil range, 6 and 7 wrap. With 8 bits, incrementing
// 255 leaves 255 at index 3 and gives 0 at index 6.
const uint32_t kGLStencilOperations[8] = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                                          GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
// Quads reach GL as triangles (their callers convert them); the entry is never drawn with.
const uint32_t kGLTopologies[kPrimitiveTypeCount] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, 0,
                                                     GL_LINES,     GL_LINE_STRIP,     GL_POINTS};
// The array size comes from the stage count. If that count grows without a new entry here, the
// compiler fills the tail with 0 and gives no error; the same holds for the other arrays sized by
// a count.
const uint32_t kGLShaderStages[kGLStageCount] = {GL_VERTEX_SHADER,   GL_TESS_CONTROL_SHADER, GL_TESS_EVALUATION_SHADER,
                                                 GL_GEOMETRY_SHADER, GL_FRAGMENT_SHADER,     GL_COMPUTE_SHADER};
const uint32_t kGLBufferTargets[kGLBufferTargetCount] = {
    GL_ELEMENT_ARRAY_BUFFER,     GL_ARRAY_BUFFER,         GL_COPY_WRITE_BUFFER, GL_COPY_READ_BUFFER,
    GL_DISPATCH_INDIRECT_BUFFER, GL_DRAW_INDIRECT_BUFFER, GL_UNIFORM_BUFFER,    GL_TRANSFORM_FEEDBACK_BUFFER,
    GL_SHADER_STORAGE_BUFFER,    GL_ATOMIC_COUNTER_BUFFER};
// An entry here does not mean the context accepts it: some, such as GL_LINE_SMOOTH, are not part
// of core OpenGL ES, and glEnable raises GL_INVALID_ENUM for a capability the context lacks.
const uint32_t kGLCapabilities[kGLCapabilityCount] = {GL_BLEND,
                                                      GL_CULL_FACE,
                                                      GL_DEBUG_OUTPUT,
                                                      GL_DEBUG_OUTPUT_SYNCHRONOUS,
                                                      GL_DEPTH_TEST,
                                                      GL_DITHER,
                                                      GL_FRAMEBUFFER_SRGB,
                                                      GL_LINE_SMOOTH,
                                                      GL_MULTISAMPLE,
                                                      GL_POLYGON_OFFSET_FILL,
                                                      GL_POLYGON_OFFSET_LINE,
                                                      GL_RASTERIZER_DISCARD,
                                                      GL_SAMPLE_ALPHA_TO_COVERAGE,
                                                      GL_SCISSOR_TEST,
                                                      GL_STENCIL_TEST,
                                                      GL_TEXTURE_CUBE_MAP_SEAMLESS,
                                                      GL_PROGRAM_POINT_SIZE,
                                                      GL_DEPTH_CLAMP};
// Index 3 copies color and depth in one blit. GL requires GL_NEAREST filtering as soon as the mask
// includes depth or stencil.
const uint32_t kGLBlitMasks[kGLBlitMaskCount] = {GL_COLOR_BUFFER_BIT, GL_DEPTH_BUFFER_BIT, GL_STENCIL_BUFFER_BIT,
                                                 GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT};
// Index 1 leaves the read buffer as it is; its entry is never passed to GL.
const uint32_t kGLReadBuffers[kGLReadSelectorCount] = {GL_NONE,
                                                       GL_NONE,
                                                       GL_BACK,
                                                       GL_COLOR_ATTACHMENT0,
                                                       GL_COLOR_ATTACHMENT1,
                                                       GL_COLOR_ATTACHMENT2,
                                                       GL_COLOR_ATTACHMENT3,
                                                       GL_COLOR_ATTACHMENT4,
                                                       GL_COLOR_ATTACHMENT5,
                                                       GL_COLOR_ATTACHMENT6,
                                                       GL_COLOR_ATTACHMENT7};
const uint32_t kGLStrings[kGLStringCount] = {GL_VENDOR, GL_RENDERER, GL_VERSION, GL_EXTENSIONS};

namespace
{
// Pairs a GL enum with a dimension number. Both tables below use it, so target holds a sampler
// type in the second one.
struct DefaultTarget
{
    GLenum target;
    int dimension;
};
// The inverse of GLTextureTargetOfDimension for dimensions 2 to 7; the two must change together.
// It is scanned from the front, so it need not be sorted.
const DefaultTarget kDefaultTargets[] = {{GL_TEXTURE_2D, 2},
                                         {GL_TEXTURE_3D, 3},
                                         {GL_TEXTURE_CUBE_MAP, 4},
                                         {GL_TEXTURE_2D_ARRAY, 5},
                                         {GL_TEXTURE_CUBE_MAP_ARRAY, 6},
                                         {GL_TEXTURE_BUFFER, 7}};

// Grouped by dimension and not by enum value, so it cannot be binary searched as it stands; Build
// sorts a copy. Shadow, multisample and integer variants share the dimension of their plain shape:
// GL_SAMPLER_2D_SHADOW gives 2, like GL_SAMPLER_2D.
const DefaultTarget kSamplerTypes[] = {
    {GL_SAMPLER_2D, 2},
    {GL_SAMPLER_2D_SHADOW, 2},
    {GL_SAMPLER_2D_MULTISAMPLE, 2},
    {GL_INT_SAMPLER_2D, 2},
    {GL_INT_SAMPLER_2D_MULTISAMPLE, 2},
    {GL_UNSIGNED_INT_SAMPLER_2D, 2},
    {GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE, 2},
    {GL_SAMPLER_3D, 3},
    {GL_INT_SAMPLER_3D, 3},
    {GL_UNSIGNED_INT_SAMPLER_3D, 3},
    {GL_SAMPLER_CUBE, 4},
    {GL_SAMPLER_CUBE_SHADOW, 4},
    {GL_INT_SAMPLER_CUBE, 4},
    {GL_UNSIGNED_INT_SAMPLER_CUBE, 4},
    {GL_SAMPLER_2D_ARRAY, 5},
    {GL_SAMPLER_CUBE_MAP_ARRAY, 6},
    {GL_SAMPLER_BUFFER, 7},
    {GL_INT_SAMPLER_BUFFER, 7},
    {GL_UNSIGNED_INT_SAMPLER_BUFFER, 7},
};

// Compares a stored pair with a bare enum, in the argument order std::lower_bound uses. The
// dimension takes no part in the search.
bool TargetLess(const std::pair<GLenum, int>& entry, GLenum target)
{
    return entry.first < target;
}
} // namespace

// Gives the public tables defined values until Build runs: both framebuffer slots use the combined
// target, the vertex formats read as floats and the label ids are 0.
GLTranslationTables::GLTranslationTables()
{
    framebufferTargets[0] = framebufferTargets[1] = GL_FRAMEBUFFER;
    for (GLVertexFormatDesc& format : vertexFormats)
        format = {GL_FLOAT, kGLVertexKindFloat};
    for (GLenum& id : objectLabelIds)
        id = 0;
}

// Can run again for another context: the tables are overwritten and the sampler list is cleared
// first, while targets added through RegisterTextureTarget are kept.
void GLTranslationTables::Build(const GraphicsCaps& caps, GLContextLevel level)
{
    // Slot 0 is for drawing and slot 1 for reading. Without separate targets both hold
    // GL_FRAMEBUFFER, so a bind through one slot also replaces what was bound through the other.
    framebufferTargets[0] = caps.hasReadDrawFramebuffers ? GL_DRAW_FRAMEBUFFER : GL_FRAMEBUFFER;
    framebufferTargets[1] = caps.hasReadDrawFramebuffers ? GL_READ_FRAMEBUFFER : GL_FRAMEBUFFER;

    m_SamplerTypes.clear();
    for (const DefaultTarget& type : kSamplerTypes)
        m_SamplerTypes.push_back({type.target, type.dimension});
    // SamplerTypeDimension searches by halves and would miss entries in an unsorted list. Pairs
    // order by their first member, the enum, which matches TargetLess.
    std::sort(m_SamplerTypes.begin(), m_SamplerTypes.end());

    // The position is the vertex format index. Index 1 depends on the level because the ES 2.0
    // half-float extension has its own enum, with a different value from the core GL_HALF_FLOAT.
    // The kind separates entries of one GL type: an unsigned byte of 255 reads as 1.0 when
    // normalized (indices 2 and 3) and stays 255 as an integer (index 7).
    const GLVertexFormatDesc formats[kGLVertexFormatCount] = {
        {GL_FLOAT, kGLVertexKindFloat},
        {level == kGLLevelES20 ? GLenum(GL_HALF_FLOAT_OES) : GLenum(GL_HALF_FLOAT), kGLVertexKindFloat},
        {GL_UNSIGNED_BYTE, kGLVertexKindNormalized},
        {GL_UNSIGNED_BYTE, kGLVertexKindNormalized},
        {GL_BYTE, kGLVertexKindNormalized},
        {GL_UNSIGNED_SHORT, kGLVertexKindNormalized},
        {GL_SHORT, kGLVertexKindNormalized},
        {GL_UNSIGNED_BYTE, kGLVertexKindInteger},
        {GL_BYTE, kGLVertexKindInteger},
        {GL_UNSIGNED_SHORT, kGLVertexKindInteger},
        {GL_SHORT, kGLVertexKindInteger},
        {GL_UNSIGNED_INT, kGLVertexKindInteger},
        {GL_INT, kGLVertexKindInteger},
    };
    for (uint32_t i = 0; i < kGLVertexFormatCount; ++i)
        vertexFormats[i] = formats[i];

    // The first five are the names of EXT_debug_label. Their values differ from GL_BUFFER,
    // GL_SHADER and the like that KHR_debug expects, so they cannot be passed to glObjectLabel.
    const GLenum labels[kGLObjectKindCount] = {GL_BUFFER_OBJECT_EXT,
                                               GL_SHADER_OBJECT_EXT,
                                               GL_PROGRAM_OBJECT_EXT,
                                               GL_VERTEX_ARRAY_OBJECT_EXT,
                                               GL_QUERY_OBJECT_EXT,
                                               GL_TRANSFORM_FEEDBACK,
                                               GL_SAMPLER,
                                               GL_TEXTURE,
                                               GL_RENDERBUFFER,
                                               GL_FRAMEBUFFER};
    for (uint32_t i = 0; i < kGLObjectKindCount; ++i)
        objectLabelIds[i] = labels[i];
}

// Returns -1 for a target that is neither built in nor registered.
int GLTranslationTables::TextureTargetDimension(GLenum target) const
{
    for (const DefaultTarget& known : kDefaultTargets)
    {
        if (known.target == target)
            return known.dimension;
    }
    // lower_bound gives the first entry not below the target, which may be a larger one, hence the
    // equality test. With 10 and 30 registered, a search for 20 lands on 30 and returns -1.
    auto found = std::lower_bound(m_RegisteredTargets.begin(), m_RegisteredTargets.end(), target, TargetLess);
    return found != m_RegisteredTargets.end() && found->first == target ? found->second : -1;
}

void GLTranslationTables::RegisterTextureTarget(GLenum target, int dimension)
{
    // The first registration wins: a built-in target or one already registered keeps its
    // dimension, even if another is passed. This also keeps duplicates out of the list. A
    // dimension of -1 must not be registered, since it would read back as unknown.
    if (TextureTargetDimension(target) != -1)
        return;
    // Inserting at the lower bound keeps the list sorted, which the search in
    // TextureTargetDimension relies on; appending would break it.
    auto at = std::lower_bound(m_RegisteredTargets.begin(), m_RegisteredTargets.end(), target, TargetLess);
    m_RegisteredTargets.insert(at, {target, dimension});
}

// Built-in targets come first, then registered ones in ascending enum order. The result is empty
// for a dimension nobody has registered, such as 1, and no target appears twice because
// registration refuses known ones.
core::vector<GLenum, kMemGfxDevice> GLTranslationTables::TextureTargetsOfDimension(int dimension) const
{
    core::vector<GLenum, kMemGfxDevice> targets;
    for (const DefaultTarget& known : kDefaultTargets)
    {
        if (known.dimension == dimension)
            targets.push_back(known.target);
    }
    for (const std::pair<GLenum, int>& registered : m_RegisteredTargets)
    {
        if (registered.second == dimension)
            targets.push_back(registered.first);
    }
    return targets;
}

// Works like the registered-target search, on the list Build sorted. An unlisted sampler type
// gives -1, so callers must test for it before using the result as a dimension.
int GLTranslationTables::SamplerTypeDimension(GLenum samplerType) const
{
    auto found = std::lower_bound(m_SamplerTypes.begin(), m_SamplerTypes.end(), samplerType, TargetLess);
    return found != m_SamplerTypes.end() && found->first == samplerType ? found->second : -1;
}
