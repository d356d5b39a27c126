// The mouse messages of SendMouseEvents on a real scene: cameras in the camera list, colliders
// under a scripted pointer hit through the camera's raycast, the press, drag, release, enter,
// over and exit messages in their order, the later camera's hit winning, a clearing camera
// emptying the slot, render-texture cameras skipped, and no hits while the GUI used the mouse.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/SendMouseEvents.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/KeyCodeNames.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"
#include "artifacts/generated/common/runtime/BindingsLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Log = std::vector<std::string>;
// Filled by the script handlers and emptied by Take, so each comparison sees only the messages
// since the last one.
Log s_Messages;

// The handlers take no argument, so the message name has to come from the template parameter. The
// owner's name is put in front, giving entries such as "A:Down".
template <const char* const* kName> void Note(OzmirtObject* self)
{
    Object* native = ManagedRuntime::GetCachedPtr(self);
    const std::string owner =
        native != nullptr ? static_cast<MonoBehaviour*>(native)->GetGameObject().GetName() : std::string("?");
    s_Messages.push_back(owner + ":" + *kName);
}

const char* const kDown = "Down";
const char* const kUpAsButton = "UpAsButton";
const char* const kUp = "Up";
const char* const kDrag = "Drag";
const char* const kEnter = "Enter";
const char* const kOver = "Over";
const char* const kExit = "Exit";

OzmirtClass* MouseScript()
{
    // Declared on the first call and reused after that. Later tests attach the same class instead
    // of declaring a second "Listener".
    static OzmirtClass* s_Script = nullptr;
    if (s_Script != nullptr)
        return s_Script;
    OzmirtImage* image = ozmirt_image_create("MouseEventTests.dll");
    s_Script = ozmirt::DeclareClass(image, "MouseTests", "Listener", VirelEngine::MonoBehaviour::s_Class,
                                    ozmirt_class_instance_size(VirelEngine::MonoBehaviour::s_Class));
    // The method name is the one the engine looks for, while the logged name is the short form the
    // tests compare, so OnMouseDown appears as "Down".
    ozmirt::AddInstanceMethod<&Note<&kDown>>(s_Script, "OnMouseDown");
    ozmirt::AddInstanceMethod<&Note<&kUpAsButton>>(s_Script, "OnMouseUpAsButton");
    ozmirt::AddInstanceMethod<&Note<&kUp>>(s_Script, "OnMouseUp");
    ozmirt::AddInstanceMethod<&Note<&kDrag>>(s_Script, "OnMouseDrag");
    ozmirt::AddInstanceMethod<&Note<&kEnter>>(s_Script, "OnMouseEnter");
    ozmirt::AddInstanceMethod<&Note<&kOver>>(s_Script, "OnMouseOver");
    ozmirt::AddInstanceMethod<&Note<&kExit>>(s_Script, "OnMouseExit");
    return s_Script;
}

bool ScreenSize(int& width, int& height)
{
    // A fixed 200 by 100 screen keeps pixel positions independent of any real display. Pass's
    // default pointer, (100, 50), is its centre.
    width = 200;
    height = 100;
    return true;
}

class MouseEvents : public ::testing::Test
{
protected:
    void SetUp() override
    {
        virelenginetest::StartRuntime();
        RegisterAllInternalCalls();
        ManagedRuntime::InstallManagedWrapperHooks();
        ConsoleCapture quiet;
        if (s_Manager == nullptr)
        {
            s_Manager = Object::Produce<MonoManager>();
            dynamic_array<core::string> names(kMemTempAlloc);
            for (const char* name : {kUmbrellaAssembly, kCoreModuleAssembly, kPhysicsModuleAssembly})
                names.push_back(core::string(name));
            s_Manager->SetAssemblyNames(names);
            s_Manager->AwakeFromLoad(kDefaultAwakeFromLoad);
        }
        InstallScriptManagerHooks();
        MouseScript();
        m_Physics = Object::Produce<PhysicsManager>();
        m_Physics->Reset();
        SetManagerInTable(ManagerContext::kPhysicsManager, m_Physics);
        m_Physics->AwakeFromLoad(kDefaultAwakeFromLoad);
        TypeRegistry& registry = *GetTypeRegistry();
        // The type registry outlives a test, so the input classes are registered only when they
        // are not there yet.
        if (registry.FindByPersistentId(InputManager::kPersistentTypeID) == nullptr)
        {
            RegisterInputManagerClasses(registry);
            registry.InitializeRuntimeTypes();
        }
        InputManager::InitializeClass();
        m_Input = Object::Produce<InputManager>();
        // Whatever input manager was in the table is kept and put back by TearDown, as are the
        // screen hooks.
        m_SavedInput = GetManagerFromTable(ManagerContext::kInputManager);
        SetManagerInTable(ManagerContext::kInputManager, m_Input);
        m_SavedScreen = &GetRenderTextureScreenHooks();
        // Static because only its address is handed over, and that address remains in use after
        // SetUp returns.
        static const RenderTextureScreenHooks kTestScreen = {&ScreenSize};
        SetRenderTextureScreenHooks(&kTestScreen);
        m_WasPlaying = IsPlayModeActive();
        SetPlayModeActive(true);
        s_Messages.clear();
    }
    void TearDown() override
    {
        for (size_t i = m_Objects.size(); i-- > 0;)
            if (Object* object = Object::IDToPointer(m_Objects[i]))
                DestroyObjectImmediate(object);
        // The empty pass that follows runs after the objects are gone, so it cannot hit them
        // again. Passing false also releases a button the test left held.
        m_Objects.clear();
        // The static hits go with the objects: one empty pass forgets them.
        Pass(false);
        // The pass above still needs the input and physics managers and the test screen, so these
        // are undone only after it.
        SetPlayModeActive(m_WasPlaying);
        SetRenderTextureScreenHooks(m_SavedScreen);
        SetManagerInTable(ManagerContext::kInputManager, m_SavedInput);
        Object::Delete(m_Input);
        SetManagerInTable(ManagerContext::kPhysicsManager, nullptr);
        Object::Delete(m_Physics);
    }

