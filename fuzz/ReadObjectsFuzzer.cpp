// Feeds arbitrary bytes as a serialized file of engine objects. Every object of the table whose
// stored class the engine can produce (the object model's and transform classes, script assets
// and script components, the player's time, input, build, player settings, quality settings, resource and
// initialize-on-load managers, the shader name map, sprites, textures, materials, renderers, cameras, lights and audio
// clips) is made and read through its transfer slots, the way the persistent manager loads a file: the streamed read
// where the stored tree matches the running class, the checked read (with its field converters) where it does not, the
// byte-swapping read for the other byte order. Script components are read with the managed runtime and a script manager
// running (FuzzScripts.h), so their engine events come with the saved listeners the file names; each event read is then
// raised once. The initialize-on-load tables read are run, their methods looked up in the fuzz image alone: what they
// may call of the engine is not what this target examines. No internal call is registered, so a listener never reaches
// a half-read native object. Then the objects and the file are destroyed. A read may log; it must not crash, leak, hang
// or allocate what the file does not hold. An object whose read fails (its bytes run out) takes no further part and is
// only deleted. A camera read is repaired by its consistency check, must then hold its clip planes and rendering path
// in range, and must write back bytes that another camera reads and writes again unchanged; a light likewise, with
// its type, range, intensity and spot angle in range. A renderer read is
// repaired by its consistency check, must then keep its static-batch range within its materials, and a mesh renderer
// given a mesh of the file takes its local bounds from it whatever its range says. Lightmap settings read are loaded as
// a scene's are: their baked table holds one set per lightmap, every lookup of their realtime-GI scene mapping is asked
// with each stored index (renderer, system, atlas and terrain entries, which the lookups refuse when outside their
// arrays), the mapping is cut out again as its scene's single range, and what they write back reads and writes again
// unchanged. Render settings read are repaired by their consistency check, must then hold fog density, halo strength,
// reflection resolution and bounces in range, apply their values, and write back bytes that read and write again
// unchanged. Quality settings read are loaded as
// the player loads them (nothing outside the manager is applied) and must then hold at least one level, a current
// index among them and every level's clamped fields in range. The input is also read as
// one stored cube-map array, a class no file can name, as one stored camera and one stored light, and as the line
// parameters of a line or trail (a field of the renderers that draw them, not an object of its
// own) in their current streamed form and in the version-1 form of start and end widths and
// colours; whatever they read must hold a gradient of two to eight keys of each kind and write
// back bytes that read and write again unchanged.
// Skybox components are read like the other components; each one read, and the input read as one
// stored skybox, has its material reference resolved and must write back bytes that read and
// write again unchanged. Canvases likewise: each one read, and the input read as one stored
// canvas, answers its render mode (resolving its camera reference), sorting and channel queries
// and must write back bytes that read and write again unchanged. So must each canvas renderer
// read, and each canvas group read and the input read as one stored group, whose alpha must be
// in range after its consistency check.

#include "Modules/Audio/Public/AudioClip.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Physics/PhysicsClasses.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Player/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Renderers/LineParameters.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/Textures/CubemapArray.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/FuzzScripts.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
// The path the input is read as. The data folder does not exist, so a reference to an object
// outside the table can never open a file of the machine: it resolves to null.
const char kInputPath[] = "fuzz/objects.assets";
const char kDataFolder[] = "/nonexistent/virel-fuzz-data";
// The persistent manager's read mode of the loading paths.
const int kReadModeFromDisk = 1;

