/*
 * Assembles the GLSL of one of four alpha and sRGB variants from two templates and the defines of
 * the context level, compiles it when first asked for, and draws one triangle with it. Prepare has
 * to come before a blit: it points m_Current at a variant, and Blit takes the program and uniform
 * locations from there. The triangle's two buffers are shared by the variants, and the device's
 * state objects are fetched again only when the device changes. Destroy and Forget both put the
 * blitter back to its untried state, Destroy after deleting the GL objects.
 */
#include "Runtime/GfxDevice/opengles/GLBlitter.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"

#include <cstring>

namespace
{
// The two %s take the version line and the defines, in that order, because #version must come
// before other GLSL. Each vertex is one vec4: position in xy, texture coordinate in zw.
const char kVertexTemplate[] = "%s\n%s\nprecision highp float;\nATTRIBUTE_IN vec4 vertex;\nuniform vec4 "
                               "uvOffsetAndScale;\nVARYING_OUT vec2 texCoord;\nvoid main()\n{\n    gl_Position = "
                               "vec4(vertex.xy, 0.0, 1.0);\n    texCoord = vertex.zw * uvOffsetAndScale.zw + "
                               "uvOffsetAndScale.xy;\n}\n";
// The four %s are the version line, the defines, the LinearToSRGB function or nothing, and the
// colour expression. The output is declared only where the defines provide DECLARE_FRAG_COLOR,
// since ES 2.0 writes the built-in gl_FragColor.
const char kFragmentTemplate[] = "%s\n%s\nprecision mediump float;\nVARYING_IN vec2 texCoord;\n#ifdef "
                                 "DECLARE_FRAG_COLOR\n    DECLARE_FRAG_COLOR;\n#endif\nuniform sampler2D tex;\n%svoid "
                                 "main()\n{\n    vec4 c = SAMPLE_TEXTURE_2D(tex, texCoord);\n    FRAG_COLOR = %s;\n}\n";
const char kDefinesES2[] = "#define ATTRIBUTE_IN attribute\n#define VARYING_IN varying\n#define VARYING_OUT "
                           "varying\n#define FRAG_COLOR gl_FragColor\n#define SAMPLE_TEXTURE_2D texture2D\n";
const char kDefines[] = "#define ATTRIBUTE_IN in\n#define VARYING_IN in\n#define VARYING_OUT out\n#define "
                        "DECLARE_FRAG_COLOR out vec4 fragColor\n#define FRAG_COLOR fragColor\n#define "
                        "SAMPLE_TEXTURE_2D texture\n";
// step yields 1 from 0.00313 upward and so picks the power curve there and the linear part below.
// A channel of 0.002 becomes 0.0258, and 0.5 becomes about 0.749 * 1.055 - 0.055 = 0.735.
const char kLinearToSRGB[] = "vec3 LinearToSRGB(vec3 c)\n{\n    return mix(c * 12.92, pow(c, vec3(0.41666)) * 1.055 - "
                             "vec3(0.055), step(vec3(0.003130), c));\n}\n";

// x, y, u, v of the triangle that covers the viewport: its corners outside the viewport put
// texture coordinates 0..1 exactly on it.
const float kTriangle[12] = {-1.0f, 3.0f, 0.0f, 2.0f, -1.0f, -1.0f, 0.0f, 0.0f, 3.0f, -1.0f, 2.0f, 0.0f};
const uint16_t kTriangleIndices[3] = {0, 1, 2};

// ES 2.0 gets an empty line because a shader without #version is compiled as GLSL ES 1.00, the
// language kDefinesES2 is written for.
const char* VersionLine(GLContextLevel level)
{
    if (level == kGLLevelES20)
        return "";
    return IsGLDesktopLevel(level) ? "#version 150" : "#version 300 es";
}

const char* Defines(GLContextLevel level)
{
    return level == kGLLevelES20 ? kDefinesES2 : kDefines;
}

// The text refers to c, the local of the fragment template's main, and calls LinearToSRGB, which
// FragmentSource inserts under the same convertToSRGB flag. Alpha is never converted.
const char* ColorExpression(bool keepAlpha, bool convertToSRGB)
{
    if (convertToSRGB)
        return keepAlpha ? "vec4(LinearToSRGB(c.rgb), c.a)" : "vec4(LinearToSRGB(c.rgb), 1.0)";
    return keepAlpha ? "c" : "vec4(c.rgb, 1.0)";
}
} // namespace

