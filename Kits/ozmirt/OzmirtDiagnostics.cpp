// Stack traces of managed frames: each managed call made through the runtime records its
// method, and managed code may note its file and line in its own frame, so a trace lists the
// calls with the location where a frame noted one.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"

namespace
{
// Native view of the managed StackFrame. The header comes first so that an object pointer and a
// frame pointer can be cast into each other; the offsets of the other members are handed to the
// runtime when the class is declared, so struct and declaration must change together.
struct StackFrameObject
{
    OzmirtObject header;
    OzmirtMethod* method;
    OzmirtString* fileName;
    // Zero when the frame has no file.
    int32_t line;
};

struct StackTraceObject
{
    OzmirtObject header;
    // A StackFrame array; NewStackTrace fills it with the innermost call first.
    OzmirtArray* frames;
};

OzmirtClass* s_StackFrame = nullptr;
OzmirtClass* s_StackTrace = nullptr;

// Returns null without raising when the object cannot be allocated, which leaves the exception to
// the caller.
StackFrameObject* NewFrame(OzmirtMethod* method, const char* file, int32_t line)
{
    StackFrameObject* frame = reinterpret_cast<StackFrameObject*>(ozmirt_object_new(s_StackFrame));
    if (frame == nullptr)
        return nullptr;
    frame->method = method;
    frame->fileName = file != nullptr ? ozmirt_string_new(file) : nullptr;
    // Entering a managed frame clears its file note but not its line, so a line without a file may
    // be left over from an earlier call at the same depth and is dropped.
    frame->line = file != nullptr ? line : 0;
    return frame;
}

// Takes a null array to mean that the caller's own allocation failed, so one raise covers both
// objects.
OzmirtObject* TraceOf(OzmirtArray* frames)
{
    StackTraceObject* trace = reinterpret_cast<StackTraceObject*>(ozmirt_object_new(s_StackTrace));
    if (trace == nullptr || frames == nullptr)
    {
        ozmirt::RaiseManaged("System", "OutOfMemoryException", "A stack trace could not be allocated");
        return nullptr;
    }
    trace->frames = frames;
    return &trace->header;
}

// The raise throws when managed code is running on the thread; outside it the exception is logged
// and dropped, and the null comes back. Callers therefore still test the result.
StackTraceObject* AsTrace(OzmirtObject* trace)
{
    if (trace == nullptr)
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object");
    return reinterpret_cast<StackTraceObject*>(trace);
}

StackFrameObject* AsFrame(OzmirtObject* frame)
{
    if (frame == nullptr)
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object");
    return reinterpret_cast<StackFrameObject*>(frame);
}
} // namespace

namespace ozmirt
{
namespace detail
{
// Must run before the first frame or trace is allocated, and after the corlib classes used as
// field types exist. StackFrame is declared first because the field of StackTrace is an array of
// it.
void DeclareDiagnosticsClasses(OzmirtImage* corlib)
{
    OzmirtClass* object = Corlib().object;
    s_StackFrame = DeclareClass(corlib, "System.Diagnostics", "StackFrame", object, int32_t(sizeof(StackFrameObject)));
    AddField(s_StackFrame, "methodHandle", TypeOf(Corlib().intPtr), offsetof(StackFrameObject, method),
             kOzmirtFieldAttrPrivate);
    AddField(s_StackFrame, "fileName", TypeOf(Corlib().string), offsetof(StackFrameObject, fileName),
             kOzmirtFieldAttrPrivate);
    AddField(s_StackFrame, "lineNumber", TypeOf(Corlib().int32), offsetof(StackFrameObject, line),
             kOzmirtFieldAttrPrivate);
    s_StackTrace = DeclareClass(corlib, "System.Diagnostics", "StackTrace", object, int32_t(sizeof(StackTraceObject)));
    AddField(s_StackTrace, "frames", TypeOf(ozmirt_array_class_get(s_StackFrame, 1)),
             offsetof(StackTraceObject, frames), kOzmirtFieldAttrPrivate);
}
} // namespace detail

OzmirtClass* StackFrameClass()
{
    return s_StackFrame;
}

// Walks the thread's whole record, across nested invokes, whereas the text trace of an exception
// stops at the innermost invoke.
OzmirtObject* NewStackTrace(int32_t skipFrames, bool needFileInfo)
{
    detail::ManagedFrame frames[detail::kMaxTraceFrames];
    const int count = detail::CurrentManagedFrames(frames, detail::kMaxTraceFrames);
    // With 5 frames recorded, a skip of 2 leaves 3, a skip of 9 leaves an empty trace and a
    // negative skip leaves all 5.
    const int skipped = skipFrames < 0 ? 0 : (skipFrames > count ? count : skipFrames);
    OzmirtArray* array = ozmirt_array_new(s_StackFrame, uint32_t(count - skipped));
    if (array == nullptr)
        return TraceOf(nullptr);
    for (int i = skipped; i < count; ++i)
    {
        StackFrameObject* frame = NewFrame(frames[i].method, needFileInfo ? frames[i].file : nullptr, frames[i].line);
        *static_cast<StackFrameObject**>(ozmirt_array_addr(array, sizeof(void*), uint32_t(i - skipped))) = frame;
    }
    return TraceOf(array);
}

// The trace refers to the given array itself, so later changes to its elements show in the trace.
OzmirtObject* NewStackTraceOf(OzmirtArray* frames)
{
    if (frames == nullptr)
    {
        ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null("frames")));
        return nullptr;
    }
    return TraceOf(frames);
}

OzmirtObject* NewStackFrame(OzmirtMethod* method, const char* file, int32_t line)
{
    StackFrameObject* frame = NewFrame(method, file, line);
    if (frame == nullptr)
        RaiseManaged("System", "OutOfMemoryException", "A stack frame could not be allocated");
    return frame != nullptr ? &frame->header : nullptr;
}

int32_t StackTraceFrameCount(OzmirtObject* trace)
{
    StackTraceObject* t = AsTrace(trace);
    return t != nullptr ? int32_t(ozmirt_array_length(t->frames)) : 0;
}

OzmirtObject* StackTraceGetFrame(OzmirtObject* trace, int32_t index)
{
    StackTraceObject* t = AsTrace(trace);
    if (t == nullptr)
        return nullptr;
    // An index equal to the length is refused too: 3 frames take indexes 0 to 2.
    if (index < 0 || uint32_t(index) >= ozmirt_array_length(t->frames))
    {
        RaiseManaged("System", "IndexOutOfRangeException", "Index was outside the bounds of the array.");
        return nullptr;
    }
    return *static_cast<OzmirtObject**>(ozmirt_array_addr(t->frames, sizeof(void*), uint32_t(index)));
}

OzmirtMethod* StackFrameGetMethod(OzmirtObject* frame)
{
    StackFrameObject* f = AsFrame(frame);
    return f != nullptr ? f->method : nullptr;
}

OzmirtString* StackFrameGetFileName(OzmirtObject* frame)
{
    StackFrameObject* f = AsFrame(frame);
    return f != nullptr ? f->fileName : nullptr;
}

// Gives 0 for a frame without a file, the same answer as for a null frame whose exception was
// dropped.
int32_t StackFrameGetFileLineNumber(OzmirtObject* frame)
{
    StackFrameObject* f = AsFrame(frame);
    return f != nullptr ? f->line : 0;
}
} // namespace ozmirt
