/*
 * Carries native engine events to script delegates, gives the native side access to script
 * streams, and declares the classes involved. Handlers sit in managed static or instance fields,
 * or, for layout measuring, in a native table of weak handles; a callback looks its handler up
 * when it runs and does nothing if none was set. The declaration function at the end creates each
 * class before the delegates and fields that name it, and stores the class pointers that the
 * callbacks use later. It relies on earlier areas for the application, behaviour, event and yield
 * classes.
 */
#include "Managed/VirelEngine/EngineCallbacks.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Application.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/HandleFinalizer.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/Vector3.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/MathUtility.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace VirelEngine
{
namespace
{
// Laid over the camera class's static data block. The declaration registers the block's size and
// each member's offset from this struct, so a new member also needs its own AddField to be seen by
// scripts.
struct CameraStatics
{
    OzmirtObject* onPreCull;
    OzmirtObject* onPreRender;
    OzmirtObject* onPostRender;
};

// Laid over the display class's static data block. Whenever the list is replaced, mainDisplay is
// set to its element 0, so the two must change together.
struct DisplayStatics
{
    OzmirtArray* displays;
    Display* mainDisplay;
    OzmirtObject* displaysChanged;
};

// Initializes the class first, so that a static constructor has filled the block before anyone
// reads it. The cast is unchecked: Statics must be the struct whose size was declared for this
// class.
template <typename Statics> Statics* StaticsOf(OzmirtClass* klass)
{
    ozmirt::EnsureClassInitialized(klass);
    return static_cast<Statics*>(ozmirt_class_get_static_data(klass));
}

const InternalCall<void(AsyncOperation*)> s_DestroyOperation("VirelEngine.AsyncOperation::InternalDestroy()");
const InternalCall<float(AsyncOperation*)> s_GetProgress("VirelEngine.AsyncOperation::get_progress()");
const InternalCall<void(AsyncOperation*, bool)>
    s_SetAllowSceneActivation("VirelEngine.AsyncOperation::set_allowSceneActivation(System.Boolean)");
const InternalCall<void(intptr_t, int32_t*, int32_t*)>
    s_GetRenderingExt("VirelEngine.Display::GetRenderingExtImpl(System.IntPtr,System.Int32&,System.Int32&)");
const InternalCall<void(intptr_t, int32_t*, int32_t*)>
    s_GetSystemExt("VirelEngine.Display::GetSystemExtImpl(System.IntPtr,System.Int32&,System.Int32&)");
const InternalCall<int32_t(int32_t, int32_t, int32_t*, int32_t*)> s_RelativeMouseAt(
    "VirelEngine.Display::RelativeMouseAtImpl(System.Int32,System.Int32,System.Int32&,System.Int32&)");

// Calls the handler, when one is set, with the arguments.
void InvokeIfSet(OzmirtObject* handler, void** arguments)
{
    if (handler != nullptr)
        ozmirt::InvokeDelegate(handler, arguments);
}

// Application.

void CallLowMemory()
{
    // The accessor gives the address of the static field, so the handler is read afresh on each
    // call and null means no subscriber.
    InvokeIfSet(*Application::LowMemoryHandlersField(), nullptr);
}

void InvokeOnBeforeRender()
{
    InvokeIfSet(*Application::BeforeRenderHandlersField(), nullptr);
}

// Camera: one handler per render stage, each called with the camera.

void ConstructCamera(Camera* self)
{
    Camera::Construct(self);
}

// The stage is a pointer to member fixed at compile time, so one body yields a separate function
// for each stage, which can be registered without passing a stage argument.
template <OzmirtObject* CameraStatics::*Stage> void FireCameraStage(Camera* camera)
{
    // An object argument is passed as the object pointer itself. Value arguments are passed by
    // address instead, as SendEvents does with its transition.
    void* arguments[] = {camera};
    InvokeIfSet(StaticsOf<CameraStatics>(Camera::s_Class)->*Stage, arguments);
}

// Display.

Display* NewDisplay(void* nativeDisplay)
{
    // Fills the field directly and does not run the managed constructor. Returns null when the
    // object could not be made.
    Display* display = reinterpret_cast<Display*>(ozmirt_object_new(Display::s_Class));
    if (display != nullptr)
        display->nativeDisplay = nativeDisplay;
    return display;
}

void ConstructDisplay(Display* self, intptr_t nativeDisplay)
{
    self->nativeDisplay = reinterpret_cast<void*>(nativeDisplay);
}

OzmirtArray* NewDisplayArray(uint32_t length)
{
    return ozmirt_array_new(Display::s_Class, length);
}

// Display is a reference class, so an array slot holds one pointer and the element size is that of
// a pointer.
void StoreDisplay(OzmirtArray* displays, uint32_t index, Display* display)
{
    *static_cast<Display**>(ozmirt_array_addr(displays, sizeof(Display*), index)) = display;
}

// The placeholder list: one display without a native display.
void InitializeDisplayStatics()
{
    // Reads the static block directly: this function is the static constructor, and StaticsOf
    // would ask for the same class initialization again.
    DisplayStatics* statics = static_cast<DisplayStatics*>(ozmirt_class_get_static_data(Display::s_Class));
    Display* placeholder = NewDisplay(nullptr);
    OzmirtArray* displays = NewDisplayArray(1);
    // Both allocations are checked before the statics are touched, so a failure leaves them as
    // they were.
    if (placeholder == nullptr || displays == nullptr)
    {
        ozmirt::RaiseManaged("System", "OutOfMemoryException", "The display list could not be made.");
        return;
    }
    StoreDisplay(displays, 0, placeholder);
    statics->displays = displays;
    // The main display is the same object as element 0, not a second placeholder.
    statics->mainDisplay = placeholder;
    statics->displaysChanged = nullptr;
}

// An empty list from the native side keeps the current one: scripts always find a main display.
void RecreateDisplayList(OzmirtArray* nativeDisplays)
{
    if (nativeDisplays == nullptr)
    {
        RaiseNullReference();
        return;
    }
    const uint32_t count = ozmirt_array_length(nativeDisplays);
    if (count == 0)
        return;
    // Going through StaticsOf makes the static constructor run now if it has not yet. Run later,
    // it would overwrite the native list with the placeholder.
    DisplayStatics* statics = StaticsOf<DisplayStatics>(Display::s_Class);
    OzmirtArray* displays = NewDisplayArray(count);
    if (displays == nullptr)
        return;
    // The array is stored in the static field before its elements are allocated, so it is
    // reachable from the class while those allocations run.
    statics->displays = displays;
    for (uint32_t i = 0; i < count; ++i)
    {
        // The source array holds raw IntPtr values, not objects. For a list {A, B}, element 0
        // wraps A and becomes the main display, and element 1 wraps B.
        void* nativeDisplay = *static_cast<void**>(ozmirt_array_addr(nativeDisplays, sizeof(void*), i));
        StoreDisplay(displays, i, NewDisplay(nativeDisplay));
    }
    statics->mainDisplay = *static_cast<Display**>(ozmirt_array_addr(displays, sizeof(Display*), 0));
}

void FireDisplaysUpdated()
{
    // RecreateDisplayList does not notify scripts; this separate call does. Handlers see the new
    // list only if the rebuild was called first.
    InvokeIfSet(StaticsOf<DisplayStatics>(Display::s_Class)->displaysChanged, nullptr);
}

OzmirtArray* GetDisplays()
{
    return StaticsOf<DisplayStatics>(Display::s_Class)->displays;
}
Display* GetMainDisplay()
{
    return StaticsOf<DisplayStatics>(Display::s_Class)->mainDisplay;
}

// The native call fills both extents and Which picks one: 0 is the width, 1 the height. Reading
// both properties therefore makes two native calls. A null display raises and yields 0.
template <const InternalCall<void(intptr_t, int32_t*, int32_t*)>& Call, int Which> int32_t DisplayExtent(Display* self)
{
    if (self == nullptr)
    {
        RaiseNullReference();
        return 0;
    }
    // Starting from zero gives a defined result even if the call writes nothing.
    int32_t extents[2] = {0, 0};
    Call(reinterpret_cast<intptr_t>(self->nativeDisplay), &extents[0], &extents[1]);
    return extents[Which];
}

// The screen position's x and y truncated toward zero (saturating, NaN as 0).
Vector3 RelativeMouseAt(Vector3 position)
{
    int32_t x = 0;
    int32_t y = 0;
    // Widening to double is exact, so truncation sees the float's own value: a position of (12.9,
    // -3.7) is sent as 12 and -3. The z of the argument is not used.
    const int32_t display = s_RelativeMouseAt(SaturatingToInt32(std::trunc(double(position.x))),
                                              SaturatingToInt32(std::trunc(double(position.y))), &x, &y);
    // The call's return value travels in z, beside the relative x and y, so one vector carries all
    // three results.
    return Vector3(float(x), float(y), float(display));
}

// CullingGroup: each 8-byte record in turn; the handler is read again before every record, so
// a handler that clears it ends the run with NullReferenceException.
void SendEvents(CullingGroup* group, intptr_t events, int32_t count)
{
    if (group == nullptr)
    {
        RaiseNullReference();
        return;
    }
    // Having no handler at the start is a normal case and returns quietly, as does a zero or
    // negative count. Only a handler that disappears during the run is an error.
    if (group->m_OnStateChanged == nullptr || count <= 0)
        return;
    const char* records = reinterpret_cast<const char*>(events);
    for (int32_t i = 0; i < count; ++i)
    {
        OzmirtObject* handler = group->m_OnStateChanged;
        if (handler == nullptr)
        {
            RaiseNullReference();
            return;
        }
        CullingGroupTransition transition;
        // The record is copied because the address arrives as a plain integer with no promise of
        // alignment; record 2, for example, starts at byte 16. The handler is then given the local
        // copy and not the native buffer.
        memcpy(&transition, records + size_t(i) * sizeof(CullingGroupTransition), sizeof(transition));
        void* arguments[] = {&transition};
        ozmirt::InvokeDelegate(handler, arguments);
    }
}

// AsyncOperation: the handler is cleared only after it returned, so one that raised stays set.
void InvokeCompletionEvent(AsyncOperation* self)
{
    // Since the field is cleared after a successful call, a second completion with no new handler
    // stops here, and a handler is not called twice for one subscription.
    if (self->completionHandler == nullptr)
        return;
    void* arguments[] = {self};
    ozmirt::InvokeDelegate(self->completionHandler, arguments);
    self->completionHandler = nullptr;
}

void ConstructAsyncOperation(AsyncOperation*) {}

void FinalizeAsyncOperation(AsyncOperation* self)
{
    FinalizeHandle(&self->header, AsyncOperation::s_Class, [self] { s_DestroyOperation(self); });
}

// ManagedStreamHelpers: the native reader's view of a script stream. Each callback refuses a
// zero result address, then a stream it cannot read and seek, before touching the stream.

constexpr const char kNoResultAddress[] = "The address to store the result at is zero.";

// Returns true only for a stream that can be both read and sought. On false an exception has been
// raised already, and the caller must return without using the stream.
bool CheckStreamUsable(OzmirtObject* stream)
{
    if (stream == nullptr)
    {
        ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null("stream")));
        return false;
    }
    if (!ozmirt::StreamCanRead(stream))
    {
        ozmirt::RaiseManaged("System", "ArgumentException", "The stream cannot be read.");
        return false;
    }
    if (!ozmirt::StreamCanSeek(stream))
    {
        ozmirt::RaiseManaged("System", "ArgumentException", "The stream cannot seek.");
        return false;
    }
    return true;
}