GLBlitter::GLBlitter()
    : m_Current(nullptr), m_VertexBuffer(0), m_IndexBuffer(0), m_StatesDevice(nullptr), m_DepthState(nullptr),
      m_StencilState(nullptr), m_BlendState(nullptr), m_RasterState(nullptr)
{
    // Zero bytes mean kNotTried with no program, so the first Prepare of each variant builds it.
    std::memset(m_Variants, 0, sizeof(m_Variants));
}

GLBlitter::~GLBlitter()
{
    // The GL objects die with their context when Destroy was not called; nothing to free here.
}

core::string GLBlitter::VertexSource(GLContextLevel level)
{
    return Format(kVertexTemplate, VersionLine(level), Defines(level));
}

core::string GLBlitter::FragmentSource(GLContextLevel level, bool keepAlpha, bool convertToSRGB)
{
    return Format(kFragmentTemplate, VersionLine(level), Defines(level), convertToSRGB ? kLinearToSRGB : "",
                  ColorExpression(keepAlpha, convertToSRGB));
}

// The variant becomes current even when its build failed, so a caller that ignores the result gets
// blits that draw nothing, not blits with the previously prepared variant.
bool GLBlitter::Prepare(bool keepAlpha, bool convertToSRGB)
{
    Variant& variant = m_Variants[keepAlpha ? 1 : 0][convertToSRGB ? 1 : 0];
    if (variant.status == kNotTried)
        Build(variant, keepAlpha, convertToSRGB);
    m_Current = &variant;
    return variant.status == kBuilt;
}

void GLBlitter::Build(Variant& variant, bool keepAlpha, bool convertToSRGB)
{
    GLApi& api = *gGLApi;
    const GLContextLevel level = api.GetContextLevel();
    const core::string vertexSource = VertexSource(level);
    const core::string fragmentSource = FragmentSource(level, keepAlpha, convertToSRGB);

    // Marked failed before anything is compiled, so the early return below leaves that status
    // behind and Prepare does not build again.
    variant.status = kFailed;
    variant.textureLocation = -1;
    variant.uvOffsetAndScaleLocation = -1;
    uint32_t vertex = api.CompileShader(kGLStageVertex, vertexSource.c_str());
    uint32_t fragment = api.CompileShader(kGLStageFragment, fragmentSource.c_str());
    // Both are checked, so that each failing stage reports its own source and log.
    const bool vertexCompiled = api.CheckShader(vertex);
    const bool fragmentCompiled = api.CheckShader(fragment);
    const bool compiled = vertexCompiled && fragmentCompiled;
    uint32_t program = 0;
    if (compiled)
    {
        program = api.CreateProgramWithShaders(vertex, 0, 0, 0, fragment);
        // Attribute locations take effect at link time, so this has to precede LinkProgram. Blit
        // feeds the triangle through location 0.
        api.gl.glBindAttribLocation(program, 0, "vertex");
        api.LinkProgram(program);
    }
    // GL keeps an attached shader alive as long as its program needs it, so both can be deleted
    // here whether or not the build succeeded.
    api.DeleteShader(vertex);
    api.DeleteShader(fragment);
    // With a failed compile the program is still 0, and the short circuit keeps CheckProgram from
    // being asked about it.
    if (!compiled || !api.CheckProgram(program))
    {
        ErrorStringMsg("GLBlitter: the blit program (%s alpha, %s) could not be built; blits with it draw nothing",
                       keepAlpha ? "kept" : "forced", convertToSRGB ? "to sRGB" : "no conversion");
        variant.program = 0;
        return;
    }

    variant.program = program;
    // Uniform locations exist only after a successful link, hence the lookup after the check.
    variant.textureLocation = api.gl.glGetUniformLocation(program, "tex");
    variant.uvOffsetAndScaleLocation = api.gl.glGetUniformLocation(program, "uvOffsetAndScale");
    variant.status = kBuilt;

    // The first variant that builds creates the buffers; a nonzero name tells later builds to
    // reuse them.
    if (m_VertexBuffer == 0)
        m_VertexBuffer = api.CreateBuffer(kGLBufferVertexStatic, sizeof(kTriangle), kTriangle, GL_STATIC_DRAW);
    if (m_IndexBuffer == 0)
        m_IndexBuffer =
            api.CreateBuffer(kGLBufferIndexStatic, sizeof(kTriangleIndices), kTriangleIndices, GL_STATIC_DRAW);
}

