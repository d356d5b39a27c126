#pragma once
// The core library's services for managed code (C++ written against the runtime): class
// initialisers, reflection, delegates, formatting and the string builder, attributes, stack
// traces, weak references, GUIDs, generic instances, streams, the unhandled-exception event, a
// first-in first-out queue and the threading classes (thread ids, monitors, manual-reset events,
// synchronisation contexts).
// Every function here is called from managed code, that is under a managed-call boundary
// (ozmirt_runtime_invoke); failures raise managed exceptions of the core library, with the
// class library's own message texts, and the function then returns null, false or zero.

#include "Kits/ozmirt/ozmirt.h"

#include <initializer_list>

namespace ozmirt
{
// Runs the class's initialiser (its static ".cctor" without parameters) unless it has run.
// Calling any method of the class through the runtime (ozmirt_runtime_invoke, CallManaged)
// does this first; managed code calls it itself before it touches the class's static fields.
// An initialiser that raised makes this raise System.TypeInitializationException ("The type
// initializer for 'Namespace.Class' threw an exception.", the initialiser's exception inside)
// now and on every later call; the initialiser never runs again.
void EnsureClassInitialized(OzmirtClass* klass);

// Reflection. GetMethod is ozmirt_class_get_method_by_signature raising
// System.Reflection.AmbiguousMatchException ("Ambiguous match found.") where no method fits
// best, and ArgumentNullException for a null class or name. GetType looks a type name up as
// ozmirt_class_from_type_name does; a miss gives null, or with throwOnError raises
// System.TypeLoadException; a null name raises ArgumentNullException.
OzmirtMethod* GetMethod(OzmirtClass* klass, const char* name, uint32_t bindingFlags, OzmirtType* const* parameterTypes,
                        int32_t parameterCount);
OzmirtClass* GetType(OzmirtString* typeName, bool throwOnError, OzmirtImage* callingImage);
// Type.GetField: the field of that name visible under the binding flags (instance and static,
// public and non-public as asked; base classes' instance fields, their statics only with
// FlattenHierarchy, never their private ones); null when none. ArgumentNullException for a null
// class or name. GetFieldValue is FieldInfo.GetValue: the field's value in the instance (the
// class's static data for a static field, whose class initialiser runs first), boxed for a value
// type; ArgumentException for an instance field without a target or with one of another class.
OzmirtField* GetField(OzmirtClass* klass, const char* name, uint32_t bindingFlags);
OzmirtObject* GetFieldValue(OzmirtField* field, OzmirtObject* instance);

// Delegates. A delegate class derives from System.MulticastDelegate; DeclareDelegate makes one
// whose "Invoke" (result and parameter types given) calls the delegate. A delegate binds a
// method to a target (null for a static method) and never changes: combining and removing
// make new delegates. A combination calls its members in the order they were combined; an
// exception from one stops the rest. The result of a call is the last member's.
OzmirtClass* DeclareDelegate(OzmirtImage* image, const char* nameSpace, const char* name, OzmirtType* returnType,
                             std::initializer_list<OzmirtType*> parameters, OzmirtClass* declaringClass = nullptr);
// The asynchronous members every delegate class has (DeclareDelegate adds them; a delegate
// class declared otherwise adds them with this): BeginInvoke (Invoke's parameters, then a
// System.AsyncCallback and a state object) starts the call on a thread of its own, attached to
// the runtime, and answers a System.IAsyncResult (IsCompleted, AsyncState); the thread calls
// the callback, when one was given, with it once the call returned. EndInvoke (the
// IAsyncResult) waits for the call and answers its result, or raises the exception the call
// raised; ArgumentNullException for null, InvalidOperationException for the result of another
// delegate or a second EndInvoke. An exception of the callback is logged and dropped.
void AddAsyncInvokeMembers(OzmirtClass* delegateClass, OzmirtType* returnType, OzmirtType* const* parameters,
                           size_t parameterCount);
// Binds the method: an instance method to a target of its class (a virtual one to the target's
// override), a static one without target. ArgumentNullException for a null class or method;
// ArgumentException when the class is no delegate class ("Type must derive from Delegate.") or
// when the method's parameters, result or target do not fit the delegate's "Invoke" ("Cannot
// bind to the target method because its signature or security transparency is not compatible
// with that of the delegate type."). Parameters must match exactly, or for references take a
// base class of what the delegate passes.
OzmirtObject* CreateDelegate(OzmirtClass* delegateClass, OzmirtObject* target, OzmirtMethod* method);
// a then b; null when both are null, the other when one is. ArgumentException ("Delegates must
// be of the same type.") for delegates of two classes.
OzmirtObject* DelegateCombine(OzmirtObject* a, OzmirtObject* b);
// source without the last run of its members equal to value's members (same class, target
// and method); source itself when there is none; null when nothing is left.
OzmirtObject* DelegateRemove(OzmirtObject* source, OzmirtObject* value);
bool DelegateEquals(OzmirtObject* a, OzmirtObject* b);
// The target and method of the delegate (of its last member for a combination).
OzmirtObject* DelegateGetTarget(OzmirtObject* d);
OzmirtMethod* DelegateGetMethod(OzmirtObject* d);
// A new System.Delegate[] of the members, in call order.
OzmirtArray* DelegateGetInvocationList(OzmirtObject* d);
// Calls every member with the arguments (as ozmirt_runtime_invoke takes them); a null
// delegate raises NullReferenceException.
OzmirtObject* InvokeDelegate(OzmirtObject* d, void** args);
// The class library's atomic exchange: stores value when *location is comparand; returns what
// *location held.
OzmirtObject* CompareExchangeReference(OzmirtObject** location, OzmirtObject* value, OzmirtObject* comparand);
// Adds value to (removes it from) the delegate held in *field: combines with a snapshot of the
// field and publishes with a compare-and-swap against that snapshot, again until no other
// writer came between, so concurrent updates lose nothing. A result that is not of fieldClass
// (null: any) raises InvalidCastException and leaves the field.
void AddToDelegateField(OzmirtObject** field, OzmirtObject* value, OzmirtClass* fieldClass);
void RemoveFromDelegateField(OzmirtObject** field, OzmirtObject* value, OzmirtClass* fieldClass);

// Composite formatting in the invariant culture, as the class library's String.Format: items
// "{index[,alignment][:format]}" ("{{" and "}}" are braces); a null argument gives "", a string
// itself, numbers their standard formats (D, E, F, G, N, P, R, X, default G: 15 digits for
// double, 7 for float, rounded half away from zero on those digits) or a plain custom form
// ("0.00", "#,##0"), an enum the name of its static field holding the value (else the number),
// bool "True"/"False", any other object its ToString(format, provider) when a format is given
// and it has one, else its ToString(), else its class's full name. A malformed format raises
// FormatException ("Input string was not in a correct format."), an index past the arguments
// FormatException ("Index (zero based) must be greater than or equal to zero and less than the
// size of the argument list."), a specifier the value does not take FormatException ("Format
// specifier was invalid."), a null format or argument array ArgumentNullException.
OzmirtString* FormatString(OzmirtString* format, OzmirtArray* args);
// The text of one value as a formatting item with that format (null: none) gives it.
OzmirtString* ObjectToString(OzmirtObject* value, OzmirtString* format);

// System.Text.StringBuilder. A negative capacity raises ArgumentOutOfRangeException; a null
// builder NullReferenceException. Appending null appends nothing; AppendFormat appends nothing
// when the format is bad.
OzmirtObject* StringBuilderNew(int32_t capacity);
void StringBuilderAppend(OzmirtObject* builder, OzmirtString* text);
void StringBuilderAppendUtf8(OzmirtObject* builder, const char* text);
void StringBuilderAppendChar(OzmirtObject* builder, uint16_t c);
void StringBuilderAppendFormat(OzmirtObject* builder, OzmirtString* format, OzmirtArray* args);
int32_t StringBuilderLength(OzmirtObject* builder);
OzmirtString* StringBuilderToString(OzmirtObject* builder);

// Attributes of classes. AddAttributeInstance declares an attribute of the class and returns
// its instance for the declarer to fill (the work of its constructor); AddAttribute
// (OzmirtDeclare.h) declares one without data. An attribute class is inherited and allows one
// instance per class unless SetAttributeUsage says otherwise. GetCustomAttributes gives a new
// array (of attributeClass[]) of new attribute objects, copies of the declared ones, whose class
// is attributeClass or derives from it: the class's own, then with inherit those of its bases,
// nearest first, leaving out attribute classes not inherited and, where a more derived class
// gave one, those that allow one instance. ArgumentNullException for a null class or attribute
// class.
OzmirtObject* AddAttributeInstance(OzmirtClass* klass, OzmirtClass* attributeClass);
// System.ObsoleteAttribute (not inherited): its Message and IsError. MarkObsolete declares one
// on the class with the message (UTF-8); null when the class is null.
struct ObsoleteAttributeObject
{
    OzmirtObject header;
    OzmirtString* message;
    bool error;
};
ObsoleteAttributeObject* MarkObsolete(OzmirtClass* klass, const char* message, bool error);
void SetAttributeUsage(OzmirtClass* attributeClass, bool allowMultiple, bool inherited);
OzmirtArray* GetCustomAttributes(OzmirtClass* klass, OzmirtClass* attributeClass, bool inherit);
bool IsDefined(OzmirtClass* klass, OzmirtClass* attributeClass, bool inherit);

// Stack traces: System.Diagnostics.StackTrace, a list of System.Diagnostics.StackFrame. A
// managed frame is a method called through the runtime (ozmirt_runtime_invoke, CallManaged,
// delegates); managed code notes in its own frame the file and line it is at with
// OZMIRT_FRAME_LOCATION() (or NoteFrameLocation; the file text must outlive the frame), and a
// frame that noted none has no file. NewStackTrace gives the calling thread's frames, innermost
// first, without the skipFrames innermost ones; files and lines only with needFileInfo.
// NewStackTraceOf makes a trace of the frames given (a StackFrame[]); NewStackFrame makes a
// frame (method may be null, file null for none). A null trace or frame raises
// NullReferenceException, an index outside the frames IndexOutOfRangeException.
void NoteFrameLocation(const char* file, int32_t line);
#define OZMIRT_FRAME_LOCATION() ::ozmirt::NoteFrameLocation(__FILE__, __LINE__)
OzmirtObject* NewStackTrace(int32_t skipFrames, bool needFileInfo);
OzmirtObject* NewStackTraceOf(OzmirtArray* frames);
OzmirtObject* NewStackFrame(OzmirtMethod* method, const char* file, int32_t line);
OzmirtClass* StackFrameClass();
int32_t StackTraceFrameCount(OzmirtObject* trace);
OzmirtObject* StackTraceGetFrame(OzmirtObject* trace, int32_t index);
OzmirtMethod* StackFrameGetMethod(OzmirtObject* frame);
OzmirtString* StackFrameGetFileName(OzmirtObject* frame);
int32_t StackFrameGetFileLineNumber(OzmirtObject* frame);

// System.WeakReference: its target reads null once the collector found it unreachable; the
// weak handle inside is freed by the reference's Finalize. A null reference raises
// NullReferenceException.
OzmirtObject* WeakReferenceNew(OzmirtObject* target, bool trackResurrection);
OzmirtObject* WeakReferenceGetTarget(OzmirtObject* weakReference);
bool WeakReferenceIsAlive(OzmirtObject* weakReference);
void WeakReferenceSetTarget(OzmirtObject* weakReference, OzmirtObject* target);

// System.Guid: a value type of these fields; boxed, its ToString gives the "D" form.
struct Guid
{
    int32_t a;
    int16_t b;
    int16_t c;
    uint8_t d[8];
    static OzmirtClass* s_Class;
};
// The class library's text forms, blanks around them allowed: 32 hexadecimal digits ("N"), with
// dashes after the 8th, 12th, 16th and 20th ("D"), and "D" in braces ("B") or parentheses
// ("P"). TryParseGuid gives false (and the empty GUID) for anything else or null; ParseGuid
// raises FormatException ("Guid should contain 32 digits with 4 dashes
// (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx).") or, for null, ArgumentNullException.
bool TryParseGuid(OzmirtString* text, Guid* result);
Guid ParseGuid(OzmirtString* text);
// The "D" form in lower case: "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
OzmirtString* GuidToString(const Guid& guid);
bool GuidEquals(const Guid& a, const Guid& b);

// Run-time generic instances. GenericParameter gives the type standing for a definition's type
// parameter (by index; the arity is the number after the "`" of its name), for the definition's
// member declarations, and GenericParameterArray the one-dimensional array of it (object[] on the
// definition itself). MakeGenericType gives the instance over the argument classes, made once:
// over reference types only it is made from the definition, its field, parameter and result
// types with the arguments put in, sharing the definition's method bodies (which work on object
// references); with a value type it must have been declared with DeclareGenericInstance (with
// its own members) and raises NotSupportedException otherwise. ArgumentException for a wrong
// number of arguments, InvalidOperationException for a class that is no definition,
// ArgumentNullException for null. ozmirt_class_make_generic gives null for all of these.
OzmirtType* GenericParameter(OzmirtClass* definition, int32_t index);
OzmirtType* GenericParameterArray(OzmirtClass* definition, int32_t index);
OzmirtClass* DeclareGenericInstance(OzmirtClass* definition, std::initializer_list<OzmirtClass*> arguments,
                                    int32_t instanceSize);
OzmirtClass* MakeGenericType(OzmirtClass* definition, OzmirtClass* const* arguments, int32_t count);
// A new object of the constructor's class, constructed with the arguments; an exception of the
// constructor arrives inside System.Reflection.TargetInvocationException ("Exception has been
// thrown by the target of an invocation.").
OzmirtObject* ConstructObject(OzmirtMethod* constructor, void** args);

// Streams: System.IO.Stream is abstract; a subclass gives its operations as virtual methods of
// the same names ("get_CanRead", "get_CanSeek", "get_CanWrite", "get_Length", "get_Position",
// "Read", "Write", "Seek"), which these call. An operation the stream does not give raises
// MissingMethodException, a null stream NullReferenceException. System.IO.MemoryStream over
// buffer (readable and seekable; writable when asked, never growing) or, with a null buffer, an
// empty one that grows; its errors are the class library's (ArgumentNullException,
// ArgumentOutOfRangeException, ArgumentException, NotSupportedException, IOException).
enum SeekOrigin : int32_t
{
    kSeekBegin = 0,
    kSeekCurrent = 1,
    kSeekEnd = 2,
};
OzmirtClass* StreamClass();
OzmirtObject* MemoryStreamNew(OzmirtArray* buffer, bool writable);
bool StreamCanRead(OzmirtObject* stream);
bool StreamCanSeek(OzmirtObject* stream);
bool StreamCanWrite(OzmirtObject* stream);
int64_t StreamLength(OzmirtObject* stream);
int64_t StreamPosition(OzmirtObject* stream);
int32_t StreamRead(OzmirtObject* stream, OzmirtArray* buffer, int32_t offset, int32_t count);
void StreamWrite(OzmirtObject* stream, OzmirtArray* buffer, int32_t offset, int32_t count);
int64_t StreamSeek(OzmirtObject* stream, int64_t offset, int32_t origin);

// The domain's unhandled-exception event. Handlers are delegates of
// System.UnhandledExceptionEventHandler (void (object sender, UnhandledExceptionEventArgs));
// each exception the embedder reports with ozmirt_invoke_unhandled_exception_hook reaches them,
// after the native hook, with a null sender and arguments whose exception object is the
// exception (IsTerminating false: the runtime goes on). An exception escaping a handler is
// logged and dropped. Adding and removing are safe against each other from any thread.
OzmirtClass* UnhandledExceptionEventHandlerClass();
void AddUnhandledExceptionHandler(OzmirtObject* handler);
void RemoveUnhandledExceptionHandler(OzmirtObject* handler);
OzmirtObject* UnhandledExceptionEventArgsGetException(OzmirtObject* args);
bool UnhandledExceptionEventArgsIsTerminating(OzmirtObject* args);

// System.IO.TextWriter, abstract: a subclass gives Write(char) and may give Write(string) (by
// default its characters one by one, nothing for null), WriteLine() (by default Write of "\n")
// and WriteLine(string) (by default Write of the text, then WriteLine()); calls among them go to
// the writer's overrides. System.Console's Write(char), Write(string), WriteLine() and
// WriteLine(string) call those of its current writer, at first one writing UTF-8 to standard
// output (flushed after each write). ConsoleSetOut makes the writer current for every thread;
// null raises ArgumentNullException, an object that is no TextWriter InvalidCastException.
OzmirtClass* TextWriterClass();
OzmirtObject* ConsoleGetOut();
void ConsoleSetOut(OzmirtObject* writer);

// System.Collections.Generic.Queue`1: first in, first out, over an array that doubles when full
// (to at least 4). QueueClassOf gives the instance over the element class, made once: over a
// reference class as MakeGenericType makes it, over a value type declared here with the
// queue's layout (its elements copied by value, references inside them kept alive by the
// array). A queue is not safe for use from two threads at once: its user locks around it. A
// negative capacity raises ArgumentOutOfRangeException, a null queue NullReferenceException,
// a null element class ArgumentNullException; an item is the address of the element's value
// (for a reference element, the address of the reference).
OzmirtClass* QueueDefinition();
OzmirtClass* QueueClassOf(OzmirtClass* elementClass);
OzmirtObject* QueueNew(OzmirtClass* elementClass, int32_t capacity);
void QueueEnqueue(OzmirtObject* queue, const void* item);
// Copies the head into *item, clears its slot and removes it; false (nothing copied) when empty.
bool QueueTryDequeue(OzmirtObject* queue, void* item);
// QueueTryDequeue raising InvalidOperationException ("Queue empty.") when empty.
void QueueDequeue(OzmirtObject* queue, void* item);
int32_t QueueCount(OzmirtObject* queue);
int32_t QueueCapacity(OzmirtObject* queue);

// System.Threading.Thread.CurrentThread.ManagedThreadId: a number of the calling thread, given
// on first use, never 0 and never given to another thread of the process.
int32_t CurrentManagedThreadId();

// System.Threading.Monitor. Enter blocks until the calling thread owns the object's monitor and
// may be repeated by its owner (each Enter needs its Exit); Exit by a thread that does not own it
// raises System.Threading.SynchronizationLockException ("Object synchronization method was
// called from an unsynchronized block of code."); null raises ArgumentNullException. The owner
// and count live in the object's header; no other memory is taken.
void MonitorEnter(OzmirtObject* object);
bool MonitorTryEnter(OzmirtObject* object);
void MonitorExit(OzmirtObject* object);
bool MonitorIsEntered(OzmirtObject* object);

// System.Threading.ManualResetEvent (a System.Threading.WaitHandle): set stays set until reset,
// and releases every waiter. WaitOne with a negative timeout waits for ever; true when set. A
// null event raises NullReferenceException.
OzmirtObject* ManualResetEventNew(bool initialState);
void ManualResetEventSet(OzmirtObject* event);
void ManualResetEventReset(OzmirtObject* event);
bool ManualResetEventWaitOne(OzmirtObject* event, int32_t millisecondsTimeout);

// System.Threading.SynchronizationContext and System.Threading.SendOrPostCallback (void (object
// state)). Each thread has its own current context, null until one is set; the context is kept
// alive for its thread until replaced (or the thread ends). The base class's Send calls the
// callback at once on the calling thread; a subclass may override "Send" and "Post"; the base
// gives no Post (no pool of threads to post to): calling it raises NotSupportedException.
OzmirtClass* SynchronizationContextClass();
OzmirtClass* SendOrPostCallbackClass();
OzmirtObject* GetCurrentSynchronizationContext();
void SetSynchronizationContext(OzmirtObject* context);
} // namespace ozmirt
