#include "Runtime/Player/PlayerStartup.h"

#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerLibrary.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/ManagedAttributeManager.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Transform/Transform.h"

namespace
{
bool s_RuntimeInitialized = false;
bool s_EngineInitialized = false;
} // namespace

void InitializeRuntimeOnce(int argc, const char** argv)
{
    if (s_RuntimeInitialized)
        return;
    s_RuntimeInitialized = true;
    RegisterPlayerLibrary();
    // The file system exists before the records run: they may open files.
    InitializeCoreRuntime(argc, argv, &CreateFileSystem);
}

bool InitializeEngine()
{
    CurrentThread::SetMainThread();
    if (s_EngineInitialized)
        return true;
    // Later steps use what earlier ones registered: the runtime type indices need every class,
    // the managers' names need the indices.
    TypeRegistry& registry = *GetTypeRegistry();
    RegisterObjectModelClasses(registry);
    RegisterTransformClasses(registry);
    RegisterScriptClasses(registry);
    RegisterPlayerMessages();
    RegisterTimeManagerClasses(registry);
    RegisterBuildSettingsClasses(registry);
    RegisterPlayerSettingsClasses(registry);
    RegisterInputManagerClasses(registry);
    registry.InitializeRuntimeTypes();
    CreateManagedAttributeManager();
    CreateAsyncReadManager();
    FillManagerTableTypes();
    registry.CallClassInitializers();
    // Last: the modules have stored their frame callbacks by now.
    RegisterPlayerLoopPhases();
    s_EngineInitialized = true;
    return true;
}

void CleanupEngine()
{
    if (!s_EngineInitialized)
        return;
    s_EngineInitialized = false;
    DestroyAsyncReadManager();
    DestroyManagedAttributeManager();
    GetTypeRegistry()->CallClassCleanups();
}

void ShutdownRuntime()
{
    if (!s_RuntimeInitialized)
        return;
    s_RuntimeInitialized = false;
    ShutdownCoreRuntime(&DestroyFileSystem);
}

bool IsRuntimeInitialized()
{
    return s_RuntimeInitialized;
}
