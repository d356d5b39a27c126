// The edges every binding shares: receiver and argument checks with their exception texts,
// native-record wrappers, strings, value copies and the instance-id offset.
#include "artifacts/generated/common/runtime/BindingSupport.h"

#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/Transform/Transform.h"
#include "artifacts/generated/common/runtime/ObjectBindings.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

namespace
{
using bindingstest::Raised;
using bindingstest::RunAsManaged;

using bindingstest::kNothing;
using bindingstest::kNullReference;

class BindingSupportTest : public bindingstest::BindingTest
{
};

// What this test program prints when it runs the tests of the filter in a process of its own,
// up to its exit.
std::string OutputOfOwnRun(const char* filter)
{
    // readlink adds no terminating zero. The zeroed array and the size reduced by one guarantee
    // that the path ends in one.
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    // The message is returned as if it were output. It does not contain "PASSED", so the calling
    // test fails and prints the reason.
    if (length <= 0)
        return "the test program's own path cannot be read";
    // The single quotes keep a path with spaces in one piece. Standard error joins standard
    // output, so messages printed there during shutdown are caught too.
    const std::string command = std::string("'") + self + "' --gtest_filter=" + filter + " 2>&1";
    std::string output;
    if (FILE* run = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        // Appends exactly the bytes read, so a short last block adds nothing stale from the
        // buffer. The loop ends when fread returns 0.
        for (size_t read; (read = std::fread(buffer, 1, sizeof(buffer), run)) > 0;)
            output.append(buffer, read);
        // pclose waits for the run to end and gives its status. A non-zero one, as after a failed
        // test, adds a marker the caller looks for.
        if (pclose(run) != 0)
            output += "\n(the run failed)";
    }
    return output;
}

// The script manager and the game objects the fixtures share are gone by the time the object
// runtime shuts down at the program's exit.
TEST(BindingTestProgram, LeavesNoObjectRegisteredWhenItEnds)
{
    // The filter leaves out this very test; with it included, each run would start another one
    // without end.
    const std::string output = OutputOfOwnRun("BindingSupportTest.StringsInAndOut:BuiltinComponentRequirements.*");
    EXPECT_NE(std::string::npos, output.find("PASSED")) << output;
    EXPECT_EQ(std::string::npos, output.find("still registered")) << output;
    EXPECT_EQ(std::string::npos, output.find("(the run failed)")) << output;
}

TEST_F(BindingSupportTest, TheNativeObjectAccessorRaisesForEveryReceiverWithoutALiveObjectOfItsClass)
{
    GameObject* live = MakeGameObject("Live");
    OzmirtObject* liveManaged = Managed(live);
    GameObject* doomed = MakeGameObject("Doomed");
    OzmirtObject* destroyedManaged = Managed(doomed);
    // Only the native object goes away; the managed one stays and its cached pointer is cleared,
    // which the next line confirms before the case is used.
    ObjectTestSupport::DeleteGameObjectWithComponents(doomed);
    ASSERT_EQ(nullptr, ManagedRuntime::GetCachedPtr(destroyedManaged));
    OzmirtObject* unbound = ManagedRuntime::NewObjectNoThrow(scriptstest::Get().core.gameObject);
    // This reference has a live native object, but of class Transform. Asking for a GameObject
    // must still fail, so a null check alone would not be enough in the accessor.
    OzmirtObject* transformManaged = Managed(live->QueryComponent<Transform>());

    struct Case
    {
        const char* what;
        OzmirtObject* managed;
        bool found;
    };
    const Case cases[] = {
        {"null reference", nullptr, false},
        {"destroyed native object", destroyedManaged, false},
        {"never bound", unbound, false},
        {"live game object", liveManaged, true},
        {"object of another class", transformManaged, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GameObject* got = nullptr;
        // Stays false if the accessor raises, since control then leaves the lambda before the
        // assignment.
        bool after = false;
        const Raised raised = RunAsManaged(
            [&]
            {
                got = Bindings::GetNative<GameObject>(c.managed);
                after = true;
            });
        EXPECT_EQ(c.found ? kNothing : kNullReference, raised);
        // A raise never comes back into the binding.
        EXPECT_EQ(c.found, after);
        EXPECT_EQ(c.found ? live : nullptr, got);

        // The same references go through the newer accessor, which must accept and refuse the same
        // ones but name the receiver in its exception.
        const Raised named = RunAsManaged([&] { Bindings::GetNativeSelfOrArgumentNull<GameObject>(c.managed); });
        EXPECT_EQ(c.found ? kNothing : (Raised{"System.ArgumentNullException", "Value cannot be null.", "_virel_self"}),
                  named);

        // As an ordinary argument the same references are no object, and nothing is raised.
        GameObject* argument = reinterpret_cast<GameObject*>(1);
        EXPECT_EQ(kNothing, RunAsManaged([&] { argument = Bindings::GetNativeOrNull<GameObject>(c.managed); }));
        EXPECT_EQ(c.found ? live : nullptr, argument);
    }
}

TEST_F(BindingSupportTest, RecordWrappersAndRequiredArguments)
{
    // Mirrors the layout the record functions rely on: the native pointer directly follows the
    // object header. The wrappers live on the stack, so no managed allocation is needed.
    struct Wrapper
    {
        OzmirtObject header;
        void* record;
    };
    int record = 7;
    Wrapper withRecord = {{}, &record};
    Wrapper withoutRecord = {{}, nullptr};
    OzmirtObject* with = &withRecord.header;
    OzmirtObject* without = &withoutRecord.header;
    // A null wrapper and a wrapper whose record is null give the same exception with the same
    // text.
    const Raised getRef = {"System.NullReferenceException", "GetRef", ""};

    int* got = nullptr;
    EXPECT_EQ(kNothing, RunAsManaged([&] { got = Bindings::GetRecord<int>(with); }));
    EXPECT_EQ(&record, got);
    EXPECT_EQ(getRef, RunAsManaged([&] { Bindings::GetRecord<int>(without); }));
    EXPECT_EQ(getRef, RunAsManaged([&] { Bindings::GetRecord<int>(nullptr); }));
    // Destroying bindings peek: nothing to do without a record.
    EXPECT_EQ(nullptr, Bindings::PeekRecord<int>(nullptr));
    EXPECT_EQ(nullptr, Bindings::PeekRecord<int>(without));
    // Clears only the pointer in the wrapper; the record itself still belongs to the test.
    Bindings::SetRecord(with, nullptr);
    EXPECT_EQ(nullptr, withRecord.record);

    // The message is literally "(null)", not an empty text as with a missing receiver.
    EXPECT_EQ((Raised{"System.NullReferenceException", "(null)", ""}),
              RunAsManaged([&] { Bindings::CheckNotNull(nullptr); }));
    EXPECT_EQ(kNothing, RunAsManaged([&] { EXPECT_EQ(with, Bindings::CheckNotNull(with)); }));
}

TEST_F(BindingSupportTest, StringsInAndOut)
{
    EXPECT_EQ("", std::string(Bindings::StringIn(nullptr).c_str()));
    // The escapes are the UTF-8 bytes of two accented letters, so the round trip also covers
    // characters that take more than one byte.
    const std::string text = "Ballon d\xc3\xa9j\xc3\xa0 vu, longer than the inline buffer";
    EXPECT_EQ(text, std::string(Bindings::StringIn(Bindings::StringOut(text.c_str())).c_str()));
    // The length is given explicitly, so the zero byte is part of the text. A conversion that
    // stopped at it would give length 1 instead of 3.
    const core::string withNul("a\0b", 3, kMemString);
    OzmirtString* out = Bindings::StringOut(withNul);
    EXPECT_EQ(3, ozmirt_string_length(out));
}

TEST_F(BindingSupportTest, ARaiseLeavesNoConvertedStringAllocated)
{
    BaseAllocator* strings = GetMemoryManager().GetAllocator(kMemString);
    ASSERT_NE(nullptr, strings);
    OzmirtString* path = Bindings::StringOut("Some/Deep/Path/Well/Beyond/The/Inline/Buffer");
    bool converted = false;
    // The first managed call declares its assembly and the first raise finds its class; neither
    // is the binding's.
    RunAsManaged([] { Bindings::GetNative<GameObject>(nullptr); });
    // Counted after the warm-up raise and after the path was made, so only the strings of the
    // binding below can change the number.
    const uint32_t before = strings->GetAllocationCount();
    const Raised raised = RunAsManaged(
        [&]
        {
            core::string name = Bindings::StringIn(path);
            core::string copy = name + "/More";
            // Both native strings are alive here, which accounts for the two extra allocations.
            // Without this check the final comparison would also pass if nothing had been
            // allocated at all.
            converted = strings->GetAllocationCount() >= before + 2;
            // Raises while name and copy are in scope. The count returns to its earlier value only
            // if the raise runs their destructors on its way out.
            Bindings::GetNative<GameObject>(nullptr);
        });
    EXPECT_EQ(kNullReference, raised);
    EXPECT_TRUE(converted);
    EXPECT_EQ(before, strings->GetAllocationCount());
}

TEST_F(BindingSupportTest, FormattedMessagesKeepAtMost5119Characters)
{
    const std::string longText(6000, 'x');
    const Raised raised =
        RunAsManaged([&] { ManagedRuntime::RaiseException(kManagedExceptionArgument, "%s", longText.c_str()); });
    EXPECT_EQ("System.ArgumentException", raised.className);
    // Of the 6000 characters the first 5119 are kept and the last 881 are dropped, without any
    // other sign of the cut.
    EXPECT_EQ(longText.substr(0, 5119), raised.message);
}

TEST(BindingValueCopies, FieldsTravelInTheManagedOrder)
{
    // Each element holds its own index, so a transposed or shifted copy shows up as a wrong
    // number.
    Matrix4x4f matrix;
    for (int i = 0; i < 16; ++i)
        matrix.m_Data[i] = float(i);
    const Bindings::ManagedMatrix4x4 managedMatrix = Bindings::ToManaged(matrix);
    // Row 1, column 2 is element 2 * 4 + 1 on both sides.
    EXPECT_EQ(9.0f, managedMatrix.m[9]);
    EXPECT_EQ(matrix.Get(1, 2), managedMatrix.m[2 * 4 + 1]);
    const Matrix4x4f back = Bindings::FromManaged(managedMatrix);
    EXPECT_EQ(0, std::memcmp(&matrix, &back, sizeof(matrix)));

    // The two vectors are centre and extents. Read as minimum and maximum corners, they would give
    // a centre z of 4.5 and an extents x of 1.5.
    const Bindings::ManagedBounds bounds = Bindings::ToManaged(AABB(Vector3f(1, 2, 3), Vector3f(4, 5, 6)));
    EXPECT_EQ(3.0f, bounds.center.z);
    EXPECT_EQ(4.0f, bounds.extents.x);
    const Keyframe key = Bindings::FromManaged(Bindings::ManagedKeyframe{1, 2, 3, 4});
    EXPECT_EQ(Keyframe(1, 2, 3, 4), key);
    const Bindings::ManagedQuaternion q = Bindings::ToManaged(Quaternionf(0.1f, 0.2f, 0.3f, 0.9f));
    EXPECT_EQ(0.9f, q.w);
    // The third number is the width. Taken as a right edge, it would give a width of 2.
    const Bindings::ManagedRect rect = Bindings::ToManaged(Rectf(1, 2, 3, 4));
    EXPECT_EQ(3.0f, rect.width);
    const ColorRGBA color = Bindings::FromManaged(Bindings::ManagedColor{0.1f, 0.2f, 0.3f, 0.4f});
    EXPECT_EQ(0.4f, color.a);
    EXPECT_EQ(16u, sizeof(Bindings::ManagedPlayableHandle));
}

TEST_F(BindingSupportTest, TheInstanceIdIsReadWhereTheManagedSideIsToldToLook)
{
    typedef int32_t (*OffsetFunction)();
    OffsetFunction offset =
        bindingstest::Resolve<OffsetFunction>("VirelEngine.Object::GetOffsetOfInstanceIDInCPlusPlusObject()");
    ASSERT_NE(nullptr, offset);
    EXPECT_EQ(8, offset());
    GameObject* go = MakeGameObject("Probe");
    int32_t read = 0;
    // Reads the raw bytes at the reported offset, as the managed side would, and compares them
    // with the accessor's answer. Moving the id within the native object breaks this.
    std::memcpy(&read, reinterpret_cast<const char*>(go) + offset(), sizeof(read));
    EXPECT_EQ(go->GetInstanceID(), read);

    EXPECT_TRUE(Bindings::CheckInstanceIdOffset(offset()));
    ConsoleCapture log;
    // A wrong offset is refused with false and a log message that names the byte; it does not
    // raise.
    EXPECT_FALSE(Bindings::CheckInstanceIdOffset(12));
    EXPECT_NE(std::string::npos, log.Text().find("do not keep their instance id at byte 12")) << log.Text();
}
} // namespace
