/*
 * Draws a GI texture of a selected system over the camera's picture, with the renderer's bounds
 * and its UV layout in wireframe. The camera overlay calls GIDebugView::Draw, which may step to
 * another renderer, rebuilds the texture when its hash has changed, and then draws the bounds and
 * the texture. BuildGIDebugTexture takes the texels from the system's stored data, from the
 * solver's input lighting or from the output atlas, and joins the chunk systems of a terrain into
 * one image. The view owns the texture it shows, while the three debug materials are shared by all
 * drawing here and last until ForgetGIDebugMaterials. Drawing needs a graphics device, and a
 * missing shader drops just the part that uses it.
 */
#include "Runtime/RealtimeGI/GIDebugView.h"

#include "Kits/Enlighten/UpdateManager.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Hash/SpookyHash.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Math/Half.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GI/EnlightenSceneMapping.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TexelAccess.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/RealtimeGI/EnlightenRuntimeManager.h"
#include "Runtime/RealtimeGI/GIMetaPass.h"
#include "Runtime/RealtimeGI/GISystemTextures.h"
#include "Runtime/RealtimeGI/HLRTManager.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The single view, made by CreateGIDebugView and freed by DestroyGIDebugView; null outside that
// span.
GIDebugView* g_DebugView = nullptr;

// Keeps an instance id instead of a pointer, so a material destroyed elsewhere resolves to null
// and is not left dangling. It is not made again until ForgetGIDebugMaterials resets the entry.
struct DebugMaterialCache
{
    int32_t material = 0;
    bool tried = false;
};
DebugMaterialCache g_TextureView, g_Color, g_UVLayout;

// A translucent light blue, shared by the UV wireframe and the bounds box.
const ColorRGBA kLayoutColour(125.0f / 255.0f, 176.0f / 255.0f, 250.0f / 255.0f, 95.0f / 255.0f);

// A material made once from its shader name; null for good when the shader is missing.
Material* DebugMaterial(const char* shaderName, DebugMaterialCache& cache)
{
    if (!cache.tried)
    {
        // Set before the lookup, so that a failure counts as well and the shader is not searched
        // for again at each draw.
        cache.tried = true;
        if (Shader* shader = FindShaderByName(shaderName))
            if (Material* material = Material::NewForShader(shader, 61))
                cache.material = material->GetInstanceID();
    }
    // The id is resolved on every call and the type checked before the cast, because the object
    // may have gone since the last draw.
    Object* object = cache.material != 0 ? Object::IDToPointer(cache.material) : nullptr;
    return object != nullptr && object->Is<Material>() ? static_cast<Material*>(object) : nullptr;
}

Material* TextureViewMaterial()
{
    return DebugMaterial("Hidden/GIDebug/TextureUV", g_TextureView);
}
Material* ColorMaterial()
{
    return DebugMaterial("Unlit/Color", g_Color);
}
Material* UVLayoutMaterial()
{
    return DebugMaterial("Hidden/GIDebug/UV1sAsPositions", g_UVLayout);
}

int32_t PropertyId(const char* name)
{
    return FastPropertyName::FromName(name);
}

ShaderPassState* PassState()
{
    return GetGlobalShaderPassState();
}

// Makes the colour material current and returns what SetPass gives, or -1 when the material or
// pass state is absent. Callers draw only on a result of 0 or more; otherwise whatever material
// was current before would be used.
int SetColorMaterial(const ColorRGBA& colour)
{
    Material* material = ColorMaterial();
    ShaderPassState* state = PassState();
    if (material == nullptr || state == nullptr)
        return -1;
    static const int32_t s_Color = PropertyId("_Color");
    material->SetColor(s_Color, colour);
    return material->SetPass(0, *state, 0);
}

// Binds the texture with the decode settings of its kind. The result follows the same convention
// as SetColorMaterial: negative means do not draw.
int SetTextureViewMaterial(Texture2D* texture, int kind, const Vector4f& scaleOffset)
{
    Material* material = TextureViewMaterial();
    ShaderPassState* state = PassState();
    if (material == nullptr || state == nullptr || !IsGfxDevicePresent())
        return -1;
    static const int32_t s_MainTex = PropertyId("_MainTex");
    static const int32_t s_StaticUV1 = PropertyId("_StaticUV1");
    static const int32_t s_Decode = PropertyId("_Decode_HDR");
    static const int32_t s_Linear = PropertyId("_ConvertToLinearSpace");
    const GIDebugTextureSettings settings = GetGIDebugTextureSettings(
        kind, GetGraphicsCaps().supportsTextureFormat[kTexFormatRGB9e5Float], GetActiveColorSpace());
    material->SetTexture(s_MainTex, texture);
    material->SetFloat(s_StaticUV1, settings.staticUV1);
    material->SetVector(s_Decode, settings.decodeHDR);
    material->SetFloat(s_Linear, settings.convertToLinearSpace);
    BuiltinShaderParams& builtins = GetGfxDevice().GetBuiltinParams();
    // Both lightmap transforms get the same value, so the placement does not depend on which of
    // them the shader reads. A name without a built-in slot gives a negative index and is skipped.
    for (const char* name : {"virel_LightmapST", "virel_DynamicLightmapST"})
        if (const int index = BuiltinVector(name); index >= 0)
            builtins.vectors[index] = scaleOffset;
    return material->SetPass(0, *state, 0);
}

