/*
 * Draws a sky material around a camera, as six cube faces or as a sphere, and decides whether a
 * material can be drawn that way. RenderSkybox sets projection, world matrix and lighting on the
 * device, then hands over to the cube or the sphere draw; both collect the material's shared data
 * and active sub-shader in a SkyboxDrawSource and go through DrawSkyboxPass. The meshes are
 * generated on the CPU, uploaded on first use and kept in s_Buffers, which is tied to one device.
 * The scene's sky material and sun come through a hook table, so the drawing itself does not read
 * the render settings.
 */
#include "Runtime/Camera/Skybox.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ChannelLayout.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderTags.h"

#include <algorithm>
#include <cmath>
#include <cstring>

VIREL_IMPLEMENT_OBJECT_CLASS(Skybox, "", Skybox::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Skybox)

Skybox::Skybox(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

Skybox::~Skybox() {}

void Skybox::CleanupClass()
{
    ReleaseSkyboxBuffers();
}

Material* Skybox::GetMaterial() const
{
    return m_CustomSkybox.Get();
}

void Skybox::SetMaterial(Material* material)
{
    m_CustomSkybox = PPtr<Material>(material);
}

void RegisterSkyboxClass(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.cleanup = &Skybox::CleanupClass;
    Skybox::RegisterClassType(registry, callbacks);
}

namespace
{
Material* GetRenderSettingsSkyboxMaterial()
{
    const RenderSettings* settings = GetRenderSettings();
    return settings != nullptr ? settings->GetSkyboxMaterial() : nullptr;
}

// The sun's final colour, and towards it: against the direction it shines along.
bool GetRenderSettingsSun(ColorRGBA& colour, Vector3f& towardsSun)
{
    const RenderSettings* settings = GetRenderSettings();
    const SharedLightData* sun = settings != nullptr ? settings->GetSunLightData() : nullptr;
    if (sun == nullptr)
        return false;
    colour = sun->m_FinalColor;
    towardsSun = -sun->GetForward();
    return true;
}

const SkyboxSceneHooks kRenderSettingsScene = {&GetRenderSettingsSkyboxMaterial, &GetRenderSettingsSun};

constexpr uint32_t kWhite = 0xFFFFFFFFu;
// Position, colour and the first texture coordinates: two components on the cube, three on the
// sphere, where they repeat the position.
constexpr uint32_t kSkyboxChannels =
    (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
StaticVertexFormat s_CubeFormat(kSkyboxChannels);

// Takes the default channel formats and widens the texture coordinate to three components. The
// result has to agree with SkyboxSphereVertex: 12 bytes of position, 4 of colour and 12 of
// coordinates, 28 in all.
MeshVertexFormat* GetSphereFormat()
{
    ChannelFormat formats[kShaderChannelCount];
    std::memcpy(formats, kDefaultChannelFormats, sizeof(formats));
    formats[kShaderChannelTexCoord0].dimension = 3;
    VertexChannelLayout layout;
    std::memset(&layout, 0, sizeof(layout));
    BuildChannelLayoutFromMask(kSkyboxChannels, formats, layout.channels);
    return GetMeshVertexFormatManager().FindOrCreateFormat(layout);
}

// The buffers remember the device they belong to: one made on a device since replaced is not
// this device's to delete.
struct SkyboxBuffers
{
    GfxDevice* device;
    GfxBuffer* cube;
    GfxBuffer* sphere;
    uint32_t sphereVertexCount;
};
SkyboxBuffers s_Buffers = {};

GfxBuffer* CreateStaticVertexBuffer(GfxDevice& device, const void* data, size_t bytes, uint32_t stride)
{
    GfxBufferDesc desc = {};
    desc.size = bytes;
    desc.target = kGfxBufferTargetVertex;
    desc.updateMode = 0;
    desc.stride = stride;
    return device.CreateBuffer(desc, data, 0);
}

// Runs before either buffer is looked at. When the device has changed the whole record is
// replaced, so neither an old pointer nor the old vertex count is used with the new one.
void ForgetBuffersOfOtherDevices(GfxDevice& device)
{
    if (s_Buffers.device != &device)
        s_Buffers = SkyboxBuffers{&device, nullptr, nullptr, 0};
}

GfxBuffer* GetCubeBuffer(GfxDevice& device)
{
    ForgetBuffersOfOtherDevices(device);
    if (s_Buffers.cube == nullptr)
        s_Buffers.cube =
            CreateStaticVertexBuffer(device, GetSkyboxCubeVertices(), sizeof(SkyboxCubeVertex) * kSkyboxCubeVertexCount,
                                     sizeof(SkyboxCubeVertex));
    return s_Buffers.cube;
}

GfxBuffer* GetSphereBuffer(GfxDevice& device)
{
    ForgetBuffersOfOtherDevices(device);
    if (s_Buffers.sphere == nullptr)
    {
        dynamic_array<SkyboxSphereVertex> vertices(kMemTempAlloc);
        BuildSkyboxSphereVertices(vertices);
        s_Buffers.sphere = CreateStaticVertexBuffer(
            device, vertices.data(), sizeof(SkyboxSphereVertex) * vertices.size(), sizeof(SkyboxSphereVertex));
        // The count depends on how many triangles the horizon refinement splits, so it is kept
        // beside the buffer for the draws. It stays 0 when no buffer could be made, and the next
        // draw tries again.
        s_Buffers.sphereVertexCount = s_Buffers.sphere != nullptr ? uint32_t(vertices.size()) : 0;
    }
    return s_Buffers.sphere;
}

const RuntimeSubShader* GetActiveSubShader(const Shader* shader)
{
    const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    if (runtime == nullptr)
        return nullptr;
    const int index = runtime->m_ActiveSubShader;
    if (index < 0 || size_t(index) >= runtime->m_SubShaders.size())
        return nullptr;
    return runtime->m_SubShaders[index];
}

constexpr size_t kCubeFaceCount = 6;

// The count alone decides: six passes of whatever light mode mean a cube, five or seven mean a
// sphere. Adding a pass to a six-pass sky shader therefore changes its mesh.
bool DrawsAsCube(const RuntimeSubShader& subShader)
{
    return subShader.m_Passes.size() == kCubeFaceCount;
}

// Passes of any other light mode belong to other loops (shadow casters, deferred, ...).
bool IsSpherePass(const ShaderPass& pass)
{
    const int type = pass.m_State.m_PassType;
    return type == kPassAlways || type == kPassVertex || type == kPassForwardBase;
}

bool IsPassEnabled(const Material& material, const ShaderPass& pass)
{
    // A pass without a light mode tag has no name by which the material could switch it off, so it
    // counts as enabled.
    const ShaderTagID lightMode = pass.FindTag(kShaderTagLightMode);
    return lightMode == kShaderTagNone || material.GetShaderPassEnabled(lightMode);
}

// Asks for the global state on each call, so the draws move over to it once it exists; the local
// one is made at the first need and kept.
ShaderPassState& SkyboxPassState()
{
    if (ShaderPassState* global = GetGlobalShaderPassState())
        return *global;
    // Only before graphics start-up has made the global state; the sky then draws with no globals.
    static ShaderPassState* s_Local = VIREL_NEW(ShaderPassState, kMemShader)(kMemShader);
    return *s_Local;
}

// Applies the pass and draws the vertices of the buffer with it; nothing for a pass that cannot
// be set.
void DrawSkyboxPass(Material& material, SharedMaterialData& data, Shader* shader, ShaderPass& pass, GfxBuffer* buffer,
                    MeshVertexFormat* format, uint32_t stride, uint32_t firstVertex, uint32_t vertexCount)
{
    if (buffer == nullptr || format == nullptr || vertexCount == 0 || !IsPassEnabled(material, pass))
        return;
    // Applying the pass yields the vertex channels its program reads, or -1 when it cannot be
    // applied. Both the declaration and the draw need that mask, so this step comes before them.
    const int32_t channels =
        Material::ApplySharedMaterialDataPass(data, SkyboxPassState(), shader, pass, nullptr, nullptr, nullptr);
    if (channels == -1)
        return;
    GfxDevice& device = GetGfxDevice();
    VertexDeclaration* declaration = format->GetDeclarationForChannels(uint32_t(channels), nullptr, true);
    if (declaration == nullptr)
        return;
    GfxVertexStream streams[kMaxVertexStreams] = {{buffer, stride}};
    int streamCount = 1;
    GfxDrawRange range = {};
    range.topology = kPrimitiveTriangles;
    range.firstVertex = firstVertex;
    range.vertexCount = vertexCount;
    AddDefaultVertexStreams(device, streams, streamCount, range, uint32_t(channels), kSkyboxChannels, true);
    device.DrawBuffers(nullptr, streams, streamCount, &range, 1, declaration, uint32_t(channels));
}

// The material's built form and shader for a draw; false when there is nothing to draw with.
struct SkyboxDrawSource
{
    SharedMaterialData* data = nullptr;
    Shader* shader = nullptr;
    const RuntimeSubShader* subShader = nullptr;

    // The data is taken only once a sub-shader was found, so non-null data implies that shader and
    // subShader are set too, which is why the draw functions test data alone. The reference is
    // given back by the destructor, so the object has to outlive the draws that use it.
    explicit SkyboxDrawSource(Material& material)
    {
        shader = material.m_Shader.Get();
        subShader = GetActiveSubShader(shader);
        if (subShader != nullptr && IsGfxDevicePresent())
            data = material.GetSharedMaterialDataRef();
    }
    ~SkyboxDrawSource()
    {
        if (data != nullptr)
            data->Release();
    }
    SkyboxDrawSource(const SkyboxDrawSource&) = delete;
    SkyboxDrawSource& operator=(const SkyboxDrawSource&) = delete;
};

int32_t s_LastReportedMaterial = 0;

constexpr int kVertexLightSlots = 8;
constexpr int kHarmonicsVectors = 7;

int FindVectorIndex(const char* name)
{
    int index = -1;
    return FindBuiltinVectorParam(name, &index) ? index : -1;
}

// The vector offset entries after the named one; nothing for a name the device lacks.
void SetBuiltinVector(BuiltinShaderParams& builtins, int index, int offset, float x, float y, float z, float w)
{
    // The bound is on the sum, so a run of vectors such as the eight light slots stops at the
    // table's end. A negative index is a name not found. Setting the dirty flag is left to the
    // caller.
    if (index >= 0 && index + offset < kBuiltinVectorCount)
        builtins.vectors[index + offset].Set(x, y, z, w);
}

// Normalising puts the midpoint back on the unit sphere: (1, 0, 0) and (0, 1, 0) average to a
// point of length 0.707 inside it, and come out as (0.707, 0.707, 0).
Vector3f Midpoint(const Vector3f& a, const Vector3f& b)
{
    return Normalize((a + b) * 0.5f);
}

struct SphereTriangle
{
    Vector3f p[3];
};

// Replaces each triangle by four, one at each corner and one between the midpoints. All four keep
// the parent's winding; reordering the vertices of one would turn that part of the sky round.
void Subdivide(dynamic_array<SphereTriangle>& triangles)
{
    dynamic_array<SphereTriangle> finer(kMemTempAlloc);
    finer.reserve(triangles.size() * 4);
    for (const SphereTriangle& t : triangles)
    {
        const Vector3f m01 = Midpoint(t.p[0], t.p[1]);
        const Vector3f m12 = Midpoint(t.p[1], t.p[2]);
        const Vector3f m02 = Midpoint(t.p[0], t.p[2]);
        finer.push_back(SphereTriangle{{t.p[0], m01, m02}});
        finer.push_back(SphereTriangle{{m01, t.p[1], m12}});
        finer.push_back(SphereTriangle{{m12, m02, m01}});
        finer.push_back(SphereTriangle{{t.p[2], m02, m12}});
    }
    triangles.swap(finer);
}

// Triangles near the horizon, where the sky changes most, are split once more across the edge
// that runs most nearly level.
void RefineHorizon(dynamic_array<SphereTriangle>& triangles, float height)
{
    dynamic_array<SphereTriangle> refined(kMemTempAlloc);
    refined.reserve(triangles.size() * 3);
    for (const SphereTriangle& t : triangles)
    {
        const float top = std::max(std::fabs(t.p[0].y), std::max(std::fabs(t.p[1].y), std::fabs(t.p[2].y)));
        // One vertex beyond the height is enough to leave the triangle whole. With height 0.25, a
        // triangle with vertices at y 0, 0.1 and 0.3 passes through unsplit.
        if (top > height)
        {
            refined.push_back(t);
            continue;
        }
        // The edge with the smallest rise counts as level and stays whole, while the two sides
        // that meet at the opposite vertex are cut. With heights 0, 0 and 0.2, d01 is 0 and the
        // defaults stand: edge 0-1 is kept and a is vertex 2. On a tie edge 0-1 wins, then edge
        // 1-2.
        const float d01 = std::fabs(t.p[0].y - t.p[1].y);
        const float d12 = std::fabs(t.p[1].y - t.p[2].y);
        const float d02 = std::fabs(t.p[0].y - t.p[2].y);
        // The opposite vertex and the edge's ends, in the triangle's order.
        int a = 2, r = 0, s = 1;
        // Each choice of a, r, s is a rotation of 0, 1, 2, so the pieces built from them wind like
        // the parent.
        if (d12 < d01 && d12 <= d02)
        {
            a = 0;
            r = 1;
            s = 2;
        }
        else if (d02 < d01 && d02 < d12)
        {
            a = 1;
            r = 2;
            s = 0;
        }
        const Vector3f& pa = t.p[a];
        const Vector3f& pr = t.p[r];
        const Vector3f& ps = t.p[s];
        const Vector3f mr = Midpoint(pa, pr);
        const Vector3f ms = Midpoint(pa, ps);
        refined.push_back(SphereTriangle{{pa, mr, ms}});
        // What remains beside the cut is the four-sided piece mr, pr, ps, ms, divided along its
        // shorter diagonal to avoid slivers. If ms-pr is the longer one the division runs from mr
        // to ps; equal lengths take ms to pr.
        if (SqrMagnitude(ms - pr) > SqrMagnitude(mr - ps))
        {
            refined.push_back(SphereTriangle{{mr, pr, ps}});
            refined.push_back(SphereTriangle{{ms, mr, ps}});
        }
        else
        {
            refined.push_back(SphereTriangle{{ms, mr, pr}});
            refined.push_back(SphereTriangle{{ms, pr, ps}});
        }
    }
    triangles.swap(refined);
}

// Each face's six vertices, with the texture coordinates every face shares.
const SkyboxCubeVertex* MakeCubeVertices()
{
    // The row order is a contract with the six-pass shaders, as row f is drawn with pass f. Each
    // row lists its corners in the order of kUV, entries 3 and 4 repeating corners 0 and 2 for the
    // second triangle. Face 2, corner 1 thus lands at index 13 with position (1, 1, -1) and
    // coordinates (1, 1).
    static const float kFaces[6][6][3] = {
        {{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, -1, 1}, {-1, -1, 1}},
        {{1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, 1, -1}, {-1, -1, -1}, {1, -1, -1}},
        {{1, 1, 1}, {1, 1, -1}, {1, -1, -1}, {1, 1, 1}, {1, -1, -1}, {1, -1, 1}},
        {{-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1}, {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1}},
        {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, -1}, {1, 1, 1}, {-1, 1, 1}},
        {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, -1}, {-1, -1, -1}},
    };
    static const float kUV[6][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 1}, {1, 0}, {0, 0}};
    static SkyboxCubeVertex s_Vertices[kSkyboxCubeVertexCount];
    for (int face = 0; face < 6; ++face)
        for (int i = 0; i < 6; ++i)
        {
            const float* p = kFaces[face][i];
            s_Vertices[face * 6 + i] = SkyboxCubeVertex{p[0], p[1], p[2], kWhite, kUV[i][0], kUV[i][1]};
        }
    return s_Vertices;
}
} // namespace

