// Class initialisers: a class's static ".cctor" without parameters runs once, before the first
// static method or constructor of the class is called (or when managed code asks for it). A
// failed initialiser leaves the class unusable: every later use raises the same
// TypeInitializationException, whose inner exception is what the initialiser raised.
//
// Initialisers run under one process-wide recursive lock, so a class is never initialised by two
// threads at once and a second thread waits until the first is done. The thread that runs an
// initialiser and reaches its own class again (directly or through another class's initialiser)
// goes on without waiting, seeing the statics as far as they are set.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <cstdio>

namespace
{
struct TypeInitializationExceptionObject
{
    OzmirtException base;
    OzmirtString* typeName;
};

OzmirtMethod* ClassInitializerOf(OzmirtClass* klass)
{
    for (OzmirtMethod* method : klass->methods)
        if (method->name == ".cctor" && method->parameters.empty() && (method->flags & kOzmirtMethodAttrStatic) != 0)
            return method;
    return nullptr;
}

OzmirtObject* MakeTypeInitializationException(OzmirtClass* klass, OzmirtObject* inner)
{
    char* typeName = ozmirt_type_get_name(&klass->byValue);
    char message[600];
    snprintf(message, sizeof(message), "The type initializer for '%s' threw an exception.",
             typeName != nullptr ? typeName : klass->name.c_str());
    OzmirtException* exception =
        ozmirt_exception_from_name_msg(ozmirt_get_corlib(), "System", "TypeInitializationException", message);
    if (exception != nullptr)
    {
        exception->innerException = inner;
        reinterpret_cast<TypeInitializationExceptionObject*>(exception)->typeName = ozmirt_string_new(typeName);
    }
    ozmirt_free(typeName);
    return reinterpret_cast<OzmirtObject*>(exception);
}
} // namespace

namespace ozmirt
{
namespace detail
{
void DeclareClassInitClasses(OzmirtImage* corlib)
{
    OzmirtClass* system = ozmirt_class_from_name(corlib, "System", "SystemException");
    OzmirtClass* klass =
        DeclareClass(corlib, "System", "TypeInitializationException", system,
                     int32_t(sizeof(TypeInitializationExceptionObject)), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    AddField(klass, "_typeName", TypeOf(Corlib().string), offsetof(TypeInitializationExceptionObject, typeName),
             kOzmirtFieldAttrPrivate);
}

OzmirtObject* RunClassInitializer(OzmirtClass* klass)
{
    if (ClassInitialized(klass))
        return nullptr;
    ScopedMutexLock lock(ClassInitLock());
    switch (klass->initState.load(std::memory_order_relaxed))
    {
    case kClassInitDone:
    case kClassInitRunning: // this very thread is running it: the lock is held
        return nullptr;
    case kClassInitFailed:
        return ozmirt_gchandle_get_target(klass->initExceptionHandle);
    default:
        break;
    }
    OzmirtMethod* initializer = ClassInitializerOf(klass);
    if (initializer == nullptr)
    {
        klass->initState.store(kClassInitDone, std::memory_order_release);
        return nullptr;
    }
    klass->initState.store(kClassInitRunning, std::memory_order_relaxed);
    OzmirtObject* raised = nullptr;
    ozmirt_runtime_invoke(initializer, nullptr, nullptr, &raised);
    if (raised == nullptr)
    {
        klass->initState.store(kClassInitDone, std::memory_order_release);
        return nullptr;
    }
    OzmirtObject* exception = MakeTypeInitializationException(klass, raised);
    klass->initExceptionHandle = ozmirt_gchandle_new(exception, 0);
    klass->initState.store(kClassInitFailed, std::memory_order_release);
    return exception;
}
} // namespace detail

void EnsureClassInitialized(OzmirtClass* klass)
{
    if (klass == nullptr)
    {
        RaiseManaged("System", "NullReferenceException", "A null class cannot be initialised");
        return;
    }
    // Asked on every static access: an initialised class answers before any call.
    if (detail::ClassInitialized(klass))
        return;
    if (OzmirtObject* exception = detail::RunClassInitializer(klass))
        ozmirt_raise_exception(exception);
}
} // namespace ozmirt

extern "C"
{

    void ozmirt_runtime_class_init(OzmirtClass* klass, OzmirtObject** exception)
    {
        if (exception != nullptr)
            *exception = nullptr;
        if (klass == nullptr || ozmirt::detail::ClassInitialized(klass))
            return;
        OzmirtObject* raised = ozmirt::detail::RunClassInitializer(klass);
        if (exception != nullptr)
            *exception = raised;
    }

} // extern "C"
