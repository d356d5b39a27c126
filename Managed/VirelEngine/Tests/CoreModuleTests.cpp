/*
 * Checks that the managed core module is in place once the runtime has started, and that the
 * native side and the script classes agree about it. Classes are looked up by name and compared
 * with the declared class pointers, a native pointer is written through the bridge and read from
 * the script object, and the class cache is built while the console is captured. Each test starts
 * the runtime itself, so none depends on another having run. Failures inside the module show up as
 * console text, which two of the tests search.
 */
#include "Managed/VirelEngine/CoreModule.h"

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Object.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <gtest/gtest.h>

namespace
{
// The runtime's start declared the image: the bridge finds the engine's Object by name, and the
// native pointer it writes into a wrapper is the script object's m_NativeObject.
TEST(CoreModule, IsDeclaredWhenTheRuntimeStartsAndSharesTheNativePointerWithTheBridge)
{
    virelenginetest::StartRuntime();
    ScriptingClassPtr klass = ManagedRuntime::FindClass(kCoreModuleAssembly, "VirelEngine", "Object");
    ASSERT_NE(nullptr, klass);
    EXPECT_EQ(VirelEngine::Object::s_Class, klass);
    EXPECT_EQ(ozmirt_class_get_parent(klass), ozmirt_class_from_name(ozmirt_get_corlib(), "System", "Object"));

    OzmirtObject* managed = ozmirt_object_new(klass);
    ASSERT_NE(nullptr, managed);
    // Only the address of this buffer matters; the test never reads it as a native object.
    alignas(16) static char s_NativeStandIn[64];
    ::Object* native = reinterpret_cast<::Object*>(s_NativeStandIn);
    ManagedRuntime::SetCachedPtr(managed, native);
    EXPECT_EQ(static_cast<void*>(native), reinterpret_cast<VirelEngine::Object*>(managed)->m_NativeObject);
    // Clearing the field from the script side and reading it through the bridge covers the other
    // direction: both use the same storage, not two copies.
    reinterpret_cast<VirelEngine::Object*>(managed)->m_NativeObject = nullptr;
    EXPECT_EQ(nullptr, ManagedRuntime::GetCachedPtr(managed));
}

// Every class and method the engine requires of the core module is there, so building its cache
// logs nothing; the classes that carry no members of their own have their expected bases.
TEST(CoreModule, HoldsEveryRequiredEntryOfTheEnginesClassCache)
{
    virelenginetest::StartRuntime();
    // Capturing starts after the runtime's start and before the build, so the text searched below
    // comes from this build of the cache.
    ConsoleCapture console;
    BuildCoreModuleClassCache();
    EXPECT_EQ(std::string::npos, console.Text().find("Unable to find")) << console.Text();

    const CoreModuleClassCache* cache = GetCoreModuleClassCache();
    ScriptingClassPtr attribute = ozmirt_class_from_name(ozmirt_get_corlib(), "System", "Attribute");
    struct Row
    {
        const char* entry;
        ScriptingClassPtr klass;
        ScriptingClassPtr base;
    };
    // An entry is paired with the base it must derive from: the request classes with the cache's
    // own AsyncOperation, and ScriptPlayableOutput with System.ValueType because it is a struct.
    const Row rows[] = {
        {"AssemblyIsEditorAssembly", cache->m_AssemblyIsEditorAssembly, attribute},
        {"ContextMenu", cache->m_ContextMenu, attribute},
        {"SerializePrivateVariables", cache->m_SerializePrivateVariables, attribute},
        {"Collections.ReadOnlyAttribute", cache->m_ReadOnlyAttribute, attribute},
        {"Collections.NativeContainerAttribute", cache->m_NativeContainerAttribute, attribute},
        {"ResourceRequest", cache->m_ResourceRequest, cache->m_AsyncOperation},
        {"AssetBundleRequest", cache->m_AssetBundleRequest, cache->m_AsyncOperation},
        {"AssetBundleCreateRequest", cache->m_AssetBundleCreateRequest, cache->m_AsyncOperation},
        {"FailedToLoadScriptObject", cache->m_FailedToLoadScriptObject, cache->m_Object},
        {"ScriptPlayableOutput", cache->m_ScriptPlayableOutput,
         ozmirt_class_from_name(ozmirt_get_corlib(), "System", "ValueType")},
    };
    for (const Row& row : rows)
    {
        // Both pointers are checked before the subclass test, so a missing class is reported by
        // its entry name.
        ASSERT_NE(nullptr, row.klass) << row.entry;
        ASSERT_NE(nullptr, row.base) << row.entry;
        EXPECT_TRUE(ManagedRuntime::IsSubclassOf(row.klass, row.base)) << row.entry;
    }
}

TEST(CoreModule, ASecondDeclarationIsRefusedAndKeepsTheClasses)
{
    virelenginetest::StartRuntime();
    OzmirtClass* before = VirelEngine::Object::s_Class;
    ConsoleCapture console;
    // The image exists since the start, so this call must log the refusal and return before it
    // replaces any class pointer. A new Object class would part the engine's cached classes from
    // the declared ones.
    DeclareCoreModule();
    EXPECT_NE(std::string::npos, console.Text().find("The image 'VirelEngine.CoreModule.dll' exists already"));
    EXPECT_EQ(before, VirelEngine::Object::s_Class);
    EXPECT_EQ(before, ManagedRuntime::FindClass(kCoreModuleAssembly, "VirelEngine", "Object"));
}
} // namespace