VIREL_DEFINE_HOOK_TABLE(SkyboxSceneHooks, kHookTableRequired, VIREL_HOOK_SLOT(getSkyboxMaterial),
                        VIREL_HOOK_SLOT(getSun))

void InstallSkyboxSceneHooks()
{
    SetSkyboxSceneHooks(&kRenderSettingsScene);
}

Material* GetSceneSkyboxMaterial()
{
    return GetSkyboxSceneHooks().getSkyboxMaterial != nullptr ? GetSkyboxSceneHooks().getSkyboxMaterial() : nullptr;
}

bool CanDrawSkybox(const Material& material)
{
    const RuntimeSubShader* subShader = GetActiveSubShader(material.m_Shader.Get());
    if (subShader == nullptr)
        return false;
    // Mirrors the choice of mesh in RenderSkybox: with six passes any enabled one will do,
    // otherwise it has to be one the sphere draws. The two have to change together, or a material
    // is accepted here and then draws nothing.
    const bool cube = DrawsAsCube(*subShader);
    for (const ShaderPass* pass : subShader->m_Passes)
        if (pass != nullptr && (cube || IsSpherePass(*pass)) && IsPassEnabled(material, *pass))
            return true;
    return false;
}

Material* UsableSkyboxMaterial(Material* material)
{
    // Null passes through without a message, since having no sky material is not an error.
    if (material == nullptr || CanDrawSkybox(*material))
        return material;
    if (s_LastReportedMaterial != material->GetInstanceID())
    {
        s_LastReportedMaterial = material->GetInstanceID();
        ErrorStringMsg("Skybox material '%s' has no shader pass that can draw the sky; the camera clears to its "
                       "background colour instead.",
                       material->GetName());
    }
    return nullptr;
}

