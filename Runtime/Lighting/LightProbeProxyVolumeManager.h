#pragma once
// Light probe proxy volumes light a large object from a 3D grid of light-probe samples rather
// than one probe: the manager evaluates each volume's grid from the scene's light probes once
// per frame before rendering (after the lights' sync), stores each sample's spherical harmonics
// in a 3D texture "LPPV_SHCoefficients" of 4 x by y by z float texels (double-buffered), and keeps
// per volume the render record that the culling results copy and render nodes index.
//
// No component registers volumes in this system: code that owns a LightProbeProxyVolume fills
// its settings, points it at its transform and adds it; the manager never owns a volume, but it
// owns the volumes' textures and destroys them when a volume leaves. Installing new light-probe
// data (the GI-data-changed list) marks the automatically refreshed volumes dirty.
//
// Threads: main thread; the grid evaluation runs in jobs the pass waits for. Volumes are
// supported only on devices with volume textures, on the device types that sample them, with the
// current graphics tier's "enableLPPV" on and light probes in the scene; otherwise nothing is
// evaluated and the records carry the built-in stand-in texture.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/RenderNodes/CullResults.h"

#include <cstdint>

class BaseRenderer;
class Texture3D;
class Transform;

struct LightProbeProxyVolume
{
    enum BoundingBoxMode : int32_t
    {
        kAutomaticLocal = 0,
        kAutomaticWorld = 1,
        kCustom = 2,
    };
    enum ResolutionMode : int32_t
    {
        kResolutionAutomatic = 0,
        kResolutionCustom = 1,
    };
    enum RefreshMode : int32_t
    {
        kRefreshAutomatic = 0,
        kRefreshEveryFrame = 1,
        kRefreshViaScripting = 2,
    };

    // Settings.
    const Transform* transform = nullptr;
    int32_t boundingBoxMode = kAutomaticLocal;
    int32_t resolutionMode = kResolutionAutomatic;
    int32_t refreshMode = kRefreshAutomatic;
    int32_t customResolution[3] = {1, 1, 1};
    float probeDensity = 1.0f;
    Vector3f customSize = Vector3f(1.0f, 1.0f, 1.0f);
    Vector3f customOrigin = Vector3f(0.0f, 0.0f, 0.0f);
    // The grid's probes sit at cell centres (the render record's size is widened to span them).
    uint8_t cellCentres = 1;

    // State the manager keeps.
    AABB bounds = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    AABB previousBounds = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    int32_t resolution[3] = {1, 1, 1};
    int32_t index = -1;
    Texture3D* textures[2] = {nullptr, nullptr};
    int32_t currentTexture = 0;
    uint8_t dirty = 1;
};

class LightProbeProxyVolumeManager
{
public:
    ~LightProbeProxyVolumeManager();

    // Appends the volume (nothing when listed); Remove takes it out, keeps the order of the rest
    // and destroys its textures.
    void Add(LightProbeProxyVolume& volume);
    void Remove(LightProbeProxyVolume& volume);
    const dynamic_array<LightProbeProxyVolume*>& GetVolumes() const { return m_Volumes; }

    void MarkAutomaticDirty();
    // The per-frame pass: nothing without volumes; otherwise the support flag anew, then each
    // volume updated and its render record appended in order.
    void Update();
    void UpdateVolume(LightProbeProxyVolume& volume, int32_t index);

    bool IsSupported() const { return m_Supported; }
    const dynamic_array<LightProbeProxyVolumeRenderData>& GetRenderData() const { return m_RenderData; }
    // The index of the volume on the renderer's own game object; -1 for none, and for every
    // renderer while volumes are not supported this frame.
    int32_t FindVolumeIndex(const BaseRenderer& renderer) const;

private:
    dynamic_array<LightProbeProxyVolume*> m_Volumes;
    dynamic_array<LightProbeProxyVolumeRenderData> m_RenderData;
    bool m_Supported = false;
};

// Null before start-up and after shutdown.
LightProbeProxyVolumeManager* GetLightProbeProxyVolumeManager();

// The device types that sample the volumes, with volume textures.
bool IsLightProbeProxyVolumeSupported();

// One axis of the automatic resolution: n = truncate(extent * 2 * density + 0.5) (density
// clamped to 0.01 .. 1), then the nearest power of two (the upper one on a tie), 1 .. 32.
int32_t AutomaticProxyVolumeResolution(float extent, float density);

// The cleared record: the built-in stand-in texture, texel width 1, an empty grid.
LightProbeProxyVolumeRenderData ClearedProxyVolumeRenderData();

// The manager's start-up record (creation, GI-data-changed registration, the hooks of node
// filling and of the culling results) and its shutdown.
void RegisterLightProbeProxyVolumeRecords();
