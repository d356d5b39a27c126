#pragma once
// Console output of scripts into the engine log: VirelLogWriter is a System.IO.TextWriter whose
// writes hand their text to the native log ("VirelEngine.VirelLogWriter::WriteStringToVirelLog");
// ClassLibraryInitializer.Init, called by the native side once the assemblies are loaded, makes
// one and installs it as System.Console's writer, for every thread. Writing a null text passes
// it on; the native side prints nothing for it.

#include "Kits/ozmirt/ozmirt.h"

namespace VirelEngine
{
struct VirelLogWriter
{
    OzmirtObject header;
    static OzmirtClass* s_Class;

    static void Init();
    static void WriteStringToVirelLog(OzmirtString* text);
};

struct ClassLibraryInitializer
{
    static OzmirtClass* s_Class;

    static void Init();
};
} // namespace VirelEngine
