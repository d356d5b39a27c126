#pragma once
// What the script-field tests share beyond the assemblies: managed objects and arrays seen
// through the layouts of ScriptFieldTestAssembly.h, core-library classes by name, strings as
// text, and native engine objects with managed wrappers that a test owns. Main thread, like the
// fixture.

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestAssembly.h"

#include <string>
#include <vector>

namespace scriptfieldtest
{
template <typename T> T* As(OzmirtObject* object)
{
    return reinterpret_cast<T*>(object);
}

template <typename T> T& ElementAt(OzmirtArray* array, int index)
{
    return *static_cast<T*>(ManagedRuntime::GetArrayElementAddress(array, index, int(sizeof(T))));
}

template <typename T> T* Elements(OzmirtArray* array)
{
    return &ElementAt<T>(array, 0);
}

inline OzmirtClass* Corlib(const char* name)
{
    return ozmirt::CorlibClass("System", name);
}

// The type of a one-dimensional array of the element class.
inline OzmirtType* ArrayTypeOf(OzmirtClass* element)
{
    return ozmirt::TypeOf(ozmirt_array_class_get(element, 1));
}

// The string's characters, or "<null>" for a null string.
inline std::string Text(OzmirtString* string)
{
    if (string == nullptr)
        return "<null>";
    const core::string text = ManagedRuntime::StringToEngineString(string);
    return std::string(text.c_str(), text.size());
}
// Native game objects with managed VirelEngine.Object wrappers, deleted with the holder (or
// earlier, by Delete and Clear). Get() must have run and the type registry must be prepared.
class TestEngineObjects
{
public:
    TestEngineObjects() = default;
    TestEngineObjects(const TestEngineObjects&) = delete;
    TestEngineObjects& operator=(const TestEngineObjects&) = delete;
    ~TestEngineObjects() { Clear(); }

    // A new native object under the requested instance id (0: a fresh one) and its wrapper; the
    // id it got goes to instanceId when given.
    ManagedObject* New(int32_t requestedId = 0, int32_t* instanceId = nullptr)
    {
        GameObject* native = Object::Produce<GameObject>(requestedId);
        m_Natives.push_back(native);
        if (instanceId != nullptr)
            *instanceId = native->GetInstanceID();
        return As<ManagedObject>(WrapNativeObject(native, Get().core.object));
    }

    // Deletes the native object of the id, leaving its wrapper without one.
    void Delete(int32_t instanceId)
    {
        for (Object*& object : m_Natives)
        {
            if (object != nullptr && object->GetInstanceID() == instanceId)
            {
                Object::Delete(object);
                object = nullptr;
            }
        }
    }

    void Clear()
    {
        for (Object* object : m_Natives)
            if (object != nullptr)
                Object::Delete(object);
        m_Natives.clear();
    }

private:
    std::vector<Object*> m_Natives;
};
} // namespace scriptfieldtest
