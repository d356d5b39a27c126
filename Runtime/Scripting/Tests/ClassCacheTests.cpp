/*
 * Checks the per-module class caches, which hold managed classes and methods found by name, and
 * the proxies that call through them. The fixture collects console text in a string, and the tests
 * compare cached pointers with the declared test modules and count the "Unable to find" lines of
 * each build. Declared assemblies, built caches and registered builders outlive a test, because
 * they belong to the process. Tests therefore build explicitly, skip, or choose their expected
 * counts by what is already loaded.
 */
#include "Runtime/Scripting/ModuleClassCaches.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Scripting/ModuleCallProxies.h"
#include "Runtime/Scripting/Tests/ModuleTestAssemblies.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Leads the console hook, a plain function with no context argument, to the running fixture's
// m_Log. It is set only between SetUp and TearDown; while it is null the captured text is dropped.
std::string* s_ClassCacheLog = nullptr;

// Ends each message with a newline so that CountLines sees it as one line. A message longer than
// 4095 characters is cut by vsnprintf, so a test that searches for text near the end of a very
// long message would miss it.
bool CaptureClassCacheLog(int, const char* format, va_list args)
{
    char buffer[4096];
    vsnprintf(buffer, sizeof(buffer), format, args);
    if (s_ClassCacheLog != nullptr)
    {
        *s_ClassCacheLog += buffer;
        *s_ClassCacheLog += '\n';
    }
    return false;
}

// Lines of the log that contain every one of the given texts.
int CountLines(const std::string& log, const char* text, const char* alsoText = "")
{
    int count = 0;
    size_t start = 0;
    while (start < log.size())
    {
        // Takes one line per round. For "a\nb\n" the rounds start at 0 and 2, and the next start,
        // 4, equals the size, so the final newline adds no empty line. A line that holds the text
        // twice still counts once.
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(start, end - start);
        if (line.find(text) != std::string::npos && line.find(alsoText) != std::string::npos)
            ++count;
        start = end + 1;
    }
    return count;
}

// Starts the runtime if needed and captures the console for the length of one test. Nothing here
// shuts the runtime down, so a later test in the same process finds the assemblies that earlier
// ones declared.
class ClassCacheTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!ozmirt_is_running())
            ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
        // The log pointer is set before the hook goes in, so no message of the test is lost;
        // TearDown goes the other way round.
        s_ClassCacheLog = &m_Log;
        SetConsoleHook(CaptureClassCacheLog);
    }
    void TearDown() override
    {
        // The hook is removed while m_Log still exists, since the string dies with the fixture.
        SetConsoleHook(nullptr);
        s_ClassCacheLog = nullptr;
    }

    std::string m_Log;
};

// Must run before anything in the process declares the core module: it is the state at
// start-up, when engine code may reach the cache before the script manager has loaded.
TEST_F(ClassCacheTest, CoreModuleUsedBeforeItsAssemblyLoadsIsRefilledByTheBuilders)
{
    // Either condition would spoil the counts below: a loaded assembly lets some lookups succeed,
    // and a registered builder means the getter may return a finished record without logging
    // anything.
    if (ozmirt_image_loaded(kCoreModuleAssembly) != nullptr || IsClassCacheBuilderRegistered(BuildCoreModuleClassCache))
        GTEST_SKIP() << "the core module was loaded or its cache built earlier in this process";

    // The first use builds the record and registers its builder even though no assembly is there.
    // The caller gets a real record whose entries are null, not a null record.
    const CoreModuleClassCache* early = GetCoreModuleClassCache();
    ASSERT_NE(nullptr, early);
    EXPECT_TRUE(IsClassCacheBuilderRegistered(BuildCoreModuleClassCache));
    EXPECT_EQ(nullptr, early->m_MonoBehaviour);
    // 83 of the 161 entries are required: each logs once, the optional ones stay silent.
    EXPECT_EQ(83, CountLines(m_Log, "Unable to find")) << m_Log;
    EXPECT_EQ(1, CountLines(m_Log, "Unable to find type [VirelEngine.TilemapModule.dll]VirelEngine.Tilemaps.Tile"));
    EXPECT_EQ(1, CountLines(m_Log, "Unable to find method InvokeMoveNext in "
                                   "[VirelEngine.CoreModule.dll]VirelEngine.SetupCoroutine"));
    // Vector3 is an optional entry, so its absence leaves no line.
    EXPECT_EQ(0, CountLines(m_Log, "Vector3"));

    // A later use does not build again, even once the assembly exists...
    const moduletest::CoreModule& core = moduletest::DeclareCoreModule();
    m_Log.clear();
    // The same address and a silent log together show that the getter neither replaced the record
    // nor repeated a lookup, so the null entries stay null for now.
    EXPECT_EQ(early, GetCoreModuleClassCache());
    EXPECT_EQ(nullptr, GetCoreModuleClassCache()->m_MonoBehaviour);
    EXPECT_TRUE(m_Log.empty()) << m_Log;

    // ...until the script manager runs the builders after loading.
    RunClassCacheBuilders();
    // The getter is asked again instead of reading through early, because running the builders can
    // replace the record and leave the old pointer dangling.
    const CoreModuleClassCache* loaded = GetCoreModuleClassCache();
    EXPECT_EQ(core.monoBehaviour, loaded->m_MonoBehaviour);
    EXPECT_EQ(core.tile, loaded->m_Tile);
    EXPECT_EQ(core.sendReapplyDrivenProperties, loaded->m_RectTransformSendReapplyDrivenProperties);
}

