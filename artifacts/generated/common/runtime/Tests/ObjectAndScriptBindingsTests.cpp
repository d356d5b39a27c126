// The managed Object's bindings (clone, destroy, names, description) and those of script
// components and scriptable objects (invokes, creation).
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/ScriptComponents/ScriptInvokes.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "Runtime/Transform/Transform.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using bindingstest::Raised;
using bindingstest::Resolve;
using bindingstest::RunAsManaged;
using bindingstest::ToStd;

typedef OzmirtObject* Ref;
using bindingstest::kNullReference;

// Adds nothing to the shared binding fixture; having its own class only groups these tests under
// one name.
class ObjectBindingsTest : public bindingstest::BindingTest
{
};

// Follows one game object through its bindings as managed code would call them, then repeats the
// calls on a wrapper whose native object has been deleted.
TEST_F(ObjectBindingsTest, NamesDescriptionsAndClones)
{
    typedef OzmirtString* (*GetName)(Ref);
    typedef void (*SetName)(Ref, OzmirtString*);
    typedef Ref (*Clone)(Ref);
    // Each lookup key spells out the managed type, method and parameter types, and the function
    // pointer type has to agree with it by hand. Changing one without the other leads to a call
    // with the wrong arguments.
    GetName name = Resolve<GetName>("VirelEngine.Object::get_name()");
    SetName setName = Resolve<SetName>("VirelEngine.Object::set_name(System.String)");
    GetName toString = Resolve<GetName>("VirelEngine.Object::ToString()");
    Clone clone = Resolve<Clone>("VirelEngine.Object::Internal_CloneSingle(VirelEngine.Object)");
    ASSERT_TRUE(name && setName && toString && clone);

    GameObject* go = MakeGameObject("Ball");
    MakeGameObject("Logo", go);
    const Ref managed = Managed(go);
    OzmirtString* text = nullptr;
    RunAsManaged([&] { text = toString(managed); });
    EXPECT_EQ("Ball (VirelEngine.GameObject)", ToStd(text));

    Ref copy = nullptr;
    // An empty Raised stands for a call that raised nothing, so this also proves that the clone
    // finished normally before its result is used.
    EXPECT_EQ(Raised{}, RunAsManaged([&] { copy = clone(managed); }));
    GameObject* copied = static_cast<GameObject*>(ManagedRuntime::GetCachedPtr(copy));
    ASSERT_NE(nullptr, copied);
    // The copy comes from the binding and not from MakeGameObject, so the test enters its id in
    // the fixture's list itself. The cloned child gets its own entry below.
    m_GameObjects.push_back(copied->GetInstanceID());
    EXPECT_EQ(std::string("Ball(Clone)"), copied->GetName());
    // This has to be an ASSERT, because the next statement takes child 0 without checking.
    ASSERT_EQ(1u, copied->QueryComponent<Transform>()->GetChildCount()) << "the hierarchy comes along";
    m_GameObjects.push_back(copied->QueryComponent<Transform>()->GetChild(0)->GetGameObject().GetInstanceID());
    EXPECT_EQ(kNullReference, RunAsManaged([&] { clone(nullptr); }));

    RunAsManaged(
        [&]
        {
            setName(managed, nullptr);
            text = name(managed);
        });
    EXPECT_EQ("", ToStd(text)) << "a null name is the empty name";

    typedef void (*SetFlags)(Ref, int32_t);
    SetFlags setHideFlags = Resolve<SetFlags>("VirelEngine.Object::set_hideFlags(VirelEngine.HideFlags)");
    // 0x3ff sets ten bits; masking with 0x7f drops bits 7 to 9, so 1023 is stored as 127.
    RunAsManaged([&] { setHideFlags(managed, 0x3ff); });
    EXPECT_EQ(0x7fu, go->GetHideFlags()) << "the low seven bits are kept";

    GameObject* doomed = MakeGameObject("Doomed");
    // The wrapper is fetched while the native object still exists. After the deletion the doomed
    // pointer must not be used, but the managed object can still be passed to the bindings.
    const Ref destroyed = Managed(doomed);
    ObjectTestSupport::DeleteGameObjectWithComponents(doomed);
    // A destroyed object describes itself and raises nothing; its other bindings raise.
    EXPECT_EQ(Raised{}, RunAsManaged([&] { text = toString(destroyed); }));
    EXPECT_EQ("null", ToStd(text));
    EXPECT_EQ(kNullReference, RunAsManaged([&] { name(destroyed); }));
    // The new name is a real string, so the exception can only be due to the missing native
    // object.
    EXPECT_EQ(kNullReference, RunAsManaged([&] { setName(destroyed, ManagedRuntime::NewString("x")); }));
}

