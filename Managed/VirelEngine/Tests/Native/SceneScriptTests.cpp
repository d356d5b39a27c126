// Scenes, resources, components and property names as scripts reach them on the real engine:
// the script classes' members through the registered native bindings.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/PropertyName.h"
#include "Managed/VirelEngine/SceneManagement.h"
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/Player/SceneLoadRequest.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::ClassNameOf;
using virelenginetest::CoreClass;
using virelenginetest::MessageOf;
using virelenginetest::RunAsManaged;
namespace VE = VirelEngine;
using VE::SceneManagement::Scene;
using VE::SceneManagement::SceneManager;

// An operation that never finishes by itself, so completion happens only when a test calls
// InvokeCompletion.
class StandInOperation : public AsyncOperation
{
public:
    explicit StandInOperation(MemoryLabel label) : AsyncOperation(label) {}
    bool IsDone() const override { return false; }
    float GetProgress() const override { return 0.0f; }
};

// The last load asked for, as text, and the operation returned for it. Both are written by
// StandInLoad and cleared in the fixture's SetUp.
std::string s_Request;
StandInOperation* s_Operation = nullptr;

::AsyncOperation* StandInLoad(const core::string& name, int buildIndex, bool additive, bool mustComplete)
{
    // Flattens the four arguments into one string, so a single comparison checks them all: a
    // single load of level1 by name gives "level1,-1,single,in time".
    s_Request = std::string(name.c_str()) + "," + std::to_string(buildIndex) + "," +
                (additive ? "additive" : "single") + "," + (mustComplete ? "next frame" : "in time");
    // Kept as well as returned, so the test can compare it with the script object's native side
    // and complete it by hand.
    s_Operation = ::AsyncOperation::Make<StandInOperation>(kMemDefault);
    return s_Operation;
}

// What the delegates the tests subscribe heard, in order.
std::vector<std::string> s_Heard;

// The scene arrives by value and is told by its handle; handle 7 in mode 1 is noted as "loaded 7
// mode 1".
void HeardLoaded(Scene scene, int32_t mode)
{
    s_Heard.push_back("loaded " + std::to_string(scene.m_Handle) + " mode " + std::to_string(mode));
}
void HeardUnloaded(Scene scene)
{
    s_Heard.push_back("unloaded " + std::to_string(scene.m_Handle));
}
void HeardActiveChanged(Scene previous, Scene next)
{
    s_Heard.push_back("active " + std::to_string(previous.m_Handle) + " -> " + std::to_string(next.m_Handle));
}
// Notes only whether an operation was passed, which is enough to tell a proper completion call
// from one with a null argument.
void HeardCompletion(OzmirtObject* operation)
{
    s_Heard.push_back(std::string("completed ") + (operation != nullptr ? "with operation" : "without"));
}

// Script methods that stand for the native functions above, ready to be wrapped in delegates.
struct Listeners
{
    OzmirtMethod* loaded;
    OzmirtMethod* unloaded;
    OzmirtMethod* activeChanged;
    OzmirtMethod* completion;
};

