/*
 * Keeps a grid of light probe samples in 3D textures for each registered volume. Update renews the
 * bounds and resolution of the volumes, refills a texture where one is due and lists their render
 * data in registration order, so a volume's index is also its place in that list. The grid is
 * sampled in jobs, which UpdateVolume waits for before it uploads. Renderers reach the manager
 * through the render node hooks, and a change of the GI data reaches it through a global callback;
 * both are installed with the manager and removed before it. The manager destroys the textures of
 * its volumes but not the volumes.
 */
#include "Runtime/Lighting/LightProbeProxyVolumeManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/SphericalHarmonics.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/RenderNodes/RenderNodeSceneHooks.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Textures/Texture3D.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The limit along one axis. A full grid has 32768 probes, which makes 512 jobs and a texture 128
// texels wide.
constexpr int32_t kMaxResolution = 32;
constexpr int32_t kProbesPerJob = 64;
constexpr uint32_t kHideAndDontSave = 61;
// Compared with a squared length, so it leaves out renderers whose half size is below about
// 0.000345.
constexpr float kMinRendererExtent = 1.1920929e-7f;

// Null before the manager is created and after it is destroyed; the hooks and callbacks test it
// first.
LightProbeProxyVolumeManager* s_Manager = nullptr;

// The renderers of the volume's hierarchy that its automatic bounds take in.
void CollectHierarchyRenderers(const Transform& transform, dynamic_array<Renderer*>& out)
{
    const GameObject* gameObject = transform.GetGameObjectPtr();
    if (gameObject != nullptr && gameObject->IsActiveInHierarchy())
    {
        Renderer* renderer = gameObject->QueryComponent<Renderer>();
        if (renderer != nullptr && renderer->GetEnabled() && renderer->IsInScene() &&
            SqrMagnitude(renderer->GetWorldAABB().GetExtent()) > kMinRendererExtent)
            out.push_back(renderer);
    }
    // Children are visited even below an inactive object, as each one checks its own state. The
    // object itself comes first, so its renderer, if it qualifies, leads the list.
    for (size_t i = 0; i < transform.GetChildCount(); ++i)
        CollectHierarchyRenderers(*transform.GetChild(i), out);
}

// The box around the given renderers, in the volume's own space when local is set and in world
// space otherwise. With no renderers it is a cube of side 1 at the volume's position.
AABB AutomaticBounds(const LightProbeProxyVolume& volume, bool local, const dynamic_array<Renderer*>& renderers)
{
    const Transform* transform = volume.transform;
    if (renderers.empty())
    {
        const Vector3f centre =
            local || transform == nullptr ? Vector3f(0.0f, 0.0f, 0.0f) : transform->GetWorldPosition();
        return AABB(centre, Vector3f(0.5f, 0.5f, 0.5f));
    }
    const Matrix4x4f worldToLocal = transform != nullptr ? transform->GetWorldToLocalMatrix() : Matrix4x4f::identity;
    MinMaxAABB total;
    for (Renderer* renderer : renderers)
    {
        AABB box = renderer->GetWorldAABB();
        if (local)
        {
            AABB moved;
            // The corners of the world box are moved, not the renderer's own shape, so the result
            // can be loose: a unit cube turned by 45 degrees about one axis comes out 1.41 wide
            // along the other two.
            TransformAABBByVertices(box, worldToLocal, moved);
            box = moved;
        }
        total.Encapsulate(box.GetMin());
        total.Encapsulate(box.GetMax());
    }
    return AABB(total.GetCenter(), total.GetExtent());
}

bool SameBounds(const AABB& a, const AABB& b)
{
    return a.GetCenter() == b.GetCenter() && a.GetExtent() == b.GetExtent();
}