// The cache is keyed on the device's address. m_StatesDevice is set last, after the four state
// objects have been created.
void GLBlitter::FetchStates(GfxDevice& device)
{
    if (m_StatesDevice == &device)
        return;
    DepthStateDesc depth = {};
    depth.depthWrite = 0;
    depth.depthFunc = 0; // disabled: compares always
    StencilStateDesc stencil = {};
    stencil.stencilEnable = 0;
    stencil.readMask = 255;
    stencil.writeMask = 255;
    for (StencilFaceDesc* face : {&stencil.front, &stencil.back})
    {
        face->func = 8;                                  // always
        face->passOp = face->failOp = face->zFailOp = 0; // keep
    }
    BlendStateDesc blend = {};
    for (BlendTargetDesc& target : blend.renderTargets)
    {
        target.writeMask = 15;
        // Source times one plus destination times zero: the blit overwrites the target and never
        // mixes with it, even when the texture has an alpha below 1.
        target.srcBlend = target.srcBlendAlpha = 1; // one
        target.dstBlend = target.dstBlendAlpha = 0; // zero
        target.blendOp = target.blendOpAlpha = 0;   // add
    }
    RasterStateDesc raster = {};
    raster.cullMode = 0;
    raster.depthClip = 1;

    m_DepthState = device.CreateDepthState(depth);
    m_StencilState = device.CreateStencilState(stencil);
    m_BlendState = device.CreateBlendState(blend);
    m_RasterState = device.CreateRasterState(raster);
    m_StatesDevice = &device;
}

void GLBlitter::Blit(GfxDevice& device, TextureHandle texture, const float uvOffsetAndScale[4])
{
    // Covers both a blit before any Prepare and a variant that failed to build; neither touches
    // any state.
    if (m_Current == nullptr || m_Current->status != kBuilt)
        return;
    GLApi& api = *gGLApi;
    FetchStates(device);

    // No clip plane of the last program may cut the blit.
    api.SetProgram(m_Current->program, false, 0, 0);
    api.SetVertexAttribute(0, m_VertexBuffer, kGLVertexFloat, 4, 0, 0);
    api.BindElementBuffer(m_IndexBuffer);

    const GLTextureRecord* record = FindGLTextureRecord(texture);
    // A handle missing from the table binds name 0 as a 2D texture, and the draw still takes
    // place.
    const uint32_t name = record != nullptr ? record->name : 0;
    const GLenum target = record != nullptr ? record->target : GLenum(GL_TEXTURE_2D);
    if (GetGraphicsCaps().hasSamplerObjects)
        api.BindSampler(0, 0); // the texture's own sampling, not a sampler object's
    api.BindTextureToUnit(0, name, target);

    // Uniform values go to the program in use, so they must follow SetProgram. The 0 is the
    // texture unit bound just above.
    api.gl.glUniform1i(m_Current->textureLocation, 0);
    api.gl.glUniform4fv(m_Current->uvOffsetAndScaleLocation, 1, uvOffsetAndScale);

    device.SetBlendState(m_BlendState);
    device.SetDepthState(m_DepthState);
    device.SetStencilState(m_StencilState, 0);
    device.SetRasterState(m_RasterState);

    // u runs from 0 at x = -1 to 2 at x = 3, so at the right edge of the viewport, x = 1, it is
    // exactly 1; v works the same way vertically.
    api.DrawElements(kPrimitiveTriangles, 0, 3, 0, 1);
    api.BindElementBuffer(0);
}