// Prepares the shader that draws a mesh by its lightmap coordinates. UV set 0 selects the static
// coordinates through _StaticUV1, any other set the dynamic ones. The scale-offset written here
// replaces the one SetTextureViewMaterial left, so the texture quad has to be drawn first.
int SetUVLayoutMaterial(const ColorRGBA& colour, const Vector4f& scaleOffset, int uvSet)
{
    Material* material = UVLayoutMaterial();
    ShaderPassState* state = PassState();
    if (material == nullptr || state == nullptr || !IsGfxDevicePresent())
        return -1;
    static const int32_t s_Color = PropertyId("_Color");
    static const int32_t s_StaticUV1 = PropertyId("_StaticUV1");
    material->SetColor(s_Color, colour);
    material->SetFloat(s_StaticUV1, uvSet == 0 ? 1.0f : 0.0f);
    BuiltinShaderParams& builtins = GetGfxDevice().GetBuiltinParams();
    for (const char* name : {"virel_LightmapST", "virel_DynamicLightmapST"})
        if (const int index = BuiltinVector(name); index >= 0)
            builtins.vectors[index] = scaleOffset;
    return material->SetPass(0, *state, 0);
}

// Covers 0..1 in both directions, leaving position and size on screen to the viewport. The v
// coordinate is flipped: corner (0, 0) samples v = 1 and corner (0, 1) samples v = 0. With
// DrawGIDebugTexture's projection, where y = 0 is the top, this puts v = 0 at the bottom.
void DrawUnitQuad(GfxDevice& device)
{
    device.BeginImmediate(kPrimitiveQuads, (1 << kShaderChannelVertex) | (1 << kShaderChannelTexCoord0));
    const float corners[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (const auto& c : corners)
    {
        device.SetImmediateTexCoord(0, c[0], 1.0f - c[1], 0.0f);
        device.AddImmediateVertex(c[0], c[1], 0.0f);
    }
    device.EndImmediate();
}

// Draws the renderer's mesh flat, by its UVs, into whatever viewport is set; DrawGIDebugTexture
// calls it while the texture's viewport is still in place so that the two line up. A negative set,
// or a renderer that is not a MeshRenderer, draws nothing.
void DrawUVLayout(GfxDevice& device, Renderer& renderer, int uvSet)
{
    if (uvSet < 0 || !renderer.Is<MeshRenderer>())
        return;
    MeshRenderer& meshRenderer = static_cast<MeshRenderer&>(renderer);
    const int channels = SetUVLayoutMaterial(kLayoutColour, GetGIDebugUVLayoutScaleOffset(renderer, uvSet), uvSet);
    Mesh* mesh = meshRenderer.GetCachedMesh();
    if (channels < 0 || mesh == nullptr)
        return;
    // The early returns all come before this point, so wireframe mode cannot be left on for later
    // drawing.
    device.SetWireframe(true);
    // Goes by material slot and asks the renderer which submesh the slot stands for, since the two
    // numbers need not agree.
    for (int slot = 0; slot < meshRenderer.GetMaterialCount(); ++slot)
        DrawMeshSubset(uint32_t(channels), *mesh, uint32_t(meshRenderer.GetSubMeshIndexForMaterial(slot)),
                       meshRenderer.GetCachedAdditionalStreamsMesh());
    device.SetWireframe(false);
}

// The rectangle (x, y, w, h) of one texture decoded into the top left of another, as 32-bit
// float colours into an RGBAFloat texture and as 8-bit colours into any other (an RGBA32 one),
// clipped to both. A source format that cannot be read is logged and leaves the texels zero.
void CopyRectAsColours(const Texture2D& source, int x, int y, int width, int height, Texture2D& destination)
{
    const uint8_t* from = source.GetRawImageData();
    uint8_t* to = destination.GetRawImageDataForWrite();
    const int destinationWidth = destination.GetDataWidth();
    // Clips to both images. With a source 256 wide, x = 250 and a wanted width of 16, 6 columns
    // remain. A start beyond the source gives a width or height of 0 or less, and a negative start
    // is refused by the test below before anything is read.
    width = std::min(width, std::min(destinationWidth, source.GetDataWidth() - x));
    height = std::min(height, std::min(destination.GetDataHeight(), source.GetDataHeight() - y));
    if (from == nullptr || to == nullptr || x < 0 || y < 0 || width <= 0 || height <= 0)
        return;
    const bool floats = destination.GetTextureFormat() == kTexFormatRGBAFloat;
    const size_t texel = floats ? sizeof(ColorRGBA) : sizeof(ColorRGBA32);
    // Texel size follows the destination format, 16 bytes for floats and 4 otherwise. The rows
    // about to be written must fit its storage, or the copy below would run past the end.
    if (destination.GetRawImageDataSize() < size_t(destinationWidth) * size_t(height) * texel)
        return;
    const size_t count = size_t(width) * size_t(height);
    dynamic_array<ColorRGBA> floatColours(kMemTempAlloc);
    dynamic_array<ColorRGBA32> byteColours(kMemTempAlloc);
    const uint8_t* colours = nullptr;
    bool read = false;
    if (floats)
    {
        // May stay uninitialized, because the rows are copied out only when the read succeeded.
        floatColours.resize_uninitialized(count);
        read = GetImagePixels(from, source.GetDataWidth(), source.GetDataHeight(), source.GetTextureFormat(), x, y,
                              width, height, floatColours.data());
        colours = reinterpret_cast<const uint8_t*>(floatColours.data());
    }
    else
    {
        byteColours.resize_uninitialized(count);
        read = GetImagePixels32(from, source.GetDataWidth(), source.GetDataHeight(), source.GetTextureFormat(), x, y,
                                width, height, byteColours.data());
        colours = reinterpret_cast<const uint8_t*>(byteColours.data());
    }
    // The decoded rows are packed at the clipped width while the destination's rows are
    // destinationWidth apart, so the two offsets advance differently and the rows cannot be copied
    // as one block.
    for (int row = 0; read && row < height; ++row)
        memcpy(to + size_t(row) * size_t(destinationWidth) * texel, colours + size_t(row) * size_t(width) * texel,
               size_t(width) * texel);
}
} // namespace

