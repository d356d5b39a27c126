#pragma once
// The manager table: 28 slots, each holding the one manager of a fixed class (player settings,
// input, tags, time, ... and the per-scene render and lightmap settings), with the type record
// expected in each slot. Every subsystem fetches its manager by slot number; an empty slot
// reads as null and callers check it.
//
// Lifecycle: the table is zeroed static storage; engine start-up calls FillManagerTableTypes once
// the classes are numbered; the player loads the global managers in two steps and stores the
// per-scene managers whenever a scene loads; deleting a manager empties its slots. Main thread
// only; the table has no lock.
//
// Loading goes through the persistent manager, a higher layer, which installs its functions with
// SetGlobalManagerLoadHooks. Without them no object can be found, so the loading steps fail
// with their usual texts. The loading steps report failure as a non-empty error text (the
// caller logs it and stops start-up); a slot number outside the table is a logged error and
// reads as null.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Interfaces/HookTable.h"

#include <cstdint>

class GameManager;
class Object;
struct TypeRecord;

namespace ManagerContext
{
enum Slot : int
{
    kPlayerSettings = 0,
    kInputManager = 1,
    kTagManager = 2,
    kAudioManager = 3,
    kScriptMapper = 4,
    kMonoManager = 5,
    kGraphicsSettings = 6,
    kTimeManager = 7,
    kDelayedCallManager = 8,
    kPhysicsManager = 9,
    kBuildSettings = 10,
    kQualitySettings = 11,
    kResourceManager = 12,
    kNetworkManager = 13,
    kMasterServerInterface = 14,
    kNavMeshProjectSettings = 15,
    kPhysics2DSettings = 16,
    kClusterInputManager = 17,
    kRuntimeInitializeOnLoadManager = 18,
    kFirstOnlineServicesManager = 19, // five slots, 19-23, with no class in this engine
    kGlobalManagerCount = 24,
    kOcclusionCullingSettings = 24,
    kRenderSettings = 25,
    kLightmapSettings = 26,
    kNavMeshSettings = 27,
    kManagerCount = 28,
};

// The class name a slot expects, or null for the slots no class is named for.
const char* GetExpectedClassName(int slot);
} // namespace ManagerContext

struct ManagerTable
{
    GameManager* managers[ManagerContext::kManagerCount];
    const TypeRecord* expectedTypes[ManagerContext::kManagerCount];
};

GameManager* GetManagerFromTable(int slot);
// Whether the manager is of the class or derives from it (false for null).
bool IsManagerOfType(const GameManager* manager, const TypeRecord* type);
// The manager in the slot when it is of class T, else null (an empty slot, or a slot holding
// another class).
template <typename T> T* GetManagerFromTableAs(int slot)
{
    GameManager* manager = GetManagerFromTable(slot);
    return IsManagerOfType(manager, T::GetTypeStatic()) ? static_cast<T*>(manager) : nullptr;
}
// The same read, for callers that have checked the slot number.
GameManager* GetManagerFromTableUnchecked(int slot);
bool IsManagerInTable(int slot);
void SetManagerInTable(int slot, GameManager* manager);
ManagerTable& GetManagerTable();
// The expected record of a slot (null when its class is not registered).
const TypeRecord* GetExpectedManagerType(int slot);

// Clears the expected records and looks each one up by class name (case-sensitive) in the
// process type registry.
void FillManagerTableTypes();

// What the loading steps need of the persistent manager.
struct GlobalManagerLoadHooks
{
    // The instance id of the object with the local id inside the file; 0 when unknown.
    int32_t (*instanceIdFromPathAndLocalId)(const char* path, int64_t localId);
    // Appends the instance ids of the assets the preload data lists.
    void (*collectPreloadAssets)(Object& preloadData, dynamic_array<int32_t>& instanceIds);
    // Loads the objects of the ids.
    void (*loadObjects)(const int32_t* instanceIds, size_t count);
    // Loads every object of the file; false when that fails.
    bool (*loadFile)(const char* path);
    // Why the object with the local id of the file could not be had (the file's load error, a
    // file that is not there, an id the file does not hold, an object that could not be read);
    // null leaves the reason out.
    core::string (*describeMissingObject)(const char* path, int64_t localId);
};

VIREL_DECLARE_HOOK_TABLE(GlobalManagerLoadHooks);

// Loads the managers the engine needs before graphics: player settings, input, build settings,
// graphics settings, quality settings, the runtime-initialise manager; a slot whose class this
// build has not registered is skipped. Graphics settings that are missing or cannot be read are
// logged and replaced by default ones, made, reset and awoken as from code. Empty on success,
// else the first failure's text, followed on its own line by what was wrong: the file's reason,
// or the class of an object that is not the manager's.
core::string LoadGlobalManagersFirstPart(const char* path);
// Loads the global managers whose bit is set in slotMask, then the preload data of the assets
// file and the assets it lists, then the whole assets file. Empty on success.
core::string LoadGlobalManagersSecondPart(const char* path, const char* assetsPath, uint32_t slotMask);