void GLBlitter::BlitFullTexture(GfxDevice& device, TextureHandle texture)
{
    const float full[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    Blit(device, texture, full);
}

void GLBlitter::BlitRegion(GfxDevice& device, int sourceWidth, int sourceHeight, TextureHandle texture, int sourceX,
                           int sourceY, int usedWidth, int usedHeight, const RectInt& destination)
{
    // Both sizes are divisors below. On this path the viewport and scissor have not been changed
    // yet.
    if (sourceWidth <= 0 || sourceHeight <= 0)
    {
        ErrorStringMsg("GLBlitter: cannot blit a region of a %d x %d texture", sourceWidth, sourceHeight);
        return;
    }
    const float width = static_cast<float>(sourceWidth);
    const float height = static_cast<float>(sourceHeight);
    // Texels become fractions of the texture. A 512 x 256 region at (256, 128) of a 1024 x 512
    // texture gives offset (0.25, 0.25) and scale (0.5, 0.5).
    const float uvOffsetAndScale[4] = {static_cast<float>(sourceX) / width, static_cast<float>(sourceY) / height,
                                       static_cast<float>(usedWidth) / width, static_cast<float>(usedHeight) / height};
    const RectInt viewport = device.GetViewport();
    const bool scissor = device.IsScissorEnabled();
    const RectInt scissorRect = device.GetScissorRect();
    device.SetViewport(destination);
    // A scissor left on by earlier drawing would cut the destination rectangle.
    device.DisableScissor();
    Blit(device, texture, uvOffsetAndScale);
    device.SetViewport(viewport);
    // Restored only if it was enabled before; otherwise the scissor stays off, as the caller had
    // it.
    if (scissor)
        device.SetScissorRect(scissorRect);
}

// Besides the GL names this drops the cached state objects, so the next Blit fetches them anew,
// and sets the variants to kNotTried, so a variant that failed gets another attempt.
void GLBlitter::Forget()
{
    std::memset(m_Variants, 0, sizeof(m_Variants));
    m_Current = nullptr;
    m_VertexBuffer = 0;
    m_IndexBuffer = 0;
    m_StatesDevice = nullptr;
    m_DepthState = nullptr;
    m_StencilState = nullptr;
    m_BlendState = nullptr;
    m_RasterState = nullptr;
}

// Without a GLApi nothing can be deleted, and only the names are dropped. Untried and failed
// variants hold program 0 and are skipped.
void GLBlitter::Destroy()
{
    GLApi* api = gGLApi;
    for (auto& row : m_Variants)
    {
        for (Variant& variant : row)
        {
            if (variant.program != 0 && api != nullptr)
                api->DeleteProgram(variant.program);
        }
    }
    if (api != nullptr)
    {
        if (m_VertexBuffer != 0)
            api->DeleteBuffer(m_VertexBuffer);
        if (m_IndexBuffer != 0)
            api->DeleteBuffer(m_IndexBuffer);
    }
    // Clearing the names makes a second Destroy harmless, since it finds only zeros.
    Forget();
}

bool GLBlitter::IsBuilt(bool keepAlpha, bool convertToSRGB) const
{
    return m_Variants[keepAlpha ? 1 : 0][convertToSRGB ? 1 : 0].status == kBuilt;
}

// The program of the variant last prepared; 0 before any Prepare and after a failed build.
uint32_t GLBlitter::GetProgram() const
{
    return m_Current != nullptr ? m_Current->program : 0;
}