Matrix4x4f CalculateSkyboxProjection(const Camera& camera, int eye)
{
    const float nearClip = camera.GetNear() * 0.01f;
    const float epsilon = GetGraphicsCaps().depthBiasScale * 0.000001f;
    Matrix4x4f projection = Matrix4x4f::identity;
    if (!camera.GetOrthographic())
        projection = eye < 0 ? camera.GetSkyboxProjectionMatrix(nearClip)
                             : camera.GetStereoSkyboxProjectionMatrix(eye, nearClip);
    // For a perspective camera w is -z, and a point at distance d gets the depth (1 - epsilon) -
    // nearClip * (2 - epsilon) / d. At d = nearClip that is -1, and as d grows it nears 1 -
    // epsilon without reaching it, so no far plane clips the sky. A camera near plane of 0.3 gives
    // a nearClip of 0.003.
    projection.Get(2, 2) = epsilon - 1.0f;
    projection.Get(2, 3) = nearClip * (epsilon - 2.0f);
    // Gives the identity of an orthographic camera a divide by depth too, so its sky spreads out
    // in perspective instead of showing a flat patch.
    projection.Get(3, 2) = -1.0f;
    return projection;
}

Matrix4x4f CalculateSkyboxWorldMatrix(const Camera& camera)
{
    // A far plane of 1000 gives 10000. Scaling about the camera leaves each point in the same
    // direction, so the size mainly moves the depth towards its far limit.
    const float scale = camera.GetFar() * 10.0f;
    Matrix4x4f world;
    world.MakeScale(Vector3f(scale, scale, scale));
    world.SetPosition(camera.GetPosition());
    return world;
}

