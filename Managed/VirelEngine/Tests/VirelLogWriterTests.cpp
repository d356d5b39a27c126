#include "Managed/VirelEngine/VirelLogWriter.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace virelenginetest;
using namespace VirelEngine;

namespace
{
// What reached the engine log's entry point, one text per call ("(null)" for a null text).
std::vector<std::string> s_Log;

void WriteStringToVirelLog(OzmirtString* text)
{
    s_Log.push_back(text != nullptr ? Utf8(text) : "(null)");
}

OzmirtMethod* ConsoleMethod(const char* name, const char* parameterClass)
{
    OzmirtType* parameters[] = {
        parameterClass != nullptr ? ozmirt::TypeOf(ozmirt::CorlibClass("System", parameterClass)) : nullptr};
    return ozmirt_class_get_method_by_signature(ozmirt::CorlibClass("System", "Console"), name,
                                                kOzmirtBindingStatic | kOzmirtBindingPublic, parameters,
                                                parameterClass != nullptr ? 1 : 0, nullptr);
}

OzmirtObject* WriteLine(const char* text)
{
    return Call(ConsoleMethod("WriteLine", "String"), nullptr, {text != nullptr ? ozmirt_string_new(text) : nullptr})
        .exception;
}

OzmirtObject* Write(const char* text)
{
    return Call(ConsoleMethod("Write", "String"), nullptr, {text != nullptr ? ozmirt_string_new(text) : nullptr})
        .exception;
}

OzmirtObject* WriteChar(char16_t c)
{
    return Call(ConsoleMethod("Write", "Char"), nullptr, {&c}).exception;
}

std::string CurrentWriterClass()
{
    return ClassNameOf(Call(ConsoleMethod("get_Out", nullptr), nullptr).reference);
}

OzmirtObject* Init()
{
    return Call(CoreClass("VirelEngine", "ClassLibraryInitializer"), "Init", nullptr).exception;
}

// One test, since installing the writer cannot be undone: the console before, after and after a
// second initialisation.
TEST(VirelLogWriter, ConsoleTextReachesTheEngineLogOnceTheClassLibraryIsInitialised)
{
    StartRuntime();
    ozmirt_add_internal_call("VirelEngine.VirelLogWriter::WriteStringToVirelLog",
                             ozmirt::InternalCallEntry<&WriteStringToVirelLog>());
    s_Log.clear();

    ASSERT_NE("VirelEngine.VirelLogWriter", CurrentWriterClass()) << "initialised before this test";
    EXPECT_EQ("System.IO.StandardOutputWriter", CurrentWriterClass());
    // An empty text: standard output stays clean, and the log would show it as "".
    ASSERT_EQ(nullptr, Write(""));
    EXPECT_TRUE(s_Log.empty());

    ASSERT_EQ(nullptr, Init());
    EXPECT_EQ("VirelEngine.VirelLogWriter", CurrentWriterClass());
    EXPECT_EQ(nullptr, WriteLine("Strike!"));
    EXPECT_EQ(nullptr, WriteChar(u'X'));
    // The native side prints nothing for null; the writer hands it on untouched.
    EXPECT_EQ(nullptr, Write(nullptr));
    EXPECT_EQ((std::vector<std::string>{"Strike!", "\n", "X", "(null)"}), s_Log);

    s_Log.clear();
    ASSERT_EQ(nullptr, Init());
    EXPECT_EQ("VirelEngine.VirelLogWriter", CurrentWriterClass());
    EXPECT_EQ(nullptr, WriteLine("spare"));
    EXPECT_EQ((std::vector<std::string>{"spare", "\n"}), s_Log);
}
} // namespace
