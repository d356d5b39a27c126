/*
 * Keeps one static table that maps a slot number to a manager pointer and to the type record
 * expected there, and fills it from the player's data files. FillManagerTableTypes has to run
 * first, because both loading steps skip a slot whose expected record is null. The first step
 * loads a short fixed list of slots and stops at the first failure; the second loads the slots
 * chosen by a mask, then the preload assets, then the whole assets file. Objects are found through
 * the installed hooks, and both steps report failure as a non-empty text.
 */
#include "Runtime/Objects/ManagerContext.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Objects/TypeRegistry.h"

namespace
{
ManagerTable s_ManagerTable;

// The position in this array is the slot number, so the order must match the Slot enum. The five
// null entries are slots 19 to 23; they get no expected record and the loading steps pass over
// them.
const char* const kExpectedClassNames[ManagerContext::kManagerCount] = {
    "PlayerSettings",
    "InputManager",
    "TagManager",
    "AudioManager",
    "ScriptMapper",
    "MonoManager",
    "GraphicsSettings",
    "TimeManager",
    "DelayedCallManager",
    "PhysicsManager",
    "BuildSettings",
    "QualitySettings",
    "ResourceManager",
    "NetworkManager",
    "MasterServerInterface",
    "NavMeshProjectSettings",
    "Physics2DSettings",
    "ClusterInputManager",
    "RuntimeInitializeOnLoadManager",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "OcclusionCullingSettings",
    "RenderSettings",
    "LightmapSettings",
    "NavMeshSettings",
};

// The slots loaded before graphics, in load order.
const int kFirstPartSlots[] = {
    ManagerContext::kPlayerSettings,  ManagerContext::kInputManager,
    ManagerContext::kBuildSettings,   ManagerContext::kGraphicsSettings,
    ManagerContext::kQualitySettings, ManagerContext::kRuntimeInitializeOnLoadManager,
};

// Logs as well as tests, so the accessors built on it report a bad slot once and then return null,
// false or nothing done.
bool IsValidSlot(int slot)
{
    if (slot >= 0 && slot < ManagerContext::kManagerCount)
        return true;
    ErrorStringMsg("Manager table slot %d is outside the table (0..%d)", slot, ManagerContext::kManagerCount - 1);
    return false;
}

// Turns a path and local id into an instance id, then into an object. With no hook installed or no
// path it gives null, which callers treat like an object that is absent.
Object* LoadLocalObject(const char* path, int64_t localId)
{
    if (GetGlobalManagerLoadHooks().instanceIdFromPathAndLocalId == nullptr || path == nullptr)
        return nullptr;
    return PPtr<Object>::Resolve(GetGlobalManagerLoadHooks().instanceIdFromPathAndLocalId(path, localId));
}

// The class is tested before the cast, so an object of some other class comes back as null. The
// first loading step keeps the original object pointer beside this result to tell "absent" from
// "wrong class".
GameManager* AsGlobalManager(Object* object)
{
    return object != nullptr && object->Is<GlobalGameManager>() ? static_cast<GameManager*>(object) : nullptr;
}

// What the first part's failure text lacks: why the file gave no manager at the local id.
core::string DescribeManagerFailure(const char* path, int64_t localId, const Object* object)
{
    // An object that exists but was refused is described by its class; the hook is asked only when
    // there was no object at all.
    if (object != nullptr)
        return FormatString("The object %lld of '%s' is a %s.", static_cast<long long>(localId), path,
                            object->GetClassName());
    if (GetGlobalManagerLoadHooks().describeMissingObject == nullptr || path == nullptr)
        return core::string(kMemString);
    return GetGlobalManagerLoadHooks().describeMissingObject(path, localId);
}

// The graphics settings as constructed run every project: data that holds none, or settings that
// could not be read, start with a default manager instead of stopping the player.
bool RunsWithDefaultManager(int slot)
{
    return slot == ManagerContext::kGraphicsSettings;
}

GameManager* MakeDefaultManager(const TypeRecord& type, int slot)
{
    // The new object goes through the same class test as a loaded one. If it fails, the null
    // result makes the caller report the slot as failed.
    GameManager* manager = AsGlobalManager(Object::CreateByType(&type, &type, 0, kMemBaseObject, kCreateObjectDefault));
    if (manager == nullptr)
        return nullptr;
    // Reset comes before AwakeFromLoad, so the manager is awoken with its values already reset.
    manager->Reset();
    manager->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    ErrorStringMsg("%s (internal index #%i) could not be loaded; the default settings are used.",
                   kExpectedClassNames[slot], slot);
    return manager;
}
} // namespace

const char* ManagerContext::GetExpectedClassName(int slot)
{
    // Tests the range itself instead of through IsValidSlot, so asking for a slot outside the
    // table logs nothing.
    return slot >= 0 && slot < kManagerCount ? kExpectedClassNames[slot] : nullptr;
}

GameManager* GetManagerFromTable(int slot)
{
    return IsValidSlot(slot) ? s_ManagerTable.managers[slot] : nullptr;
}

bool IsManagerOfType(const GameManager* manager, const TypeRecord* type)
{
    return manager != nullptr && manager->IsDerivedFrom(type);
}

GameManager* GetManagerFromTableUnchecked(int slot)
{
    return s_ManagerTable.managers[slot];
}

