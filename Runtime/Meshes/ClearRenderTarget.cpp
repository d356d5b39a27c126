/*
 * Clears the active render target, draws textured screen quads, and fills in shader stage values
 * and render target set-ups for other rendering code. ClearRenderTarget picks between the device's
 * own clear and ClearWithQuad, which swaps in full-screen matrices through a scope object, applies
 * one pass of the clear shader and emits a quad in immediate mode. A screen quad takes two calls:
 * FillScreenQuadChunk writes and releases a chunk, then DrawScreenQuadChunk draws that same chunk.
 * The last two functions keep no state here, but the surfaces given to
 * SetRenderTargetsFromSurfaces are changed.
 */
#include "Runtime/Meshes/ClearRenderTarget.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/GraphicsHelper.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/Shaders/PassStateOverride.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <cstring>

namespace
{
StaticVertexFormat s_ScreenQuadFormat(kScreenQuadChannels);

// The pass index is the clear flags masked to 0..7, so exactly this many passes keep it in range.
constexpr int kClearShaderPassCount = 8;
// The full-screen projection's depth range, through which the clear quad is placed at the depth
// it clears to.
constexpr float kOrthoNear = -1.0f;
constexpr float kOrthoFar = 100.0f;
constexpr float kScreenQuadDepth = 0.1f;
// The stencil test and operation of the clear shader's stencil passes.
constexpr uint8_t kStencilCompareAlways = 8;
constexpr uint8_t kStencilOpReplace = 2;

// The eye-space z at which the full-screen projection puts a fragment at the depth (0 near, 1
// far); the device maps it to its own depth range and direction as it does the depth it clears to.
float ClearQuadZ(float depth)
{
    // The clamp keeps the quad between the near and far planes, where clipping would otherwise
    // remove it.
    const float clamped = depth < 0.0f ? 0.0f : (depth > 1.0f ? 1.0f : depth);
    // The eye looks down negative z, hence the sign: depth 0 gives z = 1, depth 0.5 gives -49.5
    // and depth 1 gives -100.
    return -(kOrthoNear + clamped * (kOrthoFar - kOrthoNear));
}

struct ScreenQuadVertex
{
    float x, y, z;
    float u, v;
};
// The chunk is requested with the stride constant but filled by copying whole structs, so the two
// sizes must agree.
static_assert(sizeof(ScreenQuadVertex) == kScreenQuadStride, "screen-quad vertices are 20 bytes");

// The size of a mip level, never below 1: 1024 at level 3 is 128, and 4 at level 5 shifts to 0 and
// becomes 1. Levels outside 1..30 return the size unshifted, which keeps the shift count valid for
// an int.
int TargetSizeAtLevel(int size, int level)
{
    const int shifted = level > 0 && level < 31 ? size >> level : size;
    return shifted > 1 ? shifted : 1;
}

// The world, view and projection matrices kept while the clear quad draws with identity world
// and view matrices and the full-screen orthographic projection, and given back at the end; in
// stereo both eyes' matrices too.
class FullScreenMatricesScope
{
public:
    // The initialiser list reads the current matrices before the body overwrites them. The stereo
    // state is remembered too, so the destructor restores the eye matrices exactly when the
    // constructor saved them.
    explicit FullScreenMatricesScope(GfxDevice& device)
        : m_Device(device), m_World(device.GetWorldMatrix()), m_View(device.GetViewMatrix()),
          m_Projection(device.GetProjectionMatrix()), m_Stereo(device.IsStereoEnabled())
    {
        Matrix4x4f identity;
        identity.MakeIdentity();
        Matrix4x4f ortho;
        ortho.MakeOrtho(0.0f, 1.0f, 0.0f, 1.0f, kOrthoNear, kOrthoFar);
        device.SetProjectionMatrix(ortho);
        device.SetViewMatrix(identity);
        device.SetWorldMatrix(identity);
        if (m_Stereo)
        {
            // The save has to come before the loop, which overwrites both eyes' projection and
            // view.
            device.SaveStereoMatrices();
            for (int eye = kStereoscopicEyeLeft; eye <= kStereoscopicEyeRight; ++eye)
            {
                device.SetStereoMatrix(eye, kShaderMatProj, ortho);
                device.SetStereoMatrix(eye, kShaderMatView, identity);
            }
        }
    }
    ~FullScreenMatricesScope()
    {
        if (m_Stereo)
            m_Device.RestoreStereoMatrices();
        m_Device.SetProjectionMatrix(m_Projection);
        m_Device.SetViewMatrix(m_View);
        m_Device.SetWorldMatrix(m_World);
    }
    // A copy would restore the matrices a second time, perhaps over newer ones, so copying is
    // ruled out.
    FullScreenMatricesScope(const FullScreenMatricesScope&) = delete;
    FullScreenMatricesScope& operator=(const FullScreenMatricesScope&) = delete;

private:
    GfxDevice& m_Device;
    Matrix4x4f m_World;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
    bool m_Stereo;
};
} // namespace

