// System.IO.TextWriter, the abstract character writer, and System.Console, which writes to the
// process's current text writer (at first one writing UTF-8 to standard output).
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Strings/UTF8.h"

#include <cstdio>

namespace
{
// The writer's operations that subclasses override, in the order of TextWriterClasses::operations.
enum WriterOperation
{
    kWriteChar,
    kWriteString,
    kWriteLine,
    kWriteLineString,
    // Sizes the operations table, so a new operation goes above this entry and must get its method
    // in DeclareConsoleClasses, because Dispatch indexes the table with these values directly.
    kOperationCount,
};

// The entries are null until DeclareConsoleClasses fills them. The operations are TextWriter's own
// methods, kept as keys from which Dispatch finds the override for a given writer.
struct TextWriterClasses
{
    OzmirtClass* textWriter = nullptr;
    OzmirtClass* standardOutput = nullptr;
    OzmirtClass* console = nullptr;
    OzmirtMethod* operations[kOperationCount] = {};
};
TextWriterClasses s_Writers;

constexpr char kLineEnd[] = "\n";

// Console's static data, which the collector scans: the current writer.
OzmirtObject** OutSlot()
{
    return static_cast<OzmirtObject**>(ozmirt_class_get_static_data(s_Writers.console));
}

// The argument follows the invokers' convention: a reference is passed as itself, a value type by
// its address. WriteString therefore hands over the string pointer and WriteChar the address of
// its character. WriteLine takes no parameter, so its callers give null and the slot is not read.
void Dispatch(OzmirtObject* writer, WriterOperation operation, void* argument)
{
    if (writer == nullptr)
    {
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object");
        return;
    }
    void* args[] = {argument};
    ozmirt::CallManaged(ozmirt_object_get_virtual_method(writer, s_Writers.operations[operation]), writer, args);
}

void WriteChar(OzmirtObject* writer, char16_t c)
{
    Dispatch(writer, kWriteChar, &c);
}

void WriteString(OzmirtObject* writer, OzmirtString* text)
{
    Dispatch(writer, kWriteString, text);
}

// The base class's forms: a text is its characters one by one, a line the text and the line end.
void BaseConstruct(OzmirtObject*) {}

// Each character goes back through virtual dispatch, so a subclass that overrides just Write(char)
// still receives whole strings and line ends. A null text writes nothing.
void BaseWriteString(OzmirtObject* self, OzmirtString* text)
{
    if (text == nullptr)
        return;
    for (int32_t i = 0; i < ozmirt_string_length(text); ++i)
        WriteChar(self, char16_t(ozmirt_string_chars(text)[i]));
}

void BaseWriteLine(OzmirtObject* self)
{
    WriteString(self, ozmirt_string_new(kLineEnd));
}

// Both halves are dispatched, so overrides of Write and WriteLine take effect here too. With this
// base form a null text still ends the line on standard output.
void BaseWriteLineString(OzmirtObject* self, OzmirtString* text)
{
    WriteString(self, text);
    Dispatch(self, kWriteLine, nullptr);
}

// Standard output: UTF-16 units turned into UTF-8 a stack buffer at a time, flushed after each
// write so that the text is out before anything the engine prints next.
void PutUnits(const uint16_t* units, int32_t count)
{
    constexpr int32_t kChunk = 256;
    // One UTF-16 unit takes at most 3 bytes of UTF-8, and a surrogate pair takes 4 for its two
    // units, so 256 units fit in 768 bytes.
    char buffer[kChunk * 3 + 1];
    while (count > 0)
    {
        // For 300 units the chunks are 256 and 44, or 255 and 45 when the 256th is a high
        // surrogate. The step back applies just when more units follow, so n never falls to 0 and
        // the loop always advances.
        int32_t n = count < kChunk ? count : kChunk;
        // A surrogate pair stays in one chunk.
        if (n < count && units[n - 1] >= 0xd800 && units[n - 1] < 0xdc00)
            --n;
        const uint16_t* source = units;
        uint8_t* target = reinterpret_cast<uint8_t*>(buffer);
        // The conversion moves target past the last byte written, which gives the length for
        // fwrite. The loop then advances by n, not by source, so its progress does not depend on
        // how far the conversion got.
        ConvertUTF16toUTF8(&source, units + n, &target, target + kChunk * 3, kLenientConversion);
        fwrite(buffer, 1, size_t(reinterpret_cast<char*>(target) - buffer), stdout);
        units += n;
        count -= n;
    }
    fflush(stdout);
}

void StandardOutputWriteChar(OzmirtObject*, char16_t c)
{
    const uint16_t unit = uint16_t(c);
    PutUnits(&unit, 1);
}

// Overriding the string form avoids the base's character loop, which would convert and flush once
// per character.
void StandardOutputWriteString(OzmirtObject*, OzmirtString* text)
{
    if (text != nullptr)
        PutUnits(ozmirt_string_chars(text), ozmirt_string_length(text));
}

void ConsoleSetOutChecked(OzmirtObject* writer)
{
    ozmirt::ConsoleSetOut(writer);
}

OzmirtObject* ConsoleOut()
{
    return ozmirt::ConsoleGetOut();
}

void ConsoleWriteChar(char16_t c)
{
    WriteChar(ozmirt::ConsoleGetOut(), c);
}

// The current writer is looked up on each call, so a SetOut takes effect from the next write.
void ConsoleWriteString(OzmirtString* text)
{
    WriteString(ozmirt::ConsoleGetOut(), text);
}

void ConsoleWriteLine()
{
    Dispatch(ozmirt::ConsoleGetOut(), kWriteLine, nullptr);
}

void ConsoleWriteLineString(OzmirtString* text)
{
    Dispatch(ozmirt::ConsoleGetOut(), kWriteLineString, text);
}
} // namespace