// Fits the texture into the screen less a 5 pixel margin on each side, keeping its proportions. On
// a 1920 x 1080 screen at scale 1, the space is 1910 x 1070: a 64 x 32 texture has aspect 0.5 and
// becomes 1910 x 955, while a square one is limited by height to 1070 x 1070. A scale of 0 or less
// keeps the texture's own size.
GIDebugLayout ComputeGIDebugLayout(int width, int height, int screenWidth, int screenHeight, float scale)
{
    int w = width, h = height;
    if (scale > 0.0f && width > 0 && height > 0)
    {
        const int availableWidth = int((float(screenWidth) - 10.0f + 0.5f) * scale);
        const int availableHeight = int((float(screenHeight) - 10.0f + 0.5f) * scale);
        const float aspect = float(height) / float(width);
        // The height is chosen first, as the smaller of the space available and what full width
        // would need; the width is then derived from it, so neither side overruns.
        h = std::min(availableHeight, int(aspect * float(availableWidth)));
        w = int(float(h) / aspect);
    }
    GIDebugLayout layout;
    // The frame starts one pixel further out and is two pixels larger each way, so a border one
    // pixel wide shows once the texture is drawn over it. It is white for a fitted texture and
    // amber for one at its own size.
    layout.texture = RectInt{5, 5, w, h};
    layout.frame = RectInt{4, 4, w + 2, h + 2};
    layout.frameColour = scale > 0.0f ? ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f)
                                      : ColorRGBA(242.0f / 255.0f, 184.0f / 255.0f, 68.0f / 255.0f, 1.0f);
    return layout;
}

// Gives the transform from a mesh's UVs to the shown texture: the static lightmap's for set 0, the
// realtime one's for set 1, and identity for any other set.
Vector4f GetGIDebugUVLayoutScaleOffset(const Renderer& renderer, int uvSet)
{
    const Vector4f identity(1.0f, 1.0f, 0.0f, 0.0f);
    if (uvSet == 0)
    {
        // A statically batched mesh carries its lightmap coordinates already placed in the
        // lightmap: applying the renderer's tiling again would draw the layout somewhere else.
        return renderer.GetStaticBatchInfo().subMeshCount != 0 ? identity : renderer.GetLightmapTilingOffset();
    }
    if (uvSet != 1)
        return identity;
    const LightmapSettings* settings = GetLightmapSettings();
    // A renderer without an entry in the scene mapping, or a scene without lightmap settings,
    // falls back to identity and the layout spans the whole texture.
    const EnlightenRendererInformation* entry =
        settings != nullptr ? settings->GetEnlightenSceneMapping().GetRendererInformation(renderer.GetInstanceID())
                            : nullptr;
    return entry != nullptr ? EnlightenSceneMapping::GetDynamicLightmapScaleOffset(&renderer, *entry) : identity;
}

// Chooses how the view shader reads a kind. The values in each return are, in order, staticUV1,
// decodeHDR and convertToLinearSpace, and must keep that order. Baked kinds use the static
// coordinates. Conversion to linear is asked for only with emission and irradiance, and only in
// colour space 0.
GIDebugTextureSettings GetGIDebugTextureSettings(int kind, bool supportsRGB9e5, int colorSpace)
{
    const Vector4f plain(-1.0f, 1.0f, 0.0f, 0.0f);
    const float gammaToLinear = colorSpace == 0 ? 1.0f : 0.0f;
    switch (kind)
    {
    case kGITextureEmissive:
        return {0.0f, plain, gammaToLinear};
    case kGITextureIrradiance:
        // Irradiance needs different decode values when the device cannot sample RGB9e5.
        return {0.0f, supportsRGB9e5 ? plain : Vector4f(5.0f, 1.0f, 0.0f, 0.0f), gammaToLinear};
    case kGITextureBaked:
    {
        const LightmapSettings* settings = GetLightmapSettings();
        return {1.0f, settings != nullptr ? settings->GetBakedLightmapDecodeValues() : plain, 0.0f};
    }
    case kGITextureBakedDirectional:
    case 8:
    case kGITextureBakedAlbedo:
    case kGITextureBakedEmissive:
    case kGITextureBakedCharting:
    case kGITextureBakedTexelValidity:
        return {1.0f, plain, 0.0f};
    // Albedo, directionality and the input workspace end up here: realtime coordinates, no
    // decoding and no conversion.
    default:
        return {0.0f, plain, 0.0f};
    }
}