bool SilenceConsole(int, const char*, va_list)
{
    return false;
}

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Reading sets raw links between the objects (a game object's component list, a component's
// owner, a transform's father and children) that only the after-load calls would turn into a
// consistent hierarchy. The links are cut before destruction so that each object can go on its
// own, whatever a corrupt file made them point at.
void CutReadLinks(Object& object)
{
    if (GameObject* gameObject = dynamic_cast<GameObject*>(&object))
        gameObject->GetComponentListInternal().clear();
    if (Transform* transform = dynamic_cast<Transform*>(&object))
    {
        transform->GetChildrenInternal().clear();
        transform->SetFatherInternal(nullptr);
    }
    if (Virel::Component* component = dynamic_cast<Virel::Component*>(&object))
        component->SetGameObjectInternal(nullptr);
}

// Raises each engine event the script object holds, with zero arguments; what a listener
// raises is its own affair.
void RaiseEvents(ScriptingObjectPtr instance)
{
    OzmirtClass* eventBase = VirelEngine::Events::VirelEventBase::s_Class;
    for (OzmirtClass* klass = ozmirt_object_get_class(instance);
         klass != nullptr && klass != VirelEngine::MonoBehaviour::s_Class; klass = ozmirt_class_get_parent(klass))
    {
        void* fields = nullptr;
        while (OzmirtField* field = ozmirt_class_get_fields(klass, &fields))
        {
            OzmirtClass* type = ozmirt_type_get_class(ozmirt_field_get_type(field));
            if ((ozmirt_field_get_flags(field) & kOzmirtFieldAttrStatic) != 0 || type == nullptr ||
                !ozmirt_class_is_subclass_of(type, eventBase, 0))
                continue;
            OzmirtObject* event =
                *reinterpret_cast<OzmirtObject**>(reinterpret_cast<char*>(instance) + ozmirt_field_get_offset(field));
            if (event == nullptr)
                continue;
            OzmirtClass* eventClass = ozmirt_object_get_class(event);
            OzmirtMethod* raise = nullptr;
            void* methods = nullptr;
            while (OzmirtMethod* method = ozmirt_class_get_methods(eventClass, &methods))
                if (std::strcmp(ozmirt_method_get_name(method), "Raise") == 0)
                    raise = method;
            if (raise == nullptr || ozmirt_method_get_param_count(raise) > 1)
                continue;
            // A zero value, or a null reference.
            uint64_t zero[2] = {0, 0};
            void* arguments[1] = {nullptr};
            if (ozmirt_method_get_param_count(raise) == 1)
            {
                OzmirtClass* parameter = ozmirt_type_get_class(ozmirt_method_get_param_type(raise, 0));
                arguments[0] = parameter != nullptr && ozmirt_class_is_valuetype(parameter) ? zero : nullptr;
            }
            OzmirtObject* exception = nullptr;
            ozmirt_runtime_invoke(raise, event, arguments, &exception);
        }
    }
}

void RunScripts(const dynamic_array<int32_t>& produced)
{
    fuzzscripts::Scripts& scripts = fuzzscripts::Get();
    for (int32_t instanceId : produced)
    {
        Object* object = Object::IDToPointer(instanceId);
        if (MonoBehaviour* behaviour =
                object != nullptr && object->Is<MonoBehaviour>() ? static_cast<MonoBehaviour*>(object) : nullptr)
        {
            if (ScriptingObjectPtr instance = behaviour->GetInstance())
                RaiseEvents(instance);
        }
    }
    SetManagerInTable(ManagerContext::kMonoManager, scripts.fuzzImageOnly);
    for (int32_t instanceId : produced)
    {
        Object* object = Object::IDToPointer(instanceId);
        if (object != nullptr && object->Is<RuntimeInitializeOnLoadManager>())
        {
            RuntimeInitializeOnLoadManager& tables = *static_cast<RuntimeInitializeOnLoadManager*>(object);
            tables.ExecuteInitializeOnLoad(RuntimeInitializeOnLoadManager::kBeforeSceneLoad);
            tables.ExecuteInitializeOnLoad(RuntimeInitializeOnLoadManager::kAfterSceneLoad);
        }
    }
    SetManagerInTable(ManagerContext::kMonoManager, scripts.manager);
}

// The streamed bytes that write(transfer) gives.
template <typename Write> dynamic_array<uint8_t> WriteStreamed(Write&& write)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    write(transfer);
    Check(transfer.GetCursor().Finish());
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.resize_uninitialized(static_cast<size_t>(writer.GetFileLength()));
    if (!bytes.empty())
        writer.CopyTo(bytes.data());
    return bytes;
}

// Runs read(transfer) over the bytes; true when it met no error and used exactly all of them.
template <typename Read> bool ReadStreamedWhole(const uint8_t* data, size_t size, Read&& read)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, size);
    read(transfer);
    const bool ok = !transfer.HasError();
    return transfer.GetCursor().Close() == size && ok;
}

dynamic_array<uint8_t> WriteObject(Object& object)
{
    return WriteStreamed([&](BinaryWriteTransfer& transfer) { object.VirtualTransferWrite(transfer); });
}

// Reads the bytes into the camera; true when they held exactly one camera.
bool ReadCamera(const uint8_t* data, size_t size, Camera& camera)
{
    return ReadStreamedWhole(data, size, [&](BinaryReadTransfer& transfer) { camera.VirtualTransferRead(transfer); });
}

