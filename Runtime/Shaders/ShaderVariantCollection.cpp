// The warm-up of a shader variant collection: inside a frame (begun here when none is open), a
// zero-filled chunk of three vertices in the warm-up vertex format is drawn once with every
// listed pass, under a full-screen orthographic projection; the device's matrices are put back
// afterwards. Main thread.

#include "Runtime/Shaders/ShaderVariantCollection.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <cstring>

namespace
{
// Position, normal, colour bytes, two texture-coordinate sets and the tangent: channel mask 159,
// 60 bytes a vertex.
const uint32_t kWarmUpChannelMask = 159;
// Position 12, normal 12, colour 4, two coordinate pairs of 8 each and tangent 16 make 60 bytes.
// The mask 159 is 128 + 16 + 8 + 4 + 2 + 1, so a change to the channels must change the mask and
// the stride together.
const uint32_t kWarmUpVertexStride = 60;
const uint32_t kWarmUpVertexCount = 3;

// One stream, default formats: position, normal, colour, uv0 and uv1 at 28 and 36, tangent at 44.
StaticVertexFormat s_WarmUpVertexFormat(kWarmUpChannelMask);

MeshVertexFormat& GetWarmUpVertexFormat()
{
    return *s_WarmUpVertexFormat.GetVertexFormat();
}

// Holds copies of the three matrices, not references, so later Set calls on the device do not
// alter what the destructor writes back. The device must outlive the object.
struct SavedDeviceMatrices
{
    explicit SavedDeviceMatrices(GfxDevice& device)
        : m_Device(device), m_World(device.GetWorldMatrix()), m_View(device.GetViewMatrix()),
          m_Projection(device.GetProjectionMatrix())
    {
    }
    ~SavedDeviceMatrices()
    {
        m_Device.SetWorldMatrix(m_World);
        m_Device.SetViewMatrix(m_View);
        m_Device.SetProjectionMatrix(m_Projection);
    }
    SavedDeviceMatrices(const SavedDeviceMatrices&) = delete;
    SavedDeviceMatrices& operator=(const SavedDeviceMatrices&) = delete;

    GfxDevice& m_Device;
    Matrix4x4f m_World;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
};

void WarmUpShaders(const core::vector<ShaderVariantCollection::ShaderEntry, kMemShader>& shaders, GfxDevice& device)
{
    DynamicVBO* vbo = device.GetDynamicVBO();
    DynamicVBOChunkHandle chunk;
    const bool gotChunk =
        vbo != nullptr && vbo->GetChunk(kWarmUpVertexStride, kWarmUpVertexCount, 0, kPrimitiveTriangles, chunk);
    if (gotChunk)
    {
        // 3 x 60 = 180 bytes. With all positions equal the triangle has no area, so the draws
        // cover no pixels.
        std::memset(chunk.vertexWritePointer, 0, kWarmUpVertexStride * kWarmUpVertexCount);
        vbo->ReleaseChunk(chunk, kWarmUpVertexCount, 0);
    }
    // Tested only after the chunk has been released, so a chunk obtained on the null renderer is
    // still handed back.
    if (device.GetRenderer() == kGfxRendererNull || !gotChunk)
        return;

    SavedDeviceMatrices saved(device);
    Matrix4x4f ortho;
    ortho.MakeOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 100.0f);
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetProjectionMatrix(ortho);

    // One pass state serves all the draws. It starts from the global state when there is one, and
    // only its keywords are replaced for each pass.
    ShaderPassState passState(kMemTempAlloc);
    if (const ShaderPassState* global = GetGlobalShaderPassState())
        passState.CopyFrom(*global);
    MeshVertexFormat& format = GetWarmUpVertexFormat();
    const int32_t maximumLOD = GetGlobalMaximumShaderLOD();
    dynamic_array<ShaderPass*> passes(kMemTempAlloc);

    for (const ShaderVariantCollection::ShaderEntry& entry : shaders)
    {
        Shader* shader = entry.shader;
        RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
        if (runtime == nullptr)
            continue;
        for (const ShaderVariantCollectionVariant& variant : entry.variants)
        {
            if (variant.passType < 0 || variant.passType >= kShaderPassTypeCount)
                continue;
            // The list is reused between variants. The matching passes of every eligible
            // sub-shader are gathered first, so none is applied while the sub-shaders are being
            // walked.
            passes.clear();
            for (const RuntimeSubShader* subShader : runtime->m_SubShaders)
            {
                // With a maximum of 200, a sub-shader of LOD 200 is kept and one of 300 is
                // skipped.
                if (subShader->m_LOD > maximumLOD)
                    continue;
                for (ShaderPass* pass : subShader->m_Passes)
                    if (pass->m_State.m_PassType == variant.passType)
                        passes.push_back(pass);
            }
            for (ShaderPass* pass : passes)
            {
                if (pass->m_Type != kShaderPassKindNormal)
                    continue;
                passState.GetKeywords() = variant.keywords;
                const int32_t channels =
                    pass->Apply(0, runtime->m_DefaultProperties, passState, shader, nullptr, nullptr, nullptr);
                // Must come before the casts below, which would turn -1 into a mask with all 32
                // bits set.
                if (channels == -1)
                    continue;
                // Looked up for each pass, since the channels that Apply returns can differ from
                // pass to pass.
                VertexDeclaration* declaration =
                    format.GetDeclarationForChannels(static_cast<uint32_t>(channels), nullptr, true);
                vbo->DrawChunk(chunk, static_cast<uint32_t>(channels), kWarmUpChannelMask, declaration, nullptr, 0);
            }
        }
    }
}
} // namespace

VIREL_IMPLEMENT_OBJECT_CLASS(ShaderVariantCollection, "", ShaderVariantCollection::kPersistentTypeID)

ShaderVariantCollection::ShaderVariantCollection(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

ShaderVariantCollection::~ShaderVariantCollection() = default;

void RegisterShaderVariantCollectionClass(TypeRegistry& registry)
{
    ShaderVariantCollection::RegisterClassType(registry);
}

// Keeps one entry per shader, found by a linear search. Variants are not compared, so one added
// twice is drawn twice.
void ShaderVariantCollection::Add(PPtr<Shader> shader, const ShaderKeywordSet& keywords, int32_t passType)
{
    ShaderEntry* entry = nullptr;
    for (ShaderEntry& existing : m_Shaders)
        if (existing.shader == shader)
            entry = &existing;
    if (entry == nullptr)
    {
        m_Shaders.emplace_back();
        // Taken after the append, because growing the vector may move its elements.
        entry = &m_Shaders.back();
        entry->shader = shader;
    }
    ShaderVariantCollectionVariant variant;
    variant.keywords = keywords;
    variant.passType = passType;
    entry->variants.push_back(variant);
}

void ShaderVariantCollection::WarmUp()
{
    if (m_WarmedUp)
        return;
    // Set before the checks, so a call with an empty list or no device also uses up the single
    // warm-up, and variants added later stay cold.
    m_WarmedUp = true;
    if (m_Shaders.empty() || !IsGfxDevicePresent())
        return;
    GfxDevice& device = GetGfxDevice();
    // Remembered so that a frame opened by the caller is left open.
    const bool beganFrame = !device.IsInsideFrame();
    if (beganFrame)
    {
        device.BeginFrame();
        if (!device.IsValidState())
        {
            // The begun frame is closed on this path too, keeping BeginFrame and EndFrame paired.
            device.EndFrame();
            return;
        }
    }
    WarmUpShaders(m_Shaders, device);
    if (beganFrame)
        device.EndFrame();
}