// Draws in layers: the frame, the texture over it, then the UV layout on top. The viewport and the
// three matrices are saved first and put back at the end, and nothing returns in between, so the
// camera's later drawing sees them unchanged. A null texture or missing device does nothing.
void DrawGIDebugTexture(Texture2D* texture, int uvSet, Renderer* renderer, int kind, float scale)
{
    if (texture == nullptr || !IsGfxDevicePresent())
        return;
    GfxDevice& device = GetGfxDevice();
    const RectInt savedViewport = device.GetViewport();
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedProjection = device.GetProjectionMatrix();

    // The viewport's size stands in when no screen size hook is installed.
    int screenWidth = savedViewport.width, screenHeight = savedViewport.height;
    if (const auto getScreenSize = GetRenderTextureScreenHooks().getScreenSize)
        getScreenSize(screenWidth, screenHeight);
    const GIDebugLayout layout =
        ComputeGIDebugLayout(texture->GetDataWidth(), texture->GetDataHeight(), screenWidth, screenHeight, scale);
    Matrix4x4f projection;
    // Maps 0..1 to the whole viewport with y running downwards, matching the corners of
    // DrawUnitQuad.
    projection.MakeOrtho(0.0f, 1.0f, 1.0f, 0.0f, -1.0f, 1.0f);
    device.SetProjectionMatrix(projection);
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetWorldMatrix(Matrix4x4f::identity);

    if (SetColorMaterial(layout.frameColour) >= 0)
    {
        device.SetViewport(layout.frame);
        DrawUnitQuad(device);
    }
    bool drawn = false;
    if (SetTextureViewMaterial(texture, kind, Vector4f(1.0f, 1.0f, 0.0f, 0.0f)) >= 0)
    {
        device.SetViewport(layout.texture);
        DrawUnitQuad(device);
        drawn = true;
    }
    // The layout relies on the viewport set for the texture, so it is drawn only if the texture
    // was. At scale 0 or less it is left out.
    if (drawn && scale > 0.0f && renderer != nullptr)
        DrawUVLayout(device, *renderer, uvSet);

    device.SetViewport(savedViewport);
    device.SetWorldMatrix(savedWorld);
    device.SetViewMatrix(savedView);
    device.SetProjectionMatrix(savedProjection);
}

// Replaces only the world matrix, because the corners are already in world space. The view and
// projection in force must therefore be the camera's.
void DrawGIDebugBounds(const AABB& bounds)
{
    if (!IsGfxDevicePresent() || SetColorMaterial(kLayoutColour) < 0)
        return;
    GfxDevice& device = GetGfxDevice();
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    device.SetWorldMatrix(Matrix4x4f::identity);
    // Enlarged by one percent so that the lines do not lie exactly in the faces of the box; an
    // extent of 2 becomes 2.02.
    const Vector3f c = bounds.m_Center, e = bounds.m_Extent * 1.01f;
    // Bits 0, 1 and 2 of the index choose the positive side in x, y and z: corner 5 is (+x, -y,
    // +z). The two ends of an edge below differ in exactly one bit, so each line runs along one
    // axis.
    auto corner = [&](int i)
    { return Vector3f(c.x + ((i & 1) ? e.x : -e.x), c.y + ((i & 2) ? e.y : -e.y), c.z + ((i & 4) ? e.z : -e.z)); };
    // The bottom rectangle, the top rectangle, then the four uprights.
    const int edges[12][2] = {{0, 1}, {1, 5}, {5, 4}, {4, 0}, {2, 3}, {3, 7},
                              {7, 6}, {6, 2}, {0, 2}, {1, 3}, {5, 7}, {4, 6}};
    device.BeginImmediate(kPrimitiveLines, 1 << kShaderChannelVertex);
    for (const auto& edge : edges)
        for (int end : edge)
        {
            const Vector3f p = corner(end);
            device.AddImmediateVertex(p.x, p.y, p.z);
        }
    device.EndImmediate();
    device.SetWorldMatrix(savedWorld);
}

// Flattens the mapping into the order GIDebugView::Advance steps through: system by system, and
// within a system renderer by renderer. A renderer that belongs to several systems can appear
// several times, each time with another system id.
void BuildGIDebugRendererList(const EnlightenSceneMapping& mapping, dynamic_array<GIDebugRendererEntry>& list)
{
    list.clear();
    const auto& systems = mapping.GetSystems();
    for (size_t s = 0; s < systems.size(); ++s)
    {
        // Chunk systems of a terrain past the first renderer show only their first.
        bool chunk = false;
        // A terrain owns a run of system ids: with firstSystemId 3 and 2 x 2 chunks these are 3 to
        // 6.
        for (const EnlightenTerrainChunksInformation& terrain : mapping.GetTerrainChunks())
            chunk = chunk || (int32_t(s) >= terrain.firstSystemId &&
                              int32_t(s) < terrain.firstSystemId + terrain.numChunksInX * terrain.numChunksInY);
        const EnlightenRendererInformation* first = mapping.GetFirstRendererOfSystem(int32_t(s));
        const uint32_t count = chunk ? std::min(1u, mapping.GetRendererCountOfSystem(int32_t(s)))
                                     : mapping.GetRendererCountOfSystem(int32_t(s));
        // The renderers of a system lie next to each other from the first one on, so indexing from
        // that pointer is enough. A system without renderers adds no entry.
        for (uint32_t r = 0; first != nullptr && r < count; ++r)
            list.push_back(GIDebugRendererEntry{first[r].renderer.GetInstanceID(), systems[s].inputSystemHash});
    }
}