// Declares the script class on the first call and returns the same methods afterwards, so the
// class is declared once however many tests ask. It reads the classes of Scene and SceneManager,
// so it must be called from a running test and not during static initialization.
const Listeners& GetListeners()
{
    static Listeners s_Listeners = {};
    if (s_Listeners.loaded == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("SceneScriptTests.dll");
        OzmirtClass* klass = ozmirt::DeclareClass(image, "SceneScriptTests", "Listeners",
                                                  ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
        OzmirtType* voidType = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void"));
        OzmirtType* scene = ozmirt::TypeOf(Scene::s_Class);
        OzmirtType* mode = ozmirt::TypeOf(SceneManager::s_LoadSceneModeClass);
        // The parameter types are spelled out where the native signature doesn't tell them: the
        // mode is an int32_t in C++ but an enum for scripts. The completion handler needs the
        // same, as its operation is a bare object pointer here.
        s_Listeners.loaded = ozmirt::AddStaticMethodTyped<&HeardLoaded>(klass, "Loaded", voidType, {scene, mode});
        s_Listeners.unloaded = ozmirt::AddStaticMethod<&HeardUnloaded>(klass, "Unloaded");
        s_Listeners.activeChanged = ozmirt::AddStaticMethod<&HeardActiveChanged>(klass, "ActiveChanged");
        s_Listeners.completion = ozmirt::AddStaticMethodTyped<&HeardCompletion>(
            klass, "Completed", voidType, {ozmirt::TypeOf(VE::AsyncOperation::s_Class)});
    }
    return s_Listeners;
}

// Finds a delegate's class from the field that will hold it, so the delegate made for the field
// has exactly the declared type.
OzmirtClass* FieldClass(OzmirtClass* klass, const char* field)
{
    return ozmirt_type_get_class(ozmirt_field_get_type(ozmirt_class_get_field_from_name(klass, field)));
}

class SceneScriptTest : public virelenginetest::NativeBindingsTest
{
protected:
    // The recorders are globals shared by the tests in this program, so each test begins by
    // emptying them.
    void SetUp() override
    {
        NativeBindingsTest::SetUp();
        s_Request.clear();
        s_Operation = nullptr;
        s_Heard.clear();
    }
    // The delegates sit in static script fields and the load function in a global, both of which
    // outlast the test. They are cleared before the base fixture goes down so that a later test
    // doesn't reach these listeners.
    void TearDown() override
    {
        *SceneManager::SceneLoadedField() = nullptr;
        *SceneManager::SceneUnloadedField() = nullptr;
        *SceneManager::ActiveSceneChangedField() = nullptr;
        SetLoadSceneAsyncFunction(nullptr);
        NativeBindingsTest::TearDown();
    }
    // A null target makes a delegate for a static method. If creation raises, the failure is
    // recorded and null is returned.
    static OzmirtObject* Delegate(OzmirtClass* klass, OzmirtMethod* method)
    {
        OzmirtObject* made = nullptr;
        EXPECT_EQ(nullptr, RunAsManaged([&] { made = ozmirt::CreateDelegate(klass, nullptr, method); }));
        return made;
    }
};

// Replaces the engine's load function with the recording one, then calls each script overload and
// follows the returned operation to its completion.
TEST_F(SceneScriptTest, LoadSceneAsyncAsksForTheNamedSceneAndItsOperationCompletes)
{
    SetLoadSceneAsyncFunction(&StandInLoad);
    OzmirtClass* manager = CoreClass("VirelEngine.SceneManagement", "SceneManager");
    struct Case
    {
        std::initializer_list<void*> arguments;
        const char* request;
    };
    // The enum's underlying values, passed by address as value-type arguments are, while strings
    // go in as object pointers.
    int32_t single = 0, additive = 1;
    // Asking by name leaves the build index at -1, and leaving out the mode means a single load.
    const Case cases[] = {
        {{ozmirt_string_new("level1")}, "level1,-1,single,in time"},
        {{ozmirt_string_new("level1"), &single}, "level1,-1,single,in time"},
        {{ozmirt_string_new("overlay"), &additive}, "overlay,-1,additive,in time"},
    };
    for (const Case& c : cases)
    {
        const CallResult started = Call(manager, "LoadSceneAsync", nullptr, c.arguments);
        ASSERT_EQ(nullptr, started.exception) << MessageOf(started.exception);
        EXPECT_EQ(c.request, s_Request);
        ASSERT_NE(nullptr, started.reference);
        EXPECT_EQ(VE::AsyncOperation::s_Class, ozmirt_object_get_class(started.reference));
        ASSERT_NE(nullptr, s_Operation);
        // The script object leads back to the very operation that the load function returned, so
        // completing the native one below reaches this script object.
        EXPECT_EQ(s_Operation, ::AsyncOperation::FromManaged(started.reference));

        // The script's completion handler hears of the end of the load once.
        VE::AsyncOperation* script = reinterpret_cast<VE::AsyncOperation*>(started.reference);
        // The handler is put straight into the delegate field, using the field's own class.
        script->completionHandler =
            Delegate(FieldClass(VE::AsyncOperation::s_Class, "completionHandler"), GetListeners().completion);
        s_Heard.clear();
        // Completion is invoked twice on purpose; the list must still hold one entry.
        s_Operation->InvokeCompletion();
        s_Operation->InvokeCompletion();
        EXPECT_EQ(std::vector<std::string>{"completed with operation"}, s_Heard);
        // Finalizes the script operation by hand and then runs the releases queued for the main
        // thread, so a pass doesn't leave its operation waiting into the next one.
        EXPECT_EQ(nullptr, Call(VE::AsyncOperation::s_Class, "Finalize", script).exception);
        RunPendingMainThreadReleases();
    }
}

// Calls the table of functions that the native scene manager uses to notify scripts, first with
// the delegate fields empty and then with all three set.
TEST_F(SceneScriptTest, TheSceneManagersThreeCallsReachTheirDelegatesOnlyWhenSet)
{
    const SceneScriptCalls& calls = GetSceneScriptCalls();
    {
        // Nobody listens: nothing happens and nothing is reported.
        ConsoleCapture console;
        // The three delegate fields are null here, so a call that didn't check them would raise
        // and the console would show it.
        calls.sceneLoaded(3, 0);
        calls.sceneUnloaded(3);
        calls.activeSceneChanged(3, 4);
        EXPECT_EQ("", console.Text());
        EXPECT_TRUE(s_Heard.empty());
    }
    const Listeners& listeners = GetListeners();
    *SceneManager::SceneLoadedField() = Delegate(SceneManager::s_SceneLoadedClass, listeners.loaded);
    *SceneManager::SceneUnloadedField() = Delegate(SceneManager::s_SceneUnloadedClass, listeners.unloaded);
    *SceneManager::ActiveSceneChangedField() =
        Delegate(SceneManager::s_ActiveSceneChangedClass, listeners.activeChanged);
    // The handles differ from those used above, and loading, activation and unloading come in
    // mixed order, so the comparison checks arguments, order and number of calls together.
    calls.sceneLoaded(7, 1);
    calls.activeSceneChanged(5, 7);
    calls.sceneUnloaded(5);
    EXPECT_EQ((std::vector<std::string>{"loaded 7 mode 1", "active 5 -> 7", "unloaded 5"}), s_Heard);
}

// Equality needs both the type and the handle to match.
TEST_F(SceneScriptTest, ScenesCompareAndHashByTheirHandle)
{
    Scene a = {12}, b = {12}, c = {13};
    // Equals takes an object, so the values have to be boxed first.
    OzmirtObject* boxedB = ozmirt_value_box(Scene::s_Class, &b);
    OzmirtObject* boxedC = ozmirt_value_box(Scene::s_Class, &c);
    int32_t sameNumber = 12;
    OzmirtObject* boxedInt = ozmirt_value_box(ozmirt::CorlibClass("System", "Int32"), &sameNumber);
    // A boxed Int32 of 12 holds the same number as the scene's handle and must still be unequal,
    // which shows that the type is checked first. The hash code is the handle itself.
    EXPECT_TRUE(Call(Scene::s_Class, "Equals", &a, {boxedB}).AsBool());
    EXPECT_FALSE(Call(Scene::s_Class, "Equals", &a, {boxedC}).AsBool());
    EXPECT_FALSE(Call(Scene::s_Class, "Equals", &a, {boxedInt}).AsBool());
    EXPECT_EQ(12, Call(Scene::s_Class, "GetHashCode", &a).AsInt32());
}

// Makes the same name once from text and once from its id, and expects the two to be
// interchangeable.
TEST_F(SceneScriptTest, PropertyNamesAreTheEnginesIdsOfTheirText)
{
    OzmirtClass* name = CoreClass("VirelEngine", "PropertyName");
    const CallResult fromText = Call(name, "op_Implicit", nullptr, {ozmirt_string_new("_MainTex")});
    ASSERT_EQ(nullptr, fromText.exception) << MessageOf(fromText.exception);
    VE::PropertyName interned = {};
    // The returned struct may come as a boxed object or directly in the result's value, so the
    // bytes are copied from whichever one is present.
    memcpy(&interned, fromText.reference != nullptr ? ozmirt_object_unbox(fromText.reference) : &fromText.value,
           sizeof(interned));
    // The native function takes 16-bit characters and a length, hence the array without a
    // terminator and the count of 8.
    const uint16_t text[] = {'_', 'M', 'a', 'i', 'n', 'T', 'e', 'x'};
    EXPECT_EQ(PropertyNameFromString(text, 8, false), interned.id);
    // Zero is the id that a null string gives at the end of this test, so a real name must not get
    // it.
    EXPECT_NE(0, interned.id);

    VE::PropertyName byId = {};
    int32_t id = interned.id;
    OzmirtType* int32 = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32"));
    // Looked up by its single Int32 parameter, so the constructor that takes an id is the one
    // called.
    OzmirtMethod* constructById =
        ozmirt_class_get_constructor(name, kOzmirtBindingInstance | kOzmirtBindingPublic, &int32, 1);
    ASSERT_EQ(nullptr, Call(constructById, &byId, {&id}).exception);
    EXPECT_EQ(interned.id, byId.id);
    EXPECT_TRUE(Call(name, "op_Equality", nullptr, {&interned, &byId}).AsBool());
    EXPECT_FALSE(Call(name, "op_Inequality", nullptr, {&interned, &byId}).AsBool());
    OzmirtObject* boxedId = ozmirt_value_box(ozmirt::CorlibClass("System", "Int32"), &id);
    // The boxed integer carries the very same id and must not equal the name; only a boxed
    // PropertyName does.
    EXPECT_FALSE(Call(name, "Equals", &interned, {boxedId}).AsBool());
    EXPECT_TRUE(Call(name, "Equals", &interned, {ozmirt_value_box(name, &byId)}).AsBool());
    EXPECT_EQ(interned.id, Call(name, "GetHashCode", &interned).AsInt32());

    VE::PropertyName none = {};
    // A null string gives id 0 without raising.
    EXPECT_EQ(nullptr, RunAsManaged([&] { none = VE::PropertyNameUtils::PropertyNameFromString(nullptr); }));
    EXPECT_EQ(0, none.id);
}

// Provides a resource manager in the manager table, where the script side's resource loads can
// find it.
class ResourcesScriptTest : public virelenginetest::NativeBindingsTest
{
protected:
    // The base fixture comes first, then the type registration, and only then is the manager
    // produced, because producing it needs its type to be known.
    void SetUp() override
    {
        NativeBindingsTest::SetUp();
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(ResourceManager::kPersistentTypeID,
                                                                  &RegisterResourceManagerClasses));
        FillManagerTableTypes();
        m_Resources = Object::Produce<ResourceManager>();
        SetManagerInTable(ManagerContext::kResourceManager, m_Resources);
    }
    // The table entry is cleared before the manager is deleted, so the table never points at a
    // dead object.
    void TearDown() override
    {
        SetManagerInTable(ManagerContext::kResourceManager, nullptr);
        Object::Delete(m_Resources);
        NativeBindingsTest::TearDown();
    }
    ResourceManager* m_Resources = nullptr;
};

