// Writes the seed corpus of fuzz_readobjects: files of engine objects made by the engine's own
// writer (game objects, a small transform hierarchy, a tag manager, a pin drawn by a mesh
// renderer with its material and texture, a mesh filter and mesh renderer showing meshes of the
// file with their stored fields also out of range, one file for each of the
// player's time, input, build, player settings, resource and initialize-on-load managers and
// the shader name map (also with a stored tree of another build), an
// asset bundle with a preload run outside its table, a script component whose engine
// events hold saved listeners, a camera rendering into a texture, a skybox camera with its own
// sky material, a spot light, canvases (a camera canvas naming a camera of the file, a nested
// canvas with its stored fields out of range beside a canvas group and a canvas renderer, and
// the same as version 2), and render
// textures with stored values in and out of range), with and without type trees;
// files whose stored trees differ from the running classes, so that the checked read and its
// converters run (among them a camera stored under its former field name and mask form, and the
// light stored as each older version that its read converts); and
// the scene and the managers in the other byte order. An input is a whole
// file.

#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Utilities/ByteReader.h"
#include "Runtime/Core/Utilities/ByteWriter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/ObjectWriting.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/CapsuleCollider.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsClasses.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Player/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/SerializedFileFormat.h"
#include "Runtime/Serialize/SerializedFileWriter.h"
#include "Runtime/Serialize/Testing/MemorySerializedFile.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Renderers/LineParameters.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Textures/Texture2DArray.h"
#include "Runtime/Textures/Texture3D.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "Managed/VirelEngine/SavedListeners.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Tools/DataBuilder/DataFileBuilder.h"
#include "fuzz/FuzzScripts.h"
#include "fuzz/SeedFileRewrites.h"
#include "fuzz/SeedWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
const char kSeedPath[] = "fuzz/seed.assets";

using seedfiles::Bytes;
using seedfiles::Child;
using seedfiles::RewriteWithEditedTrees;
using seedfiles::ToOtherByteOrder;

// A game object with its transform at localId + 1, placed and layered, under father when given.
Transform* MakeGameObject(DataFileBuilder& file, const char* name, int64_t localId, Transform* father,
                          const Vector3f& position, uint32_t layer)
{
    GameObject* go =
        file.AddGameObject(name, localId, localId + 1, father != nullptr ? father->GetGameObjectPtr() : nullptr);
    if (go == nullptr)
        return nullptr;
    go->SetLayer(layer);
    Transform* transform = go->QueryComponent<Transform>();
    transform->SetLocalPosition(position);
    return transform;
}