// Identifies the content a debug texture should show. The system id seeds the hash, and the kind
// and then a version are folded in, each step starting from the result of the last. Albedo and
// emission follow the albedo version; irradiance, directionality and the input workspace follow
// the output version. A new version gives a new hash, which is what makes RefreshTexture rebuild.
Hash128 GetGIDebugTextureHash(const EnlightenRuntimeManager& manager, const Hash128& systemId, int kind)
{
    uint64_t first = systemId.GetWord(0), second = systemId.GetWord(1);
    const int32_t kind32 = kind;
    SpookyHash128(&kind32, sizeof(kind32), &first, &second);
    if (kind == kGITextureAlbedo || kind == kGITextureEmissive)
    {
        const int32_t version = manager.GetAlbedoVersion();
        SpookyHash128(&version, sizeof(version), &first, &second);
    }
    else if (kind == kGITextureIrradiance || kind == kGITextureDirectionality || kind == kGITextureInputWorkspace)
    {
        const int32_t version = manager.GetOutputVersion();
        SpookyHash128(&version, sizeof(version), &first, &second);
    }
    return Hash128(first, second);
}

namespace
{
// With RGB9e5 output the debug view shows emission and irradiance as 32-bit floats (on a device
// that samples them); otherwise as 8-bit colours, emission with each channel clamped to 0..1.
bool DebugTexturesAsFloats()
{
    return RealtimeGIOutputFormats[0] == 22 && GetGraphicsCaps().supportsTextureFormat[kTexFormatRGBAFloat];
}

ColorRGBA HalfColour(const uint16_t* halves)
{
    return ColorRGBA(HalfToFloat(halves[0]), HalfToFloat(halves[1]), HalfToFloat(halves[2]), HalfToFloat(halves[3]));
}

// A system's image of kind 1, 2 or 7 as 8-bit colours: its albedo, its emission, or its input
// workspace's points lit as the solver last saw them (one a texel, the rest zero).
struct SystemImage
{
    // Packed row by row without padding; PlaceImage depends on that for its source offsets.
    dynamic_array<ColorRGBA32> texels{kMemTempAlloc};
    int32_t width = 0;
    int32_t height = 0;
};

bool BuildSystemImage(EnlightenRuntimeManager& manager, const Hash128& systemId, const RadiosityData& data, int kind,
                      SystemImage& image)
{
    if (kind == kGITextureInputWorkspace)
    {
        const int32_t points = Enlighten::GetNumInputWorkspacePoints(data.m_InputWorkspace);
        HLRTManager* updateManager = manager.GetUpdateManager();
        if (points <= 0 || updateManager == nullptr)
            return false;
        // Makes a nearly square image that has room for every point: 10 points give width 3 and
        // height 10 / 3 + 1 = 4, so 12 texels. The extra row is there even when the division is
        // exact, as with 9 points in 3 x 4.
        image.width = std::max(1, int32_t(std::floor(std::sqrt(float(points)))));
        image.height = points / image.width + 1;
        dynamic_array<float> lighting(kMemTempAlloc);
        // Four floats for each point, zeroed so that entries the copy does not fill read as unlit.
        lighting.resize_initialized(size_t(points) * 4, 0.0f);
        int32_t copied = 0;
        Enlighten::CopyInputLightingBufferInfo copy;
        copy.m_SystemId = ToGeoGuid(systemId);
        copy.m_Destination = lighting.data();
        copy.m_Capacity = int32_t(lighting.size());
        copy.m_Count = &copied;
        // The command carries pointers to lighting and copied, which are locals here. The flush
        // must come before they are read and before this function returns, or the worker would
        // write into memory that is no longer theirs.
        updateManager->EnqueueCommand(Enlighten::WorkerFunctionParameterCommand<Enlighten::CopyInputLightingBufferInfo>(
            &Enlighten::CopyInputLightingBuffer, copy));
        updateManager->FlushCommands();
        image.texels.resize_initialized(size_t(image.width) * size_t(image.height), ColorRGBA32(0u));
        for (int32_t i = 0; i < points; ++i)
        {
            float colour[4] = {0, 0, 0, 1};
            Enlighten::GetInputWorkspaceLitDebugPoint(data.m_InputWorkspace, i, lighting.data(), copied, colour);
            image.texels[size_t(i)] =
                ColorRGBA32::FromFloatColor(ColorRGBA(colour[0], colour[1], colour[2], colour[3]));
        }
        return true;
    }
    // Both stored images have the system's output size but differ in texel size: albedo takes 4
    // bytes and can be copied whole, while emission takes 8, four half floats that are converted
    // one texel at a time.
    const uint8_t* source = kind == kGITextureAlbedo ? data.m_AlbedoTextureData : data.m_EmissiveTextureData;
    if (source == nullptr || !data.GetOutputSize(image.width, image.height) || image.width <= 0 || image.height <= 0)
        return false;
    const size_t count = size_t(image.width) * size_t(image.height);
    image.texels.resize_uninitialized(count);
    if (kind == kGITextureAlbedo)
        memcpy(image.texels.data(), source, count * 4);
    else
        for (size_t i = 0; i < count; ++i)
        {
            uint16_t halves[4];
            // Copied out by memcpy because the data is held as bytes, which reading through a
            // uint16_t pointer would not respect.
            memcpy(halves, source + i * 8, sizeof(halves));
            image.texels[i] = ColorRGBA32::FromFloatColor(HalfColour(halves));
        }
    return true;
}

// The system's emission as 32-bit float channels.
Texture2D* BuildEmissionFloatTexture(const RadiosityData& data, int32_t width, int32_t height)
{
    if (data.m_EmissiveTextureData == nullptr)
        return nullptr;
    Texture2D* texture = BuildSystemTexture(width, height, kGITextureEmissive, kTexFormatRGBAFloat);
    if (texture == nullptr)
        return nullptr;
    const size_t count = size_t(width) * size_t(height);
    uint8_t* pixels = texture->GetRawImageDataForWrite();
    // A texture whose storage cannot hold 16 bytes for each texel is returned unfilled, and the
    // caller still takes it over.
    if (pixels == nullptr || texture->GetRawImageDataSize() < count * 16)
        return texture;
    for (size_t i = 0; i < count; ++i)
    {
        uint16_t halves[4];
        memcpy(halves, data.m_EmissiveTextureData + i * 8, sizeof(halves));
        // The values keep their full range, so emission above 1 survives here, unlike in the 8-bit
        // image.
        const ColorRGBA colour = HalfColour(halves);
        memcpy(pixels + i * 16, &colour, 16);
    }
    return texture;
}

// An 8-bit image written into an RGBA32 texture at texel (x, y), at most width x height of it,
// clipped to the texture.
void PlaceImage(const SystemImage& image, int32_t x, int32_t y, int32_t width, int32_t height, Texture2D& texture)
{
    uint8_t* pixels = texture.GetRawImageDataForWrite();
    const int32_t textureWidth = texture.GetDataWidth(), textureHeight = texture.GetDataHeight();
    if (pixels == nullptr || x < 0 || y < 0 ||
        texture.GetRawImageDataSize() < size_t(textureWidth) * size_t(textureHeight) * 4)
        return;
    // Limited by the cell asked for, by the image and by what the texture has left. Starting past
    // the right or lower edge leaves nothing and the loop copies no row.
    width = std::min(std::min(width, image.width), textureWidth - x);
    height = std::min(std::min(height, image.height), textureHeight - y);
    for (int32_t row = 0; width > 0 && row < height; ++row)
        memcpy(pixels + (size_t(y + row) * size_t(textureWidth) + size_t(x)) * 4,
               image.texels.data() + size_t(row) * size_t(image.width), size_t(width) * 4);
}

// A terrain lit as a grid of chunk systems is shown whole from its first chunk system.
struct TerrainGrid
{
    // The defaults describe an ordinary system as a grid of one cell, so size calculations can use
    // the counts without asking whether there is a terrain.
    int32_t chunksX = 1;
    int32_t chunksY = 1;
    int32_t firstSystem = -1;

