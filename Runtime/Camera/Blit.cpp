/*
 * Copies a texture onto a render target by drawing one full-screen quad, and supplies the built-in
 * materials and temporary textures for such work. Blit picks a cached copy material and passes it
 * to BlitMaterial, which holds the material's shared data while BlitWithSharedMaterial draws. That
 * function binds the target, writes the quad into the dynamic vertex buffer and draws it once for
 * each pass that applies. The material cache is static, starts empty and refills on demand. A
 * destination bound by a blit stays the active render target afterwards.
 */
#include "Runtime/Camera/Blit.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Camera/CameraMath.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include <cstdio>
#include <utility>

namespace
{
// Indexed by material kind, in the same order as the resource names below; an entry added to one
// needs its partner in the other.
const char* const kBlitShaderNames[kBlitMaterialKindCount] = {"Hidden/BlitCopy", "Hidden/VR/BlitTexArraySlice",
                                                              "Hidden/BlitCopyDepth", "Hidden/ConvertTexture"};
// Where the built-in resources keep them.
const char* const kBlitShaderResources[kBlitMaterialKindCount] = {
    "Internal-BlitCopy.shader", "Internal-BlitTexArraySlice.shader", "Internal-BlitCopyDepth.shader",
    "Internal-ConvertTexture.shader"};

// Instance ids rather than pointers: a material destroyed behind the cache's back is made again.
int32_t s_BlitMaterials[kBlitMaterialKindCount] = {};

// Position and first texture coordinates, 20 bytes a vertex.
constexpr uint32_t kBlitChannels = (1u << 0) | (1u << 3);
// Must match kBlitChannels in order and size: three floats of position and two of texture
// coordinates make 5 * 4 = 20 bytes.
struct BlitVertex
{
    float x, y, z;
    float u, v;
};
StaticVertexFormat s_BlitVertexFormat(kBlitChannels);

struct BlitPropertyNames
{
    int32_t mainTex, mainTexST, mainTexTexelSize, mainTexHDR;
    int32_t depthScaleOffsets[4];
};

const BlitPropertyNames& GetBlitPropertyNames()
{
    static const BlitPropertyNames names = {FastPropertyName::FromName("_MainTex"),
                                            FastPropertyName::FromName("_MainTex_ST"),
                                            FastPropertyName::FromName("_MainTex_TexelSize"),
                                            FastPropertyName::FromName("_MainTex_HDR"),
                                            {FastPropertyName::FromName("_CameraDepthTexture_ST"),
                                             FastPropertyName::FromName("_CameraDepthNormalsTexture_ST"),
                                             FastPropertyName::FromName("_LastCameraDepthTexture_ST"),
                                             FastPropertyName::FromName("_LastCameraDepthNormalsTexture_ST")}};
    return names;
}

bool IsMultisampled(const RenderTexture* texture)
{
    return texture != nullptr && texture->GetAntiAliasing() > 1;
}

// Restores the wireframe flag and the single-pass stereo mode a blit found on the device.
class BlitDeviceStateScope
{
public:
    // Wireframe goes off at once, or only the quad's edges would be drawn. The stereo mode is just
    // remembered, so that the destructor can undo a change made while the blit runs.
    explicit BlitDeviceStateScope(GfxDevice& device)
        : m_Device(device), m_Wireframe(device.GetWireframe()), m_StereoMode(device.GetStereoMode())
    {
        if (m_Wireframe)
            m_Device.SetWireframe(false);
    }
    ~BlitDeviceStateScope()
    {
        // Runs on every way out of the blit, including the early return when there is no vertex
        // chunk. The mode is set only if it has changed.
        if (m_Device.GetStereoMode() != m_StereoMode)
            m_Device.SetStereoMode(m_StereoMode);
        if (m_Wireframe)
            m_Device.SetWireframe(true);
    }
    BlitDeviceStateScope(const BlitDeviceStateScope&) = delete;
    BlitDeviceStateScope& operator=(const BlitDeviceStateScope&) = delete;

private:
    GfxDevice& m_Device;
    bool m_Wireframe;
    int m_StereoMode;
};

// The quad in the dynamic VBO, its V range reversed for a flipped source; false when there is no
// room.
bool WriteBlitQuad(DynamicVBO& vbo, const Texture* source, DynamicVBOChunkHandle& chunk)
{
    if (!vbo.GetChunk(sizeof(BlitVertex), 4, 0, kPrimitiveQuads, chunk))
        return false;
    float u1 = 1.0f, v1 = 1.0f;
    // An image padded inside a larger GPU texture covers only part of it.
    if (source != nullptr && source->GetUsageMode() == 6 && source->GetGPUWidth() > 0 && source->GetGPUHeight() > 0)
    {
        // A 100 x 50 image in a 128 x 64 texture gives u1 = 100 / 128 = 0.78125 and v1 = 50 / 64 =
        // 0.78125, so the padding is not drawn.
        u1 = float(source->GetDataWidth()) / float(source->GetGPUWidth());
        v1 = float(source->GetDataHeight()) / float(source->GetGPUHeight());
    }
    float v0 = 0.0f;
    // A negative texel height marks a flipped source. The swap comes after the padding step so
    // that it reverses the used range: 0 to 0.78125 becomes 0.78125 to 0.
    if (source != nullptr && source->GetTexelSizeY() < 0.0f)
        std::swap(v0, v1);
    BlitVertex* vertices = static_cast<BlitVertex*>(chunk.vertexWritePointer);
    // The corners go round the quad in order, as a quad primitive needs. A depth of 0.1 lies
    // inside the -1 to 100 range of the caller's projection.
    vertices[0] = {0.0f, 0.0f, 0.1f, 0.0f, v0};
    vertices[1] = {0.0f, 1.0f, 0.1f, 0.0f, v1};
    vertices[2] = {1.0f, 1.0f, 0.1f, u1, v1};
    vertices[3] = {1.0f, 0.0f, 0.1f, u1, v0};
    vbo.ReleaseChunk(chunk, 4, 0);
    return true;
}

// Dimensions without slices get 0, so a caller may pass any slice for a plain 2D or cube target.
int DepthSliceFor(const RenderTexture* destination, int depthSlice)
{
    if (destination == nullptr)
        return 0;
    const int dimension = destination->GetDimension();
    return dimension == kTexDim3D || dimension == kTexDim2DArray || dimension == kTexDimCubeArray ? depthSlice : 0;
}
} // namespace

