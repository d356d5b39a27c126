// Managed calls and managed exceptions. A managed exception travels as a C++ exception of a
// type private to this file, from the raise to the nearest ozmirt_runtime_invoke, through the
// managed frames between them; it never leaves the kit. Each thread keeps the methods of its
// managed frames, so a raise can record the frames the exception is about to cross.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
constexpr int kMaxRecordedFrames = 256;

struct ManagedThrow
{
    uint32_t handle; // strong GC handle: the exception is not visible to the collector in flight
};

struct FrameStack
{
    // Initialised constantly, so that reaching the thread's stack needs no first-use check.
    OzmirtMethod* methods[kMaxRecordedFrames] = {};
    // Where each frame noted it is (null: nowhere).
    const char* files[kMaxRecordedFrames] = {};
    int32_t lines[kMaxRecordedFrames] = {};
    int depth = 0;    // may exceed kMaxRecordedFrames; deeper frames are not recorded
    int boundary = 0; // depth at the innermost ozmirt_runtime_invoke
    int invokeNesting = 0;
};

thread_local FrameStack t_Frames;

OzmirtUnhandledExceptionHandler s_UnhandledHandler = nullptr;
void* s_UnhandledUserData = nullptr;

struct FrameScope
{
    explicit FrameScope(OzmirtMethod* method)
    {
        FrameStack& frames = t_Frames;
        if (frames.depth < kMaxRecordedFrames)
        {
            frames.methods[frames.depth] = method;
            frames.files[frames.depth] = nullptr;
        }
        ++frames.depth;
    }
    ~FrameScope() { --t_Frames.depth; }
};

OzmirtString* BuildStackTrace()
{
    const FrameStack& frames = t_Frames;
    core::string trace(kMemMono);
    const int top = frames.depth < kMaxRecordedFrames ? frames.depth : kMaxRecordedFrames;
    for (int i = top - 1; i >= frames.boundary; --i)
    {
        OzmirtMethod* method = frames.methods[i];
        OzmirtClass* klass = ozmirt_method_get_class(method);
        const char* nameSpace = ozmirt_class_get_namespace(klass);
        if (nameSpace[0] != '\0')
        {
            trace += nameSpace;
            trace += ".";
        }
        trace += ozmirt_class_get_name(klass);
        trace += ":";
        trace += ozmirt_method_get_name(method);
        trace += " ()\n";
    }
    return ozmirt_string_new_len(trace.c_str(), uint32_t(trace.size()));
}

OzmirtObject* CaughtException(const ManagedThrow& thrown)
{
    OzmirtObject* exception = ozmirt_gchandle_get_target(thrown.handle);
    ozmirt_gchandle_free(thrown.handle);
    return exception;
}

// Raises the managed exception for a call that cannot be made: a wrong call from outside is the
// caller's exception, not a crash inside the method.
[[gnu::cold, gnu::noinline]] void RaiseForRefusedCall(OzmirtMethod* method, void* instance)
{
    if (method->invoker == nullptr)
    {
        char message[512];
        snprintf(message, sizeof(message), "Method %s.%s::%s has no body", method->klass->nameSpace.c_str(),
                 method->klass->name.c_str(), method->name.c_str());
        ozmirt::RaiseManaged("System", "MissingMethodException", message);
    }
    else if (instance == nullptr && (method->flags & kOzmirtMethodAttrStatic) == 0)
        ozmirt::RaiseManaged("System", "NullReferenceException", "An instance method was called without an instance");
    else
        ozmirt::RaiseManaged("System", "ArgumentException", "The method's arguments are missing");
}

// False, with a managed exception raised, when the call cannot be made.
inline bool CheckCall(OzmirtMethod* method, void* instance, void** args)
{
    if (method->invoker != nullptr && (instance != nullptr || (method->flags & kOzmirtMethodAttrStatic) != 0) &&
        (args != nullptr || method->parameters.empty()))
        return true;
    RaiseForRefusedCall(method, instance);
    return false;
}