// One batch of grid samples: the probes from first on, each search from the last one's cell.
struct ProbeBatchJob
{
    // The pointers lead to data of UpdateVolume, which waits for the jobs. The batches share this
    // record and only read it; what they write is the texels of their own probes.
    const LightProbeContext* context;
    const LightProbeProxyVolume* volume;
    Matrix4x4f gridToWorld;
    Vector3f gridMin;
    Vector3f cellSize;
    // The tetrahedron where a batch begins its first search, -1 for no hint.
    int32_t startCell;
    float* texels;
};

void EvaluateProbeBatch(void* userData, uint32_t batch)
{
    const ProbeBatchJob& job = *static_cast<const ProbeBatchJob*>(userData);
    const int32_t* n = job.volume->resolution;
    const int32_t total = n[0] * n[1] * n[2];
    const int32_t first = int32_t(batch) * kProbesPerJob;
    // The last batch may be short: of 100 probes, batch 0 takes 0 to 63 and batch 1 takes 64 to
    // 99.
    const int32_t last = std::min(total, first + kProbesPerJob);
    // The hint is local to the batch, so the batches do not depend on the order in which they run.
    int32_t cell = job.startCell;
    for (int32_t k = first; k < last; ++k)
    {
        // The probe number runs along x first, then y, then z. In a grid of 4 by 2 by 3, probe 13
        // is x 1, y 1, z 1.
        const int32_t x = k % n[0];
        const int32_t y = (k / n[0]) % n[1];
        const int32_t z = k / (n[0] * n[1]);
        // Probes sit at the centres of the cells: 4 cells from -1 to 1 are 0.5 wide, with probes
        // at -0.75, -0.25, 0.25 and 0.75.
        const Vector3f local(job.gridMin.x + (float(x) + 0.5f) * job.cellSize.x,
                             job.gridMin.y + (float(y) + 0.5f) * job.cellSize.y,
                             job.gridMin.z + (float(z) + 0.5f) * job.cellSize.z);
        const Vector3f position = job.gridToWorld.MultiplyPoint3(local);
        LightProbeSample sample;
        SphericalHarmonicsL2 sh;
        // Neighbouring probes are mostly close, so the last cell found is a good place to start.
        // When no tetrahedron is found, the hint stays and the ambient probe is stored.
        if (FindProbeTetrahedron(job.context->probes, position, cell, sample))
        {
            cell = sample.tetrahedronIndex;
            InterpolateProbeCoefficients(*job.context, sample, sh);
        }
        else
            sh = job.context->ambientProbe;
        Vector4f constants[SphericalHarmonicsL2::kShaderConstantCount];
        sh.GetShaderConstants(constants);
        // Four texels a row apart by x: the red, green and blue L0-L1 vectors, then the L2 term
        // of x^2 - y^2 for the three channels.
        const Vector4f texels[4] = {constants[0], constants[1], constants[2],
                                    Vector4f(constants[6].x, constants[6].y, constants[6].z, 1.0f)};
        // A row holds four blocks of n[0] texels, one for each vector of a probe.
        const size_t rowStart = (size_t(z) * size_t(n[1]) + size_t(y)) * size_t(4 * n[0]);
        // The texture's format keeps alpha first in memory; the devices hand the shader (x, y, z, w).
        for (int m = 0; m < 4; ++m)
        {
            // With 8 probes along x, probe 3 fills texels 3, 11, 19 and 27 of its row; the factor
            // 4 is for the floats in a texel.
            float* texel = job.texels + (rowStart + size_t(m * n[0] + x)) * 4;
            texel[0] = texels[m].w;
            texel[1] = texels[m].x;
            texel[2] = texels[m].y;
            texel[3] = texels[m].z;
        }
    }
}

// Takes the slot by reference and leaves it null, so it can be called on an empty slot and the
// slot can be filled again.
void DestroyVolumeTexture(Texture3D*& texture)
{
    if (texture != nullptr)
        DestroyObjectImmediate(texture);
    texture = nullptr;
}

