/*
 * Turns materials into albedo or emission texels for GI by drawing their meta pass into a
 * temporary render target and reading it back. RenderGIAlbedo and RenderGIEmission both go through
 * RenderAndPost, which leaves the device work to RenderMetaPassToImage and the draws to
 * DrawMetaPassRenderers, then dilates and halves the image if asked. Alpha marks coverage
 * throughout: the target is cleared to alpha 0, and the dilation fills just the texels still at 0.
 * Albedo travels as 8-bit RGBA and emission as half floats, so the post-processing is a template
 * over two texel types.
 */
#include "Runtime/RealtimeGI/GIMetaPass.h"

#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Math/Half.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace
{
struct MetaPropertyIds
{
    int32_t vertexControl, fragmentControl, oneOverOutputBoost, maxOutputValue, useLinearSpace;
};

// The names are turned into ids once, on the first call, and reused for later draws.
const MetaPropertyIds& MetaIds()
{
    static const MetaPropertyIds s_Ids = {
        FastPropertyName::FromName("virel_MetaVertexControl"), FastPropertyName::FromName("virel_MetaFragmentControl"),
        FastPropertyName::FromName("virel_OneOverOutputBoost"), FastPropertyName::FromName("virel_MaxOutputValue"),
        FastPropertyName::FromName("virel_UseLinearSpace")};
    return s_Ids;
}

// The index of the shader's active sub-shader among its runtime sub-shaders, or -1.
int ActiveSubShaderIndex(const Shader& shader)
{
    const RuntimeShader* runtime = shader.GetRuntimeShader();
    const RuntimeSubShader* active = shader.GetActiveSubShader();
    if (runtime == nullptr || active == nullptr)
        return -1;
    for (size_t i = 0; i < runtime->m_SubShaders.size(); ++i)
        if (runtime->m_SubShaders[i] == active)
            return int(i);
    return -1;
}

// Whether emission mode draws the material: realtime emission (flag 2, lightmap flag bit 0) or
// baked emission (flag 4, lightmap flag bit 1), never one marked black (bit 2).
bool DrawsEmission(uint32_t flags, uint32_t lightmapFlags)
{
    if ((lightmapFlags & 4) != 0)
        return false;
    return ((flags & kMetaPassEmissionRealtime) != 0 && (lightmapFlags & 1) != 0) ||
           ((flags & kMetaPassEmissionBaked) != 0 && (lightmapFlags & 2) != 0);
}

// Texel operations of the two post-processed formats.
struct RGBA8Texels
{
    typedef uint8_t Channel;
    static float Read(Channel c) { return c / 255.0f; }
    // Truncates instead of rounding, so 0.5 becomes 127. The dilation writes weighted means of
    // values read as 0..1, which keeps the result within a byte.
    static Channel Write(float v) { return Channel(int(v * 255.0f)); }
    // The pointers already point at the wanted channel of the four texels, hence the index 0. The
    // integer mean rounds down: 255, 255, 255 and 254 sum to 1019 and give 254.
    static Channel Average(const Channel* c[4]) { return Channel((c[0][0] + c[1][0] + c[2][0] + c[3][0]) >> 2); }
};
struct RGBAHalfTexels
{
    typedef uint16_t Channel;
    static float Read(Channel c) { return HalfToFloat(c); }
    static Channel Write(float v) { return FloatToHalf(v); }
    static Channel Average(const Channel* c[4])
    {
        // Averaged as floats and converted back once, since the bits of half floats cannot be
        // summed as integers.
        return FloatToHalf((HalfToFloat(c[0][0]) + HalfToFloat(c[1][0]) + HalfToFloat(c[2][0]) + HalfToFloat(c[3][0])) *
                           0.25f);
    }
};

// Gives each empty texel (alpha 0) the alpha-weighted mean colour of its covered neighbours. It
// reads from in and writes to out, which must be separate buffers, so colour spreads by one texel
// per pass. Neighbours with red 1 at alpha 1 and red 0.4 at alpha 0.5 give red (1 + 0.2) / 1.5 =
// 0.8 and alpha 0.75.
template <typename Texels>
void DilatePass(const typename Texels::Channel* in, typename Texels::Channel* out, int width, int height,
                const int32_t* chartIds)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
            // Copied first, so covered texels and empty ones without a usable neighbour are
            // complete in out when the loop moves on.
            memcpy(out + at, in + at, 4 * sizeof(typename Texels::Channel));
            if (Texels::Read(in[at + 3]) != 0.0f)
                continue;
            int count = 0;
            float weight = 0.0f, colour[3] = {0.0f, 0.0f, 0.0f};
            for (int ny = y - 1; ny <= y + 1; ++ny)
                for (int nx = x - 1; nx <= x + 1; ++nx)
                {
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                        continue;
                    const size_t n = size_t(ny) * size_t(width) + size_t(nx);
                    // Texels of another chart belong to another piece of surface, and their colour
                    // must not bleed in. Without chart ids the neighbours count regardless.
                    if (chartIds != nullptr && chartIds[n] != chartIds[size_t(y) * size_t(width) + size_t(x)])
                        continue;
                    const float alpha = Texels::Read(in[n * 4 + 3]);
                    // Also drops the centre texel, which the 3 x 3 loop visits but whose alpha is
                    // known to be 0.
                    if (alpha == 0.0f)
                        continue;
                    ++count;
                    weight += alpha;
                    for (int c = 0; c < 3; ++c)
                        colour[c] += Texels::Read(in[n * 4 + size_t(c)]) * alpha;
                }
            if (count == 0)
                continue;
            for (int c = 0; c < 3; ++c)
                out[at + size_t(c)] = Texels::Write(colour[c] / weight);
            // Divided by the neighbours that counted, not by nine: two neighbours of alpha 1 give
            // 1. A filled texel can then pass its colour on in the next pass.
            out[at + 3] = Texels::Write(weight / float(count));
        }
}