void ClearRenderTarget(uint32_t clearFlags, const float color[4], int stencil, ShaderPassState& context, float depth)
{
    GfxDevice& device = GetGfxDevice();
    const GraphicsCaps& caps = GetGraphicsCaps();
    const RectInt viewport = device.GetViewport();
    const int level = device.GetRenderTargetMipLevel();
    const int width = TargetSizeAtLevel(device.GetCurrentTargetWidth(), level);
    const int height = TargetSizeAtLevel(device.GetCurrentTargetHeight(), level);
    // The viewport has to match the size of the level being rendered, not of the whole texture: a
    // 1024 by 512 target at level 1 needs a viewport of 512 by 256 at the origin.
    const bool coversTarget = caps.deviceClearHonoursViewport || (viewport.x == 0 && viewport.y == 0 &&
                                                                  viewport.width == width && viewport.height == height);
    // During single-eye rendering a device clear could reach the other eye's image as well, so the
    // quad is used.
    const bool singleStereoEye = device.IsStereoEnabled() && device.GetStereoActiveEye() != kStereoscopicEyeActiveBoth;
    if (coversTarget && !singleStereoEye && !caps.forcesQuadClears)
        device.Clear(clearFlags, color, depth, stencil);
    else
        ClearWithQuad(clearFlags, color, depth, stencil, context);
}

void ClearWithQuad(uint32_t clearFlags, const float color[4], float depth, int stencil, ShaderPassState& context)
{
    Shader* shader = GetClearShader();
    RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    // The negative test comes first because the cast to size_t would turn -1 into a huge index.
    if (runtime == nullptr || runtime->m_ActiveSubShader < 0 ||
        static_cast<size_t>(runtime->m_ActiveSubShader) >= runtime->m_SubShaders.size())
        return;
    RuntimeSubShader* subShader = runtime->m_SubShaders[static_cast<size_t>(runtime->m_ActiveSubShader)];
    if (subShader == nullptr || subShader->m_Passes.size() != kClearShaderPassCount)
        return;

    GfxDevice& device = GetGfxDevice();
    // The scope lives to the end of the function, so the old matrices return only after the quad
    // has been ended. The early returns above come before it and change no device state.
    FullScreenMatricesScope matrices(device);
    const bool applyStencil = context.GetApplyStencil();
    // This is set before Apply, which receives the context, and put back at the end.
    context.SetApplyStencil(true);
    // The passes replace the stencil with their own reference: the caller's value takes its place.
    PassStateOverride stencilValue;
    // Without the stencil bit no stencil state is created and the override goes to Apply as
    // constructed.
    if ((clearFlags & kGfxClearStencil) != 0)
    {
        StencilStateDesc desc = {};
        desc.stencilEnable = 1;
        desc.readMask = 255;
        desc.writeMask = 255;
        // The test always passes and writes the reference value. Both faces get the same setting,
        // so the quad's winding does not matter.
        desc.front = StencilFaceDesc{kStencilCompareAlways, kStencilOpReplace, 0, 0};
        desc.back = desc.front;
        stencilValue.stencil = device.CreateStencilState(desc);
        stencilValue.stencilRef = stencil;
        stencilValue.flags = kPassStateOverrideStencil;
    }
    // Flags of 5 select pass 5; bits above the lowest three are ignored in the choice.
    subShader->m_Passes[clearFlags & 7]->Apply(0, runtime->m_DefaultProperties, context, shader, nullptr, nullptr,
                                               &stencilValue);

    const bool wireframe = device.GetWireframe();
    // In wireframe only the quad's edges would be filled, leaving the inside uncleared.
    device.SetWireframe(false);
    device.BeginImmediate(kPrimitiveQuads, (1 << kShaderChannelVertex) | (1 << kShaderChannelColor));
    device.SetImmediateColor(color[0], color[1], color[2], color[3]);
    const float z = ClearQuadZ(depth);
    // The corners span 0 to 1 in x and y, the same range as the orthographic projection, so the
    // quad fills the viewport.
    device.AddImmediateVertex(0.0f, 0.0f, z);
    device.AddImmediateVertex(0.0f, 1.0f, z);
    device.AddImmediateVertex(1.0f, 1.0f, z);
    device.AddImmediateVertex(1.0f, 0.0f, z);
    device.EndImmediate();
    device.SetWireframe(wireframe);
    context.SetApplyStencil(applyStencil);
}