// Runs call() (which makes the managed call inside its frame) as the outermost managed frame of
// an invoke: an exception raised below is caught here and handed to *exception.
template <typename Call> OzmirtObject* InvokeAtBoundary(OzmirtMethod* method, OzmirtObject** exception, Call call)
{
    if (exception != nullptr)
        *exception = nullptr;
    if (method == nullptr)
    {
        ErrorString("A null managed method cannot be invoked.");
        return nullptr;
    }
    FrameStack& frames = t_Frames;
    const int savedBoundary = frames.boundary;
    frames.boundary = frames.depth;
    ++frames.invokeNesting;
    OzmirtObject* result = nullptr;
    OzmirtObject* caught = nullptr;
    try
    {
        result = call();
    }
    catch (const ManagedThrow& thrown)
    {
        caught = CaughtException(thrown);
    }
    --frames.invokeNesting;
    frames.boundary = savedBoundary;
    if (caught != nullptr)
    {
        if (exception != nullptr)
            *exception = caught;
        return nullptr;
    }
    return result;
}
} // namespace

namespace ozmirt
{
namespace detail
{
// A method's class is initialised before the method first runs (its initialiser excepted).
[[gnu::noinline]] bool InitializeClassFor(OzmirtMethod* method)
{
    if (method->name == ".cctor")
        return true;
    if (OzmirtObject* exception = RunClassInitializer(method->klass))
    {
        ozmirt_raise_exception(exception);
        return false;
    }
    return true;
}

OzmirtObject* CallInFrame(OzmirtMethod* method, void* instance, void** args)
{
    FrameScope frame(method);
    if (!CheckCall(method, instance, args))
        return nullptr;
    if (!ClassInitialized(method->klass) && !InitializeClassFor(method))
        return nullptr;
    return method->invoker(method, instance, args);
}
} // namespace detail

void NoteFrameLocation(const char* file, int32_t line)
{
    FrameStack& frames = t_Frames;
    if (frames.depth > 0 && frames.depth <= kMaxRecordedFrames)
    {
        frames.files[frames.depth - 1] = file;
        frames.lines[frames.depth - 1] = line;
    }
}

namespace detail
{
int CurrentManagedFrames(ManagedFrame* out, int maxFrames)
{
    const FrameStack& frames = t_Frames;
    int count = 0;
    for (int i = (frames.depth < kMaxRecordedFrames ? frames.depth : kMaxRecordedFrames) - 1;
         i >= 0 && count < maxFrames; --i)
        out[count++] = {frames.methods[i], frames.files[i], frames.lines[i]};
    return count;
}
} // namespace detail

void RaiseManaged(const char* nameSpace, const char* name, const char* message)
{
    ozmirt_raise_exception(
        reinterpret_cast<OzmirtObject*>(ozmirt_exception_from_name_msg(ozmirt_get_corlib(), nameSpace, name, message)));
}

OzmirtObject* CallManaged(OzmirtMethod* method, void* instance, void** args)
{
    if (method == nullptr)
    {
        RaiseManaged("System", "NullReferenceException", "A null method was called");
        return nullptr;
    }
    return detail::CallInFrame(method, instance, args);
}

OzmirtObject* CatchManaged(void (*body)(void* context), void* context)
{
    // The frames the exception crossed inside the block have unwound their own records.
    try
    {
        body(context);
    }
    catch (const ManagedThrow& thrown)
    {
        return CaughtException(thrown);
    }
    return nullptr;
}

namespace detail
{
bool HasUnhandledExceptionHook()
{
    return s_UnhandledHandler != nullptr || HasManagedUnhandledExceptionHandlers();
}
} // namespace detail
} // namespace ozmirt