TEST_F(ClassCacheTest, CoreModuleFindsWhatTheAssembliesHoldAndLogsEachMissingRequiredEntry)
{
    const moduletest::CoreModule& core = moduletest::DeclareCoreModule();
    // Cleared just before the build so that the counts below cover this one build.
    m_Log.clear();
    // Built explicitly, because the getter would return a record made earlier in the process
    // without looking anything up.
    BuildCoreModuleClassCache();
    const CoreModuleClassCache* cache = GetCoreModuleClassCache();

    // The const void* members let class and method pointers share one table.
    struct Row
    {
        const char* entry;
        const void* cached;
        const void* expected;
    };
    // A missing entry is null whether it is required or optional; the two kinds differ only in the
    // log, which is checked after the table.
    const Row rows[] = {
        {"Object", cache->m_Object, core.object},
        {"MonoBehaviour", cache->m_MonoBehaviour, core.monoBehaviour},
        {"ScriptableObject", cache->m_ScriptableObject, core.scriptableObject},
        {"ISerializationCallbackReceiver", cache->m_ISerializationCallbackReceiver, core.serializationReceiver},
        {"OnBeforeSerialize", cache->m_ISerializationCallbackReceiverOnBeforeSerialize, core.onBeforeSerialize},
        {"OnAfterDeserialize", cache->m_ISerializationCallbackReceiverOnAfterDeserialize, core.onAfterDeserialize},
        {"Application.CallLowMemory", cache->m_ApplicationCallLowMemory, core.callLowMemory},
        {"Application.CallLogCallback (missing)", cache->m_ApplicationCallLogCallback, nullptr},
        {"RectTransform.SendReapplyDrivenProperties", cache->m_RectTransformSendReapplyDrivenProperties,
         core.sendReapplyDrivenProperties},
        {"Vector3 (optional, present)", cache->m_Vector3, core.vector3},
        {"ExposedReference (optional, generic)", cache->m_ExposedReference, core.exposedReference},
        {"Color (optional, missing)", cache->m_Color, nullptr},
        {"AnimationCurve (missing)", cache->m_AnimationCurve, nullptr},
        {"Tilemaps.Tile (other assembly)", cache->m_Tile, core.tile},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, row.cached) << row.entry;

    // Ten of the 83 required entries are present (Component among them).
    EXPECT_EQ(73, CountLines(m_Log, "Unable to find")) << m_Log;
    // 83 required entries less the ten present leave 73 lines. These samples cover both message
    // forms, one for a missing type and one for a missing method, and each must appear exactly
    // once.
    const char* const expectedLines[] = {
        "Unable to find type [VirelEngine.CoreModule.dll]VirelEngine.AnimationCurve",
        "Unable to find method CallLogCallback in [VirelEngine.CoreModule.dll]VirelEngine.Application",
        "Unable to find type [VirelEngine.CoreModule.dll]VirelEngine.Collections.ReadOnlyAttribute",
        "Unable to find method CSSNodeMeasureInvoke in [VirelEngine.CoreModule.dll]VirelEngine.CSSLayout.Native",
        ("Unable to find method ConnectedCallbackInternal in "
         "[VirelEngine.CoreModule.dll]VirelEngine.Networking.PlayerConnection.PlayerConnection"),
    };
    for (const char* line : expectedLines)
        EXPECT_EQ(1, CountLines(m_Log, line)) << line << "\nin:\n" << m_Log;
    // The second text narrows the count to failure lines, so a name that was found must not turn
    // up in any of them.
    const char* const presentNames[] = {
        "MonoBehaviour", "ScriptableObject", "OnBeforeSerialize",    "SendReapplyDrivenProperties",
        "CallLowMemory", "Tilemaps.Tile",    "VirelEngine.Component"};
    for (const char* name : presentNames)
        EXPECT_EQ(0, CountLines(m_Log, "Unable to find", name)) << name;
}

