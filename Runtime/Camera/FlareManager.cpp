/*
 * Fades the visibility of lens flares per camera and turns the visible ones into textured quads.
 * Flares live in numbered slots, and each camera entry holds one value per slot under the same
 * index, so the two grow together. A render goes from RenderFlares to PrepareDraws, which has
 * UpdateVisibility refresh positions and fade the values in ray jobs, then gathers input for the
 * geometry jobs and groups their vertices into draws. The main thread reads transforms and assets
 * before each batch and waits for it afterwards, so memory the jobs point to must stay in place
 * until that wait ends.
 */
#include "Runtime/Camera/FlareManager.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Interfaces/IPhysics.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Math/Ray.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Physics/PhysXRaycast.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
FlareManager* s_Flares = nullptr;

// One flare of a visibility job.
struct FlareRayItem
{
    // Points into the camera's visibility array, which must not be resized until the job has been
    // waited for.
    float* visibility;
    // For a directional flare this is the direction the light shines along, not a place.
    Vector3f position;
    Vector3f viewport;
    float fadeSpeed;
    int32_t ignoreLayers;
    bool directional;
};

// One visibility job: up to ten flares seen from one camera.
struct FlareRayJob
{
    Vector3f cameraPosition;
    float farClip;
    float deltaTime;
    int count;
    FlareRayItem items[FlareManager::kFlaresPerRaycastJob];
};

// Whether something the flare's rays do not pass through stands between the camera and it.
bool IsOccluded(const FlareRayJob& job, const FlareRayItem& item)
{
    PhysXRaycast* raycast = static_cast<PhysXRaycast*>(GetRaycastInterface());
    // Without a raycast interface nothing can block a flare, so it counts as clear.
    if (raycast == nullptr)
        return false;
    Vector3f direction;
    float distance;
    if (item.directional)
    {
        // The stored direction runs from the light into the scene, so the ray towards the light
        // takes its opposite. There is no end point to measure to, hence the fixed length.
        direction = -item.position;
        distance = FlareManager::kDirectionalRayLength;
    }
    else
    {
        direction = item.position - job.cameraPosition;
        distance = Magnitude(direction);
    }
    const float length = Magnitude(direction);
    // Guards the division below. A flare exactly at the camera has length 0, and the negated
    // comparison also catches NaN; both count as not occluded.
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    RaycastHit hit{};
    // The query takes the layers to hit, so the ignore mask is inverted: an ignore mask of 4
    // leaves every layer but layer 2 able to block, and the default of -1 gives 0, which selects
    // no layer.
    return raycast->Raycast(Ray(job.cameraPosition, direction / length), ~item.ignoreLayers,
                            kQueryTriggerInteractionUseGlobal, hit, distance);
}

// Moves each flare's visibility one step towards 1 or 0 and clamps it there. With a fade speed of
// 3 and a frame of 0.1 s a clear flare gains 0.3 and a hidden one loses 0.15, so a full fade in
// takes 4 frames and a full fade out 7.
void RunFlareRayJob(void* data)
{
    const FlareRayJob& job = *static_cast<const FlareRayJob*>(data);
    for (int i = 0; i < job.count; ++i)
    {
        const FlareRayItem& item = job.items[i];
        const Vector3f& vp = item.viewport;
        // In the view: inside the viewport, in front of the camera, and for a flare at a point
        // nearer than the far clip plane.
        const bool candidate = vp.x > 0.0f && vp.x < 1.0f && vp.y > 0.0f && vp.y < 1.0f && vp.z > 0.0f &&
                               (item.directional || vp.z < job.farClip);
        // The ray is cast only for a flare that passed the view test, because the raycast is the
        // costly part.
        const float target = candidate && !IsOccluded(job, item) ? 1.0f : 0.0f;
        float& visibility = *item.visibility;
        if (target > visibility)
            visibility = std::min(1.0f, visibility + item.fadeSpeed * job.deltaTime);
        else if (target < visibility)
            visibility = std::max(0.0f, visibility - item.fadeSpeed * job.deltaTime * 0.5f);
    }
}

// One flare's geometry job.
struct FlareGeometryJob
{
    FlareGeometryInput input;
    HaloVertex* out;
};

void RunFlareGeometryJob(void* data)
{
    const FlareGeometryJob& job = *static_cast<const FlareGeometryJob*>(data);
    BuildFlareQuads(job.input, job.out);
}

// Entries hold an instance id instead of a pointer, so an asset that has gone resolves to null and
// its flare is left out. The type check guards the cast against an id that names another kind of
// object.
const Flare* ResolveFlare(int32_t instanceId)
{
    Object* object = instanceId != 0 ? Object::IDToPointer(instanceId) : nullptr;
    return object != nullptr && object->Is<Flare>() ? static_cast<const Flare*>(object) : nullptr;
}