TEST_F(ResourcesScriptTest, LoadFindsTheResourceOfTheTypeAndTheGenericFormCastsIt)
{
    GameObject* pin = MakeGameObject("Pin");
    // The entry is put into the container by hand, so the path finds the object without any
    // resource file. The path, not the object's name, is the key.
    m_Resources->m_Container.insert({core::string("props/pin"), PPtr<Object>(pin)});
    OzmirtString* path = ozmirt_string_new("props/pin");
    VE::Object* any = nullptr;
    VE::Transform* transform = nullptr;
    VE::GameObject* gameObject = nullptr;
    // Starts out non-null, so the null checked at the end must come from the failed load.
    VE::Transform* missing = reinterpret_cast<VE::Transform*>(Managed(pin));
    ASSERT_EQ(nullptr, RunAsManaged(
                           [&]
                           {
                               any = VE::Resources::Load(path);
                               transform = VE::LoadResource<VE::Transform>(path);
                               gameObject = VE::LoadResource<VE::GameObject>(path);
                               missing = VE::LoadResource<VE::Transform>(ozmirt_string_new("props/none"));
                           }));
    EXPECT_EQ(Managed(pin), reinterpret_cast<OzmirtObject*>(any));
    EXPECT_EQ(Managed(pin), reinterpret_cast<OzmirtObject*>(gameObject));
    // Asking for a Transform at a path that holds a game object gives that object's Transform
    // component.
    EXPECT_EQ(Managed(pin->QueryComponent<Transform>()), reinterpret_cast<OzmirtObject*>(transform));
    EXPECT_EQ(nullptr, missing);
}
// Looks up components through both kinds of receiver, then tries an addition that is refused and a
// receiver without a native object.
TEST_F(ResourcesScriptTest, GetComponentAnswersFromTheNativeSearchAndRaisesForADeadReceiver)
{
    GameObject* lane = MakeGameObject("Lane");
    VE::GameObject* script = reinterpret_cast<VE::GameObject*>(Managed(lane));
    VE::Component* transformScript = reinterpret_cast<VE::Component*>(Managed(lane->QueryComponent<Transform>()));
    VE::Transform* viaGameObject = nullptr;
    VE::Transform* viaComponent = nullptr;
    // A non-null starting value of the wrong class, which is never used as a Behaviour; it only
    // shows that the search wrote null.
    VE::Behaviour* absent = reinterpret_cast<VE::Behaviour*>(script);
    ASSERT_EQ(nullptr, RunAsManaged(
                           [&]
                           {
                               viaGameObject = VE::GetComponent<VE::Transform>(script);
                               viaComponent = VE::GetComponent<VE::Transform>(transformScript);
                               absent = VE::GetComponent<VE::Behaviour>(script);
                           }));
    // Both receivers must give the identical script object, not another wrapper for the same
    // native component.
    EXPECT_EQ(reinterpret_cast<VE::Transform*>(transformScript), viaGameObject);
    EXPECT_EQ(reinterpret_cast<VE::Transform*>(transformScript), viaComponent);
    EXPECT_EQ(nullptr, absent);

    // A second Transform is refused: null, logged, nothing raised.
    VE::Transform* added = reinterpret_cast<VE::Transform*>(transformScript);
    {
        ConsoleCapture console;
        ASSERT_EQ(nullptr, RunAsManaged([&] { added = VE::AddComponent<VE::Transform>(script); }));
        EXPECT_FALSE(console.Text().empty());
    }
    EXPECT_EQ(nullptr, added);

    // A script object whose native object is gone.
    VE::GameObject* dead = reinterpret_cast<VE::GameObject*>(ozmirt_object_new(VE::GameObject::s_Class));
    // Unlike a component that isn't found, which gives null, a dead receiver raises.
    OzmirtObject* raised = RunAsManaged([&] { viaGameObject = VE::GetComponent<VE::Transform>(dead); });
    EXPECT_EQ("System.NullReferenceException", ClassNameOf(raised));
}
class QualityScriptTest : public virelenginetest::NativeBindingsTest
{
protected:
    // The player settings are produced but not yet entered in the manager table, so a test can
    // first check what scripts get before the settings exist. A test enters them itself when it
    // needs them.
    void SetUp() override
    {
        NativeBindingsTest::SetUp();
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(PlayerSettings::kPersistentTypeID,
                                                                  &RegisterPlayerSettingsClasses));
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(QualitySettings::kPersistentTypeID,
                                                                  &RegisterQualitySettingsClasses));
        FillManagerTableTypes();
        m_Settings = Object::Produce<PlayerSettings>();
    }
    void TearDown() override
    {
        SetManagerInTable(ManagerContext::kPlayerSettings, nullptr);
        Object::Delete(m_Settings);
        if (m_Quality != nullptr)
            Object::Delete(m_Quality);
        NativeBindingsTest::TearDown();
    }
    PlayerSettings* m_Settings = nullptr;
    // Stays null until a test produces it.
    QualitySettings* m_Quality = nullptr;
};

