/*
 * Runs native functions as static methods of a managed class and checks the stack traces that
 * result. A test stores its request in s_Options and invokes Outer through the runtime; Outer
 * calls Inner as a managed call, and Inner returns a trace, which Frames turns into strings to
 * compare. MadeUp builds a trace by hand instead, and FrameOutside asks a trace for a frame it
 * doesn't have. The suite setup has to run before the tests, since they look methods up in
 * s_Trace, and s_InnerLine means something only after Inner has run.
 */
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/Tests/OzmirtTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace ozmirt_test;

OzmirtClass* s_Trace = nullptr;
int32_t s_InnerLine = 0;

struct Options
{
    // Frames dropped from the innermost end: 1 leaves just Outer, and 5 is more than there are and
    // leaves an empty trace.
    int32_t skip;
    bool fileInfo;
};
Options s_Options;

// The inner frame notes where it is; the outer one notes nothing.
OzmirtObject* Inner()
{
    // The next statement has to stay directly below: it takes __LINE__ - 1 as the line noted here,
    // so even a comment between the two would make the expected number wrong.
    OZMIRT_FRAME_LOCATION();
    s_InnerLine = __LINE__ - 1;
    return ozmirt::NewStackTrace(s_Options.skip, s_Options.fileInfo);
}
OzmirtObject* Outer()
{
    // Calls through the runtime, not as a plain C++ call, so that Inner gets a managed frame of
    // its own above Outer.
    return ozmirt::CallManaged(MethodNamed(s_Trace, "Inner"), nullptr, nullptr);
}
OzmirtObject* MadeUp()
{
    OzmirtArray* frames = ozmirt_array_new(ozmirt::StackFrameClass(), 2);
    OzmirtObject** slots = static_cast<OzmirtObject**>(ozmirt_array_addr(frames, sizeof(void*), 0));
    // One frame with a file but no method, then one with a method but no file. The 9 has no file
    // to go with, and the test expects it to read back as 0.
    slots[0] = ozmirt::NewStackFrame(nullptr, "nowhere.cs", 3);
    slots[1] = ozmirt::NewStackFrame(MethodNamed(s_Trace, "Outer"), nullptr, 9);
    return ozmirt::NewStackTraceOf(frames);
}
OzmirtObject* FrameOutside(OzmirtObject* trace)
{
    // The count is one past the last index: a trace of two frames has 0 and 1, and this asks for
    // 2.
    return ozmirt::StackTraceGetFrame(trace, ozmirt::StackTraceFrameCount(trace));
}

// "Class:Method file:line" per frame.
std::vector<std::string> Frames(OzmirtObject* trace)
{
    std::vector<std::string> frames;
    for (int32_t i = 0; i < ozmirt::StackTraceFrameCount(trace); ++i)
    {
        OzmirtObject* frame = ozmirt::StackTraceGetFrame(trace, i);
        OzmirtMethod* method = ozmirt::StackFrameGetMethod(frame);
        std::string text = method != nullptr ? std::string(ozmirt_class_get_name(ozmirt_method_get_class(method))) +
                                                   ":" + ozmirt_method_get_name(method)
                                             : "(no method)";
        OzmirtString* file = ozmirt::StackFrameGetFileName(frame);
        if (file != nullptr)
        {
            // Keeps only what follows the last slash, as the build's directory varies. Without a
            // slash, npos + 1 wraps to 0 and the whole name stays, as with "nowhere.cs".
            std::string name = ToText(file);
            text += " " + name.substr(name.find_last_of('/') + 1) + ":" +
                    std::to_string(ozmirt::StackFrameGetFileLineNumber(frame));
        }
        frames.push_back(text);
    }
    return frames;
}

class OzmirtDiagnosticsTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        OzmirtImage* image = NewImageOnce("DiagnosticsTest.dll");
        if (image == nullptr)
            return;
        s_Trace = ozmirt::DeclareClass(image, "Kit.Diagnostics", "Trace", Corlib("System", "Object"),
                                       kOzmirtObjectHeaderSize);
        ozmirt::AddStaticMethod<&Inner>(s_Trace, "Inner");
        ozmirt::AddStaticMethod<&Outer>(s_Trace, "Outer");
        ozmirt::AddStaticMethod<&MadeUp>(s_Trace, "MadeUp");
        ozmirt::AddStaticMethod<&FrameOutside>(s_Trace, "FrameOutside");
    }
};

TEST_F(OzmirtDiagnosticsTest, TracesListManagedFramesWithTheirNotedLocations)
{
    const std::string inner = "Trace:Inner OzmirtDiagnosticsTests.cpp:";
    struct Row
    {
        Options options;
        std::vector<std::string> expected; // the inner line is appended to a trailing ':'
    };
    const Row rows[] = {
        {{0, true}, {inner, "Trace:Outer"}},
        {{0, false}, {"Trace:Inner", "Trace:Outer"}},
        {{1, true}, {"Trace:Outer"}},
        {{5, true}, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.options.skip) + (row.options.fileInfo ? " with files" : ""));
        // Inner reads this during the invoke, so it has to be set first.
        s_Options = row.options;
        OzmirtObject* exception = nullptr;
        OzmirtObject* trace = ozmirt_runtime_invoke(MethodNamed(s_Trace, "Outer"), nullptr, nullptr, &exception);
        ASSERT_EQ(nullptr, exception);
        // A copy, because the rows are const and the line number is known only now that Inner has
        // run.
        std::vector<std::string> expected = row.expected;
        for (std::string& frame : expected)
            if (frame.back() == ':')
                frame += std::to_string(s_InnerLine);
        EXPECT_EQ(expected, Frames(trace));
    }
}

TEST_F(OzmirtDiagnosticsTest, MadeUpFramesAndBadIndices)
{
    OzmirtObject* exception = nullptr;
    OzmirtObject* trace = ozmirt_runtime_invoke(MethodNamed(s_Trace, "MadeUp"), nullptr, nullptr, &exception);
    ASSERT_EQ(nullptr, exception);
    EXPECT_EQ((std::vector<std::string>{"(no method) nowhere.cs:3", "Trace:Outer"}), Frames(trace));
    EXPECT_EQ(0, ozmirt::StackFrameGetFileLineNumber(ozmirt::StackTraceGetFrame(trace, 1)));

    // A reference argument is passed as the object pointer itself, not as the address of a
    // variable holding it.
    void* arguments[] = {trace};
    ozmirt_runtime_invoke(MethodNamed(s_Trace, "FrameOutside"), nullptr, arguments, &exception);
    EXPECT_EQ("IndexOutOfRangeException", ClassNameOf(exception));
    arguments[0] = nullptr;
    ozmirt_runtime_invoke(MethodNamed(s_Trace, "FrameOutside"), nullptr, arguments, &exception);
    EXPECT_EQ("NullReferenceException", ClassNameOf(exception));
}
} // namespace