// Works on its own copies, so the input stays as it was, and dilates before halving so that fewer
// empty texels are averaged in. The output must hold the size that is reached: 64 x 32 after two
// steps is 16 x 8.
template <typename Texels>
void DilateAndDownsample(const typename Texels::Channel* image, int width, int height, typename Texels::Channel* output,
                         int downsampleSteps, int dilationPasses, const int32_t* chartIds)
{
    typedef typename Texels::Channel Channel;
    const size_t channels = size_t(width) * size_t(height) * 4;
    const size_t bytes = channels * sizeof(Channel);
    // Small images stay on the stack.
    Channel stack[2][1999 / (2 * 4 * sizeof(Channel)) * 4];
    // The limit is 996 bytes for 8-bit texels and 992 for half floats. A 16 x 15 RGBA8 image takes
    // 960 and stays on the stack, while 16 x 16 takes 1024 and goes to the heap.
    const bool onStack = bytes <= sizeof(stack[0]);
    Channel* a = onStack ? stack[0] : static_cast<Channel*>(VIREL_MALLOC(kMemTempAlloc, bytes));
    Channel* b = onStack ? stack[1] : static_cast<Channel*>(VIREL_MALLOC(kMemTempAlloc, bytes));
    memcpy(a, image, bytes);
    memset(b, 0, bytes);
    for (int pass = 0; pass < dilationPasses; ++pass)
    {
        DilatePass<Texels>(a, b, width, height, chartIds);
        // Keeps the newest image in a however many passes run; with none, a is still the plain
        // copy of the input.
        std::swap(a, b);
    }
    int w = width, h = height;
    // Halving stops early once a side would drop below one texel: 8 x 2 becomes 4 x 1 and stays
    // there whatever steps remain. An odd last row or column is left out of the averages.
    for (int step = 0; step < downsampleSteps && w >= 2 && h >= 2; ++step)
    {
        const int halfWidth = w / 2, halfHeight = h / 2;
        for (int y = 0; y < halfHeight; ++y)
            for (int x = 0; x < halfWidth; ++x)
                for (int c = 0; c < 4; ++c)
                {
                    // The 2 x 2 block behind output texel (x, y), addressed with the old width: at
                    // w = 4, output texel (1, 0) averages texels 2, 3, 6 and 7. The result goes
                    // back packed at the new width.
                    const Channel* block[4] = {
                        a + ((size_t(2 * y) * size_t(w) + size_t(2 * x)) * 4 + size_t(c)),
                        a + ((size_t(2 * y) * size_t(w) + size_t(2 * x + 1)) * 4 + size_t(c)),
                        a + ((size_t(2 * y + 1) * size_t(w) + size_t(2 * x)) * 4 + size_t(c)),
                        a + ((size_t(2 * y + 1) * size_t(w) + size_t(2 * x + 1)) * 4 + size_t(c)),
                    };
                    // Earlier outputs of the step only overwrite blocks already read.
                    a[(size_t(y) * size_t(halfWidth) + size_t(x)) * 4 + size_t(c)] = Texels::Average(block);
                }
        w = halfWidth;
        h = halfHeight;
    }
    memcpy(output, a, size_t(w) * size_t(h) * 4 * sizeof(Channel));
    if (!onStack)
    {
        // The swaps may have exchanged the two pointers, but they still name the same two blocks,
        // so freeing both is right in either order.
        VIREL_FREE(kMemTempAlloc, a);
        VIREL_FREE(kMemTempAlloc, b);
    }
}