void SetupSkyboxLighting(GfxDevice& device)
{
    struct Indices
    {
        int lightColor, lightPosition, vertexColor, vertexPosition, vertexParams, harmonics;
    };
    static const Indices kIndices = {FindVectorIndex("_LightColor0"),
                                     FindVectorIndex("_WorldSpaceLightPos0"),
                                     FindVectorIndex("virel_LightColor0"),
                                     FindVectorIndex("virel_LightPosition0"),
                                     FindVectorIndex("virel_VertexLightParams"),
                                     FindVectorIndex("virel_SHAr")};
    BuiltinShaderParams& builtins = device.GetBuiltinParams();
    ColorRGBA colour(0.0f, 0.0f, 0.0f, 0.0f);
    Vector3f towardsSun(0.0f, 0.0f, -1.0f);
    if (GetSkyboxSceneHooks().getSun == nullptr || !GetSkyboxSceneHooks().getSun(colour, towardsSun))
    {
        // Set again because a hook may have written to its outputs before it answered false.
        colour = ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
        towardsSun = Vector3f(0.0f, 0.0f, -1.0f);
    }
    SetBuiltinVector(builtins, kIndices.lightColor, 0, colour.r, colour.g, colour.b, colour.a);
    SetBuiltinVector(builtins, kIndices.lightPosition, 0, towardsSun.x, towardsSun.y, towardsSun.z, 0.0f);
    // No vertex lights: every slot dark, pointing along +z, and a count of zero.
    for (int i = 0; i < kVertexLightSlots; ++i)
    {
        SetBuiltinVector(builtins, kIndices.vertexColor, i, 0.0f, 0.0f, 0.0f, 0.0f);
        SetBuiltinVector(builtins, kIndices.vertexPosition, i, 0.0f, 0.0f, 1.0f, 0.0f);
    }
    SetBuiltinVector(builtins, kIndices.vertexParams, 0, 0.0f, 0.0f, 1.0f, 0.0f);
    // The seven harmonics vectors follow each other, "virel_SHAr" to "virel_SHC".
    for (int i = 0; i < kHarmonicsVectors; ++i)
        SetBuiltinVector(builtins, kIndices.harmonics, i, 0.0f, 0.0f, 0.0f, 0.0f);
    // The vectors were written straight into the table, so their change has to be flagged for the
    // device.
    builtins.dirty = true;
}

