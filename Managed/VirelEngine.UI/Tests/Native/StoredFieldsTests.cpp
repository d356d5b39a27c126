// The event system's stored fields as a scene reads them: the checked read finds each field
// under the former name an older scene stored it with, and a fresh component starts with the
// documented values; renamed control classes are found by their names and by the names older
// scenes' scripts stored.
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/StandaloneInputModule.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Managed/VirelEngine.UI/Tests/Native/EventSystemTestSupport.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using uievents::EventSystemTest;
using VirelEngineUI::StandaloneInputModule;
using VirelEngineUI::UIEventHub;

// What an older scene stored: one field under its former name.
struct FormerModuleField
{
    bool allowActivation = true;
    template <typename T> void Transfer(T& transfer)
    {
        transfer.Transfer(allowActivation, "m_AllowActivationOnMobileDevice");
    }
};
struct FormerHubField
{
    PPtr<GameObject> selected;
    template <typename T> void Transfer(T& transfer) { transfer.Transfer(selected, "m_Selected"); }
};

// What an older scene stored for a control: the selectable's transition and a toggle's state
// under their former names.
struct FormerControlFields
{
    int32_t transition = 3;
    bool isActive = true;
    template <typename T> void Transfer(T& transfer)
    {
        transfer.Transfer(transition, "transition");
        transfer.Transfer(isActive, "m_IsActive");
    }
};
// The selectable's own former field name alone, as any control stored it.
struct FormerSelectableFields
{
    int32_t transition = 3;
    template <typename T> void Transfer(T& transfer) { transfer.Transfer(transition, "transition"); }
};

// Stores the value under the class's name and reads it into the component with the checked read,
// as a script component of a scene whose stored tree differs from the class.
template <typename T> void ReadStored(T& value, OzmirtObject* component)
{
    OzmirtClass* klass = ozmirt_object_get_class(component);
    TypeTree tree;
    {
        TypeTreeTransfer describe(tree, 0);
        describe.TransferRoot(value, ManagedRuntime::GetClassName(klass));
    }
    BlockMemoryCacheWriter writer(kMemSerialization);
    BinaryWriteTransfer write(0);
    write.GetCursor().Open(writer);
    value.Transfer(write);
    write.GetCursor().Finish();
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    writer.CopyTo(bytes.data());
    const uint8_t* blocks[] = {bytes.data()};
    MemoryCacherReadBlocks reader(blocks, bytes.size(), bytes.size());
    CheckedReadTransfer transfer(0);
    transfer.SetupRead(reader, 0, bytes.size(), tree);
    transfer.BeginTransfer("Base", ManagedRuntime::GetClassName(klass), nullptr, true);
    TransferScriptFields(transfer, component, klass, nullptr);
    transfer.EndTransfer();
    transfer.EndRead();
}

class StoredFieldsTest : public EventSystemTest
{
};

TEST_F(StoredFieldsTest, FreshComponentsStartWithTheirDocumentedValues)
{
    ::GameObject* go = MakeGameObject("Hub");
    auto* hub = reinterpret_cast<UIEventHub*>(AddScript(go, UIEventHub::s_Class));
    auto* module = reinterpret_cast<StandaloneInputModule*>(AddScript(go, StandaloneInputModule::s_Class));
    EXPECT_TRUE(hub->m_NavigationEventsEnabled);
    EXPECT_EQ(5, hub->m_DragThreshold);
    EXPECT_TRUE(hub->m_HasFocus);
    EXPECT_EQ(10.0f, module->m_ActionsPerSecond);
    EXPECT_EQ(0.5f, module->m_RepeatDelay);
    EXPECT_FALSE(module->m_ForceModuleActive);
    EXPECT_EQ("Horizontal", VirelEngine::ScriptText::Utf8(module->m_HorizontalAxisName));
}

TEST_F(StoredFieldsTest, FieldsStoredUnderTheirFormerNamesAreRead)
{
    ::GameObject* go = MakeGameObject("Hub");
    ::GameObject* selected = MakeGameObject("Selected");
    auto* hub = reinterpret_cast<UIEventHub*>(AddScript(go, UIEventHub::s_Class));
    auto* module = reinterpret_cast<StandaloneInputModule*>(AddScript(go, StandaloneInputModule::s_Class));
    FormerModuleField oldModule;
    ReadStored(oldModule, &module->header);
    EXPECT_TRUE(module->m_ForceModuleActive);
    FormerHubField oldHub;
    oldHub.selected = PPtr<GameObject>(selected->GetInstanceID());
    ReadStored(oldHub, &hub->header);
    EXPECT_EQ(ManagedGo(selected), hub->m_FirstSelected);
}
TEST_F(StoredFieldsTest, ControlsReadTheSelectablesFieldsUnderTheirFormerNames)
{
    ::GameObject* go = MakeGameObject("Controls");
    auto* button = reinterpret_cast<VirelEngineUI::Button*>(AddScript(go, VirelEngineUI::Button::s_Class));
    auto* toggle = reinterpret_cast<VirelEngineUI::Toggle*>(AddScript(go, VirelEngineUI::Toggle::s_Class));
    ASSERT_NE(nullptr, button);
    ASSERT_NE(nullptr, toggle);
    EXPECT_EQ(VirelEngineUI::kTransitionTint, button->m_Transition);
    EXPECT_FALSE(toggle->m_IsOn);
    FormerControlFields old;
    ReadStored(old, &button->header);
    ReadStored(old, &toggle->header);
    EXPECT_EQ(VirelEngineUI::kTransitionAnimatorTrigger, button->m_Transition);
    EXPECT_EQ(VirelEngineUI::kTransitionAnimatorTrigger, toggle->m_Transition);
    EXPECT_TRUE(toggle->m_IsOn);
}