// Shared entry check of the read, seek and length callbacks. They write their result through a raw
// address, so it has to be tested before any stream work whose result would have nowhere to go.
bool CheckCall(OzmirtObject* stream, intptr_t result)
{
    if (result == 0)
    {
        ozmirt::RaiseManaged("System", "ArgumentException", kNoResultAddress);
        return false;
    }
    return CheckStreamUsable(stream);
}

// Stores the number of bytes read as a 32-bit value at the result address. The buffer, offset and
// count are passed on to the stream as they came.
void ManagedStreamRead(OzmirtArray* buffer, int32_t offset, int32_t count, OzmirtObject* stream, intptr_t result)
{
    if (!CheckCall(stream, result))
        return;
    const int32_t read = ozmirt::StreamRead(stream, buffer, offset, count);
    // The address is only an integer here, so memcpy is used to avoid assuming that it is aligned.
    memcpy(reinterpret_cast<void*>(result), &read, sizeof(read));
}

// Stores the new position as 64 bits, unlike the 32-bit result of a read, so the caller's slot
// must be eight bytes wide.
void ManagedStreamSeek(int64_t offset, uint32_t origin, OzmirtObject* stream, intptr_t result)
{
    if (!CheckCall(stream, result))
        return;
    const int64_t position = ozmirt::StreamSeek(stream, offset, int32_t(origin));
    memcpy(reinterpret_cast<void*>(result), &position, sizeof(position));
}