// The skybox's material reference is resolved as a camera asks for it (a stored id names an
// object of the file, a missing one or one of another class), and its stored form survives a
// write, a read and a write.
void CheckSkyboxWritesBack(Skybox& skybox)
{
    skybox.GetMaterial();
    const dynamic_array<uint8_t> written = WriteObject(skybox);
    Skybox* copy = Object::Produce<Skybox>(0, kMemBaseObject);
    Check(copy != nullptr);
    Check(ReadStreamedWhole(written.data(), written.size(),
                            [&](BinaryReadTransfer& transfer) { copy->VirtualTransferRead(transfer); }));
    copy->SetGameObjectInternal(skybox.GetGameObjectPtr());
    const dynamic_array<uint8_t> again = WriteObject(*copy);
    Check(again.size() == written.size() && std::memcmp(again.data(), written.data(), written.size()) == 0);
    copy->SetGameObjectInternal(nullptr);
    Object::Delete(copy);
}

// The component's stored form survives a write, a read into a fresh one and a write.
template <typename T> void CheckComponentWritesBack(T& component)
{
    const dynamic_array<uint8_t> written = WriteObject(component);
    T* copy = Object::Produce<T>(0, kMemBaseObject);
    Check(copy != nullptr);
    Check(ReadStreamedWhole(written.data(), written.size(),
                            [&](BinaryReadTransfer& transfer) { copy->VirtualTransferRead(transfer); }));
    copy->SetGameObjectInternal(component.GetGameObjectPtr());
    const dynamic_array<uint8_t> again = WriteObject(*copy);
    Check(again.size() == written.size() && std::memcmp(again.data(), written.data(), written.size()) == 0);
    copy->SetGameObjectInternal(nullptr);
    Object::Delete(copy);
}

// The canvas's camera reference is resolved as its render mode asks for it, its queries answer
// without a hierarchy, and its stored form survives a write, a read and a write.
void CheckCanvasWritesBack(UI::Canvas& canvas)
{
    const int mode = canvas.GetRenderMode();
    Check(mode != UI::kCanvasCamera || canvas.GetRootCamera() != nullptr);
    canvas.GetSortingOrder();
    canvas.GetSortingLayerID();
    canvas.GetTargetDisplay();
    canvas.GetAdditionalShaderChannelsFlag();
    CheckComponentWritesBack(canvas);
}

// A canvas group's alpha is in range after its consistency check, and its stored form survives
// a write, a read and a write.
void CheckCanvasGroupWritesBack(UI::CanvasGroup& group)
{
    group.CheckConsistency();
    Check(group.GetAlpha() >= 0.0f && group.GetAlpha() <= 1.0f);
    CheckComponentWritesBack(group);
}

// Reads the bytes into the light; true when they held exactly one light.
bool ReadLight(const uint8_t* data, size_t size, Light& light)
{
    return ReadStreamedWhole(data, size, [&](BinaryReadTransfer& transfer) { light.VirtualTransferRead(transfer); });
}

// The light's stored form, repaired, is in range and survives a write, a read and a write.
void CheckLightWritesBack(Light& light)
{
    light.CheckConsistency();
    const SharedLightData& data = light.GetLightData();
    Check(data.m_Type >= kLightSpot && data.m_Type <= kLightArea);
    Check(!(data.m_Range < 0.0f) && !(data.m_Intensity < 0.0f));
    Check(!(data.m_SpotAngle < 1.0f) && !(data.m_SpotAngle > 179.0f));
    const dynamic_array<uint8_t> written = WriteObject(light);
    Light* copy = Object::Produce<Light>(0, kMemBaseObject);
    Check(copy != nullptr);
    Check(ReadLight(written.data(), written.size(), *copy));
    copy->SetGameObjectInternal(light.GetGameObjectPtr());
    const dynamic_array<uint8_t> again = WriteObject(*copy);
    Check(again.size() == written.size() && std::memcmp(again.data(), written.data(), written.size()) == 0);
    copy->SetGameObjectInternal(nullptr);
    Object::Delete(copy);
}