// A null reference and a wrapper that has outlived its native object must be treated alike by both
// destroy calls: no exception and no console output.
TEST_F(ObjectBindingsTest, DestroyingNothingDoesNothing)
{
    typedef void (*Destroy)(Ref, float);
    typedef void (*DestroyImmediate)(Ref, bool);
    Destroy destroy = Resolve<Destroy>("VirelEngine.Object::Destroy(VirelEngine.Object,System.Single)");
    DestroyImmediate destroyNow =
        Resolve<DestroyImmediate>("VirelEngine.Object::DestroyImmediate(VirelEngine.Object,System.Boolean)");
    ASSERT_TRUE(destroy && destroyNow);
    GameObject* doomed = MakeGameObject("Doomed");
    const Ref destroyed = Managed(doomed);
    ObjectTestSupport::DeleteGameObjectWithComponents(doomed);
    // Capturing starts after the set-up deletion, so the final check sees only what is logged from
    // here on.
    ConsoleCapture log;
    // Play mode is switched on just for the loop. The checks inside are EXPECTs, which carry on
    // after a failure, so the switch back below is always reached.
    SetPlayModeActive(true);
    // The cast gives both list elements the same type; a bare nullptr next to a Ref would not let
    // the compiler deduce the list.
    for (Ref nothing : {Ref(nullptr), destroyed})
        EXPECT_EQ(Raised{}, RunAsManaged(
                                [&]
                                {
                                    destroy(nothing, 0.0f);
                                    destroyNow(nothing, false);
                                }));
    SetPlayModeActive(false);
    EXPECT_EQ("", log.Text());
}