// Outside play mode the step is a whole second, so at the default fade speed of 3 a flare switches
// fully on or off in a single update.
float FrameDeltaTime()
{
    const TimeManager* time = GetTimeManager();
    return PlayerLoopWorldIsPlaying() && time != nullptr ? time->GetDeltaTime() : 1.0f;
}
} // namespace

// Picks the image's cell with v running from 0 to 1, insets it, and flips v only in the returned
// value. The defaults describe image 0 of layouts 0 and 1: full width, v from 0 to 0.5. Negative
// image indices count as 0.
FlareUVRect ComputeFlareUVRect(int32_t layout, int32_t imageIndex, const Vector2f& halfTexel)
{
    const int32_t n = std::max(imageIndex, 0);
    float uL = 0.0f, uR = 1.0f, vB = 0.0f, vT = 0.5f;
    bool insetLeftBottom = true;
    if (layout >= 2)
    {
        // A regular grid with layout - 1 cells a side. Layout 5 has 4 by 4 cells, so image 6 is
        // column 2, row 1: u 0.5 to 0.75 and v 0.25 to 0.5 before the inset and flip.
        const int32_t cells = layout - 1;
        const float cell = 1.0f / float(cells);
        uL = float(n % cells) * cell;
        vB = float(n / cells) * cell;
        uR = uL + cell;
        vT = vB + cell;
    }
    else if (layout == 1)
    {
        // Images 0 to 2 of this layout are inset at the right and top edges only.
        insetLeftBottom = n > 2;
        if (n == 1 || n == 2)
        {
            uR = 0.5f;
            vB = n == 1 ? 0.5f : 0.75f;
            vT = vB + 0.25f;
        }
        else if (n >= 3)
        {
            // From image 3 on, small cells fill the right half two to a row. Image 6 gives k = 3,
            // so u runs from 0.75 to 1 and v from 0.625 to 0.75.
            const int32_t k = n - 3;
            uL = 0.5f + 0.25f * float(k % 2);
            uR = uL + 0.25f;
            vB = 0.5f + 0.125f * float(k / 2);
            vT = vB + 0.125f;
        }
    }
    else if (n >= 1)
    {
        // Layout 0, and any layout below it.
        const int32_t k = n - 1;
        // Images from 1 on are half as wide as the texture and a quarter as high, two to a row
        // above image 0. Image 4 gives k = 3: u 0.5 to 1, v 0.75 to 1.
        uL = 0.5f * float(k % 2);
        uR = uL + 0.5f;
        vB = 0.5f + 0.25f * float(k / 2);
        vT = vB + 0.25f;
    }
    if (insetLeftBottom)
    {
        uL += halfTexel.x;
        vB += halfTexel.y;
    }
    uR -= halfTexel.x;
    vT -= halfTexel.y;
    return FlareUVRect{uL, 1.0f - vB, uR, 1.0f - vT};
}