Shader* FindBuiltinShader(const char* shaderName, const char* resourceName)
{
    if (Shader* shader = FindShaderByName(shaderName))
        return shader;
    // The shader name map lists no built-in resource; a player finds them in their own file.
    const BuiltinResourceTable* table = GetBuiltinResourceTable();
    // Null is the answer both before the table is ready and when the resource is absent, so a
    // caller can simply try again later.
    if (table == nullptr || !table->IsReady())
        return nullptr;
    const int32_t id = table->FindInstanceId(Shader::GetTypeStatic(), resourceName);
    Object* object = id != 0 ? table->Resolve(id) : nullptr;
    return object != nullptr && object->Is<Shader>() ? static_cast<Shader*>(object) : nullptr;
}

const char* GetBlitShaderName(int kind)
{
    return kind >= 0 && kind < kBlitMaterialKindCount ? kBlitShaderNames[kind] : nullptr;
}

Material* GetBlitMaterial(int kind)
{
    if (kind < 0 || kind >= kBlitMaterialKindCount)
        return nullptr;
    // An id of 0 means that nothing is cached. The type is tested as well, since an id that
    // resolves does not by itself prove that the object is a material.
    if (s_BlitMaterials[kind] != 0)
    {
        Object* cached = Object::IDToPointer(s_BlitMaterials[kind]);
        if (cached != nullptr && cached->Is<Material>())
            return static_cast<Material*>(cached);
        s_BlitMaterials[kind] = 0;
    }
    Shader* shader = FindBuiltinShader(kBlitShaderNames[kind], kBlitShaderResources[kind]);
    // The failure is not cached: each later call looks for the shader again.
    if (shader == nullptr)
    {
        ErrorString("Unable to blit. Shader is not yet initialized!");
        return nullptr;
    }
    Material* material = Material::NewForShader(shader, Material::kDefaultMaterialHideFlags);
    if (material != nullptr)
        s_BlitMaterials[kind] = material->GetInstanceID();
    return material;
}

// Only the ids are dropped; the materials themselves are not destroyed here. The next
// GetBlitMaterial call for a kind makes a new one.
void ForgetBlitMaterials()
{
    for (int32_t& material : s_BlitMaterials)
        material = 0;
}

void Blit(ShaderPassState& passState, Texture* source, RenderTexture* destination, int depthSlice,
          const Vector2f& scale, const Vector2f& offset, bool keep)
{
    // With no source, the current target is copied straight into the destination, without a
    // material or a quad, and scale, offset, slice and keep are ignored. The area is the whole
    // destination, or the current camera's pixel rectangle while that camera renders.
    if (source == nullptr && destination != nullptr)
    {
        Rectf rect(0.0f, 0.0f, float(destination->GetWidth()), float(destination->GetHeight()));
        const CameraRenderManager* manager = GetCameraRenderManager();
        const Camera* camera = manager != nullptr ? manager->GetCurrentCamera() : nullptr;
        if (camera != nullptr && camera->IsRendering())
            rect = camera->GetPixelRect();
        const RectInt pixels = ToRectInt(rect);
        RenderTexture::CopyFromCurrentTarget(*destination, pixels.x, pixels.y, pixels.width, pixels.height);
        return;
    }
    // Also catches a null source with a null destination, so source is known to be non-null below.
    if (source == static_cast<Texture*>(destination))
        return;
    Material* material = GetBlitMaterial(source->HasDepthFormat() ? kBlitMaterialCopyDepth : kBlitMaterialCopy);
    if (material == nullptr)
        return;
    const uint32_t flags = keep ? (kBlitSetRenderTarget | kBlitKeepViewport) : kBlitSetRenderTarget;
    BlitMaterial(passState, source, destination, depthSlice, *material, -1, flags, -1, scale, offset);
}

