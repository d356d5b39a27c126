// The engine's calls into script classes: each reaches the handlers set on the class once, with
// what the native side passed, and writes back what the native caller reads.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Application.h"
#include "Managed/VirelEngine/EngineCallbacks.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace VirelEngine;
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::ClassNameOf;
using virelenginetest::CoreClass;
using virelenginetest::MessageOf;

// Log shared by the handlers below, in call order. SetUp empties it, and tests that check several
// rounds clear it between them.
std::vector<std::string> s_Calls;

void Plain()
{
    s_Calls.push_back("plain");
}
// Logs before it raises, since nothing after the raise would run; the log then proves that the
// handler was reached.
void Raising()
{
    s_Calls.push_back("raising");
    ozmirt::RaiseManaged("System", "InvalidOperationException", "the handler refused");
}
void OnCamera(Camera* camera)
{
    s_Calls.push_back(camera != nullptr ? "camera" : "no camera");
}
// Writes the record as index, previous state and current state: index 4 going from state 0 to 1
// becomes "transition 4 0>1".
void OnTransition(CullingGroupTransition transition)
{
    s_Calls.push_back("transition " + std::to_string(transition.index) + " " +
                      std::to_string(int(transition.previousState)) + ">" +
                      std::to_string(int(transition.currentState)));
}
// The group whose handler OnTransitionClearing removes. It must be set before the events are sent,
// because the handler receives only the transition and not the group.
CullingGroup* s_ClearedGroup = nullptr;
// Removes the group's handler while SendEvents is still working through its records.
void OnTransitionClearing(CullingGroupTransition transition)
{
    OnTransition(transition);
    s_ClearedGroup->m_OnStateChanged = nullptr;
}
void OnCompletion(AsyncOperation* operation)
{
    s_Calls.push_back(operation != nullptr ? "completed" : "completed without operation");
}
void OnCompletionRaising(AsyncOperation*)
{
    Raising();
}

// Managed methods made from the free functions above. Delegates need a managed method to point to,
// so the tests pick one from here and wrap it with Handler.
struct Handlers
{
    OzmirtClass* klass;
    OzmirtMethod* plain;
    OzmirtMethod* raising;
    OzmirtMethod* camera;
    OzmirtMethod* transition;
    OzmirtMethod* transitionClearing;
    OzmirtMethod* completion;
    OzmirtMethod* completionRaising;
};