// The controls' classes carried a prefix once; scripts look them up by their names, and a scene
// stored before the rename names its scripts' classes with the prefix.
TEST_F(StoredFieldsTest, RenamedControlsAreFoundByTheirNamesAndByTheNamesOlderScenesStored)
{
    using VirelEngineUI::kAssembly;
    using VirelEngineUI::kNamespace;
    const struct
    {
        const char* name;
        const char* former;
        OzmirtClass* klass;
    } cases[] = {{"Selectable", "UISelectable", VirelEngineUI::Selectable::s_Class},
                 {"Toggle", "UIToggle", VirelEngineUI::Toggle::s_Class},
                 {"Slider", "UISlider", VirelEngineUI::Slider::s_Class}};
    MonoManager* scripts = GetMonoManagerPtr();
    ASSERT_NE(nullptr, scripts);
    for (const auto& c : cases)
    {
        ASSERT_NE(nullptr, c.klass) << c.name;
        EXPECT_STREQ(c.name, ManagedRuntime::GetClassName(c.klass));
        EXPECT_EQ(c.klass, ManagedRuntime::FindClass(kAssembly, kNamespace, c.name)) << c.name;
        // As a script or a stored script names the assembly, without its extension.
        EXPECT_EQ(c.klass, scripts->FindClass("VirelEngine.UI", kNamespace, c.name)) << c.name;
        const std::string typeName = std::string(kNamespace) + "." + c.name + ", VirelEngine.UI";
        EXPECT_EQ(c.klass, ozmirt_class_from_type_name(typeName.c_str(), nullptr)) << typeName;

        // A stored script under the former name binds to the class once read, and a behaviour
        // of a stored scene using it holds an instance of the class.
        MonoScript* script = Object::Produce<MonoScript>();
        script->Init(c.former, kNamespace, kAssembly);
        script->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(c.klass, script->GetManagedClass()) << c.former;
        EXPECT_EQ(nullptr, scripts->FindClass("VirelEngine.UI", "Other", c.former)) << "only in its own namespace";

        ::GameObject* go = MakeGameObject(c.former);
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        go->AddComponentInternal(behaviour);
        behaviour->SetScript(script->GetInstanceID());
        ASSERT_NE(nullptr, behaviour->GetInstance()) << c.former;
        EXPECT_EQ(c.klass, ozmirt_object_get_class(behaviour->GetInstance())) << c.former;
        FormerSelectableFields old;
        ReadStored(old, behaviour->GetInstance());
        EXPECT_EQ(VirelEngineUI::kTransitionAnimatorTrigger,
                  reinterpret_cast<VirelEngineUI::Selectable*>(behaviour->GetInstance())->m_Transition)
            << c.former;
        ObjectTestSupport::DeleteGameObjectWithComponents(go);
        const auto& registered = scripts->GetScripts();
        if (std::find(registered.begin(), registered.end(), script->GetInstanceID()) == registered.end())
            Object::Delete(script);
    }
    EXPECT_EQ(nullptr, ManagedRuntime::FindClass(kAssembly, kNamespace, "UINoSuchControl"));
}

TEST_F(StoredFieldsTest, TheEventComponentsCarryTheirAddComponentMenuPaths)
{
    const struct
    {
        const char* className;
        const char* path;
    } cases[] = {{"UIEventHub", "Event/Event System"}, {"StandaloneInputModule", "Event/Standalone Input Module"}};
    for (const auto& c : cases)
    {
        std::string path;
        int32_t order = -1;
        ASSERT_TRUE(VirelEngineUI::managed::FindMenuPath(c.className, &path, &order)) << c.className;
        EXPECT_EQ(c.path, path);
        EXPECT_EQ(0, order);
    }
    std::string none;
    int32_t order = 0;
    EXPECT_FALSE(VirelEngineUI::managed::FindMenuPath("NoSuchComponent", &none, &order));
}
} // namespace