// Draws into an image of the format that fits the mode, packs its rows and either post-processes
// them or copies them out. False leaves the output unwritten.
bool RenderAndPost(MetaPassMode mode, int width, int height, const MetaPassRendererEntry* entries, int count,
                   uint8_t* output, int downsampleSteps, int dilationPasses, uint32_t flags, bool postProcess,
                   const int32_t* chartIds)
{
    if (width <= 0 || height <= 0 || output == nullptr)
        return false;
    const bool emission = mode == kMetaPassModeEmission;
    ImageBuffer image(width, height, emission ? kTexFormatRGBAHalf : kTexFormatARGB32);
    // Reordering is asked for albedo alone, whose ARGB32 image has alpha first; the
    // post-processing expects alpha as the fourth channel.
    if (!image.HasData() || !RenderMetaPassToImage(mode, entries, count, flags, image, !emission))
        return false;
    const size_t texelBytes = emission ? 8 : 4;
    // The image rows may be padded: the post-processing reads packed rows.
    dynamic_array<uint8_t> packed(size_t(width) * size_t(height) * texelBytes, kMemTempAlloc);
    for (int y = 0; y < height; ++y)
        memcpy(packed.data() + size_t(y) * size_t(width) * texelBytes, image.RowPointer(y), size_t(width) * texelBytes);
    // The raw copy ignores the downsample steps, so here the output must hold the full width x
    // height.
    if (!postProcess)
    {
        memcpy(output, packed.data(), packed.size());
        return true;
    }
    if (emission)
        DilateAndDownsampleRGBAHalf(reinterpret_cast<const uint16_t*>(packed.data()), width, height,
                                    reinterpret_cast<uint16_t*>(output), downsampleSteps, dilationPasses, chartIds);
    else
        DilateAndDownsampleRGBA8(packed.data(), width, height, output, downsampleSteps, dilationPasses, chartIds);
    return true;
}
} // namespace

void DilateAndDownsampleRGBA8(const uint8_t* image, int width, int height, uint8_t* output, int downsampleSteps,
                              int dilationPasses, const int32_t* chartIds)
{
    DilateAndDownsample<RGBA8Texels>(image, width, height, output, downsampleSteps, dilationPasses, chartIds);
}

void DilateAndDownsampleRGBAHalf(const uint16_t* image, int width, int height, uint16_t* output, int downsampleSteps,
                                 int dilationPasses, const int32_t* chartIds)
{
    DilateAndDownsample<RGBAHalfTexels>(image, width, height, output, downsampleSteps, dilationPasses, chartIds);
}

// An unknown name gives -1, and DrawMetaPassRenderers then leaves that parameter alone.
int BuiltinVector(const char* name)
{
    int index = -1;
    return FindBuiltinVectorParam(name, &index) ? index : -1;
}