TEST_F(ClassCacheTest, EveryModuleLogsOnlyItsMissingRequiredEntries)
{
    // Each module has two expected counts because test order decides whether its assembly is
    // loaded here. For the IMGUI module 12 lines drop to 7 once the assembly is declared, so five
    // required entries are found there; for audio 8 drop to 6.
    struct Row
    {
        const char* assembly;
        void (*build)();
        int requiredMissing;       // when the assembly is absent
        int requiredMissingLoaded; // when the proxies' stand-in is loaded
    };
    const Row rows[] = {
        {kPhysicsModuleAssembly, BuildPhysicsModuleClassCache, 9, 9},
        {kAnimationModuleAssembly, BuildAnimationModuleClassCache, 13, 13},
        {kTextRenderingModuleAssembly, BuildTextRenderingModuleClassCache, 1, 1},
        {kUIModuleAssembly, BuildUIModuleClassCache, 1, 1},
        {kIMGUIModuleAssembly, BuildIMGUIModuleClassCache, 12, 7},
        {kWebRequestModuleAssembly, BuildWebRequestModuleClassCache, 1, 1},
        {kAudioModuleAssembly, BuildAudioModuleClassCache, 8, 6},
        {kGameCenterModuleAssembly, BuildGameCenterModuleClassCache, 26, 26},
    };
    for (const Row& row : rows)
    {
        m_Log.clear();
        row.build();
        // Decided at run time, after the build, so the test holds whether it runs alone or behind
        // tests that declare the proxy modules.
        const int expected =
            ozmirt_image_loaded(row.assembly) != nullptr ? row.requiredMissingLoaded : row.requiredMissing;
        const std::string tag = std::string("[") + row.assembly + "]";
        // This count covers the lines that name the module's own assembly and the next one covers
        // all failure lines. Both must be equal, so a build that also reported another module's
        // entries would fail.
        EXPECT_EQ(expected, CountLines(m_Log, "Unable to find", tag.c_str())) << row.assembly << "\n" << m_Log;
        EXPECT_EQ(expected, CountLines(m_Log, "Unable to find")) << row.assembly;
    }
    m_Log.clear();
    // Looks closer at a module with a single missing required entry: the line names the method,
    // and the cached pointer is null.
    BuildWebRequestModuleClassCache();
    EXPECT_EQ(1, CountLines(m_Log, "Unable to find method RedirectTo in "
                                   "[VirelEngine.VirelWebRequestModule.dll]VirelEngineInternal.WebRequestUtils"))
        << m_Log;
    EXPECT_EQ(nullptr, GetWebRequestModuleClassCache()->m_WebRequestUtilsRedirectTo);
}

// File-level counters, since the callbacks are plain functions. The builder stays registered after
// its test, so later runs of the builders in this process keep raising the count.
int s_CountingBuilds = 0;
int s_CountingReleases = 0;
void CountingBuilder()
{
    ++s_CountingBuilds;
}
void CountingRelease()
{
    ++s_CountingReleases;
}

