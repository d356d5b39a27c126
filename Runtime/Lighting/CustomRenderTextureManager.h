#pragma once
// CustomRenderTextureManager: once a frame, initialises and updates the custom render textures,
// render textures whose contents a material draws on the GPU. A texture is first initialised
// (cleared to its initialisation colour, filled from its initialisation texture through the copy
// material on "Hidden/BlitCopy", or drawn with its initialisation material), then updated by
// drawing its update zones with its update material, on request or periodically. A
// double-buffered texture reads its previous contents from a second render texture ("%s_2",
// made and dropped here); textures whose materials sample other custom render textures are
// updated after those.
//
// No class of this engine is a custom render texture yet: the manager works on
// CustomRenderTextureData records, which hold the fields it uses beside the RenderTexture they
// describe, and its list operations are the ones such a class would call. A record stays owned
// by its caller and must be removed (Remove) before it goes.
//
// The manager is made by the render settings' start-up record of the lighting library and
// destroyed by its cleanup; the frame loop's custom-render-texture phase runs Update while
// rendering is on and the device is usable. Missing materials and textures are skipped quietly:
// an update without an update material draws nothing, an initialisation falls back from the
// initialisation material to the texture and colour, then to a clear.
//
// Threads: main thread (the frame loop and the graphics-resources callback).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>

class Material;
class RenderTexture;
class Texture;
class ShaderPassState;
struct CachedDepthState;

struct CustomRenderTextureUpdateZone
{
    Vector3f center;
    Vector3f size;
    float rotation = 0.0f;
    int32_t pass = -1; // -1: the texture's default shader pass
    bool needsSwap = false;
};

// Consecutive zones drawn with one draw call.
struct CustomRenderTextureDrawBatch
{
    int32_t pass;      // -1: the default shader pass
    int32_t zoneCount; // at most 16
    bool needsSwap;
};

enum CustomRenderTextureModes : int32_t
{
    kCustomRenderTextureInitializeFromMaterial = 1, // initialization source
    kCustomRenderTextureEveryFrame = 1,             // initialization mode
    kCustomRenderTextureRealtime = 1,               // update mode
    kCustomRenderTexturePixelSpace = 1,             // update zone space
};

struct CustomRenderTextureData
{
    explicit CustomRenderTextureData(RenderTexture& owner) : texture(&owner) {}
    ~CustomRenderTextureData();
    CustomRenderTextureData(const CustomRenderTextureData&) = delete;
    CustomRenderTextureData& operator=(const CustomRenderTextureData&) = delete;

    RenderTexture* texture;
    PPtr<Material> material;
    uint32_t materialHash = 0;
    int32_t initializationSource = 0;
    PPtr<Material> initializationMaterial;
    uint32_t initializationMaterialHash = 0;
    int32_t defaultShaderPass = 0;
    int32_t initializationMode = 0;
    ColorRGBA initializationColor = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    PPtr<Texture> initializationTexture;
    int32_t updateMode = 0;
    float updatePeriod = 0.0f;
    float timeSinceLastUpdate = 0.0f;
    int32_t updateZoneSpace = 0;
    dynamic_array<CustomRenderTextureUpdateZone> updateZones{kMemTexture};
    bool zonesDirty = true;
    uint32_t cubeFaceMask = 0x3F;
    bool doubleBuffered = false;
    RenderTexture* secondTexture = nullptr; // owned
    bool wrapUpdateZones = false;
    dynamic_array<int32_t> dependencies{kMemTexture}; // sorted instance ids of custom render textures
    dynamic_array<int32_t> dependents{kMemTexture};
    dynamic_array<Vector4f> zoneCenters{kMemTexture};
    dynamic_array<Vector4f> zoneSizesAndRotations{kMemTexture};
    dynamic_array<float> zonePrimitiveIDs{kMemTexture};
    dynamic_array<CustomRenderTextureDrawBatch> zoneBatches{kMemTexture};
};

class CustomRenderTextureManager
{
public:
    enum
    {
        kMaxZonesPerDraw = 16
    };

    CustomRenderTextureManager();
    ~CustomRenderTextureManager();
    CustomRenderTextureManager(const CustomRenderTextureManager&) = delete;
    CustomRenderTextureManager& operator=(const CustomRenderTextureManager&) = delete;