    Camera& MakeCamera(const char* name, float depth, uint32_t clearFlags)
    {
        GameObject* go = CreateGameObject(name, {"Transform", "Camera"});
        m_Objects.push_back(go->GetInstanceID());
        Camera& camera = *go->QueryComponent<Camera>();
        // Depth decides which camera is handled later, and the clear flags decide what a later
        // camera without a hit does to an earlier camera's hit.
        camera.SetDepth(depth);
        camera.SetClearFlags(clearFlags);
        return camera;
    }
    GameObject& MakeTarget(const char* name, const Vector3f& position)
    {
        GameObject* go = CreateGameObject(name, {"Transform", "BoxCollider"});
        m_Objects.push_back(go->GetInstanceID());
        go->QueryComponent<Transform>()->SetPosition(position);
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        behaviour->SetClass(MouseScript());
        go->AddComponentInternal(behaviour);
        return *go;
    }
    // One frame of the mouse phase with the pointer at (x, y) screen pixels (y up).
    void Pass(bool buttonHeld, float x = 100.0f, float y = 50.0f)
    {
        m_Input->SetMousePosition(x, y);
        // The key state is set only when it changes. A button held over several passes is
        // therefore one press followed by drags, not a new press each time.
        if (buttonHeld != m_Held)
            m_Input->SetKeyState(KeyCodes::kMouse0, buttonHeld);
        m_Held = buttonHeld;
        m_Physics->Simulate(0.02f);
        // Runs as managed code and returns the exception raised, if any, so null means the mouse
        // phase finished normally.
        EXPECT_EQ(nullptr, virelenginetest::RunAsManaged([] { VirelEngine::SendMouseEvents::DoSendMouseEvents(1); }));
        // Ends the input frame after the messages have gone out, so a press or release counts as
        // new in one pass only.
        m_Input->EndFrame();
    }
    static Log Take()
    {
        Log log;
        log.swap(s_Messages);
        return log;
    }

    static MonoManager* s_Manager;
    PhysicsManager* m_Physics = nullptr;
    InputManager* m_Input = nullptr;
    GameManager* m_SavedInput = nullptr;
    const RenderTextureScreenHooks* m_SavedScreen = nullptr;
    std::vector<int32_t> m_Objects;
    bool m_Held = false;
    bool m_WasPlaying = false;
};
MonoManager* MouseEvents::s_Manager = nullptr;

