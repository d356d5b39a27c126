#include "Runtime/Objects/ManagerContext.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Stand-ins for the manager classes of higher layers, named as the table expects them.
#define MANAGER_STAND_IN(Name, Base)                                                                                   \
    class Name : public Base                                                                                           \
    {                                                                                                                  \
        VIREL_DECLARE_OBJECT_CLASS(Name, Base)                                                                         \
        Name(MemoryLabel label, ObjectCreationMode mode) : Base(label, mode) {}                                        \
    };

// The base class matters more than the name here: the loading steps accept a GlobalGameManager,
// while RenderSettings (a LevelGameManager) and PreloadData (a plain NamedObject) serve as objects
// that must be turned down.
MANAGER_STAND_IN(PlayerSettings, GlobalGameManager)
MANAGER_STAND_IN(InputManager, GlobalGameManager)
MANAGER_STAND_IN(TagManager, GlobalGameManager)
MANAGER_STAND_IN(AudioManager, GlobalGameManager)
MANAGER_STAND_IN(GraphicsSettings, GlobalGameManager)
MANAGER_STAND_IN(BuildSettings, GlobalGameManager)
MANAGER_STAND_IN(QualitySettings, GlobalGameManager)
MANAGER_STAND_IN(RuntimeInitializeOnLoadManager, GlobalGameManager)
MANAGER_STAND_IN(RenderSettings, LevelGameManager)
MANAGER_STAND_IN(PreloadData, NamedObject)

VIREL_IMPLEMENT_OBJECT_CLASS(PlayerSettings, "", 93000)
VIREL_IMPLEMENT_OBJECT_CLASS(InputManager, "", 93001)
VIREL_IMPLEMENT_OBJECT_CLASS(TagManager, "", 93002)
VIREL_IMPLEMENT_OBJECT_CLASS(AudioManager, "", 93003)
VIREL_IMPLEMENT_OBJECT_CLASS(GraphicsSettings, "", 93004)
VIREL_IMPLEMENT_OBJECT_CLASS(BuildSettings, "", 93005)
VIREL_IMPLEMENT_OBJECT_CLASS(QualitySettings, "", 93006)
VIREL_IMPLEMENT_OBJECT_CLASS(RuntimeInitializeOnLoadManager, "", 93007)
VIREL_IMPLEMENT_OBJECT_CLASS(RenderSettings, "", 93008)
VIREL_IMPLEMENT_OBJECT_CLASS(PreloadData, "", 93009)

struct StandIn
{
    // Compared with the registry before registering, so it has to match the name the class was
    // declared with.
    const char* name;
    void (*registerClass)(TypeRegistry&, const TypeCallbacks&);
};
// Slots whose class is not listed here end up without an expected type, which several tests below
// depend on. Adding a class can therefore change which slots the second step asks for.
const StandIn kStandIns[] = {
    {"PlayerSettings", &PlayerSettings::RegisterClassType},
    {"InputManager", &InputManager::RegisterClassType},
    {"TagManager", &TagManager::RegisterClassType},
    {"AudioManager", &AudioManager::RegisterClassType},
    {"GraphicsSettings", &GraphicsSettings::RegisterClassType},
    {"BuildSettings", &BuildSettings::RegisterClassType},
    {"QualitySettings", &QualitySettings::RegisterClassType},
    {"RuntimeInitializeOnLoadManager", &RuntimeInitializeOnLoadManager::RegisterClassType},
    {"RenderSettings", &RenderSettings::RegisterClassType},
    {"PreloadData", &PreloadData::RegisterClassType},
};

// Holds the managers themselves, the one for slot N at local id N + 1.
const char* const kManagersFile = "globalgamemanagers";
// Holds the preload data at local id 1 and is also the file that the second step loads as a whole.
const char* const kAssetsFile = "globalgamemanagers.assets";

