/*
 * Starts the managed runtime on demand and lets native test code call managed methods, build
 * arrays and read strings and exceptions. Calls end in the runtime's invoke functions, which hand
 * a managed exception back as a value instead of letting it unwind through the test. RunAsManaged
 * goes the other way and wraps a native body in a small managed method declared on first use.
 */
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <gtest/gtest.h>

#include <vector>

namespace virelenginetest
{
namespace
{
// The wrapped method takes no parameters, so the body to run is passed through this pointer. It is
// set only for the duration of a RunAsManaged call.
const std::function<void()>* s_Body = nullptr;

void RunBody()
{
    (*s_Body)();
}
} // namespace

OzmirtObject* RunAsManaged(const std::function<void()>& body)
{
    static OzmirtMethod* s_Boundary = nullptr;
    if (s_Boundary == nullptr)
    {
        StartRuntime();
        OzmirtImage* image = ozmirt_image_create("ManagedBoundary.dll");
        OzmirtClass* klass = ozmirt::DeclareClass(image, "ManagedBoundary", "Boundary",
                                                  ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
        s_Boundary = ozmirt::AddStaticMethod<&RunBody>(klass, "Run");
    }
    // The earlier body is put back afterwards, so calls may nest: while body A runs body B the
    // pointer is B, then A again, and null once the outermost call is done.
    const std::function<void()>* outer = s_Body;
    s_Body = &body;
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(s_Boundary, nullptr, nullptr, &exception);
    s_Body = outer;
    return exception;
}

void StartRuntime()
{
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
}

OzmirtClass* CoreClass(const char* nameSpace, const char* name)
{
    StartRuntime();
    OzmirtClass* klass = ozmirt_class_from_name(ozmirt_image_loaded(kCoreModuleAssembly), nameSpace, name);
    EXPECT_NE(nullptr, klass) << nameSpace << "." << name;
    return klass;
}

// Looks at names and parameter counts only, so of two overloads with equal counts the first one
// listed is returned.
OzmirtMethod* FindMethod(OzmirtClass* klass, const char* name, int parameterCount)
{
    void* iterator = nullptr;
    while (OzmirtMethod* method = ozmirt_class_get_methods(klass, &iterator))
    {
        if (std::string(ozmirt_method_get_name(method)) == name &&
            int(ozmirt_method_get_param_count(method)) == parameterCount)
            return method;
    }
    return nullptr;
}

// A null method fails the test but still gives a zeroed result, so the caller can read it without
// crashing. Reference arguments are passed as the object itself, values as the address of the
// value. The list is copied because its elements are constant, and an empty one is passed as null.
CallResult Call(OzmirtMethod* method, void* instance, std::initializer_list<void*> arguments)
{
    CallResult result = {};
    EXPECT_NE(nullptr, method);
    if (method == nullptr)
        return result;
    std::vector<void*> args(arguments);
    result.reference = ozmirt_runtime_invoke_unboxed(method, instance, args.empty() ? nullptr : args.data(),
                                                     &result.value, &result.exception);
    return result;
}

// The number of arguments selects the method, so a null argument must still be listed: {nullptr}
// looks for one parameter, {} for none.
CallResult Call(OzmirtClass* klass, const char* name, void* instance, std::initializer_list<void*> arguments)
{
    OzmirtMethod* method = FindMethod(klass, name, int(arguments.size()));
    EXPECT_NE(nullptr, method) << name << " with " << arguments.size() << " parameters";
    return Call(method, instance, arguments);
}

void AddStandIns(std::initializer_list<StandIn> standIns)
{
    StartRuntime();
    for (const StandIn& standIn : standIns)
        ozmirt_add_internal_call(standIn.signature, standIn.function);
}

// Each slot holds one object reference, hence the pointer-sized element; the objects are stored
// without checking them against the element class.
OzmirtArray* ArrayOf(OzmirtClass* elementClass, std::initializer_list<OzmirtObject*> objects)
{
    OzmirtArray* array = ozmirt_array_new(elementClass, uint32_t(objects.size()));
    uint32_t i = 0;
    for (OzmirtObject* object : objects)
        *static_cast<OzmirtObject**>(ozmirt_array_addr(array, sizeof(void*), i++)) = object;
    return array;
}

std::string ClassNameOf(OzmirtObject* object)
{
    if (object == nullptr)
        return std::string();
    OzmirtClass* klass = ozmirt_object_get_class(object);
    const std::string nameSpace = ozmirt_class_get_namespace(klass);
    return nameSpace.empty() ? std::string(ozmirt_class_get_name(klass))
                             : nameSpace + "." + ozmirt_class_get_name(klass);
}

// The size is passed along with the characters, so a text with a zero character inside is not cut
// short.
std::string Utf8(OzmirtString* string)
{
    if (string == nullptr)
        return std::string();
    const core::string text = ManagedRuntime::StringToEngineString(string);
    return std::string(text.c_str(), text.size());
}

std::string MessageOf(OzmirtObject* exception)
{
    return exception != nullptr ? Utf8(ozmirt_exception_get_message(exception)) : std::string();
}
} // namespace virelenginetest