bool Write(const DataFileBuilder& file, const ObjectWriteEntry* entries, size_t count, bool typeTrees,
           uint32_t transferFlags, Bytes& out)
{
    ObjectWritingOptions options;
    options.typeTrees = typeTrees;
    options.transferFlags = transferFlags;
    options.describeScriptType = &DescribeScriptObjectType;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    if (!file.WriteEntries(entries, count, options, bytes))
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

// An older build's layouts: the game object's layer stored as a signed int (a converter turns
// it back), the transform's scale under a name the running class does not know (skipped).
void EditTreeAsOlderBuild(int32_t classId, TypeTree& tree)
{
    if (classId == GameObject::kPersistentTypeID)
    {
        TypeTreeIterator layer = Child(tree.Root(), "m_Layer");
        if (!layer.IsNull())
            tree.SetTypeString(layer, "int");
    }
    else if (classId == Transform::kPersistentTypeID)
    {
        TypeTreeIterator scale = Child(tree.Root(), "m_LocalScale");
        if (!scale.IsNull())
            tree.SetNameString(scale, "m_Scale");
    }
}

// A camera of a build that named the orthographic flag "is ortho graphic" and stored its mask
// as a version-1 bit field.
void EditCameraTreeAsOlderBuild(int32_t classId, TypeTree& tree)
{
    if (classId != Camera::kPersistentTypeID)
        return;
    TypeTreeIterator orthographic = Child(tree.Root(), "orthographic");
    if (!orthographic.IsNull())
        tree.SetNameString(orthographic, "is ortho graphic");
    TypeTreeIterator mask = Child(tree.Root(), "m_CullingMask");
    if (!mask.IsNull())
        tree.GetNode(mask)->m_Version = 1;
}

// A mesh of every stored part: positions, normals, texture coordinates, colours, a triangle
// and a strip sub-mesh, a skin over two bones with bind poses, and a blend shape.
void FillSeedMesh(Mesh& mesh)
{
    const uint32_t count = 6;
    Vector3f positions[count], normals[count];
    float uv[count * 2];
    uint8_t colors[count * 4];
    BoneWeights4 skin[count];
    for (uint32_t i = 0; i < count; ++i)
    {
        positions[i] = Vector3f(0.25f * i, 1.0f - 0.125f * i, 0.5f * (i % 2));
        normals[i] = i % 2 == 0 ? Vector3f(0, 0, 1) : Vector3f(0, 1, 0);
        uv[2 * i] = 0.2f * i;
        uv[2 * i + 1] = 1.0f - 0.2f * i;
        for (uint32_t c = 0; c < 4; ++c)
            colors[4 * i + c] = static_cast<uint8_t>(60 * c + 30 * i);
        skin[i] = BoneWeights4{{0.75f, 0.25f, 0, 0}, {int32_t(i % 2), 1 - int32_t(i % 2), 0, 0}};
    }
    mesh.SetVertices(positions, count);
    mesh.SetChannelData(kShaderChannelNormal, normals, count);
    mesh.SetChannelData(kShaderChannelTexCoord0, uv, count);
    mesh.SetChannelData(kShaderChannelColor, colors, count);
    const uint32_t triangles[3] = {0, 1, 2};
    const uint32_t strip[4] = {2, 3, 4, 5};
    mesh.SetIndices(0, triangles, 3, kPrimitiveTriangles);
    mesh.SetIndices(1, strip, 4, kPrimitiveTriangleStrip);
    const Matrix4x4f poses[2] = {Matrix4x4f::identity, Matrix4x4f::identity};
    mesh.SetBindPoses(poses, 2);
    mesh.SetBoneWeights(skin, count);
    BlendShapeData shapes;
    shapes.vertices.push_back(BlendShapeVertex{Vector3f(0, 0.5f, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0), 2});
    shapes.shapes.push_back(MeshBlendShape{0, 1, false, false});
    shapes.channels.push_back(MeshBlendShapeChannel{core::string("smile"), 77, 0, 1});
    shapes.fullWeights.push_back(100.0f);
    mesh.SetBlendShapes(shapes);
    mesh.SetRootBoneNameHash(0x01020304u);
}

// An older mesh tree: class version 5 (the reader then looks for separate vertex arrays) and
// sub-meshes of version 1, whose topology is read as the tri-strip flag.
void EditMeshTreeAsOlder(int32_t classId, TypeTree& tree)
{
    if (classId != Mesh::kPersistentTypeID)
        return;
    tree.GetNode(tree.Root())->m_Version = 5;
    const TypeTreeIterator subMeshes = Child(tree.Root(), "m_SubMeshes");
    const TypeTreeIterator element = subMeshes.IsNull() ? subMeshes : Child(subMeshes, "Array").Children().Next();
    if (element.IsNull())
        return;
    tree.GetNode(element)->m_Version = 1;
    const TypeTreeIterator topology = Child(element, "topology");
    if (!topology.IsNull())
        tree.SetNameString(topology, "isTriStrip");
}

// The mesh renderer of the "meshrenderer" seeds has this many material slots.
constexpr int32_t kShownMaterials = 3;

// The stored material list of the "meshrenderer" seeds' renderer in a plain file: its count,
// right after the two lightmap tiling and offset values (both as constructed), and then its
// slots, each a file id and a 64-bit path id; the static-batch range follows them. Null when
// the bytes hold no such run.
uint8_t* FindStoredMaterials(Bytes& bytes)
{
    uint8_t pattern[36];
    const float tiling[8] = {1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f};
    std::memcpy(pattern, tiling, sizeof(tiling));
    std::memcpy(pattern + sizeof(tiling), &kShownMaterials, sizeof(kShownMaterials));
    auto found = std::search(bytes.begin(), bytes.end(), std::begin(pattern), std::end(pattern));
    return found == bytes.end() ? nullptr : &*found + sizeof(tiling);
}

// The static-batch range after the renderer's stored materials.
void PatchStaticBatch(uint8_t* materials, uint16_t first, uint16_t count)
{
    uint8_t* range = materials + sizeof(int32_t) + size_t(kShownMaterials) * (sizeof(int32_t) + sizeof(int64_t));
    std::memcpy(range, &first, sizeof(first));
    std::memcpy(range + sizeof(first), &count, sizeof(count));
}

// A mesh filter of a build that stored its mesh as "m_LodMesh".
void EditMeshFilterTreeAsOlder(int32_t classId, TypeTree& tree)
{
    if (classId != MeshFilter::kPersistentTypeID)
        return;
    TypeTreeIterator mesh = Child(tree.Root(), "m_Mesh");
    if (!mesh.IsNull())
        tree.SetNameString(mesh, "m_LodMesh");
}

// Each manager's file holds two of it: one as constructed, one with settings of its own and
// every list filled, so that the reads meet both the defaults and stored elements.
void SetTimeManager(TimeManager& time)
{
    time.SetTimeScale(0.25f);
}

// Linear fog, trilight ambient with a stored probe, a skybox and a sun of objects in the file,
// and reflection settings out of their ranges for the consistency check.
void SetRenderSettings(RenderSettings& settings, int32_t otherId)
{
    settings.SetUseFog(true);
    settings.SetFogMode(RenderSettings::kFogLinear);
    settings.SetLinearFogRange(5.0f, 2.0f);
    settings.SetFogDensity(3.0f);
    settings.SetAmbientMode(RenderSettings::kAmbientTrilight);
    settings.SetAmbientColors(ColorRGBA(0.8f, 0.7f, 0.6f, 1.0f), ColorRGBA(0.3f, 0.3f, 0.3f, 1.0f),
                              ColorRGBA(0.1f, 0.1f, 0.05f, 1.0f));
    SphericalHarmonicsL2 probe;
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        probe.sh[i] = 0.01f * float(i);
    settings.SetStoredAmbientProbe(probe);
    settings.SetAmbientIntensity(0.5f);
    settings.SetSkyboxMaterialInstanceID(otherId);
    settings.SetSunInstanceID(otherId);
    settings.SetHaloStrength(-1.0f);
}

// The built-in levels, one of them stored out of range.
// Two scenes' share of lightmaps and realtime-GI systems: two systems with their renderers (the
// object made as it is stands in for a renderer), two atlases and a 2 x 1 terrain of the
// second scene's systems.
void SetLightmapSettings(LightmapSettings& settings, int32_t rendererId)
{
    dynamic_array<LightmapData> lightmaps(kMemTempAlloc);
    lightmaps.resize_initialized(3, LightmapData());
    settings.SetLightmaps(lightmaps);
    settings.SetLightmapsMode(0);
    settings.GetGISettings().m_EnvironmentLightingMode = 1;
    EnlightenSceneMapping& mapping = settings.GetEnlightenSceneMapping();
    for (int s = 0; s < 3; ++s)
    {
        EnlightenRendererInformation renderer;
        renderer.renderer = PPtr<Object>(rendererId);
        renderer.dynamicLightmapSTInSystem = Vector4f(0.5f, 0.5f, 0.5f * s, 0.0f);
        renderer.systemId = s;
        mapping.GetRenderers().push_back(renderer);
        EnlightenSystemInformation system;
        system.rendererIndex = static_cast<uint32_t>(s);
        system.rendererSize = 1;
        system.atlasIndex = s == 0 ? 0 : 1;
        system.inputSystemHash = Hash128(uint64_t(10 + s), 0);
        system.radiositySystemHash = Hash128(uint64_t(20 + s), 0);
        mapping.GetSystems().push_back(system);
    }
    for (int a = 0; a < 2; ++a)
    {
        EnlightenSystemAtlasInformation atlas;
        atlas.atlasSize = 256;
        atlas.firstSystemId = a;
        mapping.GetSystemAtlases().push_back(atlas);
    }
    mapping.GetProbesets().push_back(Hash128(30, 0));
    EnlightenTerrainChunksInformation terrain;
    terrain.firstSystemId = 1;
    terrain.numChunksInX = 2;
    terrain.numChunksInY = 1;
    mapping.GetTerrainChunks().push_back(terrain);
    mapping.RebuildRendererLookup();
}

void SetQualitySettings(QualitySettings& quality)
{
    quality.Reset();
    dynamic_array<QualitySetting> levels(quality.GetLevels());
    levels[1].shadowCascades = 3;
    levels[1].antiAliasing = 5;
    levels[1].lodBias = 0.0f;
    levels[1].maximumLODLevel = 9;
    quality.SetLevels(levels, 1);
    quality.SetStrippedMaximumLODLevel(2);
}

void SetInputManager(InputManager& input)
{
    InputAxis joystick("Throttle");
    joystick.m_DescriptiveName = "Throttle forward";
    joystick.m_DescriptiveNegativeName = "Throttle back";
    joystick.m_Type = InputAxis::kJoystickAxis;
    joystick.m_Axis = 3;
    joystick.m_JoyNum = 2;
    joystick.m_Dead = 0.2f;
    joystick.m_Invert = true;
    input.GetAxes().push_back(joystick);
    InputAxis keys("Lean");
    keys.m_PositiveButton = 'e';
    keys.m_NegativeButton = 'q';
    keys.m_AltPositiveButton = KeyCodes::kJoystickButton0 + 4;
    keys.m_Snap = true;
    keys.m_Gravity = 5.0f;
    keys.m_Sensitivity = 2.5f;
    input.GetAxes().push_back(keys);
}

void SetBuildSettings(BuildSettings& build)
{
    build.m_Scenes.push_back(core::string("Assets/Scenes/Lane.virel", kMemTempAlloc));
    build.m_Scenes.push_back(core::string("Assets/Scenes/Scores.virel", kMemTempAlloc));
    build.m_PreloadedPlugins.push_back(core::string("libpins.so", kMemTempAlloc));
    build.m_EnabledVRDevices.push_back(core::string("None", kMemTempAlloc));
    build.m_BuildTags.push_back(core::string("release", kMemTempAlloc));
    build.m_BuildGUID = GUID(0x01234567u, 0x89abcdefu, 0xfedcba98u, 0x76543210u);
    build.m_HasSoftShadows = false;
    build.m_IsDebugBuild = false;
    build.m_HasClusterRendering = true;
    build.m_Version = "2.3.1";
    build.m_AuthToken = "token";
    const TypeRegistry* registry = GetTypeRegistry();
    build.m_RuntimeClassHashes.push_back(
        BuildSettings::ClassHash(registry->FindByPersistentId(GameObject::kPersistentTypeID), Hash128(1, 2)));
    build.m_RuntimeClassHashes.push_back(
        BuildSettings::ClassHash(registry->FindByPersistentId(Transform::kPersistentTypeID), Hash128(3, 4)));
    build.m_RuntimeClassHashes.push_back(BuildSettings::ClassHash(nullptr, Hash128(5, 6)));
    build.m_ScriptHashes.push_back(BuildSettings::ScriptHash(Hash128(7, 8), Hash128(9, 10)));
    build.m_GraphicsAPIs.push_back(17);
    build.m_GraphicsAPIs.push_back(11);
}

// other: the instance id of the file's other object, which the preloaded assets refer to.
void SetPlayerSettings(PlayerSettings& player, int32_t other)
{
    player.m_ProductGUID = GUID(0xdeadbeefu, 1u, 2u, 3u);
    player.m_CompanyName = "Lane Works";
    player.m_ProductName = "Ten Pins";
    player.m_DefaultScreenOrientation = 2;
    player.m_CursorHotspot = Vector2f(4.0f, 6.0f);
    player.m_DefaultScreenWidth = 1280;
    player.m_DefaultScreenHeight = 720;
    player.m_ActiveColorSpace = 1;
    player.m_RunInBackground = true;
    player.m_MacFullscreenMode = 2;
    player.m_XboxOnePresentImmediateThreshold = 40;
    for (int32_t type : {0, 1, 2, 1, 1, 0})
        player.m_StackTraceTypes.push_back(type);
    player.m_SupportedAspectRatios.allowed[AspectRatios::k5by4] = false;
    player.m_MacAppStoreCategory = "public.app-category.games";
    player.m_BundleVersion = "1.2";
    player.m_PreloadedAssets.push_back(PPtr<Object>(other));
    player.m_PreloadedAssets.push_back(PPtr<Object>());
    player.m_VrSettings.daydream.depthFormat = 2;
    player.m_VrSettings.hololens.depthFormat = 0;
    player.m_ColorGamuts.push_back(0);
    player.m_ColorGamuts.push_back(3);
    player.m_AndroidMaxAspectRatio = 2.1f;
    player.m_CloudProjectId = "cloud";
    player.m_ProjectName = "pins";
    player.m_OrganizationId = "lane";
}

// other: the instance id of the file's other object, which the lists refer to.
void SetResourceManager(ResourceManager& resources, int32_t other)
{
    resources.m_Container.insert({core::string("textures/ball", kMemTempAlloc), PPtr<Object>(other)});
    resources.m_Container.insert(
        {core::string("textures/ball", kMemTempAlloc), PPtr<Object>(resources.GetInstanceID())});
    resources.m_Container.insert({core::string("prefabs/pin", kMemTempAlloc), PPtr<Object>()});
    ResourceManager::Dependency record;
    record.m_Object = PPtr<Object>(other);
    record.m_Dependencies.push_back(PPtr<Object>(resources.GetInstanceID()));
    record.m_Dependencies.push_back(PPtr<Object>(other));
    resources.m_DependentAssets.push_back(record);
    resources.m_DependentAssets.push_back(ResourceManager::Dependency());
}

void SetPreloadData(PreloadData& data, int32_t other)
{
    data.SetName("preload");
    data.m_Assets.push_back(PPtr<Object>(other));
    data.m_Assets.push_back(PPtr<Object>());
    data.m_Dependencies.push_back(core::string("lanes", kMemTempAlloc));
    data.m_Dependencies.push_back(core::string("", kMemTempAlloc));
}

// A bundle with a preload run, a duplicate path, a run outside its table and two dependencies.
void SetAssetBundle(AssetBundle& bundle, int32_t other)
{
    bundle.SetName("bundle");
    bundle.m_AssetBundleName.Create("lanes", kMemString);
    bundle.m_PreloadTable.push_back(PPtr<Object>(other));
    bundle.m_PreloadTable.push_back(PPtr<Object>(bundle.GetInstanceID()));
    AssetInfo info;
    info.preloadSize = 2;
    info.asset.SetInstanceID(other);
    bundle.m_Container.insert(AssetBundle::AssetMap::value_type(core::string("Assets/Lanes/Lane.prefab"), info));
    bundle.m_Container.insert(AssetBundle::AssetMap::value_type(core::string("Assets/Lanes/Lane.prefab"), info));
    info.preloadIndex = 1;
    info.preloadSize = 5;
    info.asset.SetInstanceID(bundle.GetInstanceID());
    bundle.m_Container.insert(AssetBundle::AssetMap::value_type(core::string("Assets/Broken.asset"), info));
    bundle.m_MainAsset = info;
    bundle.m_Dependencies.resize(2);
    bundle.m_Dependencies[0].Create("shared", kMemString);
    bundle.m_Dependencies[1].Create("", kMemString);
    bundle.m_IsStreamedSceneAssetBundle = true;
    bundle.RebuildLookups();
}

// A name map preloading its shaders: two names for the other map of the file (which is not a
// shader), one for the map itself, one for no object; a name longer than its padding.
void SetScriptMapper(ScriptMapper& names, int32_t other)
{
    names.SetPreloadShaders(true);
    names.GetShaders().Add(PPtr<Shader>(other), core::string("Bowling/Lane", kMemTempAlloc));
    names.GetShaders().Add(PPtr<Shader>(names.GetInstanceID()), core::string("Legacy Shaders/Diffuse", kMemTempAlloc));
    names.GetShaders().Add(PPtr<Shader>(), core::string("Hidden/None", kMemTempAlloc));
}

// The name map stored by another build: its flag under another name, so that the checked read
// reads the map against the stored tree.
void EditNameMapTree(int32_t classId, TypeTree& tree)
{
    if (classId != ScriptMapper::kPersistentTypeID)
        return;
    TypeTreeIterator preload = Child(tree.Root(), "m_PreloadShaders");
    if (!preload.IsNull())
        tree.SetNameString(preload, "m_PreloadAll");
}

// Tables naming the fuzz image's startup method, a class that does not exist and an entry with
// indices outside the tables, in both phases and both lists.
void SetInitializeOnLoad(RuntimeInitializeOnLoadManager& tables)
{
    tables.m_AssemblyNames.push_back(core::string(fuzzscripts::kAssembly, kMemTempAlloc));
    tables.m_AssemblyNames.push_back(core::string("mscorlib.dll", kMemTempAlloc));
    tables.m_NamespaceNames.push_back(core::string(fuzzscripts::kNamespace, kMemTempAlloc));
    tables.m_NamespaceNames.push_back(core::string("", kMemTempAlloc));
    const char* const classes[] = {"Startup", "Missing"};
    for (int i = 0; i < 2; ++i)
    {
        RuntimeInitializeOnLoadManager::ClassInfo klass;
        klass.m_AssemblyNameIndex = 0;
        klass.m_NamespaceIndex = i;
        klass.m_ClassName = core::string(classes[i], kMemTempAlloc);
        klass.m_NumOfMethods = 1;
        klass.m_MethodIndex = i;
        klass.m_IsVirelClass = i == 1;
        tables.m_ClassInfos.push_back(klass);
        RuntimeInitializeOnLoadManager::ClassMethodInfo method;
        method.m_ClassIndex = i;
        method.m_MethodName = core::string("Run", kMemTempAlloc);
        method.m_OrderNumber = i;
        tables.m_ClassMethodInfos.push_back(method);
    }
    RuntimeInitializeOnLoadManager::ClassMethodInfo outside;
    outside.m_ClassIndex = 7;
    outside.m_MethodName = core::string("Run", kMemTempAlloc);
    tables.m_ClassMethodInfos.push_back(outside);
    for (int32_t index : {0, 1})
        tables.m_BeforeVirelMethodExecutionOrders.push_back(index);
    for (int32_t index : {2, 0, 9})
        tables.m_BeforeMethodExecutionOrders.push_back(index);
    tables.m_AfterVirelMethodExecutionOrders.push_back(0);
    for (int32_t index : {-1, 1, 0})
        tables.m_AfterMethodExecutionOrders.push_back(index);
}

// Saved listeners of every mode on the holder's events, aimed at the game object and at the
// component itself, some naming methods or types that do not exist.
void AddSavedListeners(fuzzscripts::EventHolder& holder, Object& gameObject, Object& component)
{
    using namespace VirelEngine::Events;
    auto managed = [](Object& object)
    { return reinterpret_cast<VirelEngine::Object*>(ManagedRuntime::GetOrCreateManagedObject(&object)); };
    struct Listener
    {
        VirelEventBase* event;
        Object* target;
        const char* method;
        int32_t mode;
        const char* typeName;
    };
    const Listener listeners[] = {
        {&holder.onPlain->base, &gameObject, "SetActive", kBoolArgument, nullptr},
        {&holder.onPlain->base, &component, "Missing", kNoArgument, nullptr},
        {holder.onInt, &component, "CancelInvoke", kFromEvent, nullptr},
        {holder.onInt, &gameObject, "SendMessage", kStringArgument, nullptr},
        {holder.onFloat, &component, "set_enabled", kIntArgument, nullptr},
        {holder.onText, &gameObject, "BroadcastMessage", kFromEvent, nullptr},
        {holder.onText, &gameObject, "SetActive", kObjectArgument, "VirelEngine.GameObject, VirelEngine.CoreModule"},
        {holder.onText, &component, "StopAllCoroutines", kObjectArgument, "Nowhere.Missing, Nowhere"},
    };
    for (const Listener& l : listeners)
    {
        SavedListenerCall* call = SavedListenerCall::New();
        if (call == nullptr || l.event == nullptr)
            continue;
        call->target = managed(*l.target);
        call->methodName = ozmirt_string_new(l.method);
        call->mode = l.mode;
        call->callState = kCallOn;
        call->arguments->intArgument = 3;
        call->arguments->floatArgument = 0.5f;
        call->arguments->stringArgument = ozmirt_string_new("Strike");
        call->arguments->boolArgument = true;
        call->arguments->objectArgument = managed(gameObject);
        if (l.typeName != nullptr)
            call->arguments->objectArgumentTypeName = ozmirt_string_new(l.typeName);
        ManagedListAppend(l.event->savedCalls->calls, &call->header);
    }
}

bool WriteNamedSeed(const char* folder, const std::string& name, const Bytes& bytes, int& written)
{
    if (bytes.empty() || !WriteSeed(folder, name, bytes))
    {
        std::fprintf(stderr, "seed %s could not be made\n", name.c_str());
        return false;
    }
    ++written;
    return true;
}

// The file's objects as "<name>_trees" and "<name>_plain" seeds and, when asked, the form with
// type trees in the other byte order as "<name>_swapped_trees".
bool WriteBothForms(const char* folder, const std::string& name, const DataFileBuilder& file, bool swapped,
                    int& written)
{
    bool ok = true;
    for (bool trees : {true, false})
    {
        Bytes bytes;
        ok = Write(file, file.GetEntries().data(), file.GetEntries().size(), trees, 0, bytes) && ok;
        ok = WriteNamedSeed(folder, name + (trees ? "_trees" : "_plain"), bytes, written) && ok;
        if (trees && swapped)
        {
            Bytes other;
            ok = ToOtherByteOrder(bytes, other) && ok;
            ok = WriteNamedSeed(folder, name + "_swapped_trees", other, written) && ok;
        }
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    RegisterLinkedLibraries();
    InitializeCoreRuntime(argc, const_cast<const char**>(argv));
    TypeRegistry* registry = GetTypeRegistry();
    if (registry == nullptr)
        return 1;
    RegisterObjectModelClasses(*registry);
    RegisterTransformClasses(*registry);
    RegisterScriptClasses(*registry);
    RegisterRuntimeInitializeOnLoadManagerClasses(*registry);
    RegisterScriptMapperClasses(*registry);
    RegisterTimeManagerClasses(*registry);
    RegisterInputManagerClasses(*registry);
    RegisterBuildSettingsClasses(*registry);
    RegisterPlayerSettingsClasses(*registry);
    RegisterQualitySettingsClasses(*registry);
    RegisterLightmapSettingsClasses(*registry);
    RegisterRenderSettingsClasses(*registry);
    RegisterResourceManagerClasses(*registry);
    RegisterPreloadDataClasses(*registry);
    RegisterAssetBundleClasses(*registry);
    RegisterMeshClasses(*registry);
    RegisterPhysicsClasses(*registry);
    RegisterTextureClasses(*registry);
    RegisterMaterialClasses(*registry);
    RegisterRendererClasses(*registry);
    RegisterCameraClasses(*registry);
    RegisterLightClasses(*registry);
    UI::RegisterCanvasClass(*registry);
    UI::RegisterCanvasRendererClass(*registry);
    UI::RegisterCanvasGroupClass(*registry);
    registry->InitializeRuntimeTypes();
    registry->CallClassInitializers();
    if (!fuzzscripts::StartScripts())
        return 1;
    CreatePersistentManager();
    PersistentManager* manager = GetPersistentManagerPtr();
    if (manager == nullptr)
        return 1;

    bool ok = true;
    int written = 0;
    {
        // One game object alone, then a scene: a root with two children, one of which has a
        // child of its own, and the tag manager the scene's tags and layers come from.
        DataFileBuilder single(kSeedPath);
        MakeGameObject(single, "Ball", 1, nullptr, Vector3f(0.0f, 0.5f, -1.0f), 0);

        DataFileBuilder scene(kSeedPath);
        Transform* root = MakeGameObject(scene, "Lane", 101, nullptr, Vector3f(0.0f, 0.0f, 0.0f), 0);
        Transform* pins = MakeGameObject(scene, "Pins", 103, root, Vector3f(0.0f, 0.0f, 18.0f), 9);
        MakeGameObject(scene, "Pin", 105, pins, Vector3f(0.3f, 0.0f, 0.2f), 9);
        MakeGameObject(scene, "Gutter", 107, root, Vector3f(-0.6f, -0.1f, 9.0f), 0);
        if (root != nullptr)
        {
            root->SetLocalScale(Vector3f(1.0f, 1.0f, 2.0f));
            root->SetLocalRotation(Quaternionf(0.0f, 0.7071068f, 0.0f, 0.7071068f));
        }
        if (pins != nullptr)
            pins->GetGameObject().SetTag(20001);
        TagManager* tags = scene.Add<TagManager>(200);
        if (tags != nullptr)
        {
            tags->RegisterTag(20000, "Ball");
            tags->RegisterTag(20001, "Pin");
            tags->RegisterLayer(9, "Pins");
        }

        const ObjectWriteEntry tagsOnly[] = {ObjectWriteEntry{200, tags}};

        struct Plain
        {
            const char* name;
            const DataFileBuilder* file;
            const ObjectWriteEntry* entries;
            size_t count;
        };
        const Plain plains[] = {{"gameobject", &single, single.GetEntries().data(), single.GetEntries().size()},
                                {"scene", &scene, scene.GetEntries().data(), scene.GetEntries().size()},
                                {"tags", &scene, tagsOnly, tags != nullptr ? 1u : 0u}};
        Bytes sceneWithTrees;
        for (const Plain& plain : plains)
        {
            for (bool trees : {true, false})
            {
                Bytes bytes;
                ok = Write(*plain.file, plain.entries, plain.count, trees, 0, bytes) && ok;
                ok = WriteNamedSeed(folder, std::string(plain.name) + (trees ? "_trees" : "_plain"), bytes, written) &&
                     ok;
                if (trees && plain.entries == scene.GetEntries().data())
                    sceneWithTrees = bytes;
            }
        }

        // Stored without the links between objects: every stored tree lacks fields the running
        // classes have.
        Bytes unlinked;
        ok = Write(scene, scene.GetEntries().data(), scene.GetEntries().size(), true, kTransferNoComponentLinks,
                   unlinked) &&
             ok;
        ok = WriteNamedSeed(folder, "scene_unlinked_trees", unlinked, written) && ok;

        Bytes older;
        ok = RewriteWithEditedTrees(sceneWithTrees, &EditTreeAsOlderBuild, older) && ok;
        ok = WriteNamedSeed(folder, "scene_older_trees", older, written) && ok;

        Bytes swapped;
        ok = ToOtherByteOrder(sceneWithTrees, swapped) && ok;
        ok = WriteNamedSeed(folder, "scene_swapped_trees", swapped, written) && ok;
        Bytes swappedOlder;
        ok = ToOtherByteOrder(older, swappedOlder) && ok;
        ok = WriteNamedSeed(folder, "scene_swapped_older_trees", swappedOlder, written) && ok;
    }
    {
        // The physics classes: a pin with every collider kind and a body, its material and hull
        // mesh, and the physics settings.
        DataFileBuilder physics(kSeedPath);
        Transform* pin = MakeGameObject(physics, "Pin", 401, nullptr, Vector3f(0.0f, 0.0f, 17.4f), 9);
        Mesh* hull = physics.Add<Mesh>(410);
        PhysicMaterial* material = physics.Add<PhysicMaterial>(411);
        PhysicsManager* settings = physics.Add<PhysicsManager>(412);
        const int32_t colliderIds[] = {BoxCollider::kPersistentTypeID, SphereCollider::kPersistentTypeID,
                                       CapsuleCollider::kPersistentTypeID, MeshCollider::kPersistentTypeID,
                                       Rigidbody::kPersistentTypeID};
        if (pin != nullptr && hull != nullptr && material != nullptr && settings != nullptr)
        {
            int64_t localId = 403;
            for (int32_t classId : colliderIds)
            {
                Object* component = physics.Add(classId, localId++);
                if (component != nullptr)
                    pin->GetGameObject().AddComponentInternal(static_cast<Virel::Component*>(component));
            }
            const Vector3f points[4] = {Vector3f(0, 0, 0), Vector3f(0.06f, 0.1f, 0), Vector3f(0, 0.1f, 0.06f),
                                        Vector3f(0, 0.38f, 0)};
            const uint32_t indices[6] = {0, 1, 2, 1, 3, 2};
            hull->SetVertices(points, 4);
            hull->SetIndices(0, indices, 6, kPrimitiveTriangles);
            material->SetBounciness(0.3f);
            settings->SetDefaultMaterial(material);
            if (MeshCollider* collider = pin->GetGameObject().QueryComponent<MeshCollider>())
            {
                collider->SetMaterial(material->GetInstanceID());
                collider->SetConvex(true);
                collider->SetMesh(hull->GetInstanceID());
            }
        }
        ok = WriteBothForms(folder, "physics", physics, false, written) && ok;
    }
    {
        // What draws: a pin's mesh renderer with two material slots, its material and the
        // material's texture, small and filled.
        DataFileBuilder drawn(kSeedPath);
        Transform* pin = MakeGameObject(drawn, "Pin", 501, nullptr, Vector3f(0.0f, 0.0f, 17.4f), 9);
        MeshRenderer* renderer = drawn.Add<MeshRenderer>(503);
        Material* material = drawn.Add<Material>(504);
        Texture2D* texture = drawn.Add<Texture2D>(505);
        if (pin != nullptr && renderer != nullptr && material != nullptr && texture != nullptr &&
            texture->InitTexture(4, 2, kTexFormatRGBA32, 0, 1))
        {
            for (size_t i = 0; i < texture->GetRawImageDataSize(); ++i)
                texture->GetRawImageDataForWrite()[i] = static_cast<uint8_t>(i * 7);
            texture->SetName("PinDecal");
            material->SetName("PinWhite");
            material->m_SavedProperties.GetOrAddTexEnv(FastPropertyName::FromName(kMainTextureProperty)).m_Texture =
                PPtr<Texture>(texture->GetInstanceID());
            pin->GetGameObject().AddComponentInternal(renderer);
            renderer->SetMaterialCount(2);
            renderer->SetMaterial(material->GetInstanceID(), 0);
            // The rest of the renderer's stored form: a static-batch range placed by the pin,
            // a sorting layer and order.
            renderer->SetStaticBatchInfo(StaticBatchInfo{1, 2});
            renderer->SetStaticBatchRoot(PPtr<Transform>(pin->GetInstanceID()));
            renderer->SetSortingLayerAndOrder(-1, 12);
            ok = WriteBothForms(folder, "drawn", drawn, true, written) && ok;
        }
        else
        {
            std::fprintf(stderr, "the drawn pin could not be made\n");
            ok = false;
        }
    }
    {
        // A shown mesh: a mesh filter naming a mesh of the file, a mesh renderer of three slots
        // (one empty) with additional vertex streams from a second mesh and a static-batch range
        // of the mesh's second sub-mesh. Beside the engine's forms, the plain form with the renderer's stored fields
        // out of range: a range past its materials, one past the mesh's sub-meshes, a material count the bytes cannot
        // hold, a material reference into a file the file does not name; and the tree form with
        // the filter's mesh under its former name.
        DataFileBuilder shown(kSeedPath);
        Transform* pin = MakeGameObject(shown, "Pin", 901, nullptr, Vector3f(0.45f, 0.75f, 78.8f), 0);
        MeshFilter* filter = shown.Add<MeshFilter>(905);
        MeshRenderer* renderer = shown.Add<MeshRenderer>(906);
        Mesh* mesh = shown.Add<Mesh>(908);
        Mesh* streams = shown.Add<Mesh>(909);
        Material* material = shown.Add<Material>(910);
        if (pin != nullptr && filter != nullptr && renderer != nullptr && mesh != nullptr && streams != nullptr &&
            material != nullptr)
        {
            FillSeedMesh(*mesh);
            FillSeedMesh(*streams);
            mesh->SetName("Pin");
            streams->SetName("PinColours");
            material->SetName("Pin");
            pin->GetGameObject().AddComponentInternal(filter);
            pin->GetGameObject().AddComponentInternal(renderer);
            filter->SetMesh(mesh);
            renderer->SetMaterialCount(kShownMaterials);
            renderer->SetMaterial(material->GetInstanceID(), 0);
            renderer->SetMaterial(material->GetInstanceID(), 2);
            renderer->SetAdditionalVertexStreams(streams->GetInstanceID());
            renderer->SetStaticBatchInfo(StaticBatchInfo{1, 1});
            ok = WriteBothForms(folder, "meshrenderer", shown, true, written) && ok;

            Bytes withTrees;
            ok = Write(shown, shown.GetEntries().data(), shown.GetEntries().size(), true, 0, withTrees) && ok;
            Bytes older;
            ok = RewriteWithEditedTrees(withTrees, &EditMeshFilterTreeAsOlder, older) && ok;
            ok = WriteNamedSeed(folder, "meshrenderer_lodmesh_trees", older, written) && ok;

            Bytes plain;
            ok = Write(shown, shown.GetEntries().data(), shown.GetEntries().size(), false, 0, plain) && ok;
            struct Patch
            {
                const char* name;
                void (*apply)(uint8_t* materials);
            };
            const Patch patches[] = {
                {"meshrenderer_batch_past_materials", [](uint8_t* materials) { PatchStaticBatch(materials, 1, 7); }},
                {"meshrenderer_batch_past_mesh", [](uint8_t* materials) { PatchStaticBatch(materials, 0xFFF0, 2); }},
                {"meshrenderer_material_count_huge",
                 [](uint8_t* materials)
                 {
                     const int32_t count = 0x40000000;
                     std::memcpy(materials, &count, sizeof(count));
                 }},
                {"meshrenderer_material_past_externals",
                 [](uint8_t* materials)
                 {
                     const int32_t fileId = 7;
                     std::memcpy(materials + sizeof(int32_t), &fileId, sizeof(fileId));
                 }},
            };
            for (const Patch& patch : patches)
            {
                Bytes patched = plain;
                uint8_t* materials = FindStoredMaterials(patched);
                if (materials == nullptr)
                {
                    std::fprintf(stderr, "the renderer's materials are not found in its stored form\n");
                    ok = false;
                    break;
                }
                patch.apply(materials);
                ok = WriteNamedSeed(folder, patch.name, patched, written) && ok;
            }
        }
        else
        {
            std::fprintf(stderr, "the shown mesh could not be made\n");
            ok = false;
        }
    }
    {
        // A camera away from its defaults, drawing into a render texture of the file.
        DataFileBuilder viewed(kSeedPath);
        Transform* eye = MakeGameObject(viewed, "Main Camera", 701, nullptr, Vector3f(0.0f, 1.2f, -2.5f), 0);
        Camera* camera = viewed.Add<Camera>(703);
        RenderTexture* target = viewed.Add<RenderTexture>(704);
        if (eye != nullptr && camera != nullptr && target != nullptr)
        {
            eye->GetGameObject().AddComponentInternal(camera);
            camera->SetClearFlags(Camera::kClearSolidColor);
            camera->SetBackgroundColor(ColorRGBA(0.1f, 0.2f, 0.3f, 1.0f));
            camera->SetFieldOfView(40.0f);
            camera->SetNearClipPlane(0.05f);
            camera->SetFarClipPlane(80.0f);
            camera->SetDepth(-1.0f);
            camera->SetCullingMask(0x221u);
            camera->SetRenderingPath(1);
            camera->SetTargetTexture(target);
            ok = WriteBothForms(folder, "camera", viewed, true, written) && ok;
            Bytes withTrees;
            Bytes older;
            ok = Write(viewed, viewed.GetEntries().data(), viewed.GetEntries().size(), true, 0, withTrees) && ok;
            ok = RewriteWithEditedTrees(withTrees, &EditCameraTreeAsOlderBuild, older) && ok;
            ok = WriteNamedSeed(folder, "camera_older_trees", older, written) && ok;
        }
        else
        {
            std::fprintf(stderr, "the camera could not be made\n");
            ok = false;
        }
    }
    {
        // A skybox camera whose own sky is a material of the file, its skybox switched off.
        DataFileBuilder sky(kSeedPath);
        Transform* eye = MakeGameObject(sky, "Sky Camera", 721, nullptr, Vector3f(0.0f, 1.0f, 0.0f), 0);
        Camera* camera = sky.Add<Camera>(723);
        Skybox* skybox = sky.Add<Skybox>(724);
        Material* material = sky.Add<Material>(725);
        if (eye != nullptr && camera != nullptr && skybox != nullptr && material != nullptr)
        {
            eye->GetGameObject().AddComponentInternal(camera);
            eye->GetGameObject().AddComponentInternal(skybox);
            camera->SetClearFlags(Camera::kClearSkybox);
            skybox->SetMaterial(material);
            skybox->SetEnabled(false);
            ok = WriteBothForms(folder, "skybox", sky, true, written) && ok;
        }
        else
        {
            std::fprintf(stderr, "the skybox camera could not be made\n");
            ok = false;
        }
    }
    {
        // A spot light away from its defaults, then the same stored as each older version whose
        // read converts it.
        DataFileBuilder lit(kSeedPath);
        Transform* lamp = MakeGameObject(lit, "Lamp", 711, nullptr, Vector3f(0.0f, 3.0f, 0.0f), 0);
        Light* light = lit.Add<Light>(713);
        if (lamp != nullptr && light != nullptr)
        {
            lamp->GetGameObject().AddComponentInternal(light);
            SharedLightData& data = light->GetWritableLightData();
            data.m_Type = kLightSpot;
            data.m_Color = ColorRGBA(1.0f, 0.9f, 0.7f, 1.0f);
            data.m_Intensity = 0.25f;
            data.m_Range = 15.0f;
            data.m_SpotAngle = 40.0f;
            data.m_Shadows.m_Type = 2;
            data.m_CullingMask = 0x221u;
            data.m_ColorTemperature = 4000.0f;
            data.m_UseColorTemperature = true;
            ok = WriteBothForms(folder, "light", lit, true, written) && ok;
            Bytes withTrees;
            ok = Write(lit, lit.GetEntries().data(), lit.GetEntries().size(), true, 0, withTrees) && ok;
            for (int version : {2, 5, 6, 7})
            {
                Bytes older;
                const auto asVersion = [version](int32_t classId, TypeTree& tree)
                {
                    if (classId == Light::kPersistentTypeID)
                        tree.GetNode(tree.Root())->m_Version = version;
                };
                ok = RewriteWithEditedTrees(withTrees, asVersion, older) && ok;
                const std::string name = "light_version_" + std::to_string(version);
                ok = WriteNamedSeed(folder, name, older, written) && ok;
            }
        }
        else
        {
            std::fprintf(stderr, "the light could not be made\n");
            ok = false;
        }
    }
    {
        // A camera canvas naming a camera of the file and, below it, a canvas that overrides
        // sorting with its render mode, bucket size and display out of range, beside a canvas
        // group that ignores the groups above it and a canvas renderer; then the same stored as
        // version 2, whose read replaces the channel flags.
        DataFileBuilder ui(kSeedPath);
        Transform* top = MakeGameObject(ui, "Interface", 731, nullptr, Vector3f(0.0f, 0.0f, 0.0f), 0);
        Transform* inner = MakeGameObject(ui, "Panel", 735, top, Vector3f(1.0f, 2.0f, 0.0f), 0);
        UI::Canvas* root = ui.Add<UI::Canvas>(733);
        UI::Canvas* nested = ui.Add<UI::Canvas>(737);
        Camera* camera = ui.Add<Camera>(734);
        UI::CanvasGroup* group = ui.Add<UI::CanvasGroup>(738);
        UI::CanvasRenderer* renderer = ui.Add<UI::CanvasRenderer>(739);
        if (top != nullptr && inner != nullptr && root != nullptr && nested != nullptr && camera != nullptr &&
            group != nullptr && renderer != nullptr)
        {
            top->GetGameObject().AddComponentInternal(root);
            top->GetGameObject().AddComponentInternal(camera);
            inner->GetGameObject().AddComponentInternal(nested);
            inner->GetGameObject().AddComponentInternal(group);
            inner->GetGameObject().AddComponentInternal(renderer);
            group->SetAlpha(0.5f);
            group->SetBlocksRaycasts(false);
            group->SetIgnoreParentGroups(true);
            root->SetOwnRenderMode(UI::kCanvasCamera);
            root->SetCamera(camera);
            root->SetPlaneDistance(12.0f);
            root->SetSortingOrder(3);
            root->SetAdditionalShaderChannelsFlag(UI::kCanvasChannelTexCoord1);
            nested->SetOwnRenderMode(7);
            nested->SetOverridePixelPerfect(true);
            nested->SetSortingBucketNormalizedSize(1.5f);
            nested->SetTargetDisplay(-3);
            nested->SetAdditionalShaderChannelsFlag(0x7fffffff);
            ok = WriteBothForms(folder, "canvas", ui, true, written) && ok;
            Bytes withTrees;
            ok = Write(ui, ui.GetEntries().data(), ui.GetEntries().size(), true, 0, withTrees) && ok;
            Bytes older;
            const auto asVersion2 = [](int32_t classId, TypeTree& tree)
            {
                if (classId == UI::Canvas::kPersistentTypeID)
                    tree.GetNode(tree.Root())->m_Version = 2;
            };
            ok = RewriteWithEditedTrees(withTrees, asVersion2, older) && ok;
            ok = WriteNamedSeed(folder, "canvas_version_2", older, written) && ok;
        }
        else
        {
            std::fprintf(stderr, "the canvases could not be made\n");
            ok = false;
        }
    }
    {
        // A material with every part of its stored form filled: keywords, flags, a queue, tags,
        // disabled passes and each saved map, in both stored forms (and the other byte order).
        DataFileBuilder materials(kSeedPath);
        Material* material = materials.Add<Material>(601);
        Texture2D* texture = materials.Add<Texture2D>(602);
        if (material != nullptr && texture != nullptr && texture->InitTexture(2, 2, kTexFormatRGBA32, 0, 1))
        {
            material->SetName("LaneWood");
            material->m_ShaderKeywords = "_GLOSS _NORMALMAP";
            material->m_DoubleSidedGI = true;
            material->SetCustomRenderQueue(2450);
            material->SetStringTag(GetShaderTagID(core::string("RenderType")), GetShaderTagID(core::string("Opaque")));
            material->SetShaderPassEnabled(GetShaderTagID(core::string("SHADOWCASTER")), false);
            VirelPropertySheet& saved = material->m_SavedProperties;
            saved.GetOrAddTexEnv(FastPropertyName::FromName(kMainTextureProperty)).m_Texture = PPtr<Texture>(texture);
            saved.GetOrAddTexEnv(FastPropertyName::FromName("_BumpMap")).m_Scale = Vector2f(2.0f, 4.0f);
            saved.GetOrAddFloat(FastPropertyName::FromName("_Glossiness")) = 0.8f;
            saved.GetOrAddColor(FastPropertyName::FromName("_Color")) = ColorRGBA(0.9f, 0.7f, 0.5f, 1.0f);
            ok = WriteBothForms(folder, "material", materials, true, written) && ok;
        }
        else
        {
            std::fprintf(stderr, "the material could not be made\n");
            ok = false;
        }
    }
    {
        DataFileBuilder managers(kSeedPath);
        struct ManagerFile
        {
            const char* name;
            int32_t classId;
            int64_t firstLocalId;
        };
        const ManagerFile files[] = {
            {"timemanager", TimeManager::kPersistentTypeID, 300},
            {"inputmanager", InputManager::kPersistentTypeID, 310},
            {"buildsettings", BuildSettings::kPersistentTypeID, 320},
            {"playersettings", PlayerSettings::kPersistentTypeID, 330},
            {"resourcemanager", ResourceManager::kPersistentTypeID, 340},
            {"preloaddata", PreloadData::kPersistentTypeID, 350},
            {"assetbundle", AssetBundle::kPersistentTypeID, 370},
            {"initializeonload", RuntimeInitializeOnLoadManager::kPersistentTypeID, 360},
            {"scriptmapper", ScriptMapper::kPersistentTypeID, 380},
            {"qualitysettings", QualitySettings::kPersistentTypeID, 390},
            {"lightmapsettings", LightmapSettings::kPersistentTypeID, 400},
            {"rendersettings", RenderSettings::kPersistentTypeID, 410},
        };
        for (const ManagerFile& file : files)
        {
            Object* asMade = managers.Add(file.classId, file.firstLocalId);
            Object* set = managers.Add(file.classId, file.firstLocalId + 1);
            if (asMade == nullptr || set == nullptr)
            {
                std::fprintf(stderr, "%s could not be made\n", file.name);
                ok = false;
                continue;
            }
            if (TimeManager* time = dynamic_cast<TimeManager*>(set))
                SetTimeManager(*time);
            else if (InputManager* input = dynamic_cast<InputManager*>(set))
                SetInputManager(*input);
            else if (BuildSettings* build = dynamic_cast<BuildSettings*>(set))
                SetBuildSettings(*build);
            else if (PlayerSettings* player = dynamic_cast<PlayerSettings*>(set))
                SetPlayerSettings(*player, asMade->GetInstanceID());
            else if (ResourceManager* resources = dynamic_cast<ResourceManager*>(set))
                SetResourceManager(*resources, asMade->GetInstanceID());
            else if (PreloadData* data = dynamic_cast<PreloadData*>(set))
                SetPreloadData(*data, asMade->GetInstanceID());
            else if (AssetBundle* bundle = dynamic_cast<AssetBundle*>(set))
                SetAssetBundle(*bundle, asMade->GetInstanceID());
            else if (RuntimeInitializeOnLoadManager* tables = dynamic_cast<RuntimeInitializeOnLoadManager*>(set))
                SetInitializeOnLoad(*tables);
            else if (ScriptMapper* names = dynamic_cast<ScriptMapper*>(set))
                SetScriptMapper(*names, asMade->GetInstanceID());
            else if (QualitySettings* quality = dynamic_cast<QualitySettings*>(set))
                SetQualitySettings(*quality);
            else if (LightmapSettings* lightmaps = dynamic_cast<LightmapSettings*>(set))
                SetLightmapSettings(*lightmaps, asMade->GetInstanceID());
            else if (RenderSettings* render = dynamic_cast<RenderSettings*>(set))
                SetRenderSettings(*render, asMade->GetInstanceID());
            const ObjectWriteEntry entries[] = {ObjectWriteEntry{file.firstLocalId, asMade},
                                                ObjectWriteEntry{file.firstLocalId + 1, set}};
            Bytes withTrees;
            ok = Write(managers, entries, 2, true, 0, withTrees) && ok;
            ok = WriteNamedSeed(folder, std::string(file.name) + "_trees", withTrees, written) && ok;
            Bytes plain;
            ok = Write(managers, entries, 2, false, 0, plain) && ok;
            ok = WriteNamedSeed(folder, std::string(file.name) + "_plain", plain, written) && ok;
            Bytes swapped;
            ok = ToOtherByteOrder(withTrees, swapped) && ok;
            ok = WriteNamedSeed(folder, std::string(file.name) + "_swapped_trees", swapped, written) && ok;
            if (file.classId == RenderSettings::kPersistentTypeID)
                for (int version : {1, 4, 5, 6, 7})
                {
                    Bytes older;
                    const auto asVersion = [version](int32_t classId, TypeTree& tree)
                    {
                        if (classId == RenderSettings::kPersistentTypeID)
                            tree.GetNode(tree.Root())->m_Version = version;
                    };
                    ok = RewriteWithEditedTrees(withTrees, asVersion, older) && ok;
                    ok = WriteNamedSeed(folder, "rendersettings_version_" + std::to_string(version), older, written) &&
                         ok;
                }
            if (file.classId == ScriptMapper::kPersistentTypeID)
            {
                Bytes other;
                ok = RewriteWithEditedTrees(withTrees, &EditNameMapTree, other) && ok;
                ok = WriteNamedSeed(folder, std::string(file.name) + "_other_trees", other, written) && ok;
            }
        }
    }

    {
        // The script asset first, so that the component's read finds it read.
        DataFileBuilder scripts(kSeedPath);
        MonoScript* script =
            scripts.AddScript(400, fuzzscripts::kAssembly, fuzzscripts::kNamespace, fuzzscripts::kHolderClass);
        if (script != nullptr)
            script->RebuildFromClass();
        GameObject* owner = scripts.AddGameObject("Listener", 401, 402);
        MonoBehaviour* behaviour =
            script != nullptr && owner != nullptr ? scripts.AddBehaviour(*owner, 403, *script) : nullptr;
        fuzzscripts::EventHolder* holder =
            behaviour != nullptr ? reinterpret_cast<fuzzscripts::EventHolder*>(behaviour->GetInstance()) : nullptr;
        if (holder == nullptr)
        {
            std::fprintf(stderr, "the script component could not be made\n");
            ok = false;
        }
        else
        {
            AddSavedListeners(*holder, *owner, *behaviour);
            ok = WriteBothForms(folder, "events", scripts, false, written) && ok;
        }
    }

    {
        // Textures in their full stored form: a mip chain over two images, 16-bit texels that a
        // read of the other byte order swaps, compressed blocks and a texture that is not
        // readable.
        DataFileBuilder textures(kSeedPath);
        Texture2D* chain = textures.Add<Texture2D>(701);
        Texture2D* packed = textures.Add<Texture2D>(702);
        Texture2D* blocks = textures.Add<Texture2D>(703);
        Texture2D* hidden = textures.Add<Texture2D>(704);
        if (chain != nullptr && packed != nullptr && blocks != nullptr && hidden != nullptr &&
            chain->InitTexture(6, 4, kTexFormatRGBA32, Texture2D::kMipmapMask, 2, 3) &&
            packed->InitTexture(4, 4, kTexFormatRGB565, 0, 1) &&
            blocks->InitTexture(8, 8, kTexFormatETC2_RGBA8, Texture2D::kMipmapMask, 1) &&
            hidden->InitTexture(2, 2, kTexFormatAlpha8, 0, 1))
        {
            for (Texture2D* texture : {chain, packed, blocks, hidden})
            {
                uint8_t* pixels = texture->GetRawImageDataForWrite();
                for (size_t i = 0; i < texture->GetRawImageDataSize(); ++i)
                    pixels[i] = static_cast<uint8_t>(i * 11 + 3);
            }
            chain->SetName("BallSkin");
            chain->GetSettings().m_FilterMode = 2;
            chain->GetSettings().m_WrapU = 1;
            chain->SetStoredColorSpaceNoDirty(1);
            blocks->SetName("Banner");
            hidden->SetName("Hidden");
            hidden->SetIsReadable(false);
            ok = WriteBothForms(folder, "textures", textures, true, written) && ok;
        }
        else
        {
            std::fprintf(stderr, "the textures could not be made\n");
            ok = false;
        }
    }

    {
        // Cube maps: six faces with their chain and the source list, one that is not readable,
        // and one whose source list is not six long.
        DataFileBuilder cubes(kSeedPath);
        Cubemap* sky = cubes.Add<Cubemap>(801);
        Cubemap* hidden = cubes.Add<Cubemap>(802);
        Cubemap* listed = cubes.Add<Cubemap>(803);
        if (sky != nullptr && hidden != nullptr && listed != nullptr &&
            sky->InitTexture(8, 8, kTexFormatRGBA32, Texture2D::kMipmapMask, 6) &&
            hidden->InitTexture(4, 4, kTexFormatRGB565, 0, 6) &&
            listed->InitTexture(4, 4, kTexFormatETC2_RGBA8, Texture2D::kMipmapMask, 6))
        {
            for (Cubemap* cube : {sky, hidden, listed})
            {
                uint8_t* pixels = cube->GetRawImageDataForWrite();
                for (size_t i = 0; i < cube->GetRawImageDataSize(); ++i)
                    pixels[i] = static_cast<uint8_t>(i * 13 + 5);
            }
            sky->SetName("Sky");
            hidden->SetName("HiddenSky");
            hidden->SetIsReadable(false);
            listed->SetName("ListedSky");
            listed->GetSourceTextures().resize_initialized(3, PPtr<Texture2D>());
            ok = WriteBothForms(folder, "cubemaps", cubes, true, written) && ok;
        }
        else
        {
            std::fprintf(stderr, "the cube maps could not be made\n");
            ok = false;
        }
    }
    {
        // Texture arrays and volumes: with their chains, one that is not readable, and one of
        // 16-bit texels (swapped in the other byte order).
        DataFileBuilder blocks(kSeedPath);
        Texture2DArray* slices = blocks.Add<Texture2DArray>(811);
        Texture2DArray* hidden = blocks.Add<Texture2DArray>(812);
        Texture3D* volume = blocks.Add<Texture3D>(813);
        Texture3D* packed = blocks.Add<Texture3D>(814);
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.hasTexture2DArrays = true;
        caps.maxTextureArraySlices = std::max<uint32_t>(caps.maxTextureArraySlices, 4);
        caps.npotSupport = 2;
        if (slices != nullptr && hidden != nullptr && volume != nullptr && packed != nullptr &&
            slices->InitTexture(8, 4, 3, kTexFormatRGBA32, true) &&
            hidden->InitTexture(4, 4, 2, kTexFormatETC2_RGBA8, false) &&
            volume->InitTexture(4, 4, 4, kTexFormatAlpha8, true) &&
            packed->InitTexture(2, 3, 2, kTexFormatRGB565, false))
        {
            for (BlockTexture* texture : std::initializer_list<BlockTexture*>{slices, hidden, volume, packed})
            {
                uint8_t* pixels = texture->GetImageData();
                for (uint32_t i = 0; i < texture->GetDataSize(); ++i)
                    pixels[i] = static_cast<uint8_t>(i * 17 + 3);
            }
            slices->SetName("Slices");
            hidden->SetName("HiddenSlices");
            hidden->SetIsReadable(false);
            volume->SetName("Volume");
            packed->SetName("Packed");
            ok = WriteBothForms(folder, "blocktextures", blocks, true, written) && ok;
        }
        else
        {
            std::fprintf(stderr, "the texture arrays and volumes could not be made\n");
            ok = false;
        }
    }
    {
        // Render textures: a multisampled cube with mips and sRGB whose stored height its
        // after-load makes square, and one whose stored sizes, sample count, formats and
        // dimension are all out of range (a description takes them as they are; only the
        // setters it runs after refuse them).
        DataFileBuilder targets(kSeedPath);
        RenderTexture* mirror = targets.Add<RenderTexture>(821);
        RenderTexture* broken = targets.Add<RenderTexture>(822);
        GetGraphicsCaps().hasRenderTextureMipmaps = true;
        if (mirror != nullptr && broken != nullptr)
        {
            mirror->SetName("Mirror");
            mirror->SetWidth(128);
            mirror->SetHeight(64);
            mirror->SetDimension(kTexDimCube);
            mirror->SetAntiAliasing(4);
            mirror->SetUseMipMap(true);
            mirror->SetSRGBReadWrite(true);
            mirror->SetDepthFormat(1);
            RenderTextureDesc desc;
            desc.width = -5;
            desc.height = 0;
            desc.antiAliasing = 64;
            desc.volumeDepth = -3;
            desc.colorFormat = 40;
            desc.depthFormat = 7;
            desc.dimension = 9;
            broken->SetName("OutOfRange");
            broken->SetRenderTextureDesc(desc);
            ok = WriteBothForms(folder, "rendertextures", targets, true, written) && ok;
        }
        else
        {
            std::fprintf(stderr, "the render textures could not be made\n");
            ok = false;
        }
    }
    {
        // Meshes in their stored form: plain, compressed, and a compressed one written with
        // its plain fields; both byte orders, and with trees of an older version.
        DataFileBuilder meshes(kSeedPath);
        Mesh* plain = meshes.Add<Mesh>(801);
        Mesh* compressed = meshes.Add<Mesh>(802);
        Mesh* strongest = meshes.Add<Mesh>(803);
        if (plain != nullptr && compressed != nullptr && strongest != nullptr)
        {
            for (Mesh* mesh : {plain, compressed, strongest})
                FillSeedMesh(*mesh);
            plain->SetName("Lane");
            compressed->SetName("Pin");
            compressed->SetMeshCompression(2);
            strongest->SetMeshCompression(3);
            strongest->SetIsReadable(false);
            ok = WriteBothForms(folder, "meshes", meshes, true, written) && ok;
            Bytes withTrees;
            ok = Write(meshes, meshes.GetEntries().data(), meshes.GetEntries().size(), true, 0, withTrees) && ok;
            Bytes older;
            ok = RewriteWithEditedTrees(withTrees, &EditMeshTreeAsOlder, older) && ok;
            ok = WriteNamedSeed(folder, "meshes_older_trees", older, written) && ok;
            Bytes plainFields;
            ok = Write(meshes, meshes.GetEntries().data(), meshes.GetEntries().size(), true, kTransferPlainMeshFields,
                       plainFields) &&
                 ok;
            ok = WriteNamedSeed(folder, "meshes_plain_fields_trees", plainFields, written) && ok;
        }
        else
        {
            std::fprintf(stderr, "the meshes could not be made\n");
            ok = false;
        }
    }

    {
        // Line parameters, read by the target on their own: the current streamed form of a
        // record with a five-key width curve and a stepped three-key gradient, and the
        // version-1 fields (start and end widths and 32-bit colours, two vertex counts).
        LineParameters* line = VIREL_NEW(LineParameters, kMemRenderer)(kMemRenderer);
        line->widthMultiplier = 0.75f;
        for (int i = 1; i <= 4; ++i)
            line->widthCurve.AddKey(Keyframe(i * 0.25f, 1.0f - i * 0.2f, -0.5f, -0.5f));
        const GradientColorKey colors[] = {
            {ColorRGBA(1, 0, 0, 1), 0.0f}, {ColorRGBA(0, 1, 0, 1), 0.5f}, {ColorRGBA(0, 0, 1, 1), 1.0f}};
        line->colorGradient.SetColorKeys(colors, 3);
        line->colorGradient.SetMode(kGradientModeFixed);
        line->numCornerVertices = 2;
        line->numCapVertices = 3;
        line->textureMode = 1;
        line->generateLightingData = true;
        BlockMemoryCacheWriter writer(kMemTempAlloc);
        BinaryWriteTransfer transfer(0);
        transfer.GetCursor().Open(writer);
        line->Transfer(transfer);
        Bytes current;
        if (transfer.GetCursor().Finish())
        {
            current.resize(static_cast<size_t>(writer.GetFileLength()));
            writer.CopyTo(current.data());
        }
        line->Release();
        ok = WriteNamedSeed(folder, "lineparameters", current, written) && ok;
        const float widths[2] = {2.0f, 0.5f};
        const uint32_t colorsAndCounts[4] = {0xFF0000FFu, 0x80FF0000u, 1u, 4u};
        Bytes version1(sizeof(widths) + sizeof(colorsAndCounts));
        std::memcpy(version1.data(), widths, sizeof(widths));
        std::memcpy(version1.data() + sizeof(widths), colorsAndCounts, sizeof(colorsAndCounts));
        ok = WriteNamedSeed(folder, "lineparameters_version1", version1, written) && ok;
    }

    std::printf("%d read-objects seeds written\n", written);
    DestroyPersistentManager();
    fuzzscripts::StopScripts();
    registry->CallClassCleanups();
    ShutdownCoreRuntime();
    return ok ? 0 : 1;
}