void BlitMaterial(ShaderPassState& passState, Texture* source, RenderTexture* destination, int depthSlice,
                  Material& material, int pass, uint32_t flags, int cubeFace, const Vector2f& scale,
                  const Vector2f& offset)
{
    if (material.HasProperty(GetBlitPropertyNames().mainTex))
        flags |= kBlitSetMainTexture;
    SharedMaterialData* data = material.GetSharedMaterialDataRef();
    if (data == nullptr)
        return;
    BlitWithSharedMaterial(passState, source, destination, depthSlice, *data, material.GetName(), material.GetShader(),
                           pass, flags, cubeFace, scale, offset);
    // Pairs with GetSharedMaterialDataRef above; the data has to stay alive until the draw has
    // returned.
    data->Release();
}

void BlitWithSharedMaterial(ShaderPassState& passState, Texture* source, RenderTexture* destination, int depthSlice,
                            const SharedMaterialData& material, const char* materialName, Shader* shader, int pass,
                            uint32_t flags, int cubeFace, const Vector2f& scale, const Vector2f& offset)
{
    RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    // Only the first subshader is used. A missing shader or an empty one gives zero passes, which
    // the checks below turn into a return.
    const RuntimeSubShader* subShader =
        runtime != nullptr && !runtime->m_SubShaders.empty() ? runtime->m_SubShaders[0] : nullptr;
    const int passCount = subShader != nullptr ? int(subShader->m_Passes.size()) : 0;
    // Checked before the device, so a bad pass is reported even without one. With no passes at
    // all, pass 0 logs this error while -1 returns quietly.
    if (pass != -1 && (pass < 0 || pass >= passCount))
    {
        char message[512];
        std::snprintf(message, sizeof(message),
                      "Invalid pass number (%d) for Graphics.Blit (Material \"%s\" with %d passes)", pass,
                      materialName != nullptr ? materialName : "", passCount);
        ErrorString(message);
        return;
    }
    if (passCount == 0 || !IsGfxDevicePresent())
        return;
    // -1 means all passes. With three passes the range is 0 up to 3, while pass 2 gives 2 up to 3,
    // the end not included.
    const int firstPass = pass == -1 ? 0 : pass;
    const int endPass = pass == -1 ? passCount : pass + 1;

    GfxDevice& device = GetGfxDevice();
    DeviceMatricesScope matrices;
    BlitDeviceStateScope deviceState(device);
    SetFullScreenOrthoProjection(-1.0f, 100.0f);

    // Read before SetActive replaces it: when the target being left is multisampled, the bind
    // happens even if the caller did not ask for it, and carries the resolve flag.
    RenderTexture* active = RenderTexture::GetActive();
    const bool activeMultisampled = IsMultisampled(active);
    // Random-write targets are bound with the render targets, so a blit while any are bound
    // binds its destination afresh.
    if ((flags & kBlitSetRenderTarget) != 0 || activeMultisampled || device.HasRandomWriteTargets())
    {
        uint32_t targetFlags = (flags & kBlitKeepViewport) != 0 ? uint32_t(kRTActiveKeepViewport) : 0u;
        if (activeMultisampled)
            targetFlags |= kRTActiveResolveAlways;
        // A device may reset its viewport with its targets; a kept viewport is put back.
        const RectInt viewport = device.GetViewport();
        RenderTexture::SetActive(destination, 0, cubeFace, DepthSliceFor(destination, depthSlice), targetFlags);
        if ((flags & kBlitKeepViewport) != 0)
            device.SetViewport(viewport);
    }

    DynamicVBO* vbo = device.GetDynamicVBO();
    DynamicVBOChunkHandle chunk;
    if (vbo == nullptr || !WriteBlitQuad(*vbo, source, chunk))
        return;

    const BlitPropertyNames& names = GetBlitPropertyNames();
    // The source goes into a temporary property sheet and not into the material, whose data is
    // shared and const here.
    ShaderPropertySheet* properties = VIREL_NEW(ShaderPropertySheet, kMemTempAlloc)(kMemTempAlloc);
    properties->ReserveProperties(8);
    properties->ReserveData(160);
    if ((flags & kBlitSetMainTexture) != 0 && source != nullptr)
    {
        properties->SetTextureFromID(names.mainTex, source->GetTextureID(), source->GetDimension(), 0);
        // A shader that applies this as uv * xy + zw turns v into 1 - v for a scale of (1, -1) and
        // an offset of (0, 1), which flips the image.
        const float scaleOffset[4] = {scale.x, scale.y, offset.x, offset.y};
        properties->SetVector(names.mainTexST, scaleOffset, 0);
    }
    // Without a stereo device every eye covers the whole texture.
    const float eyeScaleOffset[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    for (int32_t name : names.depthScaleOffsets)
        properties->SetVector(name, eyeScaleOffset, 0);

    for (int i = firstPass; i < endPass; ++i)
    {
        const int32_t channels = Material::ApplySharedMaterialDataPass(
            material, passState, shader, *subShader->m_Passes[i], nullptr, nullptr, nullptr);
        // Skips this pass without ending the loop, so later passes still draw.
        if (channels == -1)
            continue;
        // Comes after the pass is applied, so that the source texture is set last and not replaced
        // by the material's own.
        device.ApplyShaderProperties(*properties);
        // The channels can differ from pass to pass, so the declaration is looked up each time,
        // while the same chunk serves them all.
        VertexDeclaration* declaration =
            s_BlitVertexFormat.GetVertexFormat()->GetDeclarationForChannels(uint32_t(channels), nullptr, true);
        vbo->DrawChunk(chunk, uint32_t(channels), kBlitChannels, declaration, nullptr, 0);
    }
    properties->Release();
}

int GetCameraColorFormat(bool hdr)
{
    return hdr ? kRTFormatDefaultHDR : kRTFormatDefault;
}

namespace
{
RenderTexture* NameImageEffectsTemp(RenderTexture* texture)
{
    if (texture == nullptr)
        return nullptr;
    texture->SetTexelSizeYSign(true);
    texture->SetName("ImageEffects Temp");
    return texture;
}
} // namespace

// Size, volume depth, dimension and eye usage follow the given texture, but antialiasing is fixed
// at 1, the depth format at 0, and the colour format depends on hdr alone. Returns null without a
// pool.
RenderTexture* AcquireImageEffectsTemp(const RenderTexture& like, bool hdr, bool sRGB)
{
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    if (pool == nullptr)
        return nullptr;
    RenderTextureDesc desc;
    desc.width = like.GetWidth();
    desc.height = like.GetHeight();
    desc.antiAliasing = 1;
    desc.volumeDepth = like.GetVolumeDepth();
    desc.colorFormat = GetCameraColorFormat(hdr);
    desc.depthFormat = 0;
    desc.dimension = like.GetDimension();
    desc.eyeUsage = like.GetEyeUsage();
    desc.flags = like.GetFlags();
    // Set or cleared explicitly, since the copied flags may already carry the sRGB bit; the other
    // flags pass through.
    desc.flags = sRGB ? (desc.flags | RenderTexture::kFlagSRGB) : (desc.flags & ~uint32_t(RenderTexture::kFlagSRGB));
    return NameImageEffectsTemp(pool->AcquireDesc(desc));
}

RenderTexture* AcquireCameraImageEffectsTemp(bool hdr)
{
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    if (pool == nullptr)
        return nullptr;
    return NameImageEffectsTemp(pool->AcquireSimple(-1, -1, 0, GetCameraColorFormat(hdr)));
}

// Null stands for the back buffer, whose contents are not discarded but whose depth surface still
// gets the hint. A texture that cannot be created ends the call early.
void DiscardTargetContents(RenderTexture* texture)
{
    if (texture != nullptr && RenderTexture::EnsureCreated(texture) == nullptr)
        return;
    if (!IsGfxDevicePresent())
        return;
    if (texture != nullptr)
        RenderTexture::DiscardContents(texture, true, false);
    GfxDevice& device = GetGfxDevice();
    RenderSurfaceBase* depth = texture != nullptr ? texture->GetDepthSurface() : device.GetBackBufferDepthSurface();
    if (depth != nullptr)
        device.ReleaseDepthSurfaceHint(depth, 0);
}

// IsMultisampled is false for null, so the surfaces can be read below without another test.
// Textures without multisampling are left as they are.
void SetResolveFlag(RenderTexture* texture, bool resolve)
{
    if (!IsMultisampled(texture) || !IsGfxDevicePresent())
        return;
    GfxDevice& device = GetGfxDevice();
    for (RenderSurfaceBase* surface : {texture->GetColorSurface(), texture->GetDepthSurface()})
        if (surface != nullptr)
            device.SetRenderSurfaceBackendValue(surface, resolve ? 4 : 0);
}