// Returns null on failure, after destroying an object that could not be initialised. The slot of
// the volume then stays empty, and Update lists cleared data for it.
Texture3D* CreateVolumeTexture(int width, int height, int depth)
{
    Texture3D* texture = CreateTexture3DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
    if (texture == nullptr)
        return nullptr;
    if (!texture->InitTexture(width, height, depth, kTexFormatARGBFloat, false))
    {
        DestroyObjectImmediate(texture);
        return nullptr;
    }
    texture->SetHideFlags(kHideAndDontSave);
    texture->SetName("LPPV_SHCoefficients");
    GLTextureSettings& settings = texture->GetSettings();
    settings.m_FilterMode = 1;
    settings.m_Aniso = 0;
    settings.m_WrapU = settings.m_WrapV = settings.m_WrapW = 1;
    return texture;
}

// New GI data makes the stored samples stale. Only volumes that refresh automatically are marked.
void MarkAutomaticDirtyCallback()
{
    if (s_Manager != nullptr)
        s_Manager->MarkAutomaticDirty();
}

int32_t FindProxyVolumeOfRenderer(const BaseRenderer& renderer)
{
    return s_Manager != nullptr ? s_Manager->FindVolumeIndex(renderer) : -1;
}

// Hands out the list as the last Update left it; without a manager the array keeps its contents.
void CopyProxyVolumes(dynamic_array<LightProbeProxyVolumeRenderData>& out)
{
    if (s_Manager != nullptr)
        out = s_Manager->GetRenderData();
}

const RenderNodeProxyVolumeHooks kProxyVolumeHooks = {&CopyProxyVolumes, &FindProxyVolumeOfRenderer};

void CreateProxyVolumeManager(void*)
{
    s_Manager = VIREL_NEW(LightProbeProxyVolumeManager, kMemRenderer)();
    GetGlobalCallbackTable().giDataChanged.Register(&MarkAutomaticDirtyCallback);
    SetRenderNodeProxyVolumeHooks(&kProxyVolumeHooks);
}

// The hooks and the callback come off before the manager is deleted, because both lead back to it.
// Its destructor then releases the textures.
void DestroyProxyVolumeManager(void*)
{
    SetRenderNodeProxyVolumeHooks(nullptr);
    GetGlobalCallbackTable().giDataChanged.Unregister(&MarkAutomaticDirtyCallback);
    VIREL_DELETE(s_Manager, kMemRenderer);
    s_Manager = nullptr;
}
} // namespace

// Turns a half size and a density in probes per unit into a power of two from 1 to 32. Half size 5
// at density 1 gives 10 probes, and 8 is nearer than 16, so the result is 8.
int32_t AutomaticProxyVolumeResolution(float extent, float density)
{
    const float d = std::min(1.0f, std::max(0.01f, density));
    const int64_t n = int64_t(extent * 2.0f * d + 0.5f);
    if (n <= 1)
        return 1;
    int64_t lower = 1;
    while (lower * 2 <= n)
        lower *= 2;
    const int64_t upper = lower * 2;
    // A tie goes up: 12 lies as far from 8 as from 16 and becomes 16.
    const int64_t nearest = n - lower >= upper - n ? upper : lower;
    return int32_t(std::min<int64_t>(nearest, kMaxResolution));
}

// Fills the place of a volume without a texture, so the entries after it keep their indices.
LightProbeProxyVolumeRenderData ClearedProxyVolumeRenderData()
{
    LightProbeProxyVolumeRenderData data;
    data.texture = GetDefaultTextureIDForDimension(kTexDim3D);
    data.texelSizeX = 1.0f;
    return data;
}

bool IsLightProbeProxyVolumeSupported()
{
    if (!IsGfxDevicePresent() || !GetGraphicsCaps().has3DTextures)
        return false;
    // Only the renderers listed here can use volumes; a value that is not in the list counts as
    // unsupported.
    switch (int(GetGfxDevice().GetRenderer()))
    {
    case 2:
    case 13:
    case 14:
    case 16:
    case 17:
    case 18:
    case 21:
        return true;
    default:
        return false;
    }
}

LightProbeProxyVolumeManager* GetLightProbeProxyVolumeManager()
{
    return s_Manager;
}