// Searches from the back, so the last meta pass wins if a sub-shader has more than one. The index
// is tested before it is decremented, which lets the unsigned counter stop at 0.
int FindMetaPassIndex(const RuntimeSubShader& subShader)
{
    for (size_t i = subShader.m_Passes.size(); i-- > 0;)
        if (subShader.m_Passes[i] != nullptr && subShader.m_Passes[i]->m_State.m_PassType == kPassMeta)
            return int(i);
    return -1;
}

// Accepts null and gives -1 at any missing link, so callers can pass an empty material slot
// straight in.
int FindMetaPassIndex(const Material* material)
{
    const Shader* shader = material != nullptr ? material->m_Shader.Get() : nullptr;
    const RuntimeSubShader* subShader = shader != nullptr ? shader->GetActiveSubShader() : nullptr;
    return subShader != nullptr ? FindMetaPassIndex(*subShader) : -1;
}

// Asks for exactly this type, so an id that belongs to another kind of object, such as a terrain,
// gives null as a missing one does.
MeshRenderer* FindMeshRendererById(int32_t instanceId)
{
    Object* object = Object::IDToPointer(instanceId);
    return object != nullptr && object->GetType() == MeshRenderer::GetTypeStatic() ? static_cast<MeshRenderer*>(object)
                                                                                   : nullptr;
}