// Writes four vertices per element, so out must have room for 4 * elementCount. All elements share
// the flare's depth and lie on the line from the flare through the centre of the view.
void BuildFlareQuads(const FlareGeometryInput& input, HaloVertex* out)
{
    // A directional flare has no position, so it is put a short way from the camera towards its
    // light, at twice the near clip distance, which keeps it beyond the near plane when it is
    // straight ahead. Only the rotation of the matrix applies to it.
    const Vector3f view = input.directional ? input.worldToCamera.MultiplyVector3(-input.position * input.twiceNearClip)
                                            : input.worldToCamera.MultiplyPoint3(input.position);
    const float d = view.z;
    Vector2f screen(view.x, view.y);
    const float screenLength = std::sqrt(screen.x * screen.x + screen.y * screen.y);
    // A flare at the centre of the view has no direction to turn its elements along, so the x axis
    // stands in and the division by a length near 0 is avoided.
    const Vector2f screenDirection = screenLength > 1e-5f ? screen * (1.0f / screenLength) : Vector2f(1.0f, 0.0f);
    float b = input.brightness;
    if (input.useFog)
        b *= 1.0f - ComputeExp2FogAmount(input.fogDensity, d);
    // Colours are scaled by the gamma-space value, while zoom below scales the size by the linear
    // one.
    const float g = LinearToGammaSpace(b);

    for (uint32_t e = 0; e < input.elementCount; ++e)
    {
        const FlareElement& element = input.elements[e];
        const FlareUVRect uv = ComputeFlareUVRect(input.textureLayout, element.imageIndex, input.halfTexel);
        // Size is proportional to depth, which cancels the perspective shrink: at a depth of 10 a
        // size of 5 gives a half extent of 0.5, at 20 it gives 1.0, and both look equally large on
        // screen.
        float s = d * element.size * 0.01f;
        if (element.zoom)
            s *= b;
        // For a rotated element the extent is half the diagonal, pointing along the flare's
        // direction on screen. The factor 1.4 is close to the square root of 2, so the quad stays
        // about as large as an unrotated one.
        const Vector2f extent = element.rotate ? screenDirection * (1.4f * s) : Vector2f(s, s);
        ColorRGBA color = element.color * g;
        // An element that uses the light's colour but does not fade keeps full strength whatever
        // the brightness and visibility. An element without the light's colour is always scaled by
        // brightness.
        if (element.useLightColor)
            color = element.fade ? element.color * input.color * g : element.color * input.color;
        ColorRGBA32 bytes = ColorRGBA32::FromFloatColor(color);
        if (input.linearColorSpace)
            bytes = SRGBColorBytesToLinear(bytes);
        // Element position 0 lies on the flare, 1 on the centre of the view and 2 mirrored on the
        // far side. With the flare at x = 4, position 0.5 gives x = 2.
        const Vector3f p(screen.x * (1.0f - element.position), screen.y * (1.0f - element.position), d);
        const float ex = extent.x, ey = extent.y;
        HaloVertex* quad = out + 4 * e;
        // Corners 0 and 2 lie at minus and plus the extent, 1 and 3 at the extent turned by a
        // quarter. With ex = ey = s this is an upright square; with ey = 0 it stands on a corner.
        quad[0] = {Vector3f(p.x - ex, p.y - ey, d), bytes, Vector2f(uv.right, uv.bottom)};
        quad[1] = {Vector3f(p.x + ey, p.y - ex, d), bytes, Vector2f(uv.left, uv.bottom)};
        quad[2] = {Vector3f(p.x + ex, p.y + ey, d), bytes, Vector2f(uv.left, uv.top)};
        quad[3] = {Vector3f(p.x - ey, p.y + ex, d), bytes, Vector2f(uv.right, uv.top)};
    }
}

FlareManager::FlareManager() {}

FlareManager::~FlareManager()
{
    // The registry owns the material; it is made again on first use.
    m_Material = nullptr;
}

// Reuses the lowest free slot before growing. Slots are never removed from the array, so an index
// held by a caller stays valid while others come and go. Each camera's value restarts at 0, so a
// new flare in an old slot does not inherit its visibility.
int FlareManager::AddFlare()
{
    for (size_t i = 0; i < m_Flares.size(); ++i)
    {
        if (m_Flares[i].used)
            continue;
        m_Flares[i].used = true;
        for (auto& camera : m_Cameras)
            camera.second[i] = 0.0f;
        return int(i);
    }
    m_Flares.push_back(FlareEntry());
    // Every camera array must grow along with the slots, since the same index is used for both.
    for (auto& camera : m_Cameras)
        camera.second.push_back(0.0f);
    return int(m_Flares.size() - 1);
}

void FlareManager::UpdateFlare(int slot, const Flare* flare, Transform* transform, bool directional,
                               const ColorRGBA& color, int32_t layerMask, int32_t ignoreLayers, float brightness,
                               float fadeSpeed)
{
    if (slot < 0 || size_t(slot) >= m_Flares.size())
        return;
    FlareEntry& entry = m_Flares[size_t(slot)];
    entry.used = true;
    entry.flare = flare != nullptr ? flare->GetInstanceID() : 0;
    entry.transform = transform;
    entry.directional = directional;
    entry.color = color;
    entry.layerMask = layerMask;
    entry.ignoreLayers = ignoreLayers;
    entry.brightness = brightness;
    entry.fadeSpeed = fadeSpeed;
}

void FlareManager::DeleteFlare(int slot)
{
    if (slot >= 0 && size_t(slot) < m_Flares.size())
        m_Flares[size_t(slot)].used = false;
}

// Adding a camera again drops its old values, so all its flares fade in from 0.
void FlareManager::AddCamera(Camera& camera)
{
    Visibility& visibility = m_Cameras[&camera];
    Visibility().swap(visibility);
    visibility.resize(m_Flares.size(), 0.0f);
}

void FlareManager::RemoveCamera(const Camera* camera)
{
    m_Cameras.erase(camera);
}

const core::vector<float, kMemRenderer>* FlareManager::GetVisibility(const Camera& camera) const
{
    auto found = m_Cameras.find(&camera);
    return found != m_Cameras.end() ? &found->second : nullptr;
}