    bool IsTerrain() const { return firstSystem >= 0; }
    // cells x size, held below the texture size limit so that an absurd stored grid is
    // refused by the texture, never overflowed.
    static int32_t Span(int32_t cells, int32_t size)
    {
        return int32_t(std::min<int64_t>(int64_t(cells) * size, Texture2D::kMaxTextureSize + 1));
    }
};

TerrainGrid FindTerrainGrid(const EnlightenSceneMapping& mapping, const Hash128& systemId)
{
    TerrainGrid grid;
    int32_t x = 0, y = 0, first = -1;
    // The counts are taken over only when the lookup succeeds and both are positive; otherwise the
    // single-cell default stands.
    if (mapping.GetTerrainChunkCounts(x, y, systemId, &first) && x > 0 && y > 0)
        grid = TerrainGrid{x, y, first};
    return grid;
}

// Each chunk system's image of the kind in its cell of the terrain's texture: the cell the
// chunk's scale-offset in the terrain gives (offset / scale, to the nearest cell), cells of the
// first chunk's size. A chunk without data or place stays black.
void PlaceTerrainChunks(EnlightenRuntimeManager& manager, const EnlightenSceneMapping& mapping, const TerrainGrid& grid,
                        int kind, int32_t cellWidth, int32_t cellHeight, Texture2D& texture)
{
    const EnlightenRendererInformation* terrain = mapping.GetFirstRendererOfSystem(grid.firstSystem);
    if (terrain == nullptr)
        return;
    // The chunks are all looked up through the terrain's one renderer id, taken from its first
    // chunk system; the system hash then tells them apart.
    const int32_t rendererId = terrain->renderer.GetInstanceID();
    const auto& systems = mapping.GetSystems();
    const int64_t chunks = int64_t(grid.chunksX) * grid.chunksY;
    // The product is formed in 64 bits and the index is also held to the systems present, so a
    // stored grid larger than the list ends early.
    for (int64_t j = 0; j < chunks && size_t(grid.firstSystem + j) < systems.size(); ++j)
    {
        const EnlightenSystemInformation& chunk = systems[size_t(grid.firstSystem + j)];
        Vector4f scaleOffset;
        // The scales are divisors below, so zero or negative ones are skipped.
        if (!mapping.GetTerrainChunkScaleOffset(scaleOffset, rendererId, chunk.inputSystemHash) ||
            scaleOffset.x <= 0.0f || scaleOffset.y <= 0.0f)
            continue;
        const RadiosityData* data = manager.GetDataStore().FindSystem(chunk.radiositySystemHash);
        SystemImage image;
        if (data == nullptr || !BuildSystemImage(manager, chunk.inputSystemHash, *data, kind, image))
            continue;
        // With scale 0.25 and offset 0.5 this is cell 2, which at a cell width of 32 starts at
        // texel 64. Rounding absorbs small float errors that truncation would turn into the cell
        // before. A negative cell is refused by PlaceImage.
        const int32_t cellX = int32_t(std::lround(scaleOffset.z / scaleOffset.x));
        const int32_t cellY = int32_t(std::lround(scaleOffset.w / scaleOffset.y));
        PlaceImage(image, TerrainGrid::Span(cellX, cellWidth), TerrainGrid::Span(cellY, cellHeight), cellWidth,
                   cellHeight, texture);
    }
}
} // namespace