// A stand-in persistent manager: objects made by the test under (file, local id), and a record
// of what was asked.
struct FakeFiles
{
    // Maps to instance ids, not pointers. A key that is absent means the file has no such object.
    std::map<std::pair<std::string, int64_t>, int32_t> ids;
    // Requests in the order they came in, including those that found nothing.
    std::vector<std::pair<std::string, int64_t>> asked;
    // What the preload data pretends to list; the second step should pass exactly these ids on.
    std::vector<int32_t> preloadAssets;
    // Overwritten by each load request, so it shows the latest one and not a running total.
    std::vector<int32_t> loadedObjects;
    std::vector<std::string> loadedFiles;
    // Set to false to make loading a whole file fail; the request is still recorded.
    bool loadFileResult = true;
};
// The hooks capture nothing, so they reach the running test's files through this pointer. It is
// null outside SetUp and TearDown, and the hooks do not check for that.
FakeFiles* s_Files = nullptr;

// The error strings expected below are built from the last hook's text, for example "no object 11
// in globalgamemanagers", so its wording and the test rows must change together.
const GlobalManagerLoadHooks kHooks = {
    [](const char* path, int64_t localId) -> int32_t
    {
        // Noted before the lookup, so a failed request shows up too; the tests use that to see
        // where a loading step stopped.
        s_Files->asked.emplace_back(path, localId);
        auto found = s_Files->ids.find({path, localId});
        // Zero is the answer for "no such object", so a real object must not have instance id 0.
        return found != s_Files->ids.end() ? found->second : 0;
    },
    [](Object&, dynamic_array<int32_t>& instanceIds)
    {
        for (int32_t id : s_Files->preloadAssets)
            instanceIds.push_back(id);
    },
    [](const int32_t* instanceIds, size_t count) { s_Files->loadedObjects.assign(instanceIds, instanceIds + count); },
    [](const char* path) -> bool
    {
        s_Files->loadedFiles.push_back(path);
        return s_Files->loadFileResult;
    },
    [](const char* path, int64_t localId) -> core::string
    { return core::string(("no object " + std::to_string(localId) + " in " + path).c_str()); },
};

// Some tests call TearDown and SetUp by hand to run several cases in one body, so the pair has to
// bring back a completely fresh state and not rely on a new fixture object.
class ManagerTableTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The callback skips names the registry already knows, because SetUp runs many times in
        // one process and a class must not be registered twice.
        TypeRegistry* registry = ObjectTestSupport::PrepareTypeRegistry(
            [](TypeRegistry& r)
            {
                for (const StandIn& standIn : kStandIns)
                {
                    if (r.FindByName(standIn.name) == nullptr)
                        standIn.registerClass(r, TypeCallbacks());
                }
            });
        ASSERT_NE(nullptr, registry);
        // Has to follow the registration above, since a slot's expected type is found by class
        // name and stays null for a class that is not registered.
        FillManagerTableTypes();
        ClearTable();
        s_Files = &m_Files;
        SetGlobalManagerLoadHooks(&kHooks);
    }
    void TearDown() override
    {
        // The hooks go first: they dereference s_Files, which is cleared on the next line.
        SetGlobalManagerLoadHooks(nullptr);
        s_Files = nullptr;
        // Deletes whatever is still listed, so a test that deletes an object itself must take it
        // out of m_Objects beforehand.
        for (Object* object : m_Objects)
            Object::Delete(object);
        m_Objects.clear();
        // Also puts loadFileResult back to true, which matters when a test goes on to another case
        // in the same fixture.
        m_Files = FakeFiles();
        ClearTable();
    }
    static void ClearTable()
    {
        for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
            SetManagerInTable(slot, nullptr);
    }

    // The object is handed over to m_Objects and deleted in TearDown; callers must not keep it
    // longer. The class has to be one the registry knows.
    Object* Make(const char* className)
    {
        const TypeRecord* type = GetTypeRegistry()->FindByName(className);
        Object* object = Object::CreateByType(type, type, 0, kMemBaseObject, kCreateObjectDefault);
        EXPECT_NE(nullptr, object) << className;
        m_Objects.push_back(object);
        return object;
    }
    // Placing at a key that is already taken replaces the id there. The earlier object merely
    // becomes unreachable through the files and is still deleted in TearDown.
    Object* Place(const char* file, int64_t localId, const char* className)
    {
        Object* object = Make(className);
        m_Files.ids[{file, localId}] = object->GetInstanceID();
        return object;
    }
    // The six managers the first step needs, each at its slot + 1.
    void PlaceFirstPartManagers()
    {
        // Written in the order the first step asks for them. Slot 10 goes to local id 11 and slot
        // 6 to local id 7, so the ids do not rise steadily.
        for (int slot : {0, 1, 10, 6, 11, 18})
            Place(kManagersFile, slot + 1, ManagerContext::GetExpectedClassName(slot));
    }
    // Keeps the order of the requests and drops those for other files, so lookups of the preload
    // data do not mix with those of the managers.
    std::vector<int64_t> AskedLocalIds(const char* file) const
    {
        std::vector<int64_t> ids;
        for (const auto& asked : m_Files.asked)
            if (asked.first == file)
                ids.push_back(asked.second);
        return ids;
    }

    FakeFiles m_Files;
    // In order of creation. The deletion test counts on this to find its objects at the front and
    // the back.
    std::vector<Object*> m_Objects;
};