void FlareManager::UpdateVisibility(const Camera& camera)
{
    auto found = m_Cameras.find(&camera);
    if (found == m_Cameras.end())
        return;
    Visibility& visibility = found->second;
    const size_t slots = std::min(m_Flares.size(), visibility.size());
    // Rounds up over all slots, used or not, as an upper bound: 23 slots reserve room for 3 jobs.
    // Jobs are constructed only as used slots need them.
    const size_t maxJobs = (slots + kFlaresPerRaycastJob - 1) / kFlaresPerRaycastJob;
    if (maxJobs == 0)
        return;
    FlareRayJob* jobs =
        static_cast<FlareRayJob*>(VIREL_MALLOC_ALIGNED(kMemTempJobAlloc, sizeof(FlareRayJob) * maxJobs, 16));
    const Vector3f cameraPosition = camera.GetPosition();
    const float deltaTime = FrameDeltaTime();
    size_t jobCount = 0;
    for (size_t i = 0; i < slots; ++i)
    {
        FlareEntry& entry = m_Flares[i];
        if (!entry.used)
            continue;
        // Transforms are read here on the main thread, so workers see only copied positions. A
        // slot without a transform keeps its last position.
        if (entry.transform != nullptr)
            entry.position = entry.directional ? entry.transform->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f))
                                               : entry.transform->GetWorldPosition();
        // Opens a new job when the last one is full, so 23 used slots become jobs of 10, 10 and 3.
        if (jobCount == 0 || jobs[jobCount - 1].count == kFlaresPerRaycastJob)
        {
            FlareRayJob& job = *new (&jobs[jobCount++]) FlareRayJob();
            job.cameraPosition = cameraPosition;
            job.farClip = camera.GetFar();
            job.deltaTime = deltaTime;
            job.count = 0;
        }
        FlareRayJob& job = jobs[jobCount - 1];
        // A directional flare stands where its light comes from.
        const Vector3f seen = entry.directional ? cameraPosition - entry.position : entry.position;
        job.items[job.count++] = FlareRayItem{&visibility[i],  entry.position,     camera.WorldToViewportPoint(seen),
                                              entry.fadeSpeed, entry.ignoreLayers, entry.directional};
    }
    if (jobCount > 0)
    {
        // The rays see the world as it is now: no job moves a transform into the physics world
        // while the others cast.
        IPhysics* physics = GetPhysicsInterface();
        bool autoSync = false;
        if (physics != nullptr)
        {
            physics->SyncTransformsIfAuto();
            autoSync = physics->GetAutoSyncTransforms();
            physics->SetAutoSyncTransforms(false);
        }
        dynamic_array<JobListEntry> entries(kMemTempAlloc);
        entries.resize_uninitialized(jobCount);
        for (size_t j = 0; j < jobCount; ++j)
            entries[j] = JobListEntry{&RunFlareRayJob, &jobs[j]};
        JobTicket ticket;
        SubmitJobList(ticket, entries.data(), int(jobCount));
        // The wait must come before the sync setting is restored and the job memory is freed,
        // because the workers read both the physics world and that memory.
        WaitForJobTicket(ticket);
        if (physics != nullptr)
            physics->SetAutoSyncTransforms(autoSync);
    }
    FreeWithLabel(jobs, kMemTempJobAlloc);
}