// A null klass marks the first call, which starts the runtime and declares the image, class and
// methods. Later calls return the same table, so the image is created only once in a process.
const Handlers& GetHandlers()
{
    static Handlers s_Handlers = {};
    if (s_Handlers.klass == nullptr)
    {
        virelenginetest::StartRuntime();
        OzmirtImage* image = ozmirt_image_create("EngineCallbacksTests.dll");
        Handlers& h = s_Handlers;
        // The instance size is just the object header: the class has no fields and only serves to
        // hold static methods.
        h.klass = ozmirt::DeclareClass(image, "EngineCallbacksTests", "Handlers",
                                       ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
        h.plain = ozmirt::AddStaticMethod<&Plain>(h.klass, "Plain");
        h.raising = ozmirt::AddStaticMethod<&Raising>(h.klass, "Raising");
        h.camera = ozmirt::AddStaticMethod<&OnCamera>(h.klass, "OnCamera");
        h.transition = ozmirt::AddStaticMethod<&OnTransition>(h.klass, "OnTransition");
        h.transitionClearing = ozmirt::AddStaticMethod<&OnTransitionClearing>(h.klass, "OnTransitionClearing");
        h.completion = ozmirt::AddStaticMethod<&OnCompletion>(h.klass, "OnCompletion");
        h.completionRaising = ozmirt::AddStaticMethod<&OnCompletionRaising>(h.klass, "OnCompletionRaising");
    }
    return s_Handlers;
}

// Walks the nested types until a name matches. A missing one records a failure without ending the
// test, and the caller then gets null.
OzmirtClass* NestedClass(OzmirtClass* outer, const char* name)
{
    void* iterator = nullptr;
    while (OzmirtClass* nested = ozmirt_class_get_nested_types(outer, &iterator))
        if (std::string(ozmirt_class_get_name(nested)) == name)
            return nested;
    ADD_FAILURE() << "no nested class " << name;
    return nullptr;
}

// Returns the address of the field itself, found as the class's static data plus the field's
// offset. Writing through it sets or clears the handler that the engine's callback will read.
OzmirtObject** StaticField(OzmirtClass* klass, const char* name)
{
    OzmirtField* field = ozmirt_class_get_field_from_name(klass, name);
    EXPECT_NE(nullptr, field) << name;
    return reinterpret_cast<OzmirtObject**>(static_cast<char*>(ozmirt_class_get_static_data(klass)) +
                                            ozmirt_field_get_offset(field));
}

class EngineCallbacksTest : public testing::Test
{
protected:
    void SetUp() override
    {
        h = &GetHandlers();
        s_Calls.clear();
    }
    // A delegate of the class over the handler, or two of them combined.
    static OzmirtObject* Handler(OzmirtClass* delegateClass, OzmirtMethod* method, OzmirtMethod* second = nullptr)
    {
        OzmirtObject* first = ozmirt::CreateDelegate(delegateClass, nullptr, method);
        // The second delegate is appended to the first, so the handlers run in the order of the
        // parameters.
        return second != nullptr
                   ? ozmirt::DelegateCombine(first, ozmirt::CreateDelegate(delegateClass, nullptr, second))
                   : first;
    }
    const Handlers* h = nullptr;
};

TEST_F(EngineCallbacksTest, ApplicationAndCameraNoticesReachTheirHandlersOnceEach)
{
    OzmirtClass* application = CoreClass("VirelEngine", "Application");
    OzmirtClass* camera = CoreClass("VirelEngine", "Camera");
    // The class is initialized before StaticField takes addresses inside its static data in the
    // table below.
    ozmirt_runtime_class_init(camera, nullptr);
    OzmirtObject* cameraObject = ozmirt_object_new(camera);
    // One notice: the callback to invoke, the place its handler is kept, the delegate type that
    // place takes, and whether the callback is handed a camera.
    struct Case
    {
        OzmirtClass* klass;
        const char* callback;
        OzmirtObject** field;
        OzmirtClass* delegateClass;
        OzmirtMethod* handler;
        bool passesCamera;
    };
    const Case cases[] = {
        {application, "CallLowMemory", Application::LowMemoryHandlersField(),
         NestedClass(application, "MemoryWarningHandler"), h->plain, false},
        {application, "InvokeOnBeforeRender", Application::BeforeRenderHandlersField(),
         Events::EventCallTarget::s_ListenerDelegateClass, h->plain, false},
        {camera, "FireOnPreCull", StaticField(camera, "onPreCull"), Camera::s_EventHandlerClass, h->camera, true},
        {camera, "FireOnPreRender", StaticField(camera, "onPreRender"), Camera::s_EventHandlerClass, h->camera, true},
        {camera, "FireOnPostRender", StaticField(camera, "onPostRender"), Camera::s_EventHandlerClass, h->camera, true},
    };
    for (const Case& c : cases)
    {
        const auto invoke = [&] {
            return c.passesCamera ? Call(c.klass, c.callback, nullptr, {cameraObject})
                                  : Call(c.klass, c.callback, nullptr);
        };
        s_Calls.clear();
        *c.field = nullptr;
        // An empty handler field is a normal state, so the callback has to return without raising.
        EXPECT_EQ(nullptr, invoke().exception) << c.callback << " without a handler";
        EXPECT_TRUE(s_Calls.empty()) << c.callback;

        *c.field = Handler(c.delegateClass, c.handler);
        EXPECT_EQ(nullptr, invoke().exception) << c.callback;
        // The whole log is compared, so a handler called twice fails as much as one not called.
        // The camera rows also show that the object arrived non-null.
        EXPECT_EQ(std::vector<std::string>{c.passesCamera ? "camera" : "plain"}, s_Calls) << c.callback;
        *c.field = nullptr;
    }

    // Combined handlers run in the order they were added; an exception stops the rest and goes
    // back to the native caller.
    OzmirtClass* memoryWarning = NestedClass(application, "MemoryWarningHandler");
    *Application::LowMemoryHandlersField() = ozmirt::DelegateCombine(
        Handler(memoryWarning, h->plain, h->raising), ozmirt::CreateDelegate(memoryWarning, nullptr, h->plain));
    s_Calls.clear();
    const CallResult raised = Call(application, "CallLowMemory", nullptr);
    EXPECT_EQ("System.InvalidOperationException", ClassNameOf(raised.exception));
    // The third handler would have added a second "plain"; its absence shows that the exception
    // ended the chain.
    EXPECT_EQ((std::vector<std::string>{"plain", "raising"}), s_Calls);
    *Application::LowMemoryHandlersField() = nullptr;
}

// Collects the native pointers in list order by way of the managed getter. A null array gives an
// empty vector.
std::vector<void*> NativeDisplaysOf(OzmirtClass* display)
{
    std::vector<void*> pointers;
    OzmirtArray* displays = reinterpret_cast<OzmirtArray*>(Call(display, "get_displays", nullptr).reference);
    // The elements are object references, hence the pointer-sized stride and the extra dereference
    // to reach the Display.
    for (uint32_t i = 0; displays != nullptr && i < ozmirt_array_length(displays); ++i)
        pointers.push_back((*static_cast<Display**>(ozmirt_array_addr(displays, sizeof(void*), i)))->nativeDisplay);
    return pointers;
}

// Builds a managed IntPtr array. The values are written straight into the element storage, with no
// boxing, so the stride has to be the size of a pointer.
OzmirtArray* PointerArray(std::initializer_list<uintptr_t> values)
{
    OzmirtArray* array = ozmirt_array_new(ozmirt::CorlibClass("System", "IntPtr"), uint32_t(values.size()));
    uint32_t i = 0;
    for (uintptr_t value : values)
        *static_cast<uintptr_t*>(ozmirt_array_addr(array, sizeof(uintptr_t), i++)) = value;
    return array;
}

TEST_F(EngineCallbacksTest, TheDisplayListMirrorsTheNativeOneAndKeepsAMainDisplay)
{
    OzmirtClass* display = CoreClass("VirelEngine", "Display");
    // Until the native side first lists its displays, one placeholder is the main display.
    EXPECT_EQ(std::vector<void*>{nullptr}, NativeDisplaysOf(display));

    EXPECT_EQ(nullptr, Call(display, "RecreateDisplayList", nullptr, {PointerArray({0x1000, 0x2000})}).exception);
    EXPECT_EQ((std::vector<void*>{reinterpret_cast<void*>(0x1000), reinterpret_cast<void*>(0x2000)}),
              NativeDisplaysOf(display));
    Display* main = reinterpret_cast<Display*>(Call(display, "get_main", nullptr).reference);
    ASSERT_NE(nullptr, main);
    // The main display is the first entry of the list handed in.
    EXPECT_EQ(reinterpret_cast<void*>(0x1000), main->nativeDisplay);

    // An empty list keeps the current one and raises nothing; a null one raises and changes nothing.
    EXPECT_EQ(nullptr, Call(display, "RecreateDisplayList", nullptr, {PointerArray({})}).exception);
    EXPECT_EQ(2u, NativeDisplaysOf(display).size());
    // The same object comes back, so the empty list did not rebuild the displays with equal
    // contents.
    EXPECT_EQ(main, reinterpret_cast<Display*>(Call(display, "get_main", nullptr).reference));
    EXPECT_EQ("System.NullReferenceException",
              ClassNameOf(Call(display, "RecreateDisplayList", nullptr, {nullptr}).exception));
    EXPECT_EQ(2u, NativeDisplaysOf(display).size());

    OzmirtObject** changed = StaticField(display, "displaysChanged");
    // Fired with no handler first. This call must add nothing to the log, as the single "plain"
    // expected below stands for the second call alone.
    EXPECT_EQ(nullptr, Call(display, "FireDisplaysUpdated", nullptr).exception);
    *changed = Handler(NestedClass(display, "DisplaysChangedHandler"), h->plain);
    EXPECT_EQ(nullptr, Call(display, "FireDisplaysUpdated", nullptr).exception);
    EXPECT_EQ(std::vector<std::string>{"plain"}, s_Calls);
    *changed = nullptr;
}

// The coordinates that reached the native function, after the managed side had turned them into
// integers.
std::vector<int32_t> s_MouseAt;
// Gives three different answers, 7, -8 and 2, so the test can tell which component of the result
// came from which output.
int32_t RelativeMouseAtStandIn(int32_t x, int32_t y, int32_t* relativeX, int32_t* relativeY)
{
    s_MouseAt = {x, y};
    *relativeX = 7;
    *relativeY = -8;
    return 2;
}

TEST_F(EngineCallbacksTest, RelativeMouseAtTruncatesThePositionTowardZero)
{
    ozmirt_add_internal_call(
        "VirelEngine.Display::RelativeMouseAtImpl(System.Int32,System.Int32,System.Int32&,System.Int32&)",
        ozmirt::InternalCallEntry<&RelativeMouseAtStandIn>());
    // Three floats in a row, the layout of the managed vector. That lets position be passed by
    // address and the unboxed result be copied over with memcpy.
    struct
    {
        float x, y, z;
    } position = {10.9f, -0.5f, 0.0f}, result = {};
    const CallResult answer = Call(CoreClass("VirelEngine", "Display"), "RelativeMouseAt", nullptr, {&position});
    ASSERT_NE(nullptr, answer.reference);
    memcpy(&result, ozmirt_object_unbox(answer.reference), sizeof(result));
    // 10.9 becomes 10 and -0.5 becomes 0; rounding down would have made the second one -1.
    EXPECT_EQ((std::vector<int32_t>{10, 0}), s_MouseAt);
    EXPECT_EQ(7.0f, result.x);
    EXPECT_EQ(-8.0f, result.y);
    // The z component carries the native function's return value, turned into a float.
    EXPECT_EQ(2.0f, result.z);
}

TEST_F(EngineCallbacksTest, CullingEventsReachTheGroupsHandlerRecordByRecord)
{
    OzmirtClass* groupClass = CoreClass("VirelEngine", "CullingGroup");
    OzmirtClass* handlerClass = NestedClass(groupClass, "VisibilityChangedHandler");
    CullingGroup* group = reinterpret_cast<CullingGroup*>(ozmirt_object_new(groupClass));
    // A record holds the index, the previous state and the current state, followed by two reserved
    // values. The three differ in index and states, so a wrong stride or a swapped order shows in
    // the log.
    const CullingGroupTransition records[3] = {{4, 0, 1, {0, 0}}, {9, 1, 0, {0, 0}}, {12, 2, 3, {0, 0}}};
    // SendEvents receives the address of the records as an integer. Such value arguments are
    // passed to Call by address, while the group goes in as the object itself.
    intptr_t events = reinterpret_cast<intptr_t>(&records[0]);
    int32_t three = 3, none = 0;

    EXPECT_EQ(nullptr, Call(groupClass, "SendEvents", nullptr, {group, &events, &three}).exception);
    EXPECT_TRUE(s_Calls.empty()) << "a group without handler";
    group->m_OnStateChanged = Handler(handlerClass, h->transition);
    EXPECT_EQ(nullptr, Call(groupClass, "SendEvents", nullptr, {group, &events, &none}).exception);
    EXPECT_TRUE(s_Calls.empty()) << "no events";
    EXPECT_EQ(nullptr, Call(groupClass, "SendEvents", nullptr, {group, &events, &three}).exception);
    EXPECT_EQ((std::vector<std::string>{"transition 4 0>1", "transition 9 1>0", "transition 12 2>3"}), s_Calls);

    // The handler is read before every record: one that clears it ends the run.
    s_Calls.clear();
    // Tells the clearing handler which group to act on; it has to be set before SendEvents runs.
    s_ClearedGroup = group;
    group->m_OnStateChanged = Handler(handlerClass, h->transitionClearing);
    EXPECT_EQ("System.NullReferenceException",
              ClassNameOf(Call(groupClass, "SendEvents", nullptr, {group, &events, &three}).exception));
    // The first record was delivered before the handler vanished. The second found it null and
    // raised, so records 9 and 12 never reached the log.
    EXPECT_EQ(std::vector<std::string>{"transition 4 0>1"}, s_Calls);
    EXPECT_EQ("System.NullReferenceException",
              ClassNameOf(Call(groupClass, "SendEvents", nullptr, {nullptr, &events, &three}).exception));
}

// The first call takes the handler off after running it, so the second finds none and returns
// quietly, leaving one "completed" in the log.
TEST_F(EngineCallbacksTest, CompletionIsDeliveredOnce)
{
    OzmirtClass* operationClass = CoreClass("VirelEngine", "AsyncOperation");
    OzmirtClass* handlerClass = NestedClass(operationClass, "CompletionHandler");
    AsyncOperation* operation = reinterpret_cast<AsyncOperation*>(ozmirt_object_new(operationClass));
    operation->completionHandler = Handler(handlerClass, h->completion);
    EXPECT_EQ(nullptr, Call(operationClass, "InvokeCompletionEvent", operation).exception);
    EXPECT_EQ(nullptr, Call(operationClass, "InvokeCompletionEvent", operation).exception);
    EXPECT_EQ(std::vector<std::string>{"completed"}, s_Calls);

    // A handler that raises stays set.
    OzmirtObject* raising = Handler(handlerClass, h->completionRaising);
    operation->completionHandler = raising;
    EXPECT_EQ("System.InvalidOperationException",
              ClassNameOf(Call(operationClass, "InvokeCompletionEvent", operation).exception));
    // The handler is removed only after it has returned, so an exception leaves the field holding
    // the very same delegate.
    EXPECT_EQ(raising, operation->completionHandler);
}

// Changes width and height in different ways, 30 to 60 and 12 to 13, so the test would notice
// results that were swapped or merely copied from the inputs.
CSSLayout::MeasuredSize MeasureNode(intptr_t node, float width, int32_t widthMode, float height, int32_t heightMode)
{
    s_Calls.push_back("measure " + std::to_string(node) + " " + std::to_string(int(width)) + "/" +
                      std::to_string(widthMode) + " " + std::to_string(int(height)) + "/" + std::to_string(heightMode));
    return CSSLayout::MeasuredSize{width * 2, height + 1};
}

TEST_F(EngineCallbacksTest, LayoutMeasuresGoToTheNodesHandlerAndWriteNothingWithoutOne)
{
    OzmirtClass* native = CoreClass("VirelEngine.CSSLayout", "Native");
    OzmirtClass* measureMode = CoreClass("VirelEngine.CSSLayout", "MeasureMode");
    OzmirtClass* handlerClass = CoreClass("VirelEngine.CSSLayout", "MeasureHandler");
    OzmirtType* single = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Single"));
    // The managed parameter types are spelled out because the C++ signature can't supply them: it
    // has a plain int32_t where the delegate takes the MeasureMode enum.
    OzmirtMethod* measure = ozmirt::AddStaticMethodTyped<&MeasureNode>(
        h->klass, "MeasureNode", ozmirt::TypeOf(CoreClass("VirelEngine.CSSLayout", "MeasuredSize")),
        {ozmirt::TypeOf(ozmirt::CorlibClass("System", "IntPtr")), single, ozmirt::TypeOf(measureMode), single,
         ozmirt::TypeOf(measureMode)});
    // The same node twice: as the pointer the handler is registered under, and as the integer
    // passed to the callback. 0x40 is the 64 seen in the log.
    void* const node = reinterpret_cast<void*>(0x40);
    intptr_t nodeArgument = 0x40;
    float width = 30, height = 12;
    int32_t exactly = 1, atMost = 2;
    // -1 is a value the handler can't produce from 30 and 12, so finding it afterwards means
    // nothing was written.
    float result[2] = {-1, -1};
    intptr_t resultAt = reinterpret_cast<intptr_t>(&result[0]);
    const auto invoke = [&]
    {
        return Call(native, "CSSNodeMeasureInvoke", nullptr,
                    {&nodeArgument, &width, &exactly, &height, &atMost, &resultAt})
            .exception;
    };

    EXPECT_EQ(nullptr, invoke());
    EXPECT_EQ(-1.0f, result[0]) << "no handler: nothing written";
    EXPECT_TRUE(s_Calls.empty());

    OzmirtObject* handler = ozmirt::CreateDelegate(handlerClass, nullptr, measure);
    CSSLayout::SetMeasureHandler(node, handler);
    EXPECT_EQ(nullptr, invoke());
    EXPECT_EQ(std::vector<std::string>{"measure 64 30/1 12/2"}, s_Calls);
    EXPECT_EQ(60.0f, result[0]);
    EXPECT_EQ(13.0f, result[1]);

    // Setting null takes the node's entry away, and the callback behaves as it did before a
    // handler was set.
    CSSLayout::SetMeasureHandler(node, nullptr);
    // The call before left 60 and 13 here, so the marks are put back; otherwise an untouched
    // result could not be recognized.
    result[0] = result[1] = -1;
    EXPECT_EQ(nullptr, invoke());
    EXPECT_EQ(-1.0f, result[0]) << "the handler was removed";
    EXPECT_EQ(1u, s_Calls.size());
}

// Builds a managed byte array; the elements are one byte wide, hence the stride of 1.
OzmirtArray* Bytes(std::initializer_list<uint8_t> values)
{
    OzmirtArray* array = ozmirt_array_new(ozmirt::CorlibClass("System", "Byte"), uint32_t(values.size()));
    uint32_t i = 0;
    for (uint8_t value : values)
        *static_cast<uint8_t*>(ozmirt_array_addr(array, 1, i++)) = value;
    return array;
}

TEST_F(EngineCallbacksTest, StreamCallbacksWriteTheirResultsAndCheckFirst)
{
    OzmirtClass* helpers = CoreClass("VirelEngine", "ManagedStreamHelpers");
    OzmirtObject* stream = ozmirt::MemoryStreamNew(Bytes({1, 2, 3, 4, 5}), false);
    OzmirtArray* buffer = Bytes({0, 0, 0, 0});
    int32_t offset = 1, count = 3;
    int64_t wide = -1;
    int32_t narrow = -1;
    // The callbacks return nothing and write through an address passed as an integer: 64 bits wide
    // for length and seek, 32 bits for read.
    intptr_t wideAt = reinterpret_cast<intptr_t>(&wide), narrowAt = reinterpret_cast<intptr_t>(&narrow), zero = 0;

    EXPECT_EQ(nullptr, Call(helpers, "ManagedStreamLength", nullptr, {stream, &wideAt}).exception);
    EXPECT_EQ(5, wide);
    int64_t seekTo = 1;
    uint32_t fromBegin = 0;
    // Moves to position 1 counted from the beginning and writes the new position out, so the read
    // below starts at the byte 2.
    EXPECT_EQ(nullptr, Call(helpers, "ManagedStreamSeek", nullptr, {&seekTo, &fromBegin, stream, &wideAt}).exception);
    EXPECT_EQ(1, wide);
    EXPECT_EQ(nullptr,
              Call(helpers, "ManagedStreamRead", nullptr, {buffer, &offset, &count, stream, &narrowAt}).exception);
    // Three bytes from position 1, the values 2, 3 and 4, land in buffer places 1 to 3, and the
    // stream is left at position 4. Place 0 lies before the offset.
    EXPECT_EQ(3, narrow);
    EXPECT_EQ(2, *static_cast<uint8_t*>(ozmirt_array_addr(buffer, 1, 1)));
    EXPECT_EQ(4, *static_cast<uint8_t*>(ozmirt_array_addr(buffer, 1, 3)));

    // A zero result address is refused before the stream is touched (the position stays at 4).
    const CallResult noAddress = Call(helpers, "ManagedStreamRead", nullptr, {buffer, &offset, &count, stream, &zero});
    EXPECT_EQ("System.ArgumentException", ClassNameOf(noAddress.exception));
    EXPECT_EQ(4, ozmirt::StreamPosition(stream));
    // A null stream is reported as a missing argument, and not as the null reference that using it
    // would raise.
    EXPECT_EQ("System.ArgumentNullException",
              ClassNameOf(Call(helpers, "ManagedStreamLength", nullptr, {nullptr, &wideAt}).exception));
}
} // namespace