// The part of the message common to these failures, without a line break at its end. A reason,
// when there is one, is joined by the caller with "\r\n".
std::string FailureText(const char* className, int slot)
{
    return std::string("Failed to load ") + className + " (internal index #" + std::to_string(slot) +
           ").\r\nMost likely data file is corrupted, or built with mismatching\r\neditor and platform support "
           "versions.";
}

TEST_F(ManagerTableTest, SlotsExpectTheirClassByNameAndUnregisteredClassesLeaveNone)
{
    TypeRegistry& registry = *GetTypeRegistry();
    EXPECT_EQ(registry.FindByName("PlayerSettings"), GetExpectedManagerType(ManagerContext::kPlayerSettings));
    EXPECT_EQ(registry.FindByName("InputManager"), GetExpectedManagerType(ManagerContext::kInputManager));
    EXPECT_EQ(registry.FindByName("RenderSettings"), GetExpectedManagerType(ManagerContext::kRenderSettings));
    EXPECT_NE(nullptr, GetExpectedManagerType(ManagerContext::kRuntimeInitializeOnLoadManager));
    // No class is registered for these slots, so the lookup by name yields null and not an error.
    for (int slot : {15, 16, 17, 19, 20, 21, 22, 23, 24, 27})
        EXPECT_EQ(nullptr, GetExpectedManagerType(slot)) << slot;
    // The expected record lives next to the managers in the one table.
    EXPECT_EQ(GetExpectedManagerType(ManagerContext::kTagManager),
              GetManagerTable().expectedTypes[ManagerContext::kTagManager]);
}

TEST_F(ManagerTableTest, SlotNumbersOutsideTheTableAreLoggedAndReadAsEmpty)
{
    GameManager* manager = static_cast<GameManager*>(Make("TagManager"));
    // One below the first slot, one past the last, and one far beyond.
    for (int slot : {-1, static_cast<int>(ManagerContext::kManagerCount), 1000})
    {
        ConsoleCapture capture;
        SetManagerInTable(slot, manager);
        EXPECT_EQ(nullptr, GetManagerFromTable(slot));
        EXPECT_FALSE(IsManagerInTable(slot));
        EXPECT_EQ(nullptr, GetExpectedManagerType(slot));
        // Four calls are made for each number, one write and three reads, and each must log once.
        EXPECT_EQ(4, capture.Count("outside the table")) << slot;
    }
    // The rejected writes must not have landed in a neighbouring slot either.
    for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
        EXPECT_EQ(nullptr, GetManagerFromTable(slot)) << slot;
}