// The camera's stored form, repaired, is in range and survives a write, a read and a write.
void CheckCameraWritesBack(Camera& camera)
{
    camera.CheckConsistency();
    Check(camera.GetRenderingPath() >= -1 && camera.GetRenderingPath() <= 3);
    Check(camera.GetOrthographic() || !(camera.GetNear() < 0.01f));
    Check(!(camera.GetFar() < camera.GetNear() + 0.01f) || camera.GetNear() != camera.GetNear());
    const dynamic_array<uint8_t> written = WriteObject(camera);
    Camera* copy = Object::Produce<Camera>(0, kMemBaseObject);
    Check(copy != nullptr);
    Check(ReadCamera(written.data(), written.size(), *copy));
    // The copy writes the same game object link as the camera, whatever the read made of it.
    copy->SetGameObjectInternal(camera.GetGameObjectPtr());
    const dynamic_array<uint8_t> again = WriteObject(*copy);
    Check(again.size() == written.size() && std::memcmp(again.data(), written.data(), written.size()) == 0);
    copy->SetGameObjectInternal(nullptr);
    Object::Delete(copy);
}

// A renderer read is brought into range by its consistency check, as the loader has it: its
// static-batch range holds no more sub-meshes than it has materials. A mesh renderer then given
// the first mesh read takes its local bounds from the sub-meshes of its range that the mesh has,
// whatever the range says, and lets go of the mesh again.
void CheckRenderers(const dynamic_array<int32_t>& read)
{
    Mesh* mesh = nullptr;
    for (int32_t instanceId : read)
    {
        Object* object = Object::IDToPointer(instanceId);
        if (mesh == nullptr && object != nullptr && object->Is<Mesh>())
            mesh = static_cast<Mesh*>(object);
    }
    for (int32_t instanceId : read)
    {
        Object* object = Object::IDToPointer(instanceId);
        Renderer* renderer = object != nullptr ? dynamic_cast<Renderer*>(object) : nullptr;
        if (renderer == nullptr)
            continue;
        renderer->CheckConsistency();
        Check(renderer->GetStaticBatchInfo().subMeshCount <= renderer->GetMaterialCount());
        Check(!renderer->IsInScene());
        MeshRenderer* meshRenderer = dynamic_cast<MeshRenderer*>(renderer);
        if (meshRenderer == nullptr || mesh == nullptr)
            continue;
        meshRenderer->SetMeshId(mesh->GetInstanceID());
        Check(meshRenderer->GetCachedMesh() == mesh);
        const AABB& bounds = meshRenderer->GetTransformInfo().localAABB;
        for (int axis = 0; axis < 3; ++axis)
            Check(!(bounds.GetExtent()[axis] < 0.0f));
        meshRenderer->SetAdditionalVertexStreams(0);
        meshRenderer->SetMeshId(0);
        Check(meshRenderer->GetCachedMesh() == nullptr);
    }
}

// Loaded, the levels are usable whatever was stored, and clamping them again changes nothing.
void CheckQualitySettingsLoad(QualitySettings& quality)
{
    quality.AwakeFromLoad(kDefaultAwakeFromLoad);
    Check(quality.GetLevelCount() >= 1);
    Check(quality.GetCurrentIndex() >= 0 && quality.GetCurrentIndex() < quality.GetLevelCount());
    for (const QualitySetting& stored : quality.GetLevels())
    {
        QualitySetting level = stored;
        Check(level.Clamp() == 0);
    }
}

// Every lookup, with each index the mapping stores; none may read past its arrays.
void AskEveryLookup(const EnlightenSceneMapping& mapping)
{
    for (const EnlightenRendererInformation& renderer : mapping.GetRenderers())
    {
        const int32_t id = renderer.renderer.GetInstanceID();
        Check(mapping.GetRendererInformation(id) != nullptr);
        mapping.GetInputSystemHashOfRenderer(id);
        int32_t first = 0;
        int32_t x = 0;
        int32_t y = 0;
        mapping.FindTerrainOfRenderer(id, first, &x, &y);
        Vector4f scaleOffset;
        for (const EnlightenSystemInformation& system : mapping.GetSystems())
            mapping.GetTerrainChunkScaleOffset(scaleOffset, id, system.inputSystemHash);
        EnlightenSceneMapping::GetDynamicLightmapScaleOffset(nullptr, renderer);
    }
    for (size_t s = 0; s < mapping.GetSystems().size(); ++s)
    {
        const EnlightenSystemInformation& system = mapping.GetSystems()[s];
        mapping.GetFirstRendererOfSystem(static_cast<int32_t>(s));
        mapping.GetRendererCountOfSystem(static_cast<int32_t>(s));
        mapping.GetAtlasOfSystem(&system);
        Check(mapping.FindSystemIndex(system.inputSystemHash) <= static_cast<int32_t>(s));
        int32_t x = 0;
        int32_t y = 0;
        mapping.GetTerrainChunkCounts(x, y, system.inputSystemHash);
    }
    for (const EnlightenSystemAtlasInformation& atlas : mapping.GetSystemAtlases())
        mapping.GetFirstRendererOfSystem(atlas.firstSystemId);
}

