#pragma once
// Lens flares: one slot per light that shows a flare (Light takes a slot with AddFlare, keeps it
// up to date with UpdateFlare and frees it with DeleteFlare; a freed slot is taken again by the
// next AddFlare), and per camera with an enabled FlareLayer the visibility of every slot, which
// fades in while nothing stands between the camera and the flare and out at half that speed
// while something does or the flare leaves the view.
//
// RenderFlares runs in a camera's render after the scene: it first casts one ray per flare in
// view from the camera, in jobs of 10 flares on the job workers while the main thread waits
// (IRaycast; physics transforms are synchronised once before and not during the jobs), then
// builds each visible flare's quads in a job of its own and draws them as screen-aligned quads
// with the lens-flare shader of the graphics settings, one draw for each run of flares that
// share a texture (the texture set as "_FlareTexture").
//
// The manager is made on first use and destroyed by the camera library's cleanup. Threads: main
// thread; the jobs write only their own visibility values and vertices.

#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector3.h"

#include <cstdint>

class Camera;
class Flare;
class Material;
class Texture;
class Transform;
struct FlareElement;

struct FlareEntry
{
    ColorRGBA color = ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
    // The world position, or for a directional flare the world direction.
    Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);
    int32_t flare = 0; // instance id of the Flare asset
    Transform* transform = nullptr;
    int32_t layerMask = -1;
    // Layers the occlusion rays pass through.
    int32_t ignoreLayers = -1;
    float brightness = 0.0f;
    float fadeSpeed = 3.0f;
    bool directional = false;
    bool used = true;
};

// What one flare's quads are built from, gathered on the main thread.
struct FlareGeometryInput
{
    Matrix4x4f worldToCamera;
    float brightness; // the flare's brightness times its visibility
    ColorRGBA color;
    int32_t textureLayout;
    float fogDensity; // 0 without fog
    float twiceNearClip;
    bool directional;
    bool useFog;
    bool linearColorSpace;
    Vector3f position;
    Vector2f halfTexel;
    // The asset's elements: the main thread waits for the jobs before anything may change them.
    const FlareElement* elements;
    uint32_t elementCount;
};

// The texture-space rectangle of one image of a flare texture laid out by `layout`, inset by
// half a texel, with v flipped: left, bottom, right and top as the quad's corners use them.
struct FlareUVRect
{
    float left, bottom, right, top;
};
FlareUVRect ComputeFlareUVRect(int32_t layout, int32_t imageIndex, const Vector2f& halfTexel);

// Four view-space vertices per element, quad corners in drawing order.
void BuildFlareQuads(const FlareGeometryInput& input, HaloVertex* out);

// One draw: the vertices of a run of flares that share a texture.
struct FlareDraw
{
    Texture* texture;
    uint32_t firstVertex;
    uint32_t vertexCount;
};

// The frame's flares of one camera, ready to draw.
struct FlareDrawList
{
    dynamic_array<HaloVertex> vertices{kMemTempAlloc};
    dynamic_array<FlareDraw> draws{kMemTempAlloc};
};

class FlareManager
{
public:
    static constexpr int kFlaresPerRaycastJob = 10;
    // Directional flares are tested this far along the ray.
    static constexpr float kDirectionalRayLength = 10000.0f;

    FlareManager();
    ~FlareManager();
    FlareManager(const FlareManager&) = delete;
    FlareManager& operator=(const FlareManager&) = delete;

    int AddFlare();
    void UpdateFlare(int slot, const Flare* flare, Transform* transform, bool directional, const ColorRGBA& color,
                     int32_t layerMask, int32_t ignoreLayers, float brightness, float fadeSpeed);
    void DeleteFlare(int slot);
    void AddCamera(Camera& camera);
    void RemoveCamera(const Camera* camera);

    const dynamic_array<FlareEntry>& GetFlares() const { return m_Flares; }
    // The camera's visibility of every slot, or null for a camera without an entry.
    const core::vector<float, kMemRenderer>* GetVisibility(const Camera& camera) const;

    // The positions of the used slots from their transforms, then the visibility step of the
    // camera: nothing for a camera without an entry.
    void UpdateVisibility(const Camera& camera);
    // The visibility step, then the quads of the flares the camera sees (visibility above 0,
    // asset and texture alive), grouped into draws by texture; false when there is nothing to
    // draw.
    bool PrepareDraws(const Camera& camera, const Matrix4x4f& worldToCamera, FlareDrawList& out);
    // The whole step for the camera being rendered; see the top of the file.
    void RenderFlares(const Matrix4x4f& worldToCamera);

private:
    typedef core::vector<float, kMemRenderer> Visibility;
    core::map<const Camera*, Visibility, std::less<const Camera*>, kMemRenderer> m_Cameras;
    dynamic_array<FlareEntry> m_Flares{kMemRenderer};
    Material* m_Material = nullptr;
};

// Made on first use.
FlareManager& GetFlareManager();
FlareManager* GetFlareManagerIfExists();
void DestroyFlareManager();