// The table holds plain pointers, so a deleted manager left in any slot would dangle. Putting one
// manager in two slots shows that the clean-up does not stop at the first match.
TEST_F(ManagerTableTest, DeletingAManagerEmptiesEverySlotHoldingIt)
{
    GameManager* shared = static_cast<GameManager*>(Make("TagManager"));
    GameManager* other = static_cast<GameManager*>(Make("InputManager"));
    GameManager* scene = static_cast<GameManager*>(Make("RenderSettings"));
    SetManagerInTable(ManagerContext::kTagManager, shared);
    SetManagerInTable(ManagerContext::kAudioManager, shared);
    SetManagerInTable(ManagerContext::kInputManager, other);
    SetManagerInTable(ManagerContext::kRenderSettings, scene);
    SetManagerInTable(ManagerContext::kNavMeshSettings, scene);
    EXPECT_TRUE(IsManagerInTable(ManagerContext::kAudioManager));

    // The shared manager was made first and so sits at the front. It is taken out before the
    // delete, or TearDown would delete it again.
    m_Objects.erase(m_Objects.begin());
    Object::Delete(shared);
    EXPECT_EQ(nullptr, GetManagerFromTable(ManagerContext::kTagManager));
    EXPECT_EQ(nullptr, GetManagerFromTable(ManagerContext::kAudioManager));
    // Only slots holding the deleted object are emptied; the others keep theirs.
    EXPECT_EQ(other, GetManagerFromTable(ManagerContext::kInputManager));

    // The scene manager was made last, so it is at the back.
    m_Objects.pop_back();
    Object::Delete(scene);
    EXPECT_FALSE(IsManagerInTable(ManagerContext::kRenderSettings));
    EXPECT_FALSE(IsManagerInTable(ManagerContext::kNavMeshSettings));
}

TEST_F(ManagerTableTest, ManagersAreNamedAfterTheirClass)
{
    EXPECT_STREQ("QualitySettings", Make("QualitySettings")->GetName());
    EXPECT_STREQ("RenderSettings", Make("RenderSettings")->GetName());
    EXPECT_TRUE(static_cast<GameManager*>(Make("AudioManager"))->IsGameManager());
    EXPECT_TRUE(Make("RenderSettings")->Is<LevelGameManager>());
    EXPECT_FALSE(Make("RenderSettings")->Is<GlobalGameManager>());
}

TEST_F(ManagerTableTest, FirstPartLoadsSixManagersInOrder)
{
    PlaceFirstPartManagers();
    EXPECT_EQ("", std::string(LoadGlobalManagersFirstPart(kManagersFile).c_str()));
    // The order of loading is fixed and is not the slot order: slot 10 (local id 11) comes before
    // slot 6 (local id 7).
    EXPECT_EQ((std::vector<int64_t>{1, 2, 11, 7, 12, 19}), AskedLocalIds(kManagersFile));
    for (int slot : {0, 1, 10, 6, 11, 18})
    {
        ASSERT_NE(nullptr, GetManagerFromTable(slot)) << slot;
        EXPECT_STREQ(ManagerContext::GetExpectedClassName(slot), GetManagerFromTable(slot)->GetClassName());
    }
    EXPECT_FALSE(IsManagerInTable(ManagerContext::kTagManager)) << "only the six are loaded";
}