void CheckLightmapSettingsLoad(LightmapSettings& settings)
{
    settings.AwakeFromLoad(kDefaultAwakeFromLoad);
    Check(settings.GetSharedData()->bakedSets.size() == settings.GetLightmaps().size());
    settings.GetBakedLightmapDecodeValues();
    AskEveryLookup(settings.GetEnlightenSceneMapping());

    const dynamic_array<uint8_t> written = WriteObject(settings);
    LightmapSettings* copy = Object::Produce<LightmapSettings>(0, kMemBaseObject);
    Check(copy != nullptr);
    Check(ReadStreamedWhole(written.data(), written.size(),
                            [&](BinaryReadTransfer& transfer) { copy->VirtualTransferRead(transfer); }));
    const dynamic_array<uint8_t> again = WriteObject(*copy);
    Check(again.size() == written.size() && std::memcmp(again.data(), written.data(), written.size()) == 0);
    Object::Delete(copy);

    EnlightenSceneMapping& mapping = settings.GetEnlightenSceneMapping();
    mapping.ResetToSingleScene(1);
    const size_t systems = mapping.GetSystems().size();
    const LightmapIndexShift shift = mapping.RemoveSceneRange(0);
    // The only range is the last one: cut or refused, nothing behind it moves.
    Check(!shift.Moves());
    Check(mapping.GetSystems().empty() || mapping.GetSystems().size() == systems);
    AskEveryLookup(mapping);
}

// The render settings, repaired, are in range, derive their values from whatever was read and
// survive a write, a read and a write.
void CheckRenderSettingsLoad(RenderSettings& settings)
{
    settings.CheckConsistency();
    Check(!(settings.GetFogDensity() < 0.0f) && !(settings.GetFogDensity() > 1.0f));
    Check(!(settings.GetHaloStrength() < 0.0f) && !(settings.GetHaloStrength() > 1.0f));
    Check(settings.GetDefaultReflectionResolution() >= 2);
    Check(settings.GetReflectionBounces() >= 1 && settings.GetReflectionBounces() <= 5);
    settings.ApplySettings();
    settings.SetupAmbient();
    settings.GetLightModelAmbient();
    settings.GetSunLight();

    const dynamic_array<uint8_t> written = WriteObject(settings);
    RenderSettings* copy = Object::Produce<RenderSettings>(0, kMemBaseObject);
    Check(copy != nullptr);
    Check(ReadStreamedWhole(written.data(), written.size(),
                            [&](BinaryReadTransfer& transfer) { copy->VirtualTransferRead(transfer); }));
    const dynamic_array<uint8_t> again = WriteObject(*copy);
    Check(again.size() == written.size() && std::memcmp(again.data(), written.data(), written.size()) == 0);
    Object::Delete(copy);
}

