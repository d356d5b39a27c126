#pragma once
// Small stand-ins, declared in C++, for the engine's module assemblies: a
// "VirelEngine.CoreModule.dll" holding a few of the classes and methods its class cache looks
// for (the rest are missing on purpose), a "VirelEngine.TilemapModule.dll" with the tile class,
// and "VirelEngine.IMGUIModule.dll" and "VirelEngine.AudioModule.dll" with the methods the call
// proxies invoke, which record what they receive.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>
#include <string>
#include <vector>

namespace moduletest
{
struct CoreModule
{
    OzmirtClass* object;
    OzmirtClass* monoBehaviour;
    OzmirtClass* scriptableObject;
    OzmirtClass* serializationReceiver;
    OzmirtMethod* onBeforeSerialize;
    OzmirtMethod* onAfterDeserialize;
    OzmirtClass* application; // has CallLowMemory, lacks CallLogCallback
    OzmirtMethod* callLowMemory;
    OzmirtClass* rectTransform;
    OzmirtMethod* sendReapplyDrivenProperties;
    OzmirtClass* vector3;          // optional entry that is present
    OzmirtClass* exposedReference; // generic definition
    OzmirtClass* tile;             // in the tilemap assembly
};

// Starts the runtime when needed and declares both assemblies once.
const CoreModule& DeclareCoreModule();

// What the module methods behind the proxies received, in call order ("Name(args)").
struct ProxyRecorder
{
    std::vector<std::string> calls;
};
ProxyRecorder& GetProxyRecorder();

// Declares the IMGUI and audio stand-ins once. GUIUtility.EndGUI throws for a negative layout
// type; GUIUtility.EndGUIFromException answers whether it was given an exception object.
void DeclareProxyModules();
} // namespace moduletest