// Expects an empty list in out, as vertex offsets are counted from 0. Visibility advances by one
// step on each call, even when the result is false.
bool FlareManager::PrepareDraws(const Camera& camera, const Matrix4x4f& worldToCamera, FlareDrawList& out)
{
    const RenderSettings* settings = GetRenderSettings();
    const float fogDensity = settings != nullptr && settings->GetUseFog() ? settings->GetFogDensity() : 0.0f;
    const float twiceNear = 2.0f * camera.GetNear();
    UpdateVisibility(camera);
    const Visibility* visibility = GetVisibility(camera);
    if (m_Flares.empty() || visibility == nullptr)
        return false;

    // Filled completely before any address into it is taken, because growing the array may move
    // its items.
    dynamic_array<FlareGeometryJob> jobs(kMemTempJobAlloc);
    dynamic_array<Texture*> textures(kMemTempAlloc);
    size_t vertexCount = 0;
    const bool linear = GetActiveColorSpace() == kLinearColorSpace;
    for (size_t i = 0; i < m_Flares.size() && i < visibility->size(); ++i)
    {
        const FlareEntry& entry = m_Flares[i];
        const float seen = (*visibility)[i];
        const Flare* flare = entry.used && seen > 0.0f ? ResolveFlare(entry.flare) : nullptr;
        Texture* texture = flare != nullptr ? flare->GetTexture() : nullptr;
        if (texture == nullptr)
            continue;
        FlareGeometryJob job;
        FlareGeometryInput& input = job.input;
        input.worldToCamera = worldToCamera;
        input.brightness = entry.brightness * seen;
        input.color = entry.color;
        input.textureLayout = flare->GetTextureLayout();
        input.fogDensity = fogDensity;
        input.twiceNearClip = twiceNear;
        input.directional = entry.directional;
        input.useFog = flare->GetUseFog();
        input.linearColorSpace = linear;
        input.position = entry.position;
        input.halfTexel = texture->GetTexelSize() * 0.5f;
        input.elements = flare->GetElements().data();
        input.elementCount = uint32_t(flare->GetElements().size());
        job.out = nullptr;
        jobs.push_back(job);
        textures.push_back(texture);
        vertexCount += 4 * size_t(input.elementCount);
    }
    if (jobs.empty())
        return false;

    out.vertices.resize_uninitialized(vertexCount);
    size_t first = 0;
    for (size_t j = 0; j < jobs.size(); ++j)
    {
        // Output pointers are handed out only after the vertex array has its final size. Flares of
        // 3 and 2 elements start at vertices 0 and 12 of 20, so no two jobs write the same vertex.
        jobs[j].out = out.vertices.data() + first;
        const uint32_t count = 4 * jobs[j].input.elementCount;
        // Only neighbours in slot order are merged: textures A, A, B, A give three draws.
        if (out.draws.empty() || out.draws.back().texture != textures[j])
            out.draws.push_back(FlareDraw{textures[j], uint32_t(first), 0});
        out.draws.back().vertexCount += count;
        first += count;
    }
    dynamic_array<JobListEntry> entries(kMemTempAlloc);
    entries.resize_uninitialized(jobs.size());
    for (size_t j = 0; j < jobs.size(); ++j)
        entries[j] = JobListEntry{&RunFlareGeometryJob, &jobs[j]};
    JobTicket ticket;
    SubmitJobList(ticket, entries.data(), int(entries.size()));
    WaitForJobTicket(ticket);
    return true;
}

// Returns before PrepareDraws when there is no device, material, current camera or pass state, so
// the fades do not advance in that case either.
void FlareManager::RenderFlares(const Matrix4x4f& worldToCamera)
{
    GraphicsSettings* settings = GetGraphicsSettings();
    if (settings == nullptr || !IsGfxDevicePresent() ||
        CheckCustomRenderPathShader(settings->GetBuiltinShaderSettings(kBuiltinShaderLensFlare), m_Material, 1) ==
            nullptr ||
        m_Material == nullptr)
        return;
    const CameraRenderManager* manager = GetCameraRenderManager();
    const Camera* camera = manager != nullptr ? manager->GetCurrentCamera() : nullptr;
    ShaderPassState* passState = GetGlobalShaderPassState();
    if (camera == nullptr || passState == nullptr)
        return;
    FlareDrawList list;
    if (!PrepareDraws(*camera, worldToCamera, list))
        return;

    static const int32_t kFlareTexture = FastPropertyName::FromName("_FlareTexture");
    GfxDevice& device = GetGfxDevice();
    DeviceMatricesScope matrices;
    // The vertices are already in view space, so both matrices are the identity; the camera's view
    // would otherwise be applied twice.
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetWorldMatrix(Matrix4x4f::identity);
    for (const FlareDraw& draw : list.draws)
    {
        passState->GetProperties().SetTextureFromID(kFlareTexture, draw.texture->GetTextureID(),
                                                    draw.texture->GetDimension(), 0);
        if (m_Material->SetPass(0, *passState, 0) < 0)
            return;
        DrawImmediateVertices(kPrimitiveQuads, list.vertices.data() + draw.firstVertex, draw.vertexCount);
    }
}

FlareManager& GetFlareManager()
{
    // Built in raw aligned memory, which is why DestroyFlareManager calls the destructor itself
    // and then frees the block under the same label.
    if (s_Flares == nullptr)
        s_Flares = new (VIREL_MALLOC_ALIGNED(kMemRenderer, sizeof(FlareManager), 16)) FlareManager();
    return *s_Flares;
}

FlareManager* GetFlareManagerIfExists()
{
    return s_Flares;
}

void DestroyFlareManager()
{
    if (s_Flares == nullptr)
        return;
    s_Flares->~FlareManager();
    FreeWithLabel(s_Flares, kMemRenderer);
    // Cleared so that a later GetFlareManager builds a new manager instead of returning freed
    // memory.
    s_Flares = nullptr;
}