void ReadObjects(SerializedFile& file, PersistentManager& manager)
{
    const int32_t fileIndex = manager.InsertPathName(kInputPath, true);
    if (fileIndex < 0 || !manager.SetupNameSpace(fileIndex, file.GetExternals(), file.GetHighestLocalId()))
        return;
    const TypeRegistry* registry = GetTypeRegistry();

    // Everything is produced before anything is read, as the loader does, so that references
    // between the objects resolve to the produced objects.
    dynamic_array<int32_t> produced(kMemTempAlloc);
    for (const ObjectInfo& info : file.GetObjects())
    {
        const int32_t classId = file.GetClassID(info.localIdentifierInFile);
        if (registry->FindByPersistentId(classId) == nullptr)
            continue;
        const int32_t instanceId = manager.InstanceIdFromPathAndLocalId(kInputPath, info.localIdentifierInFile);
        if (instanceId == 0 || Object::IDToPointer(instanceId) != nullptr)
            continue;
        if (Object* object = Object::Produce(classId, instanceId))
            produced.push_back(object->GetInstanceID());
    }

    manager.SetFileBeingRead(fileIndex);
    // The objects read whole; one whose read failed is only deleted, as the loader does.
    dynamic_array<int32_t> read(kMemTempAlloc);
    for (int32_t instanceId : produced)
    {
        Object* object = Object::IDToPointer(instanceId);
        int32_t fileIndexOfObject = -1;
        int64_t localId = 0;
        if (object == nullptr || !manager.InstanceIdToFileLocation(instanceId, fileIndexOfObject, localId))
            continue;
        const TypeTree* storedTree = nullptr;
        bool layoutChanged = false;
        const bool readWhole =
            ReadObjectFromFile(file, localId, kReadModeFromDisk, true, &storedTree, &layoutChanged, *object);
        // Data of the other byte order that has no tree to be converted through is never read;
        // other objects are read unless their bytes run out or a block of the file fails.
        Check(!readWhole || !(file.IsByteSwapped() && !file.HasTypeTrees()));
        if (readWhole)
        {
            read.push_back(instanceId);
            Check(storedTree ==
                  (file.HasTypeTrees() ? file.GetTypes()[file.FindObject(localId)->typeIndex].m_TypeTree : nullptr));
            Check(!file.IsByteSwapped() || layoutChanged);
            // A script asset learns its class right after its read, as the loader has it, so
            // that the components read after it bind their scripts.
            if (object->Is<MonoScript>())
                object->AwakeFromLoadThreaded();
        }
    }
    manager.SetFileBeingRead(-1);
    // A render texture's stored sizes, formats and counts are brought into range by its
    // after-load, before anything asks the device for surfaces of them.
    for (int32_t instanceId : read)
    {
        Object* object = Object::IDToPointer(instanceId);
        if (object == nullptr || !object->Is<RenderTexture>())
            continue;
        RenderTexture& texture = *static_cast<RenderTexture*>(object);
        texture.AwakeFromLoad(kDefaultAwakeFromLoad);
        Check(texture.GetWidth() >= 1 && texture.GetHeight() >= 1 && texture.GetVolumeDepth() >= 1);
        Check(texture.GetAntiAliasing() >= 1 && texture.GetAntiAliasing() <= 32);
        Check(texture.GetColorFormat() >= 0 && texture.GetColorFormat() < 28);
        Check(texture.GetDepthFormat() >= 0 && texture.GetDepthFormat() <= 2);
        Check(texture.GetDimension() >= kTexDim2D && texture.GetDimension() <= kTexDimCubeArray);
        Check(!texture.IsCreated());
    }
    for (int32_t instanceId : read)
    {
        Object* object = Object::IDToPointer(instanceId);
        if (object != nullptr && object->Is<Camera>())
            CheckCameraWritesBack(*static_cast<Camera*>(object));
        if (object != nullptr && object->Is<Light>())
            CheckLightWritesBack(*static_cast<Light*>(object));
        if (object != nullptr && object->Is<Skybox>())
            CheckSkyboxWritesBack(*static_cast<Skybox*>(object));
        if (object != nullptr && object->Is<UI::Canvas>())
            CheckCanvasWritesBack(*static_cast<UI::Canvas*>(object));
        if (object != nullptr && object->Is<UI::CanvasGroup>())
            CheckCanvasGroupWritesBack(*static_cast<UI::CanvasGroup*>(object));
        if (object != nullptr && object->Is<UI::CanvasRenderer>())
            CheckComponentWritesBack(*static_cast<UI::CanvasRenderer*>(object));
    }
    CheckRenderers(read);
    for (int32_t instanceId : read)
    {
        Object* object = Object::IDToPointer(instanceId);
        if (object != nullptr && object->Is<QualitySettings>())
            CheckQualitySettingsLoad(*static_cast<QualitySettings*>(object));
        if (object != nullptr && object->Is<LightmapSettings>())
            CheckLightmapSettingsLoad(*static_cast<LightmapSettings*>(object));
        if (object != nullptr && object->Is<RenderSettings>())
            CheckRenderSettingsLoad(*static_cast<RenderSettings*>(object));
    }
    RunScripts(read);

    for (int32_t instanceId : produced)
        if (Object* object = Object::IDToPointer(instanceId))
            CutReadLinks(*object);
    for (int32_t instanceId : produced)
        Object::Delete(Object::IDToPointer(instanceId));
}
// The cube-map array has no class id, so no file can name it: the input is read as one stored
// cube-map array on its own. Whatever it keeps must be the block its data size says.
void ReadCubemapArrayDirectly(const uint8_t* data, size_t size)
{
    CubemapArray* cubes = Object::Produce<CubemapArray>(0, kMemTexture);
    Check(cubes != nullptr);
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    BinaryReadTransfer transfer(kTransferFileData);
    transfer.GetCursor().Open(reader, 0, size);
    cubes->VirtualTransferRead(transfer);
    transfer.GetCursor().Close();
    Check(cubes->GetDataSize() == 0 || cubes->GetImageData() != nullptr);
    Check(cubes->GetDataSize() == 0 ||
          uint64_t(cubes->GetDataSize()) == cubes->GetFaceSize() * uint64_t(cubes->GetDepth()));
    Object::Delete(cubes);
}

