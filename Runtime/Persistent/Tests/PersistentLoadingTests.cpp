/*
 * Loads real files from a temporary folder through PersistentManager and checks what gets read,
 * when objects become registered, in which order their after-load calls run, and what the console
 * says on failure. Probe classes append to the shared s_Log from their load callbacks, and a read
 * hook lets a test act in the middle of a read. The usual course is to make objects under a path
 * and local id, Write them, call Restart to drop the objects and the manager, and then load
 * through PPtr or the manager. Ids and object pointers taken before Restart don't carry over and
 * have to be asked for again.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Persistent/LoadQueues.h"
#include "Runtime/Persistent/ObjectWriting.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace PersistentLoadingTest
{
// What the probes saw: "threaded:<name>" and "awake:<name>:<other registered 0/1>".
std::vector<std::string> s_Log;
// Called by every probe read, with the probe being read.
void (*s_OnRead)(class LoadProbe& probe) = nullptr;
// What a read hook got when it followed the probe's reference, kept so that the test can look at
// it once the load has ended.
Object* s_ResolvedInRead = nullptr;

// Adds the logging and the two fields to a given object base, so that managers, assets and
// components report their loading in the same form. Storing the fields is left to each derived
// class, whose Transfer decides which of them reach the file.
template <typename Base> class Probe : public Base
{
public:
    Probe(MemoryLabel label, ObjectCreationMode mode) : Base(label, mode) {}

    // May run on a loading thread, and s_Log has no lock. The test that loads on a second thread
    // joins it before it touches the log again.
    void AwakeFromLoadThreaded() override { s_Log.push_back("threaded:" + std::string(this->GetName())); }
    void AwakeFromLoad(AwakeFromLoadMode mode) override
    {
        Base::AwakeFromLoad(mode);
        // IDToPointer only looks up registered objects and loads nothing, so asking doesn't change
        // what is being observed. An empty reference has id 0 and logs 0.
        const bool otherRegistered = Object::IDToPointer(m_Other.GetInstanceID()) != nullptr;
        s_Log.push_back("awake:" + std::string(this->GetName()) + ":" + (otherRegistered ? "1" : "0"));
    }

    int32_t m_Value = 0;
    PPtr<Object> m_Other;
};

class LoadProbe : public Probe<NamedObject>
{
    VIREL_DECLARE_OBJECT_CLASS(LoadProbe, NamedObject)
    VIREL_DECLARE_SERIALIZE(LoadProbe)
    static constexpr int32_t kPersistentTypeID = 93831;
    LoadProbe(MemoryLabel label, ObjectCreationMode mode) : Probe<NamedObject>(label, mode) {}

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // One function serves writing and reading, so the order of these calls is the order of the
        // stored fields: the base's data first, then m_Value, then m_Other.
        Super::Transfer(transfer);
        transfer.Transfer(m_Value, "m_Value");
        transfer.Transfer(m_Other, "m_Other");
        // The hook comes last, when m_Other already holds its id, but the read of this object is
        // still under way. The IsReading check keeps Write from setting it off.
        if (transfer.IsReading() && s_OnRead != nullptr)
            s_OnRead(*this);
    }
};

// A component whose game-object link stays empty, so that it is read without touching it.
class LoadProbeComponent : public Probe<Virel::Component>
{
    VIREL_DECLARE_OBJECT_CLASS(LoadProbeComponent, Virel::Component)
    VIREL_DECLARE_SERIALIZE(LoadProbeComponent)
    static constexpr int32_t kPersistentTypeID = 93832;
    LoadProbeComponent(MemoryLabel label, ObjectCreationMode mode) : Probe<Virel::Component>(label, mode) {}
    // A fixed name gives log entries such as "awake:component:1" with no game object to take part.
    const char* GetName() const override { return "component"; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Value, "m_Value");
        transfer.Transfer(m_Other, "m_Other");
    }
};

class LoadProbeManager : public Probe<GlobalGameManager>
{
    VIREL_DECLARE_OBJECT_CLASS(LoadProbeManager, GlobalGameManager)
    VIREL_DECLARE_SERIALIZE(LoadProbeManager)
    static constexpr int32_t kPersistentTypeID = 93833;
    LoadProbeManager(MemoryLabel label, ObjectCreationMode mode) : Probe<GlobalGameManager>(label, mode) {}
    const char* GetName() const override { return "manager"; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        // m_Value is not stored for this class, so a loaded manager has it at its initial 0.
        transfer.Transfer(m_Other, "m_Other");
    }
};

// A class this build can write but, with s_Stripped set, no longer create: as if stripped.
bool s_Stripped = false;
// Adds no fields, since only the creation of the class matters to the test that uses it.
class StrippedProbe : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(StrippedProbe, NamedObject)
    static constexpr int32_t kPersistentTypeID = 93834;
    StrippedProbe(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}
};

Object* ProduceUnlessStripped(MemoryLabel label, ObjectCreationMode mode)
{
    // A null result leaves the class registered, with its id known, but impossible to create. The
    // flag has to be off while a test makes the object it wants to write.
    return s_Stripped ? nullptr : ObjectRegistrationDetail::Produce<StrippedProbe>(label, mode);
}

// The first three classes use the plain macro; StrippedProbe needs the detailed one, because that
// one accepts a creation function of its own.
VIREL_IMPLEMENT_OBJECT_CLASS(LoadProbe, "", LoadProbe::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(LoadProbe)
VIREL_IMPLEMENT_OBJECT_CLASS(LoadProbeComponent, "", LoadProbeComponent::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(LoadProbeComponent)
VIREL_IMPLEMENT_OBJECT_CLASS(LoadProbeManager, "", LoadProbeManager::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(LoadProbeManager)
VIREL_IMPLEMENT_OBJECT_CLASS_DETAIL(StrippedProbe, "", StrippedProbe::kPersistentTypeID, false, &ProduceUnlessStripped)

void RegisterTestClasses(TypeRegistry& registry)
{
    // Both checks allow a registry that was filled by an earlier test. LoadProbe stands for all
    // four probe classes, which are registered together and so are present or absent together.
    if (registry.FindByPersistentId(Transform::kPersistentTypeID) == nullptr)
        RegisterTransformClasses(registry);
    if (registry.FindByPersistentId(LoadProbe::kPersistentTypeID) != nullptr)
        return;
    LoadProbe::RegisterClassType(registry);
    LoadProbeComponent::RegisterClassType(registry);
    LoadProbeManager::RegisterClassType(registry);
    StrippedProbe::RegisterClassType(registry);
}

// The format must hold exactly one %s. Results longer than 1023 characters are cut, and a percent
// sign in the path does no harm because the path is only an argument.
std::string Format(const char* format, const std::string& path)
{
    char buffer[1024];
    std::snprintf(buffer, sizeof(buffer), format, path.c_str());
    return buffer;
}

class PersistentLoadingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(ObjectTestSupport::PrepareTypeRegistry(&RegisterTestClasses), nullptr);
        GameObject::InitializeClass();
        Transform::InitializeClass();
        CreateFileSystem();
        CreateAsyncReadManager();
        ASSERT_TRUE(m_Folder.Create("load"));
        StartManager();
        // These globals outlive a test, so each test starts by resetting all four of them,
        // whatever the one before left behind.
        s_Log.clear();
        s_OnRead = nullptr;
        s_ResolvedInRead = nullptr;
        s_Stripped = false;
    }
    void TearDown() override
    {
        // Objects go first, while the manager and the class setup are still in place; the services
        // then come down in the reverse of the order SetUp started them.
        DeleteObjects();
        DestroyPersistentManager();
        DestroyAsyncReadManager();
        DestroyFileSystem();
        Transform::CleanupClass();
        GameObject::CleanupClass();
        s_OnRead = nullptr;
        s_Stripped = false;
    }

    void StartManager()
    {
        CreatePersistentManager();
        m_Manager = GetPersistentManagerPtr();
        // Files outside this folder are refused, so each new manager has to be told about it
        // before anything is loaded.
        m_Manager->SetDataFolder(m_Folder.Path().c_str());
    }
    // As a new run of the player would start: no object alive and no id handed out yet.
    void Restart()
    {
        // The new manager hands out ids from the start again, in the order they are asked for, so
        // an id from before may now mean another object. The read hook and s_Stripped are not
        // reset here.
        DeleteObjects();
        DestroyPersistentManager();
        StartManager();
        s_Log.clear();
    }
    void DeleteObjects()
    {
        for (const TypeRecord* type :
             {LoadProbeComponent::GetTypeStatic(), LoadProbe::GetTypeStatic(), LoadProbeManager::GetTypeStatic(),
              StrippedProbe::GetTypeStatic(), TagManager::GetTypeStatic(), Transform::GetTypeStatic(),
              GameObject::GetTypeStatic()})
        {
            // Collected anew for each type, after the objects of the earlier types are gone, so
            // the list can't hold a pointer that an earlier round has deleted.
            dynamic_array<Object*> objects(kMemTempAlloc);
            Object::CollectObjectsOfType(type, objects, false);
            for (Object* object : objects)
                Object::Delete(object);
        }
    }

    std::string PathOf(const char* name) const { return m_Folder.PathOf(name); }
    // Gives an id to a place whether or not a file or object exists there; tests use this for
    // local id 9 and for files that were never written. Within one manager the same place gets the
    // same id each time.
    int32_t IdOf(const std::string& path, int64_t localId)
    {
        return m_Manager->InstanceIdFromPathAndLocalId(path.c_str(), localId);
    }

    // An object whose id is the one of (path, local id), as the writer wants it.
    template <typename T> T* Make(const std::string& path, int64_t localId)
    {
        // The writer refuses an object whose id doesn't belong to the path and local id it is
        // written under, so the id must be fixed at creation.
        T* object = Object::Produce<T>(IdOf(path, localId));
        EXPECT_NE(object, nullptr);
        return object;
    }
    LoadProbe* MakeProbe(const std::string& path, int64_t localId, const char* name, int32_t value)
    {
        LoadProbe* probe = Make<LoadProbe>(path, localId);
        probe->SetName(name);
        probe->m_Value = value;
        return probe;
    }

    // Writes the objects as the file at path (the path as the manager knows it) to the disk file
    // at diskPath (path itself when empty).
    void Write(const std::string& path, const std::vector<ObjectWriteEntry>& entries, std::string diskPath = "")
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        // A fatal assertion here leaves only Write, and the calling test carries on without the
        // file.
        ASSERT_TRUE(
            WriteObjectsToSerializedFile(path.c_str(), entries.data(), entries.size(), ObjectWritingOptions(), bytes));
        // The two paths differ for built-in resources: references name the logical path, while the
        // bytes lie somewhere else on disk.
        WriteBytes(diskPath.empty() ? path : diskPath, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        // Mode "wb" empties a file that already exists, which lets tests shorten a file in place
        // by writing back its first bytes.
        FILE* stream = std::fopen(path.c_str(), "wb");
        ASSERT_NE(stream, nullptr) << path;
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
        std::fclose(stream);
    }
    static std::vector<uint8_t> ReadBytes(const std::string& path)
    {
        std::vector<uint8_t> bytes;
        FILE* stream = std::fopen(path.c_str(), "rb");
        // A missing file reads as an empty vector and not as an error, so a caller that relies on
        // the contents has to check the size.
        if (stream == nullptr)
            return bytes;
        // An int, because EOF must stay distinct from the byte 0xFF.
        int c;
        while ((c = std::fgetc(stream)) != EOF)
            bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(stream);
        return bytes;
    }

    // Two probes of one file that refer to each other: "a" (local id 1, 11) and "b" (2, 22).
    std::string WritePair(const char* name)
    {
        const std::string path = PathOf(name);
        LoadProbe* a = MakeProbe(path, 1, "a", 11);
        LoadProbe* b = MakeProbe(path, 2, "b", 22);
        // Both objects have to exist before either reference can be set. The loop between them
        // shows whether loading one drags in the other.
        a->m_Other = PPtr<Object>(b);
        b->m_Other = PPtr<Object>(a);
        Write(path, {{1, a}, {2, b}});
        return path;
    }

    ScopedTempDirectory m_Folder;
    // Replaced on every Restart, so a copy of this pointer must not be kept across one.
    PersistentManager* m_Manager = nullptr;
};

TEST_F(PersistentLoadingTest, ObjectsLoadOnDemandFromDisk)
{
    const std::string path = WritePair("level0");
    Restart();
    EXPECT_FALSE(m_Manager->IsStreamOpen(path.c_str()));

    const int32_t idA = IdOf(path, 1);
    const int32_t idB = IdOf(path, 2);
    EXPECT_TRUE(m_Manager->IsObjectAvailable(idB));
    // Having an id is not enough to be available: local id 9 has one, but the file lists no such
    // object.
    EXPECT_FALSE(m_Manager->IsObjectAvailable(IdOf(path, 9)));
    EXPECT_EQ(m_Manager->GetSerializedClass(idA), LoadProbe::GetTypeStatic());

    // Turning the PPtr into a pointer is what opens the file, reads the object and registers it.
    LoadProbe* b = PPtr<LoadProbe>(idB);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(m_Manager->IsStreamOpen(path.c_str()));
    EXPECT_EQ(b->m_Value, 22);
    EXPECT_STREQ(b->GetName(), "b");
    EXPECT_TRUE(b->IsPersistent());
    // Only what was asked for is read; its reference is an id until it is followed.
    EXPECT_EQ(Object::IDToPointer(idA), nullptr);
    EXPECT_EQ(b->m_Other.GetInstanceID(), idA);
    // The 0 at the end says that "a" was not registered when "b" got its after-load call, in line
    // with reading on demand.
    EXPECT_EQ((std::vector<std::string>{"threaded:b", "awake:b:0"}), s_Log);

    LoadProbe* a = PPtr<LoadProbe>(idA);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_Value, 11);
    EXPECT_EQ(a->m_Other.GetInstanceID(), idB);
    // The loaded object is found again and not read a second time.
    EXPECT_EQ(PPtr<LoadProbe>(idB).Get(), b);
    EXPECT_EQ(PPtr<LoadProbe>(IdOf(path, 9)).Get(), nullptr);
    EXPECT_EQ(m_Manager->GetActivationQueueCount(), 0u);
}

TEST_F(PersistentLoadingTest, AfterLoadRunsInClassOrderOnceTheWholeFileIsRegistered)
{
    const std::string path = PathOf("level1");
    // Local ids run against the class order on purpose.
    LoadProbeComponent* component = Make<LoadProbeComponent>(path, 1);
    LoadProbe* asset = MakeProbe(path, 2, "asset", 5);
    GameObject* go = Make<GameObject>(path, 3);
    go->SetName("Player");
    TagManager* tags = Make<TagManager>(path, 4);
    LoadProbeManager* manager = Make<LoadProbeManager>(path, 5);
    // The references form a ring: manager to asset, asset to component, component back to manager.
    // Wherever the after-load calls began, a file registered piece by piece would log at least one
    // 0.
    component->m_Other = PPtr<Object>(manager);
    asset->m_Other = PPtr<Object>(component);
    manager->m_Other = PPtr<Object>(asset);
    Write(path, {{1, component}, {2, asset}, {3, go}, {4, tags}, {5, manager}});
    Restart();

    ASSERT_TRUE(m_Manager->LoadFileAndIntegrate(path.c_str()));
    // Reading follows the local ids, 1, 2 and 5 for the probes, while the after-load calls run
    // manager, asset, component. Each ends in 1 because all objects were registered before the
    // first call. The game object and the tag manager are no probes and log nothing.
    const std::vector<std::string> expected = {"threaded:component", "threaded:asset", "threaded:manager",
                                               "awake:manager:1",    "awake:asset:1",  "awake:component:1"};
    EXPECT_EQ(s_Log, expected);
    GameObject* loadedGo = dynamic_cast<GameObject*>(Object::IDToPointer(IdOf(path, 3)));
    ASSERT_NE(loadedGo, nullptr);
    EXPECT_STREQ(loadedGo->GetName(), "Player");
    EXPECT_NE(dynamic_cast<TagManager*>(Object::IDToPointer(IdOf(path, 4))), nullptr);
    EXPECT_EQ(m_Manager->GetActivationQueueCount(), 0u);

    // Loading the file again reads nothing twice.
    s_Log.clear();
    ASSERT_TRUE(m_Manager->LoadFileAndIntegrate(path.c_str()));
    EXPECT_TRUE(s_Log.empty());
}

TEST_F(PersistentLoadingTest, ReferencesAcrossTwoFilesResolve)
{
    const std::string scene = PathOf("level2");
    const std::string shared = PathOf("sharedassets2.assets");
    // Different local ids in the two files, so that a reference resolved against the wrong file
    // would find no object.
    LoadProbe* inScene = MakeProbe(scene, 1, "scene", 1);
    LoadProbe* inShared = MakeProbe(shared, 7, "shared", 2);
    inScene->m_Other = PPtr<Object>(inShared);
    inShared->m_Other = PPtr<Object>(inScene);
    Write(scene, {{1, inScene}});
    Write(shared, {{7, inShared}});
    Restart();

    LoadProbe* loadedScene = PPtr<LoadProbe>(IdOf(scene, 1));
    ASSERT_NE(loadedScene, nullptr);
    // Reading the scene object only turned its reference into an id; the shared file is opened
    // when that id is followed.
    EXPECT_FALSE(m_Manager->IsStreamOpen(shared.c_str()));
    LoadProbe* loadedShared = PPtr<LoadProbe>(loadedScene->m_Other.GetInstanceID());
    ASSERT_NE(loadedShared, nullptr);
    EXPECT_EQ(loadedShared->GetInstanceID(), IdOf(shared, 7));
    EXPECT_EQ(loadedShared->m_Value, 2);
    EXPECT_EQ(PPtr<LoadProbe>(loadedShared->m_Other.GetInstanceID()).Get(), loadedScene);
    EXPECT_TRUE(m_Manager->GetLoadError(shared.c_str()).empty());
}

TEST_F(PersistentLoadingTest, AMissingClassOrFileIsLoggedAndTheRestLoads)
{
    const std::string path = PathOf("level3");
    const std::string gone = PathOf("gone.assets");
    LoadProbe* kept = MakeProbe(path, 1, "kept", 1);
    StrippedProbe* stripped = Make<StrippedProbe>(path, 2);
    LoadProbe* alsoKept = MakeProbe(path, 3, "alsoKept", 3);
    // This object gets an id in gone.assets, but that file is never written, so the stored
    // reference leads to a missing file.
    LoadProbe* elsewhere = MakeProbe(gone, 1, "elsewhere", 4);
    kept->m_Other = PPtr<Object>(stripped);
    alsoKept->m_Other = PPtr<Object>(elsewhere);
    Write(path, {{1, kept}, {2, stripped}, {3, alsoKept}});
    Restart();
    // Set after the write, which needed a real StrippedProbe, and after Restart, so only the load
    // meets the class that can't be created.
    s_Stripped = true;

    ConsoleCapture capture;
    ASSERT_TRUE(m_Manager->LoadFileAndIntegrate(path.c_str()));
    const std::string message = "Could not produce class with ID 93834.\nThis could be caused by a class being "
                                "stripped from the build even though it is needed. Try disabling 'Strip Engine Code' "
                                "in Player Settings.";
    EXPECT_EQ(capture.Count(message), 1) << capture.Text();
    LoadProbe* loadedKept = PPtr<LoadProbe>(IdOf(path, 1));
    LoadProbe* loadedAlsoKept = PPtr<LoadProbe>(IdOf(path, 3));
    ASSERT_NE(loadedKept, nullptr);
    ASSERT_NE(loadedAlsoKept, nullptr);
    EXPECT_EQ(loadedAlsoKept->m_Value, 3);
    EXPECT_EQ(loadedKept->m_Other.Get(), nullptr);
    // Followed twice on purpose: the second try must fail just as quietly as the count below
    // demands.
    EXPECT_EQ(loadedAlsoKept->m_Other.Get(), nullptr);
    EXPECT_EQ(loadedAlsoKept->m_Other.Get(), nullptr);
    // The file an object was needed from is named once, however often the object is asked for.
    EXPECT_EQ(capture.Count(Format("The serialized file '%s' could not be found; the objects loaded from it are "
                                   "missing.",
                                   gone)),
              1)
        << capture.Text();
    // A missing file leaves no load error behind, unlike a file that is there but can't be read.
    EXPECT_TRUE(m_Manager->GetLoadError(gone.c_str()).empty());
    EXPECT_EQ(m_Manager->GetActivationQueueCount(), 0u);
}

TEST_F(PersistentLoadingTest, UnreadableFilesSayWhyOnce)
{
    const std::string good = WritePair("template");
    const std::vector<uint8_t> bytes = ReadBytes(good);
    // The edits below need a whole header to work on, and ReadBytes returns nothing at all if the
    // file is missing.
    ASSERT_GT(bytes.size(), 20u);
    std::vector<uint8_t> tooNew = bytes;
    tooNew[11] = 18; // the big-endian format version of the header
    const std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + 10);

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    // The three cases fail at different depths: a complete file with a changed version, 10 bytes
    // where the header needs 20, and a full header whose file ends one byte early.
    const Case cases[] = {
        {"too-new", tooNew,
         "Failed to load '%s' because its serialized file version is higher than what this version of Virel "
         "supports."},
        {"truncated", truncated,
         "Failed to load '%s': the file is shorter than the 20 bytes of a serialized file's header."},
        {"cut inside its data", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1),
         "Failed to load '%s': the file is shorter than its header says."},
    };
    for (const Case& c : cases)
    {
        // A path of its own for each case, so that a failure remembered for one file can't hide
        // the next.
        const std::string path = PathOf(c.name);
        WriteBytes(path, c.bytes);
        const int32_t id = IdOf(path, 1);
        ConsoleCapture capture;
        EXPECT_EQ(PPtr<LoadProbe>(id).Get(), nullptr) << c.name;
        // The baseline after the first failure. Asking for the second object and for the error
        // text must not add to it.
        const size_t logged = capture.Size();
        EXPECT_EQ(PPtr<LoadProbe>(IdOf(path, 2)).Get(), nullptr) << c.name;
        EXPECT_EQ(capture.Size(), logged) << c.name << ": " << capture.Text();
        EXPECT_EQ(std::string(m_Manager->GetLoadError(path.c_str()).c_str()), Format(c.error, path)) << c.name;
        // Said when the open failed, for whatever needed the file, and not again.
        EXPECT_EQ(1, capture.Count(Format(c.error, path))) << c.name << ": " << capture.Text();
        EXPECT_EQ(capture.Size(), logged) << c.name << ": " << capture.Text();
        EXPECT_FALSE(m_Manager->IsStreamOpen(path.c_str()));
    }
    // Without a path there is no recorded failure to look up, so the general message comes back
    // with an empty name.
    EXPECT_EQ(std::string(m_Manager->GetLoadError(nullptr).c_str()),
              Format("Unknown error occurred while loading '%s'.", ""));
}

TEST_F(PersistentLoadingTest, FilesOutsideTheDataFolderAreRefused)
{
    ScopedTempDirectory outside;
    ASSERT_TRUE(outside.Create("load-outside"));
    const std::string scene = PathOf("level4");
    const std::string stray = outside.PathOf("stray.assets");
    const char* builtin = "library/virel default resources";
    LoadProbe* inScene = MakeProbe(scene, 1, "scene", 1);
    LoadProbe* inStray = MakeProbe(stray, 1, "stray", 2);
    LoadProbe* inBuiltin = MakeProbe(builtin, 1, "builtin", 3);
    LoadProbe* climbing = MakeProbe(scene, 2, "climbing", 4);
    // Spelled from inside the data folder, it lands in the other folder.
    const std::string climbingPath =
        m_Folder.Path() + "/../" + outside.Path().substr(outside.Path().rfind('/') + 1) + "/escaped.assets";
    // With the folders /tmp/in and /tmp/out the path reads /tmp/in/../out/escaped.assets. This
    // works only while both temporary folders lie in the same parent.
    LoadProbe* escaped = MakeProbe(climbingPath, 1, "escaped", 5);
    inScene->m_Other = PPtr<Object>(inStray);
    climbing->m_Other = PPtr<Object>(escaped);
    Write(scene, {{1, inScene}, {2, climbing}});
    // The refused files do exist on disk, so a null result below can't be put down to a missing
    // file.
    Write(stray, {{1, inStray}});
    Write(climbingPath, {{1, escaped}});
    Write(builtin, {{1, inBuiltin}}, outside.PathOf("builtin"));
    Restart();

    ConsoleCapture capture;
    LoadProbe* loadedScene = PPtr<LoadProbe>(IdOf(scene, 1));
    ASSERT_NE(loadedScene, nullptr);
    EXPECT_EQ(loadedScene->m_Other.Get(), nullptr);
    // The second try is there for the count: the refusal is logged once, not once per attempt.
    EXPECT_EQ(loadedScene->m_Other.Get(), nullptr);
    const std::string refusal = Format("Refusing to open the serialized file '%s': it lies outside the data folder, "
                                       "the built-in resources and the mounted archives.",
                                       stray);
    EXPECT_EQ(capture.Count(refusal), 1) << capture.Text();
    // The stored error has its own wording, "Refused to load", beside the console's "Refusing to
    // open".
    EXPECT_EQ(std::string(m_Manager->GetLoadError(stray.c_str()).c_str()),
              Format("Refused to load '%s' because it lies outside the data folder, the built-in resources and the "
                     "mounted archives.",
                     stray));

    // A path that climbs out of the folder is outside too, however it is spelled.
    LoadProbe* loadedClimbing = PPtr<LoadProbe>(IdOf(scene, 2));
    ASSERT_NE(loadedClimbing, nullptr);
    EXPECT_EQ(loadedClimbing->m_Other.Get(), nullptr);
    EXPECT_TRUE(capture.Contains("escaped.assets': it lies outside")) << capture.Text();

    // The built-in resources are wherever the player's remap table says.
    m_Manager->SetPathRemap(builtin, outside.PathOf("builtin").c_str());
    LoadProbe* loadedBuiltin = PPtr<LoadProbe>(IdOf(builtin, 1));
    ASSERT_NE(loadedBuiltin, nullptr);
    EXPECT_EQ(loadedBuiltin->m_Value, 3);
    // Nothing here sets hide flags; loading from the built-in resources gives the object all six
    // low bits, 0x3F.
    EXPECT_EQ(loadedBuiltin->GetHideFlags(), 0x3Fu);
}

TEST_F(PersistentLoadingTest, ResolvingInsideAReadIsRefusedButTheThreadedLookupProduces)
{
    const std::string path = WritePair("level5");
    Restart();
    // A plain Get inside a read must give null and log the complaint, while the read it interrupts
    // still ends well and delivers the value 11.
    s_OnRead = [](LoadProbe& probe) { s_ResolvedInRead = probe.m_Other.Get(); };
    {
        ConsoleCapture capture;
        LoadProbe* a = PPtr<LoadProbe>(IdOf(path, 1));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->m_Value, 11);
        EXPECT_EQ(s_ResolvedInRead, nullptr);
        EXPECT_TRUE(capture.Contains("Recursive Serialization is not supported. You can't dereference a PPtr while "
                                     "loading. (Constructors of C# classes may not load objects either. See "
                                     "stacktrace.)"))
            << capture.Text();
    }

    Restart();
    s_OnRead = [](LoadProbe& probe)
    {
        // The hook runs for "b" as well, whose reference leads back to "a". The check keeps the
        // first result, the object reached from "a". It starts out null because the refused Get
        // above stored null.
        if (s_ResolvedInRead == nullptr)
            s_ResolvedInRead = Object::ResolveWithThreadedLoad(probe.m_Other.GetInstanceID(), true);
    };
    ConsoleCapture capture;
    LoadProbe* a = PPtr<LoadProbe>(IdOf(path, 1));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(capture.Size(), 0u) << capture.Text();
    // The referenced object was produced during the read and read right after it.
    ASSERT_NE(s_ResolvedInRead, nullptr);
    // The pointer handed out in mid-read is the very object that ends up registered, now with its
    // fields filled in.
    EXPECT_EQ(Object::IDToPointer(IdOf(path, 2)), s_ResolvedInRead);
    EXPECT_EQ(static_cast<LoadProbe*>(s_ResolvedInRead)->m_Value, 22);
}

TEST_F(PersistentLoadingTest, UnloadingReleasesFilesButKeepsObjectsAndIds)
{
    const std::string path = WritePair("level6");
    Restart();
    const int32_t idA = IdOf(path, 1);
    LoadProbe* a = PPtr<LoadProbe>(idA);
    ASSERT_NE(a, nullptr);

    {
        ConsoleCapture capture;
        m_Manager->UnloadIdleStreams();
        EXPECT_EQ(capture.Text(), "Unloading 1 Unused Serialized files (Serialized files now loaded: 0)\n");
    }
    EXPECT_FALSE(m_Manager->IsStreamOpen(path.c_str()));
    // Closing the file touches neither the loaded object nor its id, and the next request for "b"
    // simply opens the file again.
    EXPECT_EQ(Object::IDToPointer(idA), a);
    EXPECT_EQ(IdOf(path, 1), idA);
    LoadProbe* b = PPtr<LoadProbe>(IdOf(path, 2));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(m_Manager->IsStreamOpen(path.c_str()));
    EXPECT_EQ(PPtr<LoadProbe>(b->m_Other.GetInstanceID()).Get(), a);

    // A destroyed object is never read again: its file stays open with the list of the destroyed.
    Object::Delete(b);
    {
        ConsoleCapture capture;
        m_Manager->UnloadIdleStreams();
        EXPECT_EQ(capture.Text(), "Unloading 0 Unused Serialized files (Serialized files now loaded: 1)\n");
    }
    // The place still has its id and the file still holds the data, yet a destroyed object is not
    // brought back.
    EXPECT_EQ(PPtr<LoadProbe>(IdOf(path, 2)).Get(), nullptr);
    // With false the list of destroyed objects outlives the closed file, so "b" stays gone. With
    // true, further down, the list is forgotten and "b" loads anew with its stored 22.
    m_Manager->UnloadStream(path.c_str(), false);
    EXPECT_FALSE(m_Manager->IsStreamOpen(path.c_str()));
    EXPECT_EQ(PPtr<LoadProbe>(IdOf(path, 2)).Get(), nullptr);
    m_Manager->UnloadStream(path.c_str(), true);
    LoadProbe* again = PPtr<LoadProbe>(IdOf(path, 2));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->m_Value, 22);
}

void CountObject(Object* object, void* userData)
{
    // The user data must be a vector of int32_t; each reported object adds its id, in the order of
    // the reports.
    static_cast<std::vector<int32_t>*>(userData)->push_back(object->GetInstanceID());
}

TEST_F(PersistentLoadingTest, BulkLoadWithPreassignedIdsWaitsInTheQueue)
{
    const std::string path = PathOf("level7");
    LoadProbeComponent* component = Make<LoadProbeComponent>(path, 1);
    LoadProbe* asset = MakeProbe(path, 3, "asset", 3);
    LoadProbeManager* manager = Make<LoadProbeManager>(path, 5);
    asset->m_Other = PPtr<Object>(component);
    Write(path, {{1, component}, {3, asset}, {5, manager}});
    Restart();
    // The first id a new manager gives out is 2. This pins the highest id in use, on which the
    // expected range below depends.
    ASSERT_EQ(IdOf(PathOf("other"), 1), 2);

    std::vector<int32_t> seen;
    const LoadProgressCallback callback = {CountObject, &seen};
    // Starts at a value no progress would have, so the final 1.0 must have come from the load.
    float progressOut = -1.0f;
    LoadProgress progress;
    progress.progressOut = &progressOut;
    progress.callbacks = &callback;
    progress.callbackCount = 1;
    dynamic_array<int64_t> localIds(kMemTempAlloc);
    dynamic_array<int32_t> ids(kMemTempAlloc);
    ASSERT_TRUE(m_Manager->LoadFileCompletely(path.c_str(), localIds, ids, -1, true, &progress));

    // The range starts after the highest id handed out: base 4, ids base + 2 * local id.
    EXPECT_EQ(std::vector<int64_t>(localIds.begin(), localIds.end()), (std::vector<int64_t>{1, 3, 5}));
    // Worked out from base 4: 4 + 2 * 1 = 6, 4 + 2 * 3 = 10 and 4 + 2 * 5 = 14.
    EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.end()), (std::vector<int32_t>{6, 10, 14}));
    EXPECT_EQ(seen, (std::vector<int32_t>{6, 10, 14}));
    EXPECT_FLOAT_EQ(progressOut, 1.0f);
    EXPECT_EQ(m_Manager->GetActivationQueueCount(), 3u);
    for (int32_t id : ids)
    {
        // Read but not registered: ordinary lookups miss these objects until they are integrated,
        // and only the queue's own lookups find them.
        EXPECT_EQ(Object::IDToPointer(id), nullptr);
        ASSERT_NE(m_Manager->FindObjectBeingLoaded(id), nullptr);
        EXPECT_EQ(Object::FindIfLoadedOrLoading(id, 1), m_Manager->FindObjectBeingLoaded(id));
        // Ids of a closed range are not in the remapper: these objects are not reloadable.
        int32_t file = 0;
        int64_t local = 0;
        EXPECT_FALSE(m_Manager->InstanceIdToFileLocation(id, file, local));
        EXPECT_FALSE(m_Manager->FindObjectBeingLoaded(id)->IsPersistent());
    }
    // The asset's reference to local id 1 was moved into the new range as well, to id 6.
    EXPECT_EQ(static_cast<LoadProbe*>(m_Manager->FindObjectBeingLoaded(10))->m_Other.GetInstanceID(), 6);

    dynamic_array<int32_t> order(kMemTempAlloc);
    m_Manager->CollectQueuedInstanceIds(order);
    // The queue lists class order and not file order: manager 14, asset 10, component 6.
    EXPECT_EQ(std::vector<int32_t>(order.begin(), order.end()), (std::vector<int32_t>{14, 10, 6}));

    PostLoadQueue queue(kMemTempAlloc);
    // Takes the objects out of the manager, so integrating them is now up to the holder of the
    // queue.
    m_Manager->ExtractQueuedObjects(ids.data(), ids.size(), queue);
    EXPECT_EQ(m_Manager->GetActivationQueueCount(), 0u);
    EXPECT_EQ(queue.GetCount(), 3u);
    // All objects are registered before the first after-load call, so that a call can find the
    // others.
    queue.RegisterAll();
    queue.AwakeFromLoadAll();
    // The component comes last in class order. It logs 0 because its own reference was left empty.
    EXPECT_EQ(s_Log.back(), "awake:component:0");
    EXPECT_NE(Object::IDToPointer(6), nullptr);
}

TEST_F(PersistentLoadingTest, ALoadingThreadReadsAndTheMainThreadIntegrates)
{
    const std::string path = WritePair("level8");
    Restart();
    // Asked for as "b" then "a", but read in the order of the local ids, which is why the log
    // below starts with "a".
    const int32_t ids[] = {IdOf(path, 2), IdOf(path, 1)};
    std::thread loader([&] { m_Manager->LoadObjectsThreaded(ids, 2, nullptr, true); });
    // Joined before the main thread looks at anything, so the log and the queue are not used from
    // two threads at once.
    loader.join();
    for (int32_t id : ids)
    {
        EXPECT_EQ(Object::IDToPointer(id), nullptr);
        EXPECT_NE(m_Manager->FindObjectBeingLoaded(id), nullptr);
    }
    EXPECT_EQ((std::vector<std::string>{"threaded:a", "threaded:b"}), s_Log);

    // Following one reference hands over that object alone.
    LoadProbe* b = PPtr<LoadProbe>(ids[0]);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Object::IDToPointer(ids[1]), nullptr);
    // "a" is still waiting, although it was read in the same batch and "b" refers to it.
    EXPECT_EQ(m_Manager->GetActivationQueueCount(), 1u);
    m_Manager->IntegrateAllThreadedObjects();
    EXPECT_NE(Object::IDToPointer(ids[1]), nullptr);
    // "b" was integrated alone and logs 0; "a" came later, found "b" registered and logs 1.
    EXPECT_EQ((std::vector<std::string>{"threaded:a", "threaded:b", "awake:b:0", "awake:a:1"}), s_Log);
}

TEST_F(PersistentLoadingTest, ReloadFromDiskRestoresTheStoredState)
{
    const std::string path = WritePair("level9");
    Restart();
    LoadProbe* a = PPtr<LoadProbe>(IdOf(path, 1));
    ASSERT_NE(a, nullptr);
    a->m_Value = 99;
    a->m_Other = PPtr<Object>();
    // Reads into the existing object, so the pointer stays valid while both edited fields go back
    // to what the file holds.
    EXPECT_TRUE(m_Manager->ReloadFromDisk(a));
    EXPECT_EQ(a->m_Value, 11);
    EXPECT_EQ(a->m_Other.GetInstanceID(), IdOf(path, 2));
    // The reload runs the after-load call again, and "b" was never loaded, hence the 0.
    EXPECT_EQ(s_Log.back(), "awake:a:0");

    // Has an id but no place in a file, so there is nothing to reload it from.
    LoadProbe* runtime = Object::Produce<LoadProbe>();
    ASSERT_NE(runtime, nullptr);
    ConsoleCapture capture;
    EXPECT_FALSE(m_Manager->ReloadFromDisk(runtime));
    EXPECT_TRUE(capture.Contains("Trying to reload asset from disk that is not stored on disk")) << capture.Text();
}

// The file loses the object's data after the object was loaded: the reload cannot read it and
// the object keeps what it held, with no after-load run on fields read halfway.
TEST_F(PersistentLoadingTest, AReloadThatCannotReadTheObjectKeepsItsState)
{
    const std::string path = PathOf("level9b");
    {
        // The inner scope ends before Restart deletes these objects, so the pointers can't be used
        // by mistake later on.
        LoadProbe* a = MakeProbe(path, 1, "a", 11);
        LoadProbe* b = MakeProbe(path, 2, "b", 22);
        a->m_Other = PPtr<Object>(b);
        // Long enough to span more blocks than the file's reader keeps.
        const std::string longName(4 * 7168, 'x');
        LoadProbe* big = MakeProbe(path, 3, longName.c_str(), 33);
        Write(path, {{1, a}, {2, b}, {3, big}});
    }
    Restart();
    LoadProbe* a = PPtr<LoadProbe>(IdOf(path, 1));
    ASSERT_NE(a, nullptr);
    // Reading the long object moves the reader's blocks past the first one.
    ASSERT_NE(PPtr<LoadProbe>(IdOf(path, 3)).Get(), nullptr);
    // Edits that differ from the stored state in every field, so that even a partly applied reload
    // would show.
    a->SetName("edited");
    a->m_Value = 99;
    a->m_Other = PPtr<Object>();
    SerializedFile* file = m_Manager->GetSerializedFile(path.c_str());
    ASSERT_NE(file, nullptr);
    const ObjectInfo* info = file->FindObject(1);
    ASSERT_NE(info, nullptr);
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // Leaves 8 bytes of the first object, so its read can begin but can't be completed. The
    // manager's open stream still has the object table from before the cut.
    WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + info->byteStart + 8));
    // Drops the open handle, so the next read sees the shortened file and not bytes buffered
    // earlier.
    AsyncReadCloseFile(path.c_str());
    s_Log.clear();

    ConsoleCapture capture;
    EXPECT_FALSE(m_Manager->ReloadFromDisk(a));
    // The message uses the edited name, which already shows that the failed reload did not
    // overwrite it.
    EXPECT_TRUE(capture.Contains("The LoadProbe 'edited' could not be reloaded from \"" + path +
                                 "\": its stored data could not be read. It keeps the state it had."))
        << capture.Text();
    EXPECT_EQ(Object::IDToPointer(IdOf(path, 1)), a);
    EXPECT_STREQ(a->GetName(), "edited");
    EXPECT_EQ(a->m_Value, 99);
    EXPECT_EQ(a->m_Other.GetInstanceID(), 0);
    EXPECT_TRUE(a->IsPersistent());
    // Neither the threaded nor the main-thread after-load call may run for a reload that failed.
    EXPECT_EQ(std::vector<std::string>{}, s_Log);
}

TEST_F(PersistentLoadingTest, AProducedObjectThatCanNoLongerBeReadIsDropped)
{
    const std::string path = WritePair("level10");
    Restart();
    const int32_t id = IdOf(path, 2);
    // Creates the object without reading it. It waits in the queue and is not registered, and a
    // second request returns the same one.
    Object* produced = m_Manager->GetObjectOrProduce(id);
    ASSERT_NE(produced, nullptr);
    EXPECT_EQ(m_Manager->GetObjectOrProduce(id), produced);
    EXPECT_EQ(Object::IDToPointer(id), nullptr);
    EXPECT_EQ(m_Manager->GetActivationQueueCount(), 1u);

    // Its location goes before it was read: the remaining reads must end, not ask for it forever.
    m_Manager->MakeObjectUnpersistent(id, kDestroyFromFile);
    m_Manager->LoadRemainingQueuedObjects();
    EXPECT_EQ(m_Manager->GetActivationQueueCount(), 0u);
    EXPECT_EQ(Object::IDToPointer(id), nullptr);
    // An object whose data was never read gets neither of the two load callbacks.
    EXPECT_TRUE(s_Log.empty());
}

// The file loses its object data after its stream was opened: the block reads come back short,
// and the objects they held stay unloaded instead of being made visible with zeroed fields.
TEST_F(PersistentLoadingTest, AnObjectWhoseBytesCannotBeReadStaysUnloaded)
{
    const std::string path = WritePair("level11");
    Restart();
    const int32_t idA = IdOf(path, 1);
    const int32_t idB = IdOf(path, 2);
    // Opens the stream and reads the object table while the file is whole; the requests below then
    // fail on the data and not on the header.
    SerializedFile* file = m_Manager->GetSerializedFile(path.c_str());
    ASSERT_NE(file, nullptr);
    const ObjectInfo* first = file->FindObject(1);
    ASSERT_NE(first, nullptr);
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // Cuts the file exactly where the first object's data begins, so the header and tables survive
    // and the object data doesn't.
    WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + first->byteStart));
    // The handle that read the header may still hold the old bytes in its buffer.
    AsyncReadCloseFile(path.c_str());

    ConsoleCapture capture;
    EXPECT_EQ(PPtr<LoadProbe>(idB).Get(), nullptr) << capture.Text();
    EXPECT_TRUE(capture.Contains("could not be read: its data is damaged or the file could not be read. The object is "
                                 "not loaded."))
        << capture.Text();
    EXPECT_EQ(Object::IDToPointer(idB), nullptr);
    // The direct load call must fail in the same way as the PPtr did, and for the other object as
    // well.
    EXPECT_EQ(m_Manager->LoadObject(idA), nullptr);
    EXPECT_EQ(Object::IDToPointer(idA), nullptr);
    // Failed objects must not linger in the queue, where a later integration could register them
    // with empty fields.
    EXPECT_EQ(m_Manager->GetActivationQueueCount(), 0u);
    EXPECT_EQ(std::vector<std::string>{}, s_Log);
}

TEST_F(PersistentLoadingTest, AComponentDroppedBeforeItsReadLeavesNoEntryInItsGameObject)
{
    // Whether the game object was handed over (registered, after-load run) before its produced
    // components were read, as a reference followed on the main thread does.
    for (const bool handedOverFirst : {false, true})
    {
        SCOPED_TRACE(handedOverFirst ? "handed over first" : "still queued");
        // Each round has a file of its own, so nothing remembered about the first can affect the
        // second.
        const std::string path = PathOf(handedOverFirst ? "level11b" : "level11a");
        GameObject* go = Make<GameObject>(path, 1);
        go->SetName("Pin");
        // The order of adding fixes the component indices: 0 is the Transform and 1 the probe.
        // Only the probe is dropped later, so the Transform shows that the other entry survives.
        go->AddComponentInternal(Make<Transform>(path, 2));
        go->AddComponentInternal(Make<LoadProbeComponent>(path, 3));
        Write(path, {{1, go}, {2, &go->GetComponentAtIndex(0)}, {3, &go->GetComponentAtIndex(1)}});
        Restart();
        const int32_t goId = IdOf(path, 1);
        const int32_t transformId = IdOf(path, 2);
        const int32_t componentId = IdOf(path, 3);

        // Read outside any other read: the game object's components are produced, not read.
        Object* read = m_Manager->FindOrReadObjectThreaded(goId);
        ASSERT_NE(read, nullptr);
        ASSERT_NE(m_Manager->FindObjectBeingLoaded(goId), nullptr);
        // The component exists only as a produced object whose read is pending, and this lookup
        // doesn't report it.
        EXPECT_EQ(m_Manager->FindObjectBeingLoaded(componentId), nullptr);
        if (handedOverFirst)
        {
            // Following the reference registers the game object and runs its after-load call while
            // the component list still names the unread probe.
            ASSERT_EQ(PPtr<GameObject>(goId).Get(), read);
        }

        // Takes away the component's place in the file before its read, so the remaining reads
        // have to drop it.
        m_Manager->MakeObjectUnpersistent(componentId, kDontDestroyFromFile);
        // Finishes or drops the pending reads first; integration then handles only what was read.
        // In the second round the game object is already registered, so its entry has to be
        // removed from a live object.
        m_Manager->LoadRemainingQueuedObjects();
        m_Manager->IntegrateAllThreadedObjects();

        GameObject* loaded = PPtr<GameObject>(goId);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(Object::IDToPointer(componentId), nullptr);
        ASSERT_EQ(loaded->GetComponentCount(), 1u);
        EXPECT_EQ(loaded->GetComponentAtIndex(0).GetInstanceID(), transformId);
        // The surviving component must point back to the game object, so the link is checked from
        // both ends.
        EXPECT_EQ(loaded->GetComponentAtIndex(0).GetGameObjectPtr(), loaded);
        EXPECT_EQ(loaded->FindComponentOfType(LoadProbeComponent::GetTypeStatic()), nullptr);
        EXPECT_EQ(m_Manager->GetActivationQueueCount(), 0u);
    }
}
} // namespace PersistentLoadingTest