extern "C"
{

    OzmirtObject* ozmirt_runtime_invoke(OzmirtMethod* method, void* instance, void** args, OzmirtObject** exception)
    {
        return InvokeAtBoundary(method, exception, [=] { return ozmirt::detail::CallInFrame(method, instance, args); });
    }

    OzmirtObject* ozmirt_runtime_invoke_unboxed(OzmirtMethod* method, void* instance, void** args,
                                                uint64_t* valueResult, OzmirtObject** exception)
    {
        *valueResult = 0;
        if (method == nullptr || method->unboxedInvoker == nullptr)
            return ozmirt_runtime_invoke(method, instance, args, exception);
        return InvokeAtBoundary(
            method, exception,
            [=]
            {
                FrameScope frame(method);
                if (!CheckCall(method, instance, args) ||
                    (!ozmirt::detail::ClassInitialized(method->klass) && !ozmirt::detail::InitializeClassFor(method)))
                    return static_cast<OzmirtObject*>(nullptr);
                return method->unboxedInvoker(method, instance, args, valueResult);
            });
    }

    void ozmirt_runtime_object_init(OzmirtObject* object, OzmirtObject** exception)
    {
        if (exception != nullptr)
            *exception = nullptr;
        if (object == nullptr)
            return;
        for (OzmirtClass* klass = object->klass; klass != nullptr; klass = klass->parent)
        {
            for (OzmirtMethod* method : klass->methods)
            {
                if (method->name == ".ctor" && method->parameters.empty() &&
                    (method->flags & kOzmirtMethodAttrStatic) == 0)
                {
                    void* instance = klass->isValueType ? ozmirt_object_unbox(object) : object;
                    ozmirt_runtime_invoke(method, instance, nullptr, exception);
                    return;
                }
            }
        }
    }

    OzmirtException* ozmirt_exception_from_name_msg(OzmirtImage* image, const char* nameSpace, const char* name,
                                                    const char* message)
    {
        OzmirtClass* klass = ozmirt_class_from_name(image, nameSpace, name);
        OzmirtClass* base = ozmirt::detail::Corlib().exception;
        if (klass == nullptr || !ozmirt_class_is_subclass_of(klass, base, 0))
        {
            ErrorStringMsg("%s.%s is not an exception class; System.Exception is raised instead.",
                           nameSpace != nullptr ? nameSpace : "", name != nullptr ? name : "");
            klass = base;
        }
        OzmirtException* exception = reinterpret_cast<OzmirtException*>(ozmirt_object_new(klass));
        if (exception != nullptr && message != nullptr)
            exception->message = ozmirt_string_new(message);
        return exception;
    }

    OzmirtException* ozmirt_get_exception_argument_null(const char* parameterName)
    {
        OzmirtClass* klass = ozmirt::detail::Corlib().argumentNullException;
        OzmirtException* exception = reinterpret_cast<OzmirtException*>(ozmirt_object_new(klass));
        if (exception == nullptr)
            return nullptr;
        exception->message = ozmirt_string_new("Value cannot be null.");
        // ArgumentException keeps the parameter name right after the common exception fields.
        OzmirtField* field = ozmirt_class_get_field_from_name(klass->parent, "m_paramName");
        if (field != nullptr)
            *reinterpret_cast<OzmirtString**>(reinterpret_cast<char*>(exception) + field->offset) =
                ozmirt_string_new(parameterName);
        return exception;
    }

    void ozmirt_raise_exception(OzmirtObject* exception)
    {
        if (t_Frames.invokeNesting == 0)
        {
            // Nothing managed is running on this thread: there is no caller to unwind into.
            ErrorStringMsg("A managed exception of class %s was raised outside managed code and is dropped.",
                           exception != nullptr ? exception->klass->name.c_str() : "(null)");
            return;
        }
        if (exception == nullptr)
            exception = reinterpret_cast<OzmirtObject*>(ozmirt_exception_from_name_msg(
                ozmirt_get_corlib(), "System", "NullReferenceException", "A null exception was thrown"));
        OzmirtException* record = reinterpret_cast<OzmirtException*>(exception);
        if (record->stackTrace == nullptr)
            record->stackTrace = BuildStackTrace();
        throw ManagedThrow{ozmirt_gchandle_new(exception, 0)};
    }

    OzmirtString* ozmirt_exception_get_stack_trace(OzmirtObject* exception)
    {
        if (exception == nullptr ||
            !ozmirt_class_is_subclass_of(exception->klass, ozmirt::detail::Corlib().exception, 0))
            return nullptr;
        return reinterpret_cast<OzmirtException*>(exception)->stackTrace;
    }

    OzmirtString* ozmirt_exception_get_message(OzmirtObject* exception)
    {
        if (exception == nullptr ||
            !ozmirt_class_is_subclass_of(exception->klass, ozmirt::detail::Corlib().exception, 0))
            return nullptr;
        return reinterpret_cast<OzmirtException*>(exception)->message;
    }

    void ozmirt_install_unhandled_exception_hook(OzmirtUnhandledExceptionHandler handler, void* userData)
    {
        s_UnhandledHandler = handler;
        s_UnhandledUserData = userData;
    }

    void ozmirt_invoke_unhandled_exception_hook(OzmirtObject* exception)
    {
        if (s_UnhandledHandler != nullptr)
            s_UnhandledHandler(exception, s_UnhandledUserData);
        ozmirt::detail::RaiseUnhandledExceptionEvent(exception);
    }

} // extern "C"