void DrawSkyboxCubeFace(Material& material, int face)
{
    SkyboxDrawSource source(material);
    if (source.data == nullptr || face < 0 || size_t(face) >= source.subShader->m_Passes.size())
        return;
    GfxDevice& device = GetGfxDevice();
    DrawSkyboxPass(material, *source.data, source.shader, *source.subShader->m_Passes[face], GetCubeBuffer(device),
                   s_CubeFormat.GetVertexFormat(), sizeof(SkyboxCubeVertex), uint32_t(face) * 6, 6);
}

void DrawSkyboxSphere(Material& material)
{
    SkyboxDrawSource source(material);
    if (source.data == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    // Has to come before the draws below: fetching the buffer is what builds the mesh and fills in
    // s_Buffers.sphereVertexCount.
    GfxBuffer* buffer = GetSphereBuffer(device);
    MeshVertexFormat* format = GetSphereFormat();
    for (ShaderPass* pass : source.subShader->m_Passes)
        if (pass != nullptr && IsSpherePass(*pass))
            DrawSkyboxPass(material, *source.data, source.shader, *pass, buffer, format, sizeof(SkyboxSphereVertex), 0,
                           s_Buffers.sphereVertexCount);
}

void RenderSkybox(Material* material, const Camera& camera)
{
    if (material == nullptr || !IsGfxDevicePresent())
        return;
    GfxDevice& device = GetGfxDevice();
    DeviceMatricesScope matrices;
    SinglePassStereoSuspendScope stereo;
    if (device.IsStereoEnabled())
    {
        // Each eye gets its own view as well as its projection, whereas the branch below keeps the
        // view matrix the device already has, so the camera's view has to be set before the call.
        for (int eye = 0; eye < Camera::kStereoEyeCount; ++eye)
        {
            device.SetStereoMatrix(eye, kShaderMatView, camera.GetStereoViewMatrix(eye));
            device.SetStereoMatrix(eye, kShaderMatProj, CalculateSkyboxProjection(camera, eye));
        }
    }
    else
    {
        device.SetProjectionMatrix(CalculateSkyboxProjection(camera, -1));
        // The view-projection follows a new projection only when asked.
        device.UpdateViewProjectionMatrix();
    }
    device.SetWorldMatrix(CalculateSkyboxWorldMatrix(camera));
    SetupSkyboxLighting(device);

    // A material without an active sub-shader takes the sphere branch, where the draw source comes
    // out empty and nothing is drawn. Reporting such a material is left to UsableSkyboxMaterial.
    const RuntimeSubShader* subShader = GetActiveSubShader(material->m_Shader.Get());
    if (subShader != nullptr && DrawsAsCube(*subShader))
    {
        for (int face = 0; face < int(kCubeFaceCount); ++face)
            DrawSkyboxCubeFace(*material, face);
    }
    else
        DrawSkyboxSphere(*material);
}

void ReleaseSkyboxBuffers()
{
    // Buffers are deleted only through the device that made them. The record is cleared in either
    // case, so a second call does nothing and a later draw builds the meshes anew.
    if (s_Buffers.device != nullptr && IsGfxDevicePresent() && &GetGfxDevice() == s_Buffers.device)
    {
        if (s_Buffers.cube != nullptr)
            s_Buffers.device->DeleteBuffer(s_Buffers.cube);
        if (s_Buffers.sphere != nullptr)
            s_Buffers.device->DeleteBuffer(s_Buffers.sphere);
    }
    s_Buffers = SkyboxBuffers{};
}

const SkyboxCubeVertex* GetSkyboxCubeVertices()
{
    static const SkyboxCubeVertex* s_Vertices = MakeCubeVertices();
    return s_Vertices;
}

void BuildSkyboxSphereVertices(dynamic_array<SkyboxSphereVertex>& out)
{
    const Vector3f up(0, 1, 0), down(0, -1, 0), px(1, 0, 0), nx(-1, 0, 0), pz(0, 0, 1), nz(0, 0, -1);
    dynamic_array<SphereTriangle> triangles(kMemTempAlloc);
    for (const SphereTriangle& t :
         {SphereTriangle{{up, nz, px}}, SphereTriangle{{up, px, pz}}, SphereTriangle{{up, pz, nx}},
          SphereTriangle{{up, nx, nz}}, SphereTriangle{{down, px, nz}}, SphereTriangle{{down, pz, px}},
          SphereTriangle{{down, nx, pz}}, SphereTriangle{{down, nz, nx}}})
        triangles.push_back(t);
    // Each round quadruples the triangles: 8, 32, 128, then 512, which is 1536 vertices before the
    // horizon is refined.
    for (int i = 0; i < 3; ++i)
        Subdivide(triangles);
    // The narrow band works on the result of the wide one, so detail rises towards the horizon. Of
    // a triangle that reaches y 0.4, only pieces within 0.25 are split again; one with heights 0,
    // 0 and 0.2 is split twice and ends as nine pieces.
    RefineHorizon(triangles, 0.5f);
    RefineHorizon(triangles, 0.25f);
    out.clear();
    out.reserve(triangles.size() * 3);
    for (const SphereTriangle& t : triangles)
        for (const Vector3f& p : t.p)
            out.push_back(SkyboxSphereVertex{p.x, p.y, p.z, kWhite, p.x, p.y, p.z});
}