TEST_F(MouseEvents, PressDragAwayAndReleaseReachTheirObjectsInOrder)
{
    MakeCamera("Camera", 0.0f, 1);
    MakeTarget("A", Vector3f(0.0f, 0.0f, 5.0f));
    // At depth 5 a 60-degree view on a 2:1 screen is 5 * tan(30) * 2 = 5.77 wide on each side of
    // the centre. An x of 4 therefore lands at pixel 100 + 100 * 4 / 5.77 = 169.
    MakeTarget("B", Vector3f(4.0f, 0.0f, 5.0f));
    Pass(false);
    EXPECT_EQ((Log{"A:Enter", "A:Over"}), Take());
    Pass(true);
    // The pass with the press sends Down but no Drag yet. Enter is missing because A was already
    // hovered.
    EXPECT_EQ((Log{"A:Down", "A:Over"}), Take());
    // B lies right of A (x 4 at depth 5 is pixel 169 of 200 with a 60-degree view): the pointer
    // moves there with the button held.
    Pass(true, 169.0f, 50.0f);
    // The drag still belongs to the pressed object although the pointer is now over B. The hover
    // then moves, with A's exit ahead of B's enter.
    EXPECT_EQ((Log{"A:Drag", "A:Exit", "B:Enter", "B:Over"}), Take());
    Pass(false, 169.0f, 50.0f);
    // The release goes to A, where the press began, but without UpAsButton because the pointer is
    // over another object. B gets just its usual Over.
    EXPECT_EQ((Log{"A:Up", "B:Over"}), Take());
}

TEST_F(MouseEvents, PressAndReleaseOnOneObjectIsAButton)
{
    MakeCamera("Camera", 0.0f, 1);
    MakeTarget("A", Vector3f(0.0f, 0.0f, 5.0f));
    Pass(false);
    Pass(true);
    Take();
    Pass(false);
    // The pointer never left A, so the release also counts as a click, and UpAsButton comes before
    // Up.
    EXPECT_EQ((Log{"A:UpAsButton", "A:Up", "A:Over"}), Take());
}

TEST_F(MouseEvents, WithoutCamerasTheHoveredObjectIsLeft)
{
    Camera& camera = MakeCamera("Camera", 0.0f, 1);
    MakeTarget("A", Vector3f(0.0f, 0.0f, 5.0f));
    Pass(false);
    Take();
    // No camera in the list; the camera itself lives on, so the last hit is still one.
    camera.SetEnabled(false);
    Pass(false);
    EXPECT_EQ((Log{"A:Exit"}), Take());
    Pass(false);
    // The exit was sent once and the hovered object forgotten, so a further pass has nothing left
    // to report.
    EXPECT_TRUE(Take().empty());
}

TEST_F(MouseEvents, TheLaterCameraDecidesTheSlotByItsHitAndItsClearFlags)
{
    struct Case
    {
        uint32_t laterClearFlags;
        Log messages;
    };
    const Case cases[] = {
        // A depth-only camera that sees nothing leaves the first camera's hit.
        {3, {"A:Enter", "A:Over"}},
        // A camera that clears the screen and sees nothing empties the slot.
        {1, {}},
        {2, {}},
    };
    for (const Case& c : cases)
    {
        MakeCamera("Near", 0.0f, 1);
        Camera& later = MakeCamera("Far", 1.0f, c.laterClearFlags);
        // With an empty culling mask this camera can hit nothing, so only its clear flags decide
        // whether the first camera's hit survives.
        later.SetCullingMask(0);
        MakeTarget("A", Vector3f(0.0f, 0.0f, 5.0f));
        Pass(false);
        EXPECT_EQ(c.messages, Take()) << c.laterClearFlags;
        // Rebuilds the whole fixture between cases, so cameras, targets and hover state start
        // afresh. The last SetUp is matched by the TearDown the framework itself calls.
        TearDown();
        SetUp();
    }
}

TEST_F(MouseEvents, ACameraRenderingIntoATextureIsSkipped)
{
    Camera& camera = MakeCamera("Camera", 0.0f, 1);
    MakeTarget("A", Vector3f(0.0f, 0.0f, 5.0f));
    RenderTexture* texture = Object::Produce<RenderTexture>();
    texture->SetWidth(32);
    texture->SetHeight(32);
    camera.SetTargetTexture(texture);
    Pass(false);
    EXPECT_TRUE(Take().empty());
    // Detached before the texture is deleted, so the camera is not left pointing at it when
    // TearDown destroys the camera.
    camera.SetTargetTexture(nullptr);
    Object::Delete(texture);
}

TEST_F(MouseEvents, APassAfterTheGUIUsedTheMouseFindsNoHits)
{
    MakeCamera("Camera", 0.0f, 1);
    MakeTarget("A", Vector3f(0.0f, 0.0f, 5.0f));
    Pass(false);
    Take();
    EXPECT_EQ(nullptr, virelenginetest::RunAsManaged([] { VirelEngine::SendMouseEvents::SetMouseMoved(); }));
    Pass(false);
    // The pointer has not moved, yet A is left, because the flag set above hides all hits. It
    // lasts for one pass: the next one enters A again.
    EXPECT_EQ((Log{"A:Exit"}), Take());
    Pass(false);
    EXPECT_EQ((Log{"A:Enter", "A:Over"}), Take());
}
} // namespace