// The input as the stored bytes of one camera of no game object: a camera that reads whole is
// checked like one read from a file.
void ReadCameraDirectly(const uint8_t* data, size_t size)
{
    Camera* camera = Object::Produce<Camera>(0, kMemBaseObject);
    Check(camera != nullptr);
    if (ReadCamera(data, size, *camera))
    {
        camera->SetGameObjectInternal(nullptr);
        CheckCameraWritesBack(*camera);
    }
    camera->SetGameObjectInternal(nullptr);
    Object::Delete(camera);
}

// The input as the stored bytes of one light of no game object, checked like one from a file.
void ReadLightDirectly(const uint8_t* data, size_t size)
{
    Light* light = Object::Produce<Light>(0, kMemBaseObject);
    Check(light != nullptr);
    if (ReadLight(data, size, *light))
    {
        light->SetGameObjectInternal(nullptr);
        CheckLightWritesBack(*light);
    }
    light->SetGameObjectInternal(nullptr);
    Object::Delete(light);
}
// The input as the stored bytes of one skybox of no game object, checked like one from a file.
void ReadSkyboxDirectly(const uint8_t* data, size_t size)
{
    Skybox* skybox = Object::Produce<Skybox>(0, kMemBaseObject);
    Check(skybox != nullptr);
    if (ReadStreamedWhole(data, size, [&](BinaryReadTransfer& transfer) { skybox->VirtualTransferRead(transfer); }))
    {
        skybox->SetGameObjectInternal(nullptr);
        CheckSkyboxWritesBack(*skybox);
    }
    skybox->SetGameObjectInternal(nullptr);
    Object::Delete(skybox);
}

// The input as the stored bytes of one component of class T of no game object, checked like one
// from a file.
template <typename T, typename CheckFunction>
void ReadComponentDirectly(const uint8_t* data, size_t size, CheckFunction check)
{
    T* component = Object::Produce<T>(0, kMemBaseObject);
    Check(component != nullptr);
    if (ReadStreamedWhole(data, size, [&](BinaryReadTransfer& transfer) { component->VirtualTransferRead(transfer); }))
    {
        component->SetGameObjectInternal(nullptr);
        check(*component);
    }
    component->SetGameObjectInternal(nullptr);
    Object::Delete(component);
}

// The fields of line parameters stored with version 1, for the tree the input is read under.
struct StoredLineParametersVersion1
{
    float startWidth = 1.0f;
    float endWidth = 1.0f;
    ColorRGBA32 startColor = ColorRGBA32(0xFFFFFFFFu);
    ColorRGBA32 endColor = ColorRGBA32(0xFFFFFFFFu);
    int32_t numCornerVertices = 0;
    int32_t numCapVertices = 0;
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(startWidth, "startWidth");
        transfer.Transfer(endWidth, "endWidth");
        transfer.Transfer(startColor, "m_StartColor");
        transfer.Transfer(endColor, "m_EndColor");
        transfer.Transfer(numCornerVertices, "numCornerVertices");
        transfer.Transfer(numCapVertices, "numCapVertices");
    }
};
TypeTree* g_LineParametersVersion1Tree = nullptr;

dynamic_array<uint8_t> WriteLineParameters(LineParameters& parameters)
{
    return WriteStreamed([&](BinaryWriteTransfer& transfer) { parameters.Transfer(transfer); });
}

// True when the bytes held exactly one record of the current form.
bool ReadLineParameters(const uint8_t* data, size_t size, LineParameters& parameters)
{
    return ReadStreamedWhole(data, size, [&](BinaryReadTransfer& transfer) { parameters.Transfer(transfer); });
}

void CheckLineParametersWriteBack(LineParameters& parameters)
{
    const Gradient& gradient = parameters.colorGradient;
    Check(gradient.GetNumColorKeys() >= 2 && gradient.GetNumColorKeys() <= Gradient::kMaxKeys);
    Check(gradient.GetNumAlphaKeys() >= 2 && gradient.GetNumAlphaKeys() <= Gradient::kMaxKeys);
    gradient.EvaluateColor32(0.5f);
    parameters.widthCurve.Evaluate(0.5f);
    const dynamic_array<uint8_t> written = WriteLineParameters(parameters);
    LineParameters* copy = VIREL_NEW(LineParameters, kMemRenderer)(kMemRenderer);
    Check(ReadLineParameters(written.data(), written.size(), *copy));
    const dynamic_array<uint8_t> again = WriteLineParameters(*copy);
    Check(again.size() == written.size() && std::memcmp(again.data(), written.data(), written.size()) == 0);
    copy->Release();
}

