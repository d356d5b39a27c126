// Feeds arbitrary bytes as a serialized file of engine objects. Every object of the table whose
// stored class the engine can produce (the object model's and transform classes and the
// player's time, input, build and player settings managers) is made and read through its transfer slots, the way the
// persistent manager loads a file: the streamed read where the stored tree matches the running
// class, the checked read (with its field converters) where it does not, the byte-swapping read
// for the other byte order. Then the objects and the file are destroyed. A read may log; it must
// not crash, leak, hang or allocate what the file does not hold.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Transform/Transform.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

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
    for (int32_t instanceId : produced)
    {
        Object* object = Object::IDToPointer(instanceId);
        int32_t fileIndexOfObject = -1;
        int64_t localId = 0;
        if (object == nullptr || !manager.InstanceIdToFileLocation(instanceId, fileIndexOfObject, localId))
            continue;
        const TypeTree* storedTree = nullptr;
        bool layoutChanged = false;
        const bool read =
            ReadObjectFromFile(file, localId, kReadModeFromDisk, true, &storedTree, &layoutChanged, *object);
        // Every object of the table is read, except data of the other byte order that has no
        // tree to be converted through.
        Check(read == !(file.IsByteSwapped() && !file.HasTypeTrees()));
        if (read)
        {
            Check(storedTree ==
                  (file.HasTypeTrees() ? file.GetTypes()[file.FindObject(localId)->typeIndex].m_TypeTree : nullptr));
            Check(!file.IsByteSwapped() || layoutChanged);
        }
    }
    manager.SetFileBeingRead(-1);

    for (int32_t instanceId : produced)
        if (Object* object = Object::IDToPointer(instanceId))
            CutReadLinks(*object);
    for (int32_t instanceId : produced)
        Object::Delete(Object::IDToPointer(instanceId));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    RegisterLinkedLibraries();
    InitializeCoreRuntime(*argc, const_cast<const char**>(*argv));
    SetConsoleHook(&SilenceConsole);
    TypeRegistry* registry = GetTypeRegistry();
    Check(registry != nullptr);
    RegisterObjectModelClasses(*registry);
    RegisterTransformClasses(*registry);
    RegisterTimeManagerClasses(*registry);
    RegisterInputManagerClasses(*registry);
    RegisterBuildSettingsClasses(*registry);
    RegisterPlayerSettingsClasses(*registry);
    RegisterResourceManagerClasses(*registry);
    RegisterPreloadDataClasses(*registry);
    registry->InitializeRuntimeTypes();
    // Among them the input manager's key names (axes store their buttons by name) and the
    // player settings' renames of older fields.
    registry->CallClassInitializers();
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

    const uint8_t* block = data;
    SerializedFile* file = VIREL_NEW(SerializedFile, kMemSerialization)(kMemSerialization);
    CacheReaderBase* reader = VIREL_NEW(MemoryCacherReadBlocks, kMemSerialization)(&block, size, size == 0 ? 1 : size);
    if (file->InitWithReader(reader, ResourceImageGroup(), 0) == kSerializedFileLoadSuccess)
        ReadObjects(*file, *manager);
    file->Release();
    DestroyPersistentManager();
    return 0;
}