// Sets the shared meta pass parameters, then draws each material slot of the listed renderers into
// whatever target is active. Slots that cannot be drawn are skipped one by one and do not stop the
// rest.
void DrawMetaPassRenderers(uint32_t flags, const MetaPassRendererEntry* entries, int count, MetaPassMode mode)
{
    ShaderPassState* passState = GetGlobalShaderPassState();
    if (passState == nullptr || !IsGfxDevicePresent())
        return;
    GfxDevice& device = GetGfxDevice();
    Material* fallback = GetDefaultMaterial();
    int fallbackPass = FindMetaPassIndex(fallback);
    // The default material may lack a meta pass too, so the standard one is tried next. If both
    // lack it the index stays at -1, and slots that need the fallback are reported and skipped.
    if (fallbackPass < 0)
    {
        fallback = GetStandardDefaultMaterial();
        fallbackPass = FindMetaPassIndex(fallback);
    }

    const MetaPropertyIds& ids = MetaIds();
    ShaderPropertySheet& globals = passState->GetProperties();
    // The first two components are a switch: (1, 0) for baked and (0, 1) otherwise, so exactly one
    // is set.
    const float vertexControl[4] = {(flags & kMetaPassVertexBaked) != 0 ? 1.0f : 0.0f,
                                    (flags & kMetaPassVertexBaked) != 0 ? 0.0f : 1.0f, 0.0f, 0.0f};
    const bool albedoMode = mode == kMetaPassModeAlbedo;
    // The first component asks the shader for albedo, the second for emission. Albedo mode sets
    // the first even if the caller left out the flag.
    const float fragmentControl[4] = {albedoMode || (flags & kMetaPassAlbedo) != 0 ? 1.0f : 0.0f,
                                      (flags & (kMetaPassEmissionRealtime | kMetaPassEmissionBaked)) != 0 ? 1.0f : 0.0f,
                                      0.0f, 0.0f};
    const LightmapSettings* lightmaps = GetLightmapSettings();
    const float boost = lightmaps != nullptr ? lightmaps->GetGISettings().m_AlbedoBoost : 1.0f;
    globals.SetVector(ids.vertexControl, vertexControl, 0);
    globals.SetVector(ids.fragmentControl, fragmentControl, 0);
    // The shader is given the reciprocal: a boost of 2 is sent as 0.5. A boost of 0 is sent as 1
    // to avoid dividing by zero.
    globals.SetFloat(ids.oneOverOutputBoost, 0, boost != 0.0f ? 1.0f / boost : 1.0f);
    globals.SetFloat(ids.maxOutputValue, 0, 0.97f);
    globals.SetFloat(ids.useLinearSpace, 0, GetActiveColorSpace() == kLinearColorSpace ? 1.0f : 0.0f);

    BuiltinShaderParams& builtins = device.GetBuiltinParams();
    static const int s_LightmapST = BuiltinVector("virel_LightmapST");
    static const int s_DynamicLightmapST = BuiltinVector("virel_DynamicLightmapST");
    for (int e = 0; e < count; ++e)
    {
        MeshRenderer* renderer = FindMeshRendererById(entries[e].instanceId);
        if (renderer == nullptr)
            continue;
        Mesh* mesh = renderer->GetCachedMesh();
        const int materialCount = renderer->GetMaterialCount();
        if (mesh == nullptr || materialCount == 0)
            continue;
        // Both parameters get the same value, so a shader lands on the same part of the target
        // whichever of the two it reads.
        for (int index : {s_LightmapST, s_DynamicLightmapST})
            if (index >= 0)
                builtins.vectors[index] = entries[e].lightmapScaleOffset;
        for (int slot = 0; slot < materialCount; ++slot)
        {
            Material* material = renderer->GetMaterial(slot);
            int pass = FindMetaPassIndex(material);
            if (pass < 0)
            {
                material = fallbackPass >= 0 ? fallback : nullptr;
                pass = fallbackPass;
            }
            if (material == nullptr)
            {
                // The variable was overwritten by the missing fallback, so the slot's own material
                // is fetched again for its name in the message.
                Material* own = renderer->GetMaterial(slot);
                PrintConsole("GI: material '%s' does not have Meta pass, and could not find default material. Object "
                             "'%s' will not be affecting GI.\n",
                             own != nullptr ? own->GetName() : "N/A",
                             renderer->GetGameObjectPtr() != nullptr ? renderer->GetName() : "N/A");
                continue;
            }
            // Comes after the fallback was chosen, so for a replaced material it is the fallback's
            // lightmap flags that decide.
            if (!albedoMode && !DrawsEmission(flags, material->m_LightmapFlags))
                continue;
            const Shader* shader = material->m_Shader.Get();
            const int subShader = shader != nullptr ? ActiveSubShaderIndex(*shader) : -1;
            // The pass index was found in the active sub-shader and means nothing in another one,
            // so that sub-shader's index goes along with it. A negative result is failure;
            // otherwise it is the channel mask that DrawMeshSubset needs.
            const int channels = subShader >= 0 ? material->SetPass(pass, *passState, subShader) : -1;
            if (channels < 0)
            {
                char message[512];
                snprintf(message, sizeof(message),
                         "GI: Setting up material '%s' failed. Does your shader have compilation errors? Object '%s' "
                         "will not be affecting GI.",
                         material->GetName(), renderer->GetName());
                ErrorStringObject(message, renderer->GetInstanceID());
                continue;
            }
            // The renderer's own overrides win over its material's values, as in its normal draws.
            if (const ShaderPropertySheet* block = renderer->GetCustomProperties())
                device.ApplySharedShaderProperties(block);
            DrawMeshSubset(uint32_t(channels), *mesh, uint32_t(renderer->GetSubMeshIndexForMaterial(slot)),
                           renderer->GetCachedAdditionalStreamsMesh());
        }
    }
    // These properties are global and outlive this call, so the controls go back to zero rather
    // than leaving this call's choice for later draws.
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    globals.SetVector(ids.vertexControl, zero, 0);
    globals.SetVector(ids.fragmentControl, zero, 0);
}