TEST_F(ManagerTableTest, FirstPartFailsOnTheFirstMissingOrMistypedManager)
{
    struct Row
    {
        const char* what;
        // Where the file is changed for this case; it is the failing slot plus one.
        int64_t localId;
        const char* replacement; // null: nothing there
        int failingSlot;
        // An object that is a global manager of the wrong class is put in the slot before its
        // class is compared, so it stays there after the failure. An object that is no global
        // manager never gets in.
        bool slotKeepsObject;
        // Ends with the local id that failed, as nothing after it may be requested.
        std::vector<int64_t> asked;
        // After the failure's own text, on a line of its own: the persistent manager's reason, or
        // the class of the object found.
        const char* reason;
    };
    // In the first row local id 2 belongs to slot 1. TagManager is a GlobalGameManager, so it
    // enters the slot, then fails the class comparison, and only ids 1 and 2 were asked for.
    const Row rows[] = {
        {"a tag manager in place of the input manager",
         2,
         "TagManager",
         1,
         true,
         {1, 2},
         "The object 2 of 'globalgamemanagers' is a TagManager."},
        {"no build settings", 11, nullptr, 10, false, {1, 2, 11}, "no object 11 in globalgamemanagers"},
        {"not a global manager",
         1,
         "PreloadData",
         0,
         false,
         {1},
         "The object 1 of 'globalgamemanagers' is a PreloadData."},
        {"a scene manager",
         19,
         "RenderSettings",
         18,
         false,
         {1, 2, 11, 7, 12, 19},
         "The object 19 of 'globalgamemanagers' is a RenderSettings."},
    };
    for (const Row& row : rows)
    {
        // The framework has already run SetUp once, so each row tears down first and then starts
        // with an empty table and empty files.
        TearDown();
        SetUp();
        PlaceFirstPartManagers();
        if (row.replacement != nullptr)
            Place(kManagersFile, row.localId, row.replacement);
        else
            m_Files.ids.erase({kManagersFile, row.localId});

        const core::string error = LoadGlobalManagersFirstPart(kManagersFile);
        EXPECT_EQ(FailureText(ManagerContext::GetExpectedClassName(row.failingSlot), row.failingSlot) + "\r\n" +
                      row.reason,
                  std::string(error.c_str()))
            << row.what;
        EXPECT_EQ(row.asked, AskedLocalIds(kManagersFile)) << row.what << ": the step stops at the failure";
        EXPECT_EQ(row.slotKeepsObject, IsManagerInTable(row.failingSlot)) << row.what;
    }
}

// The engine runs with graphics settings as constructed: data without readable ones starts with
// default ones, logged, and the later slots still load. Settings of another class still fail.
TEST_F(ManagerTableTest, MissingGraphicsSettingsAreLoggedAndMadeWithTheirDefaults)
{
    PlaceFirstPartManagers();
    // Leaves local id 7 empty, the place of slot 6.
    m_Files.ids.erase({kManagersFile, ManagerContext::kGraphicsSettings + 1});
    {
        ConsoleCapture capture;
        EXPECT_EQ("", std::string(LoadGlobalManagersFirstPart(kManagersFile).c_str()));
        EXPECT_EQ(1, capture.Count("GraphicsSettings (internal index #6) could not be loaded; the default settings "
                                   "are used."))
            << capture.Text();
    }
    GameManager* settings = GetManagerFromTable(ManagerContext::kGraphicsSettings);
    ASSERT_NE(nullptr, settings);
    // The loading step made this object, not Make, so it has to be listed here for TearDown to
    // delete it.
    m_Objects.push_back(settings);
    EXPECT_STREQ("GraphicsSettings", settings->GetClassName());
    EXPECT_NE(0, settings->GetInstanceID());
    // Ids 12 and 19 follow the missing 7, so the step carried on past it.
    EXPECT_EQ((std::vector<int64_t>{1, 2, 11, 7, 12, 19}), AskedLocalIds(kManagersFile));
    EXPECT_TRUE(IsManagerInTable(ManagerContext::kRuntimeInitializeOnLoadManager));

    TearDown();
    SetUp();
    PlaceFirstPartManagers();
    // Replaces the proper settings placed just above. An object that is present but of another
    // class does not fall back to defaults.
    Place(kManagersFile, ManagerContext::kGraphicsSettings + 1, "TagManager");
    EXPECT_EQ(FailureText("GraphicsSettings", ManagerContext::kGraphicsSettings) +
                  "\r\nThe object 7 of 'globalgamemanagers' is a TagManager.",
              std::string(LoadGlobalManagersFirstPart(kManagersFile).c_str()));
}

TEST_F(ManagerTableTest, WithoutAPersistentManagerNothingLoads)
{
    // Without it there is no one to say why: the failure's own text alone.
    SetGlobalManagerLoadHooks(nullptr);
    // Slot 0 is the first one loaded, so the failure names it.
    EXPECT_EQ(FailureText("PlayerSettings", 0), std::string(LoadGlobalManagersFirstPart(kManagersFile).c_str()));
    // Every slot is selected, yet the error is about the preload data: managers that cannot be
    // found do not fail the second step.
    EXPECT_EQ("PreloadData is missing. It should always be there.",
              std::string(LoadGlobalManagersSecondPart(kManagersFile, kAssetsFile, ~0u).c_str()));
}