    // The frame's update with the time manager's frame count and delta time; once a frame
    // unless forced.
    void Update(bool force);
    void UpdateFrame(int32_t frame, float deltaTime, bool force);

    // --- the lists, as a custom render texture's class fills them ---
    // Registers the texture (its materials' dependencies are refreshed at the next update).
    void Add(CustomRenderTextureData& texture);
    // Takes the texture out of every list and every other texture's dependency sets, and drops
    // its second texture.
    void Remove(CustomRenderTextureData& texture);
    void RequestInitialize(CustomRenderTextureData& texture);
    void RequestUpdate(CustomRenderTextureData& texture);
    void SetInitializeEveryFrame(CustomRenderTextureData& texture, bool on);
    // Realtime textures are updated each frame their period has passed; the list is sorted by
    // dependencies at the next update.
    void SetUpdateEveryFrame(CustomRenderTextureData& texture, bool on);
    void MaterialChanged(CustomRenderTextureData& texture);

    // The graphics-resources callback: the copy material and depth state are made again and
    // every texture is scheduled for initialisation and update again.
    void OnGraphicsResourcesInitialized();

    // --- the steps, for their tests ---
    // Rebuilds the zone buffers: centres, sizes and rotations, primitive ids and draw batches.
    static void RebuildZones(CustomRenderTextureData& texture);
    void RefreshDependencies(CustomRenderTextureData& texture);
    // Reorders the list so that each texture comes after every texture it depends on; unrelated
    // textures keep their order.
    void SortByDependencies(dynamic_array<CustomRenderTextureData*>& textures) const;
    // The faces (cube), slices (volume) or the single index an update draws.
    static void CollectUpdateIndices(const CustomRenderTextureData& texture, dynamic_array<int>& indices);
    CustomRenderTextureData* FindTexture(int32_t textureInstanceId) const;
    const dynamic_array<CustomRenderTextureData*>& GetUpdateOnce() const { return m_UpdateOnce; }
    const dynamic_array<CustomRenderTextureData*>& GetInitializeOnce() const { return m_InitializeOnce; }
    Material* GetCopyMaterial() const;

private:
    void PerFrameStep(CustomRenderTextureData& texture, float deltaTime);
    void MakeCopyMaterialAndDepthState();
    void ReleaseSecondTexture(CustomRenderTextureData& texture);
    static void MakeSecondTexture(CustomRenderTextureData& texture);
    void AddDependency(CustomRenderTextureData& texture, Texture* candidate);
    void AddMaterialDependencies(CustomRenderTextureData& texture, Material* material);
    void InitializeList(const dynamic_array<CustomRenderTextureData*>& textures);
    void InitializeFace(CustomRenderTextureData& texture, int index);
    void UpdateList(dynamic_array<CustomRenderTextureData*>& textures, bool sort);
    void UpdateIndex(CustomRenderTextureData& texture, int index);
    void CollectTransitiveDependencies(const CustomRenderTextureData& texture, dynamic_array<int32_t>& out) const;

    dynamic_array<CustomRenderTextureData*> m_All{kMemDynamicArray};
    dynamic_array<CustomRenderTextureData*> m_InitializeOnce{kMemDynamicArray};
    dynamic_array<CustomRenderTextureData*> m_InitializeEveryFrame{kMemDynamicArray};
    dynamic_array<CustomRenderTextureData*> m_UpdateEveryFrame{kMemDynamicArray};
    dynamic_array<CustomRenderTextureData*> m_UpdateOnce{kMemDynamicArray};
    dynamic_array<CustomRenderTextureData*> m_MaterialChanged{kMemDynamicArray};
    int32_t m_CopyMaterialID = 0;
    const CachedDepthState* m_ZoneDepthState = nullptr;
    bool m_CopyMaterialMade = false;
    bool m_SortRealtime = false;
    int32_t m_LastFrame = -1;
    ShaderPassState* m_PassState = nullptr;
};

CustomRenderTextureManager* GetCustomRenderTextureManager();
// The render settings' start-up and cleanup: the manager, its graphics-resources callback and the
// frame loop's phase.
void CreateCustomRenderTextureManager();
void DestroyCustomRenderTextureManager();