// The lane mirror reads and sets the current level's pixel light count.
TEST_F(QualityScriptTest, ThePixelLightCountIsTheCurrentLevelsAsStored)
{
    OzmirtClass* quality = CoreClass("VirelEngine", "QualitySettings");
    int32_t count = 6;
    // Without settings in the table the getter answers 0 and the setter does nothing, and neither
    // raises.
    EXPECT_EQ(0, Call(quality, "get_pixelLightCount", nullptr).AsInt32()) << "before the settings exist";
    EXPECT_EQ(nullptr, Call(quality, "set_pixelLightCount", nullptr, {&count}).exception);

    m_Quality = Object::Produce<QualitySettings>();
    ASSERT_NE(nullptr, m_Quality);
    // Reset fills in the default levels, and the 4 expected below is the current one's count.
    m_Quality->Reset();
    SetManagerInTable(ManagerContext::kQualitySettings, m_Quality);
    EXPECT_EQ(4, Call(quality, "get_pixelLightCount", nullptr).AsInt32());
    // The second value is negative to show that the count is stored as given, without clamping.
    for (int32_t set : {1, -3})
    {
        count = set;
        const CallResult written = Call(quality, "set_pixelLightCount", nullptr, {&count});
        ASSERT_EQ(nullptr, written.exception) << MessageOf(written.exception);
        EXPECT_EQ(set, m_Quality->GetCurrent().pixelLightCount);
        EXPECT_EQ(set, Call(quality, "get_pixelLightCount", nullptr).AsInt32());
    }
    // Level 4 still has its default of 3, so the setter changed the current level and not the
    // whole list.
    EXPECT_EQ(3, m_Quality->GetLevels()[4].pixelLightCount) << "other levels keep theirs";
}