LightProbeProxyVolumeManager::~LightProbeProxyVolumeManager()
{
    for (LightProbeProxyVolume* volume : m_Volumes)
        for (Texture3D*& texture : volume->textures)
            DestroyVolumeTexture(texture);
}

// Adding a volume twice has no effect. The index is its position in the list, which Remove keeps
// true for those that stay.
void LightProbeProxyVolumeManager::Add(LightProbeProxyVolume& volume)
{
    if (std::find(m_Volumes.begin(), m_Volumes.end(), &volume) != m_Volumes.end())
        return;
    volume.index = int32_t(m_Volumes.size());
    m_Volumes.push_back(&volume);
}

void LightProbeProxyVolumeManager::Remove(LightProbeProxyVolume& volume)
{
    auto found = std::find(m_Volumes.begin(), m_Volumes.end(), &volume);
    if (found == m_Volumes.end())
        return;
    m_Volumes.erase(found);
    // Erasing moves the later volumes down, so the indices are dealt out again: without volume 1
    // of four, volumes 2 and 3 become 1 and 2.
    for (size_t i = 0; i < m_Volumes.size(); ++i)
        m_Volumes[i]->index = int32_t(i);
    volume.index = -1;
    for (Texture3D*& texture : volume.textures)
        DestroyVolumeTexture(texture);
}

void LightProbeProxyVolumeManager::MarkAutomaticDirty()
{
    for (LightProbeProxyVolume* volume : m_Volumes)
        if (volume->refreshMode == LightProbeProxyVolume::kRefreshAutomatic)
            volume->dirty = 1;
}

int32_t LightProbeProxyVolumeManager::FindVolumeIndex(const BaseRenderer& renderer) const
{
    // Where volumes are not sampled (no light probes, a device that cannot, the tier's switch
    // off) no renderer names one, so its node falls back to blending the light probes instead
    // of reading a cleared volume as if it held them.
    if (m_Volumes.empty() || !m_Supported)
        return -1;
    const Object* owner = Object::IDToPointer(renderer.GetOwnerInstanceID());
    if (owner == nullptr || !owner->Is<Renderer>())
        return -1;
    const GameObject* gameObject = static_cast<const Renderer*>(owner)->GetGameObjectPtr();
    // A renderer finds a volume only on its own game object, not on a parent, and the first match
    // wins.
    for (size_t i = 0; i < m_Volumes.size(); ++i)
    {
        const Transform* transform = m_Volumes[i]->transform;
        if (gameObject != nullptr && transform != nullptr && transform->GetGameObjectPtr() == gameObject)
            return int32_t(i);
    }
    return -1;
}

void LightProbeProxyVolumeManager::Update()
{
    if (m_Volumes.empty())
        return;
    m_RenderData.clear();
    const LightmapSettings* lightmaps = GetLightmapSettings();
    // Settled before the loop, since UpdateVolume reads it to decide on sampling and
    // FindVolumeIndex reads it later.
    m_Supported = lightmaps != nullptr && lightmaps->HasLightProbes() && IsLightProbeProxyVolumeSupported() &&
                  GetGraphicsSettings() != nullptr && GetGraphicsSettings()->GetCurrentTierSettings().enableLPPV;
    for (size_t i = 0; i < m_Volumes.size(); ++i)
    {
        LightProbeProxyVolume& volume = *m_Volumes[i];
        UpdateVolume(volume, int32_t(i));
        // Read after UpdateVolume, which may have switched to the other texture.
        const Texture3D* texture = volume.textures[volume.currentTexture];
        if (texture == nullptr)
        {
            m_RenderData.push_back(ClearedProxyVolumeRenderData());
            continue;
        }
        LightProbeProxyVolumeRenderData data;
        data.texture = texture->GetTextureID();
        // The width counts all four blocks, so 8 probes along x give 1/32.
        data.texelSizeX = 1.0f / float(texture->GetDataWidth());
        const Vector3f min = volume.bounds.GetMin();
        const Vector3f size = volume.bounds.GetExtent() * 2.0f;
        for (int a = 0; a < 3; ++a)
        {
            const int32_t n = volume.resolution[a];
            data.gridMin[a] = min[a];
            // With cellCentres the size is stretched by n / (n - 1): a side of 10 with 5 probes
            // becomes 12.5. A single probe keeps the size, which also avoids a division by zero.
            data.gridSize[a] = volume.cellCentres && n > 1 ? size[a] * float(n) / float(n - 1) : size[a];
        }
        data.localSpace = volume.boundingBoxMode != LightProbeProxyVolume::kAutomaticWorld ? 1 : 0;
        const Matrix4x4f worldToLocal =
            volume.transform != nullptr ? volume.transform->GetWorldToLocalMatrix() : Matrix4x4f::identity;
        if (volume.boundingBoxMode == LightProbeProxyVolume::kCustom)
        {
            // Custom bounds are centred on zero, so the origin is subtracted after the step into
            // local space. This is the inverse of the matrix that UpdateVolume samples with.
            Matrix4x4f moved = Matrix4x4f::identity;
            moved.SetPosition(-volume.customOrigin);
            data.worldToGrid = moved * worldToLocal;
        }
        else
            data.worldToGrid = worldToLocal;
        m_RenderData.push_back(data);
    }
}