TEST_F(ClassCacheTest, RegisteringTheSameCallbacksTwiceKeepsEachOnce)
{
    RegisterClassCacheCallbacks(CountingBuilder, CountingRelease);
    RegisterClassCacheCallbacks(CountingBuilder, CountingRelease);
    EXPECT_TRUE(IsClassCacheBuilderRegistered(CountingBuilder));
    // Measured against a starting value, as the total may already be above zero. Had the second
    // registration been kept too, one run would add 2 instead of 1.
    const int builds = s_CountingBuilds;
    RunClassCacheBuilders();
    EXPECT_EQ(builds + 1, s_CountingBuilds);
    RunClassCacheBuilders();
    EXPECT_EQ(builds + 2, s_CountingBuilds);
    // Running the builders must not call the release callbacks; replacing an old record is the
    // builder's own work.
    EXPECT_EQ(0, s_CountingReleases);
}

TEST_F(ClassCacheTest, GetterBuildsOnceBuildersReplaceAndReleaseClears)
{
    // Another test may have built this cache already, so it is emptied first; otherwise the getter
    // would log nothing and the count of nine would fail.
    ReleasePhysicsModuleClassCache();
    m_Log.clear();
    const PhysicsModuleClassCache* first = GetPhysicsModuleClassCache();
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(IsClassCacheBuilderRegistered(BuildPhysicsModuleClassCache));
    EXPECT_EQ(9, CountLines(m_Log, "Unable to find", "[VirelEngine.PhysicsModule.dll]"));

    m_Log.clear();
    // A second use returns the same record without a lookup.
    EXPECT_EQ(first, GetPhysicsModuleClassCache());
    EXPECT_TRUE(m_Log.empty()) << m_Log;

    // The new record exists before the old one is freed, so the two cannot share an address.
    RunClassCacheBuilders();
    const PhysicsModuleClassCache* rebuilt = GetPhysicsModuleClassCache();
    EXPECT_NE(first, rebuilt);
    // Every registered builder has just run and may have logged, so the count is limited to the
    // physics assembly. Nine lines mean that its builder ran once.
    EXPECT_EQ(9, CountLines(m_Log, "Unable to find", "[VirelEngine.PhysicsModule.dll]"));
    EXPECT_EQ(nullptr, rebuilt->m_BoxCollider);

    // After a release the next getter call must start over, which the nine fresh lines prove.
    ReleasePhysicsModuleClassCache();
    m_Log.clear();
    ASSERT_NE(nullptr, GetPhysicsModuleClassCache());
    EXPECT_EQ(9, CountLines(m_Log, "Unable to find", "[VirelEngine.PhysicsModule.dll]"));
}

TEST_F(ClassCacheTest, ProxiesWithoutTheirMethodsDoNothing)
{
    // Once those modules are declared in the process the methods are found, and the case of a
    // proxy without a method can no longer be set up.
    if (ozmirt_image_loaded(kIMGUIModuleAssembly) != nullptr || ozmirt_image_loaded(kAudioModuleAssembly) != nullptr)
        GTEST_SKIP() << "the proxies' stand-in modules were declared earlier in this process";
    // Both caches are built before the log is cleared, so the lines for their missing methods do
    // not count against the proxies.
    BuildIMGUIModuleClassCache();
    BuildAudioModuleClassCache();
    m_Log.clear();
    ScriptingObjectPtr slot = nullptr;
    IMGUIProxy::MakeMasterEventCurrent(1, &slot);
    IMGUIProxy::BeginGUI(0, 0, 0);
    // With no method to ask, the proxy answers false, the same answer as for an exception that was
    // not handled.
    EXPECT_FALSE(IMGUIProxy::EndGUIFromException(nullptr));
    AudioProxy::InvokeOnAudioManagerUpdate();
    EXPECT_EQ(nullptr, slot);
    // Nothing is looked up again and no call is attempted without a method.
    EXPECT_TRUE(m_Log.empty()) << m_Log;
}

// Adds the declared proxy modules and a recorder that notes each managed call as text, so a test
// can compare whole call sequences.
class ModuleCallProxyTest : public ClassCacheTest
{
protected:
    void SetUp() override
    {
        // The base part comes first because it starts the runtime in which the modules are
        // declared.
        ClassCacheTest::SetUp();
        moduletest::DeclareProxyModules();
        // The caches may have been built before the stand-ins existed.
        BuildIMGUIModuleClassCache();
        BuildAudioModuleClassCache();
        // The recorder is shared by the process, so calls noted by an earlier test are dropped.
        moduletest::GetProxyRecorder().calls.clear();
        m_Log.clear();
    }
};