// Schedules by method name through the bindings and reads the outcome natively, through
// IsScriptInvoking and the call log.
TEST_F(ObjectBindingsTest, InvokesScheduleAndCancelByName)
{
    typedef void (*Invoke)(Ref, OzmirtString*, float);
    typedef void (*InvokeRepeating)(Ref, OzmirtString*, float, float);
    typedef void (*Cancel)(Ref, OzmirtString*);
    Invoke invoke = Resolve<Invoke>("VirelEngine.MonoBehaviour::Invoke(System.String,System.Single)");
    InvokeRepeating repeating = Resolve<InvokeRepeating>(
        "VirelEngine.MonoBehaviour::InvokeRepeating(System.String,System.Single,System.Single)");
    Cancel cancel = Resolve<Cancel>("VirelEngine.MonoBehaviour::CancelInvoke(System.String)");
    ASSERT_TRUE(invoke && repeating && cancel);

    scriptstest::TestFrameLoop loop;
    // From here to Stop the test uses only EXPECTs, so a failed check cannot return early and
    // leave the loop running.
    loop.Start();
    GameObject* go = MakeGameObject("Invoker");
    MonoBehaviour* behaviour = scriptstest::AddScriptComponent(*go, scriptstest::Get().game.mover);
    const Ref self = Managed(behaviour);
    OzmirtString* update = ManagedRuntime::NewString("Update");

    // 0.000005 is positive but under the 0.00001 limit, so the call raises and, as the next check
    // shows, schedules nothing. The extra parentheses keep the macro from splitting the braced
    // list at its commas.
    EXPECT_EQ((Raised{"VirelEngine.VirelException", "Invoke repeat rate has to be larger than 0.00001F)", ""}),
              RunAsManaged([&] { repeating(self, update, 1.0f, 0.000005f); }));
    EXPECT_FALSE(IsScriptInvoking(*behaviour, "Update"));
    // A rate of exactly zero is accepted although it is also below the limit: only small rates
    // other than zero are refused.
    EXPECT_EQ(Raised{}, RunAsManaged([&] { repeating(self, update, 1.0f, 0.0f); }));
    EXPECT_TRUE(IsScriptInvoking(*behaviour, "Update"));
    RunAsManaged([&] { cancel(self, update); });
    EXPECT_FALSE(IsScriptInvoking(*behaviour, "Update"));

    // A one-shot invoke runs once, after its delay (a method the frames themselves never call).
    OzmirtString* awake = ManagedRuntime::NewString("Awake");
    RunAsManaged([&] { invoke(self, awake, 0.01f); });
    // Clearing the log just before the frames keeps earlier Awake entries out of the count.
    scriptstest::CallLog().clear();
    // Running on for several frames gives the 0.01 second delay time to pass and would let an
    // unwanted second call show up in the count.
    for (int frame = 0; frame < 3; ++frame)
        loop.RunFrame();
    int calls = 0;
    for (const std::string& call : scriptstest::CallLog())
        calls += call == "Mover.Awake" ? 1 : 0;
    EXPECT_EQ(1, calls);
    EXPECT_FALSE(IsScriptInvoking(*behaviour, "Awake"));
    // The method name is valid here, which leaves the null receiver as the only reason to raise.
    EXPECT_EQ(kNullReference, RunAsManaged([&] { invoke(nullptr, update, 0.0f); }));

    typedef void (*SetBool)(Ref, bool);
    SetBool useGUILayout = Resolve<SetBool>("VirelEngine.MonoBehaviour::set_useGUILayout(System.Boolean)");
    RunAsManaged([&] { useGUILayout(self, false); });
    EXPECT_FALSE(behaviour->GetUseGUILayout());
    loop.Stop();
}

// Covers both ways to a native scriptable object: creation from a type, which makes the pair, and
// binding a managed object that already exists.
TEST_F(ObjectBindingsTest, ScriptableObjectsAreMadeForTheirManagedObject)
{
    typedef Ref (*FromType)(Ref);
    typedef void (*ForManaged)(Ref);
    FromType fromType = Resolve<FromType>("VirelEngine.ScriptableObject::CreateInstanceFromType(System.Type)");
    ForManaged forManaged = Resolve<ForManaged>(
        "VirelEngine.ScriptableObject::Internal_CreateScriptableObject(VirelEngine.ScriptableObject)");
    ASSERT_TRUE(fromType && forManaged);
    OzmirtClass* settings = scriptstest::Get().game.settings;

    Ref made = nullptr;
    // The binding takes a System.Type, so the class is wrapped in its type object first.
    RunAsManaged([&] { made = fromType(ManagedRuntime::GetTypeObject(settings)); });
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(settings, ozmirt_object_get_class(made));
    Object* native = ManagedRuntime::GetCachedPtr(made);
    ASSERT_NE(nullptr, native);
    // Already bound: nothing new is made.
    RunAsManaged([&] { forManaged(made); });
    // Comparing pointers shows that the second call kept the existing native object and did not
    // replace it.
    EXPECT_EQ(native, ManagedRuntime::GetCachedPtr(made));

    // Allocated directly, this object has not been through CreateInstance. Binding it still works,
    // but logs a message telling the caller to use CreateInstance.
    Ref fresh = ManagedRuntime::NewObjectNoThrow(settings);
    {
        ConsoleCapture log;
        RunAsManaged([&] { forManaged(fresh); });
        EXPECT_NE(std::string::npos, log.Text().find("must be instantiated using the ScriptableObject.CreateInstance"));
    }
    Object* freshNative = ManagedRuntime::GetCachedPtr(fresh);
    ASSERT_NE(nullptr, freshNative);
    // These are not game objects and are not in the fixture's id list, so the test deletes both
    // native halves itself.
    Object::Delete(native);
    Object::Delete(freshNative);
}
} // namespace