TEST_F(QualityScriptTest, TheColourSpaceIsThePlayerSettingsOneAsGammaOrLinear)
{
    OzmirtClass* quality = CoreClass("VirelEngine", "QualitySettings");
    EXPECT_EQ(0, Call(quality, "get_activeColorSpace", nullptr).AsInt32()) << "gamma before the settings exist";
    SetManagerInTable(ManagerContext::kPlayerSettings, m_Settings);
    // Pairs of stored value and expected answer. Zero and below read as 0 and above zero as 1, so
    // 5 gives 1 and -2 gives 0.
    const int32_t stored[][2] = {{0, 0}, {1, 1}, {5, 1}, {-2, 0}};
    for (const auto& c : stored)
    {
        m_Settings->m_ActiveColorSpace = c[0];
        const CallResult read = Call(quality, "get_activeColorSpace", nullptr);
        ASSERT_EQ(nullptr, read.exception) << MessageOf(read.exception);
        EXPECT_EQ(c[1], read.AsInt32()) << "stored " << c[0];
    }
}
// The coroutine scheduler's and the message sender's calls into SetupCoroutine, made the way the
// native side makes them: found through the core module's class cache, arguments added by kind.
struct Steps
{
    // Must stay the first member: the runtime's object pointer and the Steps pointer are the same
    // address.
    OzmirtObject header;
    // How many more times MoveNext answers true.
    int32_t left;
};
// Tests the count before lowering it: with left at 1 the first call answers true and leaves 0, the
// second answers false.
bool StepsMoveNext(Steps* self)
{
    return self->left-- > 0;
}
int32_t s_Received = 0;
void Receive(Steps*, int32_t value)
{
    s_Received = value;
}