TEST_F(ManagerTableTest, SecondPartLoadsTheMaskedSlotsWithRegisteredClasses)
{
    // A global manager of the wrong class for its slot. The first step would refuse it, the second
    // takes it.
    Object* audio = Place(kManagersFile, ManagerContext::kAudioManager + 1, "TagManager");
    Place(kManagersFile, ManagerContext::kTagManager + 1, "PreloadData");
    // Present in the file but left out of the mask, so it must be neither asked for nor stored.
    Place(kManagersFile, ManagerContext::kInputManager + 1, "InputManager");
    Place(kAssetsFile, 1, "PreloadData");
    m_Files.preloadAssets = {101, 103};

    // Bit N selects slot N. Two of these slots can be loaded; the others have no registered class
    // or belong to the scene.
    const uint32_t mask = (1u << ManagerContext::kAudioManager) | (1u << ManagerContext::kTagManager) |
                          (1u << ManagerContext::kNavMeshProjectSettings) | (1u << 19) | (1u << 23) |
                          (1u << ManagerContext::kOcclusionCullingSettings);
    EXPECT_EQ("", std::string(LoadGlobalManagersSecondPart(kManagersFile, kAssetsFile, mask).c_str()));

    // Local ids 3 and 4 are slots 2 and 3, the two selected slots that qualify.
    EXPECT_EQ((std::vector<int64_t>{3, 4}), AskedLocalIds(kManagersFile))
        << "unmasked slots, slots without a registered class and scene slots are not asked for";
    EXPECT_EQ(audio, GetManagerFromTable(ManagerContext::kAudioManager)) << "no check against the expected class";
    EXPECT_EQ(nullptr, GetManagerFromTable(ManagerContext::kTagManager)) << "not a global manager";
    EXPECT_EQ(nullptr, GetManagerFromTable(ManagerContext::kInputManager));
    // The ids reported for the preload data are passed on unchanged and in the same order.
    EXPECT_EQ((std::vector<int32_t>{101, 103}), m_Files.loadedObjects);
    EXPECT_EQ((std::vector<std::string>{kAssetsFile}), m_Files.loadedFiles);
}

TEST_F(ManagerTableTest, SecondPartNeedsThePreloadDataAndTheAssetsFile)
{
    struct Row
    {
        const char* what;
        const char* preloadClass; // null: the assets file has none
        bool loadFileResult;
        const char* expected;
    };
    // The first two rows let the file load succeed, so their error can come only from the preload
    // data.
    const Row rows[] = {
        {"missing assets file", nullptr, true, "PreloadData is missing. It should always be there."},
        {"another class at local id 1", "TagManager", true, "PreloadData is missing. It should always be there."},
        {"the assets file fails to load", "PreloadData", false,
         "PlayerInitEngineGraphics: Loading game manager assets failed"},
        {"everything there", "PreloadData", true, ""},
    };
    for (const Row& row : rows)
    {
        TearDown();
        SetUp();
        if (row.preloadClass != nullptr)
            Place(kAssetsFile, 1, row.preloadClass);
        m_Files.loadFileResult = row.loadFileResult;
        // An empty mask keeps managers out of it and leaves the preload data and the file load to
        // decide the result.
        EXPECT_EQ(row.expected, std::string(LoadGlobalManagersSecondPart(kManagersFile, kAssetsFile, 0).c_str()))
            << row.what;
        // The hook records a request before it answers, so the failing load counts as one as well.
        // Without valid preload data there must be no request at all.
        EXPECT_EQ(row.preloadClass != nullptr && std::string(row.preloadClass) == "PreloadData",
                  m_Files.loadedFiles.size() == 1)
            << row.what << ": the whole file is loaded only after the preload data";
    }
}
} // namespace