bool IsManagerInTable(int slot)
{
    return IsValidSlot(slot) && s_ManagerTable.managers[slot] != nullptr;
}

void SetManagerInTable(int slot, GameManager* manager)
{
    // Only the pointer is replaced: the manager held before is not deleted, and the new one is not
    // compared with the slot's expected type.
    if (IsValidSlot(slot))
        s_ManagerTable.managers[slot] = manager;
}

ManagerTable& GetManagerTable()
{
    return s_ManagerTable;
}

const TypeRecord* GetExpectedManagerType(int slot)
{
    return IsValidSlot(slot) ? s_ManagerTable.expectedTypes[slot] : nullptr;
}

void FillManagerTableTypes()
{
    const TypeRegistry* registry = GetTypeRegistry();
    for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
    {
        // Cleared first, so a repeated call leaves no record from an earlier registry when a name
        // is no longer found.
        s_ManagerTable.expectedTypes[slot] = nullptr;
        const char* name = kExpectedClassNames[slot];
        if (registry != nullptr && name != nullptr)
            s_ManagerTable.expectedTypes[slot] = registry->FindByName(name);
    }
}

VIREL_DEFINE_HOOK_TABLE(GlobalManagerLoadHooks, kHookTableRequired, VIREL_HOOK_SLOT(instanceIdFromPathAndLocalId),
                        VIREL_HOOK_SLOT(collectPreloadAssets), VIREL_HOOK_SLOT(loadObjects), VIREL_HOOK_SLOT(loadFile),
                        VIREL_OPTIONAL_HOOK_SLOT(describeMissingObject))

core::string LoadGlobalManagersFirstPart(const char* path)
{
    for (int slot : kFirstPartSlots)
    {
        const TypeRecord* expected = s_ManagerTable.expectedTypes[slot];
        // A manager whose class this build does not have cannot be read: its slot stays empty.
        if (expected == nullptr)
            continue;
        // Local ids in the file start at 1 while slots start at 0: quality settings, slot 11, are
        // read from local id 12.
        Object* object = LoadLocalObject(path, slot + 1);
        GameManager* manager = AsGlobalManager(object);
        // The default is made only when there is no object. An object of the wrong class at that
        // id leaves the manager null and ends in the failure below, for graphics settings too.
        if (object == nullptr && RunsWithDefaultManager(slot))
            manager = MakeDefaultManager(*expected, slot);
        // Stored before the class test, so after a failure this slot can hold null or a manager of
        // another class, and the later slots of the list are untouched.
        s_ManagerTable.managers[slot] = manager;
        if (manager == nullptr || !manager->IsDerivedFrom(expected))
        {
            core::string failure =
                FormatString("Failed to load %s (internal index #%i).\r\nMost likely data file is corrupted, or "
                             "built with mismatching\r\neditor and platform support versions.",
                             kExpectedClassNames[slot], slot);
            const core::string reason = DescribeManagerFailure(path, slot + 1, object);
            if (!reason.empty())
                failure += "\r\n" + reason;
            return failure;
        }
    }
    return core::string(kMemString);
}

core::string LoadGlobalManagersSecondPart(const char* path, const char* assetsPath, uint32_t slotMask)
{
    for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; ++slot)
    {
        // Bit n selects slot n: a mask of 0x84 loads slots 2 and 7, the tag and time managers. The
        // loop ends at 24, so the shift stays inside 32 bits and the per-scene slots cannot be
        // chosen. Slots skipped here keep what they held.
        if ((slotMask & (1u << slot)) == 0 || s_ManagerTable.expectedTypes[slot] == nullptr)
            continue;
        // Unlike in the first step, a manager that cannot be loaded is no error here; its slot is
        // set to null and loading goes on.
        s_ManagerTable.managers[slot] = AsGlobalManager(LoadLocalObject(path, slot + 1));
    }

    Object* preload = LoadLocalObject(assetsPath, 1);
    const TypeRegistry* registry = GetTypeRegistry();
    const TypeRecord* preloadType = registry != nullptr ? registry->FindByName("PreloadData") : nullptr;
    // The same text covers an absent object, an object of another class and a registry that does
    // not know PreloadData.
    if (preload == nullptr || preloadType == nullptr || !preload->IsDerivedFrom(preloadType))
        return core::string("PreloadData is missing. It should always be there.", kMemString);

    dynamic_array<int32_t> instanceIds(kMemTempJobAlloc);
    if (GetGlobalManagerLoadHooks().collectPreloadAssets != nullptr)
        GetGlobalManagerLoadHooks().collectPreloadAssets(*preload, instanceIds);
    // The listed assets are loaded in one call, before the rest of the file. An empty list makes
    // no call.
    if (GetGlobalManagerLoadHooks().loadObjects != nullptr && !instanceIds.empty())
        GetGlobalManagerLoadHooks().loadObjects(instanceIds.data(), instanceIds.size());

    // An absent loadFile hook counts as failure, whereas the two hooks before it are simply
    // skipped when absent.
    if (GetGlobalManagerLoadHooks().loadFile == nullptr || !GetGlobalManagerLoadHooks().loadFile(assetsPath))
        return core::string("PlayerInitEngineGraphics: Loading game manager assets failed", kMemString);
    return core::string(kMemString);
}
