#pragma once
// Test support: script classes whose methods write their names into a log, declared once per
// process in the image "InitTest.dll" (plus "Unlisted.dll", which no script manager lists), and
// a manager whose tables name them. Main thread.
//
// Classes of "InitTest.dll" (namespace "Tests"): Hooks with the static methods First, Second
// and Third, the static Counted(int) and the instance method Member; Derived (derives from
// Hooks) with nothing of its own. "Unlisted.dll" holds Tests.Hidden with the static Run.

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Player/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <string>
#include <vector>

namespace initializeonloadtest
{
inline std::vector<std::string>*& Log()
{
    static std::vector<std::string>* s_Log = nullptr;
    return s_Log;
}
inline void Write(const char* what)
{
    if (Log() != nullptr)
        Log()->push_back(what);
}
inline void First()
{
    Write("First");
}
inline void Second()
{
    Write("Second");
}
inline void Third()
{
    Write("Third");
}
inline void Counted(int32_t)
{
    Write("Counted");
}
inline void Member(OzmirtObject*)
{
    Write("Member");
}
inline void Run()
{
    Write("Hidden.Run");
}

inline void DeclareScripts()
{
    static bool s_Declared = false;
    if (s_Declared)
        return;
    s_Declared = true;
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    OzmirtClass* object = ozmirt::CorlibClass("System", "Object");
    const int32_t size = static_cast<int32_t>(sizeof(OzmirtObject));
    OzmirtImage* image = ozmirt_image_create("InitTest.dll");
    OzmirtClass* hooks = ozmirt::DeclareClass(image, "Tests", "Hooks", object, size);
    ozmirt::AddStaticMethod<&First>(hooks, "First");
    ozmirt::AddStaticMethod<&Second>(hooks, "Second");
    ozmirt::AddStaticMethod<&Third>(hooks, "Third");
    ozmirt::AddStaticMethod<&Counted>(hooks, "Counted");
    ozmirt::AddInstanceMethod<&Member>(hooks, "Member");
    ozmirt::DeclareClass(image, "Tests", "Derived", hooks, size);
    OzmirtImage* unlisted = ozmirt_image_create("Unlisted.dll");
    OzmirtClass* hidden = ozmirt::DeclareClass(unlisted, "Tests", "Hidden", object, size);
    ozmirt::AddStaticMethod<&Run>(hidden, "Run");
}

// Adds one method entry (and its class entry) naming assembly, namespace, class and method;
// answers the method's index.
inline int32_t AddMethod(RuntimeInitializeOnLoadManager& manager, const char* assembly, const char* nameSpace,
                         const char* className, const char* methodName)
{
    auto indexOf = [](dynamic_array<core::string>& table, const char* name)
    {
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i] == name)
                return static_cast<int32_t>(i);
        table.push_back(core::string(name));
        return static_cast<int32_t>(table.size() - 1);
    };
    RuntimeInitializeOnLoadManager::ClassInfo klass;
    klass.m_AssemblyNameIndex = indexOf(manager.m_AssemblyNames, assembly);
    klass.m_NamespaceIndex = indexOf(manager.m_NamespaceNames, nameSpace);
    klass.m_ClassName = className;
    klass.m_NumOfMethods = 1;
    klass.m_MethodIndex = static_cast<int32_t>(manager.m_ClassMethodInfos.size());
    manager.m_ClassInfos.push_back(klass);
    RuntimeInitializeOnLoadManager::ClassMethodInfo method;
    method.m_ClassIndex = static_cast<int32_t>(manager.m_ClassInfos.size() - 1);
    method.m_MethodName = methodName;
    method.m_OrderNumber = static_cast<int32_t>(manager.m_ClassMethodInfos.size());
    manager.m_ClassMethodInfos.push_back(method);
    return method.m_OrderNumber;
}
} // namespace initializeonloadtest