void ManagedStreamLength(OzmirtObject* stream, intptr_t result)
{
    if (!CheckCall(stream, result))
        return;
    const int64_t length = ozmirt::StreamLength(stream);
    memcpy(reinterpret_cast<void*>(result), &length, sizeof(length));
}

// The managed method is declared void, so this wrapper drops the bool; a managed caller learns of
// an unusable stream from the exception alone.
void CheckStreamUsableMember(OzmirtObject* stream)
{
    CheckStreamUsable(stream);
}
} // namespace

OzmirtArray* Display::GetDisplays()
{
    // The qualification is needed: a plain GetDisplays() would find this member and call itself
    // without end.
    return VirelEngine::GetDisplays();
}
int32_t Display::GetRenderingWidth(Display* self)
{
    // Uses the same instantiation that is registered as the managed getter, so C++ and script
    // callers get the same null handling.
    return DisplayExtent<s_GetRenderingExt, 0>(self);
}
int32_t Display::GetRenderingHeight(Display* self)
{
    return DisplayExtent<s_GetRenderingExt, 1>(self);
}

float AsyncOperation::GetProgress(AsyncOperation* self)
{
    return s_GetProgress(self);
}

void AsyncOperation::SetAllowSceneActivation(AsyncOperation* self, bool allow)
{
    s_SetAllowSceneActivation(self, allow);
}