// Draws the list into a pooled target of the image's size and reads it back. From the acquire on
// there is no early return, so the target is released and the saved state restored even if the
// readback fails.
bool RenderMetaPassToImage(MetaPassMode mode, const MetaPassRendererEntry* entries, int count, uint32_t flags,
                           ImageBuffer& image, bool reorderToRGBA)
{
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    if (pool == nullptr || !IsGfxDevicePresent() || !image.HasData())
        return false;
    const bool albedo = mode == kMetaPassModeAlbedo;
    RenderTexture* target = pool->Acquire(image.width, image.height, 0, albedo ? kRTFormatARGB32 : kRTFormatARGBHalf, 0,
                                          1, albedo ? 0 : 1, 1, 0);
    if (target == nullptr)
        return false;
    GfxDevice& device = GetGfxDevice();
    // The call may come inside a frame or outside one; it ends the frame only if it began it.
    const bool beganFrame = !device.IsInsideFrame();
    if (beganFrame)
        device.BeginFrame();
    const bool savedSRGB = device.GetSRGBWrite();
    const bool savedInvert = device.GetInvertProjectionMatrix();
    // Albedo goes to an 8-bit target with sRGB writes on. Emission is kept linear in half floats.
    device.SetSRGBWrite(albedo);
    RenderTexture::SetActive(target);
    // Alpha 0 marks the texels that no triangle reaches, which is what DilatePass later looks for.
    const float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    device.Clear(kGfxClearAll, clear, 1.0f, 0);
    bool read = false;
    {
        DeviceMatricesScope matrices;
        Matrix4x4f projection;
        // Maps the unit square onto the whole target, so with identity view and world matrices a
        // position of 0..1 spans the image.
        projection.MakeOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 1.0f);
        device.SetInvertProjectionMatrix(false);
        device.SetProjectionMatrix(projection);
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetWorldMatrix(Matrix4x4f::identity);
        DrawMetaPassRenderers(flags, entries, count, mode);
        // The wireframe pass covers texels too thin for the triangles to touch.
        const bool wireframe = device.GetWireframe();
        device.SetWireframe(true);
        DrawMetaPassRenderers(flags, entries, count, mode);
        device.SetWireframe(wireframe);
        // Has to run before the target goes back to the pool below; after that the image holds its
        // own copy.
        read = device.ReadbackImage(image, 0, 0, image.width, image.height, 0, 0);
    }
    device.SetInvertProjectionMatrix(savedInvert);
    device.SetSRGBWrite(savedSRGB);
    pool->Release(target);
    if (beganFrame)
        device.EndFrame();
    // Turns A, R, G, B bytes into R, G, B, A: 255, 10, 20, 30 becomes 10, 20, 30, 255. The move
    // overlaps itself by two bytes, hence memmove, and going through RowPointer steps over row
    // padding.
    if (read && reorderToRGBA)
    {
        for (int y = 0; y < image.height; ++y)
        {
            uint8_t* texel = image.RowPointer(y);
            for (int x = 0; x < image.width; ++x, texel += 4)
            {
                const uint8_t a = texel[0];
                memmove(texel, texel + 1, 3);
                texel[3] = a;
            }
        }
    }
    // The active target ends as null, not as the one that was set on entry, so a caller that goes
    // on drawing must set its own.
    RenderTexture::SetActive(nullptr);
    return read;
}

// A null renderer counts as a present device but can draw nothing, so it is turned away here with
// a message. RecomputeSystemAlbedo renders albedo first and stops on failure, so the message comes
// once per system.
bool RenderGIAlbedo(int width, int height, const MetaPassRendererEntry* entries, int count, uint8_t* output,
                    int downsampleSteps, int dilationPasses, uint32_t flags, bool postProcess, const int32_t* chartIds)
{
    if (!IsGfxDevicePresent() || GetGfxDevice().GetRenderer() == kGfxRendererNull)
    {
        ErrorString("Error: Global Illumination requires a graphics device to render albedo.");
        return false;
    }
    return RenderAndPost(kMetaPassModeAlbedo, width, height, entries, count, output, downsampleSteps, dilationPasses,
                         flags, postProcess, chartIds);
}

// Prints no message of its own without a device; RenderMetaPassToImage then returns false and that
// result is passed up.
bool RenderGIEmission(int width, int height, const MetaPassRendererEntry* entries, int count, uint8_t* output,
                      int downsampleSteps, int dilationPasses, uint32_t flags, bool postProcess,
                      const int32_t* chartIds)
{
    return RenderAndPost(kMetaPassModeEmission, width, height, entries, count, output, downsampleSteps, dilationPasses,
                         flags, postProcess, chartIds);
}