// Declares the class once, with the size of Steps as its instance size so that objects have room
// for left behind the header. The method names matter, since the test invokes Receive by name.
OzmirtClass* StepsClass()
{
    static OzmirtClass* s_Class = nullptr;
    if (s_Class == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("CoroutineEntryTests.dll");
        s_Class = ozmirt::DeclareClass(image, "CoroutineEntryTests", "Steps", ozmirt::CorlibClass("System", "Object"),
                                       sizeof(Steps));
        ozmirt::AddInstanceMethod<&StepsMoveNext>(s_Class, "MoveNext");
        ozmirt::AddInstanceMethod<&Receive>(s_Class, "Receive");
    }
    return s_Class;
}

// Steps an enumerator to its end and then invokes a member by name with one argument.
TEST_F(SceneScriptTest, TheNativeSideStepsEnumeratorsAndInvokesMembersThroughSetupCoroutine)
{
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    // These are asserted because the calls below are built from the cached methods.
    ASSERT_NE(nullptr, classes);
    ASSERT_NE(nullptr, classes->m_SetupCoroutineInvokeMoveNext);
    ASSERT_NE(nullptr, classes->m_SetupCoroutineInvokeMember);
    Steps* steps = reinterpret_cast<Steps*>(ozmirt_object_new(StepsClass()));
    steps->left = 1;
    for (bool expected : {true, false})
    {
        bool more = !expected;
        // Arguments are added one after another, so each step builds a fresh call. The answer
        // comes back through the out argument, which starts as the opposite of what is expected.
        ManagedCall call(classes->m_SetupCoroutineInvokeMoveNext);
        call.AddObject(&steps->header);
        call.AddOutArgument(&more);
        call.Invoke();
        EXPECT_EQ(expected, more);
    }

    int32_t value = 42;
    ManagedCall invoke(classes->m_SetupCoroutineInvokeMember);
    invoke.AddObject(&steps->header);
    invoke.AddString("Receive");
    // The value is boxed for the call, while Receive takes a plain int32_t, so 42 arriving in
    // s_Received shows that it was unboxed on the way.
    invoke.AddObject(ozmirt_value_box(ozmirt::CorlibClass("System", "Int32"), &value));
    ScriptingObjectPtr exception = nullptr;
    // Passing an exception pointer hands a raised exception back to the test, which can then print
    // its message.
    invoke.Invoke(&exception);
    EXPECT_EQ(nullptr, exception) << MessageOf(exception);
    EXPECT_EQ(42, s_Received);
}
} // namespace