// Returns a new texture that the caller must delete, or null when the system, its data or the kind
// cannot be shown. Albedo, emission and the input workspace are built from the system's own data;
// irradiance and directionality are copied out of the shared output atlas.
Texture2D* BuildGIDebugTexture(EnlightenRuntimeManager& manager, const Hash128& systemId, int kind)
{
    const LightmapSettings* settings = GetLightmapSettings();
    if (settings == nullptr)
        return nullptr;
    const EnlightenSceneMapping& mapping = settings->GetEnlightenSceneMapping();
    const EnlightenSystemInformation* info = mapping.FindSystem(systemId);
    // The input hash finds the system in the mapping, while its baked data is stored under a
    // different key, radiositySystemHash.
    RadiosityData* data = info != nullptr ? manager.GetDataStore().FindSystem(info->radiositySystemHash) : nullptr;
    int32_t width = 0, height = 0;
    if (data == nullptr || !data->GetOutputSize(width, height) || width <= 0 || height <= 0)
        return nullptr;
    const TerrainGrid grid = FindTerrainGrid(mapping, systemId);
    Texture2D* texture = nullptr;
    switch (kind)
    {
    case kGITextureAlbedo:
    case kGITextureEmissive:
    case kGITextureInputWorkspace:
    {
        if (kind == kGITextureEmissive && DebugTexturesAsFloats())
        {
            texture = BuildEmissionFloatTexture(*data, width, height);
            break;
        }
        SystemImage image;
        // For an ordinary system this image is the result. For a terrain it only supplies the cell
        // size, and PlaceTerrainChunks builds the chunks' images itself.
        if (!BuildSystemImage(manager, systemId, *data, kind, image))
            return nullptr;
        texture = BuildSystemTexture(TerrainGrid::Span(grid.chunksX, image.width),
                                     TerrainGrid::Span(grid.chunksY, image.height), kind, kTexFormatRGBA32);
        if (texture == nullptr)
            break;
        if (grid.IsTerrain())
            PlaceTerrainChunks(manager, mapping, grid, kind, image.width, image.height, *texture);
        else
            PlaceImage(image, 0, 0, image.width, image.height, *texture);
        break;
    }
    case kGITextureIrradiance:
    case kGITextureDirectionality:
    {
        auto system = manager.GetSystems().find(systemId);
        const SystemTextureSet* set = system != manager.GetSystems().end() ? system->second->m_TextureSet : nullptr;
        // Atlas texture 0 holds irradiance and texture 1 directionality.
        Texture2D* atlas = manager.GetAtlasTexture(info->radiositySystemHash, kind == kGITextureIrradiance ? 0 : 1);
        if (set == nullptr || atlas == nullptr)
            return nullptr;
        // Neighbouring chunks of a terrain share their edge texels in the atlas.
        const int32_t rectWidth = TerrainGrid::Span(grid.chunksX, width - 1) + 1;
        // Four chunks of height 33 give 4 * 32 + 1 = 129 rows. An ordinary system has one chunk
        // and keeps its own height.
        const int32_t rectHeight = TerrainGrid::Span(grid.chunksY, height - 1) + 1;
        const bool floats = kind == kGITextureIrradiance && DebugTexturesAsFloats();
        texture = BuildSystemTexture(rectWidth, rectHeight, kind, floats ? kTexFormatRGBAFloat : kTexFormatRGBA32);
        if (texture != nullptr)
            CopyRectAsColours(*atlas, info->atlasOffsetX, info->atlasOffsetY, rectWidth, rectHeight, *texture);
        break;
    }
    default:
        return nullptr;
    }
    // Comes after the last texel is written, whichever branch wrote them.
    if (texture != nullptr)
        texture->Apply(false, false);
    return texture;
}

GIDebugView::~GIDebugView()
{
    if (m_DebugTexture != nullptr)
        Object::Delete(m_DebugTexture);
}

// Only records the choice. The next Draw finds a different hash and rebuilds the texture. The
// position in the renderer list stays where it was, so a later Advance goes on from there and not
// from this renderer.
void GIDebugView::SelectRenderer(int32_t rendererInstanceId, const Hash128& systemId, int kind)
{
    m_Renderer = rendererInstanceId;
    m_SystemId = systemId;
    m_Kind = kind;
}

// Moves the selection by step places, forwards or backwards, wrapping at the ends. The list is
// built afresh each time because the scene may have changed between calls.
void GIDebugView::Advance(int step)
{
    const LightmapSettings* settings = GetLightmapSettings();
    if (settings == nullptr)
        return;
    dynamic_array<GIDebugRendererEntry> list(kMemTempAlloc);
    BuildGIDebugRendererList(settings->GetEnlightenSceneMapping(), list);
    const int n = int(list.size());
    if (n <= 0)
        return;
    // The remainder keeps the move shorter than the list, so one correction is enough: with 5
    // entries, 4 + 7 % 5 = 6 wraps to 1, and a step of -1 from 0 wraps to 4.
    int index = m_CurrentIndex + step % n;
    if (index < 0)
        index += n;
    else if (index >= n)
        index -= n;
    // Needed when the list has shrunk since the last call: from index 9 with 3 entries left, one
    // step gives 10, then 7, and is clamped to 2.
    index = std::min(std::max(index, 0), n - 1);
    m_CurrentIndex = index;
    // If the renderer no longer exists the old selection stays on show, but the index has already
    // moved, so the next call goes past it.
    if (Object::IDToPointer(list[size_t(index)].renderer) != nullptr)
    {
        m_Renderer = list[size_t(index)].renderer;
        m_SystemId = list[size_t(index)].systemId;
    }
}

