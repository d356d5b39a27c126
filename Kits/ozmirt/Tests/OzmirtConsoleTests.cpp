/*
 * Checks where Console text ends up: as UTF-8 on standard output with the first writer, or in the
 * overrides of a writer set by SetOut. The test writers append to s_Received with a letter for the
 * overload that was called, so the expected strings show how a text was split into calls. Standard
 * output is captured by redirecting its file descriptor. The current writer is shared by the whole
 * process, so the fixture remembers it before a test and puts it back afterwards.
 */
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/Tests/OzmirtTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{
using namespace ozmirt_test;

// What the test writers received: "c<char>" per character, "s<text>" per text, "s(null)".
std::string s_Received;

struct TestWriter
{
    OzmirtObject header;
};
// Keeps only the low byte of the character, which is enough for the ASCII texts sent to these
// writers.
void ReceiveChar(TestWriter*, char16_t c)
{
    s_Received += 'c';
    s_Received += char(c);
}
void ReceiveString(TestWriter*, OzmirtString* text)
{
    s_Received += "s" + ToText(text);
}

OzmirtClass* s_CharsOnly = nullptr; // overrides Write(char)
OzmirtClass* s_Whole = nullptr;     // overrides Write(char) and Write(string)
OzmirtClass* s_Nothing = nullptr;   // overrides nothing

// Standard output of the process while it lives, read back by Text.
class StandardOutputCapture
{
public:
    // Text still buffered is flushed first so that it goes to the old output. The old descriptor
    // is duplicated before it is replaced, as it would otherwise be lost.
    StandardOutputCapture() : m_File(tmpfile())
    {
        fflush(stdout);
        m_Saved = dup(fileno(stdout));
        dup2(fileno(m_File), fileno(stdout));
    }
    ~StandardOutputCapture()
    {
        // Output has to be put back before the file closes, also when a test ends without calling
        // Text.
        Restore();
        fclose(m_File);
    }
    // Ends the capture: restoring flushes what was printed into the file, and later output goes to
    // the old place again.
    std::string Text()
    {
        Restore();
        std::string text;
        // The redirected output shares its file position with m_File, so after the writes it is at
        // the end and reading must start over.
        rewind(m_File);
        for (int c = fgetc(m_File); c != EOF; c = fgetc(m_File))
            text += char(c);
        return text;
    }

private:
    // Does its work once, as m_Saved turns to -1; the destructor may therefore follow Text. The
    // flush must come before the switch, or the captured text still buffered would go to the real
    // output.
    void Restore()
    {
        if (m_Saved < 0)
            return;
        fflush(stdout);
        dup2(m_Saved, fileno(stdout));
        close(m_Saved);
        m_Saved = -1;
    }
    FILE* m_File;
    int m_Saved = -1;
};

class OzmirtConsoleTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        OzmirtImage* image = NewImageOnce("ConsoleTest.dll");
        if (image == nullptr)
            return;
        OzmirtType* voidType = ozmirt::TypeOf(Corlib("System", "Void"));
        OzmirtType* charType = ozmirt::TypeOf(Corlib("System", "Char"));
        OzmirtType* stringType = ozmirt::TypeOf(Corlib("System", "String"));
        // Virtual, because the writers must replace the Write methods inherited from TextWriter
        // and not just add others beside them.
        const uint32_t flags = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
        s_CharsOnly =
            ozmirt::DeclareClass(image, "Kit.Console", "CharsOnly", ozmirt::TextWriterClass(), kOzmirtObjectHeaderSize);
        ozmirt::AddInstanceMethodTyped<&ReceiveChar>(s_CharsOnly, "Write", voidType, {charType}, flags);
        s_Whole =
            ozmirt::DeclareClass(image, "Kit.Console", "Whole", ozmirt::TextWriterClass(), kOzmirtObjectHeaderSize);
        // The text override first, so that a lookup by name and count alone would take it for both.
        ozmirt::AddInstanceMethodTyped<&ReceiveString>(s_Whole, "Write", voidType, {stringType}, flags);
        ozmirt::AddInstanceMethodTyped<&ReceiveChar>(s_Whole, "Write", voidType, {charType}, flags);
        s_Nothing =
            ozmirt::DeclareClass(image, "Kit.Console", "Nothing", ozmirt::TextWriterClass(), kOzmirtObjectHeaderSize);
    }

    void SetUp() override
    {
        // The runtime must be up before the first class lookup, and the writer is saved before a
        // test can change it.
        StartRuntime();
        console = Corlib("System", "Console");
        OzmirtObject* exception = nullptr;
        original = ozmirt_runtime_invoke(Method("get_Out", nullptr), nullptr, nullptr, &exception);
        s_Received.clear();
    }
    // Without this, a writer set by one test would receive the output of the next.
    void TearDown() override { Invoke("SetOut", ozmirt::TypeOf(ozmirt::TextWriterClass()), original); }

    // Looks up by parameter type as well as name, because Write and WriteLine have several
    // overloads. A null parameter means none: the count passed is then 0 and the array is not
    // used.
    OzmirtMethod* Method(const char* name, OzmirtType* parameter)
    {
        OzmirtType* parameters[] = {parameter};
        return ozmirt_class_get_method_by_signature(console, name, kOzmirtBindingStatic | kOzmirtBindingPublic,
                                                    parameters, parameter != nullptr ? 1 : 0, nullptr);
    }
    // Calls the Console method; its exception, or null.
    OzmirtObject* Invoke(const char* name, OzmirtType* parameter = nullptr, void* argument = nullptr)
    {
        OzmirtMethod* method = Method(name, parameter);
        // A missing method is reported by name here; the invoke itself would not say which one was
        // sought.
        EXPECT_NE(nullptr, method) << name;
        void* args[] = {argument};
        OzmirtObject* exception = nullptr;
        ozmirt_runtime_invoke(method, nullptr, args, &exception);
        return exception;
    }
    OzmirtObject* Write(const char* text)
    {
        // A null text is passed on as a null string reference, not as an empty string.
        return Invoke("Write", ozmirt::TypeOf(Corlib("System", "String")),
                      text != nullptr ? ozmirt_string_new(text) : nullptr);
    }
    // A character is a value, so its address is passed; the local stays alive until the invoke
    // returns.
    OzmirtObject* WriteChar(char16_t c) { return Invoke("Write", ozmirt::TypeOf(Corlib("System", "Char")), &c); }
    OzmirtObject* WriteLine(const char* text)
    {
        return Invoke("WriteLine", ozmirt::TypeOf(Corlib("System", "String")),
                      text != nullptr ? ozmirt_string_new(text) : nullptr);
    }
    OzmirtObject* SetOut(OzmirtObject* writer)
    {
        return Invoke("SetOut", ozmirt::TypeOf(ozmirt::TextWriterClass()), writer);
    }

    OzmirtClass* console = nullptr;
    OzmirtObject* original = nullptr;
};