// The steps build on each other: the resolution needs the bounds, the textures need the
// resolution, and both comparisons must have set the dirty flag before the refresh is decided.
// Bounds and resolution are renewed even when nothing is sampled.
void LightProbeProxyVolumeManager::UpdateVolume(LightProbeProxyVolume& volume, int32_t /*index*/)
{
    const bool automaticRefresh = volume.refreshMode == LightProbeProxyVolume::kRefreshAutomatic;
    dynamic_array<Renderer*> renderers(kMemTempAlloc);
    if (volume.transform != nullptr && volume.boundingBoxMode != LightProbeProxyVolume::kCustom)
        CollectHierarchyRenderers(*volume.transform, renderers);

    // 1. Bounds.
    AABB bounds;
    if (volume.boundingBoxMode == LightProbeProxyVolume::kCustom)
    {
        const Vector3f& size = volume.customSize;
        // A custom size that is infinite on all three axes is fitted to the renderers once. The
        // result is written back, so the next update finds a finite size and keeps it.
        if (std::isinf(size.x) && std::isinf(size.y) && std::isinf(size.z) && size.x > 0.0f && size.y > 0.0f &&
            size.z > 0.0f)
        {
            if (volume.transform != nullptr)
                CollectHierarchyRenderers(*volume.transform, renderers);
            const AABB automatic = AutomaticBounds(volume, true, renderers);
            volume.customSize = automatic.GetExtent() * 2.0f;
            volume.customOrigin = automatic.GetCenter();
        }
        bounds = AABB(Vector3f(0.0f, 0.0f, 0.0f), volume.customSize * 0.5f);
    }
    else
        bounds = AutomaticBounds(volume, volume.boundingBoxMode == LightProbeProxyVolume::kAutomaticLocal, renderers);
    volume.previousBounds = volume.bounds;
    // Compared before the new bounds are stored. In the other refresh modes a change of bounds
    // alone does not mark the volume.
    if (automaticRefresh && !SameBounds(bounds, volume.bounds))
        volume.dirty = 1;
    volume.bounds = bounds;

    // 2. Resolution.
    int32_t resolution[3];
    const bool local = volume.boundingBoxMode != LightProbeProxyVolume::kAutomaticWorld;
    // Local bounds are scaled to world size so that the density counts probes per world unit: a
    // local half size of 1 at scale -4 and density 1 gives 8 probes. World bounds need no scale.
    const Vector3f scale =
        local && volume.transform != nullptr ? volume.transform->GetLossyWorldScale() : Vector3f(1.0f, 1.0f, 1.0f);
    for (int a = 0; a < 3; ++a)
    {
        // A custom resolution is only limited to 1 to 32 and need not be a power of two.
        if (volume.resolutionMode == LightProbeProxyVolume::kResolutionCustom)
            resolution[a] = std::min(kMaxResolution, std::max(1, volume.customResolution[a]));
        else
            resolution[a] =
                AutomaticProxyVolumeResolution(bounds.GetExtent()[a] * std::fabs(scale[a]), volume.probeDensity);
        if (automaticRefresh && resolution[a] != volume.resolution[a])
            volume.dirty = 1;
        volume.resolution[a] = resolution[a];
    }

    // 3. Refresh.
    if (!m_Supported || !(volume.refreshMode == LightProbeProxyVolume::kRefreshEveryFrame || volume.dirty))
        return;

    // 4. Textures of 4 x by y by z texels.
    const int width = 4 * resolution[0];
    // Both slots are brought to the current size here. One of the wrong size is destroyed first,
    // which empties the slot, and the second test then fills it again.
    for (Texture3D*& texture : volume.textures)
    {
        if (texture != nullptr && (texture->GetDataWidth() != width || texture->GetDataHeight() != resolution[1] ||
                                   texture->GetDepth() != resolution[2]))
            DestroyVolumeTexture(texture);
        if (texture == nullptr)
            texture = CreateVolumeTexture(width, resolution[1], resolution[2]);
    }

    // 5. Evaluation into the next texture.
    volume.currentTexture ^= 1;
    // The index flips between 0 and 1, so the texture filled by the last refresh stays untouched
    // while this one is written.
    Texture3D* texture = volume.textures[volume.currentTexture];
    if (texture != nullptr && texture->GetImageData() != nullptr)
    {
        LightProbeSceneInputs inputs;
        GetLightProbeSceneInputs(GetLightmapSettings(), inputs);
        LightProbeContext context;
        LightProbeContext::Init(context, inputs);
        ProbeBatchJob job;
        job.context = &context;
        job.volume = &volume;
        Matrix4x4f gridToWorld =
            volume.transform != nullptr ? volume.transform->GetLocalToWorldMatrix() : Matrix4x4f::identity;
        if (volume.boundingBoxMode == LightProbeProxyVolume::kCustom)
        {
            Matrix4x4f moved = Matrix4x4f::identity;
            moved.SetPosition(volume.customOrigin);
            gridToWorld = gridToWorld * moved;
        }
        // Bounds of an automatic world volume are in world space already, so its probes need no
        // matrix.
        job.gridToWorld = local ? gridToWorld : Matrix4x4f::identity;
        job.gridMin = bounds.GetMin();
        const Vector3f size = bounds.GetExtent() * 2.0f;
        job.cellSize =
            Vector3f(size.x / float(resolution[0]), size.y / float(resolution[1]), size.z / float(resolution[2]));
        // The search starts where the first collected renderer last found its probes, or without a
        // hint when there is none.
        job.startCell = renderers.empty() ? -1 : renderers[0]->GetLightProbeTetrahedronHint();
        job.texels = reinterpret_cast<float*>(texture->GetImageData());
        const int32_t probes = resolution[0] * resolution[1] * resolution[2];
        JobTicket ticket;
        // The division rounds up, so a remainder gets a batch of its own: 100 probes make 2
        // batches.
        SubmitJobForEach(ticket, &EvaluateProbeBatch, &job, (probes + kProbesPerJob - 1) / kProbesPerJob, nullptr);
        // The job record and the probe context are locals, and the upload needs finished texels,
        // so the wait cannot be dropped or moved down.
        WaitForJobTicket(ticket);
        // 6. Upload, without mips.
        texture->Apply(false);
    }
    // Reached only after a refresh. The early return above leaves the flag set, so a change
    // noticed while volumes are unsupported is caught up later.
    volume.dirty = 0;
}

// Only registers the pair of functions; the manager does not exist until the first of them has
// run.
void RegisterLightProbeProxyVolumeRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateProxyVolumeManager, &DestroyProxyVolumeManager, 0);
}