TEST_F(ModuleCallProxyTest, ProxiesPassTheirArgumentsInOrder)
{
    // One plain object plays callback, style, exception and audio source. The recorder writes the
    // role of a non-null argument and "null" for a missing one, so no special classes are needed.
    ScriptingObjectPtr object =
        ManagedRuntime::NewObjectNoThrow(ManagedRuntime::RequireCorlibClass("System", "Object"));
    IMGUIProxy::MakeMasterEventCurrent(3);
    // The numbers differ from each other, so two swapped arguments would change the recorded text.
    IMGUIProxy::CallWindowDelegate(object, 7, 1234, nullptr, 1, 320.5f, 200.0f, object);
    EXPECT_TRUE(IMGUIProxy::EndGUIFromException(object));
    EXPECT_FALSE(IMGUIProxy::EndGUIFromException(nullptr));
    IMGUIProxy::BeginGUI(2, 99, 1);
    // Starts non-null, so finding null afterwards proves that the call cleared the slot.
    ScriptingObjectPtr slot = object;
    IMGUIProxy::EndGUI(0, &slot);
    EXPECT_EQ(nullptr, slot);
    AudioProxy::InvokeOnAudioManagerUpdate();
    AudioProxy::InvokeOnAudioSourcePlay(object);
    AudioProxy::InvokeOnAudioConfigurationChanged(true);

    const std::vector<std::string> expected = {
        "MakeMasterEventCurrent(3)",
        "CallWindowDelegate(callback,7,1234,null,1,320.5,200,style)",
        "EndGUIFromException(exception)",
        "EndGUIFromException(null)",
        "BeginGUI(2,99,1)",
        "EndGUI(0)",
        "InvokeOnAudioManagerUpdate()",
        "InvokeOnAudioSourcePlay(source)",
        "InvokeOnAudioConfigurationChanged(true)",
    };
    // Comparing the whole list checks the order and number of calls as well as their arguments.
    EXPECT_EQ(expected, moduletest::GetProxyRecorder().calls);
    EXPECT_TRUE(m_Log.empty()) << m_Log;
}

// Set by the console hook and read by ReportUnhandled, both inside the child process of a death
// test; the parent's copy never changes.
bool s_ExceptionWasLogged = false;
// Kept at file level so that ReportUnhandled can compare the escaping exception with what the
// proxy stored.
ScriptingObjectPtr s_ProxySlot = nullptr;

bool NoteLoggedException(int, const char* format, va_list args)
{
    char buffer[4096];
    vsnprintf(buffer, sizeof(buffer), format, args);
    if (strstr(buffer, "layout went wrong") != nullptr)
        s_ExceptionWasLogged = true;
    return false;
}

// Prints its findings to stderr, the only output EXPECT_DEATH can match. slot=1 needs a non-null
// exception that is the very object in s_ProxySlot, so an untouched slot reads as 0.
void ReportUnhandled(OzmirtObject* exception, void*)
{
    fprintf(stderr, "unhandled: logged=%d slot=%d\n", s_ExceptionWasLogged ? 1 : 0,
            exception != nullptr && exception == s_ProxySlot ? 1 : 0);
}

TEST_F(ModuleCallProxyTest, ExceptionSlotSilencesTheLogButTheProcessStillEnds)
{
    // In this style googletest starts the test program anew for each child, so the fixture's SetUp
    // runs again there and the two cases below share no state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With a slot the exception is stored and not logged, giving logged=0 slot=1, yet the process
    // still ends.
    EXPECT_DEATH(
        {
            SetConsoleHook(NoteLoggedException);
            ozmirt_install_unhandled_exception_hook(ReportUnhandled, nullptr);
            IMGUIProxy::EndGUI(-1, &s_ProxySlot);
        },
        "unhandled: logged=0 slot=1");
    // Without a slot the exception is logged instead and s_ProxySlot keeps its null, giving
    // logged=1 slot=0.
    EXPECT_DEATH(
        {
            SetConsoleHook(NoteLoggedException);
            ozmirt_install_unhandled_exception_hook(ReportUnhandled, nullptr);
            IMGUIProxy::EndGUI(-1);
        },
        "unhandled: logged=1 slot=0");
}
} // namespace
