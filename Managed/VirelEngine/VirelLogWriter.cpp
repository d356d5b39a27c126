/*
 * Routes text written to the class library's console into the engine log. DeclareLogWriterClasses
 * has to run first, because it sets the s_Class that VirelLogWriter::Init allocates from;
 * ClassLibraryInitializer::Init then creates the writer and hands it to ConsoleSetOut. Both Write
 * overloads end in WriteStringToVirelLog, which goes out through an internal call.
 */
#include "Managed/VirelEngine/VirelLogWriter.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"

namespace VirelEngine
{
namespace
{
// The template argument gives the native signature and the string the managed name with its
// parameter type; the two have to agree.
const InternalCall<void(OzmirtString*)>
    s_WriteStringToVirelLog("VirelEngine.VirelLogWriter::WriteStringToVirelLog(System.String)");

// The text writer's constructor sets nothing up, so neither does this one.
void Construct(VirelLogWriter*) {}

void WriteChar(VirelLogWriter*, char16_t c)
{
    // Each character becomes a string of one UTF-16 unit, so a surrogate pair written as two chars
    // is passed on as two separate strings.
    const uint16_t unit = uint16_t(c);
    VirelLogWriter::WriteStringToVirelLog(ozmirt_string_new_utf16(&unit, 1));
}

void WriteString(VirelLogWriter*, OzmirtString* text)
{
    // A null text is passed on unchecked.
    VirelLogWriter::WriteStringToVirelLog(text);
}
} // namespace

OzmirtClass* VirelLogWriter::s_Class = nullptr;
OzmirtClass* ClassLibraryInitializer::s_Class = nullptr;

void VirelLogWriter::Init()
{
    OzmirtObject* writer = ozmirt_object_new(s_Class);
    if (writer == nullptr)
    {
        ozmirt::RaiseManaged("System", "OutOfMemoryException", "The engine's log writer could not be allocated");
        // Leaves before a null writer can reach ConsoleSetOut.
        return;
    }
    // Calls the constructor body directly before the writer is handed over, so anything added to
    // Construct takes effect on this path too.
    Construct(reinterpret_cast<VirelLogWriter*>(writer));
    ozmirt::ConsoleSetOut(writer);
}

void VirelLogWriter::WriteStringToVirelLog(OzmirtString* text)
{
    s_WriteStringToVirelLog(text);
}

void ClassLibraryInitializer::Init()
{
    VirelLogWriter::Init();
}
} // namespace VirelEngine

void DeclareLogWriterClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    constexpr uint32_t kOverride = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;

    VirelLogWriter::s_Class = DeclareClass(image, "VirelEngine", "VirelLogWriter", TextWriterClass(),
                                           int32_t(sizeof(VirelLogWriter)), kOzmirtTypeAttrSealed);
    OzmirtClass* writer = VirelLogWriter::s_Class;
    AddInstanceMethod<&Construct>(writer, ".ctor");
    AddStaticMethod<&VirelLogWriter::Init>(writer, "Init");
    AddStaticMethod<&VirelLogWriter::WriteStringToVirelLog>(writer, "WriteStringToVirelLog", kOzmirtMethodAttrPrivate);
    // The two Write overloads share a name and are told apart by the parameter type, which is
    // spelled out here: char16_t stands for System.Char.
    AddInstanceMethodTyped<&WriteChar>(writer, "Write", voidType, {TypeOf(CorlibClass("System", "Char"))}, kOverride);
    AddInstanceMethodTyped<&WriteString>(writer, "Write", voidType, {TypeOf(CorlibClass("System", "String"))},
                                         kOverride);

    // Abstract together with sealed is how metadata marks a static class; it has no instance
    // fields, so its size is just the object header.
    ClassLibraryInitializer::s_Class =
        DeclareClass(image, "VirelEngine", "ClassLibraryInitializer", CorlibClass("System", "Object"),
                     kOzmirtObjectHeaderSize, kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    AddStaticMethod<&ClassLibraryInitializer::Init>(ClassLibraryInitializer::s_Class, "Init",
                                                    kOzmirtMethodAttrAssembly);
}