TEST_F(OzmirtConsoleTest, TheFirstWriterPutsUtf8OnStandardOutput)
{
    ASSERT_NE(nullptr, original);
    // A test writer found here would mean that an earlier test had not been undone.
    EXPECT_FALSE(ozmirt_class_is_subclass_of(ozmirt_object_get_class(original), s_Whole, 0));
    StandardOutputCapture capture;
    EXPECT_EQ(nullptr, WriteLine("strike"));
    EXPECT_EQ(nullptr, Write(nullptr));
    EXPECT_EQ(nullptr, WriteChar(u'x'));
    EXPECT_EQ(nullptr, Write("caf\xc3\xa9"));
    EXPECT_EQ(nullptr, Invoke("WriteLine"));
    // "strike" brings its newline, the null text adds nothing, x follows directly, the accented
    // letter becomes two bytes, and the WriteLine without arguments adds the last newline.
    EXPECT_EQ("strike\nxcaf\xc3\xa9\n", capture.Text());
}

TEST_F(OzmirtConsoleTest, WritesGoToTheCurrentWriterThroughItsOverrides)
{
    struct Row
    {
        const char* what;
        OzmirtClass** writerClass;
        const char* expected;
    } rows[] = {
        {"characters only", &s_CharsOnly,
         "cacb"
         "cxc\n"
         "c\n"
         "czcq"},
        {"characters and texts", &s_Whole,
         "sab"
         "sx"
         "s\n"
         "s(null)"
         "s\n"
         "s(null)"
         "cz"
         "sq"},
    };
    // With characters only, "ab" arrives as "cacb", and the null text gives no call at all. With a
    // text override, WriteLine("x") becomes two texts, "sx" and "s\n", and a null text is handed
    // over as it is, "s(null)". The single character z takes the character override in both rows.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        s_Received.clear();
        // Set anew for each row; writes go to whichever writer is current at that moment.
        ASSERT_EQ(nullptr, SetOut(ozmirt_object_new(*row.writerClass)));
        Write("ab");
        WriteLine("x");
        WriteLine(nullptr);
        Write(nullptr);
        WriteChar(u'z');
        Write("q");
        EXPECT_EQ(row.expected, s_Received);
    }
}

TEST_F(OzmirtConsoleTest, BadWritersAreRefusedAndAWriterWithoutWriteRaises)
{
    OzmirtObject* current = ozmirt_object_new(s_Whole);
    ASSERT_EQ(nullptr, SetOut(current));
    EXPECT_EQ("ArgumentNullException", ClassNameOf(SetOut(nullptr)));
    EXPECT_EQ("InvalidCastException", ClassNameOf(SetOut(reinterpret_cast<OzmirtObject*>(ozmirt_string_new("no")))));
    // Neither refused call, the null nor the string object, may have replaced the writer set
    // before them.
    EXPECT_EQ(current, ozmirt::ConsoleGetOut());

    // SetOut accepts this writer, since its class derives from TextWriter. The missing override
    // shows only when something is written.
    ASSERT_EQ(nullptr, SetOut(ozmirt_object_new(s_Nothing)));
    EXPECT_EQ("MissingMethodException", ClassNameOf(Write("lost")));
}
} // namespace
