#pragma once
// The skybox: the Skybox component, which gives its camera a sky material of its own, and the
// drawing of a sky material behind everything a camera drew. A material whose shader has exactly
// six passes is drawn as the six faces of a cube, pass f drawing face f (+Z, -Z, +X, -X, +Y, -Y);
// any other material is drawn on a tessellated unit sphere, once per pass of light mode
// "Always", "Vertex" or "ForwardBase". Either mesh is centred on the camera, scaled to ten times
// its far plane and projected with the depth row of an infinite far plane, so every sky fragment
// lies at the far end of the depth range, behind all geometry whatever the far plane.
//
// The meshes live in static device buffers made on first use on the main-thread device and kept
// until ReleaseSkyboxBuffers (the Skybox class cleanup, or a test's tear-down, before the device
// goes). Buffers made on a device that has since been replaced are forgotten, not deleted.
//
// The scene's own sky material and sun come from the active scene's render settings through
// SkyboxSceneHooks, which read them unless something else (a test) is installed; without render
// settings the scene has no sky material and no sun.
//
// Threads: main thread, on the main-thread device. Failure: a material whose shader (or its
// active sub-shader) has no pass the sky can be drawn with is logged once per material and
// counts as no sky material, so the camera clears to its background colour.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>

class Camera;
class GfxDevice;
class Material;
class TypeRegistry;

class Skybox : public Behaviour
{
    VIREL_DECLARE_OBJECT_CLASS(Skybox, Behaviour)
    VIREL_DECLARE_SERIALIZE(Skybox)

public:
    static constexpr int32_t kPersistentTypeID = 45;

    explicit Skybox(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~Skybox() override;

    // The cleanup gives the sky meshes' device buffers back.
    static void CleanupClass();

    // A skybox joins no manager: the camera asks its game object for it.
    void AddToManager() override {}
    void RemoveFromManager() override {}

    // The custom material resolved (loading it when needed); null when none.
    Material* GetMaterial() const;
    void SetMaterial(Material* material);
    int32_t GetMaterialInstanceID() const { return m_CustomSkybox.GetInstanceID(); }

    // Stored form: Behaviour's part, then "m_CustomSkybox" (PPtr<Material>), in every transfer.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_CustomSkybox, "m_CustomSkybox");
    }

private:
    PPtr<Material> m_CustomSkybox;
};

void RegisterSkyboxClass(TypeRegistry& registry);

// What the skybox reaches of the active scene: the camera library's registration installs its
// render settings' skybox material and sun. A null slot answers no material and no sun.
struct SkyboxSceneHooks
{
    // The scene's sky material, resolved with loading; null when it has none.
    Material* (*getSkyboxMaterial)();
    // The scene's sun: its colour and the world direction towards it; false without a sun.
    bool (*getSun)(ColorRGBA& colour, Vector3f& towardsSun);
};
VIREL_DECLARE_HOOK_TABLE(SkyboxSceneHooks);
// Installs the record that reads the active scene's render settings.
void InstallSkyboxSceneHooks();

// The scene's sky material through the hooks, or null.
Material* GetSceneSkyboxMaterial();

// Whether the material can draw a sky: its own shader (not the error shader standing in for a
// missing one) has an active sub-shader with a face pass (six passes) or a sphere pass that the
// material leaves enabled.
bool CanDrawSkybox(const Material& material);
// The material when it can draw a sky; else null, with an error logged the first time the
// material is met.
Material* UsableSkyboxMaterial(Material* material);

// Draws the sky for the camera into the current target, the device's matrices put back after.
// Nothing happens without a material.
void RenderSkybox(Material* material, const Camera& camera);
// The parts of RenderSkybox, each with the material's built form and its shader's active
// sub-shader; a pass the material disables or that cannot be set is skipped.
void DrawSkyboxCubeFace(Material& material, int face);
void DrawSkyboxSphere(Material& material);
// The device's main light gets the scene's sun (direction w = 0), or no colour and the
// direction (0, 0, -1); no vertex lights and no ambient harmonics for the sky's draw.
void SetupSkyboxLighting(GfxDevice& device);
// Deletes both buffers when the device they were made on is still the main-thread device.
void ReleaseSkyboxBuffers();

// The sky's projection for the camera (the identity, for an orthographic camera, else its
// skybox projection with near plane near x 0.01), its depth rows those of an infinite far plane
// with the epsilon (the device capability times 0.000001) left before the far end.
Matrix4x4f CalculateSkyboxProjection(const Camera& camera, int eye);
// A centred uniform scale of ten times the far plane.
Matrix4x4f CalculateSkyboxWorldMatrix(const Camera& camera);

// The meshes' vertices as the buffers hold them.
struct SkyboxCubeVertex
{
    float x, y, z;
    uint32_t color;
    float u, v;
};
struct SkyboxSphereVertex
{
    float x, y, z;
    uint32_t color;
    float u, v, w;
};
constexpr int kSkyboxCubeVertexCount = 36;
// The cube's 36 vertices, six per face in face order.
const SkyboxCubeVertex* GetSkyboxCubeVertices();
// The sphere's triangle list: the octahedron subdivided three times, then refined twice near
// the horizon.
void BuildSkyboxSphereVertices(dynamic_array<SkyboxSphereVertex>& out);