// The layout bridge: node pointer to a weak handle of its measure handler. Made empty by the
// class initialiser.
namespace CSSLayout
{
namespace
{
// The weak handle lets a handler be collected while its entry remains. The entry owns the handle,
// so whatever drops an entry must free it first. SetMeasureHandler keeps at most one entry per
// node.
struct MeasureEntry
{
    void* node;
    uint32_t handler; // a weak handle
};

OzmirtClass* s_NativeClass = nullptr;
OzmirtClass* s_MeasureHandlerClass = nullptr;
dynamic_array<MeasureEntry>* s_MeasureHandlers = nullptr;

void ClearMeasureHandlers()
{
    // Clearing the array does not release the handles, so they are freed first.
    for (size_t i = 0; i < s_MeasureHandlers->size(); ++i)
        ozmirt_gchandle_free((*s_MeasureHandlers)[i].handler);
    s_MeasureHandlers->clear();
}

// Runs as the static constructor. The table is native memory that stays allocated, so a later run
// empties and reuses it where the first run creates it.
void InitializeNativeStatics()
{
    if (s_MeasureHandlers == nullptr)
        s_MeasureHandlers = VIREL_NEW(dynamic_array<MeasureEntry>, kMemScriptManager)(kMemScriptManager);
    else
        ClearMeasureHandlers();
}

// Linear search by node. Returns null when the node has no entry, when its handler has been
// collected, or when the target is not a measure handler.
OzmirtObject* FindMeasureHandler(void* node)
{
    ozmirt::EnsureClassInitialized(s_NativeClass);
    if (s_MeasureHandlers == nullptr)
        return nullptr;
    for (size_t i = 0; i < s_MeasureHandlers->size(); ++i)
    {
        if ((*s_MeasureHandlers)[i].node != node)
            continue;
        OzmirtObject* target = ozmirt_gchandle_get_target((*s_MeasureHandlers)[i].handler);
        // A collected handler gives a null target. The class test is needed because
        // SetMeasureHandler accepts any object, while the caller invokes the result with the
        // measure signature.
        if (target != nullptr && ozmirt_class_is_subclass_of(ozmirt_object_get_class(target), s_MeasureHandlerClass, 0))
            return target;
        // The node has only one entry, so the search ends here even though its handler cannot be
        // used.
        return nullptr;
    }
    return nullptr;
}

// Without a handler for the node nothing is written: the caller's buffer keeps what it held.
void CSSNodeMeasureInvoke(intptr_t node, float width, int32_t widthMode, float height, int32_t heightMode,
                          intptr_t result)
{
    OzmirtObject* handler = FindMeasureHandler(reinterpret_cast<void*>(node));
    if (handler == nullptr)
        return;
    // Values are passed by address, in the order of the MeasureHandler delegate's parameters. The
    // result address is not among them, since the delegate returns its size instead.
    void* arguments[] = {&node, &width, &widthMode, &height, &heightMode};
    OzmirtObject* boxed = ozmirt::InvokeDelegate(handler, arguments);
    // Without a returned object there is no size to copy, so the result buffer is left alone in
    // this case too.
    if (boxed == nullptr)
        return;
    MeasuredSize size;
    // The size comes back boxed; unboxing steps past the object header to the two floats.
    memcpy(&size, ozmirt_object_unbox(boxed), sizeof(size));
    memcpy(reinterpret_cast<void*>(result), &size, sizeof(size));
}
} // namespace

OzmirtClass* MeasuredSize::s_Class = nullptr;

// Sets, replaces or removes the handler of a node. With h1 stored for a node, passing h2 leaves
// one entry holding h2, and passing null leaves none. Only a weak handle is kept, so the caller
// must keep the handler alive for as long as measuring needs it.
void SetMeasureHandler(void* node, OzmirtObject* handler)
{
    OzmirtObject* exception = nullptr;
    // Initialization must come before the table is used, because the static constructor creates it
    // and would empty it if it ran afterwards. A failing initializer is caught in the local
    // variable and the call returns without storing anything.
    ozmirt_runtime_class_init(s_NativeClass, &exception);
    if (exception != nullptr || s_MeasureHandlers == nullptr)
        return;
    for (size_t i = 0; i < s_MeasureHandlers->size(); ++i)
    {
        if ((*s_MeasureHandlers)[i].node != node)
            continue;
        ozmirt_gchandle_free((*s_MeasureHandlers)[i].handler);
        s_MeasureHandlers->erase(s_MeasureHandlers->begin() + i);
        // Erasing shifts the later entries, so the index is no longer good for continuing; with
        // one entry per node there is nothing more to find.
        break;
    }
    if (handler != nullptr)
        s_MeasureHandlers->push_back(MeasureEntry{node, ozmirt_gchandle_new_weak(handler, 0)});
}
} // namespace CSSLayout