// A manager set on the view takes precedence over the global one. The result can be null, which
// Draw and RefreshTexture both check.
EnlightenRuntimeManager* GIDebugView::GetManager() const
{
    return m_Manager != nullptr ? m_Manager : GetRealtimeGIManager();
}

void GIDebugView::DropTexture()
{
    if (m_DebugTexture != nullptr)
        Object::Delete(m_DebugTexture);
    // Pointer and hash are cleared together, so the next refresh builds a new texture.
    m_DebugTexture = nullptr;
    m_TextureHash = Hash128();
}

void GIDebugView::RefreshTexture()
{
    EnlightenRuntimeManager* manager = GetManager();
    if (manager == nullptr)
        return;
    const Hash128 hash = GetGIDebugTextureHash(*manager, m_SystemId, m_Kind);
    // The texture is reused only when it exists, so a build that failed is tried again on the next
    // draw even though the hash is unchanged.
    if (hash == m_TextureHash && m_DebugTexture != nullptr)
        return;
    // The old texture goes before the new one is made, so two are not held at once. If the build
    // fails the view shows no texture.
    if (m_DebugTexture != nullptr)
        Object::Delete(m_DebugTexture);
    m_DebugTexture = BuildGIDebugTexture(*manager, m_SystemId, m_Kind);
    m_TextureHash = hash;
}

// Runs once for each camera the overlay is called for, and does nothing outside play mode or
// without a manager. Selection comes first, then the texture refresh, so the texture drawn belongs
// to the renderer chosen in this call.
void GIDebugView::Draw()
{
    if (!IsPlayModeActive() || GetManager() == nullptr)
        return;
    if (m_AutoCycle && !m_Hold)
    {
        const double now = GetTimeSinceStartup();
        if (now > m_NextSwitchTime)
        {
            // Counted from now and not from the missed time, so a long pause causes one switch and
            // not a burst of them.
            m_NextSwitchTime = now + m_CycleInterval;
            Advance(1);
        }
    }
    Object* object = m_Renderer != 0 ? PPtr<Object>::Resolve(m_Renderer) : nullptr;
    if (object == nullptr)
        return;
    RefreshTexture();
    // The view's filter mode applies only while drawing; the texture's own mode is read here and
    // put back at the end.
    const int savedFilter = m_DebugTexture != nullptr ? m_DebugTexture->GetFilterMode() : 0;
    if (m_DebugTexture != nullptr)
        m_DebugTexture->SetFilterMode(m_FilterMode);
    // An object of another type still has its texture shown, but without bounds or UV layout.
    MeshRenderer* meshRenderer = object->Is<MeshRenderer>() ? static_cast<MeshRenderer*>(object) : nullptr;
    if (meshRenderer != nullptr)
        DrawGIDebugBounds(meshRenderer->GetWorldAABB());
    // UV set 1 matches the realtime textures shown here, and scale 1 fits the image to the screen.
    // A null texture is ignored by the callee.
    DrawGIDebugTexture(m_DebugTexture, 1, meshRenderer, m_Kind, 1.0f);
    if (m_DebugTexture != nullptr)
        m_DebugTexture->SetFilterMode(savedFilter);
}

// Deletes the shared materials and resets each entry, including tried, so the next draw looks the
// shaders up again. This is also how a shader that was missing earlier gets another chance.
void ForgetGIDebugMaterials()
{
    for (DebugMaterialCache* cache : {&g_TextureView, &g_Color, &g_UVLayout})
    {
        if (Object* material = cache->material != 0 ? Object::IDToPointer(cache->material) : nullptr)
            Object::Delete(material);
        *cache = DebugMaterialCache();
    }
}

bool HasGIDebugView()
{
    return g_DebugView != nullptr;
}

GIDebugView* GetGIDebugView()
{
    return g_DebugView;
}

namespace
{
// The overlay is a plain function without state, so it finds the view through the global and
// checks that one exists.
void DrawGIDebugViewOverCamera(Camera&)
{
    if (HasGIDebugView())
        GetGIDebugView()->Draw();
}
} // namespace

// Calling this again keeps the existing view with its selection and just installs the overlay once
// more.
void CreateGIDebugView()
{
    if (g_DebugView == nullptr)
        g_DebugView = VIREL_NEW(GIDebugView, kMemGI)();
    SetOnScreenCameraOverlay(&DrawGIDebugViewOverCamera);
}

void DestroyGIDebugView()
{
    // Removed only if it is still this file's callback, so an overlay installed by someone else
    // since then is left in place.
    if (GetOnScreenCameraOverlay() == &DrawGIDebugViewOverCamera)
        SetOnScreenCameraOverlay(nullptr);
    VIREL_DELETE(g_DebugView, kMemGI);
    // Cleared so that HasGIDebugView reports false and a later CreateGIDebugView makes a new view.
    g_DebugView = nullptr;
}
