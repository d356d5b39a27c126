#include "Kits/GLES/GLESLibrary.h"

#include "Kits/GLES/EAGLContext.h"
#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"

namespace
{
void CloseDisplayAtCleanup(void*)
{
    EAGLContext::CloseDisplay();
}

// Opened on first use; closed after the records above it (the devices) are cleaned up.
void RegisterGLESRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(nullptr, &CloseDisplayAtCleanup, -100);
}
} // namespace

void RegisterGLESLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterGLESRecords});
}