namespace ozmirt
{
namespace detail
{
// Needs the object, string, char and void entries of Corlib() to be set, so DeclareCorlib calls it
// after declaring them.
void DeclareConsoleClasses(OzmirtImage* corlib)
{
    const CorlibClasses& c = Corlib();
    OzmirtType* voidType = TypeOf(c.voidClass);
    OzmirtType* charType = TypeOf(c.charClass);
    OzmirtType* stringType = TypeOf(c.string);

    OzmirtClass* writer = DeclareClass(corlib, "System.IO", "TextWriter", c.object, kOzmirtObjectHeaderSize,
                                       kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    s_Writers.textWriter = writer;
    const uint32_t virtualFlags = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    OzmirtMethod** ops = s_Writers.operations;
    AddInstanceMethod<&BaseConstruct>(writer, ".ctor", kOzmirtMethodAttrFamily);
    // Abstract, hence the null invoker: there is no body to run, and a concrete writer must supply
    // one. The method still serves as the key for the virtual lookup.
    ops[kWriteChar] =
        AddMethod(writer, "Write", voidType, {charType}, virtualFlags | kOzmirtMethodAttrAbstract, nullptr);
    ops[kWriteString] = AddInstanceMethodTyped<&BaseWriteString>(writer, "Write", voidType, {stringType}, virtualFlags);
    ops[kWriteLine] = AddInstanceMethodTyped<&BaseWriteLine>(writer, "WriteLine", voidType, {}, virtualFlags);
    ops[kWriteLineString] =
        AddInstanceMethodTyped<&BaseWriteLineString>(writer, "WriteLine", voidType, {stringType}, virtualFlags);

    OzmirtClass* standardOutput = DeclareClass(corlib, "System.IO", "StandardOutputWriter", writer,
                                               kOzmirtObjectHeaderSize, kOzmirtTypeAttrSealed);
    s_Writers.standardOutput = standardOutput;
    // The overrides match the base methods by name, parameter types and the virtual flag. Their
    // handles are not kept, since Dispatch starts from the base's. Both WriteLine forms are
    // inherited and end up in these two methods.
    AddInstanceMethodTyped<&StandardOutputWriteChar>(standardOutput, "Write", voidType, {charType}, virtualFlags);
    AddInstanceMethodTyped<&StandardOutputWriteString>(standardOutput, "Write", voidType, {stringType}, virtualFlags);

    OzmirtClass* console = DeclareClass(corlib, "System", "Console", c.object, kOzmirtObjectHeaderSize,
                                        kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    s_Writers.console = console;
    OzmirtType* writerType = TypeOf(writer);
    // OutSlot treats the start of the static data as this field, so the offset must stay 0 and the
    // size below must cover one pointer.
    AddField(console, "s_Out", writerType, 0, kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    SetStaticDataSize(console, int32_t(sizeof(void*)));
    // The types are given by hand because a C++ OzmirtObject* would be declared as System.Object
    // instead of TextWriter.
    AddStaticMethodTyped<&ConsoleSetOutChecked>(console, "SetOut", voidType, {writerType});
    AddStaticMethodTyped<&ConsoleOut>(console, "get_Out", writerType, {});
    AddStaticMethodTyped<&ConsoleWriteChar>(console, "Write", voidType, {charType});
    AddStaticMethodTyped<&ConsoleWriteString>(console, "Write", voidType, {stringType});
    AddStaticMethodTyped<&ConsoleWriteLine>(console, "WriteLine", voidType, {});
    AddStaticMethodTyped<&ConsoleWriteLineString>(console, "WriteLine", voidType, {stringType});
}
} // namespace detail

OzmirtClass* TextWriterClass()
{
    return s_Writers.textWriter;
}

OzmirtObject* ConsoleGetOut()
{
    OzmirtObject** slot = OutSlot();
    // The acquire load pairs with the release store in ConsoleSetOut, so a writer seen here is
    // seen fully built.
    OzmirtObject* out = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (out != nullptr)
        return out;
    OzmirtObject* standardOutput = ozmirt_object_new(s_Writers.standardOutput);
    if (standardOutput == nullptr)
    {
        RaiseManaged("System", "OutOfMemoryException", "The console's writer could not be allocated");
        return nullptr;
    }
    // Threads that come here at once keep the first writer published.
    return CompareExchangeReference(slot, standardOutput, nullptr) == nullptr ? standardOutput
                                                                              : __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

// Null is refused, so once the slot holds a writer this function cannot empty it, and
// ConsoleGetOut's second load finds one.
void ConsoleSetOut(OzmirtObject* writer)
{
    if (writer == nullptr)
    {
        ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null("newOut")));
        return;
    }
    // Dispatch looks up TextWriter's methods on whatever is stored here, so an object of an
    // unrelated class has to be stopped before the store.
    if (!ozmirt_class_is_subclass_of(ozmirt_object_get_class(writer), s_Writers.textWriter, 0))
    {
        RaiseManaged("System", "InvalidCastException", "Specified cast is not valid.");
        return;
    }
    __atomic_store_n(OutSlot(), writer, __ATOMIC_RELEASE);
}
} // namespace ozmirt