OzmirtClass* Camera::s_EventHandlerClass = nullptr;
OzmirtClass* Display::s_Class = nullptr;
OzmirtClass* CullingGroupTransition::s_Class = nullptr;
OzmirtClass* CullingGroup::s_Class = nullptr;
OzmirtClass* AsyncOperation::s_Class = nullptr;
} // namespace VirelEngine

// Each block adds members only if its class was declared, so one failure does not stop the classes
// after it. Within a block the order is class, then delegates that take the class, then fields of
// those delegate types.
void DeclareEngineCallbackClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    OzmirtClass* systemObject = CorlibClass("System", "Object");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* intPtr = TypeOf(CorlibClass("System", "IntPtr"));
    OzmirtType* int32 = TypeOf(CorlibClass("System", "Int32"));
    const uint32_t privateStatic = kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic;

    // Application's handlers sit around the log statics its own area declares.
    if (OzmirtClass* application = Application::s_Class)
    {
        OzmirtClass* memoryWarning =
            DeclareDelegate(image, "VirelEngine", "MemoryWarningHandler", voidType, {}, application);
        AddField(application, "lowMemoryHandlers", TypeOf(memoryWarning), Application::LowMemoryHandlersOffset(),
                 privateStatic);
        // Uses the listener delegate class of the engine events, so that area has to be declared
        // before this one.
        AddField(application, "beforeRenderHandlers", TypeOf(Events::EventCallTarget::s_ListenerDelegateClass),
                 Application::BeforeRenderHandlersOffset(), privateStatic);
        AddStaticMethod<&CallLowMemory>(application, "CallLowMemory", kOzmirtMethodAttrPrivate);
        AddStaticMethod<&InvokeOnBeforeRender>(application, "InvokeOnBeforeRender", kOzmirtMethodAttrPrivate);
    }

    Camera::s_Class = DeclareClass(image, "VirelEngine", "Camera", Behaviour::s_Class, sizeof(Camera),
                                   kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    if (OzmirtClass* camera = Camera::s_Class)
    {
        // The delegate takes a camera, so it can only be declared once the camera class exists,
        // and the three static fields below need the delegate's type in turn.
        Camera::s_EventHandlerClass =
            DeclareDelegate(image, "VirelEngine", "CameraEventHandler", voidType, {TypeOf(camera)}, camera);
        AddInstanceMethod<&ConstructCamera>(camera, ".ctor");
        SetStaticDataSize(camera, int32_t(sizeof(CameraStatics)));
        OzmirtType* handler = TypeOf(Camera::s_EventHandlerClass);
        AddField(camera, "onPreCull", handler, offsetof(CameraStatics, onPreCull),
                 kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
        AddField(camera, "onPreRender", handler, offsetof(CameraStatics, onPreRender),
                 kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
        AddField(camera, "onPostRender", handler, offsetof(CameraStatics, onPostRender),
                 kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
        AddStaticMethod<&FireCameraStage<&CameraStatics::onPreCull>>(camera, "FireOnPreCull", kOzmirtMethodAttrPrivate);
        AddStaticMethod<&FireCameraStage<&CameraStatics::onPreRender>>(camera, "FireOnPreRender",
                                                                       kOzmirtMethodAttrPrivate);
        AddStaticMethod<&FireCameraStage<&CameraStatics::onPostRender>>(camera, "FireOnPostRender",
                                                                        kOzmirtMethodAttrPrivate);
    }

    Display::s_Class = DeclareClass(image, "VirelEngine", "Display", systemObject, sizeof(Display),
                                    kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    if (OzmirtClass* display = Display::s_Class)
    {
        OzmirtClass* changed = DeclareDelegate(image, "VirelEngine", "DisplaysChangedHandler", voidType, {}, display);
        AddField(display, "nativeDisplay", intPtr, offsetof(Display, nativeDisplay), kOzmirtFieldAttrPrivate);
        SetStaticDataSize(display, int32_t(sizeof(DisplayStatics)));
        AddField(display, "displays", TypeOf(ozmirt_array_class_get(display, 1)), offsetof(DisplayStatics, displays),
                 kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
        AddField(display, "mainDisplay", TypeOf(display), offsetof(DisplayStatics, mainDisplay), privateStatic);
        AddField(display, "displaysChanged", TypeOf(changed), offsetof(DisplayStatics, displaysChanged),
                 kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
        // Under this name the runtime treats it as the static constructor, which is what StaticsOf
        // relies on to have the placeholder list in place.
        AddStaticMethod<&InitializeDisplayStatics>(display, ".cctor", kOzmirtMethodAttrPrivate);
        // The types are spelled out because the C++ signature is not enough: intptr_t may be the
        // same type as a plain 64-bit integer, and an OzmirtArray pointer does not tell its
        // element class, which matters for the list methods below.
        AddInstanceMethodTyped<&ConstructDisplay>(display, ".ctor", voidType, {intPtr}, kOzmirtMethodAttrAssembly);
        AddStaticMethodTyped<&RecreateDisplayList>(display, "RecreateDisplayList", voidType,
                                                   {TypeOf(ozmirt_array_class_get(CorlibClass("System", "IntPtr"), 1))},
                                                   kOzmirtMethodAttrPrivate);
        AddStaticMethod<&FireDisplaysUpdated>(display, "FireDisplaysUpdated", kOzmirtMethodAttrPrivate);
        AddStaticMethodTyped<&GetDisplays>(display, "get_displays", TypeOf(ozmirt_array_class_get(display, 1)), {});
        AddStaticMethod<&GetMainDisplay>(display, "get_main");
        AddInstanceMethod<&DisplayExtent<s_GetRenderingExt, 0>>(display, "get_renderingWidth");
        AddInstanceMethod<&DisplayExtent<s_GetRenderingExt, 1>>(display, "get_renderingHeight");
        AddInstanceMethod<&DisplayExtent<s_GetSystemExt, 0>>(display, "get_systemWidth");
        AddInstanceMethod<&DisplayExtent<s_GetSystemExt, 1>>(display, "get_systemHeight");
        AddStaticMethod<&RelativeMouseAt>(display, "RelativeMouseAt");
    }

    CullingGroupTransition::s_Class =
        DeclareValueType(image, "VirelEngine", "CullingGroupTransition", int32_t(sizeof(CullingGroupTransition)));
    CullingGroup::s_Class = DeclareClass(image, "VirelEngine", "CullingGroup", systemObject, sizeof(CullingGroup));
    // Both classes are needed, since the handler delegate takes a transition and the group has a
    // field of that delegate's type.
    if (CullingGroupTransition::s_Class != nullptr && CullingGroup::s_Class != nullptr)
    {
        OzmirtClass* transition = CullingGroupTransition::s_Class;
        // Field offsets of a value type are counted from the start of its boxed object, so the
        // header size is added: a member at struct offset 4 is declared at header size plus 4.
        // Reference classes begin with the header, so their offsetof already includes it.
        AddField(transition, "index", int32, kOzmirtObjectHeaderSize + offsetof(CullingGroupTransition, index));
        AddField(transition, "previousState", TypeOf(CorlibClass("System", "Byte")),
                 kOzmirtObjectHeaderSize + offsetof(CullingGroupTransition, previousState));
        AddField(transition, "currentState", TypeOf(CorlibClass("System", "Byte")),
                 kOzmirtObjectHeaderSize + offsetof(CullingGroupTransition, currentState));
        OzmirtClass* group = CullingGroup::s_Class;
        OzmirtClass* handler =
            DeclareDelegate(image, "VirelEngine", "VisibilityChangedHandler", voidType, {TypeOf(transition)}, group);
        AddField(group, "m_Ptr", intPtr, offsetof(CullingGroup, m_Ptr), kOzmirtFieldAttrPrivate);
        AddField(group, "m_OnStateChanged", TypeOf(handler), offsetof(CullingGroup, m_OnStateChanged),
                 kOzmirtFieldAttrPrivate);
        AddStaticMethodTyped<&SendEvents>(group, "SendEvents", voidType, {TypeOf(group), intPtr, int32},
                                          kOzmirtMethodAttrPrivate);
    }

    // Deriving from the yield base makes an operation something a coroutine can yield. The
    // coroutine area must have set that class pointer earlier.
    AsyncOperation::s_Class =
        DeclareClass(image, "VirelEngine", "AsyncOperation", YieldInstruction::s_Class, sizeof(AsyncOperation));
    if (OzmirtClass* operation = AsyncOperation::s_Class)
    {
        OzmirtClass* completion =
            DeclareDelegate(image, "VirelEngine", "CompletionHandler", voidType, {TypeOf(operation)}, operation);
        AddField(operation, "m_Ptr", intPtr, offsetof(AsyncOperation, m_Ptr), kOzmirtFieldAttrPrivate);
        AddField(operation, "completionHandler", TypeOf(completion), offsetof(AsyncOperation, completionHandler),
                 kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&ConstructAsyncOperation>(operation, ".ctor");
        AddInstanceMethod<&InvokeCompletionEvent>(operation, "InvokeCompletionEvent", kOzmirtMethodAttrAssembly);
        AddInstanceMethod<&AsyncOperation::GetProgress>(operation, "get_progress");
        AddInstanceMethod<&AsyncOperation::SetAllowSceneActivation>(operation, "set_allowSceneActivation");
        AddInstanceMethod<&FinalizeAsyncOperation>(operation, "Finalize",
                                                   kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
    }

    // The class has static methods only, so an instance is no larger than the object header.
    CSSLayout::s_NativeClass = DeclareClass(image, "VirelEngine.CSSLayout", "Native", systemObject,
                                            kOzmirtObjectHeaderSize, kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    // The C++ functions take the mode as a plain int32_t, so the enum appears only in the
    // hand-written type lists below.
    OzmirtClass* measureMode =
        DeclareEnum(image, "VirelEngine.CSSLayout", "MeasureMode", CorlibClass("System", "Int32"));
    CSSLayout::MeasuredSize::s_Class =
        DeclareValueType(image, "VirelEngine.CSSLayout", "MeasuredSize", int32_t(sizeof(CSSLayout::MeasuredSize)));
    // The delegate's signature names the size and the mode, so all three declarations must have
    // succeeded before any member is added.
    if (CSSLayout::s_NativeClass != nullptr && measureMode != nullptr && CSSLayout::MeasuredSize::s_Class != nullptr)
    {
        OzmirtClass* size = CSSLayout::MeasuredSize::s_Class;
        OzmirtType* single = TypeOf(CorlibClass("System", "Single"));
        AddField(size, "width", single, kOzmirtObjectHeaderSize + offsetof(CSSLayout::MeasuredSize, width));
        AddField(size, "height", single, kOzmirtObjectHeaderSize + offsetof(CSSLayout::MeasuredSize, height));
        // Kept in a static because FindMeasureHandler tests stored objects against this class
        // before they are invoked.
        CSSLayout::s_MeasureHandlerClass =
            DeclareDelegate(image, "VirelEngine.CSSLayout", "MeasureHandler", TypeOf(size),
                            {intPtr, single, TypeOf(measureMode), single, TypeOf(measureMode)});
        OzmirtClass* native = CSSLayout::s_NativeClass;
        AddStaticMethod<&CSSLayout::InitializeNativeStatics>(native, ".cctor", kOzmirtMethodAttrPrivate);
        // The parameters are those of the delegate followed by one more IntPtr, the address that
        // receives the measured size.
        AddStaticMethodTyped<&CSSLayout::CSSNodeMeasureInvoke>(
            native, "CSSNodeMeasureInvoke", voidType,
            {intPtr, single, TypeOf(measureMode), single, TypeOf(measureMode), intPtr}, kOzmirtMethodAttrPrivate);
    }

    OzmirtClass* helpers = DeclareClass(image, "VirelEngine", "ManagedStreamHelpers", systemObject,
                                        kOzmirtObjectHeaderSize, kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    if (helpers != nullptr)
    {
        OzmirtType* stream = TypeOf(StreamClass());
        OzmirtType* byteArray = TypeOf(ozmirt_array_class_get(CorlibClass("System", "Byte"), 1));
        // Registers the void wrapper, because the check itself returns a bool that the declared
        // managed signature does not have.
        AddStaticMethodTyped<&CheckStreamUsableMember>(helpers, "CheckStreamUsable", voidType, {stream},
                                                       kOzmirtMethodAttrAssembly);
        AddStaticMethodTyped<&ManagedStreamRead>(helpers, "ManagedStreamRead", voidType,
                                                 {byteArray, int32, int32, stream, intPtr}, kOzmirtMethodAttrAssembly);
        // The list must match the C++ parameters in order and width: a signed 64-bit offset, an
        // unsigned 32-bit origin, the stream and the result address.
        AddStaticMethodTyped<&ManagedStreamSeek>(
            helpers, "ManagedStreamSeek", voidType,
            {TypeOf(CorlibClass("System", "Int64")), TypeOf(CorlibClass("System", "UInt32")), stream, intPtr},
            kOzmirtMethodAttrAssembly);
        AddStaticMethodTyped<&ManagedStreamLength>(helpers, "ManagedStreamLength", voidType, {stream, intPtr},
                                                   kOzmirtMethodAttrAssembly);
    }
}