void ReadLineParametersDirectly(const uint8_t* data, size_t size)
{
    LineParameters* parameters = VIREL_NEW(LineParameters, kMemRenderer)(kMemRenderer);
    if (ReadLineParameters(data, size, *parameters))
        CheckLineParametersWriteBack(*parameters);
    parameters->Release();

    parameters = VIREL_NEW(LineParameters, kMemRenderer)(kMemRenderer);
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    CheckedReadTransfer transfer(0);
    transfer.SetupRead(reader, 0, size, *g_LineParametersVersion1Tree);
    transfer.BeginTransfer("Base", LineParameters::GetTypeString(), nullptr, false);
    parameters->Transfer(transfer);
    transfer.EndTransfer();
    transfer.EndRead();
    CheckLineParametersWriteBack(*parameters);
    parameters->Release();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    RegisterLinkedLibraries();
    InitializeCoreRuntime(*argc, const_cast<const char**>(*argv));
    SetConsoleHook(&SilenceConsole);
    // What a loaded quality level sets outside its manager (textures, LOD, screen) is not read here.
    SetQualitySettingsTextureHooks(nullptr);
    SetQualitySettingsLODHooks(nullptr);
    SetQualitySettingsPreferenceHooks(nullptr);
    SetQualitySettingsScreenHooks(nullptr);
    TypeRegistry* registry = GetTypeRegistry();
    Check(registry != nullptr);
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
    RegisterResourceManagerClasses(*registry);
    RegisterPreloadDataClasses(*registry);
    RegisterAssetBundleClasses(*registry);
    RegisterMeshClasses(*registry);
    RegisterPhysicsClasses(*registry);
    RegisterSpriteClasses(*registry);
    RegisterTextureClasses(*registry);
    RegisterMaterialClasses(*registry);
    RegisterRendererClasses(*registry);
    RegisterAudioClipClasses(*registry);
    RegisterCameraClasses(*registry);
    RegisterLightClasses(*registry);
    RegisterLightmapSettingsClasses(*registry);
    RegisterRenderSettingsClasses(*registry);
    UI::RegisterCanvasClass(*registry);
    UI::RegisterCanvasRendererClass(*registry);
    UI::RegisterCanvasGroupClass(*registry);
    registry->InitializeRuntimeTypes();
    // Among them the input manager's key names (axes store their buttons by name) and the
    // player settings' renames of older fields.
    registry->CallClassInitializers();
    Check(fuzzscripts::StartScripts());
    g_LineParametersVersion1Tree = VIREL_NEW(TypeTree, kMemSerialization)(kMemSerialization);
    StoredLineParametersVersion1 version1;
    TypeTreeTransfer describe(*g_LineParametersVersion1Tree, 0);
    describe.TransferRoot(version1, LineParameters::GetTypeString());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A manager of its own for every input: the ids and name spaces one input makes must not
    // pile up over a run or change how the next input is read.
    CreatePersistentManager();
    PersistentManager* manager = GetPersistentManagerPtr();
    Check(manager != nullptr);
    manager->SetDataFolder(kDataFolder);
    // A script manager the previous input read took the slot over and emptied it when deleted.
    SetManagerInTable(ManagerContext::kMonoManager, fuzzscripts::Get().manager);

    const uint8_t* block = data;
    SerializedFile* file = VIREL_NEW(SerializedFile, kMemSerialization)(kMemSerialization);
    CacheReaderBase* reader = VIREL_NEW(MemoryCacherReadBlocks, kMemSerialization)(&block, size, size == 0 ? 1 : size);
    if (file->InitWithReader(reader, ResourceImageGroup(), 0) == kSerializedFileLoadSuccess)
        ReadObjects(*file, *manager);
    file->Release();
    DestroyPersistentManager();
    ReadCubemapArrayDirectly(data, size);
    ReadCameraDirectly(data, size);
    ReadLightDirectly(data, size);
    ReadSkyboxDirectly(data, size);
    ReadComponentDirectly<UI::Canvas>(data, size, &CheckCanvasWritesBack);
    ReadComponentDirectly<UI::CanvasGroup>(data, size, &CheckCanvasGroupWritesBack);
    ReadLineParametersDirectly(data, size);
    return 0;
}