bool FillScreenQuadChunk(GfxDevice& device, bool flipV, const Rectf& textureRect, DynamicVBOChunkHandle& chunk)
{
    DynamicVBO* vbo = device.GetDynamicVBO();
    // The request is for four vertices and no indices. A chunk without a write pointer counts as a
    // failure too.
    if (vbo == nullptr || !vbo->GetChunk(kScreenQuadStride, 4, 0, kPrimitiveQuads, chunk) ||
        chunk.vertexWritePointer == nullptr)
        return false;
    float vLow = textureRect.y;
    float vHigh = textureRect.y + textureRect.height;
    // For a rectangle with y = 0 and height = 1, flipping gives the vertices at y = 0 a v of 1 and
    // those at y = 1 a v of 0.
    if (flipV)
    {
        const float swapped = vLow;
        vLow = vHigh;
        vHigh = swapped;
    }
    const float uLow = textureRect.x;
    const float uHigh = textureRect.x + textureRect.width;
    const ScreenQuadVertex vertices[4] = {{0.0f, 0.0f, kScreenQuadDepth, uLow, vLow},
                                          {0.0f, 1.0f, kScreenQuadDepth, uLow, vHigh},
                                          {1.0f, 1.0f, kScreenQuadDepth, uHigh, vHigh},
                                          {1.0f, 0.0f, kScreenQuadDepth, uHigh, vLow}};
    std::memcpy(chunk.vertexWritePointer, vertices, sizeof(vertices));
    // The chunk is released with the counts that were written, and has to be released before it is
    // drawn.
    vbo->ReleaseChunk(chunk, 4, 0);
    return true;
}

void DrawScreenQuadChunk(GfxDevice& device, uint32_t channels, const DynamicVBOChunkHandle& chunk)
{
    DynamicVBO* vbo = device.GetDynamicVBO();
    MeshVertexFormat* format = s_ScreenQuadFormat.GetVertexFormat();
    // Without a dynamic VBO or a vertex format nothing is drawn and the caller is not told.
    if (vbo == nullptr || format == nullptr)
        return;
    vbo->DrawChunk(chunk, channels, format->GetChannelMask(),
                   format->GetDeclarationForChannels(channels, nullptr, false), nullptr, 0);
}

void WriteShaderStageParams(dynamic_array<uint8_t>& commandBuffer, GpuProgram* programs[kGfxShaderStageCount],
                            const GpuProgramParamLayout* layouts[kGfxShaderStageCount],
                            const uint8_t* values[kGfxShaderStageCount],
                            ShaderSubProgram* const stages[kGfxShaderStageCount], const ShaderPropertySheet* sheet,
                            const ShaderPropertySheet* extra)
{
    size_t offsets[kGfxShaderStageCount];
    GraphicsHelper::PrepareShaderParameters(commandBuffer, programs, layouts, offsets, stages, sheet, extra);
    // An offset of SIZE_MAX marks a stage without values.
    for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
        values[stage] = offsets[stage] != SIZE_MAX ? commandBuffer.data() + offsets[stage] : nullptr;
}

void SetRenderTargetsFromSurfaces(GfxDevice& device, int colorCount, RenderSurfaceBase* const* colors,
                                  RenderSurfaceBase* depth, int mipLevel, int cubeFace, int depthSlice, uint32_t flags)
{
    RenderTargetSetup setup;
    // Zeroing gives unused slots, null colours and a missing depth surface null pointers and zero
    // actions.
    std::memset(&setup, 0, sizeof(setup));
    int count = colorCount < 0 ? 0 : colorCount;
    // The set-up is filled for at most eight colours; extra surfaces are reported and keep their
    // pending actions.
    if (count > 8)
    {
        ErrorStringMsg("SetRenderTargetsFromSurfaces: %d colour surfaces, at most 8 are set.", colorCount);
        count = 8;
    }
    setup.colorCount = count;
    for (int i = 0; i < count; ++i)
    {
        RenderSurfaceBase* surface = colors[i];
        setup.color[i] = surface;
        // A null colour keeps its slot, so the surfaces after it stay at their own target index.
        if (surface == nullptr)
            continue;
        setup.colorLoadAction[i] = surface->loadAction;
        setup.colorStoreAction[i] = surface->storeAction;
        // The actions are used once: setting the same surface again without new ones passes zeros.
        surface->loadAction = 0;
        surface->storeAction = 0;
    }
    if (depth != nullptr)
    {
        setup.depth = depth;
        setup.depthLoadAction = depth->loadAction;
        setup.depthStoreAction = depth->storeAction;
        depth->loadAction = 0;
        depth->storeAction = 0;
    }
    setup.mipLevel = mipLevel;
    setup.cubemapFace = cubeFace;
    setup.depthSlice = depthSlice;
    setup.flags = flags;
    device.SetRenderTargets(setup);
}
